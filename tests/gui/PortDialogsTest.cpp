#include <sys/stat.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <dlfcn.h>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/app/DlgEPP.h"
#include "src/app/DlgSerial.h"
#include "src/app/kalvexIds.h"
#include "src/app/portDialogs.h"

namespace {

// What a port dialog showed when it came up.
struct DialogSeen {
    int shown = 0;
    std::string title;
    std::vector<std::string> entries;
    std::string value;
    wxWindow* parent = nullptr;
    wxSize size, client;
    wxRect label, list, ok, cancel;
    int labelBest = 0, listBest = 0;
    bool okIsDefault = false;
    std::string labelText;
};

// Looks at a port dialog, picks an entry (none when empty) and presses a button.
template <class Dlg>
class AnswerPortDialog : public wxExpectModalBase<Dlg, AnswerPortDialog<Dlg>> {
public:
    AnswerPortDialog(std::string choice, int button, DialogSeen* seen)
        : choice_(std::move(choice)), button_(button), seen_(seen) {}

protected:
    int OnInvoked(Dlg* dlg) const override {
        if (seen_) {
            ++seen_->shown;
            seen_->title = FromWx(dlg->GetTitle());
            seen_->entries.clear();
            for (const wxString& s : dlg->PortList()->GetStrings()) seen_->entries.push_back(FromWx(s));
            seen_->value = FromWx(dlg->PortList()->GetValue());
            seen_->parent = dlg->GetParent();
            seen_->size = dlg->GetSize();
            seen_->client = dlg->GetClientSize();
            seen_->list = dlg->PortList()->GetRect();
            seen_->listBest = dlg->PortList()->GetBestSize().x;
            wxWindow* ok = dlg->FindWindow(wxID_OK);
            wxWindow* cancel = dlg->FindWindow(wxID_CANCEL);
            if (ok) seen_->ok = ok->GetRect();
            if (cancel) seen_->cancel = cancel->GetRect();
            seen_->okIsDefault = ok && dlg->GetDefaultItem() == ok;
            for (wxWindow* child : dlg->GetChildren())
                if (auto* text = dynamic_cast<wxStaticText*>(child)) {
                    seen_->label = text->GetRect();
                    seen_->labelBest = text->GetBestSize().x;
                    seen_->labelText = FromWx(text->GetLabel());
                }
        }
        if (!choice_.empty()) dlg->PortList()->SetStringSelection(ToWx(choice_));
        wxCommandEvent e(wxEVT_BUTTON, button_);
        e.SetEventObject(dlg);
        dlg->ProcessWindowEvent(e);
        return button_;
    }
    wxString GetDefaultDescription() const override { return wxString::FromAscii("port dialog"); }

private:
    std::string choice_;
    int button_;
    DialogSeen* seen_;
};
using AnswerEpp = AnswerPortDialog<DlgEPP>;

// The form: 40 pixels from the left, the gaps between the rows, the widths as least
// widths (wider only where the text needs it), everything inside the dialog.
void ExpectPortForm(const DialogSeen& seen) {
    EXPECT_GE(seen.size.x, 250);
    EXPECT_GE(seen.size.y, 220);
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_EQ(seen.label.GetTopLeft(), wxPoint(40, 40));
    EXPECT_EQ(seen.label.width, std::max(75, seen.labelBest));
    EXPECT_EQ(seen.list.x, 40);
    EXPECT_EQ(seen.list.y, seen.label.GetBottom() + 1 + 30);
    EXPECT_EQ(seen.list.width, std::max(105, seen.listBest));
    EXPECT_EQ(seen.ok.x, 40);
    EXPECT_EQ(seen.ok.y, seen.list.GetBottom() + 1 + 40);
    EXPECT_EQ(seen.ok.width, 75);
    EXPECT_EQ(seen.cancel.x, seen.ok.GetRight() + 1 + 40);
    EXPECT_EQ(seen.cancel.y, seen.ok.y);
    EXPECT_EQ(seen.cancel.width, 75);
    for (const wxRect& r : {seen.label, seen.list, seen.cancel}) {
        EXPECT_LT(r.GetRight(), seen.client.x);
        EXPECT_LT(r.GetBottom(), seen.client.y);
    }
}
using AnswerSerial = AnswerPortDialog<DlgSerial>;

std::string FileText(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct PortDialogFixture : ::testing::Test {
    TempFolder folder;
    std::unique_ptr<sim::Bench> bench;
    kalvexFrame* frame = nullptr;

    void Make(const sim::BenchOptions& options = {}) {
        bench = std::make_unique<sim::Bench>(options);
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        Flush();
        bench.reset();
        CardType = "SAS";
    }
};

TEST_F(PortDialogFixture, ParallelDialogFormAndChoice) {
    Make();
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel3", "\\DosDevices\\LPT4");
    frame->PtrTreeCtrl->AddRoot(wxString::FromAscii("List Of Controllers"));
    frame->ConnVerified = true;

    DialogSeen seen;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_SETUP), AnswerEpp("LPT3 at 3BC", wxID_OK, &seen));
    plat::RegDeleteValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel3");

