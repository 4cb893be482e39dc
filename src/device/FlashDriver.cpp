#include "src/device/FlashDriver.h"

#include <bit>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/Clock.h"
#include "src/device/cmnUtil.h"

CIOConnection* FlashConnection = nullptr;
kx::TextWindowRef* FlashLogCtrlRef = nullptr;
uint32_t FlashCommandSet = 0;
uint8_t FlashSizeMB = 0;
uint8_t FlashSectorShift[FLASH_MAX_SECTORS] = {};
uint8_t FlashSectorCount = 0;
FlashRegion FlashRegionTable[FLASH_REGION_COUNT] = {};
bool FlashReady = false;
uint32_t FlashWaitPollLimit = 0x400000;

const FlashKnownPart FlashKnownParts[FLASH_KNOWN_PART_COUNT] = {
    {0x01, 0x5B, {0x100000, 4, 0, {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 15}}}},
    {0x89, 0xA6, {0x100000, 1, 1, {{0x10000, 16}}}},
    {0x89, 0xAA, {0x200000, 1, 1, {{0x10000, 32}}}},
    {0x04, 0x5B, {0x100000, 4, 0, {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 15}}}},
};

namespace {

constexpr uint8_t AMD_RESET = 0xF0;
constexpr uint8_t INTEL_READ_ARRAY = 0xFF;
constexpr uint8_t INTEL_CLEAR_STATUS = 0x50;
constexpr uint8_t INTEL_READ_STATUS = 0x70;
constexpr uint8_t INTEL_PROGRAM = 0x40;
constexpr uint8_t INTEL_ERASE_SETUP = 0x20;
constexpr uint8_t INTEL_ERASE_CONFIRM = 0xD0;
constexpr uint8_t INTEL_READ_ID = 0x90;
constexpr uint8_t CFI_QUERY = 0x98;
constexpr uint8_t DQ7 = 0x80, DQ5 = 0x20;

struct Cycle {
    uint32_t offset;
    uint8_t value;
};

bool IsIntel() { return FlashCommandSet == FLASH_COMMAND_SET_INTEL; }
int CommandSetFailure() { return IsIntel() ? FLASH_INTEL_FAILED : FLASH_AMD_FAILED; }

// Writes the cycles in order; false at the first failed link access.
template <size_t N>
bool WriteCycles(const Cycle (&cycles)[N])
{
    for (const Cycle& c : cycles)
        if (FlashWriteByteStatus(c.offset, c.value) != 0) return false;
    return true;
}

// Leaves an identification mode by command: made again (up to three times) while the
// places the identification answered at still give its answers, since over the console a
// lost write goes unseen and the part would go on answering with them instead of its data.
void LeaveIdentification(std::initializer_list<Cycle> answers, uint8_t command)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        FlashWriteByte(0, command);
        bool answering = true;
        for (const Cycle& c : answers) {
            uint8_t v;
            if (FlashReadByteStatus(c.offset, &v) != 0 || v != c.value) answering = false;
        }
        if (!answering) return;
    }
}

void Progress(const std::string& text)
{
    if (FlashLogCtrlRef && *FlashLogCtrlRef) (*FlashLogCtrlRef)->AppendText(text);
}

