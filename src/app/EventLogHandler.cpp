/*
 * Reads an event log kept in two flash regions, the first and second, each checked by signature,
 * flags, version and an entry walk. Attach picks the current region. Render walks entries by their
 * size, starting in the older region when there is one, and collects the text of the selected
 * types. It crosses into the other region only when that region is flagged current, and stops at
 * the end marker or at an entry it cannot step past.
 */
#include "src/app/EventLogHandler.h"

#include <vector>

namespace {
// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Stands in for a region copy that was not given: reads as erased flash.
const uint8_t* ErasedRegion() {
    // Built once and shared by every handler. All bytes are 0xFF.
    static const std::vector<uint8_t> erased(EVENT_LOG_REGION_SIZE, 0xFF);
    return erased.data();
}

constexpr const char* kNoMoreEntries = "\nNo more event log available ...";
}  // namespace

uint32_t EventLogRegion::Signature() const { return Le32(Bytes + EVENT_LOG_SIGNATURE_OFFSET); }

bool EventLogRegion::Valid() const {
    return Signature() == EVENT_LOG_SIGNATURE && (Flags() & EVENT_LOG_FLAG_INVALID) == 0;
}

bool EventLogRegion::Candidate() const {
    return Valid() && FlagCurrent() && FlagInUse() && Version() == EVENT_LOG_VERSION;
}

bool EventLogRegion::Older() const { return Valid() && !FlagCurrent() && FlagInUse(); }

// The walk runs while an entry header fits and its type is valid. Each entry's last byte must
// repeat its length code.
bool EventLogRegion::Consistent() const {
    EventLogEntry entry;
    uint32_t offset = FirstEntryOffset();
    while (entry.Read(*this, offset) && entry.ValidType()) {
        uint32_t size = entry.Size();
        if (size == 0) return false;   // a length code whose size does not fit 8 bits
        uint32_t trailer = offset + size - 1;
        if (trailer >= EVENT_LOG_REGION_SIZE || Bytes[trailer] != entry.LengthCode) return false;
        offset += size;
    }
    return true;
}

bool EventLogEntry::Read(const EventLogRegion& region, uint32_t offset) {
    // The whole header must lie inside the region, so offset may be at most EVENT_LOG_REGION_SIZE
    // - EVENT_ENTRY_HEADER_SIZE.
    if (offset > EVENT_LOG_REGION_SIZE - EVENT_ENTRY_HEADER_SIZE) return false;
    Offset = offset;
    Type = Le32(region.Bytes + offset + EVENT_ENTRY_TYPE_OFFSET);
    LengthCode = region.Bytes[offset + EVENT_ENTRY_LENGTH_OFFSET];
    return true;
}

uint32_t EventLogEntry::Size() const {
    // The top two bits of the code are ignored: code 0x05 gives 4*5+8 = 28 bytes. A size above
    // EVENT_ENTRY_MAX_SIZE gives 0, which callers treat as malformed.
    uint32_t size = 4u * (LengthCode & 0x3Fu) + 8u;
    return size <= EVENT_ENTRY_MAX_SIZE ? size : 0;
}

std::string EventLogEntry::Text(const EventLogRegion& region) const {
    uint32_t size = Size();
    // The text may use the bytes before the trailer; an entry cut by the region's end
    // keeps what lies inside it.
    uint32_t end = size ? Offset + size - 1 : Offset + EVENT_ENTRY_TEXT_OFFSET;
    if (end > EVENT_LOG_REGION_SIZE) end = EVENT_LOG_REGION_SIZE;
    std::string text;
    // The text ends at the first NUL byte or at end, whichever comes first.
    for (uint32_t i = Offset + EVENT_ENTRY_TEXT_OFFSET; i < end && region.Bytes[i] != 0; ++i)
        text += char(region.Bytes[i]);
    return text;
}

bool EventTypeSelection::Empty() const {
    if (All) return false;
    // Types is indexed from 1 to EVENT_TYPE_COUNT, and index 0 is not consulted.
    for (int t = 1; t <= EVENT_TYPE_COUNT; ++t)
        if (Types[size_t(t)]) return false;
    return true;
}

