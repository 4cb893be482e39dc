// Pieces shared by the parts of the GUI timing program (kx_gui_bench).
#pragma once
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class kalvexFrame;
namespace sim {
class Bench;
}

namespace guibench {

using WallClock = std::chrono::steady_clock;

inline void Flush() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

inline double Ms(WallClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the process (all its threads), in milliseconds.
inline double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Yes to the download question, No to every other box (the boot-record question of the
// route-table view, the reset offer).
class Answers : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        return box && box->GetMessage().StartsWith(wxS("Download Firmware file")) ? wxID_YES : wxID_NO;
    }
    void Exit(wxDialog*) override {}
};

// The ends of a top-level window's repaints: GTK's "draw" signal of its widget, run
// after the window's class handler has drawn the children.
class PaintWatch {
public:
    explicit PaintWatch(wxWindow* window) {
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        constexpr int kConnectAfter = 1;
        disconnect_ = reinterpret_cast<Disconnect>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
        if (connect && disconnect_) {
            instance_ = window->GetHandle();
            id_ = connect(instance_, "draw", reinterpret_cast<void (*)()>(&OnDraw), &ends_, nullptr, kConnectAfter);
        }
    }
    ~PaintWatch() {
        if (id_) disconnect_(instance_, id_);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;
    bool Ok() const { return id_ != 0; }
    // Runs the toolkit until a repaint has ended after since: the time it ended, or
    // since + limitMs when none came.
    WallClock::time_point WaitAfter(WallClock::time_point since, double limitMs = 10000) const {
        const WallClock::time_point limit =
            since + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double, std::milli>(limitMs));
        while (WallClock::now() < limit) {
            auto it = std::find_if(ends_.begin(), ends_.end(), [since](WallClock::time_point t) { return t > since; });
            if (it != ends_.end()) return *it;
            wxTheApp->ProcessPendingEvents();
            wxYield();
            wxMilliSleep(1);
        }
        return limit;
    }
    void Forget() { ends_.clear(); }
    const std::vector<WallClock::time_point>& Ends() const { return ends_; }

private:
    static int OnDraw(void*, void*, void* data) {
        static_cast<std::vector<WallClock::time_point>*>(data)->push_back(WallClock::now());
        return 0;
    }
    using Disconnect = void (*)(void*, unsigned long);
    std::vector<WallClock::time_point> ends_;
    Disconnect disconnect_ = nullptr;
    void* instance_ = nullptr;
    unsigned long id_ = 0;
};

// Asks the X server to repaint the window every few milliseconds, as another window
// moving over it would: from a thread of its own, on a connection of its own.
class Damage {
public:
    explicit Damage(unsigned long xid) : xid_(xid) {
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        clear_ = reinterpret_cast<int (*)(void*, unsigned long, int, int, unsigned, unsigned, int)>(
            dlsym(RTLD_DEFAULT, "XClearArea"));
        flush_ = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "XFlush"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        display_ = open_ && clear_ && flush_ && close_ ? open_(nullptr) : nullptr;
    }
    ~Damage() {
        Stop();
        if (display_) close_(display_);
    }
    bool Ok() const { return display_ != nullptr; }
    void Start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                clear_(display_, xid_, 0, 0, 0, 0, 1);   // the whole window, with an Expose
                flush_(display_);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    unsigned long xid_;
    void* (*open_)(const char*) = nullptr;
    int (*clear_)(void*, unsigned long, int, int, unsigned, unsigned, int) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*close_)(void*) = nullptr;
    void* display_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// The X window of a top-level window (0 when the calls are missing).
inline unsigned long XidOf(wxWindow* w) {
    using XidFn = unsigned long (*)(void*);
    using WindowFn = void* (*)(void*);
    auto xid = reinterpret_cast<XidFn>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    auto window = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    return xid && window ? xid(window(w->GetHandle())) : 0;
}

template <typename T>
T MedianOf(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The parts: each prints its table; non-zero when it could not measure.
int RouteTableBench(kalvexFrame* frame, sim::Bench& bench, int runs);
int LogAppendBench(kalvexFrame* frame, int runs);
int SeepromReadBench(kalvexFrame* frame, int runs);

}  // namespace guibench
