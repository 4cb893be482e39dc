// The expander firmware's own flash access, as its enclosure-services target uses it:
// byte cycles on the expander's bus at the flash window, the part identified by its CFI
// query (x8 query at 0x55, or x16 in byte mode at 0xAA), programmed and erased with the
// part's command set (AMD unlock cycles with toggle-bit polling, or Intel with the status
// register), and every programmed byte read back.
//
// Writes keep the rest of every sector they touch: a sector whose new contents only clear
// bits is programmed in place, any other is read, erased and programmed again.
//
// Waits poll the part; every 32 polls without completion sleep 1 ms on the platform
// clock, and a program gives up after kProgramTimeoutMs, an erase after kEraseTimeoutMs.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {
class Expander;

class FirmwareFlash {
public:
    static constexpr uint32_t kProgramTimeoutMs = 100;
    static constexpr uint32_t kEraseTimeoutMs = 10000;

    enum class Result {
        Ok,
        BusError,        // a bus cycle got no answer
        NoPart,          // the part did not answer the CFI query as a known command set
        ProgramFailed,   // the part reported a failed program, or the byte read back wrong
        EraseFailed,     // the part reported a failed erase
        Timeout,         // the part stayed busy past the time-out
    };

    explicit FirmwareFlash(Expander& bus);

    // Identifies the part and leaves it in read-array mode.
    Result Identify();
    // The part in read-array mode, then count bytes from offset.
    Result Read(uint32_t offset, uint8_t* out, uint32_t count);
    // count bytes at offset, keeping the rest of the sectors touched.
    Result Write(uint32_t offset, const uint8_t* data, uint32_t count);
    // Erases every sector that holds a byte of [offset, offset + count), then programs
    // data (count bytes at offset); bytes of those sectors outside the range end erased.
    Result Replace(uint32_t offset, const uint8_t* data, uint32_t count);

    // What Identify found.
    bool Intel() const { return intel_; }
    uint32_t Size() const { return size_; }
    unsigned Spacing() const { return spacing_; }
    const std::vector<std::pair<uint32_t, uint32_t>>& Sectors() const { return sectors_; }   // start, size

private:
    bool W(uint32_t offset, uint8_t value);
    bool R(uint32_t offset, uint8_t& value);
    void ReadArrayMode();
    bool Query(uint32_t at, unsigned spacing);
    Result Program(uint32_t offset, uint8_t value);
    Result EraseSector(uint32_t start);
    Result AmdWait(uint32_t offset, uint32_t timeoutMs, Result failure);
    Result IntelWait(uint8_t errorBits, uint32_t timeoutMs, Result failure);
    Result SectorOf(uint32_t offset, uint32_t& start, uint32_t& size) const;

    Expander& bus_;
    bool known_ = false;   // the command set is known
    bool intel_ = false;
    unsigned spacing_ = 1;
    uint32_t size_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sectors_;
};

}  // namespace sim
