// The image writer (page ids, lengths, checksums, page order) and the image validator.
#include <gtest/gtest.h>

#include <cstring>

#include "MfgTestSupport.h"
#include "src/device/BootRecord.h"
#include "src/device/kalvexCore.h"
#include "src/mfg/MfgUtil.h"
#include "support/SaveTargets.h"

namespace {

void SelectAllSections(MfgConverter& m) {
    m.SectionNames.clear();
    // Takes the section names from the write order, so the writer emits every page.
    for (uint16_t id : MfgWriteOrder) m.SectionNames.insert(FindMfgPage(id)->section);
}

// The pages of an image: (id, PageLength) in file order, checking each record's frame.
std::vector<std::pair<uint16_t, uint16_t>> Walk(const Bytes& image) {
    std::vector<std::pair<uint16_t, uint16_t>> pages;
    // Starts after the 8-byte region header. Each record begins with 0xF9, a checksum byte, two
    // more bytes, then PageLength and the page id, both little-endian; PageLength counts from byte
    // 4, so a record spans 4 + PageLength bytes.
    size_t at = 8;
    // Stops when fewer than 8 bytes are left; the check after the loop then requires the last
    // record to end exactly at the file's end.
    while (at + 8 <= image.size()) {
        EXPECT_EQ(image[at], 0xF9);
        uint16_t length = static_cast<uint16_t>(image[at + 4] | image[at + 5] << 8);
        uint16_t id = static_cast<uint16_t>(image[at + 6] | image[at + 7] << 8);
        EXPECT_LE(at + 4 + length, image.size());
        uint8_t sum = 0;
        // The sum is taken over the PageLength bytes starting at the page header and truncated to
        // 8 bits.
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + image[at + 4 + i]);
        EXPECT_EQ(image[at + 1], sum) << "page " << id;
        pages.emplace_back(id, length);
        at += 4 + length;
    }
    EXPECT_EQ(at, image.size());
    return pages;
}

TEST(MfgImageWriter, ChecksumAndRegionHeader) {
    uint8_t ones[0x1FF];
    std::memset(ones, 1, sizeof ones);
    // 511 ones add up to 0x1FF, and truncation to a byte leaves 0xFF; an empty range gives 0.
    EXPECT_EQ(MfgConverter::ComputePageChecksum(ones, sizeof ones), 0xFF);   // 0x1FF
    EXPECT_EQ(MfgConverter::ComputePageChecksum(ones, 0), 0);
    MfgFixture f;
    std::memset(f.mfg.MfgImage.RegionHeader, 0, 8);
    f.mfg.InitMfgRegionHeader();
    const uint8_t expect[8] = {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(f.mfg.MfgImage.RegionHeader, expect, 8));
}

TEST(MfgImageWriter, PageLengthRules) {
    MfgFixture f;
    auto& im = f.mfg.MfgImage;
    // A count beyond the 43 codes a page holds is cut to 43, and said so.
    struct Case { int count; int diagLength; int typesLength; int stored; };
    // Diagnostic length = 4 + 4 * ceil((count + 1) / 4), so count 4 gives 4 + 4 * 2 = 12;
    // element-type length = 5 + count, so count 4 gives 9. Counts of 44 and 255 are stored as 43
    // and give 48 for both pages.
    const Case cases[] = {{0, 8, 5, 0},     {3, 8, 8, 3},     {4, 12, 9, 4},
                          {43, 48, 48, 43}, {44, 48, 48, 43}, {255, 48, 48, 43}};
    for (const Case& c : cases) {
        im.DiagnosticPages[4] = static_cast<uint8_t>(c.count);
        im.SupportedEleType[4] = static_cast<uint8_t>(c.count);
        testing::internal::CaptureStdout();
        f.mfg.SetMfgPageLengths();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(im.DiagnosticPages[0] | im.DiagnosticPages[1] << 8, c.diagLength) << c.count;
        EXPECT_EQ(im.SupportedEleType[0] | im.SupportedEleType[1] << 8, c.typesLength) << c.count;
        EXPECT_EQ(im.DiagnosticPages[4], c.stored) << c.count;
        EXPECT_EQ(im.SupportedEleType[4], c.stored) << c.count;
        // The two cut lines appear only when the count was reduced, diagnostic page first, with
        // the original count in each.
        const std::string cut =
            c.count == c.stored
                ? ""
                : mfg::Format("SUPPORTED_DIAGNOSTIC_PAGES: Info.NumberOfPages 0x%02X is more than the page "
                              "holds; the list was cut to 43 codes\n"
                              "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE: Info.NumberOfElementTypes 0x%02X is more than "
                              "the page holds; the list was cut to 43 codes\n",
                              c.count, c.count);
        EXPECT_EQ(out, cut);
    }
    im.Device.Fixed[5] = 0;
    im.Cooling.Fixed[5] = 255;
    f.mfg.SetMfgPageLengths();
    f.mfg.SetMfgPageIds();
    EXPECT_EQ(im.Device.Fixed[0] | im.Device.Fixed[1] << 8, 32);
    // An element page is 32 bytes plus 68 per element: 255 cooling elements give 32 + 68 * 255,
    // and 0 devices give 32.
    EXPECT_EQ(im.Cooling.Fixed[0] | im.Cooling.Fixed[1] << 8, 32 + 68 * 255);
    EXPECT_EQ(im.Cooling.Fixed[2], 0x39);
    EXPECT_EQ(im.BootRecord[0] | im.BootRecord[1] << 8, 224);
    EXPECT_EQ(im.BootRecord[2] | im.BootRecord[3] << 8, 0xFF00);
    EXPECT_EQ(im.PhyConnectorInfo[0] | im.PhyConnectorInfo[1] << 8, 148);
}

