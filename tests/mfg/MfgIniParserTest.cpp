// INI text to image: golden images, the number, array, text and record-count rules,
// and texts that do not fit their fields.
#include <gtest/gtest.h>

#include "MfgTestSupport.h"
#include "src/mfg/MfgUtil.h"

namespace {

// Parses text (LF line ends) into an image; the image bytes, empty when none was written.
Bytes Parse(MfgFixture& f, const std::string& text, int* rc = nullptr) {
    WriteText(f.Path("in.ini"), text);
    std::remove(f.Path("out.bin").c_str());
    f.mfg.InitMfgRegionHeader();
    int r = f.mfg.ParseMfgIni(f.Path("in.ini"), f.Path("out.bin"));
    if (rc) *rc = r;
    return ReadBytes(f.Path("out.bin"));
}

// Body of the first page with the id (after its page header), checking its frame.
Bytes PageBody(const Bytes& image, uint16_t id, uint16_t* length = nullptr) {
    size_t at = 8;
    while (at + 8 <= image.size()) {
        uint16_t len = static_cast<uint16_t>(image[at + 4] | image[at + 5] << 8);
        uint16_t pid = static_cast<uint16_t>(image[at + 6] | image[at + 7] << 8);
        if (pid == id) {
            if (length) *length = len;
            return Bytes(image.begin() + at + 8, image.begin() + at + 4 + len);
        }
        at += 4 + len;
    }
    ADD_FAILURE() << "no page " << id;
    return {};
}

TEST(MfgIniParser, GoldenTextsGiveTheirImages) {
    for (auto [text, image] : {std::pair<const char*, const char*>{"several_pages.ini", "several_pages.bin"},
                               {"boot_record.ini", "boot_record.bin"},
                               {"region_only.ini", "region_only.bin"},
                               {"quoted_texts.ini", "quoted_texts.bin"}}) {
        SCOPED_TRACE(text);
        MfgFixture f;
        int rc = -1;
        Bytes got = Parse(f, ReadText(DataPath(text)), &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, ReadBytes(DataPath(image)));
        EXPECT_TRUE(f.ui.boxes.empty());
    }
}

TEST(MfgIniParser, BitFieldsReadUnmaskedIntoTheirContainer) {
    MfgFixture f;
    Bytes image = Parse(f,
                        "[MFG_CFG_PAGE_GPIO_CFG]\n"
                        "Cfg.GpioGrpCfg.Bits.GrpCfg1=0x00000003, 4\n"
                        "Cfg.GpioGrpCfg.Bits.GrpCfg2=0x13, 4\n"
                        "Cfg.GpioGrpCfg.Bits.Reserved1=0xF\n"       // reserved: never read
                        "Cfg.GpioGrpCfg.Bits.PwrOnGrpCfg3=12\n");   // hex without 0x
    Bytes body = PageBody(image, MFG_PAGE_GPIO_CFG);
    ASSERT_EQ(body.size(), 80u);
    // GrpCfg1 bits 7-4 = 3; GrpCfg2 bits 11-8 = 3 and its bit 4 lands in GrpCfg3 (bit 12);
    // PwrOnGrpCfg3 0x12 shifted to bit 28: bit 32 falls out of the word.
    const uint32_t value = 0x30 | 0x300 | 0x1000 | 0x20000000;
    EXPECT_EQ(body[0] | body[1] << 8 | body[2] << 16 | static_cast<uint32_t>(body[3]) << 24, value);
}

TEST(MfgIniParser, MissingKeysSectionsAndVersion) {
    MfgFixture f;
    Bytes image = Parse(f, "[MFG_CFG_PAGE_POLLING_INTERVAL]\nBasePollingInterval=0x64\n");
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(image[1], 4);   // no [VERSION]: the default stays
    EXPECT_EQ(PageBody(image, MFG_PAGE_POLLING_INTERVAL), (Bytes{0, 0, 0x64, 0}));
    EXPECT_EQ(image.size(), 8u + 4 + 8);   // only the page whose section is there

    MfgFixture g;
    EXPECT_EQ(Parse(g, "[VERSION]\nversion=zz\n")[1], 4);     // unreadable: default
    MfgFixture h;
    EXPECT_EQ(Parse(h, "[version]\nVERSION=0x1AB\n")[1], 0xAB);  // case-blind, low 8 bits
}

TEST(MfgIniParser, ArrayTokensAndTheTextRule) {
    MfgFixture f;
    std::string text =
        "[SUPPORTED_DIAGNOSTIC_PAGES]\nInfo.NumberOfPages=2\nPageCodes=0x01 0x02 0x03\t0x04 0x05\n"
        "[HAL_BOOT_RECORD]\nHAL_BootRecPage.bootRec.ProductIdent(0-3)=0x11 0x22 0x33 0x44 0x55 0x66\n"
        "HAL_BootRecPage.bootRec.RouteGroupDescriptor(0-9)=0x1234\n"
        "[MFG_CFG_PAGE_ENCLOSURE]\nElementTypeInfo.NumberOfElements=3\nElementTypeInfo.Text(0-19)=ABC\n"
        "ElementIdentityHdr<0>.ElementText(0-19)=ABCDEFGHIJKLMNOPQRST\nElementIdentityHdr<0>.DeviceId=0x7e\n"
        "ElementIdentityHdr<1>.ElementText(0-19)=";
    for (int i = 0; i < 20; ++i) text += "0x4" + std::to_string(i % 10) + " ";
    text += "\nElementIdentityHdr<1>.DeviceId=0x7f\nElementIdentityHdr<1>.GpioPinLed1=0x1ff\n";
    Bytes image = Parse(f, text);

    // Diagnostic codes: padded page of 8; elements without a token are 0.
    uint16_t length = 0;
    Bytes diag = PageBody(image, MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, &length);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(diag, (Bytes{2, 1, 2, 3}));

    Bytes boot = PageBody(image, MFG_PAGE_HAL_BOOT_RECORD);
    // ProductIdent is 4 words: the 5th and 6th tokens are not stored.
    EXPECT_EQ(Bytes(boot.begin() + 28, boot.begin() + 48),
              (Bytes{0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(boot.begin() + 156, boot.begin() + 160), (Bytes{0x34, 0x12, 0, 0}));

    Bytes enc = PageBody(image, MFG_PAGE_ENCLOSURE, &length);
    EXPECT_EQ(length, 32 + 3 * 28);   // NumberOfElements 3: the third record is zeros
    EXPECT_EQ(std::string(enc.begin() + 8, enc.begin() + 11), "ABC");
    EXPECT_EQ(enc[11], 0);
    const uint8_t* r0 = enc.data() + 28;
    EXPECT_EQ(std::string(r0, r0 + 20), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(r0[20], 0x7e);
    const uint8_t* r1 = r0 + 28;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r1[i], 0x40 + i % 10) << i;
    EXPECT_EQ(r1[20], 0x7f);
    EXPECT_EQ(r1[22], 0xff);          // a value wider than its byte keeps its low 8 bits
    for (int i = 0; i < 28; ++i) EXPECT_EQ(r1[28 + i], 0) << i;
}

// A value given for one key: stored (its bytes in the page body) or refused with a note
// naming the key and the value as written, and no image written.
struct ValueCase {
    const char* section;
    const char* key;
    std::string value;
    const char* why;   // in the note; nullptr: taken
    Bytes stored = {};   // the field's first bytes in the page body, when taken
    size_t at = 0;
    const char* pages = "4";   // Info.NumberOfPages of a diagnostic page
};

void CheckValue(const ValueCase& c) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    MfgFixture f;
    const bool records = std::string(c.key).find('<') != std::string::npos;
    std::string text = "[" + std::string(c.section) + "]\n";
    if (records) text += "ElementTypeInfo.NumberOfElements=1\n";
    if (std::string(c.section) == "SUPPORTED_DIAGNOSTIC_PAGES") text += "Info.NumberOfPages=" + std::string(c.pages) + "\n";
    text += std::string(c.key) + "=" + c.value + "\n";
    if (records) text += std::string(c.key).substr(0, std::string(c.key).rfind("ElementText")) + "DeviceId=0x1\n";
    WriteText(f.Path("in.ini"), text);
    const Bytes before = {0xF9, 4, 0x10, 8, 0xFF, 0xFF, 0, 1};   // an image from before
    WriteBytes(f.Path("out.bin"), before);
    f.mfg.InitMfgRegionHeader();
    testing::internal::CaptureStdout();
    const int rc = f.mfg.ParseMfgIni(f.Path("in.ini"), f.Path("out.bin"));
    const std::string out = testing::internal::GetCapturedStdout();
    const Bytes image = ReadBytes(f.Path("out.bin"));
    EXPECT_TRUE(f.ui.boxes.empty());
    if (!c.why) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");
        const Bytes body = PageBody(image, FindMfgPageBySection(c.section)->id);
        ASSERT_GE(body.size(), c.at + c.stored.size());
        EXPECT_EQ(Bytes(body.begin() + c.at, body.begin() + c.at + c.stored.size()), c.stored);
        return;
    }
    const std::string note = std::string(c.section) + ": " + c.key + " " + c.value + " is " + c.why +
                             "; the image was not written\n";
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, note);
    EXPECT_EQ(f.mfg.LastFailure(), note);
    EXPECT_EQ(image, before);
}

