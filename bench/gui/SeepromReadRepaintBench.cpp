// Repaints of the main window during a Beginner page's SEEPROM read over the serial link
// (the bench's console on its pseudo-terminal, virtual clock), started as a person starts
// it (the button's command, a long operation), with the window left alone and with the X
// server asking for a repaint every 5 ms: the time to the first repaint, the longest gap
// between two repaints until the read's last SEEPROM access and from there to the
// operation's end (the page shows the record read, the processor is started again, the
// last lines are logged), the longest wait of a log line for its repaint, and the read's
// wall time.
// Against the build before (the page shown anew was painted at the pump's next turn, up to
// 150 ms after the last, and its first paint takes about 100 ms: the phy details are made
// anew), alternated in one run, 3 rounds of 7 on an 8-core machine under load, window
// exposed: after the last access 190/137/134 ms (median; max 221/180/221, 4 of 21 runs
// over 200 ms) -> 99/112/109 ms (max 117/135/139, none over 200 ms); until then 163-190
// -> 162-165 ms; wall time within the noise (1003-1103 -> 973-1114 ms).
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/gui/GuiBench.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/SerialConsole.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace guibench {

namespace {

// Virtual time whose sleeps first wait until the console thread has answered what was
// sent to it, as on a real line the reply is there when the pause ends.
struct ConsoleClock : plat::VirtualClock {
    sim::SerialConsole* console = nullptr;
    void Sleep(uint32_t ms) override {
        if (console) console->WaitUntilAnswered(5000);
        VirtualClock::Sleep(ms);
    }
};

// Yes to the serial link's warning.
class Continue : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        return box && box->GetMessage().Contains(wxS("Do you want to continue")) ? wxID_YES : wxID_NO;
    }
    void Exit(wxDialog*) override {}
};

