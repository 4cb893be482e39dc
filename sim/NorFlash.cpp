/*
 * Simulates a parallel NOR flash part with an AMD-style or an Intel-style command set. Bus
 * accesses are split into byte cycles, and write cycles drive a per-command-set state machine in
 * mode_. A program or erase sets up busy_, which ends once its polls and clock time have passed,
 * either at a status read or at the next write cycle through EndIfTimeIsUp. The sector table built
 * from the configured regions backs SectorStart, erase ranges, locks and the CFI erase-region
 * table. Fault switches shape the results, and writes and operations are recorded, all behind one
 * mutex.
 */
#include "sim/NorFlash.h"

#include <algorithm>
#include <iterator>

#include "platform/Clock.h"

namespace sim {

namespace {

constexpr uint8_t kAmdUnlock1 = 0xAA, kAmdUnlock2 = 0x55, kAmdProgram = 0xA0, kAmdErase = 0x80,
                  kAmdSectorErase = 0x30, kAmdChipErase = 0x10, kAmdAutoselect = 0x90,
                  kAmdReset = 0xF0;
constexpr uint8_t kCfiQuery = 0x98;
constexpr uint8_t kIntelReadArray = 0xFF, kIntelReadId = 0x90, kIntelReadStatus = 0x70,
                  kIntelClearStatus = 0x50, kIntelProgram = 0x40, kIntelProgramAlt = 0x10,
                  kIntelErase = 0x20, kIntelConfirm = 0xD0;

constexpr uint8_t kSrReady = 0x80, kSrEraseError = 0x20, kSrProgramError = 0x10,
                  kSrVppLow = 0x08, kSrLocked = 0x02;

// Compared with CommandAddress, which counts in words on a x16 part: byte offset 0xAAA with
// spacing 2 gives 0x555.
constexpr uint32_t kUnlockAddr1 = 0x555, kUnlockAddr2 = 0x2AA, kQueryAddr = 0x55;

// Floor of log2: 0 and 1 give 0, and 0x200000 gives 21.
unsigned Log2(uint32_t v) {
    unsigned n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

}  // namespace

uint32_t NorFlashConfig::Size() const {
    uint64_t total = 0;
    for (const auto& r : regions) total += static_cast<uint64_t>(r.blockSize) * r.blockCount;
    // Summed in 64 bits and capped at 0x80000000, the same limit the constructor lays sectors out
    // to.
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0x80000000u));
}

NorFlashConfig NorFlashConfig::AmdBottomBoot2MB() {
    NorFlashConfig c;
    c.manufacturerId = 0x01;
    c.deviceId = 0x49;
    c.commandSet = FlashCommandSet::Amd;
    // 16 KiB + 2 x 8 KiB + 32 KiB + 31 x 64 KiB = 2 MiB.
    c.regions = {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 31}};
    c.spacing = 2;
    return c;
}

NorFlashConfig NorFlashConfig::Intel2MB() {
    NorFlashConfig c;
    c.manufacturerId = 0x89;
    c.deviceId = 0xAA;
    c.commandSet = FlashCommandSet::Intel;
    c.regions = {{0x10000, 32}};
    c.spacing = 1;
    return c;
}

NorFlash::NorFlash(NorFlashConfig config) : config_(std::move(config)) {
    // Any spacing other than 1 is taken as 2.
    if (config_.spacing != 1) config_.spacing = 2;
    uint32_t start = 0;
    for (const auto& r : config_.regions) {
        for (uint32_t i = 0; i < r.blockCount && r.blockSize != 0; ++i) {
            // A block that would pass 2 GiB ends its region's loop; zero-size regions add nothing.
            if (static_cast<uint64_t>(start) + r.blockSize > 0x80000000u) break;
            sectors_.emplace_back(start, r.blockSize);
            start += r.blockSize;
        }
    }
    size_ = start;
    if (size_ == 0) {   // a part needs at least one sector
        sectors_.emplace_back(0, 0x10000);
        size_ = 0x10000;
    }
    array_.assign(size_, 0xFF);
    BuildCfi();
}