    EXPECT_EQ(seen.title, "Parallel Ports");
    EXPECT_EQ(seen.labelText, "Parallel Ports");
    EXPECT_EQ(seen.entries, (std::vector<std::string>{"LPT1 at 378", "LPT3 at 3BC"}));
    EXPECT_EQ(seen.value, "");   // nothing chosen beforehand
    EXPECT_EQ(seen.parent, frame->PtrDisplayPanel);
    ExpectPortForm(seen);

    EXPECT_EQ(plat::GetProfileString("LPT", "LPT_BASE", "", "./vorlune.ini"), "0x3BC");
    // The setup clears the tree and the link check, and opens no link.
    EXPECT_EQ(frame->PtrTreeCtrl->GetCount(), 0u);
    EXPECT_FALSE(frame->ConnVerified);
    EXPECT_EQ(frame->LinkKind, LINK_NONE);
    EXPECT_FALSE(frame->PtrConnHandle);

    // The new base is used by the next EPP link made.
    SendMenu(frame, ID_EPP_BEGINNER);
    EXPECT_EQ(frame->LinkKind, LINK_EPP);
    ASSERT_TRUE(frame->PtrConnHandle);
}

TEST_F(PortDialogFixture, CancelOrNoChoiceLeavesTheSettingsFile) {
    Make();
    const std::string before = "[LPT]\r\nLPT_BASE=0x278\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM4\r\n";
    folder.Write("vorlune.ini", before);
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_SETUP), AnswerEpp("LPT1 at 378", wxID_CANCEL, nullptr));
    EXPECT_EQ(FileText("vorlune.ini"), before);
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_SETUP), AnswerEpp("", wxID_OK, nullptr));
    EXPECT_EQ(FileText("vorlune.ini"), before);
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("COM1", wxID_CANCEL, nullptr));
    EXPECT_EQ(FileText("vorlune.ini"), before);
}

// A settings file that cannot be written (read-only): OK says so in a box that names it,
// in either dialog, and the file stays as it was.
TEST_F(PortDialogFixture, FailedSaveOfTheChoiceIsShown) {
    Make();
    const std::string before = "[LPT]\r\nLPT_BASE=0x278\r\n";
    folder.Write("vorlune.ini", before);
    ASSERT_EQ(::chmod("vorlune.ini", 0444), 0);
    SeenBox parallel, serial;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_SETUP), AnswerEpp("LPT1 at 378", wxID_OK, nullptr),
                  ExpectBox(wxID_OK, &parallel));
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("COM1", wxID_OK, nullptr),
                  ExpectBox(wxID_OK, &serial));
    for (const SeenBox* box : {&parallel, &serial}) {
        EXPECT_EQ(box->message, "Could not write the settings file ./vorlune.ini\n");
        EXPECT_EQ(box->caption, "Application Error");
        EXPECT_TRUE(box->style & wxICON_ERROR);
    }
    EXPECT_EQ(FileText("vorlune.ini"), before);
}

