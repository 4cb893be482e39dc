/*
 * Builds byte images of event-log flash regions in the layout the header describes.
 * EventLogEntryBytes encodes one entry, and BuildEventLogRegion lays a header and the encoded
 * entries into an erased region. The two Default functions feed it fixed entry lists for regions 6
 * and 7. Every multi-byte field goes through Put32, so all of them are little-endian.
 */
#include "sim/EventLogImages.h"

#include <algorithm>

namespace sim {

namespace {
// Stores v little-endian, bits 7:0 at b[at] up to bits 31:24 at b[at + 3]; b must already hold at
// + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> EventLogEntryBytes(const EventLogEntrySpec& entry) {
    // Longer text is cut to 241 characters, which gives n = 61 and a 252-byte entry. n rounds text
    // + 3 up to a multiple of four: "POST: RAM test passed" has 21 characters, so n = 27 / 4 = 6
    // and the entry is 32 bytes. Text and zero take bytes 9-30, and byte 31 repeats the 6.
    const size_t text = std::min<size_t>(entry.text.size(), 241);
    // The text and its zero byte fill bytes 9 to 4n + 6.
    const size_t n = (text + 1 + 2 + 3) / 4;
    std::vector<uint8_t> e(4 * n + 8, 0);
    Put32(e, 0, entry.timestamp);
    Put32(e, 4, entry.type);
    e[8] = uint8_t(n);
    std::copy(entry.text.begin(), entry.text.begin() + long(text), e.begin() + 9);
    e.back() = uint8_t(n);
    return e;
}

std::vector<uint8_t> BuildEventLogRegion(uint8_t flags, uint32_t sequence, const std::vector<EventLogEntrySpec>& entries,
                                         bool closed) {
    // The body starts erased (0xFF) behind a zeroed 0x20-byte header; whatever stays erased after
    // the last entry is what ends the log.
    std::vector<uint8_t> r(kEventLogRegionSize, 0xFF);
    std::fill(r.begin(), r.begin() + kEventLogFirstEntry, 0x00);
    Put32(r, 0, kEventLogSignature);
    Put32(r, 4, sequence);
    r[14] = kEventLogFirstEntry;
    r[16] = kEventLogVersion;
    r[17] = flags;
    size_t at = kEventLogFirstEntry;
    for (const auto& spec : entries) {
        const std::vector<uint8_t> e = EventLogEntryBytes(spec);
        // Eight bytes always stay free for a closing record. An entry that would leave less room
        // is dropped, together with every entry after it.
        if (at + e.size() + 8 > r.size()) break;
        std::copy(e.begin(), e.end(), r.begin() + long(at));
        at += e.size();
    }
    // The closing record is eight zero bytes: type 0, with length code 0 both in byte 8 and in its
    // last byte.
    if (closed) std::fill(r.begin() + long(at), r.begin() + long(at + 8), 0x00);
    return r;
}

std::vector<uint8_t> DefaultEventLogRegion7() {
    return BuildEventLogRegion(kEventLogFlagInUse, 1,
                               {
                                   {kEventPost, "POST: RAM test passed", 0x00000010},
                                   {kEventPost, "POST: flash CRC good, firmware 2.0.5.1", 0x00000012},
                                   {kEventSod, "SOD: 36 phys enabled", 0x00000020},
                                   {kEventSes, "SES: enclosure services started", 0x00000031},
                                   {kEventFault, "FAULT: phy 7 lost dword synchronisation", 0x00012000},
                                   {kEventWatchdogReset, "WATCHDOG RESET: firmware restarted", 0x00012345},
                               },
                               true);
}

std::vector<uint8_t> DefaultEventLogRegion6() {
    return BuildEventLogRegion(kEventLogFlagCurrent | kEventLogFlagInUse, 2,
                               {
                                   {kEventTimestampReset, "TIMESTAMP RESET", 0x00000000},
                                   {kEventPost, "POST: RAM test passed", 0x00000010},
                                   {kEventPost, "POST: flash CRC good, firmware 2.1.0.7", 0x00000012},
                                   {kEventSod, "SOD: 36 phys enabled", 0x00000020},
                                   {kEventSes, "SES: temperature sensor 1 above warning threshold", 0x00004400},
                                   {kEventFault, "FAULT: fan 2 stopped", 0x00004410},
                                   {kEventSes, "SES: temperature back to normal", 0x00005000},
                               },
                               false);
}

}  // namespace sim
