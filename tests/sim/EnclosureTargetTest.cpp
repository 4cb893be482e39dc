// The expander's enclosure-services target: INQUIRY, READ BUFFER and WRITE BUFFER byte
// by byte, the sense data of refused commands, and the device work behind the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include "EnclosureCdbs.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/I2cController.h"
#include "sim/NorFlash.h"
#include "sim/SeepromChip.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/host/FirmwareFlash.h"
#include "sim/host/HostSystem.h"

using namespace enctest;

namespace {

// Members are built in declaration order: the scoped virtual clock comes first so the target's
// timeouts run on it, and the target is made last, after AttachDefaultDeviceSet has mapped the
// devices into the expander.
struct EnclosureTest : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    sim::Expander expander;
    sim::DefaultDeviceSet set = sim::AttachDefaultDeviceSet(expander);
    sim::EnclosureTarget target{expander};

    // Reads the NOR flash directly, bypassing the target, to give the expected bytes for READ
    // BUFFER results.
    std::vector<uint8_t> Flash(uint32_t offset, uint32_t count) { return set.flash->Contents(offset, count); }
};

TEST_F(EnclosureTest, InquiryStandardAndVitalProductData) {
    Answer a = In(target, {0x12, 0, 0, 0, 36, 0}, 64);
    ASSERT_EQ(a.status, sim::kScsiGood);
    ASSERT_EQ(a.moved, 36u);
    // Peripheral device type 0x0D (enclosure services), version 5, response data format 2 and
    // additional length 31, which makes 36 bytes in all.
    const uint8_t head[8] = {0x0D, 0x00, 0x05, 0x02, 31, 0x00, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(a.data.data(), head, 8), 0);
    // The 28 bytes after the header: 8 of vendor, 16 of product and 4 of revision, each padded
    // with spaces.
    EXPECT_EQ(std::string(a.data.begin() + 8, a.data.end()), "TAVRIN  TOLM SAS EXP    0100");

    // The allocation length cuts the data; so does the host's buffer.
    EXPECT_EQ(In(target, {0x12, 0, 0, 0, 5, 0}, 64).moved, 5u);
    EXPECT_EQ(In(target, {0x12, 0, 0, 0, 36, 0}, 8).moved, 8u);

    // EVPD page 0x00 lists the supported pages: a 4-byte header with page length 3, then 0x00,
    // 0x80 and 0x83.
    a = In(target, {0x12, 1, 0x00, 0, 255, 0}, 255);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{0x0D, 0x00, 0x00, 3, 0x00, 0x80, 0x83}));
    a = In(target, {0x12, 1, 0x80, 0, 255, 0}, 255);
    ASSERT_GE(a.data.size(), 4u);
    EXPECT_EQ(std::string(a.data.begin() + 4, a.data.end()), target.Identity().serial);
    // Page 0x83 is 16 bytes: the 4-byte page header, a 4-byte designator header whose byte 7 gives
    // the designator length 8, then the 8-byte designator.
    a = In(target, {0x12, 1, 0x83, 0, 255, 0}, 255);
    ASSERT_EQ(a.data.size(), 16u);
    EXPECT_EQ(a.data[7], 8);
    EXPECT_EQ(a.data[8], 0x50);   // NAA 5

    // A page code without EVPD, an unknown page: INVALID FIELD IN CDB at byte 2.
    for (const std::vector<uint8_t>& cdb : {std::vector<uint8_t>{0x12, 0, 0x80, 0, 36, 0},
                                             std::vector<uint8_t>{0x12, 1, 0x55, 0, 36, 0}}) {
        a = In(target, cdb, 36);
        EXPECT_EQ(a.status, sim::kScsiCheckCondition);
        EXPECT_EQ(a.moved, 0u);
        // Fixed sense: 0x70, key 5, additional length 10 for 18 bytes, ASC 0x24 at byte 12; byte
        // 15 is 0xC8 (field valid, in the CDB, bit pointer valid) plus bit pointer 7, and bytes
        // 16-17 give field pointer 2.
        EXPECT_EQ(a.sense, (std::vector<uint8_t>{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0xCF, 0, 2}));
    }
}

