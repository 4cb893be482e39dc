// Device operations that run in their handlers on the GUI thread: the window goes on
// painting meanwhile, input to it starts nothing, and a close request is refused with a
// box that names the work, without ending the program (the page threads' runs too).
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/PortIo.h"
#include "sim/Bench.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/SerialConsole.h"
#include "sim/host/HostSystem.h"
#include "src/app/kalvexIds.h"

namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::steady_clock;

// A call of the toolkit's libraries (GTK, GDK, GObject and XTest come with wx).
template <typename F>
F Sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    if (!f) ADD_FAILURE() << "missing " << name;
    return f;
}

// Counts the repaints of a top-level window: GTK's "draw" signal of its widget.
class DrawCounter {
public:
    explicit DrawCounter(wxWindow* w) : window_(w), widget_(w->GetHandle()) {
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        id_ = Sym<Connect>("g_signal_connect_data")(widget_, "draw", reinterpret_cast<void (*)()>(&OnDraw), this,
                                                    nullptr, 0);
    }
    ~DrawCounter() {
        if (window_) Sym<void (*)(void*, unsigned long)>("g_signal_handler_disconnect")(widget_, id_);
    }
    DrawCounter(const DrawCounter&) = delete;
    DrawCounter& operator=(const DrawCounter&) = delete;
    int Count() const { return count_; }
    std::function<void()> onDraw;

private:
    static int OnDraw(void*, void*, void* self) {
        auto* me = static_cast<DrawCounter*>(self);
        ++me->count_;
        if (me->onDraw) me->onDraw();
        return 0;
    }
    wxWeakRef<wxWindow> window_;   // the widget goes with it
    void* widget_;
    unsigned long id_ = 0;
    int count_ = 0;
};

// Counts the mouse button releases that reach a window's widget (GTK's "event" signal,
// which comes before the toolkit's and wx's own handling of the event).
class ReleaseCounter {
public:
    explicit ReleaseCounter(wxWindow* w) : window_(w), widget_(w->GetHandle()) {
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        id_ = Sym<Connect>("g_signal_connect_data")(widget_, "event", reinterpret_cast<void (*)()>(&OnEvent), this,
                                                    nullptr, 0);
    }
    ~ReleaseCounter() {
        if (window_) Sym<void (*)(void*, unsigned long)>("g_signal_handler_disconnect")(widget_, id_);
    }
    ReleaseCounter(const ReleaseCounter&) = delete;
    ReleaseCounter& operator=(const ReleaseCounter&) = delete;
    int Count() const { return count_; }

private:
    static int OnEvent(void*, const int* event, void* self) {
        constexpr int kGdkButtonRelease = 7;   // GdkEvent begins with its type
        if (*event == kGdkButtonRelease) ++static_cast<ReleaseCounter*>(self)->count_;
        return 0;
    }
    wxWeakRef<wxWindow> window_;
    void* widget_;
    unsigned long id_ = 0;
    int count_ = 0;
};

// A close request as the window manager makes it (a GDK delete event on the window),
// queued for the toolkit's next dispatch.
void QueueCloseRequest(wxWindow* w) {
    struct EventAny {   // GdkEventAny
        int type;
        void* window;
        int8_t sendEvent;
    };
    constexpr int kGdkDelete = 0;
    void* event = Sym<void* (*)(int)>("gdk_event_new")(kGdkDelete);
    auto* any = static_cast<EventAny*>(event);
    void* window = Sym<void* (*)(void*)>("gtk_widget_get_window")(w->GetHandle());
    any->window = Sym<void* (*)(void*)>("g_object_ref")(window);
    any->sendEvent = 1;
    Sym<void (*)(void*)>("gdk_event_put")(event);
    Sym<void (*)(void*)>("gdk_event_free")(event);
}

// Pointer input made by the X server (XTest), as a person's mouse makes it.
void* XDisplay() { return Sym<void* (*)()>("gdk_x11_get_default_xdisplay")(); }

void MovePointerTo(wxPoint p) {
    Sym<int (*)(void*, int, int, int, unsigned long)>("XTestFakeMotionEvent")(XDisplay(), -1, p.x, p.y, 0);
    Sym<int (*)(void*)>("XFlush")(XDisplay());
}

void ClickPointer() {
    auto button = Sym<int (*)(void*, unsigned, int, unsigned long)>("XTestFakeButtonEvent");
    button(XDisplay(), 1, 1, 0);
    button(XDisplay(), 1, 0, 0);
    Sym<int (*)(void*)>("XFlush")(XDisplay());
}

