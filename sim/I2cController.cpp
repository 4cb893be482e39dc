/*
 * Simulates an I2C controller as a register block, with slaves attached by 7-bit address. Every
 * register access takes the mutex and calls Tick, which runs Step once per accessesPerByte
 * accesses. Step moves one byte of the running transaction through the address, transmit or
 * receive phase and then calls End, which sets the status bits and closes the log entry that
 * StartTransaction opened. Software can also drive the lines through 0x20, and the SCL pulses it
 * makes count down the SDA-held and SCL-stuck switches.
 */
#include "sim/I2cController.h"

namespace sim {

I2cController::I2cController() : I2cController(Options{}) {}

I2cController::I2cController(Options options) : options_(options) {
    if (options_.accessesPerByte == 0) options_.accessesPerByte = 1;
}

void I2cController::Attach(uint8_t address7, std::shared_ptr<I2cSlave> slave) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Attaching at an address already in use replaces that slave.
    slaves_[address7 & 0x7F] = std::move(slave);
}

void I2cController::Detach(uint8_t address7) {
    std::lock_guard<std::mutex> lock(mutex_);
    slaves_.erase(address7 & 0x7F);
}

void I2cController::SetNeverFinishes(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    neverFinishes_ = on;
}

void I2cController::SetNakAll(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    nakAll_ = on;
}

void I2cController::SetBusyStuck(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    busyStuck_ = on;
}

void I2cController::SetResetNeverDone(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    resetNeverDone_ = on;
}

void I2cController::SetSclStuckLow(bool on, unsigned afterPulses) {
    std::lock_guard<std::mutex> lock(mutex_);
    sclStuck_ = on;
    sclStuckAfter_ = afterPulses;
}

void I2cController::SetSdaHeldLow(int pulses) {
    std::lock_guard<std::mutex> lock(mutex_);
    sdaHeld_ = pulses;
}

std::vector<I2cTransaction> I2cController::Transactions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void I2cController::ClearTransactions() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    // Cleared so that the running transaction's bytes and end no longer go into log_.back(), which
    // is no longer its entry.
    recording_ = false;
}

uint32_t I2cController::RegisterValue(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every write lands in regs_, special registers included, so any dword offset reads back as
    // last written; an offset never written reads 0.
    auto it = regs_.find(offset & ~3u);
    return it == regs_.end() ? 0 : it->second;
}

unsigned I2cController::DroppedFifoWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

unsigned I2cController::SclPulses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pulses_;
}

bool I2cController::Read(uint32_t offset, unsigned size, uint32_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tick comes before the access, so a loop that only polls the status still moves the bus
    // along.
    Tick();
    const uint32_t v = DoRead(offset & ~3u);
    // A byte read takes the lane at offset & 3: with only the done bit (bit 10) set, a byte read
    // at 0x4D gives 0x04.
    value = size == 1 ? (v >> (8 * (offset & 3))) & 0xFF : v;
    return true;
}

bool I2cController::Write(uint32_t offset, unsigned size, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Tick();
    if (size == 1 && (offset & 3) != 0) return true;
    DoWrite(offset & ~3u, size == 1 ? value & 0xFF : value);
    return true;
}

bool I2cController::SclHigh() const {
    // Once the stuck switch has counted its pulses down to 0, SCL reads low whatever is driven.
    if (sclStuck_ && sclStuckAfter_ == 0) return false;
    return !(software_ && (drive_ & 0x4));
}

bool I2cController::SdaHigh() const {
    // A held count of -1 never reaches 0, because DoWrite decrements only positive counts.
    return sdaHeld_ == 0 && !(software_ && (drive_ & 0x8));
}

uint32_t I2cController::LinesValue() const {
    uint32_t v = (SclHigh() ? 1u : 0u) | (SdaHigh() ? 2u : 0u);
    if (software_) v |= drive_;
    if (phase_ != Phase::Idle) v |= 0x30;
    return v;
}

uint32_t I2cController::DoRead(uint32_t offset) {
    switch (offset) {
    case kI2cRegLines: return LinesValue();
    case kI2cRegReset:
        // With resetPolls 2, the reads after a reset give 1, 1, then 0.
        if (resetNeverDone_) return 1;
        if (resetLeft_ > 0) {
            --resetLeft_;
            return 1;
        }
        return 0;
    case kI2cRegControl:
        // control_ keeps only the enable bit; the start bit comes from the phase or the busy
        // switch.
        return control_ | (phase_ != Phase::Idle || busyStuck_ ? kI2cControlStart : 0u);
    case kI2cRegRxCount: return rxCount_;
    case kI2cRegTxCount: return txCount_;
    case kI2cRegSlave: return slaveByte_;
    case kI2cRegFifo: {
        // An empty FIFO reads 0, the same as a received 0 byte; 0x44 tells the two apart.
        if (rx_.empty()) return 0;
        const uint8_t b = rx_.front();
        rx_.pop_front();
        return b;
    }
    case kI2cRegTxLevel: return static_cast<uint32_t>(tx_.size());
    case kI2cRegRxLevel: return static_cast<uint32_t>(rx_.size());
    case kI2cRegStatus: return status_;
    default: {
        auto it = regs_.find(offset);
        return it == regs_.end() ? 0 : it->second;
    }
    }
}

