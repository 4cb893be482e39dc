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
