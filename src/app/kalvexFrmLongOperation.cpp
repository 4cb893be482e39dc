// Long operations: the device operations that run in their menu and button handlers on
// the GUI thread (the commands marked long in the frame's event table). While one runs,
// the platform calls a busy hook from every device access and wait of this thread
// (platform/Busy.h) and the page's log windows call it after each write; the hook lets
// the toolkit run a few times a second. User input to the main window that comes in
// meanwhile is dropped, so that no other command starts; a close request is refused with
// a box that does not stop the operation.
// A change of the page by the operation's own code (kalvexFrame::ChangePage: a page shown
// anew after a read) makes no device access, and its first paint can take long (new
// controls, controls turned off or on): the toolkit runs just before it and again, until
// the window is painted, just after it, so that the change is not painted at the end of
// a full interval of the hook. Before the controls come back on at the operation's end
// the toolkit runs once more when its last run is an interval ago.
// An exception of a handler that runs meanwhile does not stop the operation: it is kept
// (the first one; any later one is dropped) and comes out of the operation once its
// handler has returned and its controls are back on, so that the operation's own end (the
// processor started again after a read) still comes. No run of the toolkit lets one out,
// so none can come out of a device access, a write to the log or a destructor.
//
// What runs in the operation's middle, each time the hook lets the toolkit run:
// - the window system's window events (paint, size, move, focus, close requests) and its
//   user input, which the filter below drops for the main window (other windows, such as
//   a box of the operation or the refusal box, get theirs);
// - the toolkit's event sources that are due: timers (wxTimer and the toolkit's own) and
//   watches of file descriptors (sockets, the pipes of child processes).
// What waits until the operation's handler has returned: posted work (CallAfter,
// QueueEvent, AddPendingEvent, the page threads' calls), idle events, and the window
// system's other events (clipboard and the like).
// A handler that runs in the operation's middle must not reach the device, wait through
// the platform or write to the page's log: one that does calls the hook again while it
// runs, and the hook reports it as a programming error (an assertion where asserts are
// on: debug builds and tests; a line in the log where they are off: release builds).
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <dlfcn.h>

#include "platform/Busy.h"
#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"

