/*
 * Models the expander processor's start-up load. ApplyStartUpImage reads the ISTWI address on the
 * processor's own bus, copies the whole SEEPROM and picks the image by the vector at index (istwi
 * >> 2) & 3; BootRecordTaken then checks that image's boot record. ParseStream walks the
 * option-record stream after the boot record into a list of Write entries. The writes are replayed
 * only when the whole stream has parsed, so a broken image changes no register.
 */
#include "sim/StartUpLoad.h"

#include <vector>

#include "sim/Expander.h"
#include "sim/SeepromChip.h"

namespace sim {

namespace {

constexpr uint32_t kStreamStart = kBootRecordSize;

struct Write {
    uint32_t address;
    uint8_t enables;   // 0xF: the dword
    uint32_t value;
};

uint32_t Be32(const std::vector<uint8_t>& b, uint32_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Also false when the record would run past the copy, so a high image base cannot read outside
// memory.
bool BootRecordTaken(const std::vector<uint8_t>& memory, uint32_t base) {
    if (base + kBootRecordSize > memory.size()) return false;
    const uint8_t* r = memory.data() + base;
    if (r[0] != 'T' || r[1] != 'o' || r[2] != 'l' || r[3] != 'm') return false;
    unsigned sum = 0;
    for (uint32_t i = 0; i < kBootRecordSize; ++i) sum += r[i];
    return (sum & 0xFF) == 0;
}

bool MayBeNamed(uint32_t address) {
    switch (address >> 28) {
    case 0x0: case 0x1: case 0x8: case 0xA: case 0xB: case 0xC: return true;
    // 0x40000034 and 0x40F00000 pass; 0x40500000 and 0x40EFFFFF fail.
    case 0x4: return address < 0x40500000u || address >= 0x40F00000u;
    default: return false;
    }
}

// The address a WR_DWORD's data word names: a single lane adds its number.
uint32_t NamedByWrDword(uint32_t target, uint8_t enables) {
    // Only single-lane masks shift the address; a full or multi-lane mask names the target itself.
    // Mask 0x8 at 0x40000030 names 0x40000033.
    switch (enables) {
    case 0x2: return target + 1;
    case 0x4: return target + 2;
    case 0x8: return target + 3;
    default: return target;
    }
}

// The writes of the stream at `at`, in order; false when the stream is not whole.
bool ParseStream(const std::vector<uint8_t>& memory, uint32_t at, std::vector<Write>& writes) {
    const uint32_t end = static_cast<uint32_t>(memory.size());
    // sum collects every header and data byte; seq is the sequence number the next header must
    // carry.
    unsigned sum = 0;
    unsigned seq = 1;
    uint32_t base = 0;
    for (;;) {
        if (at >= end) return false;
        const uint8_t b0 = memory[at];
        if (b0 == 0) {   // end marker, then the checksum
            if (at + 1 >= end) return false;
            // The end marker adds 0, so the checksum byte alone must bring the sum to 0 modulo
            // 256.
            return ((sum + memory[at + 1]) & 0xFF) == 0;
        }
        if (at + 3 > end) return false;
        const uint8_t b1 = memory[at + 1], b2 = memory[at + 2];
        sum += b0 + b1 + b2;
        at += 3;
        if ((b0 >> 6) != seq) return false;
        seq = (seq + 1) & 3;
        const unsigned kind = (b0 >> 4) & 3;
        // Base plus a 12-bit offset: base 0x40000000 with b0 low nibble 0 and b2 0x34 gives
        // 0x40000034. A SET_ADDRESS header computes it too but carries no data words.
        const uint32_t target = base + ((static_cast<uint32_t>(b0 & 0x0F) << 8) | b2);
        unsigned words = 0;
        switch (kind) {
        case 1: base = static_cast<uint32_t>(b0 & 0x0F) << 28 | static_cast<uint32_t>(b1) << 20 |
                       static_cast<uint32_t>(b2) << 12;
            if (!MayBeNamed(base)) return false;
            break;
        case 2: words = 1; break;
        // A WR_BLOCK with b1 = 0 carries no words and names nothing.
        case 3: words = b1; break;
        default: return false;
        }
        // Every data word must lie inside the SEEPROM before any of them is read.
        if (at + 4 * words > end) return false;
        const uint8_t enables = static_cast<uint8_t>(b1 & 0x0F);
        if (words > 0 && !MayBeNamed(kind == 2 ? NamedByWrDword(target, enables) : target)) return false;
        for (unsigned k = 0; k < words; ++k) {
            const uint32_t value = Be32(memory, at);
            for (unsigned i = 0; i < 4; ++i) sum += memory[at + i];
            at += 4;
            // Writes are only collected here; nothing reaches the expander until the end of the
            // stream checks out.
            if (kind == 2) writes.push_back({target, enables, value});
            else writes.push_back({target + 4 * k, 0x0F, value});
        }
    }
}

}  // namespace

bool ApplyStartUpImage(Expander& expander, const SeepromChip& seeprom) {
    uint32_t istwi = 0;
    if (!expander.ProcessorRead32(kIstwiAddressReg, istwi)) return false;
    const std::vector<uint8_t> memory = seeprom.Contents(0, kSeepromSize);
    // istwi 0x8 selects index 2, and with the default vector 0xC1 the image starts at 65 * 64 =
    // 4160.
    const uint32_t base = SeepromImageBase(memory[(istwi >> 2) & 3]);
    if (!BootRecordTaken(memory, base)) return false;
    std::vector<Write> writes;
    if (!ParseStream(memory, base + kStreamStart, writes)) return false;
    for (const Write& w : writes) {
        if (w.enables == 0x0F) {
            // A full mask writes the dword with address bits 1:0 cleared.
            expander.ProcessorWrite32(w.address & ~3u, w.value);
            continue;
        }
        // Other masks write each enabled byte lane on its own; enables 0x3 write value bits 7:0 to
        // the address and bits 15:8 to address + 1.
        for (unsigned i = 0; i < 4; ++i)
            if ((w.enables >> i) & 1) expander.ProcessorWrite8(w.address + i, static_cast<uint8_t>(w.value >> (8 * i)));
    }
    return true;
}

}  // namespace sim