void NorFlash::BuildCfi() {
    cfi_.assign(0x80, 0);
    if (!config_.cfi) return;
    const bool intel = config_.commandSet == FlashCommandSet::Intel;
    // Unless configured, the primary command set is 1 for Intel and 2 for AMD.
    const uint16_t primary = config_.cfiPrimaryCommandSet != 0 ? config_.cfiPrimaryCommandSet
                             : intel                          ? 1
                                                              : 2;
    const uint8_t extAddr = intel ? 0x31 : 0x40;
    cfi_[0x10] = 'Q';
    cfi_[0x11] = 'R';
    cfi_[0x12] = 'Y';
    cfi_[0x13] = static_cast<uint8_t>(primary);
    cfi_[0x14] = static_cast<uint8_t>(primary >> 8);
    cfi_[0x15] = extAddr;
    cfi_[0x1B] = 0x27;   // Vcc 2.7 V .. 3.6 V
    cfi_[0x1C] = 0x36;
    cfi_[0x1F] = 0x04;   // typical byte program 16 us
    cfi_[0x21] = 0x0A;   // typical block erase 1 s
    cfi_[0x23] = 0x05;
    cfi_[0x25] = 0x04;
    // Sizes that are not a power of two round down: 0x300000 gives 21.
    cfi_[0x27] = static_cast<uint8_t>(Log2(size_));
    cfi_[0x28] = config_.spacing == 2 ? 0x02 : 0x00;   // x8/x16 or x8 only
    // Erase-block regions: runs of equal blocks in address order.
    std::vector<std::pair<uint32_t, uint32_t>> runs;   // size, count
    // Neighbouring sectors of one size merge: AmdBottomBoot2MB gives four runs, (0x4000, 1),
    // (0x2000, 2), (0x8000, 1) and (0x10000, 31).
    for (const auto& s : sectors_) {
        if (!runs.empty() && runs.back().first == s.second) ++runs.back().second;
        else runs.emplace_back(s.second, 1);
    }
    const size_t n = std::min<size_t>(runs.size(), 16);
    cfi_[0x2C] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        // Each entry holds count - 1 and the size in 256-byte units: 31 blocks of 0x10000 give 30
        // and 0x100.
        const uint32_t count = runs[i].second - 1;
        const uint32_t units = runs[i].first >> 8;
        const size_t a = 0x2D + 4 * i;
        if (a + 3 >= cfi_.size()) break;
        cfi_[a] = static_cast<uint8_t>(count);
        cfi_[a + 1] = static_cast<uint8_t>(count >> 8);
        cfi_[a + 2] = static_cast<uint8_t>(units);
        cfi_[a + 3] = static_cast<uint8_t>(units >> 8);
    }
    // Primary extended table header.
    if (0x2D + 4 * n <= extAddr && extAddr + 4u < cfi_.size()) {
        // Written only when the region entries end at or before extAddr. Four AMD runs end at
        // 0x3D, below 0x40, while an Intel part with two or more runs passes 0x31 and gets no
        // header.
        cfi_[extAddr] = 'P';
        cfi_[extAddr + 1] = 'R';
        cfi_[extAddr + 2] = 'I';
        cfi_[extAddr + 3] = '1';
        cfi_[extAddr + 4] = intel ? '0' : '1';
    }
}

uint32_t NorFlash::SectorStart(uint32_t offset) const {
    offset %= size_;
    // sectors_ is in ascending order and starts at 0, so the sector before the first one that
    // starts past offset holds it. In the AMD layout, 0x5000 falls in the sector at 0x4000, size
    // 0x2000.
    auto it = std::upper_bound(sectors_.begin(), sectors_.end(), offset,
                               [](uint32_t o, const std::pair<uint32_t, uint32_t>& s) { return o < s.first; });
    return std::prev(it)->first;
}