wxPoint Centre(wxWindow* w) {
    const wxRect r = w->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

// The text of a box shown beside the main window (not modal), or "".
wxWindow* Notice(wxWindow* frame) {
    for (wxWindow* top : wxTopLevelWindows)
        if (top != frame && top->IsShown() && !top->IsBeingDeleted()) return top;
    return nullptr;
}

std::string NoticeText(wxWindow* frame) {
    if (wxWindow* notice = Notice(frame))
        for (wxWindow* child : notice->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child)) return FromWx(text->GetLabel());
    return "";
}

bool MainCommandsEnabled(kalvexFrame* frame) {
    wxMenuBar* menus = frame->GetMenuBar();
    for (size_t i = 0; i < menus->GetMenuCount(); ++i)
        if (!menus->IsEnabledTop(i)) return false;
    return frame->GetToolBar()->IsEnabled() && frame->PtrTreeCtrl->IsEnabled();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every port access of the EPP link passes here first, on the thread that makes it.
class PortTap : public plat::PortIoBackend {
public:
    explicit PortTap(plat::PortIoBackend* inner) : inner_(inner) { plat::SetPortIoBackend(this); }
    ~PortTap() override { plat::SetPortIoBackend(inner_); }
    uint8_t Inp(uint16_t port) override {
        Tick();
        return inner_->Inp(port);
    }
    void Out(uint16_t port, uint8_t value) override {
        Tick();
        inner_->Out(port, value);
    }
    std::function<void()> onAccess;   // at every 256th access
    std::chrono::microseconds delay{0};   // of every access

private:
    void Tick() {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (onAccess && ++count_ % 256 == 0) onAccess();
    }
    plat::PortIoBackend* inner_;
    unsigned long count_ = 0;
};

struct PageFixture : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    kalvexFrame* frame = nullptr;
    wxWeakRef<wxWindow> alive;

    void Open(int menuId) {
        frame = CreateMainWindow();
        alive = frame;
        frame->Show();
        Flush();
        SendMenu(frame, menuId);
        Flush();
    }
    void TearDown() override {
        if (alive) alive->Destroy();
        Flush();
    }
    std::string Log() {
        wxTextCtrl* log = static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control();
        return log ? FromWx(log->GetValue()) : std::string();
    }
    wxWindow* Find(int id) { return frame->PtrDisplayPanel->FindWindow(id); }
};

struct EppDownload : PageFixture {
    sim::Bench bench{BenchWithoutConsole()};
    int fileRequests = 0;

    void SetUp() override {
        Open(ID_EPP_BEGINNER);
        sim::FirmwareImageOptions image;
        image.version = {2, 2, 0, 1};
        image.length = 0x10000;
        image.seed = 9;
        const std::vector<uint8_t> bytes = sim::BuildFirmwareImage(image);
        folder.Write("fw.bin", std::string(bytes.begin(), bytes.end()));
        const std::string path = (folder.Path() / "fw.bin").string();
        // Only the first download gets its file (a second one would end at the dialog).
        frame->WxUi().fileChooser = [this, path](const kx::FileRequest&, std::string& chosen) {
            chosen = path;
            return ++fileRequests == 1;
        };
    }
};

