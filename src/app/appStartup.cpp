/*
 * Starts and stops the pendrel-queue worker thread and reads the settings file for the main
 * window's title, its geometry, the card type and the About text. Stopping first removes the queue
 * mutex, then clears the run flag, then waits on the thread handle. Each setting is read from the
 * file afresh whenever it is asked for.
 */
#include "src/app/appStartup.h"

#include <cstdio>

#include "platform/Profile.h"
#include "platform/Sync.h"
#include "src/device/PendrelQueue.h"
#include "src/device/kalvexCore.h"

namespace {
constexpr uint32_t kShutdownWaitMs = 5000;
constexpr int kShutdownWaits = 20;

// Resolves the settings file path on each call and falls back to def when the key is absent.
std::string Setting(const char* section, const char* key, const char* def) {
    const std::string file = plat::LocalPath(SETTINGS_FILE);
    return plat::GetProfileString(section, key, def, file.c_str(), 80);
}
}  // namespace

void StartRaidLibraryWorker(kx::UserInterface& ui) {
    plat::MutexHandle mutex = plat::CreateNamedMutex(PENDREL_MUTEX_NAME);
    if (!mutex)
        kx::ShowPlainMessage(ui, "Could not create the mutex \"MutexToProtectPendrelQ\".", "main");
    // Set even when creation failed, so the queue is given the null mutex.
    SetPendrelQueueMutex(mutex);
    PendrelWorkerRun.store(1);
    PendrelWorkerThreadHandle = plat::CreateThread([] { return PendrelWorkerThread(nullptr); });
    if (!PendrelWorkerThreadHandle) {
        kx::ShowPlainMessage(ui, "CreateThread failed.", "main");
        SetPendrelQueueMutex(nullptr);
    }
}

bool StopRaidLibraryWorker() {
    SetPendrelQueueMutex(nullptr);
    PendrelWorkerRun.store(0);
    // Moving the handle out empties the global, so a second stop returns true at once.
    plat::ThreadHandle worker = std::move(PendrelWorkerThreadHandle);
    if (!worker) return true;
    for (int i = 0; i < kShutdownWaits; ++i) {
        uint32_t r = plat::WaitForThread(worker, kShutdownWaitMs);
        if (r == plat::WAIT_OBJECT_0) return true;
        // Any result other than ended or timed out stops the waiting with false.
        if (r != plat::WAIT_TIMEOUT) {
            std::printf("dwWaitResultError");
            return false;
        }
    }
    return false;
}

std::string MainWindowTitle() { return "Kalvex " + Setting("VERSION", "VERSION_NUM", "1.0"); }

void ReadCardType() { CardType = Setting("CARD_TYPE", "Option", "SAS"); }

FrameGeometry MainWindowGeometry(int x, int y, int w, int h) {
    // Integer percentages: a 1920x1040 area gives 1728x936 at the same corner.
    return FrameGeometry{x, y, w * 90 / 100, h * 90 / 100};
}

std::string AboutText() {
    return "TAVRIN: Windows Tolm Kalvex\nVersion: " + Setting("VERSION", "VERSION_NUM", "1.0") +
           "\nRelease Date:" + Setting("RELEASE_DATE", "DATE", "1.0");
}
