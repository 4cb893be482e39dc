// The zone-mask page's logic: masks and boxes, mask texts, and the read and commit over
// EPP against the bench's phy registers.
#include <gtest/gtest.h>

#include <algorithm>

#include "BenchCore.h"
#include "StartUpBoard.h"
#include "sim/PhyRegisters.h"
#include "src/bootimage/zonePage.h"
#include "src/device/PhyBlocks.h"
#include "support/LinkRig.h"

namespace {

std::vector<int> Unchecked(const bool* checked) {
    std::vector<int> out;
    for (int p = 0; p < PHY_COUNT; ++p)
        if (!checked[p]) out.push_back(p);
    return out;
}

TEST(ZonePage, BoxesShowClearedBits) {
    bool checked[PHY_COUNT];
    ZoneBoxesFromMasks(0x5, 0x8, checked);
    EXPECT_EQ(Unchecked(checked), (std::vector<int>{0, 2, 35}));

    // Bits 4-31 of mask 1 stand for no box and are dropped on the way back.
    ZoneBoxesFromMasks(0x80000001, 0xFFFFFFF1, checked);
    EXPECT_EQ(Unchecked(checked), (std::vector<int>{0, 31, 32}));
    uint32_t mask0 = 1, mask1 = 1;
    ZoneMasksFromBoxes(checked, mask0, mask1);
    EXPECT_EQ(mask0, 0x80000001u);
    EXPECT_EQ(mask1, 0x1u);

    std::fill(checked, checked + PHY_COUNT, true);
    checked[33] = false;
    ZoneMasksFromBoxes(checked, mask0, mask1);
    EXPECT_EQ(mask0, 0u);
    EXPECT_EQ(mask1, 0x2u);
}

TEST(ZonePage, MaskTexts) {
    EXPECT_EQ(ZoneMaskText(0x5), "       5");
    EXPECT_EQ(ZoneMaskText(0xABCDEF12), "abcdef12");
    EXPECT_EQ(ZoneMaskText(0), "       0");

    EXPECT_EQ(ZonePhyItem(35), "Phy 35");
    EXPECT_EQ(ZoneCheckBoxLabel(0), "Phy 0 Zone Enable");
}

// A core on EPP with the masks of a few phys set in the bench's registers.
struct ZoneBench : ::testing::Test {
    BenchCore b;
    sim::PhyRegisters& phys = *b.devices.phys;

    ZoneBench() {
        phys.SetPhy(4, ZONE_MASK0, 0x5);
        phys.SetPhy(4, ZONE_MASK1, 0x8);
        phys.SetPhy(9, 0x300, 0x12345678);   // another register of the block
    }
    void Load() {
        b.core.ReadZoneMasks();
        b.core.CheckZoneLink();
    }
    unsigned PhyBlockWrites() {
        unsigned n = 0;
        for (const sim::BusAccess& a : b.bench.expander().Accesses())
            if (a.kind == sim::BusAccess::Write && a.address >= PHY_REGS_BASE &&
                a.address < PHY_REGS_BASE + PHY_COUNT * PHY_REGS_STRIDE)
                ++n;
        return n;
    }
};

TEST_F(ZoneBench, EditsStayInTheCopyUntilTheCommit) {
    Load();
    EXPECT_TRUE(b.core.ZoneBlocksValid);
    EXPECT_TRUE(b.core.ConnVerified);
    EXPECT_TRUE(b.ui.boxes.empty());
    bool checked[PHY_COUNT];
    b.core.ZoneBoxesOfPhy(4, checked);
    EXPECT_EQ(Unchecked(checked), (std::vector<int>{0, 2, 35}));

    // Box 33 unchecked for phy 4; phy 6 gets typed texts.
    checked[33] = false;
    b.core.StoreZoneMasksFromBoxes(4, checked);
    EXPECT_EQ(b.core.ZoneMask(4, 1), 0xAu);
    b.core.StoreZoneMaskTexts(6, "ffffffff", "ffffffff");
    b.core.ZoneBoxesOfPhy(6, checked);
    EXPECT_EQ(Unchecked(checked).size(), size_t(PHY_COUNT));
    b.bench.expander().ClearAccesses();
    EXPECT_EQ(phys.Phy(4, ZONE_MASK1), 0x8u);

    // No: every register of all 36 blocks goes back, the option records stay as they were.
    const std::vector<uint8_t> seeprom = b.SeepromImage(512);
    b.ui.answers = {kx::BoxAnswer::No};
    EXPECT_EQ(b.core.CommitZoneMasks(4, "       5", "       a"), 0);
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0].caption, "Save zone mask to SEEPROM?");
    EXPECT_EQ(b.ui.boxes[0].text, "Save zone mask for all phys to option records in SEEPROM?");
    EXPECT_EQ(b.ui.boxes[0].buttons, kx::BoxButtons::YesNo);
    EXPECT_EQ(PhyBlockWrites(), unsigned(PHY_BLOCK_WORDS));
    EXPECT_EQ(phys.Phy(4, ZONE_MASK0), 0x5u);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK1), 0xAu);
    EXPECT_EQ(phys.Phy(6, ZONE_MASK1), 0xFFFFFFFFu);
    EXPECT_EQ(phys.Phy(9, 0x300), 0x12345678u);
    EXPECT_EQ(b.SeepromImage(512), seeprom);
    EXPECT_FALSE(b.core.ConnVerified);
}