uint32_t NorFlash::SectorSize(uint32_t offset) const {
    offset %= size_;
    auto it = std::upper_bound(sectors_.begin(), sectors_.end(), offset,
                               [](uint32_t o, const std::pair<uint32_t, uint32_t>& s) { return o < s.first; });
    return std::prev(it)->second;
}

uint8_t NorFlash::At(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The raw array: stuck bytes do not show here.
    return array_[offset % size_];
}

std::vector<uint8_t> NorFlash::Contents(uint32_t offset, uint32_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) out.push_back(array_[(static_cast<uint64_t>(offset) + i) % size_]);
    return out;
}

void NorFlash::Load(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stores bytes directly, so bits can go from 0 to 1 and nothing is recorded.
    for (size_t i = 0; i < bytes.size(); ++i) array_[(offset + i) % size_] = bytes[i];
}

void NorFlash::EraseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(array_.begin(), array_.end(), 0xFF);
}

bool NorFlash::InReadArray() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_ == Mode::ReadArray && !busy_.active;
}

void NorFlash::SetProgramFault(FlashFault fault, int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    programFault_ = fault;
    programFaultAt_ = offset;
}

void NorFlash::SetEraseFault(FlashFault fault, int64_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseFault_ = fault;
    eraseFaultAt_ = offset;
}

void NorFlash::SetStuckByte(uint32_t offset, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative value frees the byte. A stuck value changes only what array reads return, not the
    // array itself.
    if (value < 0) stuck_.erase(offset % size_);
    else stuck_[offset % size_] = static_cast<uint8_t>(value);
}

void NorFlash::SetZeroToOneFails(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    zeroToOneFails_ = on;
}

void NorFlash::SetVppLow(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    vppLow_ = on;
}

void NorFlash::SetBlockLocked(uint32_t offset, bool locked) {
    // Locks are kept by sector start. SectorStart reads only the sector table, which does not
    // change after construction.
    const uint32_t start = SectorStart(offset);
    std::lock_guard<std::mutex> lock(mutex_);
    if (locked) locked_.insert(start);
    else locked_.erase(start);
}

void NorFlash::PatchCfi(uint8_t address, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address < cfi_.size()) cfi_[address] = value;
}

void NorFlash::SetBusyTime(FlashBusyTime program, FlashBusyTime sectorErase, FlashBusyTime chipErase) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.program = program;
    config_.sectorErase = sectorErase;
    config_.chipErase = chipErase;
}

std::vector<FlashWrite> NorFlash::Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {writes_.begin(), writes_.end()};
}

std::vector<FlashOperation> NorFlash::Operations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return operations_;
}

uint64_t NorFlash::StatusReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusReads_;
}

void NorFlash::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    operations_.clear();
    statusReads_ = 0;
}

bool NorFlash::Read(uint32_t offset, unsigned size, uint32_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == 1) {
        value = ReadCycle(offset);
        return true;
    }
    value = 0;
    // A dword access is four byte cycles, least significant first, so a dword read of status
    // counts four status reads.
    for (unsigned i = 0; i < 4; ++i) value |= static_cast<uint32_t>(ReadCycle(offset + i)) << (8 * i);
    return true;
}

bool NorFlash::Write(uint32_t offset, unsigned size, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == 1) {
        WriteCycle(offset, static_cast<uint8_t>(value));
        return true;
    }
    // Each of the four bytes is a separate write cycle through the state machine.
    for (unsigned i = 0; i < 4; ++i) WriteCycle(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    return true;
}

uint32_t NorFlash::CommandAddress(uint32_t offset) const {
    // Word address on a x16 part, cut to 11 bits: byte offsets 0xAAA and 0x100AAA both give 0x555.
    return (config_.spacing == 2 ? offset >> 1 : offset) & 0x7FF;
}

