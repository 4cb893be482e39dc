// A valid SEEPROM image of a given length with many option records: the default boot
// record, a SET_ADDRESS, WR_DWORD records and one WR_BLOCK that makes up the length, the
// end marker and the stream checksum. Its sequence bits run 1, 2, 3, 0, ... as a save
// numbers them, so a save of it gives the same bytes.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sim/SeepromChip.h"
#include "src/device/OptionRecords.h"
#include "src/device/Seeprom.h"

inline std::vector<uint8_t> LongSeepromImage(size_t length) {
    // Stream bytes: 3 (SET_ADDRESS) + 7 per WR_DWORD + 3 + 4 per WR_BLOCK word (at least one).
    if (length < BOOT_RECORD_SIZE + SEEPROM_STREAM_TRAILER + 31) throw std::invalid_argument("image too short");
    const size_t stream = length - BOOT_RECORD_SIZE - SEEPROM_STREAM_TRAILER;
    size_t dwords = (stream - 10) / 7;
    while ((stream - 6 - 7 * dwords) % 4 != 0) --dwords;
    const size_t blockWords = (stream - 6 - 7 * dwords) / 4;
    if (blockWords > 255) throw std::invalid_argument("no such record mix");

    std::vector<uint8_t> image = sim::DefaultBootRecord(0);
    SetOptionRecordsPresent(image.data(), true);
    uint8_t seq = 1;
    auto header = [&](uint8_t kind, uint8_t low, uint8_t b1, uint8_t b2) {
        image.push_back(uint8_t(seq << 6 | kind << 4 | low));
        image.push_back(b1);
        image.push_back(b2);
        seq = uint8_t((seq + 1) & 3);
    };
    auto word = [&](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8) image.push_back(uint8_t(w >> s));
    };
    header(SET_ADDRESS, 0xC, 0x00, 0x10);   // 0xC0010000
    for (size_t i = 0; i < dwords; ++i) {
        const uint32_t offset = 0x100 + 4 * uint32_t(i % 256);
        header(WR_DWORD, uint8_t(offset >> 8 & 0xF), 0x0F, uint8_t(offset));
        word(0x10000000u * uint32_t(i % 16) + uint32_t(i * 0x01030507u));
    }
    header(WR_BLOCK, 0x1, uint8_t(blockWords), 0x48);   // +0x148
    for (size_t i = 0; i < blockWords; ++i) word(0xA5000000u | uint32_t(i));
    image.resize(length);
    SetSeepromImageChecksums(image.data(), int(length));
    return image;
}
