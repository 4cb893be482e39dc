// A zone commit as the expander takes it: after the commit, a freshly started expander
// applies the SEEPROM's option records in order (broadcast block included) and loads the
// committed mask into every zone-mask register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BenchCore.h"
#include "StartUpBoard.h"
#include "src/bootimage/zonePage.h"
#include "src/device/PhyBlocks.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBroadcast = 0xC0010000;
uint32_t PhyBlock(int phy) { return PHY_REGS_BASE + uint32_t(phy) * PHY_REGS_STRIDE; }

// An option-record stream, sequence numbers counted from 1.
struct Stream {
    Bytes bytes;
    unsigned seq = 1;
    void Header(unsigned kind, uint8_t low, uint8_t b1, uint8_t b2) {
        bytes.push_back(uint8_t((seq & 3) << 6 | kind << 4 | (low & 0x0F)));
        bytes.push_back(b1);
        bytes.push_back(b2);
        seq = (seq + 1) & 3;
    }
    void Word(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    }
    // SET_ADDRESS of the 4 KB page holding address.
    Stream& At(uint32_t address) {
        Header(1, uint8_t(address >> 28), uint8_t(address >> 20), uint8_t(address >> 12));
        return *this;
    }
    // A write at address, inside the page of the last At.
    Stream& Dword(uint32_t address, uint32_t value, uint8_t enables = 0x0F) {
        Header(2, uint8_t(address >> 8), enables, uint8_t(address));
        Word(value);
        return *this;
    }
    Stream& Block(uint32_t address, const std::vector<uint32_t>& values) {
        Header(3, uint8_t(address >> 8), uint8_t(values.size()), uint8_t(address));
        for (uint32_t v : values) Word(v);
        return *this;
    }
};

// The bench's expander with this image, started, and the zone page built from it.
struct StartedBench {
    BenchCore b;
    explicit StartedBench(const Bytes& stream) {
        Bytes image = sim::DefaultBootRecord(0);
        image.insert(image.end(), stream.begin(), stream.end());
        uint8_t sum = 0;
        for (uint8_t x : stream) sum = uint8_t(sum + x);
        image.push_back(0);
        image.push_back(uint8_t(0x100 - sum));
        b.devices.seeprom->Load(64, image);
        EXPECT_TRUE(b.bench.expander().PowerOn());
        b.core.ReadZoneMasks();
        b.core.CheckZoneLink();
        EXPECT_TRUE(b.core.ZoneBlocksValid) << b.Log();
    }

    // The zone-mask registers where an expander started with this SEEPROM differs from the
    // committed masks ("" when it loads them all).
    std::string NotLoadedAsCommitted() {
        const StartUpBoard board(*b.devices.seeprom);
        if (!board.taken) return "the image is not taken";
        std::string out;
        for (int p = 0; p < PHY_COUNT; ++p)
            for (int k = 0; k < 2; ++k) {
                const uint32_t loaded = board.Mask(p, k);
                if (loaded != b.core.ZoneMask(p, k))
                    out += "phy " + std::to_string(p) + " mask " + std::to_string(k) + " loads" +
                           ZoneMaskText(loaded) + " for" + ZoneMaskText(b.core.ZoneMask(p, k)) + "; ";
            }
        return out;
    }
};

TEST(ZoneStartUp, TheCommittedMaskIsLoadedAndTheImageKeepsItsLength) {
    const uint32_t phy3 = PhyBlock(3), phy7 = PhyBlock(7);
    const struct {
        const char* name;
        Bytes stream;
        uint32_t mask0, mask1;   // committed for phy 3
    } cases[] = {
        {"phy record, then broadcast",
         Stream().At(phy3).Dword(phy3 + ZONE_MASK0, 5).At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).bytes,
         8, 0},
        {"broadcast, then phy record",
         Stream().At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).At(phy3).Dword(phy3 + ZONE_MASK0, 5).bytes,
         8, 0},
        {"the bench's own records", sim::DefaultOptionRecordStream(), 8, 0xF},
        {"one byte lane broadcast after the phy record",
         Stream().At(phy3).Dword(phy3 + ZONE_MASK0, 5).At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFF, 0x1).bytes,
         8, 0},
        {"a block broadcast after both phy writes",
         Stream()
             .At(phy3).Dword(phy3 + ZONE_MASK0, 5).Dword(phy3 + ZONE_MASK1, 2)
             .At(kBroadcast).Block(kBroadcast + ZONE_MASK0, {0xFFFFFFFF, 0xF})
             .bytes,
         8, 1},
        {"a mask cleared under a broadcast", Stream().At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).bytes,
         0, 0},
        {"another phy's write after the broadcast",
         Stream().At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).At(phy7).Dword(phy7 + ZONE_MASK0, 0x80).bytes,
         8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedBench s(c.stream);
        const uint32_t other = s.b.core.ZoneMask(7, 0);
        std::vector<int> lengths;
        for (int commit = 0; commit < 3; ++commit) {
            ASSERT_EQ(s.b.core.CommitZoneMasks(3, ZoneMaskText(c.mask0), ZoneMaskText(c.mask1)), 0);
            lengths.push_back(s.b.core.ImageLength);
            EXPECT_EQ(s.NotLoadedAsCommitted(), "") << "commit " << commit + 1;
        }
        EXPECT_EQ(s.b.core.ZoneMask(7, 0), other);
        EXPECT_EQ(lengths, std::vector<int>(3, lengths[0]));
        EXPECT_EQ(s.b.Log().find("ERROR"), std::string::npos) << s.b.Log();
    }
}