// An array value whose tokens are not all numbers that fit its elements (a text longer
// than its field among them) stops the parse: the note names the key and the value as
// written, and no image is written. Numbers at the ends of an element's range are taken.
TEST(MfgIniParser, ATokenThatIsNotANumberOfItsElementStopsTheParse) {
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += i == 7 ? "0x4Z " : "0x41 ";
    twenty.pop_back();
    const std::string kText = "more than 20 characters and not a list of 8-bit numbers";
    const ValueCase cases[] = {
        {"MFG_CFG_PAGE_ENCLOSURE", "ElementIdentityHdr<0>.ElementText(0-19)", "ABCDEFGHIJKLMNOPQRSTU", kText.c_str()},
        {"MFG_CFG_PAGE_POWER_SUPPLY", "powerSupplyDataBlock<0>.ElementIdentityHdr.ElementText(0-19)",
         "Power Supply Unit Left 01", kText.c_str()},
        {"MFG_CFG_PAGE_DEVICE", "ElementIdentityHdr<0>.ElementText(0-19)", twenty, kText.c_str()},
        {"MFG_CFG_PAGE_DEVICE", "ElementTypeInfo.Text(0-19)", "0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4a 0x4b",
         nullptr, Bytes{0x41, 0x42, 0x43}, 8},
        {"MFG_CFG_PAGE_DEVICE", "ElementTypeInfo.Text(0-19)", "0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4a 0x100",
         kText.c_str()},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0x01 zz 0x03", "not a list of 8-bit numbers"},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0x01 0x106", "not a list of 8-bit numbers"},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0x01 0x", "not a list of 8-bit numbers"},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0x01 -1", "not a list of 8-bit numbers"},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0x01 0x02,", "not a list of 8-bit numbers"},
        {"SUPPORTED_DIAGNOSTIC_PAGES", "PageCodes", "0xff 000000000000000000041 0X3c\tfe", nullptr, Bytes{4, 0xff, 0x41, 0x3c, 0xfe}, 0},
        {"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.RouteGroupDescriptor(0-9)", "0x1234 0x10000",
         "not a list of 16-bit numbers"},
        {"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.RouteGroupDescriptor(0-9)", "0xFFFF 0x0001", nullptr,
         Bytes{0xff, 0xff, 1, 0}, 156},
        {"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.ProductIdent(0-3)", "0x1 0x100000000",
         "not a list of 32-bit numbers"},
        {"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.ProductIdent(0-3)", "0x1 0x2 0x3 0x4 five",
         "not a list of 32-bit numbers"},
        {"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.ProductIdent(0-3)", "0xFFFFFFFF", nullptr,
         Bytes{0xff, 0xff, 0xff, 0xff, 0}, 28},
    };
    for (const ValueCase& c : cases) CheckValue(c);
}

