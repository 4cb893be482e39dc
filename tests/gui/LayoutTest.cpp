// Every page and dialog as the toolkit lays it out at its default font: no control smaller
// than what its text needs (measured here with the control's own font, or the toolkit's
// best size where that size is about the text), single-line entries at their natural
// height, no two sibling controls over each other, every control inside its parent or in a
// window that scrolls to it, the device tree's labels in full or scrolled to, dialogs
// centred on the main window. One walker over the window tree checks each page and dialog
// of the tables below.
#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/host/HostSystem.h"
#include "src/app/DlgEPP.h"
#include "src/app/DlgSerial.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/DlgAddOptionCmd.h"
#include "src/bootimage/DlgModifyOptionCmd.h"
#include "src/bootimage/WxRouteTableGrid.h"
#include "src/mfg/DlgMfgSerailNo.h"

namespace {

std::string Name(wxWindow* w) {
    std::ostringstream s;
    s << FromWx(w->GetClassInfo()->GetClassName());
    wxString text = w->GetLabel();
    if (auto* entry = dynamic_cast<wxTextCtrl*>(w)) text = entry->GetValue();
    if (auto* combo = dynamic_cast<wxComboBox*>(w)) text = combo->GetValue();
    if (!text.empty()) s << " \"" << FromWx(text.Left(40)) << "\"";
    const wxRect r = w->GetRect();
    s << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    return s.str();
}

std::string SizeText(wxSize s) { return std::to_string(s.x) + "x" + std::to_string(s.y); }

bool IsBar(wxWindow* w) {
    return dynamic_cast<wxToolBar*>(w) || dynamic_cast<wxStatusBar*>(w);
}

// What a text takes in the window's own font, all of its lines.
wxSize TextExtent(wxWindow* w, const wxString& text) {
    wxClientDC dc(w);
    dc.SetFont(w->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(text, &width, &height);
    return wxSize(width, height);
}

// The border the toolkit draws around a button's label, each side (its padding a button
// shown smaller than its best size does without).
constexpr int kButtonBorder = 1;

// A plain entry as the toolkit makes it: its height and its text's height.
struct PlainEntry {
    int height;
    int textHeight;
};
PlainEntry MeasurePlainEntry(wxWindow* parent) {
    auto* probe = new wxTextCtrl(parent, wxID_ANY, wxEmptyString);
    probe->Hide();
    const PlainEntry plain{probe->GetBestSize().y, probe->GetCharHeight()};
    probe->Destroy();
    return plain;
}

// The natural height of a single-line entry: that of a plain entry, more where its font's
// text is higher.
int NaturalEntryHeight(wxTextCtrl* entry) {
    const PlainEntry plain = MeasurePlainEntry(entry->GetParent());
    return plain.height + std::max(entry->GetCharHeight() - plain.textHeight, 0);
}

void Need(std::vector<std::string>& faults, wxWindow* w, wxSize need, const char* what) {
    const wxSize size = w->GetSize();
    if (size.x < need.x || size.y < need.y)
        faults.push_back(Name(w) + ": " + what + " needs " + SizeText(need));
}

// A grid's cells: each holds its text (a spacer has none), lies in the area the grid
// scrolls over, and ends before the next cell of its row and of its column begins.
void CheckGridCells(WxRouteTableGrid* grid, std::vector<std::string>& faults) {
    const wxSize area = grid->GetVirtualSize();
    for (size_t r = 0; r < grid->Rows(); ++r) {
        for (int c = 0; c < grid->Columns(); ++c) {
            const wxRect cell = grid->CellRect(r, c);
            const std::string text = grid->Cell(r, c);
            const std::string name =
                "cell " + std::to_string(r) + "," + std::to_string(c) + " \"" + text + "\" of " + Name(grid);
            const wxSize need = text.empty() ? wxSize(0, 0) : TextExtent(grid, ToWx(text));
            if (cell.width < need.x || cell.height < need.y)
                faults.push_back(name + ": " + SizeText(cell.GetSize()) + " for text of " + SizeText(need));
            if (cell.x < 0 || cell.y < 0 || cell.GetRight() >= area.x || cell.GetBottom() >= area.y)
                faults.push_back(name + ": outside the scrolled area " + SizeText(area));
            if (c + 1 < grid->Columns() && cell.GetRight() >= grid->CellRect(r, c + 1).x)
                faults.push_back(name + ": reaches into the next column");
            if (r + 1 < grid->Rows() && cell.GetBottom() >= grid->CellRect(r + 1, c).y)
                faults.push_back(name + ": reaches into the next row");
        }
    }
}

void CheckControl(wxWindow* w, std::vector<std::string>& faults) {
    if (auto* grid = dynamic_cast<WxRouteTableGrid*>(w)) return CheckGridCells(grid, faults);
    if (auto* label = dynamic_cast<wxStaticText*>(w))
        return Need(faults, w, TextExtent(w, label->GetLabelText()), "label");
    if (auto* button = dynamic_cast<wxButton*>(w))
        return Need(faults, w, TextExtent(w, button->GetLabelText()) + wxSize(2, 2) * kButtonBorder, "button");
    w->InvalidateBestSize();   // the cached one may be from before the control got its content
    const wxSize best = w->GetBestSize();
    if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w)) return Need(faults, w, best, "box");
    // The best width holds the longest entry; in height the text and a thin frame (the
    // toolkit's best height there holds generous padding, which a given 24 pixels do without).
    if (dynamic_cast<wxComboBox*>(w) || dynamic_cast<wxChoice*>(w))
        return Need(faults, w, wxSize(best.x, TextExtent(w, wxS("Ag")).y + 4), "choice");
    // A list scrolls through its lines; they are as wide as the longest line.
    if (dynamic_cast<wxListBox*>(w)) return Need(faults, w, wxSize(best.x, 0), "list");
    if (auto* entry = dynamic_cast<wxTextCtrl*>(w); entry && !entry->IsMultiLine()) {
        Need(faults, w, wxSize(entry->GetSizeFromTextSize(TextExtent(w, entry->GetValue()).x).x, 0), "entry");
        const int natural = NaturalEntryHeight(entry);
        if (w->GetSize().y != natural)
            faults.push_back(Name(w) + ": entry of natural height " + std::to_string(natural));
        return;
    }
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(w)) {
        // Each shown label in full, or the tree scrolls sideways to it.
        int stepX = 0, stepY = 0;
        tree->GetScrollPixelsPerUnit(&stepX, &stepY);
        const int width = tree->GetClientSize().x;
        const int scrolled = stepX > 0 ? tree->GetVirtualSize().x : width;
        int left = 0, top = 0;
        tree->CalcUnscrolledPosition(0, 0, &left, &top);
        for (wxTreeItemId item = tree->GetFirstVisibleItem(); item.IsOk(); item = tree->GetNextVisible(item)) {
            wxRect r;
            if (tree->GetBoundingRect(item, r, true) && r.GetRight() + left >= std::max(width, scrolled))
                faults.push_back(Name(w) + ": label \"" + FromWx(tree->GetItemText(item)) + "\" ends at " +
                                 std::to_string(r.GetRight() + left) + ", past the tree's width " +
                                 std::to_string(width) + " and what it scrolls to");
        }
    }
}