bool EventTypeSelection::Includes(uint32_t type) const {
    if (All) return true;
    return type >= 1 && type <= uint32_t(EVENT_TYPE_COUNT) && Types[type];
}

// A missing copy reads as erased flash, so it fails the signature check. If the first region is
// consistent, it wins at once. A consistent second region still attaches even after the first was
// found inconsistent. A lone inconsistent candidate gives EVENT_LOG_INCONSISTENT.
int EventLogHandler::Attach(const uint8_t* region6, const uint8_t* region7) {
    r6_.Bytes = region6 ? region6 : ErasedRegion();
    r7_.Bytes = region7 ? region7 : ErasedRegion();
    current_ = EVENT_LOG_REGION_NONE;
    cursorRegion_ = EVENT_LOG_REGION_NONE;
    cursorOffset_ = 0;

    int result = EVENT_LOG_NO_CURRENT;
    if (r6_.Candidate()) {
        if (r6_.Consistent()) {
            current_ = EVENT_LOG_REGION_FIRST;
            return EVENT_LOG_ATTACHED;
        }
        result = EVENT_LOG_INCONSISTENT;
    }
    if (r7_.Candidate()) {
        if (r7_.Consistent()) {
            current_ = EVENT_LOG_REGION_SECOND;
            result = EVENT_LOG_ATTACHED;
        } else {
            result = EVENT_LOG_INCONSISTENT;
        }
    }
    return result;
}

// The walk starts in the non-current region when it is Older, so older entries come first. With no
// current region, the first region is used only when it is Older.
int EventLogHandler::StartRegion() const {
    if (current_ == EVENT_LOG_REGION_FIRST)
        return r7_.Older() ? EVENT_LOG_REGION_SECOND : EVENT_LOG_REGION_FIRST;
    return r6_.Older() ? EVENT_LOG_REGION_FIRST : EVENT_LOG_REGION_SECOND;
}

void EventLogHandler::Position(int region) {
    cursorRegion_ = region;
    cursorOffset_ = Region(region).FirstEntryOffset();
}

bool EventLogHandler::StepEntries(const EventLogEntry& entry) {
    uint32_t size = entry.Size();
    // An offset inside the region header, a malformed size or an invalid type stops the walk in
    // this region.
    if (!entry.ValidType() || size == 0 || entry.Offset < EVENT_LOG_HEADER_SIZE) return false;
    uint32_t next = entry.Offset + size;
    if (next >= EVENT_LOG_REGION_SIZE) return false;
    cursorOffset_ = next;
    return true;
}

std::string EventLogHandler::Render(const EventTypeSelection& selection) {
    // Covers Render being called before Attach: both regions then read as erased.
    if (!r6_.Bytes) r6_.Bytes = ErasedRegion();
    if (!r7_.Bytes) r7_.Bytes = ErasedRegion();
    std::string out;
    const int start = StartRegion();
    Position(start);
    for (;;) {
        const EventLogRegion& region = Region(cursorRegion_);
        EventLogEntry entry;
        bool inside = entry.Read(region, cursorOffset_);
        if (inside) {
            if (entry.EndMarker()) {
                out += kNoMoreEntries;
                return out;
            }
            // A malformed length code gives no entry bounds: nothing of it is shown.
            if (entry.Size() != 0 && selection.Includes(entry.Type)) {
                out += entry.Text(region);
                out += '\n';
            }
            if (StepEntries(entry)) continue;
        }
        int other = Other(cursorRegion_);
        // The walk switches regions at most once, and only from the start region into a region
        // flagged current.
        if (cursorRegion_ == start && r6_.Valid() && r7_.Valid() && Region(other).FlagCurrent()) {
            Position(other);
            continue;
        }
        return out;
    }
}

void EventLogHandler::Display(const EventTypeSelection& selection, kx::TextWindow& window) {
    std::string text = Render(selection);
    // An empty rendering adds nothing to the window.
    if (!text.empty()) window.AppendText(text);
}
