// Phy settings and route groups of the Beginner page: the phy selection, the detail
// choices of the selected phy and the route-group editor.
#include <algorithm>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/phySettings.h"

namespace {

// Accepts 0 to PHY_SETTINGS_COUNT - 1 only; every use of LastPhy or a record's phy number as an
// index into PhySettingsTable or the per-phy control arrays is guarded by this test.
bool ValidPhy(int phy) { return phy >= 0 && phy < kalvexCore::PHY_SETTINGS_COUNT; }

// With nothing selected this gives an empty string, which callers turn into an empty std::string;
// PhyOfSelectionEntry then returns -1 for it.
wxString SelectedText(wxComboBox* box) {
    int selection = box->GetSelection();
    return selection == wxNOT_FOUND ? wxString() : box->GetString(unsigned(selection));
}

// A labelled read-only choice of the detail area; selects shown when it is an entry.
wxComboBox* DetailChoice(wxWindow* parent, wxSizer* grid, int id, const char* label,
                         const std::vector<std::string>& entries, const std::string& shown) {
    // The label and the box are added as two consecutive grid cells, so the grid gets one
    // label/box row per call.
    auto* ptrDisplayText = new wxStaticText(parent, wxID_ANY, wxString::FromAscii(label));
    KX_ASSERT_NOT_NULL(ptrDisplayText);
    wxArrayString items;
    for (const std::string& e : entries) items.Add(ToWx(e));
    auto* choice = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(150, -1), items,
                                  wxCB_READONLY);
    KX_ASSERT_NOT_NULL(choice);
    // An empty shown text, or one that is not among the entries, leaves the box with nothing
    // selected; a route group of -1 arrives here as "".
    if (!shown.empty()) choice->SetStringSelection(ToWx(shown));
    grid->Add(ptrDisplayText, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(choice);
    return choice;
}

}  // namespace

// ---- handlers ----

void kalvexFrame::OnPhyEnable(wxCommandEvent&) {
    // Each of these handlers reacts to a user edit, and all but the route-group one clear
    // ConnVerified.
    ConnVerified = false;
    OnPhyEnableChecked();
}

void kalvexFrame::OnBeginnerPhy(wxCommandEvent&) {
    ConnVerified = false;
    OnPhySelected();
}

void kalvexFrame::OnPhySetting(wxCommandEvent&) {
    ConnVerified = false;
    // Marks the shown phy as edited so OnPhySelected stores its controls back into the table
    // before it destroys them.
    if (ValidPhy(LastPhy)) PhySettingsTable[LastPhy].Changed = 1;
}

void kalvexFrame::OnPhyRouteGroup(wxCommandEvent&) {
    // Unlike OnPhySetting this leaves ConnVerified as it is.
    if (ValidPhy(LastPhy)) PhySettingsTable[LastPhy].Changed = 1;
}

void kalvexFrame::OnRouteGroupList(wxCommandEvent&) {
    ConnVerified = false;
    OnRouteGroupMaskSelected();
}

void kalvexFrame::OnRouteGroupSet(wxCommandEvent&) {
    ConnVerified = false;
    OnSetRouteGroupMask();
}

// ---- phy selection and details ----

void kalvexFrame::OnPhyEnableChecked() {
    // Clear drops the selection too, so the list is rebuilt with one "Phy n" entry per checked box
    // and the shown phy is reselected afterwards.
    if (!BeginnerPageShown()) return;
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboBox);
    PtrBiosOptionsComboBox->Clear();
    // A null box slot is skipped, and its phy gets no entry.
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n)
        if (PtrSimpleChkBoxGui[n] && PtrSimpleChkBoxGui[n]->GetValue())
            PtrBiosOptionsComboBox->Append(ToWx(PhySelectionEntry(n)));
    // The phy whose details are shown stays selected while it has an entry.
    if (ValidPhy(LastPhy) && PtrSimplePhyTx[LastPhy])
        PtrBiosOptionsComboBox->SetStringSelection(ToWx(PhySelectionEntry(LastPhy)));
}