std::string Format(const char* format, long value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

void FlashSetConnection(CIOConnection* connection) { FlashConnection = connection; }

int FlashReadByteStatus(uint32_t offset, uint8_t* value)
{
    *value = 0xFF;
    if (!FlashConnection) return STATUS_FAILED;
    return FlashConnection->ReadByte(FLASH_WINDOW_BASE + offset, value);
}

int FlashReadDwordStatus(uint32_t offset, uint32_t* value)
{
    *value = 0xFFFFFFFF;
    if (!FlashConnection) return STATUS_FAILED;
    return FlashConnection->ReadDword(FLASH_WINDOW_BASE + offset, value);
}

int FlashWriteByteStatus(uint32_t offset, uint8_t value)
{
    if (!FlashConnection) return STATUS_FAILED;
    return FlashConnection->WriteByte(FLASH_WINDOW_BASE + offset, value);
}

uint8_t FlashReadByte(uint32_t offset)
{
    uint8_t v = 0xFF;
    FlashReadByteStatus(offset, &v);
    return v;
}

void FlashWriteByte(uint32_t offset, uint8_t value) { FlashWriteByteStatus(offset, value); }

uint32_t FlashSectorOffset(uint32_t sector)
{
    uint32_t offset = 0;
    for (uint32_t i = 0; i < sector && i < FLASH_MAX_SECTORS; ++i)
        offset += 1u << (FlashSectorShift[i] & 31);
    return offset;
}

void FlashReadArrayMode()
{
    FlashWriteByte(0, IsIntel() ? INTEL_READ_ARRAY : AMD_RESET);
}

namespace {

struct Waited {
    int result = FLASH_OK;
    bool ended = false;        // the part told its end (not the wait's limits, not the link)
    bool linkFailed = false;   // a status access failed on the link
    uint8_t last = 0xFF;       // the last value read
};

Waited Wait(uint32_t a, uint8_t data, bool* sawBusy)
{
    if (sawBusy) *sawBusy = false;
    Waited w;
    w.result = CommandSetFailure();
    const uint32_t limit = FlashWaitPollLimit;
    const uint64_t startMs = plat::CurrentClock().NowMs();
    auto timedOut = [&] { return plat::CurrentClock().NowMs() - startMs > FLASH_WAIT_TIMEOUT_MS; };
    auto read = [&](uint8_t* status) {
        if (FlashReadByteStatus(a, status) != 0) {
            w.linkFailed = true;
            return false;
        }
        w.last = *status;
        return true;
    };
    if (IsIntel()) {
        if (FlashWriteByteStatus(a, INTEL_READ_STATUS) != 0) {
            w.linkFailed = true;
            return w;
        }
        for (uint32_t polls = 0; polls < limit && !timedOut(); ++polls) {
            uint8_t status;
            if (!read(&status)) return w;
            if (status & DQ7) {
                w.ended = true;
                if ((status & 0x7F) == 0) w.result = FLASH_OK;
                return w;
            }
            if (sawBusy) *sawBusy = true;
        }
        return w;
    }
    // Data polling: while the part works, DQ7 reads the complement of the data's bit 7 (0
    // during an erase); once it is done it reads the data, the whole byte once DQ7 has
    // settled: a byte that then reads otherwise was not programmed (over the console a lost
    // command cycle leaves it as it was). DQ5 flags a time-out inside the part, confirmed
    // by one more read. (The toggle bit does not serve: over the console a read is four bus
    // cycles, and DQ6 toggles an even number of times between two reads.)
    for (uint32_t polls = 0; polls < limit && !timedOut(); ++polls) {
        uint8_t status;
        if (!read(&status)) return w;
        const bool done = ((status ^ data) & DQ7) == 0;
        if (!done && sawBusy) *sawBusy = true;
        if (done || (status & DQ5)) {
            if (status != data && !read(&status)) return w;
            w.ended = true;
            if (status == data) w.result = FLASH_OK;
            return w;
        }
    }
    return w;
}

// A write of 0xFF: to an Intel part the read-array command; to an AMD part no command (it
// stays in or returns to read-array mode); and to a part that waits for the data of a
// program (its data cycle lost over the console: it takes the next write, whatever the
// address, for the data) a byte that programs nothing.
constexpr uint8_t SETTLE = 0xFF;
constexpr uint8_t ERASED = 0xFF;

// Brings an AMD part back to read-array mode after an attempt whose byte did not read its
// data, whatever state a lost cycle left it in. false when the link failed.
bool ReadyForRepeat(uint32_t a, uint8_t lastRead)
{
    // A part still waiting for the data of the attempt takes this for it: it programs
    // nothing ...
    if (FlashWriteByteStatus(a, SETTLE) != 0) return false;
    // ... and is at work on it for a moment, until the byte reads as it was.
    if (Wait(a, lastRead, nullptr).linkFailed) return false;
    // The reset ends a failed program and the CFI query or autoselect that a data byte
    // made of itself (0x98 at a query address, 0x90 after the unlock cycles), at the byte
    // itself.
    return FlashWriteByteStatus(a, AMD_RESET) == 0;
}

// Intel: a byte read after a read-array command, never a status or an identifier left by
// an earlier command. false when the link failed.
bool ReadInArrayMode(uint32_t a, uint8_t* value)
{
    return FlashWriteByteStatus(a, INTEL_READ_ARRAY) == 0 && FlashReadByteStatus(a, value) == 0;
}

// Programs one byte, made again while it does not read its data once the part ended its
// command, or while the wait runs out on a link that answers: over the console a lost
// cycle goes unseen, the command is not taken, and the data cycle may have been taken for
// a command that no status ends. A failure of the link is not repeated; a part that
// really fails still fails after its attempts.
int ProgramByte(uint32_t a, uint8_t data)
{
    Waited waited;
    for (int attempt = 0; attempt < FLASH_PROGRAM_ATTEMPTS; ++attempt) {
        bool sent;
        if (IsIntel()) {
            // Read array and clear status first (they end any mode a lost cycle left); the
            // settling write after the data ahead of the status command, which a part
            // still waiting for the data would program.
            const Cycle program[] = {{0, INTEL_READ_ARRAY}, {0, INTEL_CLEAR_STATUS}, {0, INTEL_READ_ARRAY},
                                     {a, INTEL_PROGRAM},    {a, data},               {a, SETTLE}};
            sent = WriteCycles(program);
        } else {
            const Cycle program[] = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {a, data}};
            sent = (attempt == 0 || ReadyForRepeat(a, waited.last)) && WriteCycles(program);
        }
        if (!sent) return CommandSetFailure();
        waited = Wait(a, data, nullptr);
        if (IsIntel() && waited.result == FLASH_OK) {
            // The status tells that a program ended, not which byte it took. Data that
            // reads as that status is read once more after another read-array command:
            // the first may have been lost, the part still giving its status.
            uint8_t v = 0;
            bool read = ReadInArrayMode(a, &v);
            if (read && v == data && v == waited.last) read = ReadInArrayMode(a, &v);
            if (!read) {
                waited.result = FLASH_INTEL_FAILED;
                waited.linkFailed = true;
            } else if (v != data) {
                waited.result = FLASH_INTEL_FAILED;
                waited.last = v;
            }
        }
        if (waited.result == FLASH_OK || waited.linkFailed) break;
    }
    return waited.result;
}

// A byte whose data is 0xFF gets no program command: the erase made it so, and NOR
// programming cannot set a bit. (Over the console a lost data cycle of such a command
// leaves the part waiting while the byte reads erased; it then takes the settling write
// for the data and, at work on it, ignores the next byte's command.) It must read erased:
// an AMD part by its data polling, which waits out a part still at work; an Intel part in
// read-array mode: after a read-array command, unless inArray (the byte before read
// erased, which a status never reads as, and no write went to the part since).
int CheckErased(uint32_t a, bool inArray)
{
    if (!IsIntel()) return Wait(a, ERASED, nullptr).result;
    uint8_t v = 0;
    const bool read = inArray ? FlashReadByteStatus(a, &v) == 0 : ReadInArrayMode(a, &v);
    return read && v == ERASED ? FLASH_OK : FLASH_INTEL_FAILED;
}

}  // namespace

