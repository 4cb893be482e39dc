// A core whose in-band device tree has *selected chosen (nothing while it is null).
#pragma once
#include "src/device/inBandOperations.h"
#include "src/device/kalvexCore.h"

class SelectedInbandCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    bool SelectedInbandExpander(CDevHandleTreeItem& item) override {
        if (!selected) return false;
        item = *selected;
        return true;
    }
    const CDevHandleTreeItem* selected = nullptr;
};

// Discovers the in-band controllers and selects on core the expander that the device tree
// selects, kept in item: false when discovery fails or the tree selects none.
inline bool SelectTreeExpander(SelectedInbandCore& core, CDevHandleTreeItem& item) {
    if (core.DiscoverInbandControllers() != 0) return false;
    const InbandTree tree = BuildInbandTreeModel(*core.PtrInbandConnection);
    if (tree.Selected < 0) return false;
    item = tree.Nodes[size_t(tree.Selected)].Item;
    core.selected = &item;
    return true;
}