// Buffer 1 reads as the current firmware image, buffer 2 from flash 0x80000 and buffer 7 from
// 0x100000, so offset 0xFFF0 of buffer 7 is flash 0x10FFF0.
TEST_F(EnclosureTest, ReadBufferReturnsTheFlashRegionsAndDescriptors) {
    const std::vector<uint8_t> fw = sim::DefaultFirmwareImage();
    Answer a = In(target, ReadBufferCdb(1, 0, 4096), 4096);
    ASSERT_EQ(a.status, sim::kScsiGood);
    EXPECT_EQ(a.data, std::vector<uint8_t>(fw.begin(), fw.begin() + 4096));
    a = In(target, ReadBufferCdb(2, 0x10, 32), 32);
    EXPECT_EQ(a.data, Flash(0x80010, 32));
    a = In(target, ReadBufferCdb(7, 0xFFF0, 16), 16);
    EXPECT_EQ(a.data, Flash(0x10FFF0, 16));

    // Past the buffer's end only what is there comes back; at its end nothing may start.
    a = In(target, ReadBufferCdb(3, 0xFFF8, 64), 64);
    EXPECT_EQ(a.status, sim::kScsiGood);
    // 0x10000 - 0xFFF8 = 8 bytes remain of the 64 asked for.
    EXPECT_EQ(a.moved, 8u);
    a = In(target, ReadBufferCdb(3, 0x10000, 1), 1);
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    // Byte 15 is 0xC8 plus bit pointer 7 and the field pointer is 3: the offset field, which
    // starts at CDB byte 3.
    EXPECT_EQ(a.sense[15], 0xCF);
    EXPECT_EQ(a.sense[17], 3);

    // Descriptor mode: offset boundary 0 and the capacity, 24 bits.
    struct { uint8_t id; std::vector<uint8_t> want; } cases[] = {
        {1, {0, 0x04, 0x00, 0x00}}, {2, {0, 0x04, 0x00, 0x00}}, {3, {0, 0x01, 0x00, 0x00}},
        {6, {0, 0x01, 0x00, 0x00}}, {10, {0, 0x00, 0x20, 0x00}}};
    // Mode 3 returns 4 bytes, offset boundary 0 and a 24-bit big-endian capacity: 0x040000 (256
    // KiB) for buffers 1 and 2, 0x010000 for 3 and 6, and 0x002000 (8192) for the SEEPROM buffer
    // 10.
    for (const auto& c : cases) EXPECT_EQ(In(target, ReadBufferCdb(c.id, 0, 4, 3), 4).data, c.want) << int(c.id);
    // Reading touched only the array: the part is left in read-array mode.
    EXPECT_TRUE(set.flash->InReadArray());
}

// One refused command: the sense key and ASC it must get and, when fieldByte is not -1, the CDB
// byte and bit that the sense-key-specific bytes must point at.
struct BadCdb {
    const char* name;
    std::vector<uint8_t> cdb;
    bool dataIn;
    uint8_t key, asc;
    int fieldByte;   // -1: no field pointer
    int fieldBit;
};

