// Firmware files whose header image length disagrees with the file, for the download tests.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/FirmwareImages.h"

// The image with its header length field set to length, the sum kept at 0 by the balance word.
inline std::vector<uint8_t> WithHeaderLength(std::vector<uint8_t> image, uint32_t length) {
    auto get = [&](size_t at) {
        return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
               uint32_t(image[at + 3]) << 24;
    };
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const uint32_t old = get(sim::kFirmwareLengthOffset);
    put(sim::kFirmwareLengthOffset, length);
    put(sim::kFirmwareBalanceOffset, get(sim::kFirmwareBalanceOffset) + old - length);
    return image;
}

inline std::vector<uint8_t> Shortened(std::vector<uint8_t> image, size_t length) {
    image.resize(length);
    return image;
}

// Header length against file length, as a download sees them.
struct HeaderLengthCase {
    enum Outcome { Verified, Fails, Refused };
    const char* name;
    std::vector<uint8_t> file;
    int stuckAt;            // offset in the region of a flash byte stuck at the inverse of the file's; -1 none
    Outcome outcome;
    uint32_t headerLength;  // what the refusal names
};

inline std::vector<HeaderLengthCase> HeaderLengthCases() {
    sim::FirmwareImageOptions o;
    o.length = 0x1000;
    o.seed = 11;
    const std::vector<uint8_t> image = sim::BuildFirmwareImage(o);
    // The bench's own firmware, as an upload saves it: 98304 bytes.
    const std::vector<uint8_t> saved = sim::DefaultBackupFirmwareImage();
    return {
        {"equal", image, -1, HeaderLengthCase::Verified, 0x1000},
        {"equal, stuck byte", image, 0x800, HeaderLengthCase::Fails, 0x1000},
        {"header shorter, stuck byte past it", WithHeaderLength(image, 0x100), 0x800, HeaderLengthCase::Fails, 0x100},
        {"header of the header alone, stuck byte past it", WithHeaderLength(image, 0x88), 0xFFC,
         HeaderLengthCase::Fails, 0x88},
        {"header longer", WithHeaderLength(saved, 0x30000), -1, HeaderLengthCase::Refused, 0x30000},
        {"header one dword longer", WithHeaderLength(image, 0x1004), -1, HeaderLengthCase::Refused, 0x1004},
        {"cut file", Shortened(saved, 0x10000), -1, HeaderLengthCase::Refused, 0x18000},
    };
}
