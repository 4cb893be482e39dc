// The port-setup dialogs and the Reset Expander commands of the link menus.
#include "src/app/DlgEPP.h"
#include "src/app/DlgSerial.h"
#include "src/app/kalvexFrm.h"

namespace {
// The selected tree item's data when it is an expander of the given tree, else null.
DeviceTreeItemData* SelectedExpander(wxTreeCtrl* tree, DeviceTreeItemData::Tree kind) {
    KX_ASSERT_NOT_NULL(tree);
    wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk()) return nullptr;
    auto* data = dynamic_cast<DeviceTreeItemData*>(tree->GetItemData(item));
    if (!data || data->Kind() != kind || !data->IsExpander()) return nullptr;
    return data;
}
}  // namespace

void kalvexFrame::ShowEppSetupDialog() {
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    DlgEPP dialog(PtrDisplayPanel);
    dialog.ShowModal();
}

void kalvexFrame::ShowSerialSetupDialog() {
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    DlgSerial dialog(PtrDisplayPanel);
    dialog.ShowModal();
}

void kalvexFrame::OnEppReset(wxCommandEvent&) { ResetOverParallel(); }

void kalvexFrame::OnSerialReset(wxCommandEvent&) { ResetOverSerial(); }

// The reset itself hands the selected node's adapter id and SAS address to the link.
void kalvexFrame::OnSmpReset(wxCommandEvent&) {
    if (OpenConnection(2) != 0) {
        NotBuiltYet("Inband SMP link");
        return;
    }
    if (!SelectedExpander(PtrTreeCtrl, DeviceTreeItemData::Tree::Smp)) {
        kx::ShowPlainMessage(WxUi(), "No target expander selected");
        return;
    }
    DispatchReset();
}

void kalvexFrame::OnSspReset(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    if (!SelectedExpander(PtrTreeCtrl, DeviceTreeItemData::Tree::Inband)) {
        kx::ShowPlainMessage(WxUi(), "No target expander selected ");
        return;
    }
    if (CardType == "SAS") DispatchReset();
}