// The children of parent that are laid out in it.
std::vector<wxWindow*> PlacedChildren(wxWindow* parent) {
    std::vector<wxWindow*> out;
    for (wxWindow* c : parent->GetChildren())
        if (c->IsShown() && !c->IsTopLevel() && !IsBar(c)) out.push_back(c);
    return out;
}

void CheckTree(wxWindow* parent, std::vector<std::string>& faults) {
    auto* scrolled = dynamic_cast<wxScrollHelper*>(parent);
    const bool tree = dynamic_cast<wxTreeCtrl*>(parent) != nullptr;
    wxSize area = parent->GetClientSize();
    if (scrolled && !tree) {
        // Content beyond the window's size must be reachable by scrolling.
        const wxSize virt = parent->GetVirtualSize();
        int stepX = 0, stepY = 0;
        scrolled->GetScrollPixelsPerUnit(&stepX, &stepY);
        if ((virt.x > area.x && stepX == 0) || (virt.y > area.y && stepY == 0))
            faults.push_back(Name(parent) + ": content " + SizeText(virt) + " is cut and does not scroll");
        area = wxSize(std::max(area.x, virt.x), std::max(area.y, virt.y));
    } else if (wxSizer* sizer = parent->GetSizer()) {
        // A sizer given less than its least size squeezes or cuts what it lays out.
        const wxSize min = sizer->GetMinSize();
        if (min.x > area.x || min.y > area.y)
            faults.push_back(Name(parent) + ": " + SizeText(area) + " for content of " + SizeText(min));
    }
    const std::vector<wxWindow*> children = PlacedChildren(parent);
    for (size_t i = 0; i < children.size(); ++i) {
        wxWindow* c = children[i];
        CheckControl(c, faults);
        wxRect r = c->GetRect();
        if (scrolled && !tree) r.SetPosition(scrolled->CalcUnscrolledPosition(r.GetPosition()));
        if (r.x < 0 || r.y < 0 || r.GetRight() >= area.x || r.GetBottom() >= area.y)
            faults.push_back(Name(c) + ": outside its parent " + Name(parent));
        // A group box's frame may lie around the controls beside it.
        if (!dynamic_cast<wxStaticBox*>(c))
            for (size_t j = i + 1; j < children.size(); ++j)
                if (!dynamic_cast<wxStaticBox*>(children[j]) && c->GetRect().Intersects(children[j]->GetRect()))
                    faults.push_back(Name(c) + " overlaps " + Name(children[j]));
        CheckTree(c, faults);
    }
}

