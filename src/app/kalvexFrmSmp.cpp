// The SMP device tree in the window's tree control and the expander reset over the SMP
// link.
#include <vector>

#include "src/app/kalvexFrm.h"
#include "src/device/smpTree.h"

void kalvexFrame::DiscoverSmpExpanders() {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    SmpTree tree;
    if (DiscoverSmpTree(tree, ExpanderHandleCursor) != 0) return;   // the tree stays as it was

    // The old tree is cleared only after a successful discovery. The in-band controllers are
    // dropped with it, because the tree now shows SMP devices.
    LastExpanderItem = wxTreeItemId();
    PtrTreeCtrl->DeleteAllItems();
    ClearInbandControllers();
    wxTreeItemId root = PtrTreeCtrl->AddRoot(wxString::FromAscii(SMP_TREE_ROOT_LABEL));
    std::vector<wxTreeItemId> items;
    items.reserve(tree.Nodes.size());
    for (const SmpTreeNode& node : tree.Nodes) {
        wxTreeItemId parent = node.Parent < 0 ? root : items[size_t(node.Parent)];
        items.push_back(PtrTreeCtrl->AppendItem(parent, ToWx(node.Label), -1, -1, new SmpTreeItemData(node.Item)));
    }
    PtrTreeCtrl->Expand(root);
    // Opens only expander nodes, the reverse of the in-band tree.
    for (size_t i = 0; i < items.size(); ++i)
        if (tree.Nodes[i].Item.IsExpander()) PtrTreeCtrl->Expand(items[i]);
    if (tree.Selected < 0) {
        // Selecting the root explicitly means the selection is settled now instead of being
        // changed later by the tree control.
        SelectTreeItemQuietly(root);   // else the tree selects its root itself at idle time
        return;
    }

    const CHandleTreeItem& first = tree.Nodes[size_t(tree.Selected)].Item;
    LastExpanderItem = items[size_t(tree.Selected)];
    PtrTreeCtrl->SelectItem(LastExpanderItem);
    // Only on the SMP link, and only while a connection exists, does the first selected expander's
    // adapter handle and SAS address go to the link.
    if (LinkKind == LINK_INBAND_SMP && PtrConnHandle) {
        PtrConnHandle->SetAdapterHandle(first.GetAdapterHandle());
        PtrConnHandle->SetSasAddress(first.GetSasAddress());
    }
}

const CHandleTreeItem* kalvexFrame::SelectedSmpExpander() {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    wxTreeItemId item = PtrTreeCtrl->GetSelection();
    // Returns null when nothing is selected or when the selected node carries no expander data.
    if (!item.IsOk()) return nullptr;
    const CHandleTreeItem* data = SmpHandleOf(PtrTreeCtrl->GetItemData(item));
    return data && data->IsExpander() ? data : nullptr;
}

int kalvexFrame::ResetExpanderSmp() {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // The target must be chosen first. The reset register is then written with its key, and only a
    // successful write refreshes the tree.
    if (!SelectSmpTarget()) return STATUS_FAILED;
    int status = PtrConnHandle->WriteDword(ARM_RESET_REG, ARM_RESET_KEY);
    if (status != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "Reset operation failed !");
        return status;
    }
    ShowMessageBox(ui_, MSG_INFO, "%s", "Reset operation Successful \n");
    RefreshDeviceTree();   // as the Refresh tool does
    return STATUS_OK;
}
