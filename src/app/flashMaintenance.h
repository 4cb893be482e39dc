// Flash maintenance of one expander: firmware, boot-loader and manufacturing-image
// download and upload, chip erase and firmware-version read. The operations are kalvexCore
// methods (kalvexCore.h); this header holds their fixed values and file helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Bytes of the manufacturing region an upload reads.
inline constexpr int MFG_REGION_SIZE = 0x10000;
// The chip erase: its completion is read at this flash offset, polled every 500 ms for at
// most 300 s.
inline constexpr uint32_t CHIP_ERASE_STATUS_OFFSET = 0x40000;
inline constexpr uint32_t CHIP_ERASE_POLL_MS = 500;
inline constexpr uint32_t CHIP_ERASE_TIMEOUT_MS = 300000;
// Wait before a region is programmed.
inline constexpr uint32_t FLASH_WRITE_SETTLE_MS = 5000;
// Verification: at most this many differences are listed.
inline constexpr int VERIFY_FAILURES_LISTED = 10;

// Region base of the firmware download and upload for the region choice's text: 0 for
// "BOOT LOADER REGION", the firmware region for any other text.
uint32_t FirmwareRegionBase(const std::string& regionText);