// Tokens "0x<hex>" joined by blanks, the last one widened with zeros after its 0x so that
// the value is length characters long; bad replaces the last digit.
std::string LongList(const std::vector<int>& numbers, size_t length, const char* bad = nullptr) {
    std::string value;
    for (size_t i = 0; i + 1 < numbers.size(); ++i) value += mfg::Format("0x%02x ", numbers[i]);
    std::string last = mfg::Format("%x", numbers.back());
    if (bad) last = last.substr(0, last.size() - 1) + bad;
    value += "0x";
    if (value.size() + last.size() < length) value += std::string(length - value.size() - last.size(), '0');
    return value + last;
}

// A value longer than any first reading buffer is read whole and parsed as a shorter one
// is: a valid list is stored in full, a token past the first 500 characters that is not a
// number of its element stops the parse.
TEST(MfgIniParser, AValueIsReadWholeHoweverLong) {
    std::vector<int> codes, text, words = {0x11, 0x22, 0x33, 0x44};
    for (int i = 1; i <= 43; ++i) codes.push_back(i);
    for (int i = 0; i < 20; ++i) text.push_back(0x41 + i);
    const Bytes allCodes = [&] {
        Bytes b = {43};
        b.insert(b.end(), codes.begin(), codes.end());
        return b;
    }();
    const Bytes textBytes(text.begin(), text.end());
    std::string ones;
    for (int i = 0; i < 43; ++i) ones += "0x000000001 ";
    const char* const kDiag = "SUPPORTED_DIAGNOSTIC_PAGES";
    const char* const kBits8 = "not a list of 8-bit numbers";
    const char* const kText = "more than 20 characters and not a list of 8-bit numbers";
    std::vector<ValueCase> cases;
    for (size_t length : {499u, 500u, 501u, 2000u}) {
        cases.push_back({kDiag, "PageCodes", LongList(codes, length), nullptr, allCodes, 0, "2B"});
        cases.push_back({kDiag, "PageCodes", LongList(codes, length, "g"), kBits8, {}, 0, "2B"});
    }
    cases.push_back({kDiag, "PageCodes", LongList({1, 0x100}, 2000), kBits8});
    cases.push_back({kDiag, "PageCodes", ones, nullptr, Bytes(44, 1), 0, "2B"});
    cases.back().stored[0] = 43;
    cases.push_back({"HAL_BOOT_RECORD", "HAL_BootRecPage.bootRec.ProductIdent(0-3)", LongList(words, 2000), nullptr,
                     Bytes{0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0}, 28});
    cases.push_back({"MFG_CFG_PAGE_DEVICE", "ElementTypeInfo.Text(0-19)", LongList(text, 501), nullptr, textBytes, 8});
    cases.push_back({"MFG_CFG_PAGE_DEVICE", "ElementTypeInfo.Text(0-19)", LongList(text, 501, "x"), kText});
    cases.push_back({"MFG_CFG_PAGE_ENCLOSURE", "ElementIdentityHdr<0>.ElementText(0-19)", LongList(text, 2000),
                     nullptr, textBytes, 28});
    cases.push_back({"MFG_CFG_PAGE_POLLING_INTERVAL", "BasePollingInterval", LongList({0x64}, 2000), nullptr,
                     Bytes{0x64, 0}, 2});
    for (const ValueCase& c : cases) CheckValue(c);
}