TEST_F(EppDownload, WindowPaintsIgnoresClicksAndRefusesToCloseUntilTheDownloadEnds) {
    wxWindow* button = Find(ID_DOWNLOAD_FIRMWARE);
    ASSERT_TRUE(button);
    MovePointerTo(Centre(button));
    Flush();
    DrawCounter draws(frame);
    PortTap tap(bench.epp());

    // The device turns slow during the write: meanwhile the user clicks the button again
    // and asks the window to close.
    struct {
        int stage = 0;
        WallClock::time_point since;
        int drawsAtWrite = 0, drawsAfterWrite = 0, drawsAtHalf = 0;
        std::string logDuringWrite, notice, noticeAfterOk, noticeAgain;
        bool closing = false, commandsOff = false, buttonOff = false;
    } seen;
    auto slowFor = [&](std::chrono::milliseconds span) {
        if (WallClock::now() - seen.since >= span) return false;
        std::this_thread::sleep_for(2ms);
        return true;
    };
    tap.onAccess = [&] {
        switch (seen.stage) {
        case 0:
            if (Log().find("Writing Flash Region") == std::string::npos) return;
            seen.drawsAtWrite = draws.Count();
            ClickPointer();
            seen.since = WallClock::now();
            seen.stage = 1;
            return;
        case 1:
            if (slowFor(300ms)) return;
            seen.drawsAfterWrite = draws.Count();
            seen.logDuringWrite = Log();
            seen.commandsOff = !MainCommandsEnabled(frame);
            seen.buttonOff = !button->IsEnabled();
            GrabScreenshot(frame, "firmware-download-writing");
            QueueCloseRequest(frame);
            seen.since = WallClock::now();
            seen.stage = 2;
            return;
        case 2:
            if (slowFor(300ms)) return;
            seen.notice = NoticeText(frame);
            seen.closing = frame->IsBeingDeleted() || wxPendingDelete.Member(frame);
            GrabScreenshot(frame, "firmware-download-close-refused");
            // The user clicks the box's OK, then asks again.
            if (wxWindow* notice = Notice(frame))
                if (wxWindow* ok = notice->FindWindow(wxID_OK)) {
                    MovePointerTo(Centre(ok));
                    ClickPointer();
                }
            seen.since = WallClock::now();
            seen.stage = 21;
            return;
        case 21:
            if (slowFor(300ms)) return;
            seen.noticeAfterOk = NoticeText(frame);
            QueueCloseRequest(frame);
            seen.since = WallClock::now();
            seen.stage = 22;
            return;
        case 22:
            if (slowFor(300ms)) return;
            seen.noticeAgain = NoticeText(frame);
            seen.stage = 3;
            return;
        case 3:   // half written, and painted since
            if (Log().find(" 50 ") == std::string::npos) return;
            seen.drawsAtHalf = draws.Count();
            seen.stage = 4;
            return;
        case 4:
            if (draws.Count() == seen.drawsAtHalf) return;
            GrabScreenshot(frame, "firmware-download-half-written");
            seen.stage = 5;
            return;
        }
    };

    SeenBox question, offer;
    wxTEST_DIALOG(SendButton(button, ID_DOWNLOAD_FIRMWARE), ExpectBox(wxID_YES, &question),
                  ExpectBox(wxID_NO, &offer));
    const std::string log = Log();
    tap.onAccess = nullptr;

    ASSERT_GE(seen.stage, 3);
    EXPECT_NE(seen.logDuringWrite.find("Erasing flash region...please wait...\n\n"), std::string::npos);
    EXPECT_GT(seen.drawsAfterWrite, seen.drawsAtWrite);   // painted after "Writing" was logged
    EXPECT_TRUE(seen.commandsOff);
    EXPECT_TRUE(seen.buttonOff);
    EXPECT_EQ(seen.notice, "The firmware download is still running.\nPlease wait until it ends.\n");
    EXPECT_EQ(seen.noticeAfterOk, "");
    EXPECT_EQ(seen.noticeAgain, seen.notice);
    EXPECT_FALSE(seen.closing);

    // The log as the handler has always written it; the click started nothing, then or
    // after the download, and the window is still there.
    const std::string expected = ReadText(std::string(KX_TEST_DATA_DIR) + "/gui/firmware-download-epp.txt");
    if (log != expected) {
        std::ofstream(std::string(KX_ARTEFACT_DIR) + "/firmware-download-epp.txt", std::ios::binary) << log;
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(question.message, "Download Firmware file " + (folder.Path() / "fw.bin").string() + "\nto flash?");
    Flush();
    EXPECT_EQ(fileRequests, 1);
    EXPECT_EQ(Count(Log(), "Start Downloading Firmware"), 1u);
    ASSERT_TRUE(alive);
    EXPECT_FALSE(wxPendingDelete.Member(frame));
    EXPECT_EQ(NoticeText(frame), "");
    EXPECT_TRUE(MainCommandsEnabled(frame));
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_FALSE(wxIsBusy());

    // Now the window closes.
    EXPECT_TRUE(frame->Close());
    Flush();
    EXPECT_FALSE(alive);
}

// A handler that throws in the pump while the image is written (a timer's): the download
// goes on to its end (the image written and checked, the processor running again), and
// then the exception comes out of the operation.
TEST_F(EppDownload, AnExceptionFromAHandlerWhileItWritesComesOutOnceTheDownloadIsOver) {
    int throws = 0;
    wxTimer thrower;
    thrower.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (throws || !frame->LongOperationWork || Log().find("Writing Flash Region") == std::string::npos) return;
        ++throws;
        throw std::runtime_error("from a timer");
    });
    thrower.Start(1);
    SeenBox question, offer;
    auto download = [&] {
        wxTEST_DIALOG(SendButton(Find(ID_DOWNLOAD_FIRMWARE), ID_DOWNLOAD_FIRMWARE), ExpectBox(wxID_YES, &question),
                      ExpectBox(wxID_NO, &offer));
    };
    EXPECT_THROW(download(), std::runtime_error);
    thrower.Stop();
    EXPECT_EQ(throws, 1);
    EXPECT_FALSE(frame->LongOperationWork);
    EXPECT_EQ(offer.message, " Download Firmware operation successful.\n\nDo you want to reset expander?\n\n");
    EXPECT_EQ(bench.expander().ArmRunControl(), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("Verification Successful"), std::string::npos) << log;
    EXPECT_EQ(log.find("stays halted"), std::string::npos) << log;
    EXPECT_TRUE(MainCommandsEnabled(frame));
}