// Serial > setup stores the port, and the next serial link made uses it: the reset then
// goes over that console.
TEST_F(PortDialogFixture, SerialChoiceIsUsedByTheNextSerialLink) {
    sim::BenchOptions options;
    options.comName = "COM7";
    Make(options);
    DialogSeen seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("COM7", wxID_OK, &seen));
    EXPECT_EQ(seen.title, "Serial Ports");
    EXPECT_EQ(seen.labelText, "Serial Ports");
    EXPECT_EQ(seen.entries, ListSerialPorts());
    EXPECT_NE(std::find(seen.entries.begin(), seen.entries.end(), "COM7"), seen.entries.end());
    EXPECT_EQ(seen.value, "");
    EXPECT_EQ(seen.parent, frame->PtrDisplayPanel);
    ExpectPortForm(seen);
    EXPECT_EQ(plat::GetProfileString("SERIAL", "SERIAL_PORT_NAME", "", "./vorlune.ini"), "COM7");

    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "Reset operation Successful \n");
    EXPECT_EQ(box.caption, "Kalvex");
    EXPECT_EQ(frame->LinkKind, LINK_SERIAL);
    EXPECT_EQ(bench->expander().ResetCount(), 1u);
}

// The dialogs open with the stored port chosen where their list has it, and OK on a list
// left as it was keeps what is stored, byte for byte: also a port that is not listed, and
// no port at all (the next serial link then takes the default, the bench's COM1).
TEST_F(PortDialogFixture, StoredPortShownChosenAndKeptByAnUntouchedOk) {
    Make();
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel3", "\\DosDevices\\LPT4");
    struct Remove {
        ~Remove() { plat::RegDeleteValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel3"); }
    } remove;
    struct Case {
        const char* file;   // nullptr: none
        const char* parallel;
        const char* serial;
    } cases[] = {
        {"[LPT]\r\nLPT_BASE=0x3BC\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM1\r\n", "LPT3 at 3BC", "COM1"},
        {"[LPT]\r\nLPT_BASE=378\r\n", "LPT1 at 378", ""},
        {"[LPT]\r\nLPT_BASE=0x278\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM9\r\n", "", ""},   // neither listed
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no settings file");
        if (c.file)
            folder.Write("vorlune.ini", c.file);
        else
            wxRemoveFile(wxS("vorlune.ini"));
        DialogSeen parallel, serial;
        wxTEST_DIALOG(SendMenu(frame, ID_EPP_SETUP), AnswerEpp("", wxID_OK, &parallel));
        wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("", wxID_OK, &serial));
        EXPECT_EQ(parallel.value, c.parallel);
        EXPECT_EQ(serial.value, c.serial);
        // (A lost port would make the reset below show boxes that are not expected.)
        if (c.file)
            ASSERT_EQ(FileText("vorlune.ini"), c.file);
        else
            ASSERT_FALSE(wxFileExists(wxS("vorlune.ini")));
    }

    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "Reset operation Successful \n");
    EXPECT_EQ(bench->expander().ResetCount(), 1u);
}

// An empty name stored (by hand, or by an older version): the serial dialog shows nothing
// chosen and keeps it; a serial link made then fails to open.
TEST_F(PortDialogFixture, EmptyStoredSerialName) {
    Make();
    const std::string before = "[SERIAL]\r\nSERIAL_PORT_NAME=\r\n";
    folder.Write("vorlune.ini", before);
    DialogSeen seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("", wxID_OK, &seen));
    EXPECT_EQ(seen.value, "");
    EXPECT_EQ(FileText("vorlune.ini"), before);
    SeenBox first, second;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_RESET), ExpectBox(wxID_OK, &first), ExpectBox(wxID_OK, &second));
    EXPECT_EQ(first.message, "\nERROR: Failed opening serial connection.Try again\n");
    EXPECT_EQ(first.caption, "Application Error");
    EXPECT_EQ(second.caption, "Application Error");
    EXPECT_EQ(frame->LinkKind, LINK_SERIAL);
    EXPECT_EQ(bench->expander().ResetCount(), 0u);
}

