// The expander firmware's own SEEPROM access, as its enclosure-services target uses it:
// transactions of the first I2C controller (kI2cBus1Base) on the expander's bus, to the
// 8 KB SEEPROM at address 0x50. A read sets the address pointer (a write of the two offset
// bytes) and reads on sequentially; a write goes in pieces that stay inside one 32-byte
// page, each followed by acknowledge polling until the write cycle has ended, and is read
// back afterwards.
#pragma once
#include <cstdint>

namespace sim {
class Expander;

class FirmwareSeeprom {
public:
    static constexpr uint32_t kWriteCycleTimeoutMs = 50;   // acknowledge polling gives up
    static constexpr uint32_t kTransactionAccesses = 100000;   // register accesses per transaction

    enum class Result {
        Ok,
        BusError,   // a register access got no answer
        Nak,        // the SEEPROM did not acknowledge (also after polling)
        Stuck,      // the controller did not end its transaction
        Verify,     // a written byte read back differently
    };

    explicit FirmwareSeeprom(Expander& bus);

    // Chip offsets wrap at the chip's 8 KB.
    Result Read(uint32_t chipOffset, uint8_t* out, uint32_t count);
    Result Write(uint32_t chipOffset, const uint8_t* data, uint32_t count);

private:
    Result Transaction(uint8_t slaveByte, const uint8_t* tx, uint32_t txCount, uint8_t* rx, uint32_t rxCount);
    Result AckPoll();
    bool W(uint32_t reg, uint32_t value);
    bool R(uint32_t reg, uint32_t& value);

    Expander& bus_;
};

}  // namespace sim