// Answers every box with No and keeps its text (a box nobody expects shows up here).
class AnyBoxNo : public wxModalDialogHook {
public:
    AnyBoxNo() { Register(); }
    ~AnyBoxNo() override { Unregister(); }
    std::vector<std::string> texts;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        texts.push_back(box ? FromWx(box->GetMessage()) : FromWx(dialog->GetTitle()));
        return wxID_NO;
    }
    void Exit(wxDialog*) override {}
};

// A menu command that builds its page and then reads the device: the new page's controls
// are on while the read runs, yet take no input until it is over. The device is slow
// until the page has been painted and each click has reached the window (a minute at
// most for each: on a busy machine the X server may take seconds), so that all of it
// happens while the read runs, whenever the toolkit gets to it.
TEST_F(EppDownload, ThePageThatAMenuCommandBuildsTakesNoInputWhileItReads) {
    // The page painted: a repaint of the window once the page is in it (the first may come
    // before the read's first access below).
    DrawCounter draws(frame);
    bool pagePainted = false;
    draws.onDraw = [&] { pagePainted = pagePainted || Find(ID_ZONE_COMMIT); };
    PortTap tap(bench.epp());
    int stage = 0, boxEvents = 0;
    auto onBox = [&](wxCommandEvent& e) {
        ++boxEvents;
        e.Skip();
    };
    wxWeakRef<wxCheckBox> box;
    std::unique_ptr<ReleaseCounter> boxClicks, commitClicks;
    bool boxOn = false, boxEnabled = false;
    WallClock::time_point since;
    auto click = [&](wxWindow* w) {
        MovePointerTo(Centre(w));
        ClickPointer();
        since = WallClock::now();
    };
    // Slows the device while what is awaited has not come, for a minute at most.
    auto awaiting = [&](bool come) {
        tap.delay = !come && WallClock::now() - since < 60s ? 1ms : 0ms;
        return !come && tap.delay.count() > 0;
    };
    // The zone page is there, its 36 register blocks being read: once the page has been
    // painted, a zone box is clicked, then "Commit All Changes".
    tap.onAccess = [&] {
        wxWindow* commit = Find(ID_ZONE_COMMIT);
        if (!commit || stage == 4) return;
        std::this_thread::sleep_for(2ms);
        switch (stage) {
        case 0:
            since = WallClock::now();
            stage = 1;
            [[fallthrough]];
        case 1:
            if (awaiting(pagePainted)) return;
            box = frame->PtrZoneChkBoxGui[5].get();
            box->Bind(wxEVT_CHECKBOX, onBox);
            boxOn = box->GetValue();
            boxEnabled = box->IsEnabled();
            boxClicks = std::make_unique<ReleaseCounter>(box);
            commitClicks = std::make_unique<ReleaseCounter>(commit);
            click(box);
            stage = 2;
            return;
        case 2:
            if (awaiting(boxClicks->Count() > 0)) return;
            EXPECT_EQ(box->GetValue(), boxOn);
            click(commit);
            stage = 3;
            return;
        case 3:
            if (!awaiting(commitClicks->Count() > 0)) stage = 4;
            return;
        }
    };
    AnyBoxNo boxes;
    SendMenu(frame, ID_EPP_ZONE);
    tap.onAccess = nullptr;
    draws.onDraw = nullptr;
    Flush();
    EXPECT_EQ(stage, 4);
    EXPECT_TRUE(pagePainted);
    ASSERT_TRUE(boxClicks && commitClicks);
    EXPECT_EQ(boxClicks->Count(), 1);   // each click reached the window while the read ran
    EXPECT_EQ(commitClicks->Count(), 1);
    EXPECT_TRUE(boxEnabled);
    EXPECT_EQ(boxEvents, 0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{});   // the commit never ran
    ASSERT_TRUE(Find(ID_ZONE_COMMIT));
    EXPECT_TRUE(Find(ID_ZONE_COMMIT)->IsEnabled());

    // Once the read is over, the same click works.
    ASSERT_TRUE(box);
    boxOn = box->GetValue();
    boxEvents = 0;
    click(box);
    while (boxEvents == 0 && WallClock::now() - since < 60s) Flush();
    EXPECT_EQ(boxEvents, 1);
    EXPECT_NE(box->GetValue(), boxOn);
}

