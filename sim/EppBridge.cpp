/*
 * Simulates a parallel port at base_ whose EPP address and data ports drive the expander's bus
 * through a bank of registers. Registers 0 to 3 hold the 32-bit bus address, the size register
 * picks 1- or 4-byte transfers, and the data register moves bytes through a latch. Each Inp or Out
 * sleeps for any configured latency without holding the lock, then handles the port under mutex_.
 * EPP cycles go through StartCycle, which may set the time-out flag, and the status port reports
 * and clears that flag according to clearKind_. Every access can be recorded in a ring buffer for
 * tests.
 */
#include "sim/EppBridge.h"

#include "platform/Clock.h"
#include "sim/Expander.h"

namespace sim {

namespace {
constexpr uint8_t kStatusIdle = 0xDE;     // not busy, no acknowledge, selected, no error
constexpr uint8_t kStatusTimeOut = 0x01;
constexpr uint8_t kEcrModeMask = 0xE0;
constexpr uint8_t kEcrModeEpp = 0x80;
constexpr uint8_t kEcrReadOnly = 0x03;    // FIFO full and empty bits
constexpr uint8_t kRegSize = 0x0B;
constexpr uint8_t kRegData = 0x07;
}  // namespace

EppBridge::EppBridge(Expander& expander, uint16_t base) : expander_(expander), base_(base) {
    ResetBridge();
    // ResetBridge counts itself, so the count is set back to zero here; only resets after
    // construction are counted.
    bridgeResets_ = 0;
}

void EppBridge::ResetBridge() {
    for (uint8_t& r : regs_) r = 0;
    regs_[kRegSize] = kSizeRegisterPowerOn;
    selected_ = 0;
    index_ = 0;
    reading_ = false;
    latch_ = 0;
    ++bridgeResets_;
}

// Fills up to kMaxRecorded, then overwrites the oldest entry at next_ and moves next_ on, wrapping
// around to 0.
void EppBridge::RecordOp(PortOp::Kind kind, uint16_t port, uint8_t value) {
    if (!recording_) return;
    const PortOp op{kind, port, value};
    if (ops_.size() < kMaxRecorded) {
        ops_.push_back(op);
    } else {
        ops_[next_] = op;
        next_ = (next_ + 1) % kMaxRecorded;
    }
}

void EppBridge::TimeOut() {
    // The count of clearing writes restarts only on a new time-out; a failure while the flag is
    // already set keeps the count.
    if (!timeOut_) clearWrites_ = 0;
    timeOut_ = true;
}

bool EppBridge::StartCycle() {
    ++cycles_;
    // A cycle fails when the ECR mode is not EPP, when no expander is set, or when the INIT
    // control bit is low.
    bool fails = (ecr_ & kEcrModeMask) != kEcrModeEpp || noExpander_ || !(control_ & kControlInit);
    // cycles_ is counted first, so TimeOutAtCycle(2) at cycles_ 10 fails cycle 12 once and then
    // disarms.
    if (failCycle_ != 0 && cycles_ == failCycle_) {
        failCycle_ = 0;
        fails = true;
    }
    if (fails) TimeOut();
    return !fails;
}

uint8_t EppBridge::StatusRead() {
    // The value returned is the flag from before clearing; stuck_ keeps the bit set, and no read
    // clears it.
    const bool flag = timeOut_ || stuck_;
    if (timeOut_ && clearKind_ == TimeOutClear::OnRead) timeOut_ = false;
    return static_cast<uint8_t>(kStatusIdle | (flag ? kStatusTimeOut : 0));
}

void EppBridge::StatusWrite(uint8_t value) {
    // With writesNeeded_ 2, the first write of bit 0 brings clearWrites_ to 1 and the second
    // clears the time-out.
    if (clearKind_ != TimeOutClear::OnWriteOne || !timeOut_ || !(value & kStatusTimeOut)) return;
    if (++clearWrites_ >= writesNeeded_) {
        timeOut_ = false;
        clearWrites_ = 0;
    }
}

// Little-endian: registers 0x78, 0x56, 0x34, 0x12 give the address 0x12345678.
uint32_t EppBridge::BusAddress() const {
    return static_cast<uint32_t>(regs_[0]) | (static_cast<uint32_t>(regs_[1]) << 8) |
           (static_cast<uint32_t>(regs_[2]) << 16) | (static_cast<uint32_t>(regs_[3]) << 24);
}

// The low three bits give the size, the upper five must match kSizeRegisterConfig, and only sizes
// 1 and 4 are allowed.
bool EppBridge::DataRegisterReady(unsigned& size) const {
    const uint8_t r = regs_[kRegSize];
    size = r & 0x07;
    return (r & 0xF8) == kSizeRegisterConfig && (size == 1 || size == 4);
}

uint8_t EppBridge::AddressRead() {
    if (!StartCycle()) return 0xFF;
    if (selected_ <= 3 || selected_ == kRegSize) return regs_[selected_];
    return 0;
}

void EppBridge::AddressWrite(uint8_t value) {
    if (!StartCycle()) return;
    // Selecting a register restarts the byte index.
    selected_ = value;
    index_ = 0;
}

uint8_t EppBridge::DataRead() {
    if (!StartCycle()) return 0xFF;
    if (selected_ <= 3 || selected_ == kRegSize) return regs_[selected_];
    if (selected_ != kRegData) return 0;
    unsigned size = 0;
    if (!DataRegisterReady(size)) {
        TimeOut();
        return 0xFF;
    }
    // Turning from writes to reads drops a partly written value.
    if (!reading_) index_ = 0;
    reading_ = true;
    // The bus is read only on the first byte; for a 4-byte value 0xAABBCCDD, the reads return DD,
    // CC, BB and AA, and the next read fetches from the bus again.
    if (index_ == 0) {
        bool ok;
        if (size == 4) {
            uint32_t v = 0;
            ok = expander_.Read32(BusAddress(), v);
            latch_ = v;
        } else {
            uint8_t b = 0;
            ok = expander_.Read8(BusAddress(), b);
            latch_ = b;
        }
        // index_ stays 0, so the next read tries the bus again.
        if (!ok) {
            TimeOut();
            return 0xFF;
        }
    }
    const uint8_t byte = static_cast<uint8_t>(latch_ >> (8 * index_));
    if (++index_ == size) index_ = 0;
    return byte;
}

void EppBridge::DataWrite(uint8_t value) {
    if (!StartCycle()) return;
    if (selected_ <= 3 || selected_ == kRegSize) {
        regs_[selected_] = value;
        index_ = 0;
        return;
    }
    if (selected_ != kRegData) return;
    unsigned size = 0;
    if (!DataRegisterReady(size)) {
        TimeOut();
        return;
    }
    if (reading_) index_ = 0;
    reading_ = false;
    // Bytes build the latch little-endian, and the bus write happens on the last one: 0x11, 0x22,
    // 0x33, 0x44 with size 4 give Write32 of 0x44332211.
    if (index_ == 0) latch_ = 0;
    latch_ |= static_cast<uint32_t>(value) << (8 * index_);
    if (++index_ < size) return;
    index_ = 0;
    const bool ok = size == 4 ? expander_.Write32(BusAddress(), latch_)
                              : expander_.Write8(BusAddress(), static_cast<uint8_t>(latch_));
    if (!ok) TimeOut();
}

uint8_t EppBridge::Inp(uint16_t port) {
    const bool epp = port == base_ + 3 || port == base_ + 4;
    uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latency = latencyMs_;
    }
    // The latency is read under the lock but slept without it, so other threads and the setters
    // are not blocked meanwhile.
    if (epp && latency) plat::Sleep(latency);

