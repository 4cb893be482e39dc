// The serial-number patch run before a manufacturing download.
#include <gtest/gtest.h>

#include <cstring>

#include "MfgTestSupport.h"
#include "src/device/kalvexCore.h"

namespace {

// Answers the dialog with a fixed entry (or cancels) and records what it was shown.
struct Prompt {
    // Returned as the dialog's result; false is how a cancelled dialog shows up.
    bool answer = true;
    std::string entry;
    int calls = 0;
    std::string title, current;
    // -99 stays in place if the dialog is never called.
    int maxLen = -99;
    // The lambda captures this, so the Prompt must outlive every call made through the returned
    // function.
    MfgSerialPrompt Fn() {
        return [this](const std::string& t, const std::string& c, int n, std::string& s) {
            ++calls;
            title = t;
            current = c;
            maxLen = n;
            s = entry;
            return answer;
        };
    }
};

// The image in a zeroed buffer of 0x40000 bytes, as the download reads it.
Bytes InBuffer(const Bytes& image) {
    // The zeros after the image matter. The reader treats erased bytes as the end of the records
    // only when nothing but zeros follows them (see the erased-gap case).
    Bytes b(0x40000, 0);
    std::memcpy(b.data(), image.data(), image.size());
    return b;
}

// A polling page, then a serial page whose body is the given text. A pageLength override writes a
// PageLength that does not match the body.
Bytes SerialImage(const std::string& body, int pageLength = -1) {
    return ImageBuilder()
        .Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0})
        .Page(MFG_PAGE_SERIAL_NUMBER, Bytes(body.begin(), body.end()), pageLength)
        .bytes;
}

// 28 = 8 (region header) + 12 (polling record: 4 store header, 4 page header, 4 body) + 8 (serial
// store header and page header). So the serial text starts at byte 28, its store header at 20
// (checksum at 21) and its page header at 24.
constexpr size_t kSerialBody = 8 + 12 + 8;   // region header, polling record, serial headers

// 8-bit sum that wraps, as in the store header's checksum byte.
uint8_t PageSum(const Bytes& b, size_t page, size_t length) {
    uint8_t s = 0;
    for (size_t i = 0; i < length; ++i) s = static_cast<uint8_t>(s + b[page + i]);
    return s;
}

TEST(MfgSerialNumber, WithoutASerialPageNothingIsAsked) {
    MfgFixture f;
    Prompt p;
    Bytes b = InBuffer(ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes);
    EXPECT_EQ(f.mfg.PatchMfgSerialNumber(b.data(), b.size(), p.Fn()), 0);
    EXPECT_EQ(p.calls, 0);
    EXPECT_TRUE(f.ui.boxes.empty());
    // An image that fills its buffer to the last byte ends there.
    Bytes exact = ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes;
    // No zeros follow here; reading must stop at the buffer end, not run past it.
    EXPECT_EQ(f.mfg.PatchMfgSerialNumber(exact.data(), exact.size(), p.Fn()), 0);
}

TEST(MfgSerialNumber, EntryIsRightAlignedAndTheChecksumRecomputed) {
    MfgFixture f;
    Prompt p;
    p.entry = "ABC";
    Bytes b = InBuffer(SerialImage(std::string(16, '0')));
    EXPECT_EQ(f.mfg.PatchMfgSerialNumber(b.data(), b.size(), p.Fn()), 0);
    EXPECT_EQ(p.title, "Enter Serial Number");
    EXPECT_EQ(p.current, std::string(16, '0'));
    // maxLen is the body length, PageLength − 4, here 20 − 4.
    EXPECT_EQ(p.maxLen, 16);
    // The entry is right-aligned: "ABC" in 16 bytes overwrites the last 3, giving 13 zeros and
    // "ABC".
    EXPECT_EQ(std::string(b.begin() + kSerialBody, b.begin() + kSerialBody + 16), "0000000000000ABC");
    // The checksum at byte 21 is recomputed over the 20 bytes of page header and body from byte
    // 24.
    EXPECT_EQ(b[kSerialBody - 8 + 1], PageSum(b, kSerialBody - 4, 20));
    EXPECT_TRUE(f.ui.boxes.empty());

    // A shorter number over a longer one keeps the old leading characters.
    p.entry = "XY";
    EXPECT_EQ(f.mfg.PatchMfgSerialNumber(b.data(), b.size(), p.Fn()), 0);
    // Only the last two bytes change, so the "A" from the earlier entry stays: "0000000000000AXY".
    EXPECT_EQ(std::string(b.begin() + kSerialBody, b.begin() + kSerialBody + 16), "0000000000000AXY");
    EXPECT_EQ(b[kSerialBody - 8 + 1], PageSum(b, kSerialBody - 4, 20));
}