int FlashWaitDone(uint32_t a, uint8_t data, bool* sawBusy) { return Wait(a, data, sawBusy).result; }

bool FlashCfiQuery(FlashPartDesc& part)
{
    auto matches = [](uint32_t q, uint32_t r, uint32_t y) {
        uint8_t v;
        return FlashReadByteStatus(q, &v) == 0 && v == 'Q' && FlashReadByteStatus(r, &v) == 0 &&
               v == 'R' && FlashReadByteStatus(y, &v) == 0 && v == 'Y';
    };
    uint32_t spacing = 0;
    FlashWriteByte(0x55, CFI_QUERY);
    if (matches(0x10, 0x11, 0x12)) {
        spacing = 1;
    } else {
        FlashWriteByte(0xAA, CFI_QUERY);
        if (matches(0x20, 0x22, 0x24)) spacing = 2;
    }
    if (spacing == 0) return false;

    bool readOk = true;
    auto q = [&](uint32_t offset) -> uint32_t {
        uint8_t v = 0;
        if (FlashReadByteStatus(offset * spacing, &v) != 0) readOk = false;
        return v;
    };
    uint32_t commandSet = (q(0x14) << 8) | q(0x13);
    FlashPartDesc p;
    if (readOk && (commandSet == 1 || commandSet == 3)) {
        p.CommandSet = 1;
    } else if (readOk && (commandSet == 2 || commandSet == 4)) {
        p.CommandSet = 0;
    } else {
        // Leave query mode whichever set the part speaks, so that the identifier query
        // that follows starts from array data.
        FlashWriteByte(0, AMD_RESET);
        FlashWriteByte(0, INTEL_READ_ARRAY);
        return false;
    }

    auto leave = [&] {
        LeaveIdentification({{0x10 * spacing, 'Q'}, {0x11 * spacing, 'R'}, {0x12 * spacing, 'Y'}},
                            p.CommandSet ? INTEL_READ_ARRAY : AMD_RESET);
    };
    uint32_t sizeExponent = q(0x27);
    uint32_t groups = q(0x2C);
    // Refuse what no part can be: a size beyond 32 bits, no groups or more than 8.
    if (!readOk || sizeExponent > 31 || groups == 0 || groups > 8) {
        leave();
        return false;
    }
    p.Size = 1u << sizeExponent;
    p.GroupCount = uint16_t(groups);
    for (uint32_t i = 0; i < groups; ++i) {
        uint32_t count = ((q(0x2E + 4 * i) << 8) | q(0x2D + 4 * i)) + 1;
        uint32_t size = ((q(0x30 + 4 * i) << 8) | q(0x2F + 4 * i)) << 8;
        if (size == 0 || !std::has_single_bit(size)) readOk = false;
        p.Groups[i] = {size, count};
    }
    leave();
    if (!readOk) return false;
    part = p;
    return true;
}