namespace {

using WallClock = std::chrono::steady_clock;

// How often the toolkit runs while an operation works: every 50 ms, or less often when
// a run takes longer (painting a large window), so that it takes about a twentieth of
// the time; at least every 150 ms. Not in an operation's first 50 ms (a short command
// shows no change of its controls).
constexpr auto kPumpInterval = std::chrono::milliseconds(50);
constexpr auto kPumpIntervalLimit = std::chrono::milliseconds(150);
constexpr int kPumpShare = 20;
// The toolkit lays out and paints a window's changes at most once a frame interval.
constexpr auto kFrameInterval = std::chrono::microseconds(16667);

// The state of the running operation's pump (GUI thread only).
struct Pump {
    kalvexFrame* frame = nullptr;   // set while an operation runs
    bool inside = false;            // the toolkit is running its events
    bool reported = false;          // a re-entry of this run has been reported
    WallClock::time_point start;    // of the operation
    WallClock::time_point due;
    WallClock::time_point lastEnd;  // of the last run (the operation's start before one)
    bool ran = false;               // in this operation
    std::exception_ptr kept;        // the first of a handler in a run of this operation
};
Pump g_pump;

// What the hook reports when it is called while it runs the toolkit's events.
const char* const kReentry =
    "A handler that ran in the middle of a long operation reached the device, waited or "
    "wrote to the page's log: only window events, input and timers run meanwhile, and none "
    "of them may do that.";

void ReportReentry() {
    if (wxTheAssertHandler) {
        wxFAIL_MSG(kReentry);
    } else {
        wxLogDebug(wxS("%s"), wxString::FromAscii(kReentry));
    }
}

// False (and the re-entry reported) when the hook is called from a run of the toolkit's
// events; false outside an operation.
bool MayRun() {
    if (!g_pump.frame || !wxTheApp) return false;
    if (g_pump.inside) {
        if (!g_pump.reported) ReportReentry();   // once a run, at the first access
        g_pump.reported = true;
        return false;
    }
    return true;
}

// One run: the toolkit's window and input events and its due timers and watches,
// without posted work and without idle time (see the top of this file). Input events are
// dispatched (so that none waits for the operation's end) and those for the main window
// dropped by the filter below.
void RunWindowEvents() {
    const WallClock::time_point start = WallClock::now();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;   // no loop runs yet (tests)
    if (!loop && wxTheApp->GetTraits()) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    if (loop) {
        g_pump.inside = true;
        g_pump.reported = false;
        try {
            // The toolkit keeps an exception of a handler until the end of the run.
            loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
        } catch (...) {
            if (!g_pump.kept) g_pump.kept = std::current_exception();
        }
        g_pump.inside = false;
    }
    const WallClock::time_point end = WallClock::now();
    g_pump.lastEnd = end;
    g_pump.ran = true;
    g_pump.due = end + std::clamp<WallClock::duration>((end - start) * (kPumpShare - 1), kPumpInterval,
                                                       kPumpIntervalLimit);
}

// The busy hook: a run when one is due.
void PumpWindow() {
    if (!MayRun() || WallClock::now() < g_pump.due) return;
    RunWindowEvents();
}

// Runs outside the hook (a page change, the operation's end): none from a handler that
// runs in a run of the toolkit's events (changing a page there breaks no rule of the top
// of this file: only what calls the hook does).
bool MayRunNow() { return g_pump.frame && wxTheApp && !g_pump.inside; }

void PumpWindowNow() {
    if (MayRunNow()) RunWindowEvents();
}

// The number of frames (layout and paint of the window's changes) that the toolkit has
// run for a top-level window, from its frame clock; -1 when it cannot tell.
int64_t FramesRun(wxWindow* window) {
    using ClockOf = void* (*)(void*);
    using Counter = int64_t (*)(void*);
    static const auto clockOf = reinterpret_cast<ClockOf>(dlsym(RTLD_DEFAULT, "gtk_widget_get_frame_clock"));
    static const auto counter = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "gdk_frame_clock_get_frame_counter"));
    void* clock = clockOf && counter && window->GetHandle() ? clockOf(window->GetHandle()) : nullptr;
    return clock ? counter(clock) : -1;
}

// Runs at once (not in the operation's first 50 ms) until the toolkit has run a frame of
// the window, so that what changed is on the screen when it returns. The toolkit lays out
// and paints at most once a frame interval, on a schedule of its own: a frame is waited
// for until three intervals after the last run, and for one interval at least (a window
// in which nothing changed gets none).
void RunUntilPainted() {
    if (!MayRunNow()) return;
    const WallClock::time_point now = WallClock::now();
    if (now < g_pump.start + kPumpInterval) return;
    const auto frame = std::chrono::duration_cast<WallClock::duration>(kFrameInterval);
    const WallClock::time_point limit = std::max(now + frame, g_pump.lastEnd + 3 * frame);
    const int64_t before = FramesRun(g_pump.frame);
    for (;;) {
        RunWindowEvents();
        if (before < 0 || FramesRun(g_pump.frame) != before || WallClock::now() >= limit) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));   // not a platform wait: no hook
    }
}

// Drops user input (mouse, keys, commands) to the main window that the pump dispatches.
// Other windows (a box of the operation, the refusal box) get theirs.
class InputFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (!g_pump.inside || event.GetEventCategory() != wxEVT_CATEGORY_USER_INPUT) return Event_Skip;
        wxObject* source = event.GetEventObject();
        wxWindow* window = dynamic_cast<wxWindow*>(source);
        if (!window)
            if (auto* menu = dynamic_cast<wxMenu*>(source)) window = menu->GetWindow();
        if (window && wxGetTopLevelParent(window) != g_pump.frame) return Event_Skip;
        return Event_Processed;
    }
};

bool IsLogWindow(const wxWindow* w) {
    auto* text = dynamic_cast<const wxTextCtrl*>(w);
    return text && text->IsMultiLine();
}