// A mask text that is not 1 to 8 hex digits is refused before anything is written.
TEST_F(ZoneBench, MaskTextsThatAreNoHexNumberAreRefused) {
    Load();
    const std::vector<uint8_t> seeprom = b.SeepromImage(512);
    const std::string mask0 = "Invalid Hex Mask 0\nThe Hex Mask 0 should be 1 to 8 hex digits\n";
    const std::string mask1 = "Invalid Hex Mask 1\nThe Hex Mask 1 should be 1 to 8 hex digits\n";
    const struct {
        const char* mask0;
        const char* mask1;
        std::string box;
    } cases[] = {
        {"xyz", "8", mask0}, {"", "8", mask0}, {"12zz", "8", mask0}, {"5", "123456789", mask1}, {"5", "0x", mask1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mask0) + "|" + c.mask1);
        b.ui.boxes.clear();
        b.bench.expander().ClearAccesses();
        EXPECT_EQ(b.core.CommitZoneMasks(4, c.mask0, c.mask1), STATUS_FAILED);
        EXPECT_EQ(b.ui.BoxTexts(), std::vector<std::string>{c.box});   // no question either
        EXPECT_EQ(PhyBlockWrites(), 0u);
        EXPECT_EQ(b.core.ZoneMask(4, 0), 0x5u);
        EXPECT_EQ(b.core.ZoneMask(4, 1), 0x8u);
    }
    EXPECT_EQ(b.SeepromImage(512), seeprom);

    // With 0x and eight digits the whole mask is taken.
    b.ui.answers = {kx::BoxAnswer::No};
    EXPECT_EQ(b.core.CommitZoneMasks(4, "0x12345678", " 0X8 "), 0);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK0), 0x12345678u);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK1), 0x8u);
}

TEST_F(ZoneBench, YesAlsoSavesTheMasksAsOptionRecords) {
    Load();
    EXPECT_EQ(b.core.CommitZoneMasks(4, "0", "8"), 0);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK0), 0u);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK1), 0x8u);
    EXPECT_NE(b.Log().find("INFO: \nDone....\n"), std::string::npos) << b.Log();
    // An expander started from the SEEPROM loads phy 4's new masks.
    const StartUpBoard board(*b.devices.seeprom);
    ASSERT_TRUE(board.taken);
    EXPECT_EQ(board.Mask(4, 0), 0u);
    EXPECT_EQ(board.Mask(4, 1), 0x8u);
}

