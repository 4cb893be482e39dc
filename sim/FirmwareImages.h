// Boot-loader and firmware images as the expander's flash holds them.
//
// Header (the first 136 bytes, little-endian): dword 0 a branch over the header, three
// signature dwords at 4, 8 and 12, the version at 36-39 (byte 39 the first part), the
// image length in bytes at 44, a balance word at 52, check words A and B at 56 and 60.
// With both check words taken as 0xFFFFFFFF, the 32-bit sum of the image's length / 4
// little-endian dwords is 0.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint32_t kFirmwareSignature1 = 0x5AEAA55A;
inline constexpr uint32_t kFirmwareSignature2 = 0xA55AEAA5;
inline constexpr uint32_t kFirmwareSignature3 = 0x5AA55AEA;
inline constexpr uint32_t kFirmwareHeaderSize = 136;
inline constexpr uint32_t kFirmwareVersionOffset = 36;
inline constexpr uint32_t kFirmwareLengthOffset = 44;
inline constexpr uint32_t kFirmwareBalanceOffset = 52;
inline constexpr uint32_t kFirmwareCheckWordAOffset = 56;
inline constexpr uint32_t kFirmwareCheckWordBOffset = 60;

// Flash offsets of the default images.
inline constexpr uint32_t kBootLoaderBase = 0x000000;
inline constexpr uint32_t kCurrentFirmwareBase = 0x040000;
inline constexpr uint32_t kBackupFirmwareBase = 0x080000;

struct FirmwareImageOptions {
    std::array<uint8_t, 4> version{1, 0, 0, 0};   // first, second, third, fourth part
    uint32_t length = 0x8000;                     // bytes, header included (at least 136)
    uint32_t seed = 1;                            // fills the body
    uint32_t checkWordA = 0xFFFFFFFF;             // stored values; the sum holds with both
    uint32_t checkWordB = 0xFFFFFFFF;             // taken as 0xFFFFFFFF
};

std::vector<uint8_t> BuildFirmwareImage(const FirmwareImageOptions& options);

std::vector<uint8_t> DefaultBootLoaderImage();        // version 1.0.0.3
std::vector<uint8_t> DefaultFirmwareImage();          // current firmware, 2.1.0.7
std::vector<uint8_t> DefaultBackupFirmwareImage();    // backup firmware, 2.0.5.1

// The sum of the first length / 4 little-endian dwords with both check words taken as
// 0xFFFFFFFF (a valid image gives 0).
uint32_t FirmwareImageSum(const uint8_t* image, size_t length);
// Sets the balance word so that the image's sum is 0 again (after bytes were changed).
void BalanceFirmwareImage(std::vector<uint8_t>& image);

}  // namespace sim
