// Test main for the wx tests: starts the toolkit without an event loop, turns wx asserts
// into test failures, sends wx log output to stderr and closes modal dialogs that nobody
// answers. Listing the tests needs no display (CTest lists them before each run).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "GuiSupport.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

// A modal dialog that comes up for real (no hook of the test answered it) waits for a
// person: one still open after the limit fails the test and is closed as by its window's
// close box (Cancel), so that the test goes on instead of waiting for ever. The hook is
// the first registered, so it is asked last, after the test's own.
class ModalWatchdog : public wxModalDialogHook, private wxTimer {
public:
    ModalWatchdog() { Register(); }
    ~ModalWatchdog() override { Unregister(); }
    std::chrono::milliseconds limit{30000};

protected:
    int Enter(wxDialog* dialog) override {
        open_.push_back({dialog, Clock::now(), false});
        if (!IsRunning()) Start(100);
        return wxID_NONE;   // shown as usual
    }
    void Exit(wxDialog* dialog) override {
        std::erase_if(open_, [&](const Open& o) { return o.dialog == dialog; });
        if (open_.empty()) Stop();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Open {
        wxDialog* dialog;
        Clock::time_point since;
        bool closed;
    };

    void Notify() override {
        const Clock::time_point now = Clock::now();
        for (Open& o : open_) {
            if (o.closed || now - o.since < limit) continue;
            o.closed = true;
            ADD_FAILURE() << Describe(o.dialog) << " was still open after " << limit.count()
                          << " ms with nobody to answer it: closed";
            Close(o.dialog);
        }
    }

    static std::string Describe(wxDialog* dialog) {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            return "A message box \"" + FromWx(box->GetMessage()) + "\"";
        return "A dialog \"" + FromWx(dialog->GetTitle()) + "\"";
    }

    // A message box is the toolkit's own dialog, run by GTK: it is given the response of
    // its close box. Other dialogs run the wx modal loop.
    static void Close(wxDialog* dialog) {
        constexpr int kGtkResponseDeleteEvent = -4;
        using RespondFn = void (*)(void*, int);
        auto respond = reinterpret_cast<RespondFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        if (dynamic_cast<wxMessageDialog*>(dialog)) {
            if (respond && dialog->GetHandle()) respond(dialog->GetHandle(), kGtkResponseDeleteEvent);
        } else if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    }

    std::vector<Open> open_;
};

ModalWatchdog* g_watchdog = nullptr;
}  // namespace

std::chrono::milliseconds SetModalDialogLimit(std::chrono::milliseconds limit) {
    if (!g_watchdog) return limit;
    const std::chrono::milliseconds previous = g_watchdog->limit;
    g_watchdog->limit = limit;
    return previous;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);   // takes the --gtest_ arguments out of argv
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "wx could not start (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    int result = 0;
    {
        ModalWatchdog watchdog;
        g_watchdog = &watchdog;
        result = RUN_ALL_TESTS();
        g_watchdog = nullptr;
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