TEST(MfgImageWriter, EverySectionGivesAllPagesInTheirOrder) {
    MfgFixture f;
    SelectAllSections(f.mfg);
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("all.bin")), 0);
    Bytes image = ReadBytes(f.Path("all.bin"));
    // 23 pages plus the region header make 1037 bytes.
    EXPECT_EQ(image.size(), 1037u);
    auto pages = Walk(image);
    ASSERT_EQ(pages.size(), 23u);
    for (size_t i = 0; i < 23; ++i) EXPECT_EQ(pages[i].first, MfgWriteOrder[i]);
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("all.bin")), 0);
    EXPECT_TRUE(f.ui.boxes.empty());
}

TEST(MfgImageWriter, OnlyTheSectionsOfTheText) {
    MfgFixture f;
    // Only names of known pages produce pages: VERSION and NOT_A_PAGE add nothing to the file.
    f.mfg.SectionNames = {"MFG_CFG_PAGE_DEVICE", "VERSION", "NOT_A_PAGE"};
    f.mfg.MfgImage.PowerSupply.Fixed[5] = 2;   // parsed but not written
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("d.bin")), 0);
    auto pages = Walk(ReadBytes(f.Path("d.bin")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].first, MFG_PAGE_DEVICE);
    EXPECT_EQ(pages[0].second, 32);

    f.mfg.SectionNames = {"mfg_cfg_page_power_supply"};   // section names are case-blind
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("p.bin")), 0);
    pages = Walk(ReadBytes(f.Path("p.bin")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].first, MFG_PAGE_POWER_SUPPLY);
    // Section names match regardless of case; the count of 2 set earlier gives 32 + 2 * 64 bytes.
    EXPECT_EQ(pages[0].second, 32 + 2 * 64);
}

