// The Inband SMP menu: the SMP device tree in the window, the link's target and the
// expander reset over SMP, against the simulated host system.
#include <memory>
#include <vector>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/app/kalvexIds.h"
#include "src/device/SMPConnection.h"

namespace {


// All SMP targets share one simulated expander, so a write made through one target's address shows
// in the expander's memory. The targets are kept so tests can count the requests each one
// received. Tests call Attach for every expander first and Make afterwards, because Make adds the
// adapter to the host before the window is created.
struct SmpFixture : ::testing::Test {
    TempFolder folder;
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> host = std::make_shared<sim::HostSystem>();
    std::shared_ptr<sim::AdapterFirmware> adapter = std::make_shared<sim::AdapterFirmware>();
    std::vector<std::shared_ptr<sim::SmpTarget>> targets;
    kalvexFrame* frame = nullptr;

    // The default devices are attached once, when the fixture is constructed, before any target
    // wraps the expander.
    SmpFixture() { sim::AttachDefaultDevices(expander); }

    // handle, parent and parentPhy place the expander in the adapter's topology; parent 0 puts it
    // directly on the adapter. For example, Attach(...B0, 10, 9, 4) cascades B behind the expander
    // with handle 9, on phy 4. sesTarget is -1, so no expander has an enclosure-services target.
    std::shared_ptr<sim::SmpTarget> Attach(uint64_t address, uint16_t handle = 0, uint16_t parent = 0,
                                           uint8_t parentPhy = 0) {
        targets.push_back(std::make_shared<sim::SmpTarget>(expander, address));
        sim::ExpanderAttachment a;
        a.smp = targets.back();
        a.handle = handle;
        a.parentHandle = parent;
        a.parentPhy = parentPhy;
        a.sesTarget = -1;
        adapter->AttachExpander(a);
        return targets.back();
    }
    void Make() {
        host->AddSasAdapter(adapter);
        sim::InstallHostSystem(host);
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    // The library is initialised again while the simulated host is still installed; only then is
    // the host removed.
    void TearDown() override {
        if (frame) frame->Destroy();
        Flush();
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // Returns null when the frame has no connection or its connection is not an SMPConnection.
    SMPConnection* Link() { return dynamic_cast<SMPConnection*>(frame->PtrConnHandle.get()); }
    // Adds up the exchanges of all targets, so a test can show that an action sent no SMP request
    // to any of them.
    size_t SmpRequests() const {
        size_t n = 0;
        for (const auto& t : targets) n += t->Exchanges().size();
        return n;
    }
};

TEST_F(SmpFixture, BeginnerCommandBuildsTheTreeAndTargetsTheFirstExpander) {
    // A on the adapter, B cascaded behind A.
    Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    Attach(0x5000D00D000000B0ULL, 10, 9, 4);
    Make();
    SendMenu(frame, ID_SMP_BEGINNER);
    Flush();
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SMP);
    EXPECT_EQ(frame->UserMode, 1);

    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    wxTreeItemId root = tree->GetRootItem();
    ASSERT_TRUE(root.IsOk());
    EXPECT_EQ(ItemText(tree, root), "Tavrin Corvane-Nexo Controllers");
    auto adapters = Children(tree, root);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(ItemText(tree, adapters[0]), "Tavrin SAS Host Adapter");
    auto level1 = Children(tree, adapters[0]);
    ASSERT_EQ(level1.size(), 1u);
    EXPECT_EQ(ItemText(tree, level1[0]), "SAS Expander: 0x5000d00d 000000a0");
    auto level2 = Children(tree, level1[0]);
    ASSERT_EQ(level2.size(), 1u);
    EXPECT_EQ(ItemText(tree, level2[0]), "SAS Expander: 0x5000d00d 000000b0");
    EXPECT_TRUE(tree->IsExpanded(root));
    EXPECT_TRUE(tree->IsExpanded(level1[0]));

    // A is selected and is the link's target.
    EXPECT_EQ(tree->GetSelection(), level1[0]);
    EXPECT_EQ(frame->LastExpanderItem, level1[0]);
    auto* adapterData = dynamic_cast<SmpTreeItemData*>(tree->GetItemData(adapters[0]));
    ASSERT_TRUE(adapterData);
    EXPECT_FALSE(adapterData->IsExpander());
    SMPConnection* link = Link();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->HasAdapterHandle);
    EXPECT_EQ(link->AdapterHandle, adapterData->Handle.AdapterHandle);
    // The link holds the SAS address as eight bytes, most significant first: 0x5000D00D000000A0
    // becomes 50 00 D0 0D 00 00 00 A0.
    EXPECT_EQ(std::vector<uint8_t>(link->SasAddress, link->SasAddress + 8),
              (std::vector<uint8_t>{0x50, 0x00, 0xD0, 0x0D, 0x00, 0x00, 0x00, 0xA0}));