    std::lock_guard<std::mutex> lock(mutex_);
    // Ports the bridge does not handle read 0xFF.
    uint8_t v = 0xFF;
    if (port == base_) v = data_;
    else if (port == base_ + 1) v = StatusRead();
    else if (port == base_ + 2) v = control_;
    else if (port == base_ + 3) v = AddressRead();
    else if (port == base_ + 4) v = DataRead();
    else if (port == base_ + 0x402) v = ecr_;
    RecordOp(PortOp::In, port, v);
    return v;
}

void EppBridge::Out(uint16_t port, uint8_t value) {
    const bool epp = port == base_ + 3 || port == base_ + 4;
    uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latency = latencyMs_;
    }
    if (epp && latency) plat::Sleep(latency);

    std::lock_guard<std::mutex> lock(mutex_);
    // Outputs are recorded before they take effect, inputs after, together with the value
    // returned.
    RecordOp(PortOp::Out, port, value);
    if (port == base_) {
        data_ = value;
    } else if (port == base_ + 1) {
        StatusWrite(value);
    } else if (port == base_ + 2) {
        // A falling edge on INIT resets the register bank, the selection and the latch; the
        // time-out flag, the ECR and the control value are left alone.
        if ((control_ & kControlInit) && !(value & kControlInit)) ResetBridge();
        control_ = value;
    } else if (port == base_ + 3) {
        AddressWrite(value);
    } else if (port == base_ + 4) {
        DataWrite(value);
    } else if (port == base_ + 0x402) {
        // The two FIFO bits keep their current value; SetEcr, unlike this write, sets all bits.
        ecr_ = static_cast<uint8_t>((value & ~kEcrReadOnly) | (ecr_ & kEcrReadOnly));
    }
}

