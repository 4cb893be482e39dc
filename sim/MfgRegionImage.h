// Manufacturing-region images as the expander's flash holds them (flash region 3).
//
// Layout (little-endian): an 8-byte region header F9 vv 10 08 FF FF 00 01 (vv the page
// version), then one record per page, back to back: a 4-byte store header (0xF9, the
// page checksum, 0xFF, 0xFF) and the page itself, which opens with its page header
// (u16 page length including the header, u16 page id). The page checksum is the sum,
// modulo 256, of the page's bytes from its page header on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t kMfgRegionFlashBase = 0x0C0000;   // flash region 3
inline constexpr uint32_t kMfgRegionFlashSize = 0x10000;
inline constexpr uint8_t kMfgRegionSignature = 0xF9;
inline constexpr uint8_t kMfgRegionMarker = 0x10;
inline constexpr uint8_t kMfgPageVersion = 4;
inline constexpr uint32_t kMfgRegionHeaderSize = 8;
inline constexpr uint32_t kMfgStoreHeaderSize = 4;

inline constexpr uint16_t kMfgPagePollingInterval = 0x32;
inline constexpr uint16_t kMfgPageGpioCfg = 0x33;
inline constexpr uint16_t kMfgPagePattern = 0x34;
inline constexpr uint16_t kMfgPageDiagnosticPages = 0x35;
inline constexpr uint16_t kMfgPageElementTypes = 0x36;
inline constexpr uint16_t kMfgPageDevice = 0x37;
inline constexpr uint16_t kMfgPageBootRecord = 0xFF00;
inline constexpr uint16_t kMfgPageInquiryData = 0xFF05;
inline constexpr uint16_t kMfgPageWatchdogTimer = 0xFF07;
inline constexpr uint16_t kMfgPageSerialNumber = 0xFF0E;

// Sum of the bytes modulo 256.
uint8_t MfgPageChecksum(const uint8_t* data, size_t length);

// A page: its page header (length 4 + body size, the id) and the body.
std::vector<uint8_t> MfgPage(uint16_t id, const std::vector<uint8_t>& body);

// The region header and a record (store header with checksum) for each page, in order.
std::vector<uint8_t> BuildMfgRegionImage(const std::vector<std::vector<uint8_t>>& pages,
                                         uint8_t version = kMfgPageVersion);

// The boot-record page (0xFF00, 224 bytes) from a SEEPROM boot record (220 bytes,
// big-endian fields): the fields little-endian; BootControl (with the SEEPROM's checksum
// byte cleared) stands most significant byte first, its top byte replaced by the
// record's checksum (record byte 216), so that the 220 record bytes sum to 0.
std::vector<uint8_t> MfgBootRecordPage(const std::vector<uint8_t>& seepromBootRecord);

// The serial-number page (0xFF0E): the serial number right-aligned in a body of width
// bytes, the bytes in front of it '0'.
std::vector<uint8_t> MfgSerialNumberPage(const std::string& serial, size_t width = 16);

// The default expander's region: polling interval, GPIO configuration, supported
// diagnostic pages, supported element types, a device page with two elements, the boot
// record, inquiry data, the watchdog timer and the serial number "TLM0001234".
std::vector<uint8_t> DefaultMfgRegionImage();

}  // namespace sim