TEST(MfgSerialNumber, CurrentTextStopsAtTheFirstZero) {
    MfgFixture f;
    Prompt p;
    p.entry = "1234";
    std::string body = "AB";
    body += std::string(6, '\0');
    Bytes b = InBuffer(SerialImage(body));
    EXPECT_EQ(f.mfg.PatchMfgSerialNumber(b.data(), b.size(), p.Fn()), 0);
    // The text shown stops at the first zero byte, but maxLen stays the full 8-byte body.
    EXPECT_EQ(p.current, "AB");
    EXPECT_EQ(p.maxLen, 8);
    // "1234" goes into the last 4 of the 8 bytes; the zeros between "AB" and it stay.
    EXPECT_EQ(std::string(b.begin() + kSerialBody, b.begin() + kSerialBody + 8), std::string("AB\0\0" "1234", 8));
}

TEST(MfgSerialNumber, RefusedEntries) {
    struct Case {
        const char* what;
        int pageLength;   // of the serial page (body of pageLength - 4 characters)
        bool answer;
        std::string entry;
        int result;
        std::string box;
    };
    // A cancel returns −1. An empty entry returns 0 and keeps the image's value. An entry longer
    // than the body (17 > 16, or any character when PageLength is 4 and the body is empty) returns
    // −1, as does a non-ASCII byte.
    const Case cases[] = {
        {"cancelled", 20, false, "ABC", -1, "No Serial Number Supplied. Quitting !!"},
        {"empty entry", 20, true, "", 0, "No Serial Number Supplied. Proceeding with default value in image.."},
        {"too long", 20, true, std::string(17, 'Z'), -1, "Max 16 characters allowed in serial no. Please try again...\n"},
        {"n 0 with a character", 4, true, "A", -1, "Max 0 characters allowed in serial no. Please try again...\n"},
        {"n 0 with an empty entry", 4, true, "", 0, "No Serial Number Supplied. Proceeding with default value in image.."},
        {"not ASCII", 20, true, "AB\xC3\xA9", -1, "Serial number must be ASCII text. Please try again...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        Prompt p;
        p.answer = c.answer;
        p.entry = c.entry;
        Bytes image = InBuffer(SerialImage(std::string(static_cast<size_t>(c.pageLength - 4), '0')));
        Bytes before = image;
        EXPECT_EQ(f.mfg.PatchMfgSerialNumber(image.data(), image.size(), p.Fn()), c.result);
        EXPECT_EQ(p.calls, 1);
        // The builder already wrote the right checksum, so even a rewrite of the unchanged bytes
        // leaves the image equal.
        EXPECT_EQ(image, before);   // nothing copied (the checksum was right already)
        ASSERT_EQ(f.ui.boxes.size(), 1u);
        const kx::BoxRequest& box = f.ui.boxes[0];
        EXPECT_EQ(box.text, c.box);
        EXPECT_EQ(box.caption, "Message");
        EXPECT_EQ(box.icon, kx::BoxIcon::Information);
        EXPECT_EQ(box.buttons, kx::BoxButtons::Ok);
        EXPECT_FALSE(box.hasParent);
    }
}

TEST(MfgSerialNumber, CorruptImagesAndPagesRunningPastTheBuffer) {
    const std::string region = "Input Image file is corrupt.\nContains invalid region(s).\n";
    const std::string notMfg = "Input Image file is corrupt.\nThis is not a manufacturing region configuration file.\n";
    const std::string pages = "Input Image file is corrupt.\nContains invalid Page(s).\n";
    Bytes badRegion = SerialImage("0000");
    // A region signature other than 0xF9 gives the invalid-region message.
    badRegion[0] = 0xF8;
    Bytes badKind = SerialImage("0000");
    // Byte 2 changed from 0x10 while the signature stays valid, which gives the "not a
    // manufacturing region" message instead.
    badKind[2] = 0x11;
    badKind[0] = 0xF9;
    Bytes secondRecord = SerialImage("0000");
    // Byte 20 is the serial record's store-header signature.
    secondRecord[8 + 12] = 0xF8;
    struct Case {
        const char* what;
        Bytes buffer;
        std::string box;
    };
    // Not placed in a zeroed buffer, so PageLength 0x200 reaches past the buffer's end.
    Bytes pastEnd = SerialImage(std::string(16, '0'), 0x200);          // serial page beyond the buffer
    Bytes otherPastEnd = ImageBuilder().Page(MFG_PAGE_GPIO_CFG, Bytes(8, 0), 0xFFFF).bytes;
    // PageLength 2 is shorter than the 4-byte page header itself.
    Bytes tooShort = SerialImage("", 2);
    Bytes cutHeader = ImageBuilder().bytes;
    // Only 3 bytes of a 4-byte store header follow the region header.
    for (uint8_t b : {0xF9, 0x00, 0xFF}) cutHeader.push_back(b);
    // Erased bytes end the records only where nothing but the buffer's zeros follows them.
    Bytes erasedGap = ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes;
    erasedGap.resize(erasedGap.size() + 16, 0xFF);
    const Bytes serialRecord = SerialImage("1234");
    // The copy starts at byte 20, the serial store header, so a valid record follows the 16 erased
    // bytes.
    erasedGap.insert(erasedGap.end(), serialRecord.begin() + 8 + 12, serialRecord.end());
    const Case cases[] = {
        {"region signature", InBuffer(badRegion), region},
        {"region kind", InBuffer(badKind), notMfg},
        {"second record 0xF8", InBuffer(secondRecord), pages},
        {"serial page past the buffer", pastEnd, pages},
        {"other page past the buffer", otherPastEnd, pages},
        {"PageLength below 4", InBuffer(tooShort), pages},
        {"record header cut by the buffer end", cutHeader, pages},
        {"erased bytes, then a record", InBuffer(erasedGap), pages},
        {"buffer shorter than a region header", Bytes{0xF9, 0x04, 0x10}, region},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MfgFixture f;
        Prompt p;
        // The buffer exactly as long as given: the ASan build catches any read past it.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.buffer.size()]);
        std::memcpy(buf.get(), c.buffer.data(), c.buffer.size());
        EXPECT_EQ(f.mfg.PatchMfgSerialNumber(buf.get(), c.buffer.size(), p.Fn()), -1);
        // Every corrupt image is rejected before the dialog and with exactly one message box.
        EXPECT_EQ(p.calls, 0);
        EXPECT_EQ(f.ui.BoxTexts(), std::vector<std::string>{c.box});
    }
}

// The main window's patch asks through its dialog method.
class DialogCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    // Records the text and limit it was shown, then answers "77" with result 0, which counts as
    // accepted.
    int AskMfgSerialNumber(const std::string& current, int maxLen, std::string& serial) override {
        asked = current + "/" + std::to_string(maxLen);
        serial = "77";
        return 0;
    }
    std::string asked;
};

TEST(MfgSerialNumber, ThroughTheMainWindow) {
    ScriptedUi ui;
    DialogCore core(&ui);
    Bytes b = InBuffer(SerialImage("1111"));
    EXPECT_EQ(core.PatchMfgSerialNumber(b.data(), b.size()), 0);
    EXPECT_EQ(core.asked, "1111/4");
    // The 4-byte body "1111" takes "77" right-aligned: "1177".
    EXPECT_EQ(std::string(b.begin() + kSerialBody, b.begin() + kSerialBody + 4), "1177");

    // Without a dialog (no wx side linked in) the entry counts as cancelled.
    kalvexCore plain(&ui);
    Bytes c = InBuffer(SerialImage("1111"));
    EXPECT_EQ(plain.PatchMfgSerialNumber(c.data(), c.size()), -1);
    EXPECT_EQ(ui.boxes.back().text, "No Serial Number Supplied. Quitting !!");
}

}  // namespace
