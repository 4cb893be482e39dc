// Firmware images and the default devices of the bench.
#include <gtest/gtest.h>

#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/I2cController.h"
#include "sim/NorFlash.h"
#include "sim/PhyRegisters.h"
#include "sim/SeepromChip.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The image rule written out: signatures, and a zero sum of length / 4 dwords with both
// check words taken as 0xFFFFFFFF.
bool ImageValid(std::vector<uint8_t> b) {
    if (b.size() < sim::kFirmwareHeaderSize) return false;
    if (Le32(b, 4) != 0x5AEAA55A || Le32(b, 8) != 0xA55AEAA5 || Le32(b, 12) != 0x5AA55AEA) return false;
    const uint32_t length = Le32(b, 44);
    if (length < sim::kFirmwareHeaderSize || length > b.size()) return false;
    for (size_t i = 56; i < 64; ++i) b[i] = 0xFF;
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) sum += Le32(b, i);
    return sum == 0;
}

TEST(FirmwareImages, BuiltImagesPassTheChecks) {
    const sim::FirmwareImageOptions cases[] = {
        {{1, 2, 3, 4}, 0x1000, 7, 0xFFFFFFFF, 0xFFFFFFFF},
        {{9, 8, 7, 6}, 0x1002, 8, 0x12345678, 0},   // other check words, a length not of whole dwords
        {{0, 0, 0, 1}, 136, 9, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> img = sim::BuildFirmwareImage(c);
        ASSERT_EQ(img.size(), c.length);
        EXPECT_TRUE(ImageValid(img)) << c.length;
        EXPECT_EQ(Le32(img, 44), c.length);
        EXPECT_EQ(img[39], c.version[0]);
        EXPECT_EQ(img[36], c.version[3]);
        EXPECT_EQ(Le32(img, 56), c.checkWordA);
        EXPECT_EQ(sim::FirmwareImageSum(img.data(), img.size()), 0u);
        std::vector<uint8_t> bad = img;
        bad[100] ^= 1;
        EXPECT_FALSE(ImageValid(bad));
    }
    EXPECT_NE(sim::DefaultFirmwareImage(), sim::DefaultBackupFirmwareImage());
}

TEST(DefaultDevices, FlashHoldsValidImagesAndAnswersItsQuery) {
    sim::Expander expander;
    const sim::DefaultDeviceSet set = sim::AttachDefaultDeviceSet(expander);
    auto read = [&](uint32_t offset, uint32_t count) {
        std::vector<uint8_t> out(count);
        for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(expander.Read8(sim::kFlashWindowBase + offset + i, out[i]));
        return out;
    };
    for (uint32_t base : {sim::kBootLoaderBase, sim::kCurrentFirmwareBase, sim::kBackupFirmwareBase}) {
        const std::vector<uint8_t> header = read(base, sim::kFirmwareHeaderSize);
        EXPECT_TRUE(ImageValid(read(base, Le32(header, 44)))) << base;
    }
    // The manufacturing and event-log regions hold data (their formats are checked in
    // DefaultRegionsTest); regions 8 and 9 behind them stay erased.
    for (uint32_t base : {0xC0000u, 0xF0000u, 0x100000u}) {
        const std::vector<uint8_t> region = read(base, 0x10000);
        EXPECT_LT(std::count(region.begin(), region.end(), 0xFF), 0x10000) << base;
    }
    const std::vector<uint8_t> unused = read(0x110000, 0x20000);
    EXPECT_EQ(std::count(unused.begin(), unused.end(), 0xFF), 0x20000);
    // x16 part in byte mode: the query answers at the doubled addresses.
    ASSERT_TRUE(expander.Write8(sim::kFlashWindowBase + 0xAA, 0x98));
    const std::vector<uint8_t> q = read(0x20, 5);
    EXPECT_EQ(q[0], 'Q');
    EXPECT_EQ(q[2], 'R');
    EXPECT_EQ(q[4], 'Y');
    ASSERT_TRUE(expander.Write8(sim::kFlashWindowBase, 0xF0));
    EXPECT_TRUE(set.flash->InReadArray());

    // The SEEPROM is on bus 1 only; the phy count field reads 36 + 2.
    EXPECT_EQ(set.seeprom->Contents(0, 4), (std::vector<uint8_t>{0x81, 0xA1, 0xC1, 0xE1}));
    uint32_t v = 0;
    ASSERT_TRUE(expander.Read32(sim::kConfigRegsBase + 4 * sim::kConfigPhyCount, v));
    EXPECT_EQ((v >> 16) & 0xFF, 38u);
    for (unsigned bus = 0; bus < 3; ++bus) {
        const uint32_t base = bus == 0 ? sim::kI2cBus1Base : bus == 1 ? sim::kI2cBus2Base : sim::kI2cBus3Base;
        expander.Write32(base + sim::kI2cRegTxCount, 0);
        expander.Write32(base + sim::kI2cRegRxCount, 1);
        expander.Write32(base + sim::kI2cRegSlave, 0xA1);
        expander.Write32(base + sim::kI2cRegControl, 9);
        uint32_t status = 0;
        for (int i = 0; i < 100 && !(status & 0xC00); ++i) expander.Read32(base + sim::kI2cRegStatus, status);
        EXPECT_EQ(status, bus == 0 ? sim::kI2cStatusDone : sim::kI2cStatusNak) << bus;
    }
}

}  // namespace
