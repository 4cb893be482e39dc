// The expander's serial EEPROM: 8 KB on the I2C bus at address 0x50 (address byte 0xA0
// write, 0xA1 read).
//
// A write sends two offset bytes (high first; bits above the 8 KB are not decoded), then
// data bytes into the 32-byte page of the offset: the offset's low five bits wrap within
// the page, so bytes past the page's end overwrite its start. The stop condition commits
// the page and starts the write cycle, during which the chip acknowledges nothing (ack
// polling). A write without data only sets the address pointer; one abandoned without a
// stop writes nothing. A read returns bytes from the address pointer on, advancing it and
// wrapping at the end of the memory (sequential read).
//
// Contents from the bench: erased (0xFF) at construction; LoadDefaultContents puts the
// four image-base vectors and a valid image behind each of them.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/I2cController.h"

namespace sim {

inline constexpr uint32_t kSeepromSize = 8192;
inline constexpr uint32_t kSeepromPageSize = 32;
inline constexpr uint8_t kSeepromAddress7 = 0x50;

// SEEPROM image layout.
inline constexpr uint32_t kBootRecordSize = 220;
inline constexpr uint32_t kBootRecordChecksumOffset = 219;
inline constexpr uint32_t kBootControlOffset = 216;            // big-endian dword
inline constexpr uint32_t kBootControlOptRecordPresent = 0x100;   // bit 8 (bit 0 of byte 218)
inline constexpr std::array<uint8_t, 4> kSeepromDefaultVectors = {0x81, 0xA1, 0xC1, 0xE1};

// Image base of the expander with ISTWI address a: (vector[a] & 0x7F) * 64.
uint32_t SeepromImageBase(uint8_t vector);

// The default boot record (220 bytes, checksum in byte 219) for the expander with this
// ISTWI address (its SAS address differs by address).
std::vector<uint8_t> DefaultBootRecord(uint8_t istwiAddress);
// The default option-record stream, without its end marker and checksum.
std::vector<uint8_t> DefaultOptionRecordStream();
// Boot record, stream, 0x00 and the stream checksum.
std::vector<uint8_t> DefaultSeepromImage(uint8_t istwiAddress);

class SeepromChip : public I2cSlave {
public:
    struct Options {
        uint32_t writeCycleMs = 5;      // virtual ms of NAKs after a page write
        unsigned writeCycleNaks = 0;    // address phases NAKed after a page write
    };

    SeepromChip();
    explicit SeepromChip(Options options);

    bool Start(bool read) override;
    bool WriteByte(uint8_t value) override;
    uint8_t ReadByte() override;
    void Stop() override;
    void Abandon() override;

    // Contents, without the bus.
    std::vector<uint8_t> Contents(uint32_t offset, uint32_t count) const;
    uint8_t At(uint32_t offset) const;
    void Load(uint32_t offset, const std::vector<uint8_t>& bytes);   // wraps at 8 KB
    void Fill(uint8_t value);
    void LoadDefaultContents();

    // Switches.
    void SetStuckByte(uint32_t offset, int value);   // reads give value; -1 frees
    void SetBusy(bool on);                           // NAKs every address phase

    uint32_t AddressPointer() const;
    unsigned PageWrites() const;   // write cycles started

private:
    bool BusyNow();

    Options options_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> memory_;
    std::map<uint32_t, uint8_t> stuck_;
    uint32_t pointer_ = 0;

    enum class State { Idle, OffsetHigh, OffsetLow, Data, Reading } state_ = State::Idle;
    uint32_t newPointer_ = 0;
    uint32_t dataCount_ = 0;
    std::map<uint32_t, uint8_t> page_;   // bytes of the current write, by offset
    uint32_t lastWritten_ = 0;

    uint64_t busyUntil_ = 0;
    unsigned naksLeft_ = 0;
    bool busy_ = false;
    unsigned pageWrites_ = 0;
};

}  // namespace sim
