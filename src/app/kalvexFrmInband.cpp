// The in-band SSP device tree in the window's tree control, the tool-bar Refresh and the
// in-band tree selection as the device operations see it.
#include <future>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/thread.h>

#include "src/app/kalvexFrm.h"
#include "src/device/CInband.h"

// Leaves the tree empty and shows an error box when controller discovery fails. LastExpanderItem
// is reset before the items are deleted so that it never holds the id of a deleted item.
void kalvexFrame::RebuildInbandTree() {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    LastExpanderItem = wxTreeItemId();
    PtrTreeCtrl->DeleteAllItems();
    if (DiscoverInbandControllers() != STATUS_OK) {
        kx::BoxRequest box;
        box.caption = "Failure ..";
        box.text = "Failed to build expander tree !!";
        box.buttons = kx::BoxButtons::Ok;
        box.icon = kx::BoxIcon::Error;
        box.centre = false;
        WxUi().ShowBox(box);
        return;
    }

    // Each node's Parent must be negative, for a child of the root, or the index of an earlier
    // node, because its item is looked up in items while the list is still being filled.
    const InbandTree tree = BuildInbandTreeModel(*PtrInbandConnection);
    wxTreeItemId root = PtrTreeCtrl->AddRoot(wxString::FromAscii(INBAND_TREE_ROOT_LABEL));
    std::vector<wxTreeItemId> items;
    items.reserve(tree.Nodes.size());
    for (const InbandTreeNode& node : tree.Nodes) {
        wxTreeItemId parent = node.Parent < 0 ? root : items[size_t(node.Parent)];
        items.push_back(
            PtrTreeCtrl->AppendItem(parent, ToWx(node.Label), -1, -1, new InbandTreeItemData(node.Item)));
    }
    PtrTreeCtrl->Expand(root);
    // Opens every node that is not an expander, so expander nodes stay collapsed.
    for (size_t i = 0; i < items.size(); ++i)
        if (!tree.Nodes[i].Item.IsExpander()) PtrTreeCtrl->Expand(items[i]);
    // A negative Selected leaves nothing selected and LastExpanderItem empty.
    if (tree.Selected < 0) return;
    LastExpanderItem = items[size_t(tree.Selected)];
    PtrTreeCtrl->SelectItem(LastExpanderItem);
    PtrTreeCtrl->EnsureVisible(LastExpanderItem);
}

void kalvexFrame::OnRefresh(wxCommandEvent&) { RefreshDeviceTree(); }

void kalvexFrame::RefreshDeviceTree() {
    kx::BusyCursor busy(WxUi());
    if (LinkKind == LINK_INBAND_SMP)
        DiscoverSmpExpanders();
    else if (LinkKind == LINK_INBAND_SSP)
        RebuildInbandTree();
}

void kalvexFrame::ClearInbandControllers() {
    if (PtrInbandConnection) PtrInbandConnection->ClearControllers();
}

bool kalvexFrame::SelectedInbandExpander(CDevHandleTreeItem& item) {
    // The tree control belongs to the GUI thread: a page thread asks there and waits.
    auto read = [this](CDevHandleTreeItem& out) {
        KX_ASSERT_NOT_NULL(PtrTreeCtrl);
        wxTreeItemId selected = PtrTreeCtrl->GetSelection();
        if (!selected.IsOk()) return false;
        const CDevHandleTreeItem* data = InbandHandleOf(PtrTreeCtrl->GetItemData(selected));
        if (!data || !data->IsExpander()) return false;
        out = *data;
        return true;
    };
    // On the GUI thread the selection is read directly. From any other thread the read is posted
    // with RunOnGuiThread, and the caller blocks on the future until the GUI thread has answered.
    if (wxThread::IsMain()) return read(item);
    if (!wxTheApp) return false;

    struct Answer {
        std::promise<bool> found;
        CDevHandleTreeItem item;
    };
    // Shared ownership keeps the promise and the copied item alive for the posted call, whichever
    // side finishes last.
    auto answer = std::make_shared<Answer>();
    std::future<bool> found = answer->found.get_future();
    RunOnGuiThread([answer, read] { answer->found.set_value(read(answer->item)); });
    // The caller's item is written only when an expander was found; on false it is left as it was.
    if (!found.get()) return false;
    item = answer->item;
    return true;
}
