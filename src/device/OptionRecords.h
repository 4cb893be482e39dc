// The option-record stream that follows the boot record in a SEEPROM image, and its
// in-memory form, a list of OptionItem in stream order.
//
// A record is a 3-byte header (b0: sequence bits 7-6, kind bits 5-4) and 0 or more
// big-endian data words; a 0x00 byte where the next header would start ends the stream,
// followed by a checksum byte that makes all stream bytes sum to 0 modulo 256.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "src/device/BootRecord.h"

// Record kinds (b0 bits 5-4).
inline constexpr uint8_t SET_ADDRESS = 1;
inline constexpr uint8_t WR_DWORD = 2;
inline constexpr uint8_t WR_BLOCK = 3;

// The option-records-present flag: bit 8 of BootControl, that is bit 0 of record byte 218.
// Every writer of an image marks it through these (or SetOptionRecordsPresent).
inline constexpr int OPTION_RECORDS_PRESENT_BYTE = BR_BOOT_CONTROL + 2;
inline constexpr uint8_t OPTION_RECORDS_PRESENT_MASK = uint8_t(BOOT_CONTROL_OPT_RECORD_PRESENT >> 8);
static_assert(OPTION_RECORDS_PRESENT_BYTE == 218 && OPTION_RECORDS_PRESENT_MASK == 0x01);

// Sets or clears the flag in a boot record (the checksum is not touched).
void SetOptionRecordsPresent(uint8_t* bootRecord, bool present);
bool OptionRecordsPresent(const uint8_t* bootRecord);

// One header or data word of the stream. A header item's word holds b0 in its least
// significant byte, then b1 and b2 (top byte 0); a data item's word is the data word.
struct OptionItem {
    OptionItem() : PtrWord(std::make_unique<uint32_t>(0)) {}
    OptionItem(uint32_t word, int recordIndex)
        : PtrWord(std::make_unique<uint32_t>(word)), RecordIndex(recordIndex) {}

    std::unique_ptr<uint32_t> PtrWord;   // owned word
    int RecordIndex = -1;                // option record (counted at each SET_ADDRESS); -1 before the first
};
using OptionItems = std::vector<OptionItem>;

// Header word helpers.
inline uint32_t OptionHeaderWord(uint8_t b0, uint8_t b1, uint8_t b2)
{
    return uint32_t(b0) | (uint32_t(b1) << 8) | (uint32_t(b2) << 16);
}
inline uint8_t OptionHeaderByte(uint32_t word, int i) { return uint8_t(word >> (8 * i)); }
inline uint8_t OptionRecordKind(uint32_t headerWord) { return (headerWord >> 4) & 3; }
inline uint8_t OptionRecordSequence(uint32_t headerWord) { return (headerWord >> 6) & 3; }
// Base address of a SET_ADDRESS header; offset of a WR_DWORD or WR_BLOCK header.
uint32_t OptionSetAddressBase(uint32_t headerWord);
uint32_t OptionWriteOffset(uint32_t headerWord);
// Data words that follow a header: 1 for WR_DWORD, b1 for WR_BLOCK, 0 otherwise.
int OptionDataWordCount(uint32_t headerWord);
// The address the reader checks for the data of a WR_DWORD or WR_BLOCK header under
// base: base + offset, plus the byte of a single-lane WR_DWORD (enables 0x2, 0x4, 0x8).
uint32_t OptionWriteTarget(uint32_t base, uint32_t headerWord);

// The scratch word of the boot-record text entries holds an item's word as four bytes,
// least significant first.
void OptionWordToBytes(uint32_t word, uint8_t* bytes);
uint32_t OptionWordFromBytes(const uint8_t* bytes);

// Reads count stream bytes at a device offset (SEEPROM or in-band buffer 10): a status.
using OptionStreamReader = std::function<int(uint8_t* buffer, uint32_t offset, uint32_t count)>;

// Writes the stream of items into out (room bytes). Header sequence bits are renumbered
// 1, 2, 3, 0, ... in place. Returns 0, or -1 when the stream does not fit or the list ends
// inside a record; length is the number of bytes written (complete records only).
int SerializeOptionItems(OptionItems& items, uint8_t* out, uint32_t room, int* length);