std::string LayoutFaults(wxWindow* top) {
    std::vector<std::string> faults;
    CheckTree(top, faults);
    std::string out;
    for (const std::string& f : faults) out += f + "\n";
    return out;
}

// The fewest lines that a multi-line text window of the page shows; -1 with none.
int FewestVisibleLines(wxWindow* w) {
    int fewest = -1;
    for (wxWindow* c : w->GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(c); text && text->IsMultiLine()) {
            const int lines = text->GetClientSize().y / text->GetCharHeight();
            if (fewest < 0 || lines < fewest) fewest = lines;
        }
        const int inner = FewestVisibleLines(c);
        if (inner >= 0 && (fewest < 0 || inner < fewest)) fewest = inner;
    }
    return fewest;
}

using LayoutFixture = MainWindowWithHostFixture;

// A test name from a case's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// ---- pages ----

struct PageCase {
    const char* name;
    std::function<void(kalvexFrame*)> build;   // builds the page and gives it its content
    int logLines;                              // lines that each text window of the page shows
};

void Menu(kalvexFrame* f, int id) {
    SendMenu(f, id);
    Flush();
}

// A command that asks first; answer is the button pressed.
void MenuAfterBox(kalvexFrame* f, int id, int answer) {
    wxTEST_DIALOG(SendMenu(f, id), ExpectBox(answer, nullptr));
    Flush();
}

void Button(kalvexFrame* f, int id) {
    SendButton(f, id);
    Flush();
}

