// An image write stays inside this expander's slot of the SEEPROM (up to the next image
// the vectors name), and repeated zone commits keep at most one write per zone-mask register.
#include <gtest/gtest.h>

#include <map>

#include "BenchCore.h"
#include "StartUpBoard.h"
#include "sim/PhyRegisters.h"
#include "src/bootimage/zonePage.h"
#include "src/device/PhyBlocks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// This expander's slot with the default vectors: base 64 up to the image at 2112.
constexpr uint32_t kSlotStart = 64;
constexpr uint32_t kSlotEnd = 2112;

// Bytes of the SEEPROM outside [start, end) that differ between two copies.
size_t ChangedOutside(const Bytes& before, const Bytes& after, uint32_t start, uint32_t end) {
    size_t n = 0;
    for (uint32_t i = 0; i < before.size(); ++i)
        if ((i < start || i >= end) && before[i] != after[i]) ++n;
    return n;
}

// What the expander loads at start-up from a list: every value written to each dword
// address, in stream order (WR_BLOCK words go to consecutive dwords).
std::map<uint32_t, std::vector<uint32_t>> WritesByAddress(const OptionItems& items) {
    std::map<uint32_t, std::vector<uint32_t>> writes;
    uint32_t base = 0;
    for (size_t i = 0; i < items.size();) {
        const uint32_t h = *items[i].PtrWord;
        const int words = OptionDataWordCount(h);
        if (OptionRecordKind(h) == SET_ADDRESS) base = OptionSetAddressBase(h);
        for (int k = 0; k < words && i + 1 + k < items.size(); ++k)
            writes[base + OptionWriteOffset(h) + 4 * uint32_t(k)].push_back(*items[i + 1 + k].PtrWord);
        i += 1 + size_t(words);
    }
    return writes;
}

uint32_t ZoneRegister(int phy, uint32_t offset) { return PHY_REGS_BASE + uint32_t(phy) * PHY_REGS_STRIDE + offset; }

struct ZoneCommits : ::testing::Test {
    BenchCore b;
    sim::PhyRegisters& phys = *b.devices.phys;

    // Every phy masked: each sees only itself.
    ZoneCommits() {
        for (int p = 0; p < PHY_COUNT; ++p) {
            phys.SetPhy(unsigned(p), ZONE_MASK0, p < 32 ? ~(1u << p) : 0xFFFFFFFFu);
            phys.SetPhy(unsigned(p), ZONE_MASK1, p < 32 ? 0xFu : 0xFu & ~(1u << (p - 32)));
        }
        b.core.ReadZoneMasks();
        b.core.CheckZoneLink();
    }
    int Commit(int phy) {
        return b.core.CommitZoneMasks(phy, ZoneMaskText(b.core.ZoneMask(phy, 0)),
                                      ZoneMaskText(b.core.ZoneMask(phy, 1)));
    }
    Bytes Seeprom() const { return b.devices.seeprom->Contents(0, sim::kSeepromSize); }
    // The records this expander's image holds now, as the expander would apply them.
    std::map<uint32_t, std::vector<uint32_t>> StoredWrites() {
        int length = 0;
        EXPECT_EQ(b.core.ReadSeepromImage(ImageBuffer, &length), 0) << b.Log();
        return WritesByAddress(b.core.OptionItemList);
    }
};

