#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "GuiSupport.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "sim/Bench.h"
#include "src/app/DlgEPP.h"
#include "src/app/DlgSerial.h"
#include "src/app/kalvexIds.h"
#include "src/app/portDialogs.h"
#include "support/ScriptedLink.h"

namespace {

// What a port dialog showed when it came up.
struct DialogSeen {
    int shown = 0;
    std::string title;
    std::vector<std::string> entries;
    std::string value;
    wxWindow* parent = nullptr;
    wxSize size;
    wxRect label, list, ok, cancel;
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
            seen_->list = dlg->PortList()->GetRect();
            wxWindow* ok = dlg->FindWindow(wxID_OK);
            wxWindow* cancel = dlg->FindWindow(wxID_CANCEL);
            if (ok) seen_->ok = ok->GetRect();
            if (cancel) seen_->cancel = cancel->GetRect();
            seen_->okIsDefault = ok && dlg->GetDefaultItem() == ok;
            for (wxWindow* child : dlg->GetChildren())
                if (auto* text = wxDynamicCast(child, wxStaticText)) {
                    seen_->label = text->GetRect();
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
using AnswerSerial = AnswerPortDialog<DlgSerial>;

std::string FileText(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A main window whose SMP link is scripted and whose in-band resets are counted.
class ResetFrame : public kalvexFrame {
public:
    ResetFrame()
        : kalvexFrame(wxString::FromAscii("Kalvex 1.0"), wxPoint(0, 0), wxSize(1000, 700),
                      wxDEFAULT_FRAME_STYLE) {}
    std::unique_ptr<CIOConnection> MakeConnection(int request, uint16_t base, const std::string& port) override {
        if (request != 2) return kalvexFrame::MakeConnection(request, base, port);
        auto link = std::make_unique<ScriptedLink>();
        smpLink = link.get();
        return link;
    }
    int ResetExpanderSmp() override { ++smpResets; return 0; }
    int ResetExpanderInband() override { ++inbandResets; return 0; }
    ScriptedLink* smpLink = nullptr;
    int smpResets = 0;
    int inbandResets = 0;
};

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
    EXPECT_EQ(seen.size, wxSize(250, 220));
    EXPECT_TRUE(seen.okIsDefault);
    EXPECT_EQ(seen.label.GetTopLeft(), wxPoint(40, 40));
    EXPECT_EQ(seen.label.width, 75);
    EXPECT_EQ(seen.list.x, 40);
    EXPECT_EQ(seen.list.y, seen.label.GetBottom() + 1 + 30);
    EXPECT_EQ(seen.list.width, 105);
    EXPECT_EQ(seen.ok.x, 40);
    EXPECT_EQ(seen.ok.y, seen.list.GetBottom() + 1 + 40);
    EXPECT_EQ(seen.ok.width, 75);
    EXPECT_EQ(seen.cancel.x, seen.ok.GetRight() + 1 + 40);
    EXPECT_EQ(seen.cancel.y, seen.ok.y);
    EXPECT_EQ(seen.cancel.width, 75);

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
    EXPECT_EQ(seen.size, wxSize(250, 220));
    EXPECT_EQ(seen.label.GetTopLeft(), wxPoint(40, 40));
    EXPECT_EQ(seen.cancel.x, seen.ok.GetRight() + 1 + 40);
    EXPECT_EQ(plat::GetProfileString("SERIAL", "SERIAL_PORT_NAME", "", "./vorlune.ini"), "COM7");

    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "Reset operation Successful \n");
    EXPECT_EQ(box.caption, "Kalvex");
    EXPECT_EQ(frame->LinkKind, LINK_SERIAL);
    EXPECT_EQ(bench->expander().ResetCount(), 1u);
}

// OK with nothing chosen stores an empty name; a serial link made after it fails to open.
TEST_F(PortDialogFixture, EmptySerialChoice) {
    Make();
    wxTEST_DIALOG(SendMenu(frame, ID_SERIAL_SETUP), AnswerSerial("", wxID_OK, nullptr));
    EXPECT_EQ(plat::GetProfileString("SERIAL", "SERIAL_PORT_NAME", "<none>", "./vorlune.ini"), "");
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

struct ResetFrameFixture : ::testing::Test {
    TempFolder folder;
    ResetFrame* frame = nullptr;
    wxTreeItemId root, node, expander;

    void SetUp() override {
        frame = new ResetFrame;
        frame->Show();
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
        CardType = "SAS";
    }
    // A root, a non-expander node and an expander of the given tree, nothing selected.
    void FillTree(DeviceTreeItemData::Tree tree) {
        wxTreeCtrl* t = frame->PtrTreeCtrl;
        root = t->AddRoot(wxString::FromAscii("root"));
        node = t->AppendItem(root, wxString::FromAscii("adapter"), -1, -1, new DeviceTreeItemData(tree, false));
        expander = t->AppendItem(node, wxString::FromAscii("expander"), -1, -1, new DeviceTreeItemData(tree, true));
        t->ExpandAll();
        t->Unselect();
        Flush();
    }
    void Select(wxTreeItemId item) {
        frame->PtrTreeCtrl->SelectItem(item);
        Flush();
    }
    // A non-expander raises the tree's own box; it is not what is tested here.
    void SelectNonExpander(wxTreeItemId item) {
        wxTEST_DIALOG(frame->PtrTreeCtrl->SelectItem(item), ExpectBox(wxID_OK, nullptr));
        Flush();
    }
};

TEST_F(ResetFrameFixture, SmpResetNeedsAnExpanderSelected) {
    FillTree(DeviceTreeItemData::Tree::Smp);
    frame->LinkKind = LINK_INBAND_SMP;
    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &box));   // nothing selected
    EXPECT_EQ(box.message, "No target expander selected");
    EXPECT_EQ(box.caption, "Message");