// What runs in an operation's middle. The zone menu command reads 36 register blocks from
// a device that is slow for its first 300 ms.
struct PumpRules : PageFixture {
    sim::Bench bench{BenchWithoutConsole()};
    void SetUp() override { Open(ID_EPP_REGISTERS); }

    // Runs the zone read; atStart runs at its first device access.
    void SlowZoneRead(const std::function<void()>& atStart = nullptr) {
        PortTap tap(bench.epp());
        bool started = false;
        WallClock::time_point since;
        tap.onAccess = [&] {
            if (!started) {
                started = true;
                since = WallClock::now();
                if (atStart) atStart();
            }
            if (WallClock::now() - since < 300ms) std::this_thread::sleep_for(2ms);
        };
        AnyBoxNo boxes;
        SendMenu(frame, ID_EPP_ZONE);
        ASSERT_TRUE(started);
    }
    bool Running() const { return frame->LongOperationWork != nullptr; }
};

// The way the program gets its commands: from the toolkit's dispatch in a running event
// loop (a timer's here).
void RunInEventLoop(const std::function<void()>& f) {
    wxGUIEventLoop loop;
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        f();
        loop.Exit();
    });
    start.StartOnce(1);
    loop.Run();
}

wxDEFINE_EVENT(EVT_QUEUED_FOR_TEST, wxCommandEvent);

// Timers keep running (one-shot timers and the toolkit's own must not be lost); work posted
// from the operation's middle and idle events wait until its handler has returned.
TEST_F(PumpRules, TimersRunPostedWorkAndIdleEventsWaitForTheHandlersReturn) {
    for (const bool inLoop : {false, true}) {
        SCOPED_TRACE(inLoop ? "in an event loop" : "without an event loop");
        int ticksDuring = 0, idleDuring = 0;
        struct Posted {
            bool ran = false, during = false;
        } callAfter, queued;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticksDuring += Running(); });
        auto onIdle = [&](wxIdleEvent& e) {
            idleDuring += Running();
            e.Skip();
        };
        auto onQueued = [&](wxCommandEvent&) { queued = {true, Running()}; };
        frame->Bind(wxEVT_IDLE, onIdle);
        frame->Bind(EVT_QUEUED_FOR_TEST, onQueued);
        timer.Start(10);
        auto read = [&] {
            SlowZoneRead([&] {
                frame->CallAfter([&] { callAfter = {true, Running()}; });
                wxQueueEvent(frame, new wxCommandEvent(EVT_QUEUED_FOR_TEST));
                wxWakeUpIdle();
            });
        };
        if (inLoop)
            RunInEventLoop(read);
        else
            read();
        timer.Stop();
        Flush();
        frame->Unbind(wxEVT_IDLE, onIdle);
        frame->Unbind(EVT_QUEUED_FOR_TEST, onQueued);
        EXPECT_GT(ticksDuring, 0);
        EXPECT_TRUE(callAfter.ran);
        EXPECT_FALSE(callAfter.during);
        EXPECT_TRUE(queued.ran);
        EXPECT_FALSE(queued.during);
        EXPECT_EQ(idleDuring, 0);
    }
}

// Records the toolkit's assertions in place of the test main's handler (which fails the
// test).
class AssertRecorder {
public:
    AssertRecorder() : previous_(wxSetAssertHandler(&Record)) { s_texts = &texts; }
    ~AssertRecorder() {
        wxSetAssertHandler(previous_);
        s_texts = nullptr;
    }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;
    std::vector<std::string> texts;

private:
    static void Record(const wxString&, int, const wxString&, const wxString&, const wxString& msg) {
        if (s_texts) s_texts->push_back(FromWx(msg));
    }
    static inline std::vector<std::string>* s_texts = nullptr;
    wxAssertHandler_t previous_;
};

