// Data of device-tree items: which tree an item belongs to and whether it is an expander.
#pragma once
#include <wx/treectrl.h>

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