    frame->LinkKind = LINK_NONE;
    SelectNonExpander(node);
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "No target expander selected");
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SMP);
    EXPECT_EQ(frame->smpResets, 0);
    ASSERT_TRUE(frame->smpLink);
    EXPECT_TRUE(frame->smpLink->accesses.empty());

    Select(expander);
    SendMenu(frame, ID_SMP_RESET);
    EXPECT_EQ(frame->smpResets, 1);
    EXPECT_EQ(frame->inbandResets, 0);
}

TEST_F(ResetFrameFixture, SmpResetRefusesAnInbandExpander) {
    FillTree(DeviceTreeItemData::Tree::Inband);
    Select(expander);
    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "No target expander selected");
    EXPECT_EQ(frame->smpResets, 0);
}

TEST_F(ResetFrameFixture, InbandResetGoesToTheSelectedExpander) {
    FillTree(DeviceTreeItemData::Tree::Inband);
    SelectNonExpander(node);
    SeenBox box;
    wxTEST_DIALOG(SendMenu(frame, ID_SSP_RESET), ExpectBox(wxID_OK, &box));
    EXPECT_EQ(box.message, "No target expander selected ");
    EXPECT_EQ(box.caption, "Message");
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SSP);
    EXPECT_EQ(frame->inbandResets, 0);

    Select(expander);
    SendMenu(frame, ID_SSP_RESET);
    EXPECT_EQ(frame->inbandResets, 1);
    EXPECT_EQ(frame->smpResets, 0);
    EXPECT_FALSE(wxIsBusy());

    CardType = "Zorvat";   // the handler is bound whatever the card type; it resets only for SAS
    SendMenu(frame, ID_SSP_RESET);
    EXPECT_EQ(frame->inbandResets, 1);
}

// A look at the two dialogs as the user sees them.
TEST_F(PortDialogFixture, Screenshots) {
    Make();
    {
        DlgEPP dialog(frame->PtrDisplayPanel);
        dialog.PortList()->SetSelection(0);
        dialog.Show();
        SaveScreenshot(&dialog, "parallel-port-dialog");
    }
    {
        DlgSerial dialog(frame->PtrDisplayPanel);
        dialog.Show();
        SaveScreenshot(&dialog, "serial-port-dialog");
    }
    Flush();
}

}  // namespace
