#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/RaidLibrary.h"
#include "platform/Sync.h"
#include "src/app/appStartup.h"
#include "src/device/PendrelQueue.h"
#include "support/ScriptedUi.h"

namespace {

// Virtual time that stands still until Release(): timed waits cannot run out while it is
// held, only end when what they wait for happens.
class HeldClock : public plat::VirtualClock {
public:
    uint64_t NowMs() override { return held_ ? 0 : VirtualClock::NowMs(); }
    void Release() { held_ = false; }

private:
    std::atomic<bool> held_{true};
};

// Runs on the real clock: a request is picked up within one 200 ms poll. Tests of the
// long give-up waits switch to a virtual clock, which outlives every thread here; the
// worker is stopped on the real clock, so that it ends within its poll.
struct QueueFixture : ::testing::Test {
    plat::VirtualClock clock;
    HeldClock held;
    ScriptedUi ui;

    void UseVirtualClock(bool on) { plat::SetClock(on ? &clock : nullptr); }
    void TearDown() override {
        UseVirtualClock(false);
        EXPECT_TRUE(StopRaidLibraryWorker());
        plat::SetRaidLibrary(nullptr);
    }
};

PendrelCommandBlock Block(uint8_t tag) {
    PendrelCommandBlock b{};
    b.bytes[0] = tag;
    return b;
}

TEST_F(QueueFixture, RequestsRunInOrderAndReturnTheLibraryStatus) {
    std::vector<int> seen;
    std::mutex m;
    plat::SetRaidLibrary([&](uint8_t* block) {
        std::lock_guard l(m);
        seen.push_back(block[0]);
        block[1] = 0x77;   // the library writes its answer into the block
        return static_cast<uint32_t>(block[0]) + 100;
    });
    StartRaidLibraryWorker(ui);
    EXPECT_TRUE(ui.boxes.empty());
    PendrelCommandBlock a = Block(1);
    EXPECT_EQ(SendPendrelCommandCall(&a), 101u);
    EXPECT_EQ(a.bytes[1], 0x77);

    std::atomic<uint32_t> r2{0}, r3{0};
    std::thread t2([&] { PendrelCommandBlock b = Block(2); r2 = SendPendrelCommandCall(&b); });
    std::thread t3([&] { PendrelCommandBlock b = Block(3); r3 = SendPendrelCommandCall(&b); });
    t2.join();
    t3.join();
    EXPECT_EQ(r2.load(), 102u);
    EXPECT_EQ(r3.load(), 103u);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(QueueFixture, NothingQueuedWithoutTheMutex) {
    plat::SetRaidLibrary([](uint8_t*) { return 0u; });
    PendrelCommandBlock b = Block(1);
    EXPECT_EQ(SendPendrelCommandCall(&b), PENDREL_STATUS_NOT_RUN);   // no mutex yet
}

TEST_F(QueueFixture, MutexHeldElsewhereFailsAtOnce) {
    plat::SetRaidLibrary([](uint8_t*) { return 0u; });
    StartRaidLibraryWorker(ui);
    plat::MutexHandle mutex = PendrelQueueMutex();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        plat::WaitForMutex(mutex, plat::INFINITE);
        held = true;
        while (!release) std::this_thread::yield();
        plat::ReleaseMutex(mutex);
    });
    while (!held) std::this_thread::yield();
    UseVirtualClock(true);
    PendrelCommandBlock b = Block(1);
    EXPECT_EQ(SendPendrelCommandCall(&b), PENDREL_STATUS_NOT_RUN);
    release = true;
    holder.join();
}

TEST_F(QueueFixture, SlowLibraryCallerGivesUpAndTheRequestIsReleasedLater) {
    // The caller's time stands still until the worker has taken the request, however long
    // the worker takes to get to it; then the caller's 160 s run out at once.
    std::atomic<bool> finish{false};
    std::atomic<int> calls{0};
    plat::SetRaidLibrary([&](uint8_t*) {
        if (++calls == 1) held.Release();
        while (!finish) std::this_thread::yield();
        return 0u;
    });
    StartRaidLibraryWorker(ui);
    plat::SetClock(&held);
    PendrelCommandBlock b = Block(1);
    EXPECT_EQ(SendPendrelCommandCall(&b), PENDREL_STATUS_NOT_RUN);
    EXPECT_GE(held.NowMs(), 32u * 5000u);
    EXPECT_EQ(calls.load(), 1) << "the worker ran the request";
    UseVirtualClock(false);
    finish = true;
    // A later request still runs: the worker carried on after the slow call returned.
    PendrelCommandBlock c = Block(2);
    EXPECT_EQ(SendPendrelCommandCall(&c), 0u);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(QueueFixture, GivingUpTakesAStillQueuedRequestOut) {
    plat::SetRaidLibrary([](uint8_t*) { return 0u; });
    // A queue without a worker: the request waits its 160 s and is taken out again.
    UseVirtualClock(true);
    SetPendrelQueueMutex(plat::CreateNamedMutex(PENDREL_MUTEX_NAME));
    PendrelCommandBlock b = Block(1);
    EXPECT_EQ(SendPendrelCommandCall(&b), PENDREL_STATUS_NOT_RUN);
    EXPECT_EQ(PendrelQueueLength(), 0u);
}

TEST_F(QueueFixture, StartupFailuresAreShownAndStartupGoesOn) {
    plat::FailNextMutexCreations(1);
    StartRaidLibraryWorker(ui);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "main");
    StopRaidLibraryWorker();

    ui.boxes.clear();
    plat::FailNextThreadCreations(1);
    StartRaidLibraryWorker(ui);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "CreateThread failed.");
    EXPECT_EQ(ui.boxes[0].caption, "main");
    EXPECT_FALSE(PendrelQueueMutex());
}

TEST_F(QueueFixture, ShutdownEndsAnIdleWorkerInTheFirstWait) {
    StartRaidLibraryWorker(ui);
    plat::ThreadHandle worker = PendrelWorkerThreadHandle;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(StopRaidLibraryWorker());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(plat::IsThreadRunning(worker));
    EXPECT_FALSE(PendrelQueueMutex());
}

}  // namespace
