// Event-log regions as the expander's flash holds them (flash regions 6 and 7, 64 KB
// each, little-endian).
//
// Region header: bytes 0-3 the signature 0x74655065, 4-7 a sequence number, byte 14 the
// offset of the first entry, byte 16 the version (2), byte 17 the state flags (bit 0 not
// valid, bit 1 current, bit 2 in use). Entries follow back to back: bytes 0-3 a time
// stamp, 4-7 the type (1 POST, 2 SOD, 3 TIMESTAMP RESET, 4 FAULT, 5 WATCHDOG RESET,
// 6 SES), byte 8 the length code n (the entry is 4n + 8 bytes), the text with its zero
// byte from byte 9 (the rest zero), and a copy of the length code in the last byte. The
// firmware closes a region it has left with an eight-byte record of type 0; the erased
// flash (0xFF) behind the newest entry ends the log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t kEventLogRegion6Base = 0x0F0000;   // flash offsets
inline constexpr uint32_t kEventLogRegion7Base = 0x100000;
inline constexpr uint32_t kEventLogRegionSize = 0x10000;
inline constexpr uint32_t kEventLogSignature = 0x74655065;
inline constexpr uint8_t kEventLogVersion = 2;
inline constexpr uint8_t kEventLogFirstEntry = 0x20;
inline constexpr uint8_t kEventLogFlagInvalid = 0x01;
inline constexpr uint8_t kEventLogFlagCurrent = 0x02;
inline constexpr uint8_t kEventLogFlagInUse = 0x04;

enum EventLogType : uint32_t {
    kEventPost = 1,
    kEventSod = 2,
    kEventTimestampReset = 3,
    kEventFault = 4,
    kEventWatchdogReset = 5,
    kEventSes = 6,
};

struct EventLogEntrySpec {
    uint32_t type;
    std::string text;        // at most 241 characters
    uint32_t timestamp = 0;
};

// One entry: 4n + 8 bytes with n the smallest length code that holds the text and its
// zero byte.
std::vector<uint8_t> EventLogEntryBytes(const EventLogEntrySpec& entry);

// A whole region (kEventLogRegionSize bytes): the header with these flags, the entries
// from kEventLogFirstEntry, then the closing type-0 record when `closed`, the rest erased.
std::vector<uint8_t> BuildEventLogRegion(uint8_t flags, uint32_t sequence, const std::vector<EventLogEntrySpec>& entries,
                                         bool closed);

// The default expander's two regions: region 6 (0xF0000) is the current one, region 7
// (0x100000) the older one still in use, closed; entries of every type.
std::vector<uint8_t> DefaultEventLogRegion6();
std::vector<uint8_t> DefaultEventLogRegion7();

}  // namespace sim