TEST(MfgImageWriter, BootRecordPageChecksumAndBootControlOrder) {
    MfgFixture f;
    uint8_t* rec = f.mfg.MfgImage.BootRecord + 4;
    for (int i = 0; i < 216; ++i) rec[i] = static_cast<uint8_t>(i * 7 + 3);
    // BootControl 0x00001700, little-endian in the working image.
    rec[216] = 0x00;
    rec[217] = 0x17;
    rec[218] = 0x00;
    rec[219] = 0x00;
    f.mfg.SectionNames = {"HAL_BOOT_RECORD", "ISTWI_CHANNEL_0"};
    f.mfg.MfgImage.IstwiChannel0[43] = 0x5A;
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("b.bin")), 0);
    Bytes image = ReadBytes(f.Path("b.bin"));
    // Boot record page of 224 bytes, then the ISTWI channel 0 page of 44 bytes, each with its
    // 4-byte store header.
    ASSERT_EQ(image.size(), 8u + 4 + 224 + 4 + 44);
    const uint8_t* page = image.data() + 12;
    const uint8_t* stored = page + 4;
    uint8_t sum = 0;
    for (int i = 0; i < 220; ++i) sum = static_cast<uint8_t>(sum + stored[i]);
    // The 216 record bytes, the checksum and the three control bytes add up to 0 modulo 256.
    EXPECT_EQ(sum, 0);
    uint8_t expectChecksum = 0;
    // The checksum is 0 minus every record byte minus the nonzero control byte 0x17, modulo 256.
    for (int i = 0; i < 216; ++i) expectChecksum = static_cast<uint8_t>(expectChecksum - rec[i]);
    expectChecksum = static_cast<uint8_t>(expectChecksum - 0x17);
    EXPECT_EQ(page[220], expectChecksum);   // checksum first, then bits 23-16, 15-8, 7-0
    EXPECT_EQ(page[221], 0x00);
    EXPECT_EQ(page[222], 0x17);
    EXPECT_EQ(page[223], 0x00);
    EXPECT_EQ(image.back(), 0x5A);         // the next page keeps its full 44 bytes
    Walk(image);
    // The working image is left as it was: a second write gives the same bytes.
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("b2.bin")), 0);
    // A second write gives the same bytes, so the reordered boot-control bytes are not left in the
    // working image.
    EXPECT_EQ(ReadBytes(f.Path("b2.bin")), image);
}

TEST(MfgImageWriter, ElementPageRecordsFromTheArrayAndZerosBeyondIt) {
    MfgFixture f;
    MfgElementPage& d = f.mfg.MfgImage.Device;
    d.Fixed[5] = 3;                       // three elements, one record supplied
    d.Records.assign(28, 0xAB);
    f.mfg.SectionNames = {"MFG_CFG_PAGE_DEVICE"};
    ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("e.bin")), 0);
    Bytes image = ReadBytes(f.Path("e.bin"));
    // Three device records of 28 bytes each after the 32-byte fixed part; the first record starts
    // at 8 + 4 + 32 = 44.
    ASSERT_EQ(image.size(), 8u + 4 + 32 + 3 * 28);
    for (size_t i = 0; i < 28; ++i) EXPECT_EQ(image[44 + i], 0xAB);
    // The two records not supplied in the array are written as zeros.
    for (size_t i = 28; i < 84; ++i) EXPECT_EQ(image[44 + i], 0);
    EXPECT_TRUE(d.Records.empty());      // the writer frees the record arrays
}

TEST(MfgImageWriter, UnwritableTargetIsReported) {
    MfgFixture f;
    f.mfg.SectionNames = {"MFG_CFG_PAGE_POLLING_INTERVAL"};
    // A missing folder makes the write return -1, set LastFailure and show one box.
    EXPECT_EQ(f.mfg.WriteMfgImageFile(f.Path("no/such/folder/x.bin")), -1);
    EXPECT_EQ(f.mfg.LastFailure(), "Could not open output image file to write\n");
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].caption, "Message");
}

