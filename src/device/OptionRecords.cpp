/*
 * Converts between the option-record stream stored after the boot record in a SEEPROM image and
 * kalvexCore's OptionItemList, where each header and each data word is its own OptionItem.
 * ReadOptionRecords picks a device reader by link kind. ReadOptionRecordsFrom parses through
 * StreamPieces, which fetches page-aligned, growing pieces and serves the parser from memory; it
 * checks sequence numbers, addresses and the trailing checksum, and on failure keeps only whole
 * records. SerializeOptionItems goes the other way, renumbering headers and writing header bytes
 * then big-endian data words into ImageBuffer after the boot record. The small helpers decode the
 * header word's fields for both directions.
 */
#include "src/device/OptionRecords.h"

#include <algorithm>

#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"

void SetOptionRecordsPresent(uint8_t* bootRecord, bool present)
{
    // Only the one flag bit changes; the other BootControl bits in the same byte keep their
    // values.
    if (present) bootRecord[OPTION_RECORDS_PRESENT_BYTE] |= OPTION_RECORDS_PRESENT_MASK;
    else bootRecord[OPTION_RECORDS_PRESENT_BYTE] &= uint8_t(~OPTION_RECORDS_PRESENT_MASK);
}

bool OptionRecordsPresent(const uint8_t* bootRecord)
{
    return (bootRecord[OPTION_RECORDS_PRESENT_BYTE] & OPTION_RECORDS_PRESENT_MASK) != 0;
}

uint32_t OptionSetAddressBase(uint32_t headerWord)
{
    // The base takes b0's low nibble as bits 31-28, b1 as bits 27-20 and b2 as bits 19-12; e.g. b0
    // 0x51, b1 0x23, b2 0x45 give 0x12345000, so the low 12 bits of a base are always 0.
    return ((headerWord & 0x0Fu) << 28) | (uint32_t(OptionHeaderByte(headerWord, 1)) << 20) |
           (uint32_t(OptionHeaderByte(headerWord, 2)) << 12);
}

uint32_t OptionWriteOffset(uint32_t headerWord)
{
    // A 12-bit offset, 0 to 0xFFF, from b0's low nibble and b2; e.g. b0 0x63 and b2 0x10 give
    // 0x310. b1 is left for the word count or the byte enables.
    return ((headerWord & 0x0Fu) << 8) | OptionHeaderByte(headerWord, 2);
}

int OptionDataWordCount(uint32_t headerWord)
{
    switch (OptionRecordKind(headerWord)) {
    case WR_DWORD: return 1;
    // b1 is the count, so a block carries 0 to 255 words.
    case WR_BLOCK: return OptionHeaderByte(headerWord, 1);
    default: return 0;
    }
}

uint32_t OptionWriteTarget(uint32_t base, uint32_t headerWord)
{
    uint32_t target = base + OptionWriteOffset(headerWord);
    // Only a WR_DWORD uses b1's low nibble as byte enables; a block's b1 is its count.
    if (OptionRecordKind(headerWord) != WR_DWORD) return target;
    // A single enabled byte lane moves the target to that byte; any other pattern, such as 0x1 or
    // 0xF, keeps the word address.
    switch (OptionHeaderByte(headerWord, 1) & 0x0F) {
    case 0x2: return target + 1;
    case 0x4: return target + 2;
    case 0x8: return target + 3;
    default: return target;
    }
}

void OptionWordToBytes(uint32_t word, uint8_t* bytes)
{
    // Least significant byte first, unlike the stream's big-endian data words.
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(word >> (8 * i));
}