// The times at which the console's count of commands received went up, from a thread of
// its own.
class CommandWatch {
public:
    explicit CommandWatch(const sim::SerialConsole& console) : console_(console) {}
    ~CommandWatch() { Stop(); }
    void Start() {
        times_.clear();
        running_ = true;
        thread_ = std::thread([this] {
            size_t seen = console_.CommandCount();
            while (running_) {
                const size_t now = console_.CommandCount();
                if (now != seen) {
                    seen = now;
                    std::lock_guard<std::mutex> lk(lock_);
                    times_.push_back(WallClock::now());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<WallClock::time_point> Times() {
        std::lock_guard<std::mutex> lk(lock_);
        return times_;
    }

private:
    const sim::SerialConsole& console_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<WallClock::time_point> times_;
};

struct Run {
    double wallMs = 0;
    double startMs = 0;      // from the click to the first repaint
    double readGapMs = 0;    // longest gap between two repaints from there to the last access
    double afterGapMs = 0;   // longest one that ends after it
    double shownMs = 0;      // longest time from a change of the log to the next repaint
    size_t draws = 0;
    bool ok = false;
};

double LongestGap(const std::vector<WallClock::time_point>& marks, WallClock::time_point from,
                  WallClock::time_point to) {
    double longest = 0;
    for (size_t i = 1; i < marks.size(); ++i)
        if (marks[i] > from && marks[i - 1] < to) longest = std::max(longest, Ms(marks[i] - marks[i - 1]));
    return longest;
}

}  // namespace

int SeepromReadBench(kalvexFrame* frame, int runs) {
    ConsoleClock clock;
    plat::ScopedClock useClock{&clock};
    sim::BenchOptions options;
    options.epp = false;
    options.installPortIo = false;
    options.listParallelPort = false;
    sim::Bench bench(options);
    clock.console = bench.console();

    wxCommandEvent menu(wxEVT_MENU, ID_SERIAL_BEGINNER);
    menu.SetEventObject(frame);
    frame->ProcessWindowEvent(menu);
    Flush();
    wxTextCtrl* log = frame->PtrTextCtrl ? static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control() : nullptr;
    PaintWatch paints(frame);
    Damage damage(XidOf(frame));
    if (!frame->BeginnerPageShown() || !log || !paints.Ok() || !damage.Ok()) {
        std::fprintf(stderr, "no serial Beginner page, draw signal or X display of its own\n");
        return 1;
    }
    // The time of the log's last change before the read's end: its checksum line, written
    // after the last SEEPROM access.
    const wxString checksum = wxS("Verified checksum");
    WallClock::time_point checksumAt{};
    std::vector<WallClock::time_point> writes;
    log->Bind(wxEVT_TEXT, [&](wxCommandEvent& event) {
        writes.push_back(WallClock::now());
        if (checksumAt == WallClock::time_point{} && log->GetValue().Contains(checksum)) checksumAt = writes.back();
        event.Skip();
    });
    CommandWatch commands(*bench.console());
    Continue answers;
    answers.Register();

    auto measure = [&](bool exposed) {
        frame->PtrTextCtrl->Clear();
        Flush();
        paints.Forget();
        checksumAt = {};
        writes.clear();
        commands.Start();
        if (exposed) damage.Start();
        const WallClock::time_point start = WallClock::now();
        wxCommandEvent click(wxEVT_BUTTON, ID_BEGINNER_READ_SEEPROM);
        click.SetEventObject(frame);
        frame->ProcessWindowEvent(click);
        const WallClock::time_point returned = WallClock::now();
        // The window shows the read's end at its next repaint.
        const WallClock::time_point end = paints.WaitAfter(returned, 2000);
        damage.Stop();
        commands.Stop();
        Run run;
        run.ok = FromWx(log->GetValue()).find("Read image from SEEPROM completed successfully.") != std::string::npos &&
                 checksumAt != WallClock::time_point{};
        std::vector<WallClock::time_point> marks{start};
        for (WallClock::time_point t : paints.Ends())
            if (t > start && t < end) marks.push_back(t);
        marks.push_back(end);
        run.draws = marks.size() - 2;
        run.wallMs = Ms(end - start);
        // The read's last access: the last command before the checksum line.
        WallClock::time_point lastAccess = checksumAt;
        for (WallClock::time_point t : commands.Times())
            if (t <= checksumAt) lastAccess = t;
        run.startMs = Ms(marks[1] - start);
        run.readGapMs = LongestGap(marks, marks[1], lastAccess);
        run.afterGapMs = LongestGap(marks, lastAccess, end);
        for (WallClock::time_point w : writes) {
            auto shown = std::upper_bound(marks.begin() + 1, marks.end(), w);
            if (shown != marks.end()) run.shownMs = std::max(run.shownMs, Ms(*shown - w));
        }
        return run;
    };

    std::vector<Run> measured[2];
    int result = 0;
    for (int i = 0; i < runs; ++i)
        for (int exposed = 0; exposed < 2; ++exposed) {
            measured[exposed].push_back(measure(exposed));
            if (!measured[exposed].back().ok) result = 1;
        }
    answers.Unregister();
    if (result) std::fprintf(stderr, "a read did not complete\n");

    std::printf("Beginner SEEPROM read over the serial link (console on a pseudo-terminal), %d runs: median/max\n",
                runs);
    std::printf("  %-26s %7s %8s %9s %10s %10s %8s %10s\n", "", "wall ms", "repaints", "start ms", "read gap",
                "after gap", "(> 200)", "text shown");
    auto cell = [](std::vector<double> v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f/%.0f", MedianOf(v), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    for (int exposed = 0; exposed < 2; ++exposed) {
        std::vector<double> wall, start, read, after, shown;
        std::vector<size_t> draws;
        for (const Run& r : measured[exposed]) {
            wall.push_back(r.wallMs);
            start.push_back(r.startMs);
            read.push_back(r.readGapMs);
            after.push_back(r.afterGapMs);
            shown.push_back(r.shownMs);
            draws.push_back(r.draws);
        }
        const auto over = std::count_if(after.begin(), after.end(), [](double ms) { return ms > 200; });
        std::printf("  %-26s %7.0f %8zu %9s %10s %10s %8ld %10s\n", exposed ? "window exposed every 5 ms" : "window left alone",
                    MedianOf(wall), MedianOf(draws), cell(start).c_str(), cell(read).c_str(), cell(after).c_str(),
                    long(over), cell(shown).c_str());
    }
    std::printf("in ms: start, from the click to the first repaint; read gap, the longest time between\n"
                "two repaints from there to the read's last SEEPROM access; after gap, the longest one\n"
                "that ends after it (the page shows the record, the processor is started, the last lines\n"
                "are logged; the first repaint after the handler has returned counts), and in how many\n"
                "runs it was over 200 ms; text shown, the longest time from a change of the log to the\n"
                "next repaint. The window left alone repaints only what changes: its gaps are times in\n"
                "which nothing did.\n");
    return result;
}

}  // namespace guibench