TEST_F(EnclosureTest, RefusedCommandsCarryFixedSense) {
    // The bit pointer names a field's top bit: 4 for the five-bit mode field, 7 for byte-wide
    // fields and the reserved bits above mode. Unknown opcodes get ASC 0x20, direction mismatches
    // ABORTED COMMAND (0x0B) with ASC 0x4B, neither with a field pointer.
    const BadCdb cases[] = {
        {"read buffer 0 (boot loader)", ReadBufferCdb(0, 0, 16), true, 0x05, 0x24, 2, 7},
        {"read buffer 8", ReadBufferCdb(8, 0, 16), true, 0x05, 0x24, 2, 7},
        {"read buffer 11", ReadBufferCdb(11, 0, 16), true, 0x05, 0x24, 2, 7},
        {"read mode 0x0A", ReadBufferCdb(3, 0, 16, 0x0A), true, 0x05, 0x24, 1, 4},
        {"reserved bits of byte 1", ReadBufferCdb(3, 0, 16, 0x22), true, 0x05, 0x24, 1, 7},
        {"descriptor with an offset", ReadBufferCdb(3, 4, 4, 3), true, 0x05, 0x24, 3, 7},
        {"link bit", {0x3C, 2, 3, 0, 0, 0, 0, 0, 16, 0x01}, true, 0x05, 0x24, 9, 0},
        {"short cdb", {0x3C, 2, 3, 0, 0}, true, 0x05, 0x24, 0, 7},
        {"write current firmware", WriteBufferCdb(1, 0, 16), false, 0x05, 0x24, 2, 7},
        {"write buffer 9", WriteBufferCdb(9, 0, 16), false, 0x05, 0x24, 2, 7},
        {"write past the end", WriteBufferCdb(3, 0xFFF8, 16), false, 0x05, 0x24, 6, 7},
        {"write offset past the end", WriteBufferCdb(10, 0x2001, 0), false, 0x05, 0x24, 3, 7},
        {"write mode 0x04", WriteBufferCdb(2, 0, 16, 0x04), false, 0x05, 0x24, 1, 4},
        {"download with an offset", WriteBufferCdb(2, 0x100, 16, 0x05), false, 0x05, 0x24, 3, 7},
        {"download to buffer 3", WriteBufferCdb(3, 0, 16, 0x05), false, 0x05, 0x24, 2, 7},
        {"unknown operation code", {0x1C, 1, 0, 0, 64, 0}, true, 0x05, 0x20, -1, 0},
        {"read buffer sent as data out", ReadBufferCdb(3, 0, 16), false, 0x0B, 0x4B, -1, 0},
        {"write buffer sent as data in", WriteBufferCdb(3, 0, 16), true, 0x0B, 0x4B, -1, 0},
    };
    for (const auto& c : cases) {
        // Data-in cases offer a 16-byte buffer and data-out cases send 16 bytes of 0x5A, and in
        // every case moved must stay 0.
        Answer a = c.dataIn ? In(target, c.cdb, 16) : Out(target, c.cdb, std::vector<uint8_t>(16, 0x5A));
        EXPECT_EQ(a.status, sim::kScsiCheckCondition) << c.name;
        ASSERT_EQ(a.sense.size(), 18u) << c.name;
        EXPECT_EQ(a.sense[0], 0x70) << c.name;
        EXPECT_EQ(a.sense[7], 10) << c.name;
        EXPECT_EQ(a.Key(), c.key) << c.name;
        EXPECT_EQ(a.Asc(), c.asc) << c.name;
        if (c.fieldByte >= 0) {
            // Byte 15 is 0xC8 plus the bit pointer; the field pointer is big-endian in bytes 16
            // and 17.
            EXPECT_EQ(a.sense[15], 0xC8 | c.fieldBit) << c.name;
            EXPECT_EQ(a.sense[16] * 256 + a.sense[17], c.fieldByte) << c.name;
        } else {
            EXPECT_EQ(a.sense[15], 0) << c.name;
        }
        EXPECT_EQ(a.moved, 0u) << c.name;
    }
    // Nothing reached the flash.
    EXPECT_TRUE(set.flash->Operations().empty());
}

TEST_F(EnclosureTest, WriteBufferProgramsTheFlashKeepingTheRestOfTheSector) {
    // Buffer 2 offset 0x1000 is flash 0x81000; every other byte of the 64 KiB read here must keep
    // its old value.
    std::vector<uint8_t> before = Flash(0x80000, 0x10000);
    std::vector<uint8_t> piece(300);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7 + 1);
    Answer a = Out(target, WriteBufferCdb(2, 0x1000, uint32_t(piece.size())), piece);
    ASSERT_EQ(a.status, sim::kScsiGood) << int(a.Key());
    std::vector<uint8_t> want = before;
    std::copy(piece.begin(), piece.end(), want.begin() + 0x1000);
    EXPECT_EQ(Flash(0x80000, 0x10000), want);
    // The firmware's bytes were not 0xFF there: the sector was erased and reprogrammed.
    const auto ops = set.flash->Operations();
    // Exactly one erase of that sector is allowed, so a second erase or a retry fails the test.
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const sim::FlashOperation& o) {
                  return o.kind == sim::FlashOperation::SectorErase && o.offset == 0x80000;
              }),
              1);
    EXPECT_TRUE(set.flash->InReadArray());

    // Into erased flash only program cycles are needed; the read-back agrees.
    set.flash->ClearRecord();
    // Buffer 5 at offset 0x20 is still 0xFF, so each of the 4 bytes takes one program operation
    // and nothing is erased.
    a = Out(target, WriteBufferCdb(5, 0x20, 4), {1, 2, 3, 4});
    ASSERT_EQ(a.status, sim::kScsiGood);
    for (const auto& op : set.flash->Operations()) EXPECT_EQ(op.kind, sim::FlashOperation::Program);
    EXPECT_EQ(set.flash->Operations().size(), 4u);
    EXPECT_EQ(In(target, ReadBufferCdb(5, 0x1E, 8), 8).data, (std::vector<uint8_t>{0xFF, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF}));

    // A write of 0 bytes changes nothing.
    set.flash->ClearRecord();
    EXPECT_EQ(Out(target, WriteBufferCdb(3, 0, 0), {}).status, sim::kScsiGood);
    EXPECT_TRUE(set.flash->Operations().empty());
}

