// One of the expander's I2C (two-wire) controllers: a block of 32-bit registers with an
// 8-byte transmit FIFO and an 8-byte receive FIFO, and the slaves on its bus.
//
// Registers (offset from the controller's base):
//   0x04  write bit 0: clear the transaction-ended status (bits 10, 11 of 0x4C)
//   0x20  bus lines. Read: bit 0 SCL level, bit 1 SDA level, bits 2-3 what software drives
//         (bit 2 SCL low, bit 3 SDA low), bit 4 / bit 5 the controller holds SCL / SDA (a
//         transaction is on the bus). Write: bits 4-5 set hands the lines to the controller
//         (software drives nothing); bits 4-5 clear drives the lines from bits 2-3.
//   0x24  write bit 0: reset the controller (aborts a transaction, empties both FIFOs,
//         clears status and control); bit 0 reads 1 until the reset is done
//   0x28  control: bit 0 enable, bit 1 empty the transmit FIFO, bit 2 empty the receive
//         FIFO, bit 3 start. A write with bits 0 and 3 set and bits 1-2 clear starts a
//         transaction when none runs; bit 3 reads 1 while a transaction runs
//   0x2C  bytes to receive, 0x30 bytes to transmit, 0x34 slave address byte (bit 0 set:
//         a read of 0x2C bytes; clear: a write of the 0x30 bytes fed through the FIFO)
//   0x3C  data FIFO: a write queues a byte to transmit (dropped when the FIFO is full, or
//         after a NAK until the status is cleared); a read takes a received byte (0 when
//         empty)
//   0x40  bytes waiting in the transmit FIFO, 0x44 bytes waiting in the receive FIFO
//   0x4C  status: bit 10 the transaction ended with every byte acknowledged, bit 11 it
//         ended early (address or data byte not acknowledged, or a bus line held low);
//         both stay until cleared through 0x04 or a reset
//   other offsets hold what is written (the timing and interrupt set-up registers).
// Byte accesses act on the register of their dword (a write only through lane 0).
// The bus moves one byte (address byte included) every accessesPerByte register accesses;
// a transmit FIFO that runs empty or a full receive FIFO holds the transfer.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/Expander.h"

namespace sim {

inline constexpr uint32_t kI2cBus1Base = 0x40300000;
inline constexpr uint32_t kI2cBus2Base = 0x40400000;
inline constexpr uint32_t kI2cBus3Base = 0xB001C000;
inline constexpr uint32_t kI2cBlockSize = 0x1000;

inline constexpr uint32_t kI2cRegAck = 0x04;
inline constexpr uint32_t kI2cRegLines = 0x20;
inline constexpr uint32_t kI2cRegReset = 0x24;
inline constexpr uint32_t kI2cRegControl = 0x28;
inline constexpr uint32_t kI2cRegRxCount = 0x2C;
inline constexpr uint32_t kI2cRegTxCount = 0x30;
inline constexpr uint32_t kI2cRegSlave = 0x34;
inline constexpr uint32_t kI2cRegFifo = 0x3C;
inline constexpr uint32_t kI2cRegTxLevel = 0x40;
inline constexpr uint32_t kI2cRegRxLevel = 0x44;
inline constexpr uint32_t kI2cRegStatus = 0x4C;

inline constexpr uint32_t kI2cControlEnable = 0x01;
inline constexpr uint32_t kI2cControlFlushTx = 0x02;
inline constexpr uint32_t kI2cControlFlushRx = 0x04;
inline constexpr uint32_t kI2cControlStart = 0x08;   // reads as busy
inline constexpr uint32_t kI2cStatusDone = 1u << 10;
inline constexpr uint32_t kI2cStatusNak = 1u << 11;
inline constexpr unsigned kI2cFifoSize = 8;

// A device on an I2C bus, addressed by its 7-bit address.
class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    // Address phase (start condition and address byte); true: acknowledged.
    virtual bool Start(bool read) = 0;
    virtual bool WriteByte(uint8_t value) = 0;   // true: acknowledged
    virtual uint8_t ReadByte() = 0;
    virtual void Stop() = 0;
    // The transfer was abandoned without a stop condition (controller reset).
    virtual void Abandon() {}
};

struct I2cTransaction {
    uint8_t addressByte;
    std::vector<uint8_t> written;   // data bytes acknowledged or not, in bus order
    std::vector<uint8_t> read;
    bool nak = false;
};

class I2cController : public BusDevice {
public:
    struct Options {
        unsigned accessesPerByte = 2;
        unsigned resetPolls = 0;   // reads of 0x24 that still show the reset running
    };

    I2cController();
    explicit I2cController(Options options);

    bool Read(uint32_t offset, unsigned size, uint32_t& value) override;
    bool Write(uint32_t offset, unsigned size, uint32_t value) override;

    void Attach(uint8_t address7, std::shared_ptr<I2cSlave> slave);
    void Detach(uint8_t address7);

    // Switches.
    void SetNeverFinishes(bool on);    // a started transaction never moves: busy, no status
    void SetNakAll(bool on);           // no slave acknowledges its address
    void SetBusyStuck(bool on);        // control bit 3 reads 1 whatever happens
    void SetResetNeverDone(bool on);   // 0x24 bit 0 stays 1
    // SCL reads low whatever is driven, once `afterPulses` more SCL pulses have been driven
    // through 0x20 (0: at once).
    void SetSclStuckLow(bool on, unsigned afterPulses = 0);
    // A slave holds SDA low until it has seen `pulses` SCL pulses (low, then released
    // high); -1 holds it for ever, 0 releases it.
    void SetSdaHeldLow(int pulses);

    // What happened, oldest first. Clearing forgets the transaction on the bus as well: it
    // goes on unrecorded.
    std::vector<I2cTransaction> Transactions() const;
    void ClearTransactions();
    uint32_t RegisterValue(uint32_t offset) const;   // as last written
    unsigned DroppedFifoWrites() const;
    unsigned SclPulses() const;                      // pulses driven through 0x20

private:
    enum class Phase { Idle, Address, Transmit, Receive };

    uint32_t DoRead(uint32_t offset);
    void DoWrite(uint32_t offset, uint32_t value);
    void Tick();
    void Step();
    void End(bool nak);
    void StartTransaction();
    void Reset();
    bool SclHigh() const;
    bool SdaHigh() const;
    uint32_t LinesValue() const;

    Options options_;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> regs_;   // plain registers
    std::map<uint8_t, std::shared_ptr<I2cSlave>> slaves_;

    Phase phase_ = Phase::Idle;
    std::shared_ptr<I2cSlave> current_;
    uint32_t control_ = 0, status_ = 0, txCount_ = 0, rxCount_ = 0, slaveByte_ = 0;
    uint32_t moved_ = 0;        // data bytes moved in this transaction
    std::deque<uint8_t> tx_, rx_;
    bool txBlocked_ = false;    // after a NAK until the status is cleared
    unsigned accesses_ = 0;
    unsigned resetLeft_ = 0;

    // Lines.
    uint32_t drive_ = 0;        // bits 2-3 as written in software mode
    bool software_ = false;
    bool sclStuck_ = false;
    unsigned sclStuckAfter_ = 0;   // pulses still to come before SCL sticks
    int sdaHeld_ = 0;
    unsigned pulses_ = 0;

    bool neverFinishes_ = false, nakAll_ = false, busyStuck_ = false, resetNeverDone_ = false;
    std::vector<I2cTransaction> log_;
    bool recording_ = false;    // log_.back() is the transaction on the bus
    unsigned dropped_ = 0;
};

}  // namespace sim