TEST_F(ZoneBench, NoExpanderRefusesTheWriteBack) {
    b.bench.epp()->SetNoExpander(true);
    Load();
    EXPECT_FALSE(b.core.ZoneBlocksValid);
    EXPECT_NE(b.Log().find("ERROR: Could not read the phy registers from the Expander....\n"), std::string::npos);
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0].text.rfind("Could not connect to the Expander", 0), 0u);

    b.bench.epp()->SetNoExpander(false);
    b.ui.boxes.clear();
    b.bench.expander().ClearAccesses();
    EXPECT_EQ(b.core.CommitZoneMasks(4, "1", "1"), -1);
    EXPECT_EQ(PhyBlockWrites(), 0u);
    EXPECT_EQ(b.ui.BoxTexts(),
              std::vector<std::string>{"Zone masks not written: the phy registers were not read from the Expander.\n"});
    EXPECT_EQ(phys.Phy(4, ZONE_MASK0), 0x5u);
}

TEST_F(ZoneBench, AWrongTargetRefusesTheWriteBack) {
    b.bench.expander().SetResetVector(sim::Expander::ResetVector::Zero);
    Load();
    EXPECT_FALSE(b.core.ZoneBlocksValid);
    b.ui.boxes.clear();
    EXPECT_EQ(b.core.CommitZoneMasks(4, "1", "1"), -1);
    EXPECT_EQ(phys.Phy(4, ZONE_MASK0), 0x5u);
}

TEST_F(ZoneBench, AFailedWriteIsReportedAndSavesNothing) {
    Load();
    const std::vector<uint8_t> seeprom = b.SeepromImage(512);
    b.bench.expander().FailAccess(100, true);
    EXPECT_EQ(b.core.CommitZoneMasks(4, "1", "1"), STATUS_EPP_TIMEOUT);
    EXPECT_EQ(b.ui.BoxTexts(), (std::vector<std::string>{"Save zone mask for all phys to option records in SEEPROM?",
                                                         "Could not write the phy registers to the Expander....\n"}));
    EXPECT_NE(b.Log().find("ERROR: Could not write the phy registers to the Expander....\n"), std::string::npos);
    b.bench.expander().FailAccess(0);
    EXPECT_EQ(b.SeepromImage(512), seeprom);
}

// Over the console a write to a bus that no longer answers is answered all the same. The
// bus stops for good at the write-back's first and at its last write: the commit fails with
// its own text after the link check's, and the Yes answer saves nothing to the SEEPROM.
TEST(ZoneSerial, ACommitOverABusThatStopsFailsAndSavesNothing) {
    const uint32_t lastWrite = PHY_REGS_BASE + (PHY_COUNT - 1) * PHY_REGS_STRIDE + PHY_REGS_STRIDE - 4;
    for (uint32_t cutAt : {PHY_REGS_BASE, lastWrite}) {
        SCOPED_TRACE(cutAt);
        LinkRig r(LINK_SERIAL);
        r.core.ReadZoneMasks();
        ASSERT_TRUE(r.core.ZoneBlocksValid) << r.Log();
        const std::vector<uint8_t> seeprom = r.devices.seeprom->Contents(0, 2048);
        r.bench.expander().FailWriteTo(cutAt, 1, true);
        r.ui.answers = {kx::BoxAnswer::Yes};
        EXPECT_EQ(r.core.CommitZoneMasks(4, "1", "8"), STATUS_FAILED);
        EXPECT_EQ(r.ui.BoxTexts(),
                  (std::vector<std::string>{"Save zone mask for all phys to option records in SEEPROM?",
                                            "Wrong Target\nConnection to the Expander could not be established\n",
                                            "Could not write the phy registers to the Expander....\n"}));
        EXPECT_NE(r.Log().find("ERROR: Could not write the phy registers to the Expander....\n"), std::string::npos);
        EXPECT_EQ(r.devices.seeprom->Contents(0, 2048), seeprom);
    }
}

TEST_F(ZoneBench, PhysOutsideTheTableAreIgnored) {
    Load();
    b.core.SetZoneMasks(-1, 1, 1);
    b.core.SetZoneMasks(PHY_COUNT, 1, 1);
    b.core.StoreZoneMaskTexts(PHY_COUNT, "1", "1");
    EXPECT_EQ(b.core.ZoneMask(PHY_COUNT, 0), 0u);
    EXPECT_EQ(b.core.ZoneMask(-1, 1), 0u);
}

}  // namespace
