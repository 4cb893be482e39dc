// Short writes to the Beginner page's log, as the download's verify loop makes them: 200
// writes of " # " onto an empty last line and onto a last line of 3,000 characters, with
// the caret at the end (where the log's own writes leave it) and with the caret put into
// an old line by the user. The time of the 200 writes, until the window's next repaint
// has ended, and the process's CPU time for it.
// Measured on an 8-core machine under load, median of 5, two rounds alternating with the
// build before (the caret set at every write) in one run: the 200 writes onto an empty
// line 20.4/21.2 ms -> 2.8/1.9 ms, onto a 3,000-character line 207/227 ms -> 5.8/3.7 ms;
// with the caret moved by the user 373/230 ms -> 344/217 ms (that path still sets it).
#include <wx/textctrl.h>

#include <cstdio>
#include <string>

#include "bench/gui/GuiBench.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace guibench {

namespace {

constexpr int kWrites = 200;
const char* const kWrite = " # ";

struct Case {
    const char* name;
    size_t lineLength;   // of the last line before the writes
    bool userCaret;      // the caret put into an old line
};

const Case kCases[] = {
    {"onto an empty line", 0, false},
    {"onto a 3,000-character line", 3000, false},
    {"onto a 3,000-character line, caret moved", 3000, true},
};

}  // namespace

int LogAppendBench(kalvexFrame* frame, int runs) {
    wxCommandEvent menu(wxEVT_MENU, ID_EPP_BEGINNER);
    menu.SetEventObject(frame);
    frame->ProcessWindowEvent(menu);
    Flush();
    kx::TextWindowRef window = frame->PtrTextCtrl;
    wxTextCtrl* control = window ? static_cast<WxTextWindow*>(window.get())->Control() : nullptr;
    PaintWatch paints(frame);
    if (!control || !paints.Ok()) {
        std::fprintf(stderr, "no log window or no draw signal\n");
        return 1;
    }
    std::string history;
    for (int i = 0; i < 30; ++i) history += "INFO: Verifying block " + std::to_string(i) + " of the Firmware region\n";
    int result = 0;
    double ratio[2] = {0, 0};
    std::printf("%d writes of \"%s\" to the Beginner page's log, median of %d runs\n", kWrites, kWrite, runs);
    std::printf("  %-42s %10s %11s %8s\n", "", "writes ms", "painted ms", "CPU ms");
    for (const Case& c : kCases) {
        std::vector<double> writes, painted, cpu;
        for (int i = 0; i < runs; ++i) {
            std::string line;
            while (line.size() < c.lineLength) line += " # ";
            line.resize(c.lineLength);
            window->Clear();
            window->AppendText(history + line);
            if (c.userCaret) control->SetInsertionPoint(10);
            Flush();
            paints.WaitAfter(WallClock::now(), 500);
            const double c0 = CpuMs();
            const WallClock::time_point t0 = WallClock::now();
            for (int w = 0; w < kWrites; ++w) window->AppendText(kWrite);
            const WallClock::time_point t1 = WallClock::now();
            const WallClock::time_point t2 = paints.WaitAfter(t1);
            const double c2 = CpuMs();
            std::string expected = history + line;
            for (int w = 0; w < kWrites; ++w) expected += kWrite;
            if (FromWx(control->GetValue()) != expected) {
                std::fprintf(stderr, "the log does not show the writes\n");
                result = 1;
            }
            writes.push_back(Ms(t1 - t0));
            painted.push_back(Ms(t2 - t0));
            cpu.push_back(c2 - c0);
        }
        const double w = MedianOf(writes);
        if (c.lineLength == 0) ratio[0] = w;
        else if (!c.userCaret) ratio[1] = w;
        std::printf("  %-42s %10.1f %11.1f %8.1f\n", c.name, w, MedianOf(painted), MedianOf(cpu));
    }
    if (ratio[0] > 0) std::printf("  long line / empty line (writes): %.1fx\n", ratio[1] / ratio[0]);
    window->Clear();
    Flush();
    return result;
}

}  // namespace guibench