TEST(MfgImageWriter, WritesThroughALinkAndRefusesAReadOnlyFile) {
    MfgFixture f;
    f.mfg.SectionNames = {"MFG_CFG_PAGE_POLLING_INTERVAL"};
    const LinkedTarget image = MakeLinkedTarget(f.folder.Path(), "x.bin");
    ASSERT_EQ(f.mfg.WriteMfgImageFile(image.link.string()), 0);
    // Writing through a symbolic link replaces the link's target, not the link, with 8 + 4 + 8
    // bytes.
    EXPECT_TRUE(image.LinkKept());
    EXPECT_EQ(image.Content().size(), 8u + 4 + 8);

    PutReadOnly(f.Path("ro.bin"));
    f.mfg.SectionNames = {"MFG_CFG_PAGE_POLLING_INTERVAL"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A read-only file is refused with a line on standard output, the open error on standard error
    // and one box; its content stays "old".
    EXPECT_EQ(f.mfg.WriteMfgImageFile(f.Path("ro.bin")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open output image file to write\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Open file failed on output file, reason : " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{"Failed to open/create output image file\n"});
    EXPECT_EQ(ReadText(f.Path("ro.bin")), "old");
}

// ---- validator ----

Bytes GoodImage() {
    // Three valid pages; the polling page spans 12 bytes, so the pattern page's record starts at
    // offset 20.
    return ImageBuilder()
        .Page(MFG_PAGE_POLLING_INTERVAL, {0x88, 0x13, 0x64, 0x00})
        .Page(MFG_PAGE_PATTERN, Bytes(24, 0x11))
        .Page(MFG_PAGE_HAL_SCSI_COMMAND_CONTROL, {0x17, 0, 0, 0})
        .bytes;
}

TEST(MfgValidator, GoodImageLogLines) {
    MfgFixture f;
    WriteBytes(f.Path("g.bin"), GoodImage());
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("g.bin")), 0);
    const std::vector<LogLine> expect = {
        {LOG_INFO, "MFG Page Version is 04\n"},
        {LOG_INFO, "Validating MFG Image. Please Wait...\n"},
        {LOG_PLAIN, "# "}, {LOG_PLAIN, "# "}, {LOG_PLAIN, "# "},
        {LOG_PLAIN, "\n\n"}};
    EXPECT_EQ(f.log, expect);
    EXPECT_TRUE(f.ui.boxes.empty());
}

TEST(MfgValidator, WrongChecksumOfTheSecondPage) {
    MfgFixture f;
    Bytes image = GoodImage();
    // Byte 21 is the second byte of the pattern page's record, its checksum.
    image[8 + 12 + 1] ^= 0x40;   // store-header checksum of the pattern page
    WriteBytes(f.Path("w.bin"), image);
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("w.bin")), -1);
    // Flipping the same bit again gives the checksum as it was, which the validator expects.
    uint8_t good = static_cast<uint8_t>(image[21] ^ 0x40);
    const std::vector<LogLine> expect = {
        {LOG_INFO, "MFG Page Version is 04\n"},
        {LOG_INFO, "Validating MFG Image. Please Wait...\n"},
        {LOG_PLAIN, "# "},
        {LOG_PLAIN, "# "},
        {LOG_INFO, "Invalid MFG image. Incorrect Checksum. Page SES MFG Configuration Page Pattern Page is not valid\n"},
        {LOG_INFO, mfg::Format("Checksum found = %02x Expecting = %02x\n", image[21], good)},
        {LOG_PLAIN, "# "},
        {LOG_PLAIN, "\n\n"}};
    EXPECT_EQ(f.log, expect);
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].text, "Invalid MFG image.\n");
    EXPECT_EQ(f.ui.boxes[0].icon, kx::BoxIcon::Error);
}

TEST(MfgValidator, UnnamedPagesFillTheEmptyText) {
    MfgFixture f;
    WriteBytes(f.Path("s.bin"), ImageBuilder()
                                    .Page(MFG_PAGE_SERIAL_NUMBER, Bytes(16, '0'), -1, 1)
                                    .Page(MFG_PAGE_SGPIO_CFG, Bytes(8, 0), -1, 1)
                                    .bytes);
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("s.bin")), -1);
    auto infos = f.Infos();
    // Two lines before the walk and two per failing page; neither page has a name, so two spaces
    // stand between "Page" and "is".
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[2], "Invalid MFG image. Incorrect Checksum. Page  is not valid\n");
    EXPECT_EQ(infos[4], "Invalid MFG image. Incorrect Checksum. Page  is not valid\n");
}

TEST(MfgValidator, BadRegionShowsBothBoxesAndStillWalks) {
    MfgFixture f;
    Bytes image = GoodImage();
    // Spoils bytes 0 and 2 of the region header; the pages after it are still walked, one mark for
    // each of the three.
    image[0] = 0xF8;
    image[2] = 0x11;
    WriteBytes(f.Path("r.bin"), image);
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("r.bin")), -1);
    EXPECT_EQ(f.ui.BoxTexts(), (std::vector<std::string>{"Invalid MFG image. Region is not valid",
                                                         "Page invalid. This is not a proper MFG image",
                                                         "Invalid MFG image.\n"}));
    int marks = 0;
    for (const LogLine& l : f.log) marks += l.text == "# ";
    EXPECT_EQ(marks, 3);
}

