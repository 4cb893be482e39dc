// The log and result windows of every page: new text goes at the end, whatever the user
// clicked or selected in the window (as engineers do to copy a line), and what the user
// selected stays selected.
#include <wx/textctrl.h>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/app/kalvexIds.h"

namespace {

struct LogFixture : MainWindowFixture {
    // The page's multi-line text control that shows what was written through window
    // (found by its text, so that it works for every kind of page window).
    wxTextCtrl* ControlShowing(kx::TextWindow& window, const std::string& text) {
        window.Clear();
        window.AppendText(text);
        Flush();
        wxTextCtrl* found = nullptr;
        std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
            for (wxWindow* c : w->GetChildren()) {
                auto* t = dynamic_cast<wxTextCtrl*>(c);
                if (t && t->IsMultiLine() && FromWx(t->GetValue()) == text) found = t;
                walk(c);
            }
        };
        walk(frame->PtrDisplayPanel);
        return found;
    }
};

struct Selection {
    long from, to;
    bool operator==(const Selection& o) const { return from == o.from && to == o.to; }
};
std::ostream& operator<<(std::ostream& os, const Selection& s) { return os << s.from << ".." << s.to; }

Selection SelectionOf(wxTextCtrl* t) {
    Selection s{};
    t->GetSelection(&s.from, &s.to);
    return s;
}

struct PageCase {
    const char* name;
    int menu;
    bool asks;   // the command asks a question first (answered Yes)
};