uint8_t NorFlash::ArrayRead(uint32_t offset) const {
    offset %= size_;
    auto it = stuck_.find(offset);
    return it != stuck_.end() ? it->second : array_[offset];
}

uint8_t NorFlash::IdRead(uint32_t offset) const {
    // Word 0 is the manufacturer, word 1 the device, and word 2 the lock state of the sector
    // holding offset; other words read 0. On x16 the odd byte gives the high byte.
    const uint32_t word = (config_.spacing == 2 ? offset >> 1 : offset) & 0xFF;
    const bool high = config_.spacing == 2 && (offset & 1);
    uint16_t v = 0;
    if (word == 0) v = config_.manufacturerId;
    else if (word == 1) v = config_.deviceId;
    else if (word == 2) v = locked_.count(SectorStart(offset)) ? 1 : 0;
    return static_cast<uint8_t>(high ? v >> 8 : v);
}

uint8_t NorFlash::QueryRead(uint32_t offset) const {
    // On x16 the odd bytes read 0, and table addresses past 0x7F read 0.
    if (config_.spacing == 2 && (offset & 1)) return 0;
    const uint32_t q = (config_.spacing == 2 ? offset >> 1 : offset) & 0xFF;
    return q < cfi_.size() ? cfi_[q] : 0;
}

bool NorFlash::BusyElapsed() {
    // Each call spends one poll. The clock is checked only once no polls are left, and an until of
    // 0 sets no time limit.
    if (busy_.fault == FlashFault::NeverFinish) return false;
    if (busy_.pollsLeft > 0) {
        --busy_.pollsLeft;
        return false;
    }
    if (busy_.until != 0 && plat::CurrentClock().NowMs() < busy_.until) return false;
    return true;
}

// An operation runs for its time whether or not its status is read: a write that comes
// after its time is up finds it ended. Polls stand for time that passes while the driver
// waits on the status, so an operation with polls left still ends at a status read.
void NorFlash::EndIfTimeIsUp() {
    // Only operations with no polls left end here, so BusyElapsed spends no poll, and an operation
    // still holding polls ends only at status reads. A failing AMD operation stays active with its
    // time-out bit until a reset command; an Intel one ends with its error and ready bits set.
    if (!busy_.active || busy_.timedOut || busy_.pollsLeft > 0 || !BusyElapsed()) return;
    if (busy_.fault != FlashFault::Fail) {
        Complete();
    } else if (config_.commandSet == FlashCommandSet::Amd) {
        busy_.timedOut = true;
        operations_.push_back({busy_.kind, busy_.offset, busy_.data, true});
    } else {
        intelStatus_ |= (busy_.kind == FlashOperation::Program ? kSrProgramError : kSrEraseError) | kSrReady;
        operations_.push_back({busy_.kind, busy_.offset, busy_.data, true});
        busy_.active = false;
    }
}

uint8_t NorFlash::AmdStatus(uint32_t offset) {
    ++statusReads_;
    // The failure is recorded once: after timedOut is set, reads return only the status bits.
    if (!busy_.timedOut && BusyElapsed()) {
        if (busy_.fault == FlashFault::Fail) {
            busy_.timedOut = true;
            operations_.push_back({busy_.kind, busy_.offset, busy_.data, true});
        } else {
            Complete();
            // The read that sees the operation end returns array data.
            return ArrayRead(offset);
        }
    }
    // Bit 6 changes on every status read, and bit 5 shows a failure.
    toggle6_ ^= 1;
    const bool erase = busy_.kind != FlashOperation::Program;
    uint8_t v = static_cast<uint8_t>(toggle6_ << 6);
    if (busy_.timedOut) v |= 0x20;
    if (erase) {
        v |= 0x08;
        const uint32_t o = offset % size_;
        // Bit 3 marks an erase; bit 2 toggles only for reads inside the range being erased.
        if (o >= busy_.offset && o - busy_.offset < busy_.length) {
            toggle2_ ^= 1;
            v |= static_cast<uint8_t>(toggle2_ << 2);
        }
    } else {
        // Bit 7 reads as the complement of the data's bit 7: while programming 0x00, that bit
        // reads 1.
        v |= static_cast<uint8_t>(~busy_.data & 0x80);
    }
    return v;
}

