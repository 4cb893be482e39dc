/*
 * Builds flash images: a 136-byte header, a pseudo-random body and a balance word that makes the
 * image's little-endian dwords sum to 0 modulo 2^32. BuildFirmwareImage balances the image before
 * it stores the requested check words. FirmwareImageSum counts both check-word slots as 0xFFFFFFFF
 * whatever they hold, so any check words keep the balance.
 */
#include "sim/FirmwareImages.h"

#include <algorithm>

namespace sim {

namespace {

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The offset field holds (136 - 8) / 4 = 32. Counted from 8 bytes past the branch, 32 words land
// on byte 136, the first body byte.
constexpr uint32_t kBranchOverHeader = 0xEA000000u | ((kFirmwareHeaderSize - 8) / 4);   // b 0x88

}  // namespace

uint32_t FirmwareImageSum(const uint8_t* image, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        // Trailing bytes past the last whole dword are left out: a length of 10 sums only the
        // dwords at 0 and 4.
        if (i == kFirmwareCheckWordAOffset || i == kFirmwareCheckWordBOffset) sum += 0xFFFFFFFFu;
        else sum += GetLe32(image + i);
    }
    return sum;
}

void BalanceFirmwareImage(std::vector<uint8_t>& image) {
    // The balance word is zeroed first so its old value drops out of the sum. A remaining sum of 5
    // then gives 0xFFFFFFFB, and the total wraps to 0.
    PutLe32(image, kFirmwareBalanceOffset, 0);
    PutLe32(image, kFirmwareBalanceOffset, 0u - FirmwareImageSum(image.data(), image.size()));
}

std::vector<uint8_t> BuildFirmwareImage(const FirmwareImageOptions& options) {
    const uint32_t length = std::max(options.length, kFirmwareHeaderSize);
    std::vector<uint8_t> image(length, 0);
    // An xorshift state of 0 stays 0, so a seed of 0 is replaced by 1.
    uint32_t x = options.seed ? options.seed : 1;
    for (uint32_t i = kFirmwareHeaderSize; i < length; ++i) {   // xorshift body
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<uint8_t>(x);
    }
    PutLe32(image, 0, kBranchOverHeader);
    PutLe32(image, 4, kFirmwareSignature1);
    PutLe32(image, 8, kFirmwareSignature2);
    PutLe32(image, 12, kFirmwareSignature3);
    // The version is stored reversed: {2, 1, 0, 7} gives bytes 36-39 = 7, 0, 1, 2.
    for (unsigned i = 0; i < 4; ++i) image[kFirmwareVersionOffset + 3 - i] = options.version[i];
    PutLe32(image, kFirmwareLengthOffset, length);
    PutLe32(image, kFirmwareCheckWordAOffset, 0xFFFFFFFF);
    PutLe32(image, kFirmwareCheckWordBOffset, 0xFFFFFFFF);
    BalanceFirmwareImage(image);
    PutLe32(image, kFirmwareCheckWordAOffset, options.checkWordA);
    PutLe32(image, kFirmwareCheckWordBOffset, options.checkWordB);
    return image;
}

std::vector<uint8_t> DefaultBootLoaderImage() {
    return BuildFirmwareImage({{1, 0, 0, 3}, 0x8000, 0x0B007, 0xFFFFFFFF, 0xFFFFFFFF});
}

std::vector<uint8_t> DefaultFirmwareImage() {
    return BuildFirmwareImage({{2, 1, 0, 7}, 0x18000, 0x2107, 0xFFFFFFFF, 0xFFFFFFFF});
}

std::vector<uint8_t> DefaultBackupFirmwareImage() {
    return BuildFirmwareImage({{2, 0, 5, 1}, 0x18000, 0x2051, 0xFFFFFFFF, 0xFFFFFFFF});
}

}  // namespace sim