void kalvexFrame::OnPhySelected() {
    if (!BeginnerPageShown()) return;
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboBox);
    // Storing has to come before ClearPhyDetails, because StorePhyDetails reads the detail combo
    // boxes that ClearPhyDetails nulls and destroys.
    if (ValidPhy(LastPhy) && PhySettingsTable[LastPhy].Changed == 1) StorePhyDetails(LastPhy);
    // The area is emptied even when the new selection is not a valid phy; then no details are
    // shown and LastPhy keeps its old value.
    ClearPhyDetails();
    // "Phy 3" gives 3; an empty or unrecognised selection gives -1.
    const int phy = PhyOfSelectionEntry(FromWx(SelectedText(PtrBiosOptionsComboBox)));
    if (!ValidPhy(phy)) return;
    LastPhy = phy;
    const PhySettingsRecord record = PhySettingsTable[phy];
    ShowPhyDetails(record);
}

void kalvexFrame::ShowPhyDetails(const PhySettingsRecord& record) {
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboWindow2);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboSizer2);
    // The control arrays are indexed by the record's own PhyNumber, which ResetPhySettings sets to
    // the table index.
    const int phy = record.PhyNumber;
    if (!ValidPhy(phy)) return;
    const PhyDetailChoice shown = PhyDetailsOf(record);
    std::vector<std::string> groups;
    // The entry at index g reads "Route Group g", so a box selection index equals the group
    // number, and StorePhyDetails relies on that.
    for (int g = 0; g < ROUTE_GROUP_COUNT; ++g) groups.push_back(RouteGroupEntry(g));
    wxWindow* area = PtrBiosOptionsComboWindow2;
    wxSizer* grid = PtrBiosOptionsComboSizer2;
    // The polarity and routing boxes share ID_PHY_SETTING, while the group box uses
    // ID_PHY_ROUTE_GROUP.
    PtrSimplePhyTx[phy] = DetailChoice(area, grid, ID_PHY_SETTING, "Tx Polarity",
                                       {PHY_TX_ENTRIES[0], PHY_TX_ENTRIES[1]}, shown.Tx);
    PtrSimplePhyRx[phy] = DetailChoice(area, grid, ID_PHY_SETTING, "Rx Polarity",
                                       {PHY_RX_ENTRIES[0], PHY_RX_ENTRIES[1]}, shown.Rx);
    PtrSimpleRouteType[phy] = DetailChoice(area, grid, ID_PHY_SETTING, "Routing Method",
                                           {PHY_ROUTE_ENTRIES[0], PHY_ROUTE_ENTRIES[1]}, shown.Route);
    // A route group of -1 (out of range in the record) passes "", so the group box starts with
    // nothing selected.
    PtrSimplePhyRouteGroup[phy] = DetailChoice(area, grid, ID_PHY_ROUTE_GROUP, "Associated Route Group", groups,
                                               shown.RouteGroup >= 0 ? groups[size_t(shown.RouteGroup)] : "");
    // FitInside recomputes the scrollable area for the rows just added before the layout is
    // redone.
    PtrBiosOptionsComboWindow2->FitInside();
    PtrBiosOptionsComboWindow2->Layout();

    // The detail area holds its rows in full, clear of its box's frame; its given size is
    // the least it gets.
    wxScrolledWindow* details = PtrBiosOptionsComboWindow2;
    // The callback only ever grows the minimum size and returns true when it did. For example, a
    // minimum of (200,100) with a grid needing (240,80) becomes (250,100), because 10 is added to
    // the width.
    kx::KeepPageTextsWhole(PtrDisplayPanel, PtrSimplePhyTx[phy], [details, grid] {
        const wxSize need = grid->CalcMin() + wxSize(10, 0);
        const wxSize min = details->GetMinSize();
        const wxSize size(std::max(min.x, need.x), std::max(min.y, need.y));
        if (size == min) return false;
        details->SetMinSize(size);
        return true;
    });
}