// A commit of phy 3's masks into records that write them with fewer than four bytes, or
// inside a block: what the image grows by, and what a started expander then loads, the
// registers beside the masks included.
TEST(ZoneStartUp, WritesOfSomeBytesAndBlocksOfTheMasks) {
    const uint32_t phy3 = PhyBlock(3);
    struct Register {
        uint32_t offset;   // in phy 3's block
        uint32_t value;
    };
    const struct {
        const char* name;
        Bytes stream;
        uint32_t mask0, mask1;        // committed for phy 3
        int grows;                    // bytes the first commit adds to the image
        std::vector<Register> also;   // loaded beside the masks
    } cases[] = {
        // Two lanes that reach a register beside a mask: the write stays, the mask is
        // written after it.
        {"a byte before mask 0 and mask 0's low byte", Stream().At(phy3).Dword(phy3 + 0x147, 0x0555, 0x3).bytes,
         8, 0, 10, {{0x144, 0x55000000}}},
        {"mask 1's top byte and the byte after it", Stream().At(phy3).Dword(phy3 + 0x14F, 0xAA02, 0x3).bytes,
         8, 0, 17, {{0x150, 0x000000AA}}},
        {"both, the masks' own write after them",
         Stream()
             .At(phy3).Dword(phy3 + 0x147, 0x0555, 0x3).Dword(phy3 + 0x14F, 0xAA02, 0x3)
             .Dword(phy3 + ZONE_MASK0, 1).Dword(phy3 + ZONE_MASK1, 2)
             .bytes,
         8, 0, 0, {{0x144, 0x55000000}, {0x150, 0x000000AA}}},
        {"the mask's own write before it makes way",
         Stream().At(phy3).Dword(phy3 + ZONE_MASK0, 1).Dword(phy3 + 0x147, 0x0555, 0x3).bytes,
         8, 0, 3, {{0x144, 0x55000000}}},
        // Two lanes on the two masks reach nothing else: they go.
        {"mask 0's top byte and mask 1's low byte", Stream().At(phy3).Dword(phy3 + 0x14B, 0x0102, 0x3).bytes,
         8, 0, 0, {}},
        // One lane of a mask is no whole write of it.
        {"one byte of mask 0", Stream().At(phy3).Dword(phy3 + ZONE_MASK0, 5, 0x1).bytes, 0x123456FF, 0, 0, {}},
        // A block takes the masks where it stands; a register gets a write of its own only
        // when what the rest loads is not its mask.
        {"a block over both masks", Stream().At(phy3).Block(phy3 + ZONE_MASK0, {5, 2}).bytes, 8, 0, 0, {}},
        {"a block over mask 1 and the register after it",
         Stream().At(phy3).Block(phy3 + ZONE_MASK1, {2, 0x77}).bytes, 8, 1, 10, {{0x150, 0x77}}},
        {"a block before a broadcast of the mask's low byte",
         Stream().At(phy3).Block(phy3 + ZONE_MASK0, {5}).At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFF, 0x1).bytes,
         0x123456FF, 0, 0, {}},
        {"a block from beside the mask, not on a dword", Stream().At(phy3).Block(phy3 + 0x146, {0x11, 5}).bytes,
         8, 0, 0, {{0x144, 0x11}}},
        {"a block before a broadcast of the mask",
         Stream().At(phy3).Block(phy3 + ZONE_MASK0, {5}).At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFF).bytes,
         8, 0, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedBench s(c.stream);
        const int before = BOOT_RECORD_SIZE + int(c.stream.size()) + SEEPROM_STREAM_TRAILER;
        std::vector<int> lengths;
        for (int commit = 0; commit < 2; ++commit) {
            ASSERT_EQ(s.b.core.CommitZoneMasks(3, ZoneMaskText(c.mask0), ZoneMaskText(c.mask1)), 0);
            lengths.push_back(s.b.core.ImageLength);
            EXPECT_EQ(s.NotLoadedAsCommitted(), "") << "commit " << commit + 1;
        }
        EXPECT_EQ(lengths, (std::vector<int>{before + c.grows, before + c.grows}));
        const StartUpBoard board(*s.b.devices.seeprom);
        for (const Register& r : c.also)
            EXPECT_EQ(board.devices.phys->Phy(3, r.offset), r.value) << "offset 0x" << std::hex << r.offset;
        EXPECT_EQ(s.b.Log().find("ERROR"), std::string::npos) << s.b.Log();
    }
}