uint8_t NorFlash::IntelStatusRead() {
    ++statusReads_;
    if (busy_.active && BusyElapsed()) {
        if (busy_.fault == FlashFault::Fail) {
            intelStatus_ |= busy_.kind == FlashOperation::Program ? kSrProgramError : kSrEraseError;
            operations_.push_back({busy_.kind, busy_.offset, busy_.data, true});
            busy_.active = false;
            intelStatus_ |= kSrReady;
        } else {
            Complete();
        }
    }
    // Bit 7 is clear while busy. The error bits stay until a clear-status command.
    return busy_.active ? static_cast<uint8_t>(intelStatus_ & ~kSrReady) : static_cast<uint8_t>(intelStatus_ | kSrReady);
}

uint8_t NorFlash::ReadCycle(uint32_t offset) {
    if (config_.commandSet == FlashCommandSet::Amd) {
        // While busy, any address reads status, whatever the mode.
        if (busy_.active) return AmdStatus(offset);
        switch (mode_) {
        case Mode::Autoselect: return IdRead(offset);
        case Mode::Query: return QueryRead(offset);
        default: return ArrayRead(offset);
        }
    }
    switch (mode_) {
    case Mode::IntelId: return IdRead(offset);
    case Mode::Query: return QueryRead(offset);
    // In status mode and in both setup modes, the part returns its status register.
    case Mode::IntelStatus:
    case Mode::IntelProgramSetup:
    case Mode::IntelEraseSetup: return IntelStatusRead();
    default: return ArrayRead(offset);
    }
}

void NorFlash::WriteCycle(uint32_t offset, uint8_t value) {
    writes_.push_back({offset, value});
    // Only the newest kMaxRecorded writes are kept.
    if (writes_.size() > kMaxRecorded) writes_.pop_front();
    // Checked first, so a write that comes after the operation's time sees the part idle.
    EndIfTimeIsUp();
    if (config_.commandSet == FlashCommandSet::Amd) WriteAmd(offset, value);
    else WriteIntel(offset, value);
}

FlashFault NorFlash::FaultFor(FlashOperation::Kind kind, uint32_t offset, uint32_t length, uint8_t data) const {
    if (kind == FlashOperation::Program) {
        // A program fault with a negative offset hits every program; otherwise it hits only the
        // program at that offset, wrapped by the part size.
        if (programFault_ != FlashFault::None && (programFaultAt_ < 0 || static_cast<uint32_t>(programFaultAt_) % size_ == offset))
            return programFault_;
        // With the switch on, any bit that would go from 0 to 1 fails: with 0x0F stored, data 0x1F
        // fails on bit 4.
        if (zeroToOneFails_ && (data & ~array_[offset]) != 0) return FlashFault::Fail;
        return FlashFault::None;
    }
    if (eraseFault_ != FlashFault::None) {
        if (eraseFaultAt_ < 0) return eraseFault_;
        // A negative offset hits every erase; otherwise only the erase whose range holds the
        // offset.
        const uint32_t at = static_cast<uint32_t>(eraseFaultAt_) % size_;
        if (at >= offset && at - offset < length) return eraseFault_;
    }
    return FlashFault::None;
}

