/*
 * Tests the checking of firmware images and their reading from NOR flash. ValidImage builds an
 * image whose dwords sum to zero once both check words read 0xFFFFFFFF, and single-bit flips of it
 * drive CheckFirmwareImage down its signature and checksum paths, each with its own boxes and log
 * text. ReadFlashImage runs on a DriverRig with a simulated bottom-boot flash, where the header's
 * length decides how much of a region is read. Two tests build an EPP bench to erase, write, read
 * back and check, setting the driver's global connection first and clearing it at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DriverRig.h"
#include "sim/Bench.h"
#include "sim/FirmwareImages.h"
#include "src/device/FirmwareImage.h"
#include "src/device/parallelConnection.h"

namespace {

// Little-endian, the byte order Get32 reads back.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// A valid image: signatures, version 1.2.3.4, length, and a last dword that makes the sum
// 0 with the check words forced to 0xFFFFFFFF. The check words themselves hold checkWords.
std::vector<uint8_t> ValidImage(uint32_t length = 0x1000, uint32_t checkWords = 0xFFFFFFFF) {
    // Every byte gets a filler pattern first, so the body is never all zeros and a flipped bit
    // always changes the sum.
    std::vector<uint8_t> img(length);
    for (uint32_t i = 0; i < length; ++i) img[i] = uint8_t(i * 31 + 7);
    Put32(img, 4, FW_SIGNATURE1);
    Put32(img, 8, FW_SIGNATURE2);
    Put32(img, 12, FW_SIGNATURE3);
    // Stored low byte first, so the log shows these bytes as version 1. 2. 3. 4.
    img[36] = 4; img[37] = 3; img[38] = 2; img[39] = 1;
    Put32(img, 44, length);
    // The check words count as 0xFFFFFFFF while the sum is taken, because the checker forces them
    // to that value before summing.
    Put32(img, 56, 0xFFFFFFFF);
    Put32(img, 60, 0xFFFFFFFF);
    // Zeroed first so that the old filler in the last dword does not enter the sum that sets it.
    Put32(img, length - 4, 0);
    // Two's complement makes the total wrap to zero: if the other dwords sum to 5, the last one
    // becomes 0xFFFFFFFB.
    Put32(img, length - 4, 0u - SumDwords(img.data(), length));
    // Replaced only after the sum, so an image made with other check words passes only once the
    // checker forces them back.
    Put32(img, 56, checkWords);
    Put32(img, 60, checkWords);
    return img;
}

const std::string kSig = "Signature test failed. This may be ROM image.\n\n";
const std::string kSum = "Checksum test failed. Firmware Checksum is not zero.\n\n";

TEST(FirmwareImage, SumDwordsAndRegionIndex) {
    const uint8_t six[6] = {1, 0, 0, 0, 9, 9};
    // A wrapped sum keeps only the low 32 bits: 0xFFFFFFFF + 2 gives 1.
    EXPECT_EQ(SumDwords(six, 6), 1u);   // the trailing two bytes are not summed
    const uint8_t wrap[8] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
    EXPECT_EQ(SumDwords(wrap, 8), 1u);

    // Each region base maps to its index; an address that starts no region, such as 0x020000 or
    // 0x110000, gives 10.
    const std::pair<uint32_t, uint32_t> bases[] = {{0x000000, 0}, {0x040000, 1}, {0x080000, 2}, {0x0C0000, 3},
                                                   {0x0D0000, 4}, {0x0E0000, 5}, {0x0F0000, 6}, {0x100000, 7},
                                                   {0x110000, 10}, {0x020000, 10}, {0xFFFFFFFF, 10}};
    for (auto [base, index] : bases) EXPECT_EQ(FlashRegionIndex(base), index) << std::hex << base;
}

TEST(FirmwareImage, ValidImagePassesAndForcesTheCheckWords) {
    DriverRig rig;
    auto img = ValidImage(0x1000, 0x12345678);
    // The check writes into the caller's buffer: the check words given as 0x12345678 read
    // 0xFFFFFFFF afterwards.
    EXPECT_EQ(rig.core.CheckFirmwareImage(img.data(), int(img.size()), true), 0);
    EXPECT_TRUE(rig.ui.boxes.empty());
    EXPECT_EQ(Get32(img, 56), 0xFFFFFFFFu);
    EXPECT_EQ(Get32(img, 60), 0xFFFFFFFFu);
    EXPECT_EQ(rig.Log(), "INFO: Verified checksum. Checksum is 0 ...ok.\n\n\n"
                         "INFO: \nFirmware Version is  1. 2. 3. 4\n\n\n");
}

struct FailCase {
    const char* name;
    int corruptAt;          // byte to change (-1: none)
    bool askUser;
    kx::BoxAnswer answer;
    int result;
    // Box kinds are told apart by caption: "Application Warning" for 1 and "Kalvex" for 3.
    std::vector<int> boxKinds;   // 1 warning, 3 info
    std::string log;
};

TEST(FirmwareImage, FailuresAndTheirLogText) {
    const std::string version = "INFO: Verified checksum. Checksum is 0 ...ok.\n\n\n"
                                "INFO: \nFirmware Version is  1. 2. 3. 4\n\n\n";
    // Offsets 9 and 12 fall inside the signatures, while 200 hits the body. A signature flip
    // breaks the sum too, so once the first warning is answered OK a second warning for the
    // checksum follows. With askUser false, a bad signature fails after an info box, while a bad
    // checksum is only logged and the result is still 0.
    const FailCase cases[] = {
        {"bad signature, OK", 9, true, kx::BoxAnswer::Ok, 0, {1, 1},
         "WARNING: " + kSig + "\n\nPlease check the system\nINFO: " + kSum + "\n"},
        {"bad signature, Cancel", 9, true, kx::BoxAnswer::Cancel, STATUS_DECLINED, {1},
         "WARNING: " + kSig + "\n\nPlease check the system\nERROR: " + kSig + "\n\nOperation terminated\n"},
        {"bad signature, read-back", 12, false, kx::BoxAnswer::Ok, STATUS_FAILED, {3},
         "WARNING: " + kSig + "\n\nPlease check the system\n"},
        {"bad checksum, OK", 200, true, kx::BoxAnswer::Ok, 0, {1}, "INFO: " + kSum + "\n"},
        {"bad checksum, Cancel", 200, true, kx::BoxAnswer::Cancel, STATUS_DECLINED, {1},
         "INFO: " + kSum + "\nERROR: " + kSum + "\n\nOperation terminated\n"},
        {"bad checksum, read-back", 200, false, kx::BoxAnswer::Ok, 0, {}, "INFO: " + kSum + "\n"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        auto img = ValidImage();
        img[size_t(c.corruptAt)] ^= 0x01;
        // Two answers are queued because the signature case can raise two warnings in a row.
        rig.ui.answers = {c.answer, c.answer};
        EXPECT_EQ(rig.core.CheckFirmwareImage(img.data(), int(img.size()), c.askUser), c.result);
        ASSERT_EQ(rig.ui.boxes.size(), c.boxKinds.size());
        for (size_t i = 0; i < c.boxKinds.size(); ++i) {
            EXPECT_EQ(rig.ui.boxes[i].caption, c.boxKinds[i] == 1 ? "Application Warning" : "Kalvex");
        }
        // A flip within the first 16 bytes is in a signature, so the first box names the signature
        // test.
        if (!rig.ui.boxes.empty()) { EXPECT_EQ(rig.ui.boxes[0].text, c.corruptAt < 16 ? kSig : kSum); }
        EXPECT_EQ(rig.Log(), c.log);
    }
}

TEST(FirmwareImage, TheBenchImagesPass) {
    sim::FirmwareImageOptions options;
    options.version = {7, 6, 5, 4};
    options.length = 0x3000;
    // A bench image with its own check word still passes, since the check words are forced before
    // summing.
    options.checkWordA = 0x01020304;
    DriverRig rig;
    auto img = sim::BuildFirmwareImage(options);
    EXPECT_EQ(rig.core.CheckFirmwareImage(img.data(), int(img.size()), false), 0);
    EXPECT_NE(rig.Log().find("Firmware Version is  7. 6. 5. 4"), std::string::npos);
    EXPECT_EQ(rig.Log().find("failed"), std::string::npos);
}

TEST(FirmwareImage, ImageShorterThanItsHeaderIsRefused) {
    const std::string text =
        "The file is too short to be a firmware image: 40 bytes, less than the 136-byte header.\n\n";
    DriverRig rig;
    std::vector<uint8_t> img = ValidImage();
    // Signatures at 4..15 survive the cut, so the length test alone refuses the image.
    img.resize(40);   // the signature words are in place
    EXPECT_EQ(rig.core.CheckFirmwareImage(img.data(), int(img.size()), true), STATUS_FAILED);
    ASSERT_EQ(rig.ui.boxes.size(), 1u);
    EXPECT_EQ(rig.ui.boxes[0].caption, "Application Error");
    EXPECT_EQ(rig.ui.boxes[0].text, text);
    EXPECT_EQ(rig.Log(), "ERROR: " + text + "\n\nOperation terminated\n");
}

// A DriverRig with a 2 MB bottom-boot flash that must identify, and a 256 KB read buffer.
class FlashImageRig : public DriverRig {
public:
    FlashImageRig() {
        AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
        EXPECT_EQ(FlashInit(), 0);
    }
    std::vector<uint8_t> buffer = std::vector<uint8_t>(0x40000);
};

TEST(FlashImage, HeaderLengthRuleForBootLoaderAndFirmwareRegions) {
    FlashImageRig rig;
    auto img = ValidImage(0x2000);
    rig.flash->Load(0x80000, img);
    rig.flash->Load(0x40000, img);

    int length = 0x40000;
    // The boot loader and firmware regions are read at the header's length: 0x2000 replaces the
    // 0x40000 asked for.
    ASSERT_EQ(rig.core.ReadFlashImage(0x80000, rig.buffer.data(), &length), 0);
    EXPECT_EQ(length, 0x2000);
    EXPECT_TRUE(std::equal(img.begin(), img.end(), rig.buffer.begin()));
    EXPECT_EQ(rig.core.CheckFirmwareImage(rig.buffer.data(), length, false), 0);

    // Nothing is taken from the header at the current firmware base, so the length given is the
    // length read.
    length = 0x100;   // current firmware: no header rule
    ASSERT_EQ(rig.core.ReadFlashImage(0x40000, rig.buffer.data(), &length), 0);
    EXPECT_EQ(length, 0x100);

    // Erased boot loader region: no header.
    rig.log->Clear();
    length = 0x1000;
    EXPECT_EQ(rig.core.ReadFlashImage(0, rig.buffer.data(), &length), STATUS_FAILED);
    EXPECT_EQ(rig.Log(), "INFO:  No Header Info available in Flash !!\n \n");

    // 0x20000 starts no region, and a null buffer is refused even at a valid base.
    EXPECT_EQ(rig.core.ReadFlashImage(0x20000, rig.buffer.data(), &length), STATUS_FAILED);   // no region
    EXPECT_EQ(rig.core.ReadFlashImage(0x80000, nullptr, &length), STATUS_FAILED);
}

TEST(FlashImage, ImpossibleHeaderLengthIsNoHeader) {
    // 0x87 is one byte short of the 136-byte header and 0x40001 one past 256 KB. Each counts as no
    // header, and the caller's length is left as it was.
    for (uint32_t bad : {0u, 0x87u, 0x40001u, 0xFFFFFFFFu}) {
        FlashImageRig rig;
        auto img = ValidImage(0x200);
        Put32(img, 44, bad);
        rig.flash->Load(0x80000, img);
        int length = 0x200;
        EXPECT_EQ(rig.core.ReadFlashImage(0x80000, rig.buffer.data(), &length), STATUS_FAILED) << bad;
        EXPECT_EQ(length, 0x200);
        EXPECT_EQ(rig.Log(), "INFO:  No Header Info available in Flash !!\n \n");
    }
    FlashImageRig rig;
    auto img = ValidImage(0x200);
    Put32(img, 44, 0x40000);   // the largest allowed
    rig.flash->Load(0x80000, img);
    int length = 0x200;
    // The header's 0x40000 is taken even though only 0x200 bytes of image were loaded; the rest is
    // read from flash as it stands.
    EXPECT_EQ(rig.core.ReadFlashImage(0x80000, rig.buffer.data(), &length), 0);
    EXPECT_EQ(length, 0x40000);
}

TEST(FlashImage, ConsoleLinksAreCheckedFirst) {
    FlashImageRig rig;
    // A zero reset vector fails the link check that console links get, and the failed check closes
    // the link once.
    rig.expander.SetResetVector(sim::Expander::ResetVector::Zero);
    int length = 0x100;
    EXPECT_EQ(rig.core.ReadFlashImage(0x40000, rig.buffer.data(), &length), STATUS_FAILED);
    EXPECT_EQ(rig.link->closes, 1);
    // The SMP link is not checked.
    rig.core.LinkKind = LINK_INBAND_SMP;
    EXPECT_EQ(rig.core.ReadFlashImage(0x40000, rig.buffer.data(), &length), 0);
}

TEST(FlashImage, DownloadAndCheckOverEpp) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    auto flash = std::make_shared<sim::NorFlash>(sim::NorFlashConfig::AmdBottomBoot2MB());
    bench.expander().Map(FLASH_WINDOW_BASE, 0x01000000, flash);
    ScriptedUi ui;
    kalvexCore core(&ui);
    core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    core.LinkKind = LINK_EPP;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);
    FlashSetConnection(core.PtrConnHandle.get());

    // Check words of 0 are forced to 0xFFFFFFFF by the check that follows, so the bytes written
    // and compared later are the forced ones.
    auto img = ValidImage(0x800, 0);
    ASSERT_EQ(core.CheckFirmwareImage(img.data(), int(img.size()), true), 0);
    ASSERT_EQ(FlashInit(), 0);
    // Region index 2 starts at 0x80000, the base read back below.
    ASSERT_EQ(FlashEraseRegion(2), 0);
    ASSERT_EQ(FlashWriteRegion(img.data(), 2, 0, uint32_t(img.size())), 0);
    std::vector<uint8_t> back(0x40000);
    int length = 0x40000;
    ASSERT_EQ(core.ReadFlashImage(0x80000, back.data(), &length), 0);
    EXPECT_EQ(length, 0x800);
    EXPECT_EQ(core.CheckFirmwareImage(back.data(), length, false), 0);
    EXPECT_TRUE(std::equal(img.begin(), img.end(), back.begin()));
    // Cleared while core, which owns the connection, is still alive.
    FlashSetConnection(nullptr);
}

// The default bench over the EPP link: its boot loader and both firmware images pass.
TEST(FlashImage, DefaultBenchImagesOverEpp) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    core.LinkKind = LINK_EPP;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);
    FlashSetConnection(core.PtrConnHandle.get());

    ASSERT_EQ(FlashInit(), 0);
    std::vector<uint8_t> buf(0x40000);
    // The boot loader and firmware regions are read at their headers' lengths, which must lie
    // between the header size and 256 KB.
    for (uint32_t base : {FLASH_BOOT_LOADER_BASE, FLASH_FIRMWARE_BASE}) {
        SCOPED_TRACE(base);
        int length = 0x40000;
        ASSERT_EQ(core.ReadFlashImage(base, buf.data(), &length), 0);
        EXPECT_GE(length, int(FIRMWARE_HEADER_SIZE));
        EXPECT_LE(length, 0x40000);
        EXPECT_EQ(core.CheckFirmwareImage(buf.data(), length, false), 0);
    }
    // The current firmware region carries a valid image too (read at the header's length).
    int length = 0x40000;
    // The current firmware base takes the whole 256 KB, since its length does not come from the
    // header.
    ASSERT_EQ(core.ReadFlashImage(FLASH_CURRENT_FIRMWARE_BASE, buf.data(), &length), 0);
    FirmwareImageHeader header;
    ASSERT_TRUE(header.Parse(buf.data(), buf.size()));
    ASSERT_TRUE(header.LengthValid());
    // The image's length is parsed from the header and checked at that length, not over the whole
    // buffer.
    EXPECT_EQ(core.CheckFirmwareImage(buf.data(), int(header.ImageLength), false), 0);
    EXPECT_EQ(log->Text().find("failed"), std::string::npos);
    EXPECT_TRUE(ui.boxes.empty());
    FlashSetConnection(nullptr);
}

}  // namespace
