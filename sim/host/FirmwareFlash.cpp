/*
 * Drives a NOR flash part through byte reads and writes in a window of the expander's bus.
 * Identify resets the part and looks for its CFI answer at one of two spacings. It records the
 * command set, spacing, size and sector table in members that ReadArrayMode, Program and
 * EraseSector then depend on. Read, Write and Replace each call Identify first (Write and Replace
 * only when given bytes), so every operation works on freshly read geometry. Writes go sector by
 * sector through SectorOf, EraseSector and Program, whose waits are paced by a Pacer.
 */
#include "sim/host/FirmwareFlash.h"

#include <algorithm>

#include "platform/Clock.h"
#include "sim/Expander.h"

namespace sim {

namespace {
constexpr uint8_t kAmdReset = 0xF0;
constexpr uint8_t kIntelReadArray = 0xFF;
constexpr uint8_t kCfiQuery = 0x98;
constexpr uint8_t kIntelClearStatus = 0x50;
constexpr uint8_t kIntelProgram = 0x40;
constexpr uint8_t kIntelErase = 0x20;
constexpr uint8_t kIntelConfirm = 0xD0;
constexpr uint8_t kSrReady = 0x80;
constexpr uint8_t kSrEraseErrors = 0x20 | 0x08 | 0x02;     // erase, Vpp low, locked
constexpr uint8_t kSrProgramErrors = 0x10 | 0x08 | 0x02;   // program, Vpp low, locked

// Paces a poll loop on the platform clock.
class Pacer {
public:
    // The start time is taken at construction, so the time-out counts from the moment the wait
    // begins.
    explicit Pacer(uint32_t timeoutMs) : start_(plat::CurrentClock().NowMs()), timeout_(timeoutMs) {}
    // After a poll that showed the part busy: false once the time-out has passed.
    bool Again() {
        // Only every 32nd busy poll sleeps: polls 32, 64 and 96 each yield 1 ms and the others
        // spin, so a short operation ends without a sleep.
        if (++polls_ % 32 == 0) plat::Sleep(1);
        // The wait goes on while the elapsed time is at most the time-out, so with 100 ms a poll
        // at exactly 100 ms elapsed still continues.
        return plat::CurrentClock().NowMs() - start_ <= timeout_;
    }

private:
    uint64_t start_;
    uint32_t timeout_;
    uint32_t polls_ = 0;
};
}  // namespace

FirmwareFlash::FirmwareFlash(Expander& bus) : bus_(bus) {}

bool FirmwareFlash::W(uint32_t offset, uint8_t value) { return bus_.Write8(kFlashWindowBase + offset, value); }

bool FirmwareFlash::R(uint32_t offset, uint8_t& value) { return bus_.Read8(kFlashWindowBase + offset, value); }

void FirmwareFlash::ReadArrayMode() {
    // Before the command set is known, both reset commands go out, so a part of either kind leaves
    // query or status mode.
    if (!known_) {   // unknown part: the reset of both command sets
        W(0, kAmdReset);
        W(0, kIntelReadArray);
    } else {
        W(0, intel_ ? kIntelReadArray : kAmdReset);
    }
}

// The query entered at `at`; true when "QRY" answers at spacing 1 or 2.
bool FirmwareFlash::Query(uint32_t at, unsigned spacing) {
    // The query command goes to `at`, but the answer is read at 0x10, 0x11 and 0x12 times the
    // spacing: with spacing 2 the bytes come from 0x20, 0x22 and 0x24.
    if (!W(at, kCfiQuery)) return false;
    const uint8_t want[3] = {'Q', 'R', 'Y'};
    for (uint32_t i = 0; i < 3; ++i) {
        uint8_t v = 0;
        if (!R((0x10 + i) * spacing, v) || v != want[i]) return false;
    }
    return true;
}

FirmwareFlash::Result FirmwareFlash::Identify() {
    // State is cleared first, so an early return leaves size_ at 0 with no sectors, and the
    // ReadArrayMode calls below send both resets.
    known_ = false;
    size_ = 0;
    sectors_.clear();
    ReadArrayMode();
    unsigned spacing = 0;
    // The x8 layout is tried first; the part is reset between the attempts so the second query
    // starts from read-array mode.
    if (Query(0x55, 1)) {
        spacing = 1;
    } else {
        ReadArrayMode();
        if (Query(0xAA, 2)) spacing = 2;
    }
    if (spacing == 0) {
        ReadArrayMode();
        return Result::NoPart;
    }
    // Only bytes 0x10 through 0x7F are read; q[0] to q[0xF] stay zero and are not used.
    uint8_t q[0x80] = {};
    for (uint32_t a = 0x10; a < sizeof q; ++a)
        if (!R(a * spacing, q[a])) return Result::BusError;
    // A little-endian code from bytes 0x13 and 0x14: 1 and 3 select the status-register path, 2
    // and 4 the unlock-cycle path, and any other code counts as no part.
    const uint16_t primary = uint16_t(q[0x13] | (q[0x14] << 8));
    bool intel;
    if (primary == 1 || primary == 3) intel = true;
    else if (primary == 2 || primary == 4) intel = false;
    else {
        ReadArrayMode();
        return Result::NoPart;
    }
    const unsigned groups = q[0x2C];
    std::vector<std::pair<uint32_t, uint32_t>> sectors;
    uint32_t at = 0;
    // Group g uses bytes 0x2D + 4g to 0x30 + 4g, so group 19 reads 0x79 to 0x7C and at most 20
    // groups are taken, whatever q[0x2C] says.
    for (unsigned g = 0; g < groups && 0x30 + 4 * g < sizeof q; ++g) {
        // Each group gives a count stored minus one and a size in 256-byte units: bytes 3F 00 and
        // 00 01 give 64 sectors of 65536 bytes, laid end to end from offset 0.
        const uint32_t count = uint32_t(q[0x2D + 4 * g] | (q[0x2E + 4 * g] << 8)) + 1;
        uint32_t bytes = uint32_t(q[0x2F + 4 * g] | (q[0x30 + 4 * g] << 8)) * 256;
        if (bytes == 0) bytes = 128;
        for (uint32_t i = 0; i < count; ++i) {
            sectors.emplace_back(at, bytes);
            at += bytes;
        }
    }
    // The size is 2 to the power of byte 0x27, so 22 gives 4 MB, matching 64 sectors of 64 KB. An
    // exponent of 32 or more gives 0, which fails the check below.
    const uint32_t size = q[0x27] < 32 ? (1u << q[0x27]) : 0;
    // Command set and spacing are stored before the last reset so ReadArrayMode sends only the
    // matching command; they stay set even when the size check then fails.
    intel_ = intel;
    spacing_ = spacing;
    known_ = true;
    ReadArrayMode();
    // The sector table must cover exactly the reported size; otherwise size_ and sectors_ stay
    // empty and the part counts as absent.
    if (size == 0 || sectors.empty() || at != size) return Result::NoPart;
    size_ = size;
    sectors_ = std::move(sectors);
    return Result::Ok;
}

FirmwareFlash::Result FirmwareFlash::Read(uint32_t offset, uint8_t* out, uint32_t count) {
    if (Result r = Identify(); r != Result::Ok) return r;
    for (uint32_t i = 0; i < count; ++i)
        if (!R(offset + i, out[i])) return Result::BusError;
    return Result::Ok;
}

FirmwareFlash::Result FirmwareFlash::SectorOf(uint32_t offset, uint32_t& start, uint32_t& size) const {
    for (const auto& s : sectors_) {
        // Subtracting before comparing avoids overflow of start plus size near the top of the
        // 32-bit range; an offset in no sector yields NoPart.
        if (offset >= s.first && offset - s.first < s.second) {
            start = s.first;
            size = s.second;
            return Result::Ok;
        }
    }
    return Result::NoPart;
}

FirmwareFlash::Result FirmwareFlash::AmdWait(uint32_t offset, uint32_t timeoutMs, Result failure) {
    // Toggle-bit rule: DQ6 stops toggling when the operation has ended; DQ5 with DQ6
    // still toggling is a failure.
    Pacer pacer(timeoutMs);
    uint8_t previous = 0;
    if (!R(offset, previous)) return Result::BusError;
    for (;;) {
        uint8_t now = 0;
        if (!R(offset, now)) return Result::BusError;
        // DQ6 unchanged between two successive reads means the part has stopped toggling and the
        // operation is over.
        if (((previous ^ now) & 0x40) == 0) return Result::Ok;
        // With DQ5 set, two more reads decide. If DQ6 has stopped, the operation ended just as DQ5
        // rose and counts as success; otherwise the part is reset and the caller's failure result
        // is returned.
        if (now & 0x20) {
            uint8_t a = 0, b = 0;
            if (!R(offset, a) || !R(offset, b)) return Result::BusError;
            if (((a ^ b) & 0x40) == 0) return Result::Ok;
            W(0, kAmdReset);
            return failure;
        }
        previous = now;
        if (!pacer.Again()) {
            W(0, kAmdReset);
            return Result::Timeout;
        }
    }
}

FirmwareFlash::Result FirmwareFlash::IntelWait(uint8_t errorBits, uint32_t timeoutMs, Result failure) {
    // After a program or erase command the part reads its status register.
    Pacer pacer(timeoutMs);
    for (;;) {
        uint8_t status = 0;
        // The status register is read at offset 0, whatever address the command went to.
        if (!R(0, status)) return Result::BusError;
        if (status & kSrReady) {
            // Status is cleared and the part returned to read-array mode before the error bits are
            // judged, whether or not the operation failed.
            W(0, kIntelClearStatus);
            W(0, kIntelReadArray);
            return (status & errorBits) ? failure : Result::Ok;
        }
        if (!pacer.Again()) {
            W(0, kIntelReadArray);
            return Result::Timeout;
        }
    }
}

FirmwareFlash::Result FirmwareFlash::Program(uint32_t offset, uint8_t value) {
    Result r;
    if (intel_) {
        // Status is cleared first so error bits left by an earlier operation cannot fail this one.
        if (!W(0, kIntelClearStatus) || !W(offset, kIntelProgram) || !W(offset, value)) return Result::BusError;
        r = IntelWait(kSrProgramErrors, kProgramTimeoutMs, Result::ProgramFailed);
    } else {
        // Unlock addresses scale with the spacing: spacing 1 gives 0x555 and 0x2AA, spacing 2
        // gives 0xAAA and 0x555 (0x554 + 1).
        const uint32_t u1 = 0x555 * spacing_, u2 = 0x2AA * spacing_ + (spacing_ == 2 ? 1 : 0);
        if (!W(u1, 0xAA) || !W(u2, 0x55) || !W(u1, 0xA0) || !W(offset, value)) return Result::BusError;
        r = AmdWait(offset, kProgramTimeoutMs, Result::ProgramFailed);
    }
    if (r != Result::Ok) return r;
    // A wait that reported success but left a different byte still returns ProgramFailed.
    uint8_t back = 0;
    if (!R(offset, back)) return Result::BusError;
    return back == value ? Result::Ok : Result::ProgramFailed;
}

FirmwareFlash::Result FirmwareFlash::EraseSector(uint32_t start) {
    if (intel_) {
        if (!W(0, kIntelClearStatus) || !W(start, kIntelErase) || !W(start, kIntelConfirm)) return Result::BusError;
        return IntelWait(kSrEraseErrors, kEraseTimeoutMs, Result::EraseFailed);
    }
    const uint32_t u1 = 0x555 * spacing_, u2 = 0x2AA * spacing_ + (spacing_ == 2 ? 1 : 0);
    // Six cycles: two unlocks, the erase setup, two more unlocks, then the sector erase command at
    // the sector start.
    if (!W(u1, 0xAA) || !W(u2, 0x55) || !W(u1, 0x80) || !W(u1, 0xAA) || !W(u2, 0x55) || !W(start, 0x30))
        return Result::BusError;
    return AmdWait(start, kEraseTimeoutMs, Result::EraseFailed);
}

FirmwareFlash::Result FirmwareFlash::Write(uint32_t offset, const uint8_t* data, uint32_t count) {
    if (count == 0) return Result::Ok;
    if (Result r = Identify(); r != Result::Ok) return r;
    // The end is computed in 64 bits so offset plus count cannot wrap: offset 0xFFFFFFF0 with
    // count 0x20 gives 0x100000010, which is rejected.
    const uint64_t end = uint64_t(offset) + count;
    if (end > size_) return Result::NoPart;
    uint64_t at = offset;
    while (at < end) {
        uint32_t start = 0, size = 0;
        if (Result r = SectorOf(uint32_t(at), start, size); r != Result::Ok) return r;
        // The whole sector is read so bytes outside the written range are programmed back
        // unchanged after an erase.
        std::vector<uint8_t> old(size), fresh;
        for (uint32_t i = 0; i < size; ++i)
            if (!R(start + i, old[i])) return Result::BusError;
        fresh = old;
        // to ends this sector's share of the write and becomes the next start.
        const uint64_t to = std::min<uint64_t>(end, uint64_t(start) + size);
        std::copy(data + (at - offset), data + (to - offset), fresh.begin() + long(at - start));
        bool erase = false;
        // Programming can only clear bits, so any new byte with a 1 where the old had a 0 forces
        // an erase: old 0xF0 and new 0x0F give 0x0F.
        for (uint32_t i = 0; i < size && !erase; ++i) erase = (fresh[i] & ~old[i]) != 0;
        if (erase) {
            if (Result r = EraseSector(start); r != Result::Ok) return r;
            // After the erase every byte reads 0xFF, so the loop below programs each byte of the
            // image that is not 0xFF, kept bytes included.
            std::fill(old.begin(), old.end(), 0xFF);
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (fresh[i] == old[i]) continue;
            if (Result r = Program(start + i, fresh[i]); r != Result::Ok) return r;
        }
        at = to;
    }
    ReadArrayMode();
    return Result::Ok;
}

FirmwareFlash::Result FirmwareFlash::Replace(uint32_t offset, const uint8_t* data, uint32_t count) {
    if (count == 0) return Result::Ok;
    if (Result r = Identify(); r != Result::Ok) return r;
    const uint64_t end = uint64_t(offset) + count;
    if (end > size_) return Result::NoPart;
    for (const auto& s : sectors_) {
        // A sector overlaps [offset, end) unless it ends at or before offset or starts at or after
        // end.
        if (uint64_t(s.first) + s.second <= offset || s.first >= end) continue;
        if (Result r = EraseSector(s.first); r != Result::Ok) return r;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Erased bytes already read 0xFF, so those bytes need no program cycle.
        if (data[i] == 0xFF) continue;
        if (Result r = Program(offset + i, data[i]); r != Result::Ok) return r;
    }
    ReadArrayMode();
    return Result::Ok;
}

}  // namespace sim
