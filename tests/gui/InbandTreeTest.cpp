// The in-band SSP device tree in the window, the tool-bar Refresh, transfers to the
// selected expander and the Inband SSP reset, against the simulated host system.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostSystem.h"
#include "sim/host/ScsiUnit.h"
#include "sim/host/SmpTarget.h"
#include "src/app/kalvexIds.h"
#include "src/device/CInband.h"

namespace {


// An enclosure-services unit that records its commands and answers reads with a pattern.
class RecordingUnit : public sim::ScsiUnit {
public:
    // Answers INQUIRY without recording it, so `cdbs` holds only the transfers under test. Every
    // other command is appended to `cdbs` and gets good status with the whole length reported as
    // moved. A read is filled with `tag + i`, wrapping past 255.
    uint8_t Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                    uint32_t& moved, std::vector<uint8_t>&) override {
        moved = length;
        // Only byte 0 is set on an INQUIRY reply; the rest of the buffer is zeroed.
        if (cdbLength >= 6 && cdb[0] == 0x12) {   // INQUIRY: an enclosure-services device
            std::fill(data, data + length, 0);
            if (length > 0) data[0] = 0x0D;
            return sim::kScsiGood;
        }
        cdbs.emplace_back(cdb, cdb + cdbLength);
        // With tag 0, byte 5 of a read holds 5; with tag 16, byte 5 holds 21.
        if (dataIn)
            for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(tag + i);
        return sim::kScsiGood;
    }
    // Set by Attach to `sesTarget * 16`, so each target's read pattern starts at a different
    // value.
    uint8_t tag = 0;
    std::vector<std::vector<uint8_t>> cdbs;
};

// Each test calls Attach for its expanders, then Make to build the main window, before sending any
// menu command.
struct InbandTreeFixture : ::testing::Test {
    TempFolder folder;
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> host = std::make_shared<sim::HostSystem>();
    std::shared_ptr<sim::AdapterFirmware> adapter = std::make_shared<sim::AdapterFirmware>();
    // One SMP target per Attach, all on the single simulated `expander`.
    std::vector<std::shared_ptr<sim::SmpTarget>> targets;
    kalvexFrame* frame = nullptr;

    InbandTreeFixture() { sim::AttachDefaultDevices(expander); }

