// Diagnostics page: the seven test boxes, "Perform Test(s)", the log and result windows;
// the run goes on a page thread while the page and the main commands are off.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <mutex>
#include <utility>
#include <vector>

#include "src/app/Diag.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "src/device/FlashDriver.h"

namespace {
constexpr int kTestBoxId = 34;   // the pages' check boxes (no handler)

// Builds a new fixed-width 10-point font on each call; the log and result windows each get their
// own copy.
wxFont PageFont() {
    return wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxString::FromAscii("Courier New"));
}
}  // namespace

namespace {
// A page's log window for text from page threads. The control's weak reference lives in a
// shared state that only the GUI thread reads and destroys; other threads copy the shared
// pointer only. Text written while the GUI thread is busy is gathered and shown in one go,
// in the order written.
class PageLogWindow : public kx::TextWindow {
public:
    explicit PageLogWindow(wxTextCtrl* control) : state_(std::make_shared<State>(control)) {}
    // When the last owner is dropped off the GUI thread, the shared state is moved into a task for
    // the GUI thread, so the state and its weak reference to the control are let go there and not
    // on the page thread.
    ~PageLogWindow() override {
        if (!wxThread::IsMain()) RunOnGuiThread([state = std::move(state_)] {});
    }
    void AppendText(const std::string& text) override { Post(Op::Append, text); }
    void Clear() override { Post(Op::Clear, std::string()); }

private:
    enum class Op { Append, Clear };
    struct State {
        explicit State(wxTextCtrl* c) : control(c) {}
        wxWeakRef<wxTextCtrl> control;   // GUI thread only
        std::mutex m;
        std::vector<std::pair<Op, std::string>> pending;
        bool posted = false;
    };

    // Queues the operation under the lock and merges it into the last entry when both are appends.
    // For example, Append "a", Append "b", Clear, Append "c" queue as (Append "ab"), (Clear),
    // (Append "c"). Only the first Post after a Show schedules a GUI task; later ones ride on it
    // until Show resets the flag.
    void Post(Op op, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(state_->m);
            auto& pending = state_->pending;
            if (op != Op::Clear && !pending.empty() && pending.back().first == op)
                pending.back().second += text;
            else
                pending.emplace_back(op, text);
            if (state_->posted) return;
            state_->posted = true;
        }
        // The task holds its own copy of the shared pointer, so the state outlives this window
        // object until the task has run.
        RunOnGuiThread([state = state_] { Show(*state); });
    }

    // Takes the whole queue under the lock and clears the flag there, so a Post that comes in
    // while the text is shown schedules a fresh run. If the control has gone with its page, the
    // taken text is dropped.
    static void Show(State& state) {
        std::vector<std::pair<Op, std::string>> work;
        {
            std::lock_guard<std::mutex> lock(state.m);
            work.swap(state.pending);
            state.posted = false;
        }
        wxTextCtrl* control = state.control.get();
        if (!control) return;
        for (const auto& [op, text] : work) {
            switch (op) {
            case Op::Append: AppendKeepingSelection(control, ToWx(text)); break;
            case Op::Clear: control->Clear(); break;
            }
        }
    }

    std::shared_ptr<State> state_;
};
}  // namespace

kx::TextWindowRef kalvexFrame::MakePageLogWindow(wxTextCtrl* control) {
    return std::make_shared<PageLogWindow>(control);
}

// Only forgets the raw pointers; the controls themselves go with the page panel's children when
// BeginPage empties it.
void kalvexFrame::ResetDiagnosticsControls() {
    for (wxCheckBox*& box : PtrTestBoxes) box = nullptr;
    PtrPerformButton = nullptr;
    PtrReadLogButton = nullptr;
    PtrLogControl = nullptr;
}

// Turns off every top-level menu, the whole tool bar and the device tree, each only when it
// exists.
void kalvexFrame::EnableMainCommands(bool enable) {
    if (wxMenuBar* menus = GetMenuBar())
        for (size_t i = 0; i < menus->GetMenuCount(); ++i) menus->EnableTop(i, enable);
    if (wxToolBar* tools = GetToolBar()) tools->Enable(enable);
    if (PtrTreeCtrl) PtrTreeCtrl->Enable(enable);
}