    // Choosing B makes B the target of the next operation.
    tree->SelectItem(level2[0]);
    EXPECT_EQ(frame->LastExpanderItem, level2[0]);
    // Selecting the item only updates LastExpanderItem. SelectSmpTarget copies the selected
    // expander's address into the link, which changes its last byte from 0xA0 to 0xB0.
    ASSERT_TRUE(frame->SelectSmpTarget());
    EXPECT_EQ(link->SasAddress[7], 0xB0);
    // The word is written straight into the expander's memory. It is then read back through the
    // link, and only target B records an exchange.
    ASSERT_TRUE(expander.Write32(0x500, 0x0B0B0B0B));
    uint32_t v = 0;
    ASSERT_EQ(link->ReadDword(0x500, &v), 0);
    EXPECT_EQ(v, 0x0B0B0B0Bu);
    EXPECT_EQ(targets[1]->Exchanges().size(), 1u);
    EXPECT_TRUE(targets[0]->Exchanges().empty());
    SaveScreenshot(frame, "smp_tree");
}

TEST_F(SmpFixture, FailedDiscoveryLeavesTheTree) {
    Attach(0x5000D00D00010000ULL);
    // Discovery fails on this node. The tree keeps its earlier single root, yet UserMode is still
    // set to 2.
    sim::AdapterNode odd;   // a SCSI adapter node the library cannot classify
    odd.instanceId = "XYZ\\SOMETHING\\0000";
    host->AddAdapter(odd);
    Make();
    wxTreeItemId root = frame->PtrTreeCtrl->AddRoot(wxString::FromAscii("earlier tree"));
    SendMenu(frame, ID_SMP_ADVANCED);
    EXPECT_EQ(frame->UserMode, 2);
    EXPECT_EQ(frame->PtrTreeCtrl->GetRootItem(), root);
    EXPECT_EQ(frame->PtrTreeCtrl->GetCount(), 1u);
}

TEST_F(SmpFixture, ResetWritesTheKeyAndRebuildsTheTree) {
    Attach(0x5000D00D00010000ULL);
    Make();
    SendMenu(frame, ID_SMP_BEGINNER);
    Flush();
    const unsigned resets = expander.ResetCount();
    // The root is renamed so that a rebuilt tree can be told apart from the old one by its root
    // text.
    frame->PtrTreeCtrl->SetItemText(frame->PtrTreeCtrl->GetRootItem(), wxString::FromAscii("stale"));
    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "Reset operation Successful \n");
    EXPECT_EQ(seen.caption, "Kalvex");
    EXPECT_EQ(expander.ResetCount(), resets + 1);
    EXPECT_EQ(expander.ArmRunControl(), 1);
    // The reset key went as one memory write to the reset register.
    auto x = targets[0]->Exchanges();
    ASSERT_FALSE(x.empty());
    // The whole last SMP request is compared byte for byte. Its second byte is the same 0xC2
    // function that the next test makes fail.
    EXPECT_EQ(x.back().request,
              (std::vector<uint8_t>{0x40, 0xC2, 0, 1, 0xC0, 0x00, 0x02, 0x00, 0x00, 0x00, 0xDE, 0xAD}));
    // A fresh tree with the expander selected again.
    EXPECT_EQ(ItemText(frame->PtrTreeCtrl, frame->PtrTreeCtrl->GetRootItem()), "Tavrin Corvane-Nexo Controllers");
    EXPECT_TRUE(frame->LastExpanderItem.IsOk());
    EXPECT_EQ(frame->PtrTreeCtrl->GetSelection(), frame->LastExpanderItem);
}

TEST_F(SmpFixture, ResetFailureAndNoTarget) {
    Attach(0x5000D00D00010000ULL);
    Make();
    SendMenu(frame, ID_SMP_BEGINNER);
    Flush();
    // The target answers the next 0xC2 request with a failure, once. The reset then shows two
    // boxes in order: a plain message, then an error.
    targets[0]->ForceFunctionResult(0xC2, sim::kSmpFunctionFailed, 1);
    SeenBox plain, error;
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &plain), ExpectBox(wxID_OK, &error));
    EXPECT_EQ(plain.message, "Write Failure Occured !!");
    EXPECT_EQ(plain.caption, "Message");
    EXPECT_EQ(error.message, "Reset operation failed !");
    EXPECT_EQ(error.caption, "Application Error");

    // An adapter node selected: no request at all.
    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    auto adapters = Children(tree, tree->GetRootItem());
    ASSERT_EQ(adapters.size(), 1u);
    // With LastExpanderItem cleared, an adapter selection has no earlier expander to fall back on.
    frame->LastExpanderItem = wxTreeItemId();   // nothing to fall back on
    // Selecting the adapter node itself raises a box, which is answered with OK.
    wxTEST_DIALOG(tree->SelectItem(adapters[0]), ExpectBox(wxID_OK, nullptr));
    ASSERT_EQ(tree->GetSelection(), adapters[0]);
    const size_t requests = SmpRequests();
    SeenBox none;
    wxTEST_DIALOG(SendMenu(frame, ID_SMP_RESET), ExpectBox(wxID_OK, &none));
    EXPECT_EQ(none.message, "No target expander selected");
    EXPECT_EQ(none.caption, "Message");
    EXPECT_EQ(SmpRequests(), requests);
}

}  // namespace
