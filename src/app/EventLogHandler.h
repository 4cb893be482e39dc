// The expander's firmware event log: two 64 KB flash regions used in turn, each a header
// followed by variable-size entries. EventLogHandler decides which region is current,
// checks that its entries chain up, and renders the entries' texts oldest region first.
// Plain C++ over byte copies of the regions; every offset is bounded by the region size.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "src/device/UserInterface.h"

inline constexpr uint32_t EVENT_LOG_REGION_SIZE = 0x10000;

// Region header (multi-byte fields little-endian).
inline constexpr uint32_t EVENT_LOG_SIGNATURE = 0x74655065;   // "ePet" in memory order
inline constexpr uint32_t EVENT_LOG_SIGNATURE_OFFSET = 0;
inline constexpr uint32_t EVENT_LOG_FIRST_ENTRY_OFFSET = 14;
inline constexpr uint32_t EVENT_LOG_VERSION_OFFSET = 16;
inline constexpr uint32_t EVENT_LOG_FLAGS_OFFSET = 17;
inline constexpr uint8_t EVENT_LOG_VERSION = 2;
inline constexpr uint8_t EVENT_LOG_FLAG_INVALID = 0x01;
inline constexpr uint8_t EVENT_LOG_FLAG_CURRENT = 0x02;
inline constexpr uint8_t EVENT_LOG_FLAG_IN_USE = 0x04;
// Entries before this offset would overlap the header: the walk does not step from them.
inline constexpr uint32_t EVENT_LOG_HEADER_SIZE = 20;

// Entry layout: 4 bytes not interpreted, the type (4 bytes), the length code, the text,
// and a trailer that repeats the length code in the entry's last byte.
inline constexpr uint32_t EVENT_ENTRY_TYPE_OFFSET = 4;
inline constexpr uint32_t EVENT_ENTRY_LENGTH_OFFSET = 8;
inline constexpr uint32_t EVENT_ENTRY_TEXT_OFFSET = 9;
inline constexpr uint32_t EVENT_ENTRY_HEADER_SIZE = 9;   // bytes up to the length code
inline constexpr uint32_t EVENT_ENTRY_MAX_SIZE = 252;    // an entry size is held in 8 bits
inline constexpr uint32_t EVENT_TYPE_FIRST = 1;
inline constexpr uint32_t EVENT_TYPE_LAST = 254;
inline constexpr uint8_t EVENT_TYPE_END = 0xFF;          // low byte of the end marker

// Event types as the page names them.
inline constexpr int EVENT_TYPE_POST = 1;
inline constexpr int EVENT_TYPE_SOD = 2;
inline constexpr int EVENT_TYPE_TIMESTAMP_RESET = 3;
inline constexpr int EVENT_TYPE_FAULT = 4;
inline constexpr int EVENT_TYPE_WATCHDOG_RESET = 5;
inline constexpr int EVENT_TYPE_SES = 6;
inline constexpr int EVENT_TYPE_COUNT = 6;

// Results of EventLogHandler::Attach.
inline constexpr int EVENT_LOG_ATTACHED = 0;
inline constexpr int EVENT_LOG_NO_CURRENT = 1;
inline constexpr int EVENT_LOG_INCONSISTENT = 5;

// Region numbers (the flash region ids of the two copies).
inline constexpr int EVENT_LOG_REGION_NONE = 0;
inline constexpr int EVENT_LOG_REGION_FIRST = 6;
inline constexpr int EVENT_LOG_REGION_SECOND = 7;

// Read-only view of one region copy (EVENT_LOG_REGION_SIZE bytes).
struct EventLogRegion {
    const uint8_t* Bytes = nullptr;

    uint32_t Signature() const;
    uint8_t FirstEntryOffset() const { return Bytes[EVENT_LOG_FIRST_ENTRY_OFFSET]; }
    uint8_t Version() const { return Bytes[EVENT_LOG_VERSION_OFFSET]; }
    uint8_t Flags() const { return Bytes[EVENT_LOG_FLAGS_OFFSET]; }
    // Signature matches and the not-valid flag is clear.
    bool Valid() const;
    bool FlagCurrent() const { return (Flags() & EVENT_LOG_FLAG_CURRENT) != 0; }
    bool FlagInUse() const { return (Flags() & EVENT_LOG_FLAG_IN_USE) != 0; }
    // May become the current region: valid, current and in use, version 2.
    bool Candidate() const;
    // An older region still holding entries: valid, in use, not current.
    bool Older() const;
    // Entries of this region chain up: each trailer inside the region equals its length code.
    bool Consistent() const;
};

// One entry of a region, read at an offset.
struct EventLogEntry {
    uint32_t Offset = 0;
    uint32_t Type = 0;
    uint8_t LengthCode = 0;

    // False when the entry's first 9 bytes do not lie inside the region.
    bool Read(const EventLogRegion& region, uint32_t offset);
    bool ValidType() const { return Type >= EVENT_TYPE_FIRST && Type <= EVENT_TYPE_LAST; }
    bool EndMarker() const { return (Type & 0xFF) == EVENT_TYPE_END; }
    // 4n + 8 bytes for n = bits 5-0 of the length code; 0 for n 62 and 63, whose size
    // does not fit the 8-bit entry size (such an entry is malformed).
    uint32_t Size() const;
    // The message: from offset 9 up to the first zero byte, never past the byte before
    // the trailer nor past the region's end.
    std::string Text(const EventLogRegion& region) const;
};

// Which event types to show: ALL, or a set of types 1-6 (possibly empty).
struct EventTypeSelection {
    bool All = false;
    std::array<bool, EVENT_TYPE_COUNT + 1> Types{};   // index = event type; 0 unused

    bool Empty() const;
    bool Includes(uint32_t type) const;
};

class EventLogHandler {
public:
    // Takes the two region copies (EVENT_LOG_REGION_SIZE bytes each, kept by the caller
    // while the handler uses them) and finds the current region: EVENT_LOG_ATTACHED,
    // EVENT_LOG_INCONSISTENT (a candidate's entries do not chain up) or EVENT_LOG_NO_CURRENT.
    int Attach(const uint8_t* region6, const uint8_t* region7);
    // Appends the selected entries' texts to the window as plain text.
    void Display(const EventTypeSelection& selection, kx::TextWindow& window);
    // The text Display appends.
    std::string Render(const EventTypeSelection& selection);

    int CurrentRegion() const { return current_; }
    // Region whose first entry the display starts with.
    int StartRegion() const;

private:
    const EventLogRegion& Region(int number) const { return number == EVENT_LOG_REGION_FIRST ? r6_ : r7_; }
    int Other(int number) const {
        return number == EVENT_LOG_REGION_FIRST ? EVENT_LOG_REGION_SECOND : EVENT_LOG_REGION_FIRST;
    }
    // Cursor to the first entry of a region.
    void Position(int region);
    // Advances the cursor past the entry at it inside its region; false at the region's end.
    bool StepEntries(const EventLogEntry& entry);

    EventLogRegion r6_, r7_;
    int current_ = EVENT_LOG_REGION_NONE;
    int cursorRegion_ = EVENT_LOG_REGION_NONE;
    uint32_t cursorOffset_ = 0;
};
