// What the SEEPROM writes of the two boot-image pages send: only the image read or loaded
// since the page was built, with the page's edits, whatever ran in between.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchCore.h"
#include "NexoLib/NexoLib.h"
#include "sim/host/HostSystem.h"
#include "src/bootimage/advancedPage.h"
#include "src/bootimage/beginnerPage.h"
#include "src/device/CInband.h"
#include "src/device/FlashDriver.h"
#include "src/device/inBandOperations.h"
#include "src/device/smpTree.h"
#include "support/ExpanderLink.h"

namespace {

// A core whose Beginner page is a set of values, with the device trees' selections.
class BeginnerCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    bool ReadBeginnerControls(BeginnerPageValues& values) override {
        values = page;
        return true;
    }
    void ShowBeginnerControls(const BeginnerPageValues& values) override { page = values; }
    const CHandleTreeItem* SelectedSmpExpander() override { return smpItem; }
    bool SelectedInbandExpander(CDevHandleTreeItem& item) override {
        if (!inbandItem) return false;
        item = *inbandItem;
        return true;
    }
    BeginnerPageValues page;
    const CHandleTreeItem* smpItem = nullptr;
    const CDevHandleTreeItem* inbandItem = nullptr;
};

// The default bench's expander behind the EPP bridge and, for the in-band SSP link, behind
// the default host adapter's enclosure-services target.
struct LinkBench {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{EppOnlyBench()};
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    sim::DefaultHost host;
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    BeginnerCore core{&ui};
    TempFolder folder;
    uint32_t adapter = 1;
    CHandleTreeItem smpItem{&adapter, 9};
    CDevHandleTreeItem inbandItem;

    explicit LinkBench(uint8_t kind) {
        core.PtrTextCtrl = log;
        core.LinkKind = kind;
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;
        if (kind == LINK_INBAND_SSP) {
            host = sim::BuildDefaultHostSystem(bench.expander());
            sim::InstallHostSystem(host.host);
            core.InitInbandAccess();
            core.PtrInbandConnection->Print = [](const std::string&) {};
            if (core.DiscoverInbandControllers() != 0) return;
            InbandTree tree = BuildInbandTreeModel(*core.PtrInbandConnection);
            if (tree.Selected < 0) return;
            inbandItem = tree.Nodes[size_t(tree.Selected)].Item;
            core.inbandItem = &inbandItem;
            return;
        }
        if (kind == LINK_EPP) core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
        else core.PtrConnHandle = std::make_unique<ExpanderLink>(bench.expander());
        core.PtrConnHandle->Open();
        core.OnConnectionChanged(core.PtrConnHandle.get());
        if (kind == LINK_INBAND_SMP) core.smpItem = &smpItem;
    }
    ~LinkBench() {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
        if (host.host) {
            NexoLibInit();
            sim::InstallHostSystem(nullptr);
        }
    }
    std::string Path(const std::string& name) const { return (folder.Path() / name).string(); }
    std::vector<uint8_t> SeepromImage() const {
        return devices.seeprom->Contents(64, uint32_t(sim::DefaultSeepromImage(0).size()));
    }
};

const struct {
    const char* name;
    uint8_t kind;
} kBeginnerLinks[] = {{"EPP", LINK_EPP}, {"serial", LINK_SERIAL}, {"SMP", LINK_INBAND_SMP}, {"in-band SSP", LINK_INBAND_SSP}};

// A header whose sequence number is wrong, at the start of the option-record stream.
constexpr uint32_t kStreamStart = 64 + BOOT_RECORD_SIZE;
constexpr uint8_t kBadHeader = 0xFF;

// Read the SEEPROM on the Beginner page, upload the firmware, read its version, upload the
// manufacturing region, edit the vendor and write: the SEEPROM holds what was read with
// that edit, and the page's text file is the same before and after the flash operations.
TEST(SeepromImageHeld, BeginnerWriteAfterFlashOperationsSendsTheImageRead) {
    for (const auto& link : kBeginnerLinks) {
        SCOPED_TRACE(link.name);
        LinkBench b(link.kind);
        ASSERT_TRUE(link.kind != LINK_INBAND_SSP || b.core.inbandItem) << "no in-band expander";
        const std::vector<uint8_t> before = b.SeepromImage();
        b.core.UserMode = 1;
        ASSERT_EQ(b.core.ReadSeepromBeginner(), 0) << b.log->Text();
        ASSERT_EQ(b.core.page.Text[ROW_VENDOR], "SIMBENCH");
        b.ui.files = {b.Path("before.dat")};
        ASSERT_EQ(b.core.SaveToTextFile(), 0) << b.log->Text();

        b.ui.files = {b.Path("fw.bin")};
        b.core.UploadFirmware(REGION_FIRMWARE);
        ASSERT_NE(b.log->Text().find("Uploaded Firmware Successfully"), std::string::npos) << b.log->Text();
        b.core.FirmwareVersion();
        ASSERT_NE(b.log->Text().find("Current Firmware Version is"), std::string::npos) << b.log->Text();
        b.ui.files = {b.Path("mfg.bin")};
        b.core.UploadMfg();
        ASSERT_NE(b.log->Text().find("Uploading MFG Image Successful"), std::string::npos) << b.log->Text();

        b.ui.files = {b.Path("after.dat")};
        ASSERT_EQ(b.core.SaveToTextFile(), 0) << b.log->Text();
        EXPECT_EQ(ReadText(b.Path("after.dat")), ReadText(b.Path("before.dat")));

        b.core.page.Text[ROW_VENDOR] = "EDITED";
        b.log->Clear();
        ASSERT_EQ(b.core.WriteSeepromBeginner(), 0) << b.log->Text();
        std::vector<uint8_t> expected = before;
        const uint8_t vendor[8] = {'E', 'D', 'I', 'T', 'E', 'D', 0, 0};
        std::memcpy(expected.data() + 20, vendor, 8);
        // The bench's SpinMode 1 shows as "Immediate Mode", which the page writes as 0.
        ASSERT_EQ(expected[83], 0x01);
        expected[83] = 0x00;
        uint8_t sum = 0;
        for (int i = 0; i < BOOT_RECORD_SIZE - 1; ++i) sum = uint8_t(sum + expected[size_t(i)]);
        expected[BOOT_RECORD_SIZE - 1] = uint8_t(0x100 - sum);
        EXPECT_EQ(b.SeepromImage(), expected);
    }
}