// Collects the lines written to the toolkit's log while it is installed.
class LogLines : public wxLog {
public:
    LogLines() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogLines() override { wxLog::SetActiveTarget(previous_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { lines.push_back(FromWx(text)); }

private:
    wxLog* previous_;
};

// A timer whose handler reads the link in an operation's middle breaks the rule: the
// check catches it at its first access, as an assertion, or with asserts off (release
// builds) as a line in the log.
TEST_F(PumpRules, ATimerThatReadsTheLinkDuringAnOperationIsCaught) {
    const std::string report = "in the middle of a long operation reached the device";
    for (const bool assertsOn : {true, false}) {
        SCOPED_TRACE(assertsOn ? "asserts on" : "asserts off");
        int reads = 0;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!Running() || reads) return;
            uint32_t value = 0;
            frame->PtrConnHandle->ReadDword(sim::kStatusBlockBase, &value);
            ++reads;
        });
        timer.Start(10);
        AssertRecorder asserts;
        if (!assertsOn) wxDisableAsserts();
        LogLines log;
        SlowZoneRead();
        timer.Stop();
        EXPECT_EQ(reads, 1);
        const std::vector<std::string>& seen = assertsOn ? asserts.texts : log.lines;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find(report), std::string::npos) << seen[0];
        EXPECT_EQ((assertsOn ? log.lines : asserts.texts), std::vector<std::string>{});
    }
}

// An exception of a handler that ran in the pump comes out of the operation; the next
// operation keeps the window running as before.
TEST_F(PumpRules, AnExceptionFromAHandlerInThePumpLeavesTheNextOperationPumping) {
    wxTimer thrower;
    thrower.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { throw std::runtime_error("from a timer"); });
    EXPECT_THROW(SlowZoneRead([&] { thrower.StartOnce(1); }), std::runtime_error);
    EXPECT_FALSE(Running());

    int ticksDuring = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticksDuring += Running(); });
    timer.Start(10);
    SlowZoneRead();
    timer.Stop();
    EXPECT_GT(ticksDuring, 0);
    EXPECT_TRUE(Find(ID_ZONE_COMMIT));
}

// Counts the device accesses that the GUI thread makes: port I/O (the EPP link) and
// device ioctls (the in-band links).
class GuiThreadAccesses : public plat::PortIoBackend, public plat::DeviceIoBackend {
public:
    GuiThreadAccesses(plat::PortIoBackend* ports, plat::DeviceIoBackend* devices)
        : ports_(ports), devices_(devices) {
        plat::SetPortIoBackend(this);
        plat::SetDeviceIoBackend(this);
    }
    ~GuiThreadAccesses() override {
        plat::SetPortIoBackend(ports_);
        plat::SetDeviceIoBackend(devices_);
    }
    uint8_t Inp(uint16_t port) override {
        Count();
        return ports_->Inp(port);
    }
    void Out(uint16_t port, uint8_t value) override {
        Count();
        ports_->Out(port, value);
    }
    uint32_t Open(const std::string& path, uint32_t access, uint32_t share, uint64_t& token) override {
        return devices_->Open(path, access, share, token);
    }
    uint32_t Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                   uint32_t outLen, uint32_t& returned) override {
        Count();
        return devices_->Ioctl(token, code, in, inLen, out, outLen, returned);
    }
    void Close(uint64_t token) override { devices_->Close(token); }
    unsigned long count = 0;

private:
    void Count() {
        if (wxThread::IsMain()) ++count;
    }
    plat::PortIoBackend* ports_;
    plat::DeviceIoBackend* devices_;
};