bool FlashJedecIdQuery(FlashPartDesc& part)
{
    uint8_t array0, array1, manufacturer, device;
    bool ok = FlashReadByteStatus(0, &array0) == 0 && FlashReadByteStatus(1, &array1) == 0;
    FlashWriteByte(0, INTEL_READ_ARRAY);
    FlashWriteByte(0, INTEL_READ_ID);
    ok = FlashReadByteStatus(0, &manufacturer) == 0 && ok;
    FlashWriteByte(0, INTEL_READ_ID);
    ok = FlashReadByteStatus(1, &device) == 0 && ok;
    if (manufacturer == array0 && device == array1) {
        // No answer to the Intel identifier command: the AMD autoselect sequence.
        FlashWriteByte(0, AMD_RESET);
        FlashWriteByte(0xAAA, 0xAA);
        FlashWriteByte(0x555, 0x55);
        FlashWriteByte(0xAAA, 0x90);
        ok = FlashReadByteStatus(0, &manufacturer) == 0 && ok;
        ok = FlashReadByteStatus(2, &device) == 0 && ok;
        LeaveIdentification({{0, manufacturer}, {2, device}}, AMD_RESET);
    } else {
        LeaveIdentification({{0, manufacturer}, {1, device}}, INTEL_READ_ARRAY);
    }
    if (!ok) return false;
    for (const FlashKnownPart& k : FlashKnownParts) {
        if (k.ManufacturerId == manufacturer && k.DeviceId == device) {
            part = k.Part;
            return true;
        }
    }
    return false;
}

int FlashInit()
{
    FlashReady = false;
    FlashSectorCount = 0;
    for (uint8_t& s : FlashSectorShift) s = 0;
    for (FlashRegion& r : FlashRegionTable) r = FlashRegion{};

    FlashPartDesc part;
    if (!FlashCfiQuery(part) && !FlashJedecIdQuery(part)) return FLASH_NOT_IDENTIFIED;

    FlashCommandSet = part.CommandSet;
    if (part.Size != 0x200000 && part.Size != 0x400000) return FLASH_BAD_LAYOUT;
    FlashSizeMB = uint8_t(part.Size >> 20);

    // Sectors in address order; they must lie inside the part.
    uint64_t total = 0;
    unsigned n = 0;
    for (unsigned g = 0; g < part.GroupCount && g < 8; ++g) {
        const FlashBlockGroup& group = part.Groups[g];
        if (group.BlockSize == 0 || !std::has_single_bit(group.BlockSize)) return FLASH_BAD_LAYOUT;
        for (uint32_t b = 0; b < group.BlockCount; ++b) {
            FlashSectorShift[n++] = uint8_t(31 - std::countl_zero(group.BlockSize));
            FlashSectorCount = uint8_t(n);
            if (n >= FLASH_MAX_SECTORS) return FLASH_BAD_LAYOUT;
            total += group.BlockSize;
            if (total > part.Size) return FLASH_BAD_LAYOUT;
        }
    }

    // Regions back to back from offset 0, each of whole sectors; the sectors must hold them.
    unsigned cursor = 0;
    for (int r = 0; r < FLASH_REGION_COUNT; ++r) {
        unsigned first = cursor;
        uint64_t sum = 0;
        while (sum < FlashRegionSizes[r]) {
            if (cursor >= n) return FLASH_BAD_LAYOUT;
            sum += 1u << (FlashSectorShift[cursor] & 31);
            ++cursor;
        }
        FlashRegionTable[r] = {FlashRegionSizes[r], uint32_t(r), uint8_t(first), uint8_t(cursor - first)};
    }

    int result = FLASH_OK;
    for (const FlashRegion& r : FlashRegionTable)
        if (FlashSectorOffset(r.FirstSector) % 0x10000 != 0) result = FLASH_BAD_ALIGNMENT;
    FlashReady = result == FLASH_OK;
    return result;
}