void I2cController::DoWrite(uint32_t offset, uint32_t value) {
    regs_[offset] = value;
    switch (offset) {
    case kI2cRegAck:
        if (value & 1) {
            status_ &= ~(kI2cStatusDone | kI2cStatusNak);
            txBlocked_ = false;
        }
        break;
    case kI2cRegLines: {
        const bool wasHigh = SclHigh();
        if (value & 0x30) {
            software_ = false;
            drive_ = 0;
        } else {
            software_ = true;
            drive_ = value & 0x0C;
        }
        // A pulse counts only when SCL, as it reads, goes from low to high, so no pulse counts
        // once SCL is stuck. With SetSclStuckLow(true, 2), the second pulse brings the count to 0,
        // and SCL reads low from then on.
        if (!wasHigh && SclHigh()) {   // one clock pulse on the bus
            ++pulses_;
            if (sdaHeld_ > 0) --sdaHeld_;
            if (sclStuck_ && sclStuckAfter_ > 0) --sclStuckAfter_;
        }
        break;
    }
    case kI2cRegReset:
        if (value & 1) {
            Reset();
            resetLeft_ = options_.resetPolls;
        }
        break;
    case kI2cRegControl: {
        const uint32_t flush = value & (kI2cControlFlushTx | kI2cControlFlushRx);
        if (value & kI2cControlFlushTx) tx_.clear();
        if (value & kI2cControlFlushRx) rx_.clear();
        control_ = value & kI2cControlEnable;
        // A write that also flushes never starts a transaction, even with enable and start set.
        // StartTransaction ignores a start while a transaction runs.
        if (flush == 0 && (value & (kI2cControlEnable | kI2cControlStart)) == (kI2cControlEnable | kI2cControlStart))
            StartTransaction();
        break;
    }
    case kI2cRegRxCount: rxCount_ = value; break;
    case kI2cRegTxCount: txCount_ = value; break;
    case kI2cRegSlave: slaveByte_ = value & 0xFF; break;
    case kI2cRegFifo:
        // The FIFO holds kI2cFifoSize (8) bytes. Writes past that, or while blocked, are only
        // counted.
        if (txBlocked_ || tx_.size() >= kI2cFifoSize) ++dropped_;
        else tx_.push_back(static_cast<uint8_t>(value));
        break;
    default: break;
    }
}

void I2cController::Tick() {
    if (++accesses_ < options_.accessesPerByte) return;
    accesses_ = 0;
    Step();
}

void I2cController::StartTransaction() {
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Address;
    moved_ = 0;
    // The log entry is opened at the start, so it exists even when the address is not
    // acknowledged.
    log_.push_back({static_cast<uint8_t>(slaveByte_), {}, {}, false});
    recording_ = true;
}

void I2cController::End(bool nak) {
    // current_ is set only for a slave that acknowledged its address. The success paths in Step
    // call Stop themselves.
    if (current_ && nak) current_->Stop();   // the controller ends with a stop condition
    status_ |= nak ? kI2cStatusNak : kI2cStatusDone;
    if (nak) {
        tx_.clear();
        txBlocked_ = true;
    }
    if (recording_) log_.back().nak = nak;
    recording_ = false;
    phase_ = Phase::Idle;
    current_.reset();
}

void I2cController::Step() {
    if (phase_ == Phase::Idle || neverFinishes_) return;
    switch (phase_) {
    case Phase::Address: {
        if (!SclHigh() || !SdaHigh()) {   // the bus is held: no start condition
            End(true);
            return;
        }
        const bool read = (slaveByte_ & 1) != 0;
        // Bit 0 picks the direction and the other bits the address: 0xA1 reads from slave 0x50.
        auto it = slaves_.find(static_cast<uint8_t>(slaveByte_ >> 1));
        if (nakAll_ || it == slaves_.end() || !it->second->Start(read)) {
            End(true);
            return;
        }
        current_ = it->second;
        phase_ = read ? Phase::Receive : Phase::Transmit;
        // A count of 0 ends with success right after the address.
        if ((read ? rxCount_ : txCount_) == 0) {
            current_->Stop();
            End(false);
        }
        return;
    }
    case Phase::Transmit: {
        if (tx_.empty()) return;
        const uint8_t b = tx_.front();
        tx_.pop_front();
        // The byte is logged before the slave answers, so it is kept even when it is not
        // acknowledged.
        if (recording_) log_.back().written.push_back(b);
        ++moved_;
        if (!current_->WriteByte(b)) {
            End(true);
        } else if (moved_ >= txCount_) {
            current_->Stop();
            End(false);
        }
        return;
    }
    case Phase::Receive: {
        // With 12 bytes to receive, 8 arrive, and then the transfer waits until reads of 0x3C make
        // room.
        if (rx_.size() >= kI2cFifoSize) return;
        const uint8_t b = current_->ReadByte();
        rx_.push_back(b);
        if (recording_) log_.back().read.push_back(b);
        if (++moved_ >= rxCount_) {
            current_->Stop();
            End(false);
        }
        return;
    }
    default: return;
    }
}

void I2cController::Reset() {
    // The slave is told the transfer was abandoned; its log entry stays with nak false. The
    // switches, counters, log and plain registers survive a reset.
    if (phase_ != Phase::Idle && current_) current_->Abandon();
    phase_ = Phase::Idle;
    recording_ = false;
    current_.reset();
    tx_.clear();
    rx_.clear();
    status_ = 0;
    control_ = 0;
    txCount_ = rxCount_ = 0;
    txBlocked_ = false;
    software_ = false;
    drive_ = 0;
}

}  // namespace sim
