// Image to INI text: golden texts, value formats and the failures of the conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "MfgTestSupport.h"
#include "support/SaveTargets.h"

namespace {

// Separator line the writer puts around blocks: a semicolon and 71 tildes. Expected blocks are
// built with "\n" and passed through CrLf before they are searched for, because the written text
// ends lines with "\r\n".
const std::string S = ";" + std::string(71, '~') + "\n";

// Converts image bytes; the text file's content, or "<none>" when no file was made.
std::string Convert(MfgFixture& f, const Bytes& image, int* rc = nullptr) {
    WriteBytes(f.Path("in.bin"), image);
    std::remove(f.Path("out.ini").c_str());
    int r = f.mfg.ConvertMfgImageToText(f.Path("in.bin"), f.Path("out.ini"));
    if (rc) *rc = r;
    std::ifstream probe(f.Path("out.ini"));
    return probe ? ReadText(f.Path("out.ini")) : "<none>";
}

// The text of one section, from its banner to the separator that closes it.
std::string Section(const std::string& text, const std::string& name) {
    size_t at = text.find("[" + name + "]");
    if (at == std::string::npos) return "";
    // A section ends at the next line starting ";###", not at the tilde separator S. When there is
    // none, the section runs to the end of the text.
    size_t end = text.find("\r\n;###", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(MfgIniWriter, GoldenRegionHeaderOnly) {
    MfgFixture f;
    int rc = 0;
    EXPECT_EQ(Convert(f, ReadBytes(DataPath("region_only.bin")), &rc), ReadText(DataPath("region_only.ini")));
    // Success is 1, not 0. Failures elsewhere return -1.
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(f.ui.boxes.empty());
}

TEST(MfgIniWriter, GoldenSeveralPageKinds) {
    // quoted_texts: blank-padded, blank-led and quoted element texts.
    for (const char* name : {"several_pages", "quoted_texts"}) {
        SCOPED_TRACE(name);
        MfgFixture f;
        int rc = 0;
        const std::string text = Convert(f, ReadBytes(DataPath(std::string(name) + ".bin")), &rc);
        EXPECT_EQ(rc, 1);
        const std::string golden = ReadText(DataPath(std::string(name) + ".ini"));
        // Comparing sizes first gives a short message when the lengths differ, before the long
        // diff of the whole text.
        EXPECT_EQ(text.size(), golden.size());
        EXPECT_EQ(text, golden);
    }
}

TEST(MfgIniWriter, VersionLine) {
    // The version byte is written as two lowercase hex digits: 4 gives "04" and 0xAB gives "ab".
    for (auto [version, line] : {std::pair<uint8_t, const char*>{4, "version=04\r\n"}, {0xAB, "version=ab\r\n"}}) {
        MfgFixture f;
        const std::string text = Convert(f, ImageBuilder(version).bytes);
        EXPECT_NE(text.find(std::string("[VERSION]\r\n") + line), std::string::npos);
    }
}

TEST(MfgIniWriter, BootControlBitFieldsFromBitZeroUp) {
    MfgFixture f;
    // The boot record body is 220 bytes, and BootControl takes its last four, offsets 216 to 219.
    Bytes body(220, 0);
    // BootControl 0x00000300 as stored: its bytes reversed (checksum byte, 23-16, 15-8, 7-0).
    body[216] = 0x00;
    body[217] = 0x00;
    body[218] = 0x03;
    body[219] = 0x00;
    const std::string text = Convert(f, ImageBuilder().Page(MFG_PAGE_HAL_BOOT_RECORD, body).bytes);
    const std::string k = "HAL_BootRecPage.bootRec.BootControl.u.Bits.";
    // Each bit field is written as its value in eight hex digits, a comma, and its width in bits.
    // The fields appear in the order OptRecordPresent, EnableHeartbeat, HeartbeatGpioNum, with
    // widths 1, 1 and 3.
    const std::string expect = CrLf(S + S + k + "OptRecordPresent=0x00000001, 1\n" + k +
                                    "EnableHeartbeat=0x00000001, 1\n" + k +
                                    "HeartbeatGpioNum=0x00000000, 3\n" + S + "\n");
    EXPECT_NE(text.find(expect), std::string::npos);
    // The checksum part and the plain Reserved field never become keys, yet ComponentReserved is
    // still written.
    EXPECT_EQ(text.find("Reserved_CheckSum"), std::string::npos);
    EXPECT_EQ(text.find("bootRec.Reserved="), std::string::npos);
    EXPECT_NE(text.find("bootRec.ComponentReserved=0x00000000\r\n"), std::string::npos);
    std::string zeros;
    // RouteGroupDescriptor is written as ten 16-bit values, each followed by a blank, under the
    // key suffix "(0-9)".
    for (int i = 0; i < 10; ++i) zeros += "0x0000 ";
    EXPECT_NE(text.find("bootRec.RouteGroupDescriptor(0-9)=" + zeros + "\r\n"), std::string::npos);
}

TEST(MfgIniWriter, TextRuleAndArrays) {
    // Device page layout used here: a 28-byte fixed part with NumberOfElements at byte 1 and a
    // 20-byte Text at byte 8, followed by one 28-byte record per element.
    Bytes fixed(28, 0);
    fixed[1] = 1;                        // NumberOfElements
    const char abc[] = "ABC";
    std::copy(abc, abc + 3, fixed.begin() + 8);   // ElementTypeInfo.Text: ABC and 17 zeros
    Bytes record(28, 0);
    record[0] = 'X';
    record[5] = 0x01;                    // ElementText holds a byte 0x01: shown as numbers
    Bytes body = fixed;
    body.insert(body.end(), record.begin(), record.end());
    MfgFixture f;
    const std::string text = Convert(f, ImageBuilder().Page(MFG_PAGE_DEVICE, body).bytes);
    // A printable text is written only up to its first zero: "ABC" and not its 17 zero bytes.
    EXPECT_NE(text.find("ElementTypeInfo.Text(0-19)=ABC\r\n"), std::string::npos);
    // One unprintable byte switches the whole 20-byte field to numbers. 'X' becomes 0x58, and
    // every byte is followed by a blank.
    std::string hex = "ElementIdentityHdr<0>.ElementText(0-19)=0x58 0x00 0x00 0x00 0x00 0x01 ";
    for (int i = 6; i < 20; ++i) hex += "0x00 ";
    EXPECT_NE(text.find(hex + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Reserved(0-3)"), std::string::npos);

    // A text value holding '%' is written as it stands.
    Bytes pct = fixed;
    const char p[] = "50%d%s";
    std::copy(p, p + 6, pct.begin() + 8);
    // A count of zero means the page needs no record after the fixed part.
    pct[1] = 0;
    MfgFixture g;
    // The '%' signs come out unchanged, so the value is not treated as a format directive.
    EXPECT_NE(Convert(g, ImageBuilder().Page(MFG_PAGE_DEVICE, pct).bytes).find("Text(0-19)=50%d%s\r\n"),
              std::string::npos);
}

// The settings reader trims a value and takes off a pair of matching quotes: a text that
// it would change is written in quotes, and comes back as it was.
TEST(MfgIniWriter, TextsTheReaderWouldChangeAreQuoted) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::string padded = "Slot 0" + std::string(14, ' ');
    // From these cases, quotes are added when the text has a blank at either end, or when it
    // starts and ends with the same quote character. A lone quote and mismatched quotes ("\"A'")
    // stay as they are.
    const Case cases[] = {
        {"ABC", "ABC"},
        {"a \"b\" c", "a \"b\" c"},
        {"\"", "\""},
        {"\"A'", "\"A'"},
        {"\"A\"", "\"\"A\"\""},
        {"'q'", "\"'q'\""},
        {"''", "\"''\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {padded, "\"" + padded + "\""},
        {std::string(20, ' '), "\"" + std::string(20, ' ') + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        // The body holds the fixed part plus one record. The same text goes into both Text fields,
        // so both writing paths are checked.
        Bytes body(28 + 28, 0);
        body[1] = 1;   // NumberOfElements
        std::copy(c.text.begin(), c.text.end(), body.begin() + 8);   // ElementTypeInfo.Text
        std::copy(c.text.begin(), c.text.end(), body.begin() + 28);  // the record's ElementText
        // Byte 20 of the record is DeviceId.
        body[28 + 20] = 0x05;                                          // DeviceId
        const Bytes image = ImageBuilder().Page(MFG_PAGE_DEVICE, body).bytes;
        MfgFixture f;
        const std::string text = Convert(f, image);
        EXPECT_NE(text.find("\r\nElementTypeInfo.Text(0-19)=" + c.written + "\r\n"), std::string::npos);
        EXPECT_NE(text.find("\r\nElementIdentityHdr<0>.ElementText(0-19)=" + c.written + "\r\n"),
                  std::string::npos);
        // The region header is reset before parsing. A byte-identical image proves the quotes were
        // removed and the blanks kept.
        f.mfg.InitMfgRegionHeader();
        ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("out.ini"), f.Path("back.bin")), 0);
        EXPECT_EQ(ReadBytes(f.Path("back.bin")), image);
    }
}

TEST(MfgIniWriter, ElementPageWithoutRecordsWritesTheListBlockOnly) {
    MfgFixture f;
    // An element page whose count is zero still gets its comment block between separators, but no
    // "<n>" record keys.
    const std::string text = Convert(f, ImageBuilder().Page(MFG_PAGE_AUDIBLE_ALARM, Bytes(28, 0)).bytes);
    const std::string section = Section(text, "MFG_CFG_PAGE_AUDIBLE_ALARM");
    EXPECT_NE(section.find(CrLf(S + "\n;Generic block for each element under Audible Alarm Element type.\n" + S + S + "\n")),
              std::string::npos);
    EXPECT_EQ(section.find("<0>"), std::string::npos);
}

TEST(MfgIniWriter, PhyConnectorRecords) {
    Bytes body(144, 0);
    // Each of the 36 four-byte records holds a reserved byte, PhysicalLink j, ElementIndex j+1 and
    // 0x20. For the last record, j = 35 gives 0x23 and 0x24.
    for (int j = 0; j < 36; ++j) {
        body[4 * j] = 0xEE;              // Reserved: not shown
        body[4 * j + 1] = static_cast<uint8_t>(j);
        body[4 * j + 2] = static_cast<uint8_t>(j + 1);
        body[4 * j + 3] = 0x20;
    }
    MfgFixture f;
    const std::string text = Convert(f, ImageBuilder().Page(MFG_PAGE_HAL_PHY_CONNECTOR_INFO, body).bytes);
    // Record lines carry a trailing blank after the value.
    EXPECT_NE(text.find(CrLf(S + S + "PhyConnector<35>.PhysicalLink=0x23 \n" + S + S +
                             "PhyConnector<35>.ElementIndex=0x24 \n")),
              std::string::npos);
    // The list stops at index 35, the 36th record.
    EXPECT_EQ(text.find("PhyConnector<36>"), std::string::npos);
    EXPECT_EQ(text.find("0xee"), std::string::npos);
}

TEST(MfgIniWriter, SerialNumberPageStopsTheConversion) {
    MfgFixture f;
    int rc = 0;
    // The serial number page is refused as an invalid page id. The page before it is already
    // written, and the page after it is never reached.
    testing::internal::CaptureStdout();
    const std::string text = Convert(f, ImageBuilder()
                                            .Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0})
                                            .Page(MFG_PAGE_SERIAL_NUMBER, Bytes(16, '0'))
                                            .Page(MFG_PAGE_SGPIO_CFG, Bytes(8, 0))
                                            .bytes,
                                     &rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Page Id invalid, check the value \n");
    EXPECT_EQ(rc, -1);
    EXPECT_NE(text.find("[MFG_CFG_PAGE_POLLING_INTERVAL]"), std::string::npos);
    EXPECT_EQ(text.find("[MFG_CFG_PAGE_SGPIO_CFG]"), std::string::npos);
    // The same message is kept as the converter's last failure.
    EXPECT_EQ(f.mfg.LastFailure(), "Page Id invalid, check the value \n");
}

TEST(MfgIniWriter, FailuresOfTheConversion) {
    struct Case {
        const char* what;
        Bytes image;
        const char* out;
        bool emptyText;
    };
    Bytes badRegion = ImageBuilder().bytes;
    // Byte 0 carries the region signature and byte 2 the region kind.
    badRegion[0] = 0xF8;
    Bytes notMfg = ImageBuilder().bytes;
    notMfg[2] = 0x11;
    Bytes badPage = ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes;
    // Byte 8 is the first byte of the first page, which holds its signature.
    badPage[8] = 0xF8;
    const Case cases[] = {
        {"region signature", badRegion, "Invalid Region\n", true},
        {"region kind", notMfg, "This is not a manufacturing region configuration file \n", true},
        {"short region header", Bytes{0xF9, 0x04, 0x10}, "Invalid Region\n", true},
        {"page signature", badPage, "Invalid Page\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        int rc = 0;
        testing::internal::CaptureStdout();
        const std::string text = Convert(f, c.image, &rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(rc, -1);
        // Region failures leave an empty text file. A page failure keeps the text written before
        // the bad page.
        EXPECT_EQ(text.empty(), c.emptyText);
        // These failures print to stdout only. Message boxes appear only when a file cannot be
        // opened.
        EXPECT_TRUE(f.ui.boxes.empty());
    }
}

TEST(MfgIniWriter, FilesThatCannotBeOpened) {
    MfgFixture f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.mfg.ConvertMfgImageToText(f.Path("missing.bin"), f.Path("out.ini")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open file " + f.Path("missing.bin") + "\n");
    EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{"Failed to open input Image binary file\n"});
    // The input is opened before the output, so a missing input leaves no output file.
    EXPECT_FALSE(std::ifstream(f.Path("out.ini")));   // no text file is made

    MfgFixture g;
    WriteBytes(g.Path("in.bin"), ImageBuilder().bytes);
    testing::internal::CaptureStdout();
    // An output path in a directory that does not exist cannot be created.
    EXPECT_EQ(g.mfg.ConvertMfgImageToText(g.Path("in.bin"), g.Path("no/dir/out.ini")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open output text file to write\n");
    EXPECT_EQ(g.ui.BoxTexts(), std::vector<std::string>{"Failed to open/create output text configuration file\n"});
}

TEST(MfgIniWriter, WritesThroughALinkAndRefusesAReadOnlyFile) {
    MfgFixture f;
    WriteBytes(f.Path("in.bin"), ReadBytes(DataPath("region_only.bin")));
    const LinkedTarget text = MakeLinkedTarget(f.folder.Path(), "out.ini");
    EXPECT_EQ(f.mfg.ConvertMfgImageToText(f.Path("in.bin"), text.link.string()), 1);
    // Writing goes through the link, and the link is not replaced by a regular file.
    EXPECT_TRUE(text.LinkKept());
    EXPECT_EQ(text.Content(), ReadText(DataPath("region_only.ini")));

    PutReadOnly(f.Path("ro.ini"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.mfg.ConvertMfgImageToText(f.Path("in.bin"), f.Path("ro.ini")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open output text file to write\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Open file failed on putput file, reason : " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{"Failed to open/create output text configuration file\n"});
    // A refused open leaves the read-only file's old content untouched.
    EXPECT_EQ(ReadText(f.Path("ro.ini")), "old");
}

// Hostile images: lengths and counts that do not fit are bounded; nothing is read past
// what the file holds (the ASan build checks).
TEST(MfgIniWriter, HostileImages) {
    // The length argument overrides the page's length field. When a case sets none, -1 is passed
    // on.
    auto page = [](uint16_t id, Bytes body, int length = -1) { return ImageBuilder().Page(id, body, length).bytes; };
    Bytes bigCount(4, 0);
    // The page length is 8 with this 4-byte body, which leaves three code bytes after the count.
    // Only those three are written, so the count of 200 reads nothing beyond the page.
    bigCount[0] = 200;                   // NumberOfPages far beyond the room for 43
    Bytes manyElements(28, 0);
    manyElements[1] = 255;               // n = 255 but no record follows
    Bytes padded = page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0});
    // The image is padded to 64 KiB with 0xFF after the last page. The padding is not taken for
    // pages.
    padded.resize(0x10000, 0xFF);
    struct Case {
        const char* what;
        Bytes image;
        int rc;
        const char* expect;   // a line the text must hold ("" for none)
    };
    const Case cases[] = {
        {"PageLength 0", page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}, 0), -1, ""},
        {"PageLength 2", page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}, 2), -1, ""},
        {"PageLength 0xFFFF", page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}, 0xFFFF), -1, ""},
        {"truncated page", page(MFG_PAGE_GPIO_CFG, Bytes(40, 0), 84), -1, ""},
        {"diagnostic count 200", page(MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, bigCount, 8), 1,
         "PageCodes=0x00 0x00 0x00 \r\n"},
        {"diagnostic page of 48 with count 200", page(MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, Bytes(44, 200), 48), 1,
         "Info.NumberOfPages=0xc8\r\n"},
        {"element count 255 without records", page(MFG_PAGE_COOLING, manyElements), 1,
         "ElementTypeInfo.NumberOfElements=0xff\r\n"},
        {"fixed page longer than its structure", page(MFG_PAGE_POLLING_INTERVAL, Bytes(400, 0x11)), 1,
         "BasePollingInterval=0x1111\r\n"},
        {"fixed page shorter than its structure", page(MFG_PAGE_POLLING_INTERVAL, {0x34, 0x12}), 1,
         "BasePollingInterval=0x0000\r\n"},
        {"boot record page of 8 bytes", page(MFG_PAGE_HAL_BOOT_RECORD, {1, 2, 3, 4}), 1,
         "bootRec.Signature=0x04030201\r\n"},
        {"padded with erased flash", padded, 1, "PostInitWaitTime=0x0001\r\n"},
        {"unknown page id", page(0x1234, Bytes(4, 0)), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        int rc = 0;
        testing::internal::CaptureStdout();
        const std::string text = Convert(f, c.image, &rc);
        // The printed failure lines are discarded. Only the return code and the text are checked.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc);
        // An empty expect string skips the search.
        if (*c.expect) {
            EXPECT_NE(text.find(c.expect), std::string::npos);
        }
    }
}

}  // namespace