const PageCase kPages[] = {
    {"beginner", ID_EPP_BEGINNER, false},       {"advanced", ID_EPP_ADVANCED, false},
    {"zone", ID_EPP_ZONE, false},               {"registers", ID_EPP_REGISTERS, false},
    {"diagnostics", ID_EPP_DIAGNOSTICS, false}, {"event_log", ID_EPP_EVENT_LOG, false},
    {"route_table", ID_EPP_ROUTE_TABLE, true},  {"mfg", ID_MFG_REGION, false},
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

struct PageLogs : LogFixture, ::testing::WithParamInterface<PageCase> {};

// Each window of the page (log and result), with a caret put inside a word and with a
// selection made across a word: the next lines follow the old text, the caret or the
// selection stays.
TEST_P(PageLogs, LinesGoAtTheEndAndTheUsersSelectionStays) {
    const PageCase& page = GetParam();
    if (page.asks) {
        wxTEST_DIALOG(SendMenu(frame, page.menu), ExpectBox(wxID_YES, nullptr));
    } else {
        SendMenu(frame, page.menu);
    }
    Flush();
    std::vector<kx::TextWindowRef> windows;
    for (const kx::TextWindowRef& w : {frame->PtrTextCtrl, frame->PtrResult})
        if (w) windows.push_back(w);
    ASSERT_FALSE(windows.empty());

    const std::string before = "Reading Firmware version from flash ... PLEASE WAIT\n";
    const std::string added = "INFO: Operation canceled by user.\n\n";
    const Selection userMade[] = {{3, 3}, {8, 16}};
    for (const kx::TextWindowRef& window : windows) {
        for (const Selection& user : userMade) {
            SCOPED_TRACE(std::to_string(user.from) + ".." + std::to_string(user.to));
            wxTextCtrl* control = ControlShowing(*window, before);
            ASSERT_TRUE(control);
            control->SetFocus();
            control->SetSelection(user.from, user.to);
            window->AppendText(added);
            Flush();
            EXPECT_EQ(FromWx(control->GetValue()), before + added);
            EXPECT_EQ(SelectionOf(control), user);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageLogs, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// As seen on the Beginner page: the user clicks into the middle of a line of the log, then
// reads the SEEPROM; the read's lines come after the old ones, none inside a word. A caret
// left at the end follows the new text, so that the log goes on showing its last lines.
TEST_F(LogFixture, AnOperationAfterAClickIntoTheLogWritesBelowTheOldLines) {
    SendMenu(frame, ID_EPP_BEGINNER);
    Flush();
    wxTextCtrl* log = ControlShowing(*frame->PtrTextCtrl, "");
    ASSERT_TRUE(log);
    frame->LogMessage(LOG_INFO, "Start Downloading Firmware to Flash in Firmware Region\n");
    Flush();
    const std::string before = FromWx(log->GetValue());
    EXPECT_EQ(log->GetInsertionPoint(), log->GetLastPosition());

    log->SetFocus();
    log->SetInsertionPoint(10);   // "INFO: Sta|rt ..."
    SendButton(frame, ID_BEGINNER_READ_SEEPROM);
    Flush();
    const std::string after = FromWx(log->GetValue());
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size(), 33), "INFO: Halting the ARM processor..");
    EXPECT_EQ(log->GetInsertionPoint(), 10);

    log->SetInsertionPoint(log->GetLastPosition());
    frame->LogMessage(LOG_PLAIN, "done\n");
    Flush();
    EXPECT_EQ(log->GetInsertionPoint(), log->GetLastPosition());
}

// Counts the settings of the caret and of the selection's other end (GTK's "mark-set" of
// the text buffer for its "insert" and "selection_bound" marks) of a multi-line text
// control while it lives.
class CaretSettings {
public:
    explicit CaretSettings(wxTextCtrl* control) {
        using Get = void* (*)(void*);
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        auto child = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
        auto buffer = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gtk_text_view_get_buffer"));
        auto insert = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gtk_text_buffer_get_insert"));
        auto bound = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gtk_text_buffer_get_selection_bound"));
        auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        disconnect_ = reinterpret_cast<Disconnect>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
        if (!child || !buffer || !insert || !bound || !connect || !disconnect_) return;
        buffer_ = buffer(child(control->GetHandle()));
        if (!buffer_) return;
        seen_.marks[0] = insert(buffer_);
        seen_.marks[1] = bound(buffer_);
        id_ = connect(buffer_, "mark-set", reinterpret_cast<void (*)()>(&OnMarkSet), &seen_, nullptr, 0);
    }
    ~CaretSettings() {
        if (id_) disconnect_(buffer_, id_);
    }
    bool Ok() const { return id_ != 0; }
    int Count() const { return seen_.count; }

private:
    struct Seen {
        void* marks[2] = {nullptr, nullptr};
        int count = 0;
    };
    using Disconnect = void (*)(void*, unsigned long);
    static void OnMarkSet(void*, void*, void* mark, void* data) {
        auto* seen = static_cast<Seen*>(data);
        if (mark == seen->marks[0] || mark == seen->marks[1]) ++seen->count;
    }
    Disconnect disconnect_ = nullptr;
    void* buffer_ = nullptr;
    unsigned long id_ = 0;
    Seen seen_;
};

// The download's verify loop writes " # " hundreds of times onto one line. With the caret
// at the end the writes go in there without setting it (GTK lays out the caret's line
// again whenever it is set, so that the writes would cost with the square of the line),
// and the caret follows them.
TEST_F(LogFixture, WritesAtTheCaretAtTheEndDoNotSetIt) {
    SendMenu(frame, ID_EPP_BEGINNER);
    Flush();
    std::string text = "INFO: Verifying the Firmware region\n" + std::string(3000, '#');
    wxTextCtrl* log = ControlShowing(*frame->PtrTextCtrl, text);
    ASSERT_TRUE(log);
    log->SetInsertionPoint(log->GetLastPosition());
    CaretSettings settings(log);
    ASSERT_TRUE(settings.Ok());
    for (int i = 0; i < 20; ++i) {
        frame->PtrTextCtrl->AppendText(" # ");
        text += " # ";
    }
    Flush();
    EXPECT_EQ(settings.Count(), 0);
    EXPECT_EQ(FromWx(log->GetValue()), text);
    EXPECT_EQ(log->GetInsertionPoint(), log->GetLastPosition());
}

}  // namespace
