#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/device/OptionRecords.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "support/LongSeepromImage.h"
#include "support/ScriptedUi.h"

namespace {

constexpr uint32_t kAt = 284;   // stream offset of the image at 64

// A core whose stream comes from memory: bytes from kAt on; reads past them fail.
struct StreamRig {
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    kalvexCore core{&ui};
    std::vector<uint8_t> stream;
    int64_t failAt = -1;   // a device offset whose reads fail with status 1 (-1: none)

    StreamRig() { core.PtrTextCtrl = log; }

    // The device has a byte after the stream's checksum: the 3-byte read of the end marker
    // takes it too.
    int Parse(std::vector<uint8_t> s, uint32_t end = SEEPROM_SIZE) {
        stream = std::move(s);
        stream.push_back(0x00);
        OptionStreamReader r = [this](uint8_t* buf, uint32_t off, uint32_t n) {
            if (failAt >= off && failAt < int64_t(off) + n) return 1;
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
    rig.failAt = kAt + 10;   // the second data word of the block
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

// A device of 8 KB (erased but for what a test puts there) whose reads are recorded; reads
// past end, longer than maxRead or over the byte at failAt fail.
struct StreamDevice {
    std::vector<uint8_t> memory = std::vector<uint8_t>(SEEPROM_SIZE, 0xFF);
    uint32_t end = SEEPROM_SIZE;
    uint32_t maxRead = SEEPROM_SIZE;
    int64_t failAt = -1;
    std::vector<std::pair<uint32_t, uint32_t>> reads;   // offset, count

    void Put(uint32_t at, const std::vector<uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), memory.begin() + at); }
    OptionStreamReader Reader() {
        return [this](uint8_t* to, uint32_t at, uint32_t n) {
            reads.emplace_back(at, n);
            if (uint64_t(at) + n > end) return -2;
            if (n > maxRead) return -3;
            if (failAt >= at && failAt < int64_t(at) + n) return 7;
            std::copy(memory.begin() + at, memory.begin() + at + n, to);
            return 0;
        };
    }
    uint32_t BytesRead() const {
        uint32_t n = 0;
        for (const auto& r : reads) n += r.second;
        return n;
    }
};

// What a parse leaves: its result and the list as the pages take it.
struct Parsed {
    int status = 0;
    std::vector<uint32_t> words;
    std::vector<int> indexes;
    int seq = 0;
    std::string log;
    bool operator==(const Parsed&) const = default;
};

Parsed ParseFrom(StreamDevice& device, uint32_t at = kAt) {
    StreamRig rig;
    Parsed p;
    p.status = rig.core.ReadOptionRecordsFrom(device.Reader(), at, device.end);
    p.words = rig.Words();
    for (const OptionItem& i : rig.core.OptionItemList) p.indexes.push_back(i.RecordIndex);
    p.seq = rig.core.OptionRecordSeq;
    p.log = rig.log->Text();
    return p;
}

// The same parse made a field at a time, as a device that takes no read of more than a
// data word forces it.
Parsed ParseFieldByField(StreamDevice device, uint32_t at = kAt) {
    device.maxRead = 4;
    return ParseFrom(device, at);
}

// The longest image the default slot takes: its stream read in a few pieces, not a read
// per header and per data word.
TEST(OptionRecordParse, TheStreamIsReadInPiecesNotFieldByField) {
    StreamDevice device;
    const std::vector<uint8_t> image = LongSeepromImage(2043);
    device.Put(64, image);
    const Parsed byField = ParseFieldByField(device);
    ASSERT_EQ(byField.status, 0);
    ASSERT_EQ(byField.words.size(), 520u);

    EXPECT_EQ(ParseFrom(device), byField);
    const uint32_t stream = uint32_t(image.size()) - BOOT_RECORD_SIZE;
    EXPECT_LE(device.reads.size(), 12u);
    EXPECT_GE(device.BytesRead(), stream);
    EXPECT_LE(device.BytesRead(), stream + 256);
}

// A broken stream fails as it does read field by field, with the same records kept; each
// of these is taken with a single read.
TEST(OptionRecordParse, BrokenStreamsFailAsWhenReadFieldByField) {
    const std::vector<std::vector<uint8_t>> streams = {
        Closed({0x11, 0xC0, 0x04}),                                       // first sequence number 0
        Closed({0x51, 0xC0, 0x04, 0xE1, 0x01, 0x00, 0, 0, 0, 0}),         // sequence skips
        Closed({0x52, 0x00, 0x00}),                                       // bad base address
        Closed({0x51, 0xC0, 0x04, 0x80, 0x00, 0x00}),                     // kind 00
        Closed({0x54, 0x04, 0xFF, 0xAF, 0x08, 0xFD, 1, 2, 3, 4}),         // byte lane out of range
        {0x51, 0xC0, 0x04, 0x00, 0xEC},                                   // wrong checksum
    };
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        StreamDevice device;
        device.Put(kAt, streams[i]);
        const Parsed byField = ParseFieldByField(device);
        EXPECT_EQ(byField.status, STATUS_FAILED);
        EXPECT_EQ(ParseFrom(device), byField);
        EXPECT_EQ(device.reads.size(), 1u);
    }
}

// A byte that cannot be read fails the parse with its read's status once the stream
// reaches it, and only then: read ahead of the stream it fails nothing.
TEST(OptionRecordParse, AnUnreadableByteFailsOnlyWhereTheStreamReachesIt) {
    const std::vector<uint8_t> image = LongSeepromImage(700);
    const uint32_t streamEnd = 64 + uint32_t(image.size());
    const struct {
        const char* name;
        int64_t failAt;
        int status;
    } cases[] = {
        {"in the first header", kAt, 7},
        {"in a data word", kAt + 300, 7},
        {"the stream checksum", streamEnd - 1, 7},
        {"the byte behind the checksum, which the end marker's 3-byte read takes", streamEnd, 7},
        {"the byte after that", streamEnd + 1, 0},
        {"read ahead, further on", streamEnd + 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDevice device;
        device.Put(64, image);
        device.failAt = c.failAt;
        const Parsed byField = ParseFieldByField(device);
        const Parsed parsed = ParseFrom(device);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed, byField);
    }
}

// Nothing past the end bound is read, also when the stream ends right at it.
TEST(OptionRecordParse, NothingPastTheEndIsRead) {
    const std::vector<uint8_t> image = LongSeepromImage(700);
    for (uint32_t end : {uint32_t(64 + image.size()), uint32_t(64 + image.size() + 5)}) {
        SCOPED_TRACE(end);
        StreamDevice device;
        device.Put(64, image);
        device.end = end;
        EXPECT_EQ(ParseFrom(device), ParseFieldByField(device));
        EXPECT_EQ(ParseFrom(device).status, 0);
        for (const auto& r : device.reads) EXPECT_LE(r.first + r.second, end);
    }
    // A stream that runs on past the end is refused without a read past it.
    StreamDevice device;
    device.Put(64, image);
    device.end = 64 + uint32_t(image.size()) - 1;
    const Parsed parsed = ParseFrom(device);
    EXPECT_EQ(parsed.status, STATUS_FAILED);
    EXPECT_EQ(parsed, ParseFieldByField(device));
    for (const auto& r : device.reads) EXPECT_LE(r.first + r.second, device.end);
}

TEST(OptionRecordParse, InbandLinkUsesTheInstalledReader) {
    StreamRig rig;
    rig.core.LinkKind = LINK_INBAND_SSP;
    EXPECT_EQ(rig.core.ReadOptionRecords(kAt), STATUS_FAILED);
    StreamDevice buffer10;
    buffer10.Put(kAt, {0x51, 0xC0, 0x04, 0x00, 0xEB});
    rig.core.InbandSeepromReader = buffer10.Reader();
    EXPECT_EQ(rig.core.ReadOptionRecords(kAt), 0);
    EXPECT_EQ(rig.core.OptionItemList.size(), 1u);
    EXPECT_EQ(buffer10.reads.size(), 1u);   // in pieces, as from the SEEPROM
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