TEST_F(PortDialogFixture, ParallelResetOnAWorkingLink) {
    Make();
    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "Reset operation Successful \n");
    EXPECT_TRUE(box.style & wxICON_INFORMATION);
    EXPECT_EQ(bench->expander().ResetCount(), 2u);
    EXPECT_EQ(frame->LinkKind, LINK_EPP);
}

// No page is shown, so the link check's log line has no window and says so in a box.
TEST_F(PortDialogFixture, ParallelResetWithoutAnExpander) {
    Make();
    bench->epp()->SetNoExpander(true);
    SeenBox advice, log, none;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_RESET), ExpectBox(wxID_OK, &advice), ExpectBox(wxID_OK, &log),
                  ExpectBox(wxID_OK, &none));
    EXPECT_EQ(advice.message.rfind("Could not connect to the Expander\n\n1. Check Parallel Port", 0), 0u);
    EXPECT_EQ(log.message, "Log can not be written !!");
    EXPECT_EQ(none.message, "No Connection Found");
    EXPECT_EQ(none.caption, "Application Error");
    EXPECT_EQ(bench->expander().ResetCount(), 0u);
}

// Inband SSP > Reset Expander against the simulated host: one SAS adapter with an
// expander whose enclosure-services target is target 0.
struct InbandResetFixture : ::testing::Test {
    TempFolder folder;
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> host = std::make_shared<sim::HostSystem>();
    std::shared_ptr<sim::AdapterFirmware> adapter = std::make_shared<sim::AdapterFirmware>();
    std::shared_ptr<sim::SmpTarget> target;
    kalvexFrame* frame = nullptr;

    InbandResetFixture() { sim::AttachDefaultDevices(expander); }
    void Make(int sesTarget) {
        target = std::make_shared<sim::SmpTarget>(expander, 0x5000D00D00010000ULL);
        sim::ExpanderAttachment a;
        a.smp = target;
        a.sesTarget = sesTarget;
        adapter->AttachExpander(a);
        host->AddSasAdapter(adapter);
        sim::InstallHostSystem(host);
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        Flush();
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
};

// The tree is rebuilt first; the reset goes to the expander selected after the rebuild,
// not to what was selected before.
TEST_F(InbandResetFixture, TreeIsRebuiltThenTheSelectedExpanderReset) {
    Make(0);
    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    CDevHandleTreeItem stale(77, 0, 5);
    stale.ExpanderFlag = 1;
    wxTreeItemId root = tree->AddRoot(wxString::FromAscii("old"));
    wxTreeItemId old = tree->AppendItem(root, wxString::FromAscii("old expander"), -1, -1, new InbandTreeItemData(stale));
    frame->LinkKind = LINK_INBAND_SSP;
    tree->SelectItem(old);
    Flush();
    const unsigned resets = expander.ResetCount();

    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SSP_RESET), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "Reset successful \nWaiting for the host adapter to detect target expander.\n");
    EXPECT_EQ(expander.ResetCount(), resets + 1);
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SSP);
    EXPECT_EQ(FromWx(tree->GetItemText(tree->GetRootItem())), "List Of Controllers");
    const CDevHandleTreeItem* now = InbandHandleOf(tree->GetItemData(tree->GetSelection()));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->IsExpander());
    EXPECT_EQ(now->TargetId, 0u);
    EXPECT_FALSE(wxIsBusy());
}

// After the rebuild no expander is selected: the plain box, and nothing is sent.
TEST_F(InbandResetFixture, NoExpanderAfterTheRebuild) {
    Make(-1);
    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SSP_RESET), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "No target expander selected ");
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_TRUE(target->Exchanges().empty());
    EXPECT_EQ(expander.ResetCount(), 0u);
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SSP);
}

// ---- places under a window manager ----