// The returned callback may run on the page thread. It hands its work to the GUI thread, and the
// weak anchor expires when the frame is destroyed, so a late call then does nothing.
std::function<void()> kalvexFrame::PageThreadEnd() {
    std::weak_ptr<int> anchor = PageThreadAnchor;
    return [this, anchor] {
        RunOnGuiThread([this, anchor] {
            if (anchor.expired()) return;   // the window has gone
            EnableMainCommands(true);
            PageThreadActive = false;
        });
    };
}

// BeginPage empties the panel before the pointers are reset, so no pointer to an old control is
// left in use. The grid has two columns.
void kalvexFrame::ShowDiagnosticsPage() {
    BeginPage();
    ResetDiagnosticsControls();
    wxPanel* panel = PtrDisplayPanel;

    auto* tests = new wxStaticBoxSizer(wxVERTICAL, panel, wxEmptyString);
    auto* grid = new wxGridSizer(2, 4, 16);
    for (int i = 0; i < DIAG_TEST_COUNT; ++i) {
        PtrTestBoxes[i] = new wxCheckBox(tests->GetStaticBox(), kTestBoxId, wxString::FromAscii(DiagTestLabels[i]));
        KX_ASSERT_NOT_NULL(PtrTestBoxes[i]);
        grid->Add(PtrTestBoxes[i], 0, wxALL, 2);
    }
    tests->Add(grid, 0, wxALL, 5);
    PtrDisplaySizer->Add(tests, 0, wxALL, 5);

    PtrPerformButton = new wxButton(panel, ID_PERFORM_TESTS, wxString::FromAscii("Perform Test(s)"));
    KX_ASSERT_NOT_NULL(PtrPerformButton);
    PtrPerformButton->SetToolTip(ToolTipFor("Perform Test(s)"));
    PtrDisplaySizer->Add(PtrPerformButton, 0, wxLEFT | wxBOTTOM, 10);

    auto* windows = new wxBoxSizer(wxHORIZONTAL);
    auto* logColumn = new wxBoxSizer(wxVERTICAL);
    logColumn->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("Log Window:")), 0, wxBOTTOM, 3);
    auto* log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(500, -1),
                               wxTE_MULTILINE | wxTE_READONLY);
    logColumn->Add(log, 1, wxEXPAND);
    auto* resultColumn = new wxBoxSizer(wxVERTICAL);
    resultColumn->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("RESULT: ")), 0, wxBOTTOM, 3);
    auto* result = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                                  wxTE_MULTILINE | wxTE_READONLY);
    resultColumn->Add(result, 1, wxEXPAND);
    windows->Add(logColumn, 1, wxEXPAND | wxRIGHT, 10);
    windows->Add(resultColumn, 0, wxEXPAND);
    PtrDisplaySizer->Add(windows, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    log->SetFont(PageFont());
    result->SetFont(PageFont());
    PtrLogControl = log;
    // Both windows are thread-safe wrappers. FlashLogCtrlRef points at the PtrTextCtrl member
    // itself, so flash code always sees whichever log window is current.
    PtrTextCtrl = MakePageLogWindow(log);
    PtrResult = MakePageLogWindow(result);
    FlashLogCtrlRef = &PtrTextCtrl;

    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();

    // The link is opened only after the page exists, so its messages go to this page's log window.
    // The connection check runs only for EPP and serial links.
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    PtrConnHandle->SetLogWindow(PtrTextCtrl);
    PtrConnHandle->Open();
    if (LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) CheckConnection();
}

// A second click while the thread runs is ignored. Each ticked box i sets bit i; for example,
// boxes 0 and 2 give 0b101 = 5. The null check covers boxes that were reset and never built.
void kalvexFrame::OnPerformTests(wxCommandEvent&) {
    if (PageThreadActive) return;
    unsigned ticked = 0;
    for (int i = 0; i < DIAG_TEST_COUNT; ++i)
        if (PtrTestBoxes[i] && PtrTestBoxes[i]->GetValue()) ticked |= 1u << i;

    // Off before the thread starts, so that no second click or command slips in.
    PageThreadActive = true;
    PageThreadWork = "A test is still running.";
    EnableMainCommands(false);
    WxUi().EnablePageControls(false);
    // If the thread cannot start, the steps are undone in reverse order and the error is logged.
    if (!StartDiagnosticsThread(this, ticked, PageThreadEnd())) {
        WxUi().EnablePageControls(true);
        EnableMainCommands(true);
        PageThreadActive = false;
        LogMessage(LOG_ERROR, "Could not start the diagnostics thread\n");
    }
}
