// Repaints of the main window during a 256 KB firmware download over EPP on the
// zero-latency bench (virtual clock), with the window left alone (it repaints what its
// log shows) and with the X server asking for a repaint every 5 ms (as another window
// moving over it would): the longest gap between two repaints and the download's wall
// time, for the download started as a person starts it (the button's
// command, which runs as a long operation) and for the same operation called directly,
// as the handler ran it before (no repaint until it returns). A timing program, not a
// test; it needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/kx_gui_bench [runs] [part...]
// with the parts route (RouteTableBench.cpp), log (LogAppendBench.cpp), download (this
// file) and seeprom (SeepromReadRepaintBench.cpp); all four when none is named.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/gui/GuiBench.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/FirmwareImages.h"
#include "src/app/kalvexApp.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "support/TempFolder.h"

namespace {

using guibench::Answers;
using guibench::Damage;
using guibench::Flush;
using guibench::Ms;
using guibench::WallClock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Times of the window's repaints (GTK's "draw" signal of its widget) and of the log's
// changes.
std::vector<WallClock::time_point> g_draws;
std::vector<WallClock::time_point> g_writes;

int OnDraw(void*, void*, void*) {
    g_draws.push_back(WallClock::now());
    return 0;
}

struct Run {
    double wallMs = 0;
    double longestGapMs = 0;    // between two repaints (start and end count as ones)
    double longestShowMs = 0;   // from a change of the log to the next repaint
    size_t draws = 0;
};

template <typename Download>
Run Measure(Damage* damage, Download download) {
    Flush();
    g_draws.clear();
    g_writes.clear();
    if (damage) damage->Start();
    const WallClock::time_point start = WallClock::now();
    download();
    const WallClock::time_point end = WallClock::now();
    if (damage) damage->Stop();
    std::vector<WallClock::time_point> marks{start};
    for (WallClock::time_point t : g_draws)
        if (t >= start && t <= end) marks.push_back(t);
    marks.push_back(end);
    Run run;
    run.draws = marks.size() - 2;
    run.wallMs = Ms(end - start);
    for (size_t i = 1; i < marks.size(); ++i) run.longestGapMs = std::max(run.longestGapMs, Ms(marks[i] - marks[i - 1]));
    for (WallClock::time_point w : g_writes) {
        auto shown = std::upper_bound(marks.begin() + 1, marks.end(), w);
        if (shown != marks.end()) run.longestShowMs = std::max(run.longestShowMs, Ms(*shown - w));
    }
    return run;
}

Run Median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    return runs[runs.size() / 2];
}

// The download part over the frame's Beginner page.
int DownloadBench(kalvexFrame* frame, TempFolder& folder, int runs) {
    int result = 0;
    sim::FirmwareImageOptions image;
    image.version = {2, 2, 0, 1};
    image.length = 0x40000;
    const std::vector<uint8_t> bytes = sim::BuildFirmwareImage(image);
    folder.Write("fw.bin", std::string(bytes.begin(), bytes.end()));
    const std::string path = (folder.Path() / "fw.bin").string();

    wxCommandEvent menu(wxEVT_MENU, ID_EPP_BEGINNER);
    frame->ProcessWindowEvent(menu);
    frame->WxUi().fileChooser = [path](const kx::FileRequest&, std::string& chosen) {
        chosen = path;
        return true;
    };
    Answers answers;
    answers.Register();
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
    auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (!connect) {
        std::fprintf(stderr, "no g_signal_connect_data\n");
        return 1;
    }
    connect(frame->GetHandle(), "draw", reinterpret_cast<void (*)()>(&OnDraw), nullptr, nullptr, 0);

    Damage damage(guibench::XidOf(frame));
    if (!damage.Ok()) {
        std::fprintf(stderr, "no X display of its own\n");
        return 1;
    }

    auto click = [frame] {
        wxCommandEvent event(wxEVT_BUTTON, ID_DOWNLOAD_FIRMWARE);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    };
    auto call = [frame] { frame->DownloadFirmware("FIRMWARE REGION"); };
    // [0] the window left alone (it repaints what the log shows), [1] exposed all along.
    wxTextCtrl* log = static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control();
    log->Bind(wxEVT_TEXT, [](wxCommandEvent& event) {
        g_writes.push_back(WallClock::now());
        event.Skip();
    });
    std::vector<Run> handler[2], direct[2];
    for (int i = 0; i < runs; ++i) {
        for (int exposed = 0; exposed < 2; ++exposed) {
            Damage* d = exposed ? &damage : nullptr;
            handler[exposed].push_back(Measure(d, click));
            direct[exposed].push_back(Measure(d, call));
        }
    }
    const bool done = FromWx(static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control()->GetValue())
                          .find("Download Firmware operation Completed") != std::string::npos;
    if (!done) {
        std::fprintf(stderr, "the download did not complete\n");
        result = 1;
    }
    std::printf("256 KB firmware download over EPP, zero-latency bench, median of %d runs\n", runs);
    std::printf("%-44s %8s %9s %9s %12s\n", "", "wall ms", "repaints", "gap ms", "text shown ms");
    for (int exposed = 0; exposed < 2; ++exposed) {
        const Run a = Median(handler[exposed]), b = Median(direct[exposed]);
        std::printf("%s\n", exposed ? "window exposed every 5 ms:" : "window left alone:");
        std::printf("  %-42s %8.0f %9zu %9.0f %12.0f\n", "button command, a long operation", a.wallMs, a.draws,
                    a.longestGapMs, a.longestShowMs);
        std::printf("  %-42s %8.0f %9zu %9.0f %12.0f\n", "the operation called directly (as before)", b.wallMs,
                    b.draws, b.longestGapMs, b.longestShowMs);
        std::printf("  slow-down: %+.1f%%\n", (a.wallMs / b.wallMs - 1.0) * 100.0);
    }
    std::printf("gap: the longest time between two repaints; text shown: the longest time from a\n"
                "change of the log to the next repaint (the end of the download counts as one)\n");
    answers.Unregister();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> parts;
    for (int i = 2; i < argc; ++i) parts.emplace_back(argv[i]);
    if (parts.empty()) parts = {"route", "log", "download", "seeprom"};
    for (const std::string& part : parts) {
        if (part != "route" && part != "log" && part != "download" && part != "seeprom") {
            std::fprintf(stderr, "unknown part %s (route, log, download, seeprom)\n", part.c_str());
            return 2;
        }
    }
    int wxArgc = 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "wx could not start (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    wxLog::SetActiveTarget(new wxLogStderr);
    int result = 0;
    {
        TempFolder folder;
        plat::VirtualClock clock;
        plat::ScopedClock useClock{&clock};
        sim::BenchOptions options;
        options.serial = false;
        sim::Bench bench(options);

        kalvexFrame* frame = CreateMainWindow();
        frame->Show();
        Flush();
        for (const std::string& part : parts) {
            if (part == "route") result |= guibench::RouteTableBench(frame, bench, runs);
            else if (part == "log") result |= guibench::LogAppendBench(frame, runs);
            else if (part == "seeprom") result |= guibench::SeepromReadBench(frame, runs);
            else result |= DownloadBench(frame, folder, runs);
            std::printf("\n");
            std::fflush(stdout);
        }
        frame->Destroy();
        Flush();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