TEST_F(ZoneCommits, RepeatedCommitsStayInTheSlotAndKeepTheImageLength) {
    const Bytes before = Seeprom();
    std::vector<int> lengths;
    std::vector<size_t> changedOutside;
    for (int commit = 0; commit < 6; ++commit) {
        ASSERT_EQ(Commit(0), 0);
        lengths.push_back(b.core.ImageLength);
        changedOutside.push_back(ChangedOutside(before, Seeprom(), kSlotStart, kSlotEnd));
    }
    // The bench's stream and one record of 10 bytes per phy (the other mask is the one its
    // broadcast writes load), after the first commit as after the sixth.
    const int first = int(sim::DefaultSeepromImage(0).size()) + PHY_COUNT * 10;
    EXPECT_EQ(lengths, std::vector<int>(6, first));
    EXPECT_EQ(changedOutside, std::vector<size_t>(6, 0));
    EXPECT_EQ(b.Log().find("ERROR"), std::string::npos) << b.Log();

    // At most one write per zone-mask register, and every phy's masks loaded at start-up;
    // the bench's own records as they were.
    auto writes = StoredWrites();
    const StartUpBoard board(*b.devices.seeprom);
    ASSERT_TRUE(board.taken);
    std::vector<uint32_t> wrong;   // registers written more than once or not loaded with their mask
    for (int p = 0; p < PHY_COUNT; ++p)
        for (int k = 0; k < 2; ++k) {
            const uint32_t reg = k == 0 ? ZONE_MASK0 : ZONE_MASK1;
            if (writes[ZoneRegister(p, reg)].size() > 1 || board.Mask(p, k) != phys.Phy(unsigned(p), reg))
                wrong.push_back(ZoneRegister(p, reg));
        }
    EXPECT_EQ(wrong, std::vector<uint32_t>{});
    EXPECT_EQ(writes[0xC0010148], (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(writes[0xC001014C], std::vector<uint32_t>{0xF});
    EXPECT_EQ(writes[0xC0040334], std::vector<uint32_t>{0});
}

// A phy whose masks went back to 0 leaves no old mask to be loaded at start-up; the
// records of the other phys and the bench's own stay in their order.
TEST_F(ZoneCommits, MasksClearedLaterAreNotLoadedAgain) {
    ASSERT_EQ(Commit(0), 0);
    const int length = b.core.ImageLength;
    ASSERT_EQ(b.core.CommitZoneMasks(4, "0", "0"), 0);
    ASSERT_EQ(b.core.CommitZoneMasks(33, "0", "3"), 0);
    // Under the broadcast writes a cleared mask needs a record of its own (10 bytes), once.
    const int cleared = b.core.ImageLength;
    EXPECT_EQ(cleared, length + 2 * 10);
    ASSERT_EQ(b.core.CommitZoneMasks(33, "0", "3"), 0);
    EXPECT_EQ(b.core.ImageLength, cleared);
    const StartUpBoard board(*b.devices.seeprom);
    ASSERT_TRUE(board.taken);
    EXPECT_EQ((std::vector<uint32_t>{board.Mask(4, 0), board.Mask(4, 1), board.Mask(33, 0), board.Mask(33, 1)}),
              (std::vector<uint32_t>{0, 0, 0, 3}));

    auto writes = StoredWrites();
    for (uint32_t reg : {ZoneRegister(4, ZONE_MASK0), ZoneRegister(4, ZONE_MASK1), ZoneRegister(33, ZONE_MASK0)}) {
        SCOPED_TRACE(reg);
        EXPECT_LE(writes[reg].size(), 1u);
        EXPECT_EQ(writes[reg], std::vector<uint32_t>(writes[reg].size(), 0));
    }
    EXPECT_EQ(writes[ZoneRegister(33, ZONE_MASK1)], std::vector<uint32_t>{3});
    EXPECT_EQ(writes[ZoneRegister(5, ZONE_MASK0)], std::vector<uint32_t>{~(1u << 5)});
    const auto& items = b.core.OptionItemList;
    ASSERT_GE(items.size(), 9u);
    EXPECT_EQ(OptionSetAddressBase(*items[0].PtrWord), 0xC0010000u);
    EXPECT_EQ(OptionSetAddressBase(*items[6].PtrWord), 0xC0040000u);
    EXPECT_EQ(OptionWriteOffset(*items[7].PtrWord), 0x334u);
}

// The vectors give this expander 512 bytes (base 64, the next image at 576).
struct SmallSlot : ::testing::Test {
    BenchCore b;
    SmallSlot() { b.devices.seeprom->Load(0, {0x81, 0x89, 0xC1, 0xE1}); }
    Bytes Seeprom() const { return b.devices.seeprom->Contents(0, sim::kSeepromSize); }
    Bytes RxpFile(size_t size) const {
        Bytes image = sim::DefaultSeepromImage(0);
        image.resize(size, 0);
        SetSeepromImageChecksums(image.data(), int(size));
        return image;
    }
    int Download(const Bytes& file) {
        WriteBytes(b.Path("image.rxp"), file);
        b.ui.files = {b.Path("image.rxp")};
        return b.core.DownloadBinaryFileToSeeprom();
    }
};

TEST_F(SmallSlot, AnRxpImageLongerThanTheSlotIsRefusedWithNothingWritten) {
    const Bytes before = Seeprom();
    const unsigned pageWrites = b.devices.seeprom->PageWrites();
    EXPECT_EQ(Download(RxpFile(513)), STATUS_FAILED);
    EXPECT_EQ(b.devices.seeprom->PageWrites(), pageWrites);
    EXPECT_EQ(Seeprom(), before);
    const std::string refusal = "Image of 513 bytes does not fit in this Expander's SEEPROM space of 512 bytes.\n";
    EXPECT_EQ(b.ui.BoxTexts(), (std::vector<std::string>{
                                   "This file contents will be copied into SEEPROM." + b.Path("image.rxp") +
                                       " Continue ?",
                                   refusal, "Write to SEEPROM failed\n"}));
    EXPECT_NE(b.Log().find("ERROR: " + refusal), std::string::npos) << b.Log();
    EXPECT_EQ(b.Log().find("completed successfully"), std::string::npos);
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);

    // An image that fills the slot exactly is written; the next image stays as it was.
    const Bytes fits = RxpFile(512);
    EXPECT_EQ(Download(fits), 0) << b.Log();
    EXPECT_EQ(b.devices.seeprom->Contents(64, 512), fits);
    EXPECT_EQ(ChangedOutside(before, Seeprom(), 64, 576), 0u);
}

}  // namespace