    // Registers an expander with the adapter under `handle` and `parent` and puts a RecordingUnit
    // at bus 0, target `sesTarget`. For example, Attach(..., 10, 9, 1) hangs the new expander
    // under the one with handle 9, and its unit answers reads starting at 16.
    std::shared_ptr<RecordingUnit> Attach(uint64_t address, uint16_t handle, uint16_t parent, int sesTarget) {
        targets.push_back(std::make_shared<sim::SmpTarget>(expander, address));
        sim::ExpanderAttachment a;
        a.smp = targets.back();
        a.handle = handle;
        a.parentHandle = parent;
        a.sesTarget = sesTarget;
        adapter->AttachExpander(a);
        auto unit = std::make_shared<RecordingUnit>();
        unit->tag = uint8_t(sesTarget * 16);
        adapter->SetScsiUnit(0, uint8_t(sesTarget), unit);
        return unit;
    }
    void Make() {
        host->AddSasAdapter(adapter);
        sim::InstallHostSystem(host);
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    // Puts back the globals the tests change: `CardType` (changed by
    // UnknownCardTypeLeavesAnEmptyTree), the library state and the installed host. The frame is
    // destroyed and its events flushed first.
    void TearDown() override {
        if (frame) frame->Destroy();
        Flush();
        CardType = "SAS";
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // `at` throws if no adapter was added, so this is valid only after Make.
    std::string InstanceId() const { return host->Adapters().at(0).instanceId; }
};

TEST_F(InbandTreeFixture, RefreshBuildsTheTreeAndTransfersGoToTheSelection) {
    auto first = Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    // Handle 9 as parent places this expander under the first one, at SES target 1.
    auto second = Attach(0x5000D00D000000B0ULL, 10, 9, 1);
    Make();
    // Refresh builds the tree by `LinkKind`, so the kind is set first.
    frame->LinkKind = LINK_INBAND_SSP;
    SendMenu(frame, ID_REFRESH);
    Flush();

    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_EQ(ItemText(tree, root), "List Of Controllers");
    EXPECT_TRUE(tree->IsExpanded(root));
    auto controllers = Children(tree, root);
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(ItemText(tree, controllers[0]), "Tavrin SAS Host Adapter");
    auto expanders = Children(tree, controllers[0]);
    ASSERT_EQ(expanders.size(), 2u);
    EXPECT_EQ(ItemText(tree, expanders[0]), "Tavrin SAS Expander at (TargetId = 0, PathId = 0)");
    EXPECT_EQ(ItemText(tree, expanders[1]), "Tavrin SAS Expander at (TargetId = 1, PathId = 0)");

    // Item data tells its own kind.
    auto* controllerData = dynamic_cast<InbandTreeItemData*>(tree->GetItemData(controllers[0]));
    ASSERT_TRUE(controllerData);
    EXPECT_FALSE(controllerData->IsExpander());
    EXPECT_EQ(controllerData->Kind(), DeviceTreeItemData::Tree::Inband);
    auto* data = dynamic_cast<InbandTreeItemData*>(tree->GetItemData(expanders[1]));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->IsExpander());
    EXPECT_EQ(data->Handle.TargetId, 1u);
    EXPECT_EQ(data->Handle.ControllerIndex, 0u);
    EXPECT_EQ(std::string(data->Handle.DeviceInstanceId), InstanceId());

    // The first expander is the selection; the read goes to its target.
    EXPECT_EQ(tree->GetSelection(), expanders[0]);
    EXPECT_EQ(frame->LastExpanderItem, expanders[0]);
    std::vector<uint8_t> buffer(300, 0);
    int length = 220;
    ASSERT_EQ(frame->InbandReadBuffer(buffer.data(), INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length), 0);
    ASSERT_EQ(first->cdbs.size(), 1u);
    // READ BUFFER (0x3C) with mode 2 and buffer ID 10. Bytes 3–5 give offset 64 and bytes 6–8 give
    // allocation length 220, the length passed in.
    EXPECT_EQ(first->cdbs[0], (std::vector<uint8_t>{0x3C, 0x02, 10, 0, 0, 64, 0, 0, 220, 0}));
    // The first unit's tag is 0, so each byte equals its index.
    EXPECT_EQ(buffer[5], 5);

    // Choosing the second expander moves the transfers there.
    tree->SelectItem(expanders[1]);
    Flush();
    EXPECT_EQ(frame->LastExpanderItem, expanders[1]);
    // WRITE BUFFER (0x3B) must reach only the second unit; the first still has its one read.
    ASSERT_EQ(frame->InbandWriteBuffer(buffer.data(), 16, INBAND_BUFFER_BACKUP_FIRMWARE, 0), 0);
    ASSERT_EQ(second->cdbs.size(), 1u);
    EXPECT_EQ(second->cdbs[0][0], 0x3B);
    EXPECT_EQ(first->cdbs.size(), 1u);
    SaveScreenshot(frame, "inband_tree");
}

TEST_F(InbandTreeFixture, APageThreadSeesTheSelection) {
    Attach(0x5000D00D000000A0ULL, 9, 0, 2);
    Make();
    frame->LinkKind = LINK_INBAND_SSP;
    SendMenu(frame, ID_REFRESH);
    Flush();
    // The main thread keeps flushing events until `done`, and joins only then. A call that needs
    // the GUI thread can therefore finish while the page thread waits.
    std::atomic<bool> done{false};
    bool found = false;
    CDevHandleTreeItem item;
    std::thread page([&] {
        found = frame->SelectedInbandExpander(item);
        done = true;
    });
    while (!done) Flush();
    page.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(item.TargetId, 2u);
    EXPECT_TRUE(item.IsExpander());
}

TEST_F(InbandTreeFixture, UnknownCardTypeLeavesAnEmptyTree) {
    Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    Make();
    // Changed after Make, so the window starts normally and only the refresh sees the unknown
    // type.
    CardType = "Other";
    frame->LinkKind = LINK_INBAND_SSP;
    SeenBox seen;
    // The error box is answered with OK, and its caption, message and style are kept in `seen`.
    wxTEST_DIALOG(SendMenu(frame, ID_REFRESH), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Failure ..");
    EXPECT_EQ(seen.message, "Failed to build expander tree !!");
    EXPECT_TRUE(seen.style & wxICON_ERROR);
    EXPECT_FALSE(frame->PtrTreeCtrl->GetRootItem().IsOk());
    EXPECT_FALSE(frame->LastExpanderItem.IsOk());
}

TEST_F(InbandTreeFixture, ResetCommandResetsTheSelectedExpander) {
    Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    Make();
    SeenBox seen;
    // No `LinkKind` is set beforehand; the reset command itself switches to in-band SSP.
    wxTEST_DIALOG(SendMenu(frame, ID_SSP_RESET), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SSP);
    EXPECT_EQ(seen.message, "Reset successful \nWaiting for the host adapter to detect target expander.\n");
    EXPECT_EQ(expander.ResetCount(), 1u);
    // The tree was built again after the reset.
    wxTreeItemId root = frame->PtrTreeCtrl->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_EQ(Children(frame->PtrTreeCtrl, root).size(), 1u);
    EXPECT_TRUE(frame->LastExpanderItem.IsOk());
}

TEST_F(InbandTreeFixture, SmpTreeEmptiesTheControllerList) {
    Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    Make();
    frame->LinkKind = LINK_INBAND_SSP;
    SendMenu(frame, ID_REFRESH);
    ASSERT_EQ(frame->PtrInbandConnection->ControllerCount(), 1u);
    // After an SSP tree, an SMP refresh must clear the in-band controller list and relabel the
    // root.
    frame->LinkKind = LINK_INBAND_SMP;
    SendMenu(frame, ID_REFRESH);
    Flush();
    EXPECT_EQ(frame->PtrInbandConnection->ControllerCount(), 0u);
    EXPECT_EQ(ItemText(frame->PtrTreeCtrl, frame->PtrTreeCtrl->GetRootItem()), "Tavrin Corvane-Nexo Controllers");
}

}  // namespace
