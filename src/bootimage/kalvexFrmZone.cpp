// Zone-mask page: the phy selection, the two mask texts and the 36 zone-enable boxes of
// the selected phy, and "Commit All Changes".
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/zonePage.h"

namespace {
// Short helper that turns the zone-page texts into wxString.
wxString Text(const std::string& s) { return ToWx(s); }

wxFont CourierFont() {
    return wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxString::FromAscii("Courier New"));
}
}  // namespace

// Every zone control pointer is nulled before the page is built, so none still refers to a control
// from an earlier build of the page.
void kalvexFrame::ResetZoneControls() {
    PtrZoneSelectionCBox = nullptr;
    PtrZoneMask0 = nullptr;
    PtrZoneMask1 = nullptr;
    for (auto& box : PtrZoneChkBoxGui) box = nullptr;
}

void kalvexFrame::ShowZonePage() {
    // LastPhy starts at 0, matching the selection of item 0 at the end of the build.
    ConnVerified = false;
    LastPhy = 0;
    ResetZoneControls();
    BeginPage();
    wxPanel* panel = PtrDisplayPanel;

    PtrDisplaySizer->Add(1, 5);
    PtrDisplaySizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii(" ")), 0, wxLEFT, 5);

    // Page head: the phy selection and its two masks.
    auto* groupBox = new wxStaticBox(panel, wxID_ANY, wxString::FromAscii(ZONE_GROUP_TITLE));
    auto* groupSizer = new wxStaticBoxSizer(groupBox, wxHORIZONTAL);
    auto* headWindow = new wxPanel(panel, wxID_ANY);
    // The grid has two columns (label, control) with a vertical gap of 1 and a horizontal gap of
    // 5.
    auto* grid = new wxFlexGridSizer(2, 1, 5);
    KX_ASSERT_NOT_NULL(groupSizer);
    KX_ASSERT_NOT_NULL(headWindow);
    KX_ASSERT_NOT_NULL(grid);
    PtrZoneSelectionCBox = new wxComboBox(headWindow, ID_ZONE_PHY, wxEmptyString, wxDefaultPosition, wxSize(120, 24),
                                          0, nullptr, wxCB_READONLY);
    PtrZoneMask0 = new wxTextCtrl(headWindow, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    PtrZoneMask1 = new wxTextCtrl(headWindow, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    KX_ASSERT_NOT_NULL(PtrZoneSelectionCBox);
    KX_ASSERT_NOT_NULL(PtrZoneMask0);
    KX_ASSERT_NOT_NULL(PtrZoneMask1);
    // Each row is a label followed by its control, and the rows are added to the grid in this
    // order.
    const struct {
        const char* label;
        wxWindow* control;
    } headRows[] = {{"Select Phy", PtrZoneSelectionCBox}, {"Mask 0", PtrZoneMask0}, {"Mask 1", PtrZoneMask1}};
    for (const auto& row : headRows) {
        grid->Add(new wxStaticText(headWindow, wxID_ANY, wxString::FromAscii(row.label)), 0,
                  wxALIGN_CENTER_VERTICAL);
        grid->Add(row.control, 0, wxALIGN_CENTER_VERTICAL);
    }
    PtrZoneMask0->SetFont(CourierFont());
    PtrZoneMask1->SetFont(CourierFont());
    kx::GiveEntriesTheirHeight(headWindow);
    headWindow->SetSizer(grid);
    // A panel, not a fixed-size window: it is as high as the grid's rows turn out with the
    // toolkit's control heights, which are known only once the controls are shown.
    headWindow->SetMinSize(wxSize(grid->GetMinSize().GetWidth() + 25, -1));
    groupSizer->Add(headWindow, 0, wxALL, 0);
    PtrDisplaySizer->Add(groupSizer, 0, wxLEFT | wxRIGHT, 5);

    PtrDisplaySizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("Phy Settings:")), 0, wxLEFT | wxTOP,
                         5);

    // Three columns of zone-enable boxes: phys 0-11, 12-23, 24-35.
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    // Each column holds 12 boxes, and q / 12 picks the column: phy 25 goes to column 2 (phys 24 to
    // 35). This layout holds PHY_COUNT up to 36.
    wxBoxSizer* column[3];
    for (auto& c : column) {
        c = new wxBoxSizer(wxVERTICAL);
        c->SetMinSize(220, 280);
        columns->Add(c, 0, wxLEFT, 5);
    }
    for (int q = 0; q < PHY_COUNT; ++q) {
        // Combo item q names phy q, so the selection index in OnZonePhy and OnZoneEnable is the
        // phy number.
        PtrZoneSelectionCBox->Append(Text(ZonePhyItem(q)));
        // All 36 boxes share ID_ZONE_ENABLE, so one handler serves every box and reads the phy
        // from the combo, not from the box.
        PtrZoneChkBoxGui[q] = new wxCheckBox(panel, ID_ZONE_ENABLE, Text(ZoneCheckBoxLabel(q)));
        KX_ASSERT_NOT_NULL(PtrZoneChkBoxGui[q]);
        column[q / 12]->Add(PtrZoneChkBoxGui[q], 1);
    }
    PtrDisplaySizer->Add(columns, 0);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* commit = new wxButton(panel, ID_ZONE_COMMIT, wxString::FromAscii(ZONE_COMMIT_LABEL));
    commit->SetToolTip(ToolTipFor(ZONE_COMMIT_LABEL));
    buttonRow->Add(commit, 0, wxALL, 5);
    PtrDisplaySizer->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL);

    auto* log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                               wxTE_MULTILINE | wxTE_READONLY);
    KX_ASSERT_NOT_NULL(log);
    log->SetFont(CourierFont());
    // The log wrapper is handed to the connection handle so that its messages appear on this page.
    PtrTextCtrl = std::make_shared<WxTextWindow>(log);
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    PtrConnHandle->SetLogWindow(PtrTextCtrl);
    PtrDisplaySizer->Add(log, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();

    // The masks are read first, because the boxes and the mask texts of phy 0 are then filled from
    // them.
    ReadZoneMasks();
    PtrZoneSelectionCBox->SetSelection(0);
    ZoneCheckBoxesFromMasks(0);
    ShowZoneMaskTexts(0);
    CheckZoneLink();
}