const PageCase kPages[] = {
    {"blank", [](kalvexFrame*) {}, 0},
    {"beginner-epp",
     [](kalvexFrame* f) {
         Menu(f, ID_EPP_BEGINNER);
         Button(f, ID_BEGINNER_READ_SEEPROM);
     },
     8},
    {"beginner-ssp",
     [](kalvexFrame* f) {
         Menu(f, ID_SSP_BEGINNER);
         Button(f, ID_BEGINNER_READ_SEEPROM);
     },
     8},
    {"beginner-smp", [](kalvexFrame* f) { Menu(f, ID_SMP_BEGINNER); }, 8},
    {"advanced-epp",
     [](kalvexFrame* f) {
         Menu(f, ID_EPP_ADVANCED);
         Button(f, ID_ADV_READ_SEEPROM);
     },
     10},
    {"advanced-ssp", [](kalvexFrame* f) { Menu(f, ID_SSP_ADVANCED); }, 10},
    {"zone", [](kalvexFrame* f) { Menu(f, ID_EPP_ZONE); }, 8},
    {"registers", [](kalvexFrame* f) { Menu(f, ID_EPP_REGISTERS); }, 5},
    {"diagnostics", [](kalvexFrame* f) { Menu(f, ID_EPP_DIAGNOSTICS); }, 8},
    {"event-log", [](kalvexFrame* f) { Menu(f, ID_EPP_EVENT_LOG); }, 8},
    {"route-table-epp", [](kalvexFrame* f) { MenuAfterBox(f, ID_EPP_ROUTE_TABLE, wxID_YES); }, 5},
    {"route-table-ssp", [](kalvexFrame* f) { MenuAfterBox(f, ID_SSP_ROUTE_TABLE, wxID_OK); }, 0},
    {"mfg", [](kalvexFrame* f) { Menu(f, ID_MFG_REGION); }, 8},
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

struct PageLayout : LayoutFixture, ::testing::WithParamInterface<PageCase> {};

TEST_P(PageLayout, NothingCutOrCovered) {
    const PageCase& page = GetParam();
    page.build(frame);
    Flush();
    SaveScreenshot(frame, std::string("layout-") + page.name);
    EXPECT_EQ(LayoutFaults(frame), "");
    if (page.logLines > 0) {
        EXPECT_GE(FewestVisibleLines(frame->PtrDisplayPanel), page.logLines);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageLayout, ::testing::ValuesIn(kPages), CaseName<PageCase>);

// The Beginner page's windows made for a known number of rows: the global settings and the
// phy details show all of theirs, the route-group list half of its ten at least.
TEST_F(LayoutFixture, BeginnerWindowsShowAllTheirRows) {
    Menu(frame, ID_EPP_BEGINNER);
    Button(frame, ID_BEGINNER_READ_SEEPROM);
    ASSERT_EQ(frame->PtrRouteGrp->GetCount(), 10u);
    EXPECT_GE(frame->PtrRouteGrp->GetCountPerPage(), 5);   // and scrolls to the others
    wxWindow* settings = frame->PtrBiosOptionsComboWindow;
    EXPECT_LE(settings->GetVirtualSize().y, settings->GetClientSize().y);
    wxWindow* details = frame->PtrBiosOptionsComboWindow2;
    ASSERT_GT(details->GetChildren().GetCount(), 0u);
    EXPECT_LE(details->GetVirtualSize().y, details->GetClientSize().y);
    EXPECT_LE(details->GetVirtualSize().x, details->GetClientSize().x);
}

// The tree's pane is at least as wide as the sash position it starts with, and wider where
// its labels need it and the page leaves room.
TEST_F(LayoutFixture, TreePaneWidensForItsLabels) {
    auto* splitter = dynamic_cast<wxSplitterWindow*>(frame->PtrTreeCtrl->GetParent());
    ASSERT_TRUE(splitter);
    EXPECT_EQ(splitter->GetSashPosition(), 230);
    MenuAfterBox(frame, ID_SSP_ROUTE_TABLE, wxID_OK);
    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    int items = 0;
    for (wxTreeItemId item = tree->GetFirstVisibleItem(); item.IsOk(); item = tree->GetNextVisible(item)) {
        wxRect r;
        ASSERT_TRUE(tree->GetBoundingRect(item, r, true));
        EXPECT_LT(r.GetRight(), tree->GetClientSize().x) << FromWx(tree->GetItemText(item));
        ++items;
    }
    EXPECT_EQ(items, 3);
    EXPECT_GT(splitter->GetSashPosition(), 230);

    // A parallel-port command empties the tree: the pane is back at its least width.
    Menu(frame, ID_EPP_REGISTERS);
    EXPECT_EQ(splitter->GetSashPosition(), 230);
}

// Drags the splitter's sash with the mouse, as the user does, to the sash position x.
void DragSash(wxSplitterWindow* splitter, int x) {
    const int y = splitter->GetClientSize().y / 2;
    auto send = [splitter, y](wxEventType type, int at, bool down) {
        wxMouseEvent e(type);
        e.m_x = at;
        e.m_y = y;
        e.m_leftDown = down;
        e.SetEventObject(splitter);
        splitter->ProcessWindowEvent(e);
    };
    const int grip = splitter->GetSashSize() / 2;
    const int from = splitter->GetSashPosition() + grip;
    send(wxEVT_LEFT_DOWN, from, true);
    send(wxEVT_MOTION, (from + x + grip) / 2, true);
    send(wxEVT_MOTION, x + grip, true);
    send(wxEVT_LEFT_UP, x + grip, false);
    Flush();
}

// Once the user has moved the sash, the pane keeps the user's width: through a new tree with
// wider labels, an emptied tree and another page.
TEST_F(LayoutFixture, TheUsersSashStays) {
    auto* splitter = dynamic_cast<wxSplitterWindow*>(frame->PtrTreeCtrl->GetParent());
    ASSERT_TRUE(splitter);
    MenuAfterBox(frame, ID_SSP_ROUTE_TABLE, wxID_OK);
    const int widened = splitter->GetSashPosition();
    ASSERT_GT(widened, 230);
    for (const int user : {widened + 60, 200}) {   // wider, and narrower than the least width
        SCOPED_TRACE(user);
        DragSash(splitter, user);
        ASSERT_EQ(splitter->GetSashPosition(), user);
        Menu(frame, ID_EPP_REGISTERS);   // empties the tree
        EXPECT_EQ(splitter->GetSashPosition(), user);
        MenuAfterBox(frame, ID_SSP_ROUTE_TABLE, wxID_OK);
        EXPECT_EQ(splitter->GetSashPosition(), user);
        Menu(frame, ID_EPP_ZONE);
        EXPECT_EQ(splitter->GetSashPosition(), user);
    }
}

// ---- dialogs ----

struct DialogCase {
    const char* name;
    std::function<wxDialog*(wxWindow*)> make;
};

const DialogCase kDialogs[] = {
    {"serial-number",
     [](wxWindow* p) -> wxDialog* {
         return new DlgMfgSerailNo(p, wxS("Enter Serial Number"), wxS("0000000000000000"), 16);
     }},
    {"serial-number-long",
     [](wxWindow* p) -> wxDialog* {
         return new DlgMfgSerailNo(p, wxS("Enter Serial Number"), wxS("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), 128);
     }},
    {"add-option", [](wxWindow* p) -> wxDialog* { return new DlgAddOptionCmd(p, wxS("Add Optional Command")); }},
    {"modify-option",
     [](wxWindow* p) -> wxDialog* {
         auto* d = new DlgModifyOptionCmd(p, wxS("Modify Optional Command"));
         d->SetAddress(0xC0041548);
         d->SetData(0xFFFFFFFF);
         return d;
     }},
    {"parallel-ports", [](wxWindow* p) -> wxDialog* { return new DlgEPP(p); }},
    {"serial-ports", [](wxWindow* p) -> wxDialog* { return new DlgSerial(p); }},
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

struct DialogLayout : LayoutFixture, ::testing::WithParamInterface<DialogCase> {};

// The dialog's centre on the main window's (at main, else where wx has it), as far as the
// screen's work area allows.
void ExpectCentredOnMainWindow(wxWindow* dialog, kalvexFrame* frame, wxRect main = wxRect()) {
    const wxRect d = dialog->GetScreenRect();
    const wxRect f = main.IsEmpty() ? frame->GetScreenRect() : main;
    const wxRect area = wxGetClientDisplayRect();
    const wxPoint centre(f.x + f.width / 2, f.y + f.height / 2);
    const int x = std::clamp(centre.x - d.width / 2, area.x, std::max(area.x, area.GetRight() + 1 - d.width));
    const int y = std::clamp(centre.y - d.height / 2, area.y, std::max(area.y, area.GetBottom() + 1 - d.height));
    EXPECT_NEAR(d.x, x, 1) << "main window at " << f.x << "," << f.y << " " << f.width << "x" << f.height;
    EXPECT_NEAR(d.y, y, 1) << "main window at " << f.x << "," << f.y << " " << f.width << "x" << f.height;
}

// A dialog's size and its controls' places.
std::vector<wxRect> Geometry(wxWindow* dialog) {
    std::vector<wxRect> out{wxRect(dialog->GetClientSize())};
    for (wxWindow* c : dialog->GetChildren()) out.push_back(c->GetRect());
    return out;
}

// A dialog has its final size before it is shown (so that the window manager is told its
// place and size once) and comes up centred on the main window where that is when the
// dialog is shown, also when wx has not yet heard that it was moved.
TEST_P(DialogLayout, NothingCutOrCovered) {
    const DialogCase& c = GetParam();
    frame->Move(100, 10);   // its centre off the screen's, the page panel's further still
    Flush();
    const wxRect main(wxPoint(160, 40), frame->GetSize());   // the user moves it
    MoveOnTheServer(frame, main.GetPosition());
    wxDialog* dialog = c.make(frame->PtrDisplayPanel);
    const std::vector<wxRect> built = Geometry(dialog);
    dialog->Show();
    EXPECT_EQ(Geometry(dialog), built) << "changed when it was shown";
    ExpectCentredOnMainWindow(dialog, frame, main);
    const wxPoint shownAt = dialog->GetPosition();
    Flush();
    SaveScreenshot(dialog, std::string("layout-") + c.name);
    EXPECT_EQ(Geometry(dialog), built) << "changed after it was shown";
    EXPECT_EQ(dialog->GetPosition(), shownAt) << "moved after it was shown";
    EXPECT_EQ(LayoutFaults(dialog), "");
    ASSERT_EQ(frame->GetScreenRect(), main);
    ExpectCentredOnMainWindow(dialog, frame);
    dialog->Destroy();
    Flush();
}

// The window manager may put a dialog elsewhere when it maps it: it is centred again. The
// same for each showing of one dialog.
TEST_P(DialogLayout, PlacedElsewhereWhenMappedIsCentredAgain) {
    wxDialog* dialog = GetParam().make(frame->PtrDisplayPanel);
    for (const wxPoint elsewhere : {wxPoint(0, 0), wxPoint(700, 600)}) {
        SCOPED_TRACE(elsewhere.x);
        dialog->Show();
        MoveOnTheServer(dialog, elsewhere);
        Flush();
        ExpectCentredOnMainWindow(dialog, frame);
        dialog->Hide();
        Flush();
    }
    dialog->Destroy();
    Flush();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogLayout, ::testing::ValuesIn(kDialogs), CaseName<DialogCase>);

}  // namespace