TEST(MfgIniParser, RecordFieldArrayKeepsTheNextFieldInPlace) {
    MfgFixture f;
    Bytes image = Parse(f,
                        "[MFG_CFG_PAGE_POWER_SUPPLY]\nElementTypeInfo.NumberOfElements=1\n"
                        "powerSupplyDataBlock<0>.ElementIdentityHdr.DeviceId=0x29\n"
                        "powerSupplyDataBlock<0>.PartDetails.PartNumber(0-11)=0xaa 0xbb\n"
                        "powerSupplyDataBlock<0>.PartDetails.RevisionNumber(0-7)=0x01\n"
                        "powerSupplyDataBlock<0>.I2cIdentifier.GetRegOffset=0x12345678\n"
                        "powerSupplyDataBlock<0>.TimerValue=0xCAFE\n");
    Bytes page = PageBody(image, MFG_PAGE_POWER_SUPPLY);
    ASSERT_EQ(page.size(), 28u + 64);
    const uint8_t* r = page.data() + 28;
    EXPECT_EQ(r[20], 0x29);
    EXPECT_EQ(Bytes(r + 28, r + 32), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(r + 36, r + 48), (Bytes{0xaa, 0xbb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[48], 0x01);
    EXPECT_EQ(Bytes(r + 60, r + 64), (Bytes{0xFE, 0xCA, 0, 0}));
}

TEST(MfgIniParser, RecordCountStopsAtTheFirstMissingBlock) {
    MfgFixture f;
    Bytes image = Parse(f,
                        "[MFG_CFG_PAGE_DEVICE]\nElementTypeInfo.NumberOfElements=2\n"
                        "ElementIdentityHdr<0>.DeviceId=0x01\nElementIdentityHdr<1>.DeviceId=0x02\n"
                        "ElementIdentityHdr<3>.DeviceId=0x04\n");
    uint16_t length = 0;
    Bytes page = PageBody(image, MFG_PAGE_DEVICE, &length);
    EXPECT_EQ(length, 88);
    EXPECT_EQ(page[28 + 20], 1);
    EXPECT_EQ(page[28 + 28 + 20], 2);

    // NumberOfElements smaller than the blocks given: only that many records.
    MfgFixture g;
    image = Parse(g, "[MFG_CFG_PAGE_DEVICE]\nElementTypeInfo.NumberOfElements=1\n"
                     "ElementIdentityHdr<0>.DeviceId=0x01\nElementIdentityHdr<1>.DeviceId=0x02\n");
    PageBody(image, MFG_PAGE_DEVICE, &length);
    EXPECT_EQ(length, 60);
}

TEST(MfgIniParser, PhyConnectorsAtMost36AndNothingLeaksFromAnEarlierParse) {
    MfgFixture f;
    std::string full = "[HAL_PHY_CONNECTOR_INFO]\n";
    for (int j = 0; j < 40; ++j)
        full += "PhyConnector<" + std::to_string(j) + ">.PhysicalLink=0x" + std::to_string(j % 10 + 1) + "\n";
    Bytes page = PageBody(Parse(f, full), MFG_PAGE_HAL_PHY_CONNECTOR_INFO);
    ASSERT_EQ(page.size(), 144u);
    EXPECT_EQ(page[35 * 4 + 1], 6);

    // A second parse of a text with two records: the other 34 are zeros again.
    Bytes second = PageBody(Parse(f, "[HAL_PHY_CONNECTOR_INFO]\nPhyConnector<0>.PhysicalLink=0x9\n"
                                     "PhyConnector<1>.ElementIndex=0x5\n"),
                            MFG_PAGE_HAL_PHY_CONNECTOR_INFO);
    ASSERT_EQ(second.size(), 144u);
    EXPECT_EQ(second[1], 9);
    for (size_t i = 4; i < 144; ++i) EXPECT_EQ(second[i], 0) << i;
}

TEST(MfgIniParser, AllSectionsGiveAllPagesWhateverTheListLength) {
    MfgFixture f;
    std::string text = "[VERSION]\nversion=04\n";
    for (int i = 0; i < 600; ++i) text += "[FILLER_SECTION_WITH_A_LONG_NAME_" + std::to_string(i) + "]\n";
    for (uint16_t id : MfgWriteOrder) text += "[" + std::string(FindMfgPage(id)->section) + "]\n";
    Bytes image = Parse(f, text);
    EXPECT_EQ(image.size(), 1037u);
}

// A count above what its page holds is cut to the room, whatever its width in the text,
// and the note names the value as the text wrote it.
TEST(MfgIniParser, ACountAboveItsPageIsCutAndTheValueNamedAsWritten) {
    const char* const kDiag = "SUPPORTED_DIAGNOSTIC_PAGES";
    const char* const kTypes = "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE";
    const char* const kDevice = "MFG_CFG_PAGE_DEVICE";
    struct Case {
        const char* section;
        const char* value;
        int stored;
        const char* written;   // in the note; nullptr: no note
    };
    const Case cases[] = {
        {kDiag, "0x100", 43, "0x100"},
        {kDiag, "0x12A", 43, "0x12A"},
        {kDiag, "0x1C8", 43, "0x1C8"},
        {kDiag, "0xC8", 43, "0xC8"},
        {kDiag, "2c", 43, "2c"},
        {kDiag, "0x100000005", 43, "0x100000005"},
        {kDiag, "0x2B", 43, nullptr},
        {kDiag, "000000000000000000005", 5, nullptr},
        {kTypes, "0x100", 43, "0x100"},
        {kTypes, " 0x1C8, 4", 43, "0x1C8"},
        {kTypes, "0x07", 7, nullptr},
        {kDevice, "0x100", 255, "0x100"},
        {kDevice, "0x101", 255, "0x101"},
        {kDevice, "0xFF", 255, nullptr},
        {kDevice, "0x1", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.value);
        const bool device = c.section == kDevice;
        const std::string key = c.section == kDiag    ? "Info.NumberOfPages"
                                : c.section == kTypes ? "Info.NumberOfElementTypes"
                                                      : "ElementTypeInfo.NumberOfElements";
        MfgFixture f;
        testing::internal::CaptureStdout();
        int rc = -1;
        const Bytes image = Parse(f, "[" + std::string(c.section) + "]\n" + key + "=" + c.value + "\n", &rc);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        uint16_t length = 0;
        const Bytes body = PageBody(image, FindMfgPageBySection(c.section)->id, &length);
        ASSERT_GE(body.size(), 2u);
        EXPECT_EQ(body[device ? 1 : 0], c.stored);
        const int expectLength = device ? 32 + 28 * c.stored
                                 : c.section == kDiag ? (c.stored + 5 + 3) / 4 * 4
                                                      : c.stored + 5;
        EXPECT_EQ(length, expectLength);
        const std::string note =
            c.written ? std::string(c.section) + ": " + key + " " + c.written +
                            " is more than the page holds; the list was cut to " + std::to_string(c.stored) +
                            (device ? " elements\n" : " codes\n")
                      : "";
        EXPECT_EQ(out, note);
    }
}

TEST(MfgIniParser, ASchemaTypeThatIsNotHandledStopsTheParse) {
    struct Case {
        const char* key;
        const char* type;
        int bits;
        bool withMembers;
        const char* box;
    };
    const Case cases[] = {
        {"MFG_CFG_PAGE_POLLING_INTERVAL.Odd", "U64", -1, false, "Input Configuration Ini file is corrupt_9.\nParsing Error.\n"},
        {"MFG_CFG_PAGE_POLLING_INTERVAL.Odd", "U64*", -1, false, "Input Configuration Ini file is corrupt_8.\nParsing Error.\n"},
        {"MFG_CFG_PAGE_POLLING_INTERVAL.Odd", "WHATEVER*", -1, true, "Input Configuration Ini file is corrupt_4.\nParsing Error.\n"},
        {"MFG_CFG_PAGE_POLLING_INTERVAL.Odd.", "S16", 16, true, "Input Configuration Ini file is corrupt_3.\nParsing Error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        MfgFixture f;
        MfgFieldDesc d;
        d.address = f.mfg.MfgImage.PollingInterval + 4;
        d.size = 2;
        d.bits = c.bits;
        d.type = c.type;
        if (c.withMembers) MfgConverter::AddFieldMember("Bit", "U16", 16, d.members, "");
        f.mfg.MfgFieldTable.emplace(c.key, d);
        testing::internal::CaptureStdout();
        int rc = 0;
        Bytes image = Parse(f, "[MFG_CFG_PAGE_POLLING_INTERVAL]\n", &rc);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_TRUE(out == "Parsing Error\n" || out == "parse error\n") << out;
    }
}

}  // namespace