// Answers every box: Yes or OK for a message box (so that the command goes on to the
// device), Cancel for any other dialog.
class AnswerEveryBox : public wxModalDialogHook {
public:
    AnswerEveryBox() { Register(); }
    ~AnswerEveryBox() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            return box->GetMessageDialogStyle() & wxYES_NO ? wxID_YES : wxID_OK;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Gives every command a person can give once (the items of the menus and the tool bar,
// and the controls of the page that each menu command builds), with a count of the link's
// accesses; one whose handler makes the count rise must be marked long.
class CommandSweep {
public:
    CommandSweep(kalvexFrame* frame, std::function<unsigned long()> accesses)
        : frame_(frame), accesses_(std::move(accesses)) {
        frame_->WxUi().fileChooser = [](const kx::FileRequest&, std::string&) { return false; };
    }
    // The menus whose items are given (all when empty), and whether their pages' controls
    // are given too.
    void Run(const std::vector<std::string>& menus, bool pages) {
        AnswerEveryBox boxes;
        std::vector<std::pair<int, std::string>> items;
        std::function<void(wxMenu*)> collect = [&](wxMenu* menu) {
            for (wxMenuItem* item : menu->GetMenuItems()) {
                if (item->GetSubMenu()) collect(item->GetSubMenu());
                else if (!item->IsSeparator() && item->GetId() != ID_QUIT)
                    items.emplace_back(item->GetId(), FromWx(item->GetItemLabelText()));
            }
        };
        wxMenuBar* bar = frame_->GetMenuBar();
        for (size_t i = 0; i < bar->GetMenuCount(); ++i)
            if (menus.empty() || std::find(menus.begin(), menus.end(), FromWx(bar->GetMenuLabel(i))) != menus.end())
                collect(bar->GetMenu(i));
        wxToolBar* tools = frame_->GetToolBar();
        for (size_t i = 0; menus.empty() && i < tools->GetToolsCount(); ++i)
            items.emplace_back(tools->GetToolByPos(i)->GetId(), FromWx(tools->GetToolByPos(i)->GetLabel()));

        for (const auto& [id, label] : items) {
            const std::string item = "menu item \"" + label + "\" (" + std::to_string(id) + ")";
            wxCommandEvent menu(wxEVT_MENU, id);
            menu.SetEventObject(frame_);
            Give(frame_, menu, item);
            if (pages) GivePage(item);
        }
    }

    struct Given {
        std::string what;
        unsigned long accesses;
        bool marked;
    };
    std::vector<Given> given;

private:
    unsigned long Give(wxWindow* to, wxCommandEvent& e, const std::string& what) {
        const unsigned long before = accesses_();
        to->ProcessWindowEvent(e);
        for (int i = 0; i < 5000 && frame_->PageThreadActive; ++i) {   // its end comes as posted work
            wxTheApp->ProcessPendingEvents();
            wxMilliSleep(1);
        }
        EXPECT_FALSE(frame_->PageThreadActive) << what;
        given.push_back({what, accesses_() - before, frame_->LongCommandWork(e) != nullptr});
        return given.back().accesses;
    }

    // The controls that take commands, one of each id and event, and the text fields.
    struct Page {
        std::vector<std::pair<wxWeakRef<wxWindow>, wxEventType>> controls;
        std::vector<wxTextCtrl*> fields;
    };
    static void Collect(wxWindow* parent, Page& page) {
        for (wxWindow* w : parent->GetChildren()) {
            wxEventType type = wxEVT_NULL;
            if (dynamic_cast<wxButton*>(w)) type = wxEVT_BUTTON;
            else if (dynamic_cast<wxCheckBox*>(w)) type = wxEVT_CHECKBOX;
            else if (dynamic_cast<wxComboBox*>(w)) type = wxEVT_COMBOBOX;
            else if (dynamic_cast<wxListBox*>(w)) type = wxEVT_LISTBOX;
            else if (auto* text = dynamic_cast<wxTextCtrl*>(w); text && !text->IsMultiLine())
                page.fields.push_back(text);
            const bool known = std::any_of(page.controls.begin(), page.controls.end(), [&](const auto& c) {
                return c.second == type && c.first->GetId() == w->GetId();
            });
            if (type != wxEVT_NULL && !known) page.controls.emplace_back(w, type);
            Collect(w, page);
        }
    }

    void GivePage(const std::string& item) {
        Page page;
        Collect(frame_->PtrDisplayPanel, page);
        for (wxTextCtrl* field : page.fields)   // an address or a value
            if (field->IsEmpty()) field->ChangeValue(wxString::FromAscii("0"));
        // Those that did not reach the link are given again: some need what another one
        // did first (a write what a read got).
        for (int pass = 0; pass < 2; ++pass) {
            auto controls = std::move(page.controls);
            for (auto& [control, type] : controls) {
                if (!control) continue;   // the page has changed
                wxCommandEvent e(type, control->GetId());
                e.SetEventObject(control.get());
                if (auto* list = dynamic_cast<wxItemContainer*>(control.get()); list && !list->IsEmpty()) {
                    list->SetSelection(list->GetCount() - 1);
                    e.SetInt(list->GetSelection());
                }
                const std::string what = "control \"" + FromWx(control->GetLabel()) + "\" (" +
                                         std::to_string(control->GetId()) + ") of the page of " + item;
                if (Give(control, e, what) == 0) page.controls.emplace_back(control, type);
            }
        }
    }

    kalvexFrame* frame_;
    std::function<unsigned long()> accesses_;
};

// The EPP link and the in-band links of a host adapter, on virtual time.
struct EveryCommand : MainWindowWithHostFixture {
    static void ExpectMarked(const CommandSweep& sweep) {
        for (const CommandSweep::Given& g : sweep.given) {
            if (g.accesses) {
                EXPECT_TRUE(g.marked) << g.what << " reaches the link, but is not marked long";
            }
        }
    }
};

TEST_F(EveryCommand, ThatReachesTheLinkIsMarkedLong) {
    GuiThreadAccesses accesses(bench.epp(), plat::GetDeviceIoBackend());
    CommandSweep sweep(frame, [&] { return accesses.count; });
    sweep.Run({}, true);
    ExpectMarked(sweep);
}

// Virtual time whose sleeps first wait until the console thread has answered every
// command sent to it: the serial link's pauses are what its replies are waited for, and
// on a busy machine the console thread runs late, yet its reply is there when the pause
// ends, as on a real line.
struct ConsoleClock : plat::VirtualClock {
    sim::SerialConsole* console = nullptr;
    void Sleep(uint32_t ms) override {
        if (console) console->WaitUntilAnswered(5000);
        VirtualClock::Sleep(ms);
    }
};

struct SerialSeeprom : PageFixture {
    ConsoleClock paced;
    plat::ScopedClock usePaced{&paced};
    sim::Bench bench;   // with the serial console on its pseudo-terminal
    void SetUp() override {
        paced.console = bench.console();
        Open(ID_SERIAL_BEGINNER);
    }
};

TEST_F(SerialSeeprom, ProgressLinesShowWhileTheReadRuns) {
    ASSERT_TRUE(frame->BeginnerPageShown());
    wxWindow* button = Find(ID_BEGINNER_READ_SEEPROM);
    ASSERT_TRUE(button);
    DrawCounter draws(frame);
    // What the window shows at each of its repaints while the read works (busy cursor on).
    int busyDraws = 0;
    bool progressShown = false, grabbed = false;
    std::string lastShown;
    draws.onDraw = [&] {
        if (!wxIsBusy()) return;
        ++busyDraws;
        const std::string text = Log();
        if (text.find("Reading Tolm Image...Please wait...\n") == std::string::npos ||
            text.find("Read image from SEEPROM completed successfully.") != std::string::npos)
            return;
        progressShown = true;
        if (!grabbed && text == lastShown) {   // the last repaint, on the screen now, showed it
            GrabScreenshot(frame, "seeprom-read-serial");
            grabbed = true;
        }
        lastShown = text;
    };

    SeenBox warning;
    wxTEST_DIALOG(SendButton(button, ID_BEGINNER_READ_SEEPROM), ExpectBox(wxID_YES, &warning));
    EXPECT_NE(warning.message.find("Do you want to continue"), std::string::npos);
    EXPECT_GT(busyDraws, 0);
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(button->IsEnabled());
}

// The serial link's commands (its pages are those of the EPP link).
struct SerialCommands : PageFixture {
    ConsoleClock paced;
    plat::ScopedClock usePaced{&paced};
    sim::Bench bench;
    void SetUp() override {
        paced.console = bench.console();
        frame = CreateMainWindow();
        alive = frame;
        frame->Show();
        Flush();
    }
};

TEST_F(SerialCommands, ThatReachTheLinkAreMarkedLong) {
    CommandSweep sweep(frame, [&] { return bench.console()->CommandCount(); });
    sweep.Run({"&Serial"}, false);
    EveryCommand::ExpectMarked(sweep);
}

// The page threads' runs refuse the close box too, each with the words of its work.
struct PageThreadClose : PageFixture {
    sim::Bench bench{BenchWithoutConsole()};
};

TEST_F(PageThreadClose, RefusalNamesTheWorkThatRuns) {
    const struct {
        int menu, button, box;
        const char* text;
    } cases[] = {
        {ID_EPP_DIAGNOSTICS, ID_PERFORM_TESTS, 6, "A test is still running.\nPlease wait until it ends.\n"},
        {ID_EPP_EVENT_LOG, ID_READ_EVENT_LOG, 6, "The event log is still being read.\nPlease wait until it ends.\n"},
    };
    Open(ID_EPP_REGISTERS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SendMenu(frame, c.menu);
        Flush();
        frame->PtrTestBoxes[c.box]->SetValue(true);
        SendButton(frame, c.button);
        ASSERT_TRUE(frame->PageThreadActive);   // until its end is handed to this thread
        SeenBox refusal;
        bool closed = true;
        wxTEST_DIALOG(closed = frame->Close(), ExpectBox(wxID_OK, &refusal));
        EXPECT_FALSE(closed);
        EXPECT_EQ(refusal.caption, "Message");
        EXPECT_EQ(refusal.message, c.text);
        for (int i = 0; i < 2000 && frame->PageThreadActive; ++i) {
            Flush();
            wxMilliSleep(5);
        }
        ASSERT_FALSE(frame->PageThreadActive);
    }
    ASSERT_TRUE(alive);
}

}  // namespace