// A read that fails after the boot record (at the option records) holds no image: the
// write that follows is refused and sends nothing.
TEST(SeepromImageHeld, ABeginnerReadThatFailsHoldsNoImage) {
    for (const auto& link : kBeginnerLinks) {
        SCOPED_TRACE(link.name);
        LinkBench b(link.kind);
        ASSERT_TRUE(link.kind != LINK_INBAND_SSP || b.core.inbandItem) << "no in-band expander";
        b.devices.seeprom->Load(kStreamStart, {kBadHeader});
        const std::vector<uint8_t> before = b.SeepromImage();
        b.core.UserMode = 1;
        EXPECT_NE(b.core.ReadSeepromBeginner(), 0);
        EXPECT_EQ(b.core.ImageLength, 0);
        b.ui.boxes.clear();
        EXPECT_NE(b.core.WriteSeepromBeginner(), 0);
        ASSERT_FALSE(b.ui.boxes.empty());
        EXPECT_EQ(b.ui.boxes.back().text, "No image loaded");   // after the serial link's question
        EXPECT_EQ(b.SeepromImage(), before);
    }
}

// The Advanced write sends the cells only when they show an image read from the SEEPROM or
// a text file since the page was built; otherwise it says so and touches nothing.
TEST(SeepromImageHeld, AdvancedWriteNeedsAnImageShownSinceThePageWasBuilt) {
    const struct {
        const char* since;
        std::function<void(BenchCore&)> run;
        bool writes;
    } cases[] = {
        {"nothing", [](BenchCore&) {}, false},
        {"Save to Binary File",
         [](BenchCore& b) {
             b.ui.files = {b.Path("saved.rxp")};
             ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0);
         },
         false},
        {"Download from Binary File",
         [](BenchCore& b) {
             WriteBytes(b.Path("load.rxp"), sim::DefaultSeepromImage(0));
             b.ui.files = {b.Path("load.rxp")};
             ASSERT_EQ(b.core.DownloadBinaryFileToSeeprom(), 0);
         },
         false},
        {"a read that failed at the option records",
         [](BenchCore& b) {
             b.devices.seeprom->Load(kStreamStart, {kBadHeader});
             ASSERT_NE(b.core.ReadSeepromAdvanced(), 0);
         },
         false},
        {"a read, then the page built again",
         [](BenchCore& b) {
             ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0);
             b.core.BeginAdvancedPage();
         },
         false},
        {"Read from SEEPROM", [](BenchCore& b) { ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0); }, true},
        {"Read from Text File",
         [](BenchCore& b) {
             b.ui.files = {GoldenPath("bench-image.dat")};
             ASSERT_EQ(b.core.ReadFromTextFile(), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since);
        BenchCore b;
        b.core.BeginAdvancedPage();
        c.run(b);
        const std::vector<uint8_t> before = b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size()));
        b.ui.boxes.clear();
        b.log->Clear();
        b.bench.expander().ClearAccesses();
        const int result = b.core.WriteSeepromAdvanced();
        if (c.writes) {
            EXPECT_EQ(result, 0) << b.Log();
            continue;
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(b.ui.BoxTexts(), std::vector<std::string>{"No image loaded"});
        if (!b.ui.boxes.empty()) {
            EXPECT_EQ(b.ui.boxes[0].caption, "Application Error");
        }
        EXPECT_TRUE(b.bench.expander().Accesses().empty());
        EXPECT_EQ(b.SeepromImage(uint32_t(before.size())), before);
    }
}

// The list the Advanced page shows is the list its write sends: a file save (which reads
// the SEEPROM's own records) and a read that fails leave the page's list as it was.
TEST(SeepromImageHeld, TransfersThatShowNothingKeepThePagesOptionRecords) {
    const struct {
        const char* transfer;
        std::function<void(BenchCore&)> run;
    } cases[] = {
        {"Save to Binary File",
         [](BenchCore& b) {
             b.ui.files = {b.Path("saved.rxp")};
             ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0);
         }},
        {"a read that failed at the option records",
         [](BenchCore& b) {
             b.devices.seeprom->Load(kStreamStart, {kBadHeader});
             ASSERT_NE(b.core.ReadSeepromAdvanced(), 0);
         }},
        {"a Beginner read that failed at the option records",
         [](BenchCore& b) {
             b.devices.seeprom->Load(kStreamStart, {kBadHeader});
             ASSERT_NE(b.core.ReadSeepromBeginner(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transfer);
        BenchCore b;
        b.core.BeginAdvancedPage();
        ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
        ASSERT_GE(b.core.AddOptionRecord(0x1000, 0x1234), 0);
        b.core.RefreshOptionRecordList();
        const std::vector<std::string> shown = b.core.OptionListLines;
        const uint8_t seq = b.core.OptionRecordSeq;
        c.run(b);
        EXPECT_EQ(OptionRecordListLines(b.core.OptionItemList), shown);
        EXPECT_EQ(b.core.OptionRecordSeq, seq);
    }
}

}  // namespace