// One long operation, for the time of its handler: End() when the handler has returned.
class LongOperation {
public:
    LongOperation(kalvexFrame& frame, const char* work) : frame_(frame) {
        frame_.LongOperationWork = work;
        frame_.EnableMainCommands(false);
        for (wxWindow* child : frame_.PtrDisplayPanel->GetChildren()) {
            if (!child->IsThisEnabled() || IsLogWindow(child)) continue;
            child->Disable();
            disabled_.emplace_back(child);
        }
        wxEvtHandler::AddFilter(&filter_);
        g_pump.frame = &frame_;
        g_pump.start = g_pump.lastEnd = WallClock::now();
        g_pump.ran = false;
        g_pump.kept = nullptr;
        g_pump.due = g_pump.start + kPumpInterval;
        previousHook_ = plat::GetBusyHook();
        plat::SetBusyHook(&PumpWindow);
    }
    // The exception that a handler in the operation's runs threw, else null.
    std::exception_ptr End() {
        // A window painted during the operation, but not in the pump's last interval,
        // shows what the operation last did before its controls come back on (their
        // repaint follows when the handler has returned).
        if (g_pump.ran && WallClock::now() >= g_pump.lastEnd + kPumpInterval) PumpWindowNow();
        return std::exchange(g_pump.kept, nullptr);
    }
    // Runs no toolkit events (nor anything that may throw).
    ~LongOperation() {
        g_pump.kept = nullptr;   // the handler threw: its exception comes out
        plat::SetBusyHook(previousHook_);
        g_pump.frame = nullptr;
        wxEvtHandler::RemoveFilter(&filter_);
        // Controls of a page that the operation replaced are gone.
        for (wxWeakRef<wxWindow>& w : disabled_)
            if (w) w->Enable();
        frame_.EnableMainCommands(true);
        if (wxDialog* notice = frame_.LongOperationNotice.get()) notice->Destroy();
        frame_.LongOperationWork = nullptr;
    }
    LongOperation(const LongOperation&) = delete;
    LongOperation& operator=(const LongOperation&) = delete;

private:
    kalvexFrame& frame_;
    InputFilter filter_;
    std::vector<wxWeakRef<wxWindow>> disabled_;
    plat::BusyHook previousHook_ = nullptr;
};

// The refusal box, as the plain "Message" box looks, with an OK button that closes it.
class NoticeBox : public wxDialog {
public:
    NoticeBox(wxWindow* parent, const wxString& text)
        : wxDialog(parent, wxID_ANY, wxString::FromAscii("Message")) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 15);
        sizer->Add(CreateButtonSizer(wxOK), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        SetSizerAndFit(sizer);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_OK);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
        kx::LayOutDialogNowAndWhenRealised(this);
    }
};

}  // namespace

void kalvexFrame::ChangePage(const std::function<void()>& change) {
    RunUntilPainted();
    change();
    RunUntilPainted();
}

const char* kalvexFrame::LongCommandWork(const wxEvent& event) const {
    if (!event.IsCommandEvent()) return nullptr;
    const int id = event.GetId();
    for (const wxEventTableEntry* e = GetEventTable()->entries; e->m_fn; ++e) {
        if (e->m_eventType != event.GetEventType()) continue;
        const bool matches = e->m_lastId == wxID_ANY ? e->m_id == wxID_ANY || e->m_id == id
                                                     : id >= e->m_id && id <= e->m_lastId;
        if (!matches) continue;
        if (auto* mark = dynamic_cast<const LongCommandMark*>(e->m_callbackUserData)) return mark->work;
    }
    return nullptr;
}

bool kalvexFrame::ProcessEvent(wxEvent& event) {
    const char* work = LongCommandWork(event);
    if (!work) return wxFrame::ProcessEvent(event);
    if (LongOperationWork) return true;   // one at a time
    bool handled = false;
    std::exception_ptr kept;
    {
        LongOperation operation(*this, work);
        handled = wxFrame::ProcessEvent(event);
        kept = operation.End();
    }
    if (kept) std::rethrow_exception(kept);   // the controls are back on
    return handled;
}

void kalvexFrame::ShowLongOperationNotice() {
    // One that was closed is only hidden until the operation's end: a new one is shown.
    if (wxDialog* notice = LongOperationNotice.get(); notice && notice->IsShown()) {
        notice->Raise();
        return;
    }
    const std::string text = std::string(LongOperationWork ? LongOperationWork : "") + "\nPlease wait until it ends.\n";
    auto* notice = new NoticeBox(this, ToWx(text));
    LongOperationNotice = notice;
    notice->Show();
}