TEST(MfgValidator, MissingAndEmptyFiles) {
    MfgFixture f;
    // A file that cannot be opened gives only a box, with nothing logged.
    EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("none.bin")), -1);
    EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{"Could not open Image binary file " + f.Path("none.bin")});
    EXPECT_TRUE(f.log.empty());

    MfgFixture g;
    // An empty file gives the "Page Empty" box and log line and then the closing invalid-image
    // box.
    WriteBytes(g.Path("empty.bin"), {});
    EXPECT_EQ(g.mfg.ValidateMfgImage(g.Path("empty.bin")), -1);
    EXPECT_EQ(g.ui.BoxTexts(), (std::vector<std::string>{"Invalid MFG image. Page Empty", "Invalid MFG image.\n"}));
    EXPECT_EQ(g.log.front(), (LogLine{LOG_INFO, "Invalid MFG image. Page Empty"}));
}

// Hostile images: the validator fails them without reading past what it read.
TEST(MfgValidator, HostileImages) {
    struct Case {
        const char* what;
        Bytes image;
        int result;
    };
    Bytes good = GoodImage();
    auto withLength = [&](uint16_t length) {
        Bytes b = good;
        // Rewrites the first page's PageLength, at bytes 4 and 5 of its record.
        b[8 + 4] = static_cast<uint8_t>(length);
        b[8 + 5] = static_cast<uint8_t>(length >> 8);
        return b;
    };
    Bytes cut = good;
    cut.resize(cut.size() - 3);
    Bytes shortHeader = good;
    shortHeader.insert(shortHeader.end(), {0xF9, 0x00, 0xFF});
    Bytes padded = good;
    // Pads with 0xFF up to 64 KiB; only a byte other than 0xFF in the padding fails.
    padded.resize(0x10000, 0xFF);
    Bytes paddedDirt = padded;
    paddedDirt[0x8000] = 0x00;
    const Case cases[] = {
        {"region header only", ImageBuilder().bytes, 0},
        {"PageLength 0", withLength(0), -1},
        {"PageLength 2", withLength(2), -1},
        {"PageLength 0xFFFF", withLength(0xFFFF), -1},
        {"last page cut short", cut, -1},
        {"store header cut short", shortHeader, -1},
        {"padded with erased flash", padded, 0},
        {"padding with a stray byte", paddedDirt, -1},
        {"seven bytes", Bytes(good.begin(), good.begin() + 7), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        WriteBytes(f.Path("h.bin"), c.image);
        EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("h.bin")), c.result);
        // Whenever anything is logged, the last line is the closing blank line, whatever the
        // outcome.
        EXPECT_EQ(f.log.empty() ? "" : f.log.back().text, "\n\n");
    }
}

// The count byte of a code list or an element page never exceeds what its length holds.
TEST(MfgValidator, ACountBeyondItsPageFails) {
    // Builds a page body whose first byte is the count; PageLength is 4 + bytes, so 44 bytes give
    // 48 and 5 bytes give 9.
    auto codes = [](uint8_t count, size_t bytes) {
        Bytes body(bytes, 0x11);
        body[0] = count;
        return body;
    };
    // Builds a 28-byte fixed part plus one 28-byte record per element, with the element count in
    // byte 1.
    auto elements = [](uint8_t n, size_t records) {
        Bytes body(28 + records * 28, 0);
        body[1] = n;
        return body;
    };
    struct Case {
        const char* what;
        uint16_t id;
        Bytes body;   // after the page header
        const char* name;
        int holds;    // -1: passes
    };
    const Case cases[] = {
        {"200 diagnostic pages in 48 bytes", MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, codes(200, 44), "Diagnostic Page", 43},
        {"43 diagnostic pages in 48 bytes", MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, codes(43, 44), "", -1},
        {"5 diagnostic pages in 12 bytes", MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, codes(5, 8), "", -1},
        {"8 diagnostic pages in 12 bytes", MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, codes(8, 8), "Diagnostic Page", 7},
        {"200 element types in 48 bytes", MFG_PAGE_SUPPORTED_ELE_TYPE, codes(200, 44), "Supported Element Types", 43},
        {"4 element types in 9 bytes", MFG_PAGE_SUPPORTED_ELE_TYPE, codes(4, 5), "", -1},
        {"5 element types in 9 bytes", MFG_PAGE_SUPPORTED_ELE_TYPE, codes(5, 5), "Supported Element Types", 4},
        {"2 devices with room for 1", MFG_PAGE_DEVICE, elements(2, 1), "Device Page", 1},
        {"1 device", MFG_PAGE_DEVICE, elements(1, 1), "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        WriteBytes(f.Path("c.bin"), ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).Page(c.id, c.body).bytes);
        EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("c.bin")), c.holds < 0 ? 0 : -1);
        std::vector<std::string> expect = {"MFG Page Version is 04\n", "Validating MFG Image. Please Wait...\n"};
        if (c.holds >= 0) {
            expect.push_back("Invalid MFG image. Page SES MFG Configuration Page " + std::string(c.name) +
                             " is not valid\n");
            // The count is read from body byte 1 for the device page and from byte 0 for the code
            // lists.
            expect.push_back(mfg::Format("Count found = %d Page holds = %d\n", c.body[c.id == MFG_PAGE_DEVICE],
                                         c.holds));
        }
        EXPECT_EQ(f.Infos(), expect);
    }
}