void kalvexFrame::StorePhyDetails(int phy) {
    // Controls exist only for the phy whose details are shown, so the test after the lookups is
    // what really gates the store.
    if (!BeginnerPageShown() || !ValidPhy(phy)) return;
    wxComboBox* tx = PtrSimplePhyTx[phy];
    wxComboBox* rx = PtrSimplePhyRx[phy];
    wxComboBox* route = PtrSimpleRouteType[phy];
    wxComboBox* group = PtrSimplePhyRouteGroup[phy];
    if (!tx || !rx || !route || !group) return;   // only the shown phy has its controls
    PhyDetailChoice shown;
    shown.Tx = FromWx(SelectedText(tx));
    shown.Rx = FromWx(SelectedText(rx));
    shown.Route = FromWx(SelectedText(route));
    // This is -1 when nothing is selected; StorePhyDetailChoice then keeps the record's group.
    shown.RouteGroup = group->GetSelection();
    // StorePhyDetailChoice also resets the record's Changed flag to 0.
    StorePhyDetailChoice(PhySettingsTable[phy], shown);
}

void kalvexFrame::ClearPhyDetails() {
    // Every pointer is nulled first, so none is left pointing at a control destroyed below;
    // StorePhyDetails and OnPhyEnableChecked test these for null.
    for (int i = 0; i < PHY_SETTINGS_COUNT; ++i)
        PtrSimplePhyTx[i] = PtrSimplePhyRx[i] = PtrSimpleRouteType[i] = PtrSimplePhyRouteGroup[i] = nullptr;
    if (!PtrBiosOptionsComboWindow2 || !PtrBiosOptionsComboSizer2) return;
    // Clear(false) detaches the items without deleting their windows, and DestroyChildren then
    // deletes them, so the sizer never holds a destroyed window.
    PtrBiosOptionsComboSizer2->Clear(false);
    PtrBiosOptionsComboWindow2->DestroyChildren();
}

// ---- route groups ----

void kalvexFrame::OnRouteGroupMaskSelected() {
    if (!BeginnerPageShown()) return;
    KX_ASSERT_NOT_NULL(PtrRouteGrp);
    KX_ASSERT_NOT_NULL(PtrOffset);
    KX_ASSERT_NOT_NULL(PtrTableSize);
    // Each list line has the form "Group g, Mask d"; a line that does not parse leaves both texts
    // unchanged.
    const int selection = PtrRouteGrp->GetSelection();
    if (selection == wxNOT_FOUND) return;
    int group = 0;
    uint16_t descriptor = 0;
    if (!ParseRouteGroupLine(FromWx(PtrRouteGrp->GetString(unsigned(selection))), group, descriptor)) return;
    // The start field is shown two digits wide and the size field in decimal; ChangeValue sets the
    // text without sending a text-change event.
    PtrOffset->ChangeValue(ToWx(RouteGroupStartText(descriptor)));
    PtrTableSize->ChangeValue(ToWx(RouteGroupSizeText(descriptor)));
}

void kalvexFrame::OnSetRouteGroupMask() {
    if (!BeginnerPageShown()) return;
    KX_ASSERT_NOT_NULL(PtrRouteGrp);
    KX_ASSERT_NOT_NULL(PtrOffset);
    KX_ASSERT_NOT_NULL(PtrTableSize);
    const int selection = PtrRouteGrp->GetSelection();
    // The selection index is used directly as the group number, so it must lie below
    // ROUTE_GROUP_COUNT.
    if (selection == wxNOT_FOUND || selection >= ROUTE_GROUP_COUNT) {
        kx::ShowPlainMessage(WxUi(), "Please select a route group in the list first");
        return;
    }
    std::string line;
    // The size text comes before the start text in this call. On a nonzero status the core has
    // already shown its message, and the list line stays as it was.
    if (SetRouteGroupMask(selection, FromWx(PtrTableSize->GetValue()), FromWx(PtrOffset->GetValue()), line) != 0)
        return;
    // The list line is replaced with the newly written descriptor, in the same form that
    // ParseRouteGroupLine reads.
    PtrRouteGrp->SetString(unsigned(selection), ToWx(line));
}
