#include <gtest/gtest.h>

#include <vector>

#include "src/device/OptionRecords.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "support/ScriptedUi.h"

namespace {

constexpr uint32_t kAt = 284;   // stream offset of the image at 64

// A core whose stream comes from memory: bytes from kAt on; reads past them fail.
struct StreamRig {
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    kalvexCore core{&ui};
    std::vector<uint8_t> stream;
    int reads = 0;
    int failRead = 0;   // 1-based read that fails (0: none)

    StreamRig() { core.PtrTextCtrl = log; }

    // The device has a byte after the stream's checksum: the 3-byte read of the end marker
    // takes it too.
    int Parse(std::vector<uint8_t> s, uint32_t end = SEEPROM_SIZE) {
        stream = std::move(s);
        stream.push_back(0x00);
        OptionStreamReader r = [this](uint8_t* buf, uint32_t off, uint32_t n) {
            ++reads;
            if (reads == failRead) return 1;
            if (off < kAt || off - kAt + n > stream.size()) return -1;
            std::copy(stream.begin() + (off - kAt), stream.begin() + (off - kAt + n), buf);
            return 0;
        };
        return core.ReadOptionRecordsFrom(r, kAt, end);
    }
    std::vector<uint32_t> Words() const {
        std::vector<uint32_t> w;
        for (const OptionItem& i : core.OptionItemList) w.push_back(*i.PtrWord);
        return w;
    }
};

// Appends the end marker and the checksum.
std::vector<uint8_t> Closed(std::vector<uint8_t> s) {
    uint8_t sum = 0;
    for (uint8_t b : s) sum = uint8_t(sum + b);
    s.push_back(0);
    s.push_back(uint8_t(0x100 - sum));
    return s;
}

TEST(OptionRecordParse, EmptyAndSingleSetAddress) {
    StreamRig rig;
    EXPECT_EQ(rig.Parse({0x00, 0x00}), 0);
    EXPECT_TRUE(rig.core.OptionItemList.empty());

    EXPECT_EQ(rig.Parse({0x51, 0xC0, 0x04, 0x00, 0xEB}), 0);
    ASSERT_EQ(rig.core.OptionItemList.size(), 1u);
    EXPECT_EQ(*rig.core.OptionItemList[0].PtrWord, 0x0004C051u);
    EXPECT_EQ(rig.core.OptionItemList[0].RecordIndex, 0);
    EXPECT_EQ(OptionSetAddressBase(*rig.core.OptionItemList[0].PtrWord), 0x1C004000u);
}

TEST(OptionRecordParse, RecordsDataWordsAndIndexes) {
    StreamRig rig;
    // SET_ADDRESS 0xC0040000 (1), WR_DWORD +0x148 lane 2 (2), WR_BLOCK +0x300 two words (3),
    // SET_ADDRESS 0x10000000 (0), WR_BLOCK with no words (1).
    auto s = Closed({0x5C, 0x00, 0x40, 0xA1, 0x04, 0x48, 0x12, 0x34, 0x56, 0x78, 0xF3, 0x02, 0x00,
                     0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00, 0x01, 0x11, 0x00, 0x00, 0x70, 0x00, 0x10});
    ASSERT_EQ(rig.Parse(s), 0);
    const std::vector<uint32_t> words = {0x40005C, 0x4804A1, 0x12345678, 0x0002F3, 0xAABBCCDD, 0x00000001,
                                         0x000011, 0x100070};
    EXPECT_EQ(rig.Words(), words);
    std::vector<int> indexes;
    for (const OptionItem& i : rig.core.OptionItemList) indexes.push_back(i.RecordIndex);
    EXPECT_EQ(indexes, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(rig.core.OptionRecordSeq, 0);   // the last SET_ADDRESS
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> stream;
    size_t itemsLeft;
    std::string log;
};

TEST(OptionRecordParse, FailuresKeepOnlyCompleteRecords) {
    const BadCase cases[] = {
        {"first sequence number 0", Closed({0x11, 0xC0, 0x04}), 0, ""},
        {"sequence skips", Closed({0x51, 0xC0, 0x04, 0xE1, 0x01, 0x00, 0, 0, 0, 0}), 1, ""},
        {"bad base address", Closed({0x52, 0x00, 0x00}), 0,
         "ERROR: Option Record[SetAddr]= ERROR: Bad Base Address 0x20000000\n\n\nOperation terminated\n"},
        {"kind 00", Closed({0x51, 0xC0, 0x04, 0x80, 0x00, 0x00}), 1, ""},
        // base 0x404FF000 + 0xFFD + lane 3 = 0x40500000, outside the valid ranges
        {"byte lane leaves the valid range", Closed({0x54, 0x04, 0xFF, 0xAF, 0x08, 0xFD, 1, 2, 3, 4}), 1, ""},
        {"wrong checksum", {0x51, 0xC0, 0x04, 0x00, 0xEC}, 1, ""},
        {"data word cut off", {0x51, 0xC0, 0x04, 0xB0, 0x03, 0x00, 1, 2, 3, 4, 5, 6}, 1, ""},
        {"no end marker", {0x51, 0xC0, 0x04}, 1, ""},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRig rig;
        EXPECT_EQ(rig.Parse(c.stream), STATUS_FAILED);
        EXPECT_EQ(rig.core.OptionItemList.size(), c.itemsLeft);
        EXPECT_EQ(rig.log->Text(), c.log);
    }
}

TEST(OptionRecordParse, ByteLaneAndBlockEdgeCases) {
    StreamRig rig;
    // Lane 0 of the same word is inside the valid range.
    EXPECT_EQ(rig.Parse(Closed({0x54, 0x04, 0xFF, 0xAF, 0x01, 0xFD, 1, 2, 3, 4})), 0);
    // WR_DWORD with mask 0x4 at 0xC0040000 + 0x148 names 0xC004014A: valid.
    EXPECT_EQ(rig.Parse(Closed({0x5C, 0x00, 0x40, 0xA1, 0x04, 0x48, 0, 0, 0, 1})), 0);
    // A WR_BLOCK of zero words.
    EXPECT_EQ(rig.Parse(Closed({0x5C, 0x00, 0x40, 0xB0, 0x00, 0x10})), 0);
    EXPECT_EQ(rig.core.OptionItemList.size(), 2u);
}

TEST(OptionRecordParse, ReadFailureEndsWithItsStatus) {
    StreamRig rig;
    rig.failRead = 4;   // the second data word of the block
    auto s = Closed({0x5C, 0x00, 0x40, 0xB0, 0x03, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(rig.Parse(s), 1);
    ASSERT_EQ(rig.core.OptionItemList.size(), 1u);   // the block and its first word are dropped

    // Serialising what is left works and stays inside the list.
    int length = -1;
    EXPECT_EQ(rig.core.SerializeOptionRecords(&length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(ImageBuffer[220], 0x5C);
}

TEST(OptionRecordParse, StreamMayNotRunPastItsRoom) {
    StreamRig rig;
    std::vector<uint8_t> s;
    for (int i = 0; i < 400; ++i) {   // SET_ADDRESS records, sequence numbers running on
        uint8_t seq = uint8_t((i + 1) & 3);
        s.insert(s.end(), {uint8_t((seq << 6) | 0x1C), 0x00, 0x40});
    }
    EXPECT_EQ(rig.Parse(s, kAt + 300), STATUS_FAILED);
    EXPECT_EQ(rig.core.OptionItemList.size(), 100u);
}

TEST(OptionRecordParse, InbandLinkUsesTheInstalledReader) {
    StreamRig rig;
    rig.core.LinkKind = LINK_INBAND_SSP;
    EXPECT_EQ(rig.core.ReadOptionRecords(kAt), STATUS_FAILED);
    std::vector<uint8_t> s = {0x51, 0xC0, 0x04, 0x00, 0xEB, 0x00};
    rig.core.InbandSeepromReader = [&](uint8_t* buf, uint32_t off, uint32_t n) {
        std::copy(s.begin() + (off - kAt), s.begin() + (off - kAt + n), buf);
        return 0;
    };
    EXPECT_EQ(rig.core.ReadOptionRecords(kAt), 0);
    EXPECT_EQ(rig.core.OptionItemList.size(), 1u);
}

TEST(OptionRecordSerialize, RenumbersAndWritesBigEndian) {
    StreamRig rig;
    auto& list = rig.core.OptionItemList;
    list.emplace_back(OptionHeaderWord(0xDC, 0x00, 0x40), 0);   // stale sequence 3
    list.emplace_back(OptionHeaderWord(0x21, 0x0F, 0x00), 0);   // WR_DWORD, stale 0
    list.emplace_back(0x12345678u, 0);
    list.emplace_back(OptionHeaderWord(0x00, 0x00, 0x00), 0);   // kind 00: nothing
    list.emplace_back(OptionHeaderWord(0xF0, 0x01, 0x08), 0);   // WR_BLOCK of 1
    list.emplace_back(0xCAFEF00Du, 0);
    list.emplace_back(OptionHeaderWord(0x1C, 0x00, 0x50), 1);   // SET_ADDRESS
    int length = 0;
    ASSERT_EQ(rig.core.SerializeOptionRecords(&length), 0);
    const std::vector<uint8_t> expect = {0x5C, 0x00, 0x40, 0xA1, 0x0F, 0x00, 0x12, 0x34, 0x56, 0x78, 0xF0,
                                         0x01, 0x08, 0xCA, 0xFE, 0xF0, 0x0D, 0x1C, 0x00, 0x50};
    ASSERT_EQ(length, int(expect.size()));
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), ImageBuffer + 220));
    EXPECT_EQ(*list[0].PtrWord & 0xFF, 0x5Cu);   // renumbered in place

    // Closed by the image checksums, the stream parses back to the same words.
    SetSeepromImageChecksums(ImageBuffer, 222 + length);
    std::vector<uint32_t> before = rig.Words();
    before.erase(before.begin() + 3);   // the kind-00 item is not in the stream
    std::vector<uint8_t> s(ImageBuffer + 220, ImageBuffer + 222 + length);
    ASSERT_EQ(rig.Parse(s), 0);
    EXPECT_EQ(rig.Words(), before);
}

TEST(OptionRecordSerialize, IncompleteListOrNoRoomIsRefused) {
    OptionItems list;
    list.emplace_back(OptionHeaderWord(0x5C, 0x00, 0x40), 0);
    list.emplace_back(OptionHeaderWord(0xB0, 0x03, 0x00), 0);   // WR_BLOCK of 3 ...
    list.emplace_back(1u, 0);                                   // ... with one word
    uint8_t out[64];
    int length = -1;
    EXPECT_EQ(SerializeOptionItems(list, out, sizeof out, &length), STATUS_FAILED);
    EXPECT_EQ(length, 3);   // the complete SET_ADDRESS only

    list.pop_back();
    list.pop_back();
    EXPECT_EQ(SerializeOptionItems(list, out, 2, &length), STATUS_FAILED);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(SerializeOptionItems(list, out, 3, &length), 0);
    EXPECT_EQ(length, 3);
}

TEST(OptionRecordWord, BytesLeastSignificantFirst) {
    uint8_t b[4];
    OptionWordToBytes(0x0004C051, b);
    EXPECT_EQ(b[0], 0x51);
    EXPECT_EQ(b[2], 0x04);
    EXPECT_EQ(OptionWordFromBytes(b), 0x0004C051u);
    EXPECT_EQ(OptionDataWordCount(OptionHeaderWord(0xB0, 7, 0)), 7);
    EXPECT_EQ(OptionDataWordCount(OptionHeaderWord(0xA0, 7, 0)), 1);
    EXPECT_EQ(OptionDataWordCount(OptionHeaderWord(0x50, 7, 0)), 0);
    EXPECT_EQ(OptionWriteOffset(OptionHeaderWord(0xA1, 0x04, 0x48)), 0x148u);
}

}  // namespace