// A top-level window as the X server has it now: its frame (with the window manager's
// decoration, once the window manager has framed it) and the window inside. Empty before
// the toolkit made the window.
struct OnScreen {
    wxRect frame, window;
    bool Decorated() const { return frame.width > window.width || frame.height > window.height; }
};

OnScreen ReadOnScreen(wxWindow* w) {
    struct Rectangle {
        int x, y, width, height;
    };
    static auto windowOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static auto frameOf =
        reinterpret_cast<void (*)(void*, Rectangle*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
    static auto origin = reinterpret_cast<int (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
    static auto width = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    static auto height = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    void* gdk = windowOf && frameOf && origin && width && height && w->GetHandle() ? windowOf(w->GetHandle()) : nullptr;
    if (!gdk) return {};
    Rectangle f{};
    frameOf(gdk, &f);
    int x = 0, y = 0;
    origin(gdk, &x, &y);
    return {wxRect(f.x, f.y, f.width, f.height), wxRect(x, y, width(gdk), height(gdk))};
}

// Where a window's frame stays: read every 10 ms until it has been the same for 300 ms
// (a window manager places a window in its own time, moves asked for after another), at
// most 10 s. With a window manager, the frame counts once it has its decoration.
class SettledFrame {
public:
    explicit SettledFrame(bool decorated) : decorated_(decorated) {}
    // True when settled.
    bool Look(wxWindow* w) {
        const OnScreen now = w->IsShownOnScreen() ? ReadOnScreen(w) : OnScreen{};
        const bool counts = !now.frame.IsEmpty() && (!decorated_ || now.Decorated());
        stable_ = counts && now.frame == seen.frame ? stable_ + 1 : 0;
        seen = now;
        return stable_ >= 30 || ++looks_ >= 1000;
    }
    OnScreen seen;

private:
    bool decorated_;
    int stable_ = 0;
    int looks_ = 0;
};

// While held, the X server serves this program alone: the window manager waits, as a busy
// one on a loaded desktop does, and handles what was asked of it meanwhile once let go.
class HeldWindowManager {
public:
    HeldWindowManager() {
        if (grab_ && display_) grab_(display_());
    }
    ~HeldWindowManager() { Release(); }
    void Release() {
        if (held_ && ungrab_ && display_) ungrab_(display_());
        held_ = false;
    }

private:
    using DisplayFn = void* (*)();
    using GrabFn = void (*)(void*);
    DisplayFn display_ = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    GrabFn grab_ = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_x11_display_grab"));
    GrabFn ungrab_ = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_x11_display_ungrab"));
    bool held_ = grab_ && ungrab_ && display_;
};

constexpr int kHeldLooks = 20;   // 200 ms

// Lets a modal dialog come up for real (the window manager held for its first 200 ms when
// asked), waits until its frame stays put and closes it.
class SettleModalDialog : public wxModalDialogHook, private wxTimer {
public:
    SettleModalDialog(bool decorated, bool hold) : decorated_(decorated), hold_(hold) { Register(); }
    ~SettleModalDialog() override { Unregister(); }
    std::vector<OnScreen> seen;

protected:
    int Enter(wxDialog* dialog) override {
        dialog_ = dialog;
        settled_ = SettledFrame(decorated_);
        looks_ = 0;
        if (hold_) held_.emplace();
        Start(10);
        return wxID_NONE;   // shown as usual
    }
    void Exit(wxDialog*) override {
        Stop();
        held_.reset();
    }

private:
    void Notify() override {
        if (held_ && ++looks_ < kHeldLooks) return;
        held_.reset();
        if (!settled_.Look(dialog_)) return;
        Stop();
        seen.push_back(settled_.seen);
        dialog_->EndModal(wxID_CANCEL);
    }
    bool decorated_;
    bool hold_;
    wxDialog* dialog_ = nullptr;
    SettledFrame settled_{false};
    std::optional<HeldWindowManager> held_;
    int looks_ = 0;
};

// How far the centre of a window's frame lies from the centre of the main window's frame.
wxPoint OffCentre(const wxRect& frame, const wxRect& main) {
    return wxPoint(2 * frame.x + frame.width - (2 * main.x + main.width),
                   2 * frame.y + frame.height - (2 * main.y + main.height)) / 2;
}

// The port dialogs and the notice of a long operation open with their frame, the window
// manager's decoration included, centred on the main window's frame, on every opening, and
// stay there, also when the window manager is slow to frame them. The suite's display has
// no window manager (the frames have no decoration there): the CTest entry
// window_manager.* runs this test again with one on the display
// (tools/with-window-manager.sh sets KX_WINDOW_MANAGER), where it asks for decorated
// frames. A window manager places windows in its own time: each opening is looked at
// until its frame stays put.
TEST_F(PortDialogFixture, FramesCentredOnEveryOpening) {
    const bool windowManager = std::getenv("KX_WINDOW_MANAGER") != nullptr;
    Make();
    SettledFrame mainSettled(windowManager);
    while (!mainSettled.Look(frame)) wxMilliSleep(10), Flush();
    const OnScreen main = mainSettled.seen;
    ASSERT_TRUE(!windowManager || main.Decorated()) << "no window manager framed the main window";

    // Every other opening with the window manager held while the dialog comes up.
    std::vector<std::pair<std::string, OnScreen>> openings;
    for (int i = 0; i < 12; ++i) {
        const bool hold = i % 2 == 1;
        const std::string how = hold ? " (window manager held)" : "";
        SettleModalDialog settle(windowManager, hold);
        SendMenu(frame, ID_EPP_SETUP);
        SendMenu(frame, ID_SERIAL_SETUP);
        ASSERT_EQ(settle.seen.size(), 2u);
        openings.emplace_back("parallel ports" + how, settle.seen[0]);
        openings.emplace_back("serial ports" + how, settle.seen[1]);

        std::optional<HeldWindowManager> held;
        if (hold) held.emplace();
        frame->ShowLongOperationNotice();
        wxDialog* notice = frame->LongOperationNotice.get();
        ASSERT_TRUE(notice);
        for (int k = 0; hold && k < kHeldLooks; ++k) wxMilliSleep(10), Flush();
        held.reset();
        SettledFrame settled(windowManager);
        while (!settled.Look(notice)) wxMilliSleep(10), Flush();
        openings.emplace_back("notice" + how, settled.seen);
        notice->Destroy();
        Flush();
    }
    int offCentre = 0;
    for (size_t i = 0; i < openings.size(); ++i) {
        const auto& [what, seen] = openings[i];
        SCOPED_TRACE(what + ", opening " + std::to_string(i / 3 + 1));
        EXPECT_TRUE(!windowManager || seen.Decorated());
        const wxPoint off = OffCentre(seen.frame, main.frame);
        EXPECT_LE(std::abs(off.x), 1) << "frame " << seen.frame.x << "," << seen.frame.y;
        EXPECT_LE(std::abs(off.y), 1) << "frame " << seen.frame.x << "," << seen.frame.y;
        offCentre += std::abs(off.x) > 1 || std::abs(off.y) > 1;
    }
    EXPECT_EQ(offCentre, 0) << "of " << openings.size() << " openings";
}

// A look at each dialog as the user sees it (one top-level window per test: a second one
// shown in the same test is not drawn before the screen is read under Xvfb).
template <class Dlg>
void Screenshot(kalvexFrame* frame, const char* name) {
    auto* dialog = new Dlg(frame->PtrDisplayPanel);
    if (dialog->PortList()->GetCount() > 0) dialog->PortList()->SetSelection(0);
    dialog->Show();
    SaveScreenshot(dialog, name);
    dialog->Destroy();
    Flush();
}

TEST_F(PortDialogFixture, ScreenshotParallel) {
    Make();
    Screenshot<DlgEPP>(frame, "parallel-port-dialog");
}

TEST_F(PortDialogFixture, ScreenshotSerial) {
    Make();
    Screenshot<DlgSerial>(frame, "serial-port-dialog");
}

}  // namespace
