/*
 * Reaches the SEEPROM through the first I2C controller's registers on the expander's bus.
 * Transaction runs one I2C transfer: it resets a controller left mid-transfer, loads the slave
 * byte and counts, feeds the transmit FIFO and drains the receive FIFO until done, NAK or the pass
 * limit. AckPoll repeats empty writes until the chip answers. Read and Write call it before
 * touching the chip, and Write also after each page piece; Write then verifies by calling Read.
 */
#include "sim/host/FirmwareSeeprom.h"

#include <vector>

#include "platform/Clock.h"
#include "sim/Expander.h"
#include "sim/I2cController.h"
#include "sim/SeepromChip.h"

namespace sim {

namespace {
// The 7-bit address shifted left with the direction bit clear for writes; the read byte sets bit
// 0.
constexpr uint8_t kWriteAddress = uint8_t(kSeepromAddress7 << 1);
constexpr uint8_t kReadAddress = uint8_t(kWriteAddress | 1);
constexpr uint32_t kResetPolls = 1000;
}  // namespace

FirmwareSeeprom::FirmwareSeeprom(Expander& bus) : bus_(bus) {}

bool FirmwareSeeprom::W(uint32_t reg, uint32_t value) { return bus_.Write32(kI2cBus1Base + reg, value); }

bool FirmwareSeeprom::R(uint32_t reg, uint32_t& value) { return bus_.Read32(kI2cBus1Base + reg, value); }

FirmwareSeeprom::Result FirmwareSeeprom::Transaction(uint8_t slaveByte, const uint8_t* tx, uint32_t txCount,
                                                     uint8_t* rx, uint32_t rxCount) {
    uint32_t v = 0;
    // A transaction still on the bus (left by another master): reset the controller.
    if (!R(kI2cRegControl, v)) return Result::BusError;
    // A set start bit means a transfer is still running; after the reset, bit 0 of the reset
    // register is polled up to kResetPolls times before Stuck is returned.
    if (v & kI2cControlStart) {
        if (!W(kI2cRegReset, 1)) return Result::BusError;
        uint32_t polls = 0;
        do {
            if (!R(kI2cRegReset, v)) return Result::BusError;
        } while ((v & 1) && ++polls < kResetPolls);
        if (v & 1) return Result::Stuck;
    }
    if (!W(kI2cRegLines, 0x30) || !W(kI2cRegAck, 1) ||
        !W(kI2cRegControl, kI2cControlEnable | kI2cControlFlushTx | kI2cControlFlushRx) ||
        !W(kI2cRegTxCount, txCount) || !W(kI2cRegRxCount, rxCount) || !W(kI2cRegSlave, slaveByte))
        return Result::BusError;
    uint32_t sent = 0, got = 0;
    // The FIFO is filled only up to its size before the start; the rest goes in inside the loop as
    // the level drops.
    while (sent < txCount && sent < kI2cFifoSize)
        if (!W(kI2cRegFifo, tx[sent++])) return Result::BusError;
    if (!W(kI2cRegControl, kI2cControlEnable | kI2cControlStart)) return Result::BusError;

    for (uint32_t accesses = 0; accesses < kTransactionAccesses; ++accesses) {
        uint32_t status = 0;
        if (!R(kI2cRegStatus, status)) return Result::BusError;
        // Each pass tops up the transmit FIFO: a level of 3 lets kI2cFifoSize minus 3 more bytes
        // in.
        if (sent < txCount) {
            uint32_t level = 0;
            if (!R(kI2cRegTxLevel, level)) return Result::BusError;
            while (level < kI2cFifoSize && sent < txCount) {
                if (!W(kI2cRegFifo, tx[sent++])) return Result::BusError;
                ++level;
            }
        }
        if (got < rxCount) {
            uint32_t level = 0;
            if (!R(kI2cRegRxLevel, level)) return Result::BusError;
            // Received bytes are drained before the status is judged, so bytes that arrived ahead
            // of a NAK or done are kept.
            for (; level > 0 && got < rxCount; --level) {
                uint32_t b = 0;
                if (!R(kI2cRegFifo, b)) return Result::BusError;
                rx[got++] = uint8_t(b);
            }
        }
        if (status & kI2cStatusNak) {
            W(kI2cRegAck, 1);
            return Result::Nak;
        }
        // Done counts only once every expected byte is in rx, so a done status with bytes still in
        // the FIFO keeps the loop going.
        if ((status & kI2cStatusDone) && got >= rxCount) {
            W(kI2cRegAck, 1);
            return Result::Ok;
        }
    }
    // After kTransactionAccesses passes without an end, the controller is reset and Stuck
    // returned.
    W(kI2cRegReset, 1);   // abandon it
    return Result::Stuck;
}

FirmwareSeeprom::Result FirmwareSeeprom::AckPoll() {
    const uint64_t start = plat::CurrentClock().NowMs();
    for (;;) {
        // An empty write to the device address; a NAK means the chip is still busy with its write
        // cycle.
        const Result r = Transaction(kWriteAddress, nullptr, 0, nullptr, 0);
        if (r != Result::Nak) return r;
        // Polling ends with Nak once the elapsed time exceeds kWriteCycleTimeoutMs; any other
        // result, bus errors included, returns at once.
        if (plat::CurrentClock().NowMs() - start > kWriteCycleTimeoutMs) return Result::Nak;
        plat::Sleep(1);
    }
}

FirmwareSeeprom::Result FirmwareSeeprom::Read(uint32_t chipOffset, uint8_t* out, uint32_t count) {
    if (count == 0) return Result::Ok;
    if (Result r = AckPoll(); r != Result::Ok) return r;
    // Offsets wrap at the chip size, so 0x2005 becomes 0x0005; the pointer goes high byte first.
    chipOffset %= kSeepromSize;
    const uint8_t pointer[2] = {uint8_t(chipOffset >> 8), uint8_t(chipOffset)};
    if (Result r = Transaction(kWriteAddress, pointer, 2, nullptr, 0); r != Result::Ok) return r;
    return Transaction(kReadAddress, nullptr, 0, out, count);
}

FirmwareSeeprom::Result FirmwareSeeprom::Write(uint32_t chipOffset, const uint8_t* data, uint32_t count) {
    if (count == 0) return Result::Ok;
    if (Result r = AckPoll(); r != Result::Ok) return r;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = (chipOffset + done) % kSeepromSize;
        // A piece never crosses a page: 40 bytes from 0x1FF0 give a first piece of 16 bytes up to
        // 0x2000, then the offset wraps to 0 and the other 24 follow.
        const uint32_t room = kSeepromPageSize - at % kSeepromPageSize;
        const uint32_t n = count - done < room ? count - done : room;
        uint8_t piece[2 + kSeepromPageSize];
        piece[0] = uint8_t(at >> 8);
        piece[1] = uint8_t(at);
        for (uint32_t i = 0; i < n; ++i) piece[2 + i] = data[done + i];
        if (Result r = Transaction(kWriteAddress, piece, 2 + n, nullptr, 0); r != Result::Ok) return r;
        if (Result r = AckPoll(); r != Result::Ok) return r;
        done += n;
    }
    std::vector<uint8_t> back(count);
    // Verification rereads the whole range through Read, which polls again and wraps the same way.
    if (Result r = Read(chipOffset, back.data(), count); r != Result::Ok) return r;
    for (uint32_t i = 0; i < count; ++i)
        if (back[i] != data[i]) return Result::Verify;
    return Result::Ok;
}

}  // namespace sim
