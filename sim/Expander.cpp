/*
 * Simulates the expander's internal bus. Link accesses (Read32, Write32, Read8, Write8) take the
 * bus mutex, are counted and checked against the fault switches in Answers, and are then served by
 * DoRead or DoWrite, which try the core's own registers first, then the mapped devices from newest
 * to oldest, then a sparse register file. Each link access is recorded in a ring. The processor's
 * accesses skip counting, faults and recording. A link's dword write of the reset key powers the
 * core registers back on and flags a restart, and Write32 runs the start-up once it has released
 * the bus mutex.
 */
#include "sim/Expander.h"

#include <atomic>
#include <unordered_map>

namespace sim {

namespace {

// Picks the byte lane that address bits 1:0 select: dword 0x44332211 at an address ending in 2
// gives 0x33.
uint8_t Lane(uint32_t dword, uint32_t address) {
    return static_cast<uint8_t>(dword >> (8 * (address & 3)));
}

// Replaces only the selected lane: dword 0x44332211, address ending in 1, value 0xAA gives
// 0x4433AA11.
uint32_t WithLane(uint32_t dword, uint32_t address, uint8_t value) {
    const unsigned shift = 8 * (address & 3);
    return (dword & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
}

// Byte-addressed memory. A dword access ignores offset bits 1:0 and packs the four bytes
// little-endian.
class Ram : public BusDevice {
public:
    explicit Ram(uint32_t size) : bytes_(size, 0) {}
    bool Read(uint32_t offset, unsigned size, uint32_t& value) override {
        if (size == 1) {
            value = bytes_[offset];
            return true;
        }
        const uint32_t o = offset & ~3u;
        value = static_cast<uint32_t>(bytes_[o]) | (static_cast<uint32_t>(bytes_[o + 1]) << 8) |
                (static_cast<uint32_t>(bytes_[o + 2]) << 16) |
                (static_cast<uint32_t>(bytes_[o + 3]) << 24);
        return true;
    }
    bool Write(uint32_t offset, unsigned size, uint32_t value) override {
        if (size == 1) {
            bytes_[offset] = static_cast<uint8_t>(value);
            return true;
        }
        const uint32_t o = offset & ~3u;
        for (unsigned i = 0; i < 4; ++i) bytes_[o + i] = static_cast<uint8_t>(value >> (8 * i));
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Flash with nothing behind it yet: erased cells, no command decoder.
class ErasedFlash : public BusDevice {
public:
    // Reads all ones at the access width and accepts every write without storing it.
    bool Read(uint32_t, unsigned size, uint32_t& value) override {
        value = size == 1 ? 0xFFu : 0xFFFFFFFFu;
        return true;
    }
    bool Write(uint32_t, unsigned, uint32_t) override { return true; }
};

struct Mapping {
    uint32_t base;
    // Held in 64 bits so that a mapping reaching the top of the address space does not wrap: base
    // 0xFFFFF000 with size 0x1000 ends at 0x100000000.
    uint64_t end;   // exclusive
    std::shared_ptr<BusDevice> device;
};

}  // namespace

struct Expander::Impl {
    std::mutex bus;
    std::vector<Mapping> maps;   // later entries hide earlier ones
    std::shared_ptr<Ram> ram = std::make_shared<Ram>(kRamSize);
    std::unordered_map<uint32_t, uint32_t> registers;   // by dword address

    // Atomic because ArmRunControl, ResetCount and SetIstwiAddress touch these without the bus
    // mutex.
    std::atomic<uint8_t> runControl{1};
    std::atomic<unsigned> resets{0};
    std::atomic<uint8_t> istwi{0};

    // Start: the start-up, under its own mutex (it is called outside the bus mutex).
    std::mutex startUpMutex;
    StartUp startUp;
    bool restartDue = false;   // under the bus mutex: a reset key was taken

    // Fault switch, under the bus mutex.
    uint64_t failAt = 0;   // absolute access number, 0: none
    bool failFromThenOn = false;
    uint32_t failWriteDword = 0;
    // FailWriteTo(a, 2, false, 3) sets this to 2 and failWritesMore to 2. The second write to a's
    // dword fails and re-arms this to 1, so the third and the fourth fail too, after which both
    // counters are 0.
    unsigned failWritesLeft = 0;   // writes to failWriteDword until the failing one; 0: none
    unsigned failWritesMore = 0;   // failing writes to it after that one
    bool failWriteCuts = false;
    bool cut = false;              // no access is answered

    // Record: a ring of the last kMaxRecorded accesses.
    mutable std::mutex recordMutex;
    std::vector<BusAccess> ring;
    // Once the ring is full, next is the slot of the oldest access, which the next record
    // overwrites.
    size_t next = 0;
    bool recording = true;
    std::atomic<uint64_t> total{0};

    // A byte access is looked up by its exact address, a dword access by its aligned address;
    // offset is relative to the base of the mapping found.
    BusDevice* Find(uint32_t address, uint32_t& offset) {
        for (auto it = maps.rbegin(); it != maps.rend(); ++it) {
            if (address >= it->base && address < it->end) {
                offset = address - it->base;
                return it->device.get();
            }
        }
        return nullptr;
    }

    void Record(BusAccess::Kind kind, uint32_t address, unsigned size, uint32_t value,
                bool answered) {
        std::lock_guard<std::mutex> lock(recordMutex);
        if (!recording) return;
        BusAccess a{kind, address, size, value, answered};
        if (ring.size() < kMaxRecorded) {
            ring.push_back(a);
        } else {
            ring[next] = a;
            next = (next + 1) % kMaxRecorded;
        }
    }

    // Counts the access; false when a fault switch makes it go unanswered.
    bool Answers(bool write, uint32_t address) {
        // The count rises before any fault check, so an unanswered access, or one on a cut bus,
        // still takes a number. The write switch is checked before failAt, and --failWritesLeft
        // runs only for a write to the watched dword.
        const uint64_t n = total.fetch_add(1) + 1;
        if (cut) return false;
        if (write && failWritesLeft != 0 && (address & ~3u) == failWriteDword && --failWritesLeft == 0) {
            cut = failWriteCuts;
            if (failWritesMore != 0) {
                failWritesLeft = 1;
                --failWritesMore;
            }
            return false;
        }
        if (failAt == 0) return true;
        // With fromThenOn, access number failAt and every later one fail; without it, only that
        // one does, and the switch then clears itself.
        if (failFromThenOn) return n < failAt;
        if (n == failAt) {
            failAt = 0;
            return false;
        }
        return true;
    }

    // The core's own registers, by dword address. true: the address is one of them.
    bool CoreRead(uint32_t dwordAddress, uint32_t& value) {
        if (dwordAddress >= kStatusBlockBase && dwordAddress < kStatusBlockBase + kStatusBlockSize) {
            // The ISTWI address sits in bits 3:2: address 1 reads as 4.
            if (dwordAddress == kStatusBlockBase) value = kDeviceId;
            else if (dwordAddress == kIstwiAddressReg) value = static_cast<uint32_t>(istwi.load()) << 2;
            else value = 0;
            return true;
        }
        if (dwordAddress == kArmRunControlReg) {
            value = runControl.load();
            return true;
        }
        if (dwordAddress == kArmResetReg) {
            value = 0;
            return true;
        }
        return false;
    }

    bool IsCore(uint32_t dwordAddress) {
        uint32_t ignored;
        // Membership in the core is defined by CoreRead alone, so reads and writes agree on which
        // addresses the core owns.
        return CoreRead(dwordAddress, ignored);
    }

    bool DoRead(uint32_t address, unsigned size, uint32_t& value) {
        const uint32_t dword = address & ~3u;
        uint32_t word = 0;
        if (CoreRead(dword, word)) {
            value = size == 1 ? Lane(word, address) : word;
            return true;
        }
        uint32_t offset = 0;
        if (BusDevice* device = Find(size == 1 ? address : dword, offset)) {
            uint32_t v = 0;
            // A device that does not answer makes the whole access unanswered.
            if (!device->Read(offset, size, v)) return false;
            value = size == 1 ? (v & 0xFF) : v;
            return true;
        }
        // find, not operator[], so reading an unwritten register returns 0 without adding an
        // entry.
        auto it = registers.find(dword);
        word = it == registers.end() ? 0 : it->second;
        value = size == 1 ? Lane(word, address) : word;
        return true;
    }

    // The core's registers at their power-on values.
    void CorePowerOn() {
        // Only the run control and the register file reset; RAM, the mappings, the ISTWI address
        // and the reset count keep their values.
        runControl = 1;
        registers.clear();
    }

    // byProcessor: the processor's own write, whose reset key restarts nothing.
    bool DoWrite(uint32_t address, unsigned size, uint32_t value, bool byProcessor = false) {
        const uint32_t dword = address & ~3u;
        if (IsCore(dword)) {
            if (dword == kArmRunControlReg) {
                // A byte write changes the run control only through lane 0; lanes 1-3 are accepted
                // and dropped.
                if (size == 4) runControl = static_cast<uint8_t>(value);
                else if ((address & 3) == 0) runControl = static_cast<uint8_t>(value);
            } else if (dword == kArmResetReg) {
                // A byte write, any other value, or the processor's own write of the key is
                // answered but resets nothing.
                if (size == 4 && value == kArmResetKey && !byProcessor) {
                    ++resets;
                    CorePowerOn();   // the processor restarts from its reset vector
                    restartDue = true;
                }
            }
            return true;   // the status block ignores writes
        }
        uint32_t offset = 0;
        if (BusDevice* device = Find(size == 1 ? address : dword, offset))
            return device->Write(offset, size, size == 1 ? (value & 0xFF) : value);
        uint32_t& reg = registers[dword];
        // operator[] creates the entry at 0, so a first byte write leaves the other three lanes at
        // 0.
        reg = size == 1 ? WithLane(reg, address, static_cast<uint8_t>(value)) : value;
        return true;
    }
};

Expander::Expander() : impl_(std::make_unique<Impl>()) {
    // RAM first and the flash window second, so that any later Map hides either of them.
    impl_->maps.push_back({0, kRamSize, impl_->ram});
    impl_->maps.push_back({kFlashWindowBase, static_cast<uint64_t>(kFlashWindowBase) + kFlashWindowSize,
                           std::make_shared<ErasedFlash>()});
    SetResetVector(ResetVector::Valid);
}

Expander::~Expander() = default;

void Expander::Map(uint32_t base, uint32_t size, std::shared_ptr<BusDevice> device) {
    if (size == 0 || !device) return;
    std::lock_guard<std::mutex> lock(impl_->bus);
    impl_->maps.push_back({base, static_cast<uint64_t>(base) + size, std::move(device)});
}

bool Expander::Read32(uint32_t address, uint32_t& value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    uint32_t v = 0;
    // Answers runs first, so an unanswered access never reaches a device, and value stays
    // untouched when the access fails.
    const bool ok = impl_->Answers(false, address) && impl_->DoRead(address, 4, v);
    if (ok) value = v;
    impl_->Record(BusAccess::Read, address, 4, ok ? v : 0, ok);
    return ok;
}

bool Expander::Write32(uint32_t address, uint32_t value) {
    bool ok = false, restart = false;
    {
        std::lock_guard<std::mutex> lock(impl_->bus);
        ok = impl_->Answers(true, address) && impl_->DoWrite(address, 4, value);
        impl_->Record(BusAccess::Write, address, 4, value, ok);
        // The flag is read and cleared under the bus mutex, but the start-up runs only after the
        // lock is gone: it uses the processor's accesses, which take the same non-recursive mutex.
        // The result is the write's, whatever the start-up returns.
        restart = impl_->restartDue;
        impl_->restartDue = false;
    }
    if (restart) RunStartUp();
    return ok;
}

bool Expander::Read8(uint32_t address, uint8_t& value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    uint32_t v = 0;
    const bool ok = impl_->Answers(false, address) && impl_->DoRead(address, 1, v);
    if (ok) value = static_cast<uint8_t>(v);
    impl_->Record(BusAccess::Read, address, 1, ok ? (v & 0xFF) : 0, ok);
    return ok;
}

bool Expander::Write8(uint32_t address, uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    // DoWrite acts on the reset key only in a dword write, so a byte write never needs the restart
    // check.
    const bool ok = impl_->Answers(true, address) && impl_->DoWrite(address, 1, value);
    impl_->Record(BusAccess::Write, address, 1, value, ok);
    return ok;
}

bool Expander::ProcessorRead32(uint32_t address, uint32_t& value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    // No Answers and no Record: not counted, not recorded, and answered even on a cut bus.
    return impl_->DoRead(address, 4, value);
}

bool Expander::ProcessorWrite32(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    return impl_->DoWrite(address, 4, value, true);
}

bool Expander::ProcessorWrite8(uint32_t address, uint8_t value) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    return impl_->DoWrite(address, 1, value, true);
}

void Expander::SetStartUp(StartUp startUp) {
    std::lock_guard<std::mutex> lock(impl_->startUpMutex);
    impl_->startUp = std::move(startUp);
}

bool Expander::PowerOn() {
    {
        std::lock_guard<std::mutex> lock(impl_->bus);
        impl_->CorePowerOn();
    }
    // The bus mutex is released before the start-up, which reaches the bus through the processor's
    // accesses.
    return RunStartUp();
}

bool Expander::RunStartUp() {
    std::lock_guard<std::mutex> lock(impl_->startUpMutex);
    // Without a start-up set, the result is false.
    return impl_->startUp ? impl_->startUp(*this) : false;
}

void Expander::SetResetVector(ResetVector kind) {
    const uint32_t word = kind == ResetVector::Valid  ? kValidResetVector
                          : kind == ResetVector::Zero ? 0u
                                                      : 0xFFFFFFFFu;
    std::lock_guard<std::mutex> lock(impl_->bus);
    // Written straight into the RAM device, bypassing the mappings, the count and the record; a
    // device mapped over address 0 hides this word from link reads.
    impl_->ram->Write(0, 4, word);
}

uint8_t Expander::ArmRunControl() const { return impl_->runControl.load(); }

unsigned Expander::ResetCount() const { return impl_->resets.load(); }

// Only the low two bits are kept: 5 stores 1.
void Expander::SetIstwiAddress(uint8_t address) { impl_->istwi = address & 3; }

std::vector<BusAccess> Expander::Accesses() const {
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    if (impl_->ring.size() < kMaxRecorded) return impl_->ring;
    std::vector<BusAccess> out;
    out.reserve(impl_->ring.size());
    // Oldest first: from next to the end, then from the start up to next.
    out.insert(out.end(), impl_->ring.begin() + static_cast<std::ptrdiff_t>(impl_->next), impl_->ring.end());
    out.insert(out.end(), impl_->ring.begin(), impl_->ring.begin() + static_cast<std::ptrdiff_t>(impl_->next));
    return out;
}

void Expander::ClearAccesses() {
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    impl_->ring.clear();
    // The total count is not reset; only the record is cleared.
    impl_->next = 0;
}

void Expander::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(impl_->recordMutex);
    impl_->recording = on;
}

uint64_t Expander::TotalAccesses() const { return impl_->total.load(); }

void Expander::FailAccess(unsigned k, bool fromThenOn) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    // The target is an absolute access number: with 10 accesses so far, k = 3 targets access 13,
    // the third from now.
    impl_->failAt = k == 0 ? 0 : impl_->total.load() + k;
    impl_->failFromThenOn = k != 0 && fromThenOn;
}

void Expander::FailWriteTo(uint32_t address, unsigned nth, bool cutThere, unsigned count) {
    std::lock_guard<std::mutex> lock(impl_->bus);
    impl_->failWriteDword = address & ~3u;
    impl_->failWritesLeft = nth;
    impl_->failWritesMore = nth != 0 && count > 1 ? count - 1 : 0;
    impl_->failWriteCuts = nth != 0 && cutThere;
    // Any earlier cut is lifted, so the bus answers again until the new switch fires.
    impl_->cut = false;
}

// Every link access, processor access, Map and SetResetVector holds this mutex.
std::mutex& Expander::BusMutex() { return impl_->bus; }

}  // namespace sim