void NorFlash::Start(FlashOperation::Kind kind, uint32_t offset, uint32_t length, uint8_t data) {
    const FlashBusyTime& t = kind == FlashOperation::Program       ? config_.program
                             : kind == FlashOperation::SectorErase ? config_.sectorErase
                                                                   : config_.chipErase;
    // busy_ is reset in full, so no flag from the previous operation carries over.
    busy_ = Busy{};
    busy_.active = true;
    busy_.kind = kind;
    busy_.offset = offset;
    busy_.length = length;
    busy_.data = data;
    busy_.pollsLeft = t.polls;
    // A time of 0 ms leaves until at 0, which sets no clock limit.
    busy_.until = t.ms != 0 ? plat::CurrentClock().NowMs() + t.ms : 0;
    busy_.fault = FaultFor(kind, offset, length, data);
    if (config_.commandSet == FlashCommandSet::Amd) {
        // Protected sectors alone: the part shows itself at work for a moment (about 1 us
        // for a program, 100 us for an erase), then reads array data again.
        const bool all = !locked_.empty() && std::none_of(sectors_.begin(), sectors_.end(), [&](const auto& s) {
            return s.first + s.second > offset && s.first < offset + length && !locked_.count(s.first);
        });
        // Taken only when some sector is locked and every sector the range overlaps is locked. No
        // fault then applies: a program ends at the first status read or write, and an erase at
        // the second status read.
        if (all) {
            busy_.protectedOnly = true;
            busy_.fault = FlashFault::None;
            busy_.pollsLeft = kind == FlashOperation::Program ? 0 : 1;
            busy_.until = 0;
        }
    }
}

void NorFlash::Complete() {
    const bool amd = config_.commandSet == FlashCommandSet::Amd;
    if (busy_.protectedOnly) {
        // nothing changes
    } else if (busy_.kind == FlashOperation::Program) {
        // Programming ANDs into the array: 0xF0 over 0x3C leaves 0x30.
        array_[busy_.offset] &= busy_.data;
    } else {
        for (const auto& [start, size] : sectors_) {
            // Every sector whose start lies in the erased range is set to 0xFF.
            if (start < busy_.offset || start - busy_.offset >= busy_.length) continue;
            if (amd && locked_.count(start)) continue;   // a protected sector keeps its bytes
            std::fill(array_.begin() + start, array_.begin() + start + size, 0xFF);
        }
    }
    // A protected-only operation is recorded with the same flag that failures set.
    operations_.push_back({busy_.kind, busy_.offset, busy_.data, busy_.protectedOnly});
    busy_.active = false;
    // Only the AMD part returns to array reads. An Intel part stays in status mode, the mode its
    // operations start from.
    if (config_.commandSet == FlashCommandSet::Amd) mode_ = Mode::ReadArray;
}

void NorFlash::WriteAmd(uint32_t offset, uint8_t value) {
    if (busy_.active) {
        // Only a failed operation takes the reset; a running one ignores every write.
        if (busy_.timedOut && value == kAmdReset) {
            busy_.active = false;
            mode_ = Mode::ReadArray;
        }
        return;
    }
    if (mode_ == Mode::ProgramSetup) {   // the data cycle, whatever its value
        mode_ = Mode::ReadArray;
        // The data cycle programs at its own offset, whatever its value, even 0xF0.
        Start(FlashOperation::Program, offset % size_, 1, value);
        return;
    }
    if (value == kAmdReset) {
        mode_ = Mode::ReadArray;
        return;
    }
    const uint32_t a = CommandAddress(offset);
    // Only the low 8 bits are checked, so both 0x55 and 0x555 enter the query.
    const bool atQuery = (a & 0xFF) == kQueryAddr;
    switch (mode_) {
    case Mode::ReadArray:
    case Mode::Autoselect:
        // The query can be entered from array or autoselect mode, but an unlock only from array
        // mode, so autoselect ignores a new unlock.
        if (value == kCfiQuery && atQuery && config_.cfi) mode_ = Mode::Query;
        else if (mode_ == Mode::ReadArray && value == kAmdUnlock1 && a == kUnlockAddr1) mode_ = Mode::Unlock1;
        break;
    case Mode::Query: break;   // only the reset leaves the query
    case Mode::Unlock1:
        mode_ = value == kAmdUnlock2 && a == kUnlockAddr2 ? Mode::Unlock2 : Mode::ReadArray;
        break;
    case Mode::Unlock2:
        // The third cycle must be at 0x555 to select a command.
        if (a != kUnlockAddr1) mode_ = Mode::ReadArray;
        else if (value == kAmdProgram) mode_ = Mode::ProgramSetup;
        else if (value == kAmdErase) mode_ = Mode::EraseSetup;
        else if (value == kAmdAutoselect) mode_ = Mode::Autoselect;
        else mode_ = Mode::ReadArray;
        break;
    case Mode::EraseSetup:
        mode_ = value == kAmdUnlock1 && a == kUnlockAddr1 ? Mode::EraseUnlock1 : Mode::ReadArray;
        break;
    case Mode::EraseUnlock1:
        mode_ = value == kAmdUnlock2 && a == kUnlockAddr2 ? Mode::EraseUnlock2 : Mode::ReadArray;
        break;
    case Mode::EraseUnlock2:
        mode_ = Mode::ReadArray;
        // A sector erase erases the sector holding its own offset. A chip erase needs address
        // 0x555, and any other value leaves the part in array mode.
        if (value == kAmdSectorErase) Start(FlashOperation::SectorErase, SectorStart(offset), SectorSize(offset), 0);
        else if (value == kAmdChipErase && a == kUnlockAddr1) Start(FlashOperation::ChipErase, 0, size_, 0);
        break;
    default: mode_ = Mode::ReadArray; break;
    }
}