uint32_t OptionWordFromBytes(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

int SerializeOptionItems(OptionItems& items, uint8_t* out, uint32_t room, int* length)
{
    *length = 0;
    uint32_t pos = 0;
    // Sequence numbers run 1, 2, 3, 0, 1, ... over the records written, as the reader expects
    // them.
    uint8_t seq = 1;
    size_t i = 0;
    while (i < items.size()) {
        if (!items[i].PtrWord) return STATUS_FAILED;
        uint32_t& header = *items[i].PtrWord;
        uint8_t kind = OptionRecordKind(header);
        if (kind == 0) {   // writes nothing, so it takes no sequence number
            ++i;
            continue;
        }
        size_t words = size_t(OptionDataWordCount(header));
        if (items.size() - i - 1 < words) return STATUS_FAILED;   // the list ends inside the record
        // Three header bytes plus four per data word; e.g. a WR_BLOCK of 5 words needs 23 bytes.
        uint32_t need = 3 + 4 * uint32_t(words);
        // Widened so that pos + need cannot wrap before it is compared with room.
        if (uint64_t(pos) + need > room) return STATUS_FAILED;

        // The new sequence number is stored back into the item's own word, so the list matches
        // what was written.
        header = (header & ~0xC0u) | (uint32_t(seq) << 6);
        for (int b = 0; b < 3; ++b) out[pos++] = OptionHeaderByte(header, b);
        for (size_t k = 0; k < words; ++k) {
            const OptionItem& data = items[i + 1 + k];
            if (!data.PtrWord) return STATUS_FAILED;
            uint32_t w = *data.PtrWord;
            // Data words go out most significant byte first.
            out[pos++] = uint8_t(w >> 24);
            out[pos++] = uint8_t(w >> 16);
            out[pos++] = uint8_t(w >> 8);
            out[pos++] = uint8_t(w);
        }
        *length = int(pos);
        seq = uint8_t((seq + 1) & 3);
        // The header and its data items are passed together, so a data word is never taken as a
        // header.
        i += 1 + words;
    }
    return STATUS_OK;
}

int kalvexCore::ReadOptionRecords(uint32_t seepromOffset)
{
    // An in-band link reads through InbandSeepromReader; without one the list is emptied and
    // nothing is read.
    if (LinkKind == LINK_INBAND_SSP) {
        if (!InbandSeepromReader) {
            OptionItemList.clear();
            return STATUS_FAILED;
        }
        return ReadOptionRecordsFrom(InbandSeepromReader, seepromOffset, SEEPROM_SIZE);
    }
    // Any other link reads SEEPROM bytes directly; both readers are bounded by SEEPROM_SIZE.
    OptionStreamReader seeprom = [this](uint8_t* buffer, uint32_t offset, uint32_t count) {
        return SeepromReadBytes(buffer, offset, int(count));
    };
    return ReadOptionRecordsFrom(seeprom, seepromOffset, SEEPROM_SIZE);
}

namespace {

// Longest piece of the stream read at once: the stream's end is only known once it is
// reached, and every byte read past it costs its time (over the console about as much as
// one of the stream's own).
constexpr uint32_t kMaxStreamPiece = 256;

// The stream read ahead from the device in pieces that end on a SEEPROM page, a page at
// first and twice as long each time up to kMaxStreamPiece, never past end; the parser
// takes its bytes from memory. Once a piece fails to read, every read is the parser's
// own again, so that a byte the stream does not reach fails nothing.
class StreamPieces {
public:
    StreamPieces(const OptionStreamReader& read, uint32_t start, uint32_t end)
        : read_(read), start_(start), end_(end) {}

    // count bytes at offset (the parser reads on from where it stopped): a read status.
    int Read(uint8_t* out, uint32_t offset, uint32_t count)
    {
        // Kept 64-bit so that offset + count cannot wrap.
        const uint64_t need = uint64_t(offset) + count;
        // More is fetched only while every fetch so far has succeeded.
        if (need > Held() && !exact_) Fetch(need);
        // Bytes before start_ or beyond what is held go to the device reader, exactly as asked.
        if (offset < start_ || need > Held()) return read_(out, offset, count);
        std::copy_n(bytes_.begin() + (offset - start_), count, out);
        return STATUS_OK;
    }

private:
    uint64_t Held() const { return uint64_t(start_) + bytes_.size(); }

    void Fetch(uint64_t need)
    {
        const uint64_t from = Held();
        uint64_t to = std::max(need, from + piece_);
        // E.g. with a 64-byte page, 70 held and need 72: to = max(72, 70 + 64) = 134, rounded up
        // to 192, then capped at end_.
        to = (to + SEEPROM_PAGE_SIZE - 1) / SEEPROM_PAGE_SIZE * SEEPROM_PAGE_SIZE;
        to = std::min<uint64_t>(to, end_);
        std::vector<uint8_t> piece(to > from ? size_t(to - from) : 0);
        // A need past end_ or a failed read switches to exact reads; the bytes already held are
        // still served from memory.
        if (to < need || read_(piece.data(), uint32_t(from), uint32_t(piece.size())) != 0) {
            exact_ = true;
            return;
        }
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        // Pieces double after each success: one page, two, four, ... up to kMaxStreamPiece.
        piece_ = std::min(piece_ * 2, kMaxStreamPiece);
    }

    const OptionStreamReader& read_;
    const uint32_t start_;
    const uint32_t end_;
    std::vector<uint8_t> bytes_;   // the stream's bytes from start_ on, as read
    uint32_t piece_ = SEEPROM_PAGE_SIZE;
    bool exact_ = false;
};

}  // namespace

int kalvexCore::ReadOptionRecordsFrom(const OptionStreamReader& read, uint32_t offset, uint32_t end)
{
    StreamPieces stream(read, offset, end);
    OptionItemList.clear();
    // recordIndex counts SET_ADDRESS headers, so items before the first one get -1.
    int recordIndex = -1;
    uint8_t expected = 1;
    uint8_t sum = 0;
    uint32_t base = 0;
    size_t kept = 0;                       // items of the records accepted so far
    // On a failure with no record accepted, OptionRecordSeq returns to its value on entry.
    uint8_t keptSeq = OptionRecordSeq;
    auto fail = [&](int status) {
        // Only whole, accepted records stay in the list.
        OptionItemList.erase(OptionItemList.begin() + long(kept), OptionItemList.end());
        OptionRecordSeq = keptSeq;
        return status;
    };

    for (;;) {
        // Running out of room before the 0x00 end marker and its checksum byte fails the read.
        if (offset >= end || end - offset < 2) return fail(STATUS_FAILED);
        // Three bytes are read when they fit; the end marker needs only two.
        uint32_t avail = end - offset < 3 ? 2 : 3;
        uint8_t h[3] = {};
        if (int st = stream.Read(h, offset, avail)) return fail(st);
        if (h[0] == 0) {
            // h[1] is the checksum byte; e.g. stream bytes summing to 0xB9 need a checksum of
            // 0x47, since 0xB9 + 0x47 = 0x100.
            sum = uint8_t(sum + h[0] + h[1]);
            return sum == 0 ? STATUS_OK : fail(STATUS_FAILED);
        }
        // A non-zero byte with fewer than three bytes left cannot start a record.
        if (avail < 3) return fail(STATUS_FAILED);

        uint32_t header = OptionHeaderWord(h[0], h[1], h[2]);
        uint8_t kind = OptionRecordKind(header);
        if (kind == SET_ADDRESS) ++recordIndex;
        // The header is added before its checks; fail removes it again.
        OptionItemList.emplace_back(header, recordIndex);
        // Only SET_ADDRESS and WR_DWORD headers update OptionRecordSeq; a WR_BLOCK leaves it as it
        // was.
        if (kind == SET_ADDRESS || kind == WR_DWORD) OptionRecordSeq = OptionRecordSequence(header);
        offset += 3;
        sum = uint8_t(sum + h[0] + h[1] + h[2]);
        if (OptionRecordSequence(header) != expected) return fail(STATUS_FAILED);

        int words = 0;
        uint32_t target = 0;
        switch (kind) {
        case SET_ADDRESS:
            base = OptionSetAddressBase(header);
            // A non-zero result means the address is rejected.
            if (IsValidExpanderAddress(base) != 0) {
                LogMessage(LOG_ERROR, "Option Record[SetAddr]= ERROR: Bad Base Address 0x%x\n", base);
                return fail(STATUS_FAILED);
            }
            break;
        case WR_DWORD:
        case WR_BLOCK:
            words = OptionDataWordCount(header);
            target = OptionWriteTarget(base, header);
            break;
        // Kind 0 is not accepted as a record here.
        default:
            return fail(STATUS_FAILED);
        }

        for (int w = 0; w < words; ++w) {
            if (end - offset < 4) return fail(STATUS_FAILED);
            uint8_t d[4] = {};
            int st = stream.Read(d, offset, 4);
            offset += 4;
            if (st) return fail(st);
            uint32_t value = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
            OptionItemList.emplace_back(value, recordIndex);
            if (IsValidExpanderAddress(target) != 0) return fail(STATUS_FAILED);
            sum = uint8_t(sum + d[0] + d[1] + d[2] + d[3]);
        }
        // The record is complete and now survives a later failure.
        kept = OptionItemList.size();
        keptSeq = OptionRecordSeq;
        expected = uint8_t((expected + 1) & 3);
    }
}

int kalvexCore::SerializeOptionRecords(int* length)
{
    const uint32_t room = IMAGE_BUFFER_SIZE - BOOT_RECORD_SIZE - SEEPROM_STREAM_TRAILER;
    // The records start right after the boot record, and SEEPROM_STREAM_TRAILER bytes stay free
    // after them.
    return SerializeOptionItems(OptionItemList, ImageBuffer + BOOT_RECORD_SIZE, room, length);
}
