// The expander's start-up: the option records of its SEEPROM image applied in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Bench.h"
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

// Every zone-mask register of a bench with the default devices holds what its image
// loads from power-on on, read over the bus as a link reads it.
std::string MasksNotLoaded(sim::Expander& e) {
    std::string out;
    for (unsigned p = 0; p < sim::kPhyCount; ++p)
        for (uint32_t offset : {kMask0, kMask1}) {
            uint32_t v = 0;
            const bool read = e.Read32(sim::kPhyRegsBase + p * sim::kPhyRegsStride + offset, v);
            if (!read || v != (offset == kMask0 ? 0xFFFFFFFFu : 0xFu))
                out += "phy " + std::to_string(p) + " +" + std::to_string(offset) + " " + std::to_string(v) + "; ";
        }
    return out;
}

TEST(StartUpLoad, BenchesPowerOnWithTheirImageApplied) {
    Board b;
    EXPECT_EQ(MasksNotLoaded(b.expander), "");
    sim::Bench bench;
    EXPECT_EQ(MasksNotLoaded(bench.expander()), "");
}

// The bench the program starts (it stays for the rest of the process).
TEST(StartUpLoad, TheProgramsBenchPowersOnWithItsImageApplied) {
    EXPECT_EQ(MasksNotLoaded(sim::InstallDefaultBench().expander()), "");
}

TEST(StartUpLoad, TheDefaultImageBroadcastsTheZoneMasks) {
    Board b;
    b.devices.phys->SetPhy(0, 0x334, 0x99);
    b.devices.phys->SetPhy(7, kMask1, 0);
    ASSERT_TRUE(sim::ApplyStartUpImage(b.expander, *b.devices.seeprom));
    for (unsigned p = 0; p < sim::kPhyCount; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(b.Phy(p, kMask0), 0xFFFFFFFFu);
        EXPECT_EQ(b.Phy(p, kMask1), 0xFu);
    }
    EXPECT_EQ(b.Phy(0, 0x334), 0u);
}

// The reset key restarts the processor: the registers go back to their power-on values
// and the image's records are applied again, by the processor's own accesses (the record
// and the count hold the link's write alone). Starting a halted processor goes on where it
// stopped, and neither another value nor the key's bytes one by one reset anything.
TEST(StartUpLoad, ARestartLoadsTheImageAgain) {
    const uint32_t phy5 = sim::kPhyRegsBase + 5 * sim::kPhyRegsStride;
    const uint32_t key = sim::kArmResetKey;
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> dwords;   // (address, value)
        std::vector<std::pair<uint32_t, uint8_t>> bytes;
        bool restarts;
    } cases[] = {
        {"reset key", {{sim::kArmResetReg, key}}, {}, true},
        {"halted, then reset", {{sim::kArmResetReg, key}}, {{sim::kArmRunControlReg, 0}}, true},
        {"halted, then started", {}, {{sim::kArmRunControlReg, 0}, {sim::kArmRunControlReg, 1}}, false},
        {"another value", {{sim::kArmResetReg, key + 1}}, {}, false},
        {"the key's bytes",
         {},
         {{sim::kArmResetReg, uint8_t(key)}, {sim::kArmResetReg + 1, uint8_t(key >> 8)},
          {sim::kArmResetReg + 2, 0}, {sim::kArmResetReg + 3, 0}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        sim::Expander& e = b.expander;
        ASSERT_TRUE(e.Write32(phy5 + kMask0, 0x1234));
        ASSERT_TRUE(e.Write32(phy5 + 0x300, 0x12345678));   // a register the image leaves alone
        ASSERT_TRUE(e.Write32(0x80000010, 7));               // one of the core's register file
        e.ClearAccesses();
        const uint64_t before = e.TotalAccesses();
        for (const auto& w : c.bytes) ASSERT_TRUE(e.Write8(w.first, w.second));
        for (const auto& w : c.dwords) ASSERT_TRUE(e.Write32(w.first, w.second));
        const size_t made = c.bytes.size() + c.dwords.size();
        EXPECT_EQ(e.Accesses().size(), made);
        EXPECT_EQ(e.TotalAccesses() - before, made);
        EXPECT_EQ(e.ResetCount(), c.restarts ? 1u : 0u);
        EXPECT_EQ(e.ArmRunControl(), 1u);
        EXPECT_EQ(b.Phy(5, kMask0), c.restarts ? 0xFFFFFFFFu : 0x1234u);
        EXPECT_EQ(b.Phy(5, 0x300), c.restarts ? 0u : 0x12345678u);
        uint32_t v = 0;
        ASSERT_TRUE(e.Read32(0x80000010, v));
        EXPECT_EQ(v, c.restarts ? 0u : 7u);
        if (c.restarts) {
            EXPECT_EQ(MasksNotLoaded(e), "");
        }
    }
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
    ASSERT_TRUE(b.expander.PowerOn());
    EXPECT_EQ(b.Phy(0, kMask0), 0x30u);
    EXPECT_EQ(b.Phy(3, kMask0), 0x00340030u);
    EXPECT_EQ(b.Phy(35, kMask0), 0x30u);
    EXPECT_EQ(b.Phy(0, kMask1), 0xAu);
    EXPECT_EQ(b.Phy(0, 0x150), 0xBu);
    EXPECT_EQ(b.Phy(1, kMask1), 0u);
}

// A record that writes the reset key does not start the expander again (it would never
// end): the records after it are applied.
TEST(StartUpLoad, AResetKeyAmongTheRecordsRestartsNothing) {
    Board b;
    b.LoadImage({
        0x5C, 0x00, 0x00,                          // 1 SET_ADDRESS 0xC0000000
        0xA2, 0x0F, 0x00, 0x00, 0x00, 0xDE, 0xAD,  // 2 the reset key to 0xC0000200
        0xDC, 0x00, 0x40,                          // 3 SET_ADDRESS 0xC0040000
        0x21, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05,  // 0 phy 0 mask 0 = 5
    });
    EXPECT_TRUE(b.expander.PowerOn());
    EXPECT_EQ(b.expander.ResetCount(), 0u);
    EXPECT_EQ(b.Phy(0, kMask0), 5u);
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
        EXPECT_EQ(b.expander.PowerOn(), c.applied);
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
    EXPECT_FALSE(b.expander.PowerOn());
    EXPECT_EQ(b.Phy(0, kMask0), 0u);

    // The image of the expander's own ISTWI address is the one applied.
    Board other;
    other.LoadImage({0x5C, 0x00, 0x40, 0xA1, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x05});
    other.expander.SetIstwiAddress(1);
    ASSERT_TRUE(other.expander.PowerOn());
    EXPECT_EQ(other.Phy(0, kMask0), 0xFFFFFFFFu);   // the default image at vector 0xA1
    other.expander.SetIstwiAddress(0);
    ASSERT_TRUE(other.expander.PowerOn());
    EXPECT_EQ(other.Phy(0, kMask0), 5u);
}

}  // namespace
