// A PC parallel port (IEEE 1284, ECP register layout with EPP mode) with the expander's
// EPP register bridge on its cable, as a port-I/O backend.
//
// Ports from the base b: b data, b+1 status (bit 0 the EPP time-out flag), b+2 control,
// b+3 EPP address, b+4 EPP data, b+0x402 ECR (mode bits 7:5; 100 is EPP mode). Other
// ports read 0xFF and drop writes. EPP cycles (b+3, b+4) reach the bridge only in EPP
// mode; in any other mode, with no expander on the cable, or when the bridge does not
// acknowledge, the cycle sets the time-out flag and a read cycle gives 0xFF.
//
// Bridge registers: an EPP address-write cycle selects one, an address-read cycle reads
// the selected register, an EPP data cycle reads or writes it.
//   0-3   expander address, least significant byte in 0
//   7     data register: each data cycle carries the next byte of the access, least
//         significant first. Write: the bus write happens with the last byte (the 4th of
//         a dword, the only one of a byte). Read: the first byte's cycle makes the bus read
//         and latches it. Selecting a register, writing 0-3 or 0x0B, or turning the
//         direction round starts a new access. A bus access that gets no answer is not
//         acknowledged.
//   0x0B  transfer size: bits 2:0 the size of the access (4 dword, 1 byte; other codes are
//         not acknowledged by the data register), bits 7:3 the bridge configuration, which
//         must keep its power-on value kSizeRegisterConfig: otherwise the data register
//         acknowledges nothing.
//   other registers read 0 and ignore writes.
// Pulling the control port's printer-initialise line (bit 2) low resets the bridge; while
// it is held low every EPP cycle times out.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/PortIo.h"

namespace sim {

class Expander;

struct PortOp {
    enum Kind { In, Out } kind;
    uint16_t port;
    uint8_t value;
};

class EppBridge : public plat::PortIoBackend {
public:
    static constexpr uint16_t kDefaultBase = 0x378;
    static constexpr uint8_t kEcrPowerOn = 0x15;            // SPP mode, FIFO empty
    static constexpr uint8_t kSizeRegisterPowerOn = 0xA8;   // configuration, no size yet
    static constexpr uint8_t kSizeRegisterConfig = 0xA8;    // bits 7:3
    static constexpr uint8_t kControlInit = 0x04;           // printer-initialise line
    static constexpr size_t kMaxRecorded = 1000000;

    explicit EppBridge(Expander& expander, uint16_t base = kDefaultBase);

    uint8_t Inp(uint16_t port) override;
    void Out(uint16_t port, uint8_t value) override;

    uint16_t Base() const { return base_; }

    // Port and bridge state.
    uint8_t Ecr() const;
    void SetEcr(uint8_t value);            // as if written by the BIOS set-up
    bool TimeOutFlag() const;
    uint8_t SizeRegister() const;
    uint8_t BridgeRegister(uint8_t number) const;
    uint8_t SelectedRegister() const;
    unsigned BridgeResets() const;         // printer-initialise pulses seen
    uint64_t EppCycles() const;            // EPP cycles since construction

    // Record of every port operation, oldest first (the last kMaxRecorded).
    std::vector<PortOp> PortOps() const;
    std::vector<uint8_t> ControlWrites() const;
    void ClearPortOps();
    void SetRecording(bool on);

    // How the time-out flag is cleared: by reading the status port (the flag reads set
    // once, then clear), or by the writesNeeded-th write of 1 to bit 0 of the status port.
    enum class TimeOutClear { OnRead, OnWriteOne };
    void SetTimeOutClear(TimeOutClear kind, unsigned writesNeeded = 1);

    // Faults.
    void SetNoExpander(bool on);           // nothing on the cable: every EPP cycle times out
    void TimeOutAtCycle(unsigned k);       // the k-th EPP cycle from now times out (0: none)
    void SetTimeOutStuck(bool on);         // the flag reads set and never clears
    void SetCycleLatencyMs(uint32_t ms);   // pause per EPP cycle on the clock; default 0

private:
    void RecordOp(PortOp::Kind kind, uint16_t port, uint8_t value);
    bool StartCycle();                     // false: the cycle times out before the bridge
    void TimeOut();
    void ResetBridge();
    uint8_t StatusRead();
    void StatusWrite(uint8_t value);
    uint8_t AddressRead();
    void AddressWrite(uint8_t value);
    uint8_t DataRead();
    void DataWrite(uint8_t value);
    bool DataRegisterReady(unsigned& size) const;
    uint32_t BusAddress() const;

    Expander& expander_;
    const uint16_t base_;
    mutable std::mutex mutex_;

    uint8_t data_ = 0;
    uint8_t control_ = kControlInit;
    uint8_t ecr_ = kEcrPowerOn;
    bool timeOut_ = false;
    TimeOutClear clearKind_ = TimeOutClear::OnRead;
    unsigned writesNeeded_ = 1;
    unsigned clearWrites_ = 0;

    uint8_t regs_[16] = {};
    uint8_t selected_ = 0;
    unsigned index_ = 0;        // next byte of the access on the data register
    bool reading_ = false;      // direction of the access in progress
    uint32_t latch_ = 0;        // read data / write data being gathered
    unsigned bridgeResets_ = 0;

    bool noExpander_ = false;
    uint64_t cycles_ = 0;
    uint64_t failCycle_ = 0;    // absolute cycle number that times out, 0: none
    bool stuck_ = false;
    uint32_t latencyMs_ = 0;

    bool recording_ = true;
    std::vector<PortOp> ops_;
    size_t next_ = 0;
};

}  // namespace sim