// A write of phy 3's mask that the broadcast after it hides makes way for one after it:
// the image is as long as before the commit.
TEST(ZoneStartUp, AHiddenWriteMovesBehindTheBroadcast) {
    const uint32_t phy3 = PhyBlock(3);
    StartedBench s(
        Stream().At(phy3).Dword(phy3 + ZONE_MASK0, 5).At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).bytes);
    const int before = BOOT_RECORD_SIZE + 20 + SEEPROM_STREAM_TRAILER;
    ASSERT_EQ(s.b.core.CommitZoneMasks(3, "8", "0"), 0);
    EXPECT_EQ(s.b.core.ImageLength, before);
    const auto& items = s.b.core.OptionItemList;
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(OptionSetAddressBase(*items[0].PtrWord), kBroadcast);
    EXPECT_EQ(OptionSetAddressBase(*items[3].PtrWord), PHY_REGS_BASE);
    EXPECT_EQ(OptionWriteOffset(*items[4].PtrWord), 0xC00 + ZONE_MASK0);
    EXPECT_EQ(*items[5].PtrWord, 8u);
}

// The bench as it powers on, its image applied: the page shows what the image loads, a
// commit of three phys adds their records to the image and nothing else, and the reset
// that ends the save starts the expander with the committed masks.
TEST(ZoneStartUp, OnTheBenchAsItPowersOnACommitOfThreePhysAddsTheirRecordsOnly) {
    BenchCore b;
    const Bytes image = sim::DefaultSeepromImage(0);
    ASSERT_EQ(b.SeepromImage(uint32_t(image.size())), image);
    b.core.ReadZoneMasks();
    b.core.CheckZoneLink();
    ASSERT_TRUE(b.core.ZoneBlocksValid) << b.Log();
    std::string shown;
    for (int p = 0; p < PHY_COUNT; ++p)
        if (b.core.ZoneMask(p, 0) != 0xFFFFFFFFu || b.core.ZoneMask(p, 1) != 0xFu) shown += std::to_string(p) + " ";
    EXPECT_EQ(shown, "") << "phys whose masks the page shows unlike the image";

    ASSERT_TRUE(b.core.StoreZoneMaskTexts(3, "0", "0"));
    ASSERT_TRUE(b.core.StoreZoneMaskTexts(17, "fffdffff", "7"));
    ASSERT_EQ(b.core.CommitZoneMasks(33, "1", "e"), 0);

    // The default records, then those of phys 3, 17 and 33: 253 bytes before, 304 after.
    const uint32_t phy3 = PhyBlock(3), phy17 = PhyBlock(17), phy33 = PhyBlock(33);
    Stream expected;
    expected.At(kBroadcast).Dword(kBroadcast + ZONE_MASK0, 0xFFFFFFFF).Block(kBroadcast + ZONE_MASK0, {0xFFFFFFFF, 0xF});
    expected.At(PHY_REGS_BASE).Dword(PHY_REGS_BASE + 0x334, 0);
    ASSERT_EQ(expected.bytes, sim::DefaultOptionRecordStream());
    expected.At(phy3).Dword(phy3 + ZONE_MASK0, 0).Dword(phy3 + ZONE_MASK1, 0);
    expected.At(phy17).Dword(phy17 + ZONE_MASK0, 0xFFFDFFFF).Dword(phy17 + ZONE_MASK1, 7);
    expected.At(phy33).Dword(phy33 + ZONE_MASK0, 1).Dword(phy33 + ZONE_MASK1, 0xE);
    EXPECT_EQ(image.size(), 253u);
    EXPECT_EQ(b.core.ImageLength, 304);
    const Bytes written = b.SeepromImage(304);
    EXPECT_EQ(Bytes(written.begin() + BOOT_RECORD_SIZE, written.end() - SEEPROM_STREAM_TRAILER), expected.bytes);

    EXPECT_EQ(b.bench.expander().ResetCount(), 1u);
    std::string running;
    for (int p = 0; p < PHY_COUNT; ++p)
        for (int k = 0; k < 2; ++k)
            if (b.devices.phys->Phy(unsigned(p), k == 0 ? ZONE_MASK0 : ZONE_MASK1) != b.core.ZoneMask(p, k))
                running += std::to_string(p) + "/" + std::to_string(k) + " ";
    EXPECT_EQ(running, "") << "registers unlike the committed masks after the reset";
    EXPECT_EQ(b.Log().find("ERROR"), std::string::npos) << b.Log();
}

}  // namespace