uint8_t EppBridge::Ecr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ecr_;
}

void EppBridge::SetEcr(uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ecr_ = value;
}

bool EppBridge::TimeOutFlag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeOut_ || stuck_;
}

uint8_t EppBridge::SizeRegister() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regs_[kRegSize];
}

uint8_t EppBridge::BridgeRegister(uint8_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers from 16 up read 0.
    return number < 16 ? regs_[number] : 0;
}

uint8_t EppBridge::SelectedRegister() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

unsigned EppBridge::BridgeResets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bridgeResets_;
}

uint64_t EppBridge::EppCycles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cycles_;
}

std::vector<PortOp> EppBridge::PortOps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Until the buffer has filled, ops_ is already in order.
    if (ops_.size() < kMaxRecorded) return ops_;
    std::vector<PortOp> out;
    out.reserve(ops_.size());
    // Once full, the oldest entry is at next_, so the copy starts there and wraps around.
    out.insert(out.end(), ops_.begin() + static_cast<std::ptrdiff_t>(next_), ops_.end());
    out.insert(out.end(), ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(next_));
    return out;
}

std::vector<uint8_t> EppBridge::ControlWrites() const {
    std::vector<uint8_t> out;
    for (const PortOp& op : PortOps())
        if (op.kind == PortOp::Out && op.port == base_ + 2) out.push_back(op.value);
    return out;
}

void EppBridge::ClearPortOps() {
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.clear();
    next_ = 0;
}

void EppBridge::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
}

void EppBridge::SetTimeOutClear(TimeOutClear kind, unsigned writesNeeded) {
    std::lock_guard<std::mutex> lock(mutex_);
    clearKind_ = kind;
    // A count of 0 is taken as 1.
    writesNeeded_ = writesNeeded == 0 ? 1 : writesNeeded;
    clearWrites_ = 0;
}

void EppBridge::SetNoExpander(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    noExpander_ = on;
}

void EppBridge::TimeOutAtCycle(unsigned k) {
    std::lock_guard<std::mutex> lock(mutex_);
    // k of 0 cancels a pending failure.
    failCycle_ = k == 0 ? 0 : cycles_ + k;
}

void EppBridge::SetTimeOutStuck(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = on;
}

void EppBridge::SetCycleLatencyMs(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    latencyMs_ = ms;
}

}  // namespace sim
