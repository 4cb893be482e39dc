// Data of device-tree items: which tree an item belongs to and whether it is an expander;
// items of the SMP tree also carry their CHandleTreeItem (adapter id, SAS address).
#pragma once
#include <wx/treectrl.h>

#include "src/device/smpTree.h"

class DeviceTreeItemData : public wxTreeItemData {
public:
    enum class Tree { Smp, Inband };
    DeviceTreeItemData(Tree tree, bool isExpander) : tree_(tree), isExpander_(isExpander) {}
    Tree Kind() const { return tree_; }
    bool IsExpander() const { return isExpander_; }

private:
    Tree tree_;
    bool isExpander_;
};

// A node of the SMP tree: an adapter or an expander behind it.
class SmpTreeItemData : public DeviceTreeItemData {
public:
    explicit SmpTreeItemData(const CHandleTreeItem& item)
        : DeviceTreeItemData(Tree::Smp, item.IsExpander()), Handle(item) {}
    CHandleTreeItem Handle;
};

// The CHandleTreeItem of a tree item's data; null for other data or none.
inline CHandleTreeItem* SmpHandleOf(wxTreeItemData* data) {
    auto* smp = dynamic_cast<SmpTreeItemData*>(data);
    return smp ? &smp->Handle : nullptr;
}

#include "src/device/inBandOperations.h"

// A node of the in-band SSP tree: a controller or an SES target (expander) behind it.
class InbandTreeItemData : public DeviceTreeItemData {
public:
    explicit InbandTreeItemData(const CDevHandleTreeItem& item)
        : DeviceTreeItemData(Tree::Inband, item.IsExpander()), Handle(item) {}
    CDevHandleTreeItem Handle;
};

// The CDevHandleTreeItem of a tree item's data; null for other data or none.
inline CDevHandleTreeItem* InbandHandleOf(wxTreeItemData* data) {
    auto* inband = dynamic_cast<InbandTreeItemData*>(data);
    return inband ? &inband->Handle : nullptr;
}