void NorFlash::WriteIntel(uint32_t offset, uint8_t value) {
    if (busy_.active) {
        // While an operation runs, only the read-status command is taken, and reads then return
        // status.
        if (value == kIntelReadStatus) mode_ = Mode::IntelStatus;
        return;   // the write state machine takes nothing else while it runs
    }
    switch (mode_) {
    case Mode::IntelProgramSetup: {
        mode_ = Mode::IntelStatus;
        const uint32_t o = offset % size_;
        // Low Vpp or a locked block fails at once: the error bits are set, the operation is
        // recorded like a failure, and nothing goes busy.
        if (vppLow_ || locked_.count(SectorStart(o))) {
            intelStatus_ |= kSrProgramError | (vppLow_ ? kSrVppLow : kSrLocked);
            operations_.push_back({FlashOperation::Program, o, value, true});
        } else {
            Start(FlashOperation::Program, o, 1, value);
        }
        return;
    }
    case Mode::IntelEraseSetup: {
        mode_ = Mode::IntelStatus;
        const uint32_t start = SectorStart(offset);
        // Anything but the confirm byte sets both error bits and records nothing.
        if (value != kIntelConfirm) {
            intelStatus_ |= kSrProgramError | kSrEraseError;   // command sequence error
        } else if (vppLow_ || locked_.count(start)) {
            intelStatus_ |= kSrEraseError | (vppLow_ ? kSrVppLow : kSrLocked);
            operations_.push_back({FlashOperation::SectorErase, start, 0, true});
        } else {
            Start(FlashOperation::SectorErase, start, SectorSize(offset), 0);
        }
        return;
    }
    default: break;
    }
    // Outside the setup modes, the value alone selects the command; its address does not matter.
    switch (value) {
    case kIntelReadArray: mode_ = Mode::ReadArray; break;
    case kIntelReadId: mode_ = Mode::IntelId; break;
    case kCfiQuery:
        if (config_.cfi) mode_ = Mode::Query;
        break;
    case kIntelReadStatus: mode_ = Mode::IntelStatus; break;
    // Clearing leaves only the ready bit.
    case kIntelClearStatus: intelStatus_ = kSrReady; break;
    case kIntelProgram:
    case kIntelProgramAlt: mode_ = Mode::IntelProgramSetup; break;
    case kIntelErase: mode_ = Mode::IntelEraseSetup; break;
    default: break;   // not a command of this part
    }
}

}  // namespace sim
