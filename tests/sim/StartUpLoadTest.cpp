// The expander's start-up: the option records of its SEEPROM image applied in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/PhyRegisters.h"
#include "sim/SeepromChip.h"
#include "sim/StartUpLoad.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMask0 = 0x148, kMask1 = 0x14C;

// A powered expander with the default devices and SEEPROM.
struct Board {
    sim::Expander expander;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);
    uint32_t Phy(unsigned p, uint32_t offset) const { return devices.phys->Phy(p, offset); }
    // This expander's image (ISTWI address 0: base 64): boot record, stream, 0x00, checksum.
    void LoadImage(const Bytes& stream, Bytes record = sim::DefaultBootRecord(0)) {
        uint8_t sum = 0;
        for (uint8_t b : stream) sum = uint8_t(sum + b);
        record.insert(record.end(), stream.begin(), stream.end());
        record.push_back(0);
        record.push_back(uint8_t(0x100 - sum));
        devices.seeprom->Load(64, record);
    }
};

TEST(StartUpLoad, TheDefaultImageBroadcastsTheZoneMasks) {
    Board b;
    b.devices.phys->SetPhy(0, 0x334, 0x99);
    ASSERT_TRUE(sim::ApplyStartUpImage(b.expander, *b.devices.seeprom));
    for (unsigned p = 0; p < sim::kPhyCount; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(b.Phy(p, kMask0), 0xFFFFFFFFu);
        EXPECT_EQ(b.Phy(p, kMask1), 0xFu);
    }
    EXPECT_EQ(b.Phy(0, 0x334), 0u);
}

// Later records win, a broadcast write reaches every phy, byte enables pick byte lanes.
TEST(StartUpLoad, RecordsApplyInOrder) {
    Board b;
    b.LoadImage({
        0x5C, 0x00, 0x40,                                 // 1 SET_ADDRESS 0xC0040000
        0xA1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05,         // 2 phy 0 mask 0 = 5
        0xED, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x07,         // 3 phy 3 mask 0 = 7
        0x1C, 0x00, 0x10,                                 // 0 SET_ADDRESS 0xC0010000
        0x61, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x30,         // 1 broadcast mask 0 = 0x30
        0x9C, 0x00, 0x40,                                 // 2 SET_ADDRESS 0xC0040000
        0xED, 0x04, 0x48, 0x12, 0x34, 0x56, 0x78,         // 3 phy 3 mask 0, lane 2 only: 0x34
        0x31, 0x02, 0x4C, 0, 0, 0, 0x0A, 0, 0, 0, 0x0B,   // 0 WR_BLOCK phy 0 mask 1, 0x150
    });
    ASSERT_TRUE(sim::ApplyStartUpImage(b.expander, *b.devices.seeprom));
    EXPECT_EQ(b.Phy(0, kMask0), 0x30u);
    EXPECT_EQ(b.Phy(3, kMask0), 0x00340030u);
    EXPECT_EQ(b.Phy(35, kMask0), 0x30u);
    EXPECT_EQ(b.Phy(0, kMask1), 0xAu);
    EXPECT_EQ(b.Phy(0, 0x150), 0xBu);
    EXPECT_EQ(b.Phy(1, kMask1), 0u);
}

// An image the expander does not take applies none of its records; the option-records
// marks of BootControl do not decide it, wherever a writer put them.
TEST(StartUpLoad, AnImageNotWholeAppliesNothing) {
    const Bytes good = {0x5C, 0x00, 0x40, 0xA1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05};
    // A boot record with byte 218 bit 0 (BootControl bit 8) cleared, and one with byte 217
    // bit 0 set instead; checksums kept.
    Bytes noFlag = sim::DefaultBootRecord(0);
    noFlag[218] &= 0xFE;
    noFlag[219] = uint8_t(noFlag[219] + 1);
    Bytes flagIn217 = noFlag;
    flagIn217[217] |= 0x01;
    flagIn217[219] = uint8_t(flagIn217[219] - 1);
    Bytes badRecordSum = sim::DefaultBootRecord(0);
    badRecordSum[100] ^= 0x10;
    Bytes badSignature = sim::DefaultBootRecord(0);
    badSignature[3] = 'n';
    badSignature[219] = uint8_t(badSignature[219] + 'm' - 'n');
    // The good stream, then a record at the last page below 0x50000000: a WR_DWORD at
    // offset 0xFFF whose byte lane names 0x4FFFFFFF (lane 0) or 0x50000002 (lane 3).
    auto withLane = [&good](uint8_t enables) {
        Bytes s = good;
        s.insert(s.end(), {0xD4, 0xFF, 0xFF, 0x2F, enables, 0xFF, 0x11, 0x22, 0x33, 0x44});
        return s;
    };
    const Bytes record = sim::DefaultBootRecord(0);
    const struct {
        const char* name;
        Bytes stream;
        Bytes record;
        bool corruptStreamSum;
        bool applied;
    } cases[] = {
        {"whole", good, record, false, true},
        {"OptRecordPresent clear", good, noFlag, false, true},
        {"mark in byte 217 instead", good, flagIn217, false, true},
        {"lane naming 0x4FFFFFFF", withLane(0x1), record, false, true},
        {"stream checksum", good, record, true, false},
        {"sequence", {0x5C, 0x00, 0x40, 0xE1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05}, record, false, false},
        {"kind 0", {0x5C, 0x00, 0x40, 0x81, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05}, record, false, false},
        {"base 0xD0000000 before the good records",
         {0x5D, 0x00, 0x00, 0x9C, 0x00, 0x40, 0xE1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05}, record, false, false},
        {"base 0x40500000 after them", {0x5C, 0x00, 0x40, 0xA1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05, 0xD4, 0x05, 0x00},
         record, false, false},
        {"lane naming 0x50000002", withLane(0x8), record, false, false},
        {"boot record checksum", good, badRecordSum, false, false},
        {"signature", good, badSignature, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.LoadImage(c.stream, c.record);
        const uint32_t sumAt = 64 + sim::kBootRecordSize + uint32_t(c.stream.size()) + 1;
        if (c.corruptStreamSum) b.devices.seeprom->Load(sumAt, {uint8_t(b.devices.seeprom->At(sumAt) + 1)});
        EXPECT_EQ(sim::ApplyStartUpImage(b.expander, *b.devices.seeprom), c.applied);
        EXPECT_EQ(b.Phy(0, kMask0), c.applied ? 5u : 0u);
    }
}

// A stream that runs past the end of the memory is not applied; the image of the
// expander's own ISTWI address is the one applied.
TEST(StartUpLoad, TheImageIsTakenFromItsOwnVector) {
    Board b;
    b.devices.seeprom->Load(0, {0x7C});   // base 7936: the stream starts 36 bytes before the end
    b.devices.seeprom->Load(7936, sim::DefaultBootRecord(0));
    b.devices.seeprom->Load(7936 + sim::kBootRecordSize, {0x5C, 0x00, 0x40, 0xB1, 0xFF, 0x48});
    EXPECT_FALSE(sim::ApplyStartUpImage(b.expander, *b.devices.seeprom));
    EXPECT_EQ(b.Phy(0, kMask0), 0u);

    // The image of the expander's own ISTWI address is the one applied.
    Board other;
    other.LoadImage({0x5C, 0x00, 0x40, 0xA1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05});
    other.expander.SetIstwiAddress(1);
    ASSERT_TRUE(sim::ApplyStartUpImage(other.expander, *other.devices.seeprom));
    EXPECT_EQ(other.Phy(0, kMask0), 0xFFFFFFFFu);   // the default image at vector 0xA1
}

}  // namespace