// Gathers the state of all boxes into one array and has the core rebuild the masks of the given
// phy from it.
void kalvexFrame::ZoneMasksFromCheckBoxes(int phy) {
    bool checked[PHY_COUNT];
    for (int p = 0; p < PHY_COUNT; ++p) {
        KX_ASSERT_NOT_NULL(PtrZoneChkBoxGui[p]);
        checked[p] = PtrZoneChkBoxGui[p]->GetValue();
    }
    StoreZoneMasksFromBoxes(phy, checked);
}

// The reverse of ZoneMasksFromCheckBoxes: the core supplies the box states of the given phy, and
// every box is set from them.
void kalvexFrame::ZoneCheckBoxesFromMasks(int phy) {
    bool checked[PHY_COUNT];
    ZoneBoxesOfPhy(phy, checked);
    for (int p = 0; p < PHY_COUNT; ++p) {
        KX_ASSERT_NOT_NULL(PtrZoneChkBoxGui[p]);
        PtrZoneChkBoxGui[p]->SetValue(checked[p]);
    }
}

void kalvexFrame::ShowZoneMaskTexts(int phy) {
    KX_ASSERT_NOT_NULL(PtrZoneMask0);
    KX_ASSERT_NOT_NULL(PtrZoneMask1);
    // ChangeValue sets the text without a text-change event; both masks are shown through
    // ZoneMaskText.
    PtrZoneMask0->ChangeValue(Text(ZoneMaskText(ZoneMask(phy, 0))));
    PtrZoneMask1->ChangeValue(Text(ZoneMaskText(ZoneMask(phy, 1))));
}

void kalvexFrame::OnZonePhy(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrZoneSelectionCBox);
    KX_ASSERT_NOT_NULL(PtrZoneMask0);
    KX_ASSERT_NOT_NULL(PtrZoneMask1);
    ConnVerified = false;
    // The texts typed for the phy shown until now go to that phy; texts it refuses keep
    // that phy selected.
    if (!StoreZoneMaskTexts(LastPhy, FromWx(PtrZoneMask0->GetValue()), FromWx(PtrZoneMask1->GetValue()))) {
        // By the time this handler runs the combo already shows the new item, so it is moved back
        // to the phy whose texts were refused.
        PtrZoneSelectionCBox->SetSelection(LastPhy);
        return;
    }
    // LastPhy moves to the new phy only after its boxes and texts are loaded, and only when the
    // selection is valid.
    const int q = PtrZoneSelectionCBox->GetSelection();
    if (q < 0 || q >= PHY_COUNT) return;
    ZoneCheckBoxesFromMasks(q);
    ShowZoneMaskTexts(q);
    LastPhy = q;
}

// Toggling a box rebuilds the masks of the selected phy and rewrites both texts, so text typed
// into them but not yet stored is replaced.
void kalvexFrame::OnZoneEnable(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrZoneSelectionCBox);
    ConnVerified = false;
    const int q = PtrZoneSelectionCBox->GetSelection();
    if (q < 0 || q >= PHY_COUNT) return;
    ZoneMasksFromCheckBoxes(q);
    ShowZoneMaskTexts(q);
}

void kalvexFrame::OnZoneCommit(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrZoneSelectionCBox);
    KX_ASSERT_NOT_NULL(PtrZoneMask0);
    KX_ASSERT_NOT_NULL(PtrZoneMask1);
    // The current selection (possibly -1) and the raw mask texts go to the core unchecked here.
    CommitZoneMasks(PtrZoneSelectionCBox->GetSelection(), FromWx(PtrZoneMask0->GetValue()),
                    FromWx(PtrZoneMask1->GetValue()));
}