// A page the converter refuses for its id fails the validation with the converter's
// text, and the walk goes on; the serial-number page, which has no text form, passes.
TEST(MfgValidator, APageIdTheConverterRefusesFails) {
    const char* const kRefused = "Page Id invalid, check the value \n";
    Bytes counting(24);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        const char* what;
        uint16_t id;
        Bytes body;
        bool converterRefuses;
        bool validatorRefuses;
    };
    const Case cases[] = {
        {"id 0xFDC8", 0xFDC8, counting, true, true},
        {"id 0xFF01, a gap among the hardware pages", 0xFF01, Bytes(8, 0), true, true},
        {"id 0x3B, a gap among the element pages", 0x3B, Bytes(28, 0), true, true},
        {"id 0", 0x0000, Bytes(4, 0), true, true},
        {"pattern page", MFG_PAGE_PATTERN, Bytes(24, 0x11), false, false},
        {"watchdog page", MFG_PAGE_WATCHDOG_TIMER, Bytes(8, 0x22), false, false},
        {"serial-number page", MFG_PAGE_SERIAL_NUMBER, Bytes(16, '0'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        Bytes image = ImageBuilder().Page(c.id, c.body).Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes;
        // Byte 11 is the last byte of the first page's store header; changing it shows that only
        // the checked bytes decide the outcome.
        image[11] = 0x09;   // store-header bytes 2 and 3 are not checked
        WriteBytes(f.Path("p.bin"), image);

        testing::internal::CaptureStdout();
        const int converted = f.mfg.ConvertMfgImageToText(f.Path("p.bin"), f.Path("p.ini"));
        const std::string out = testing::internal::GetCapturedStdout();
        // A refusal means the converter returns -1 and prints exactly the refusal line.
        EXPECT_EQ(converted == -1 && out == kRefused, c.converterRefuses) << out;

        EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("p.bin")), c.validatorRefuses ? -1 : 0);
        std::vector<LogLine> expect = {{LOG_INFO, "MFG Page Version is 04\n"},
                                       {LOG_INFO, "Validating MFG Image. Please Wait...\n"},
                                       {LOG_PLAIN, "# "}};
        if (c.validatorRefuses) expect.push_back({LOG_INFO, kRefused});
        // The polling page after the refused one still gets its mark.
        expect.push_back({LOG_PLAIN, "# "});   // the page after it is still walked
        expect.push_back({LOG_PLAIN, "\n\n"});
        EXPECT_EQ(f.log, expect);
        EXPECT_EQ(f.ui.BoxTexts(), c.validatorRefuses ? std::vector<std::string>{"Invalid MFG image.\n"}
                                                      : std::vector<std::string>{});
    }
}

TEST(MfgValidator, ThroughTheMainWindowLog) {
    TempFolder folder;
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto window = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = window;
    Bytes image = GoodImage();
    // Flips the checksum of the first record, the polling page.
    image[9] ^= 1;
    WriteBytes((folder.Path() / "m.bin").string(), image);
    EXPECT_EQ(core.ValidateMfgImage((folder.Path() / "m.bin").string()), -1);
    const std::string text = window->Text();
    EXPECT_NE(text.find("INFO: MFG Page Version is 04\n"), std::string::npos);
    EXPECT_NE(text.find("INFO: Invalid MFG image. Incorrect Checksum. Page SES MFG Configuration Page "
                        "Polling Interval is not valid\n"),
              std::string::npos);
    // The core prefixes log lines with "INFO: ", and the three page marks and the closing blank
    // line come out joined as "# # # \n\n".
    EXPECT_NE(text.find("# # \n\n"), std::string::npos);
}

}  // namespace