int FlashCheckRange(uint32_t region, uint32_t offset, uint32_t count, uint32_t* base)
{
    if (count == 0) return FLASH_BAD_RANGE;
    if (!FlashReady) return FLASH_NO_REGION;
    for (const FlashRegion& r : FlashRegionTable) {
        if (r.Id != region) continue;
        if (uint64_t(offset) + count > r.Size) return FLASH_BAD_RANGE;
        *base = FlashSectorOffset(r.FirstSector);
        return FLASH_OK;
    }
    return FLASH_NO_REGION;
}

int FlashReadRegion(uint8_t* buffer, uint32_t region, uint32_t offset, uint32_t count)
{
    uint32_t base = 0;
    int result = FlashCheckRange(region, offset, count, &base);
    if (result != FLASH_OK) return result;
    for (uint32_t i = 0; i < count; ++i)
        if (FlashReadByteStatus(base + offset + i, &buffer[i]) != 0) return FLASH_LINK_ERROR;
    return FLASH_OK;
}

int FlashWriteRegion(const uint8_t* data, uint32_t region, uint32_t offset, uint32_t count)
{
    uint32_t base = 0;
    int result = FlashCheckRange(region, offset, count, &base);
    if (result == FLASH_OK) {
        Progress(Format("Writing %d Bytes\n\tPercent Done: ", long(count)));
        uint64_t shown = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = base + offset + i;
            if (data[i] == ERASED) {
                result = CheckErased(a, i > 0 && data[i - 1] == ERASED);
            } else {
                result = ProgramByte(a, data[i]);
                // Settled at the byte (the Intel part read its byte in read-array mode),
                // never with a command elsewhere that a part waiting for data would
                // program there.
                if (!IsIntel() || result != FLASH_OK) FlashWriteByte(a, SETTLE);
            }
            if (result != FLASH_OK) break;
            uint64_t percent = uint64_t(i) * 100 / count;
            if (percent > shown) {
                Progress(Format("%ld ", long(percent)));
                shown = percent;
            }
            if (i == count - 1) Progress(Format("%ld ", 100));
        }
    }
    FlashReadArrayMode();
    return result;
}

int FlashEraseRegion(uint32_t region, bool* began)
{
    if (began) *began = false;
    if (!FlashReady) return FLASH_ERASE_FAILED;
    const FlashRegion* record = nullptr;
    for (const FlashRegion& r : FlashRegionTable)
        if (r.Id == region) record = &r;
    if (!record) return FLASH_ERASE_FAILED;

    unsigned erased = 0;
    for (unsigned s = 0; s < record->SectorCount; ++s) {
        const uint32_t a = FlashSectorOffset(record->FirstSector + s);
        const uint32_t last = a + (1u << (FlashSectorShift[record->FirstSector + s] & 31)) - 4;
        bool done = false;
        // An erase counts once the part was seen at work on it and the sector's first and
        // last dwords read erased: over the console a lost command cycle goes unseen, the
        // part then never starts, and its status reads as the sector's old bytes; on a
        // protected sector the part is at work for a moment and leaves the bytes as they were.
        for (int attempt = 0; attempt < FLASH_ERASE_ATTEMPTS && !done; ++attempt) {
            bool sent;
            if (IsIntel()) {
                const Cycle erase[] = {{0, INTEL_READ_ARRAY}, {0, INTEL_CLEAR_STATUS}, {0, INTEL_READ_ARRAY},
                                       {a, INTEL_ERASE_SETUP}, {a, INTEL_ERASE_CONFIRM}};
                sent = WriteCycles(erase);
            } else {
                const Cycle erase[] = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80},
                                       {0xAAA, 0xAA}, {0x555, 0x55}, {a, 0x30}};
                sent = WriteCycles(erase);
            }
            if (!sent) break;   // the link reported it: the command did not go out
            if (began) *began = true;
            bool busy = false;
            const int waited = FlashWaitDone(a, 0xFF, &busy);
            FlashReadArrayMode();
            uint32_t first = 0, end = 0;
            if (FlashReadDwordStatus(a, &first) != 0 || FlashReadDwordStatus(last, &end) != 0) break;
            done = waited == FLASH_OK && busy && first == 0xFFFFFFFF && end == 0xFFFFFFFF;
        }
        if (!done) break;
        ++erased;
    }
    FlashReadArrayMode();
    return erased == record->SectorCount ? FLASH_OK : FLASH_ERASE_FAILED;
}