TEST(EnclosureIntelFlash, WriteBufferUsesTheIntelCommandSet) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    sim::Expander expander;
    // A part with the Intel command set is the only device mapped; the 16 zero bytes at 0xC0000
    // (buffer 3 offset 0) cannot be programmed to 0xDE without an erase.
    auto flash = std::make_shared<sim::NorFlash>(sim::NorFlashConfig::Intel2MB());
    flash->Load(0xC0000, std::vector<uint8_t>(16, 0x00));
    expander.Map(sim::kFlashWindowBase, sim::kFlashWindowSize, flash);
    sim::EnclosureTarget target(expander);
    Answer a = Out(target, WriteBufferCdb(3, 8, 4), {0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_EQ(a.status, sim::kScsiGood) << int(a.Key()) << " " << int(a.Asc());
    // Expected: the 16 zero bytes survive except 8 to 11, and the rest of the 64 KiB stays 0xFF.
    std::vector<uint8_t> want(0x10000, 0xFF);
    std::fill(want.begin(), want.begin() + 16, 0x00);
    want[8] = 0xDE, want[9] = 0xAD, want[10] = 0xBE, want[11] = 0xEF;
    EXPECT_EQ(flash->Contents(0xC0000, 0x10000), want);
    EXPECT_TRUE(flash->InReadArray());

    // A locked block: the status register's error ends the write with MEDIUM ERROR.
    flash->SetBlockLocked(0xF0000, true);
    a = Out(target, WriteBufferCdb(6, 0, 2), {1, 2});
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    EXPECT_EQ(a.Key(), sim::kSenseMediumError);
    EXPECT_EQ(a.Asc(), sim::kAscWriteError);
    EXPECT_TRUE(flash->InReadArray());
}

TEST_F(EnclosureTest, FlashFaultsBecomeMediumAndHardwareErrors) {
    struct Case {
        const char* name;
        std::function<void()> arm;
        uint8_t key, asc;
    } cases[] = {
        {"program fails", [&] { set.flash->SetProgramFault(sim::FlashFault::Fail); }, 0x03, 0x0C},
        {"erase fails", [&] { set.flash->SetEraseFault(sim::FlashFault::Fail); }, 0x03, 0x51},
        {"stuck byte", [&] { set.flash->SetStuckByte(0x80000 + 5, 0x00); }, 0x03, 0x0C},
        {"no flash answers", [&] { expander.FailAccess(1, true); }, 0x04, 0x44},
    };
    // Before each case every fault is cleared and the backup firmware is reloaded at 0x80000, so a
    // half-done erase or program from the previous case cannot change the outcome.
    for (const auto& c : cases) {
        set.flash->SetProgramFault(sim::FlashFault::None);
        set.flash->SetEraseFault(sim::FlashFault::None);
        set.flash->SetStuckByte(0x80000 + 5, -1);
        expander.FailAccess(0);
        set.flash->Load(0x80000, sim::DefaultBackupFirmwareImage());
        c.arm();
        // The stuck byte at 0x80005 is byte 5 of this write: it stays 0x00 where 6 is written.
        Answer a = Out(target, WriteBufferCdb(2, 0, 8), {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(a.status, sim::kScsiCheckCondition) << c.name;
        EXPECT_EQ(a.Key(), c.key) << c.name;
        EXPECT_EQ(a.Asc(), c.asc) << c.name;
    }
    expander.FailAccess(0);
    // A read whose flash cycles get no answer.
    expander.FailAccess(40, true);
    Answer a = In(target, ReadBufferCdb(3, 0, 4096), 4096);
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    EXPECT_EQ(a.Key(), sim::kSenseMediumError);
    EXPECT_EQ(a.Asc(), sim::kAscUnrecoveredReadError);
    EXPECT_EQ(a.moved, 0u);
    expander.FailAccess(0);
}

TEST_F(EnclosureTest, AProgramThatNeverEndsTimesOutAndLeavesThePartBusy) {
    set.flash->SetProgramFault(sim::FlashFault::NeverFinish);
    // Time is read from the virtual clock, so the wait of at least kProgramTimeoutMs is measured
    // there.
    const uint64_t start = clock.NowMs();
    Answer a = Out(target, WriteBufferCdb(5, 0, 2), {1, 2});
    EXPECT_EQ(a.Key(), sim::kSenseMediumError);
    EXPECT_EQ(a.Asc(), sim::kAscWriteError);
    EXPECT_GE(clock.NowMs() - start, sim::FirmwareFlash::kProgramTimeoutMs);
    // The part now answers only status: it no longer identifies.
    a = In(target, ReadBufferCdb(5, 0, 2), 2);
    EXPECT_EQ(a.Key(), sim::kSenseHardwareError);
    EXPECT_EQ(a.Asc(), sim::kAscInternalTargetFailure);
}

TEST_F(EnclosureTest, SeepromBufferIsTurnedToThisExpandersImage) {
    const std::vector<uint8_t> image0 = sim::DefaultSeepromImage(0);
    // Offset 64 of buffer 10 is where this expander's image starts, so 220 bytes there equal the
    // first 220 of image 0.
    Answer a = In(target, ReadBufferCdb(10, 64, 220), 220);
    ASSERT_EQ(a.status, sim::kScsiGood);
    EXPECT_EQ(a.data, std::vector<uint8_t>(image0.begin(), image0.begin() + 220));
    // Offset 0 of buffer 10 is the chip's start for ISTWI address 0 (the vectors).
    EXPECT_EQ(In(target, ReadBufferCdb(10, 0, 4), 4).data, (std::vector<uint8_t>{0x81, 0xA1, 0xC1, 0xE1}));
    // The default read of 8192 bytes at 64 stops at the buffer's end.
    EXPECT_EQ(In(target, ReadBufferCdb(10, 64, 8192), 8192).moved, 8192u - 64);

    // A write goes in 32-byte pages and reads back.
    std::vector<uint8_t> record(220);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(0x30 + i);
    const unsigned pages = set.seeprom->PageWrites();
    ASSERT_EQ(Out(target, WriteBufferCdb(10, 64, 220), record).status, sim::kScsiGood);
    EXPECT_EQ(set.seeprom->Contents(64, 220), record);
    EXPECT_EQ(set.seeprom->PageWrites() - pages, 7u);   // 64..287 spans pages 2 to 8
    // Byte 63 lies just before the write and byte 284 = 64 + 220 just after it; both keep their
    // old values.
    EXPECT_EQ(set.seeprom->At(63), 0xFF);
    EXPECT_EQ(set.seeprom->At(284), sim::DefaultSeepromImage(0)[220]);

    // The expander with ISTWI address 1 sees its own image (base 2112) at 64.
    expander.SetIstwiAddress(1);
    const std::vector<uint8_t> image1 = sim::DefaultSeepromImage(1);
    // With ISTWI address 1, offset 64 reads from chip 2112, 2048 further than for address 0, so
    // the write at 64 + 8 lands at chip 2120.
    EXPECT_EQ(In(target, ReadBufferCdb(10, 64, 220), 220).data, std::vector<uint8_t>(image1.begin(), image1.begin() + 220));
    ASSERT_EQ(Out(target, WriteBufferCdb(10, 64 + 8, 2), {0xAB, 0xCD}).status, sim::kScsiGood);
    EXPECT_EQ(set.seeprom->Contents(2112 + 8, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    // Offsets wrap around the chip: 8190 of the window is chip 2048 + 8190 - 8192.
    EXPECT_EQ(In(target, ReadBufferCdb(10, 8190, 4), 4).moved, 2u);
    EXPECT_EQ(In(target, ReadBufferCdb(10, 8190, 2), 2).data, set.seeprom->Contents(2046, 2));
}

TEST_F(EnclosureTest, SeepromFaultsBecomeHardwareOrMediumErrors) {
    set.seeprom->SetBusy(true);
    Answer a = In(target, ReadBufferCdb(10, 64, 16), 16);
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    EXPECT_EQ(a.Key(), sim::kSenseHardwareError);
    EXPECT_EQ(a.Asc(), sim::kAscInternalTargetFailure);
    set.seeprom->SetBusy(false);

    // An I2C controller that never finishes also ends in HARDWARE ERROR instead of blocking the
    // command.
    set.i2c[0]->SetNeverFinishes(true);
    a = Out(target, WriteBufferCdb(10, 64, 4), {1, 2, 3, 4});
    EXPECT_EQ(a.Key(), sim::kSenseHardwareError);
    set.i2c[0]->SetNeverFinishes(false);

    // Chip byte 66 is inside this write at 64..67 with address 0; stuck at 0x00, it cannot take
    // the 3 written there, and the target reports a write error.
    set.seeprom->SetStuckByte(66, 0x00);
    a = Out(target, WriteBufferCdb(10, 64, 4), {1, 2, 3, 4});
    EXPECT_EQ(a.Key(), sim::kSenseMediumError);
    EXPECT_EQ(a.Asc(), sim::kAscWriteError);
}

TEST_F(EnclosureTest, DownloadMicrocodeReplacesTheBackupFirmwareOnlyWithAValidImage) {
    sim::FirmwareImageOptions options;
    options.version = {3, 1, 0, 2};
    options.length = 0x2000;
    const std::vector<uint8_t> image = sim::BuildFirmwareImage(options);
    std::vector<uint8_t> bad = image;
    bad[200] ^= 0x10;
    const std::vector<uint8_t> before = Flash(0x80000, 0x40000);
    Answer a = Out(target, WriteBufferCdb(2, 0, uint32_t(bad.size()), 0x05), bad);
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    EXPECT_EQ(a.Key(), sim::kSenseIllegalRequest);
    EXPECT_EQ(a.Asc(), sim::kAscInvalidFieldInParameterList);
    // The rejected download left the whole 256 KiB backup region as it was.
    EXPECT_EQ(Flash(0x80000, 0x40000), before);

    // Download mode 5 to buffer 0 is accepted and writes the backup region: the image at 0x80000
    // and the rest of the region erased to 0xFF, while the current firmware at 0x40000 keeps its
    // bytes.
    a = Out(target, WriteBufferCdb(0, 0, uint32_t(image.size()), 0x05), image);
    ASSERT_EQ(a.status, sim::kScsiGood);
    std::vector<uint8_t> want(0x40000, 0xFF);
    std::copy(image.begin(), image.end(), want.begin());
    EXPECT_EQ(Flash(0x80000, 0x40000), want);
    const std::vector<uint8_t> current = sim::DefaultFirmwareImage();
    EXPECT_EQ(Flash(0x40000, 0x100), std::vector<uint8_t>(current.begin(), current.begin() + 0x100));

    // With offsets: a data-mode write into the backup firmware region.
    a = Out(target, WriteBufferCdb(2, 0x3000, 2, 0x07), {0x11, 0x22});
    ASSERT_EQ(a.status, sim::kScsiGood);
    EXPECT_EQ(Flash(0x83000, 2), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(EnclosureTest, ForcedAnswersAndTheCommandRecord) {
    sim::EnclosureFault fault;
    // The fault matches only READ BUFFER of buffer 6 and is used once (times = 1): the first
    // buffer 6 read gets NOT READY with 04/01.
    fault.opcode = sim::kOpReadBuffer;
    fault.bufferId = 6;
    fault.senseKey = sim::kSenseNotReady;
    fault.asc = 0x04;
    fault.ascq = 0x01;
    fault.times = 1;
    target.ForceFault(fault);
    EXPECT_EQ(In(target, ReadBufferCdb(7, 0, 4), 4).status, sim::kScsiGood);   // other buffer
    Answer a = In(target, ReadBufferCdb(6, 0, 4), 4);
    EXPECT_EQ(a.status, sim::kScsiCheckCondition);
    EXPECT_EQ(a.sense, sim::FixedSense(0x02, 0x04, 0x01));
    EXPECT_EQ(In(target, ReadBufferCdb(6, 0, 4), 4).status, sim::kScsiGood);   // used up

    sim::EnclosureFault busy;
    // A fault with only the status set answers BUSY with no sense to TEST UNIT READY (opcode 0x00)
    // until ClearFaults.
    busy.status = sim::kScsiBusy;
    target.ForceFault(busy);
    a = In(target, {0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(a.status, sim::kScsiBusy);
    EXPECT_TRUE(a.sense.empty());
    target.ClearFaults();
    EXPECT_EQ(In(target, {0x00, 0, 0, 0, 0, 0}, 0).status, sim::kScsiGood);

    const auto commands = target.Commands();
    // Faulted commands are recorded too: READ BUFFER 7, READ BUFFER 6 twice and TEST UNIT READY
    // twice make five.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1].cdb, ReadBufferCdb(6, 0, 4));
    EXPECT_EQ(commands[1].status, sim::kScsiCheckCondition);
    EXPECT_EQ(commands[0].moved, 4u);
    target.ClearCommands();
    EXPECT_TRUE(target.Commands().empty());
}

// The default host adapter: SCSI pass-through direct on its handle reaches the target.
TEST(EnclosureDefaultHost, PassThroughDirectOnTheAdapterHandle) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    sim::Expander expander;
    sim::AttachDefaultDevices(expander);
    // Builds a host system with the enclosure target behind an adapter; InstallHostSystem routes
    // the platform device calls to it until nullptr is installed at the end.
    sim::DefaultHost def = sim::BuildDefaultHostSystem(expander);
    ASSERT_TRUE(def.enclosure);
    sim::InstallHostSystem(def.host);
    plat::DeviceHandle h = plat::CreateFile(def.host->Adapters().front().interfacePath.c_str(),
                                            plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);

    // The sense buffer follows the SPTD in one struct so SenseInfoOffset can point into the same
    // buffer passed as both input and output of the ioctl.
    struct Request {
        plat::SCSI_PASS_THROUGH_DIRECT sptd;
        uint8_t sense[24];
    };
    // Resets rq and fills it for one command; TimeOutValue is in seconds, an empty data vector
    // gives a null DataBuffer, and the return value tells only whether the ioctl went through, not
    // the SCSI status.
    auto send = [&](const std::vector<uint8_t>& cdb, uint8_t direction, std::vector<uint8_t>& data, Request& rq) {
        rq = {};
        rq.sptd.Length = sizeof(plat::SCSI_PASS_THROUGH_DIRECT);
        rq.sptd.CdbLength = uint8_t(cdb.size());
        rq.sptd.SenseInfoLength = sizeof rq.sense;
        rq.sptd.SenseInfoOffset = offsetof(Request, sense);
        rq.sptd.DataIn = direction;
        rq.sptd.DataTransferLength = uint32_t(data.size());
        rq.sptd.DataBuffer = data.empty() ? nullptr : data.data();
        rq.sptd.TimeOutValue = 10;
        std::memcpy(rq.sptd.Cdb, cdb.data(), cdb.size());
        uint32_t returned = 0;
        return plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH_DIRECT, &rq, sizeof rq, &rq, sizeof rq,
                                     &returned);
    };
    Request rq{};
    std::vector<uint8_t> out = {9, 8, 7, 6};
    ASSERT_TRUE(send(WriteBufferCdb(4, 0x40, 4), plat::spt::SCSI_IOCTL_DATA_OUT, out, rq));
    EXPECT_EQ(rq.sptd.ScsiStatus, sim::kScsiGood);
    // SenseInfoLength goes in as 24 and comes back as the number of sense bytes returned.
    EXPECT_EQ(rq.sptd.SenseInfoLength, 0);
    std::vector<uint8_t> in(8, 0);
    ASSERT_TRUE(send(ReadBufferCdb(4, 0x40, 8), plat::spt::SCSI_IOCTL_DATA_IN, in, rq));
    EXPECT_EQ(in, (std::vector<uint8_t>{9, 8, 7, 6, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Mode 0x01 is refused: 18 bytes of fixed sense come back with ILLEGAL REQUEST and INVALID
    // FIELD IN CDB.
    ASSERT_TRUE(send(ReadBufferCdb(4, 0, 8, 0x01), plat::spt::SCSI_IOCTL_DATA_IN, in, rq));
    EXPECT_EQ(rq.sptd.ScsiStatus, sim::kScsiCheckCondition);
    EXPECT_EQ(rq.sptd.SenseInfoLength, 18);
    EXPECT_EQ(rq.sense[0], 0x70);
    EXPECT_EQ(rq.sense[2], 0x05);
    EXPECT_EQ(rq.sense[12], 0x24);
    plat::CloseHandle(h);
    sim::InstallHostSystem(nullptr);
}

}  // namespace
