// Firmware and boot-loader image header and checks, and the flash-region numbering by base.
#pragma once
#include <cstddef>
#include <cstdint>

// Header of a firmware or boot-loader image: the first 136 bytes, fields little-endian.
inline constexpr uint32_t FIRMWARE_HEADER_SIZE = 0x88;
inline constexpr uint32_t FW_SIGNATURE1_OFFSET = 4;
inline constexpr uint32_t FW_SIGNATURE2_OFFSET = 8;
inline constexpr uint32_t FW_SIGNATURE3_OFFSET = 12;
inline constexpr uint32_t FW_VERSION_OFFSET = 36;       // 4 bytes, byte 39 shown first
inline constexpr uint32_t FW_IMAGE_LENGTH_OFFSET = 44;
inline constexpr uint32_t FW_CHECK_WORD_A_OFFSET = 56;
inline constexpr uint32_t FW_CHECK_WORD_B_OFFSET = 60;
inline constexpr uint32_t FW_SIGNATURE1 = 0x5AEAA55A;
inline constexpr uint32_t FW_SIGNATURE2 = 0xA55AEAA5;
inline constexpr uint32_t FW_SIGNATURE3 = 0x5AA55AEA;
inline constexpr uint32_t FW_CHECK_WORD_FORCED = 0xFFFFFFFF;
// Largest image a region holds (and the size of the image buffers).
inline constexpr uint32_t FIRMWARE_MAX_IMAGE = 0x40000;

// Flash region bases the system names.
inline constexpr uint32_t FLASH_BOOT_LOADER_BASE = 0x000000;
inline constexpr uint32_t FLASH_CURRENT_FIRMWARE_BASE = 0x040000;
inline constexpr uint32_t FLASH_FIRMWARE_BASE = 0x080000;
inline constexpr uint32_t FLASH_MFG_BASE = 0x0C0000;
inline constexpr uint32_t FLASH_EVENT_LOG1_BASE = 0x0F0000;
inline constexpr uint32_t FLASH_EVENT_LOG2_BASE = 0x100000;

struct FirmwareImageHeader {
    uint32_t Signature[3] = {};
    uint8_t Version[4] = {};     // bytes 36-39: fourth, third, second, first part
    uint32_t ImageLength = 0;
    uint32_t CheckWordA = 0;
    uint32_t CheckWordB = 0;

    // False when fewer than FIRMWARE_HEADER_SIZE bytes are given.
    bool Parse(const uint8_t* image, size_t length);
    bool SignaturesValid() const;
    // The image length when it is a plausible one (header size to FIRMWARE_MAX_IMAGE).
    bool LengthValid() const;
};

// 32-bit wrap-around sum of the length / 4 little-endian dwords.
uint32_t SumDwords(const uint8_t* data, uint32_t length);

// Driver region number of a region base; FLASH_REGION_NONE (10) for any other base.
uint32_t FlashRegionIndex(uint32_t base);
