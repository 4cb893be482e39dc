// The simulated expander: its internal bus with RAM, the ARM run control, the reset
// register, the ISTWI address register and the devices mapped on it (flash, I2C
// controllers, phy blocks, ...). Every link of the bench reaches the expander here.
//
// Memory map of the core (what answers where nothing else is mapped):
//   0x00000000-0x000FFFFF  RAM (1 MB); the word at 0 is the reset vector (SetResetVector)
//   0x10000000-0x10FFFFFF  erased flash window: reads 0xFF, writes ignored
//   0x40000000-0x4000003F  status block, read-only (writes are ignored): word 0 the
//                          device id kDeviceId, 0x34 the ISTWI address register (bits
//                          3:2), every other word 0
//   0x40F00000             ARM run control, byte register (1 runs, 0 halts; reads back;
//                          lanes 1-3 read 0); power-on 1
//   0xC0000200             ARM reset register: a dword write of kArmResetKey resets the
//                          processor (counted; the processor then starts again, see
//                          below); reads 0
//   everything else        a sparse register file that keeps what is written (0 until then)
// RAM and the flash window are hidden by any device mapped over them; the status block,
// the run control and the reset register are the core's own and always answer first.
// A dword access ignores address bits 1:0; dwords are little-endian over the byte lanes
// (byte a is lane a & 3 of the dword at a & ~3).
//
// Start: at power-on and at each reset by the reset key the processor starts from its reset
// vector. The core's registers go back to their power-on values (run control 1, the
// register file 0), then the start-up set with SetStartUp runs (AttachDefaultDeviceSet sets
// one: the phy and configuration registers at their power-on values, then the SEEPROM
// image's option records). Starting a halted processor through the run control (0, then 1) is no restart:
// it goes on where it stopped, with its registers as they are. The start-up runs after the
// access that reset the processor has been carried out, before that access returns.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

inline constexpr uint32_t kArmResetKey = 0x0000DEAD;
inline constexpr uint32_t kDeviceId = 0x5A170001;
inline constexpr uint32_t kValidResetVector = 0xE3A0F020;   // branch to 0x20
inline constexpr uint32_t kRamSize = 0x00100000;
inline constexpr uint32_t kFlashWindowBase = 0x10000000;
inline constexpr uint32_t kFlashWindowSize = 0x01000000;
inline constexpr uint32_t kStatusBlockBase = 0x40000000;
inline constexpr uint32_t kStatusBlockSize = 0x40;
inline constexpr uint32_t kIstwiAddressReg = 0x40000034;
inline constexpr uint32_t kArmRunControlReg = 0x40F00000;
inline constexpr uint32_t kArmResetReg = 0xC0000200;

// A device on the expander's bus, mapped at [base, base + size). Offsets are relative to
// the base; size is 1 (byte lane) or 4 (dword). false: the access got no answer.
// Called with the bus mutex held: a device must not call back into the Expander's bus
// accesses.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual bool Read(uint32_t offset, unsigned size, uint32_t& value) = 0;
    virtual bool Write(uint32_t offset, unsigned size, uint32_t value) = 0;
};

struct BusAccess {
    enum Kind { Read, Write } kind;
    uint32_t address;
    unsigned size;     // 1 or 4
    uint32_t value;    // a failed read records 0
    bool answered = true;   // false: the access got no answer
};

class Expander {
public:
    Expander();
    ~Expander();
    Expander(const Expander&) = delete;
    Expander& operator=(const Expander&) = delete;

    // Maps a device; a later map hides what it overlaps. size 0 maps nothing.
    void Map(uint32_t base, uint32_t size, std::shared_ptr<BusDevice> device);

    // Bus accesses as the bridges make them (address without bridge flag bits).
    // Each takes the bus mutex for its duration.
    bool Read32(uint32_t address, uint32_t& value);
    bool Write32(uint32_t address, uint32_t value);
    bool Read8(uint32_t address, uint8_t& value);
    bool Write8(uint32_t address, uint8_t value);

    // What the word at address 0 holds: a valid reset vector, or a wrong target.
    enum class ResetVector { Valid, Zero, AllOnes };
    void SetResetVector(ResetVector kind);

    uint8_t ArmRunControl() const;       // 1 running, 0 halted (the byte last written)
    unsigned ResetCount() const;         // resets by the reset key since construction
    void SetIstwiAddress(uint8_t address);   // 0-3, bits 3:2 of the ISTWI address register

    // What the processor does when it starts (see above); true when it took its image.
    // Called outside the bus mutex; it reaches the bus through the processor's accesses.
    using StartUp = std::function<bool(Expander&)>;
    void SetStartUp(StartUp startUp);
    // Powers the expander on: the core's registers at their power-on values, then the
    // start-up. The result is the start-up's (false without one).
    bool PowerOn();

    // The processor's own accesses (its start-up). They reach the core and the devices as
    // any bus access does, but they are not a link's: they are not recorded, not counted,
    // and no fault switch fails them. A reset key written through them restarts nothing.
    bool ProcessorRead32(uint32_t address, uint32_t& value);
    bool ProcessorWrite32(uint32_t address, uint32_t value);
    bool ProcessorWrite8(uint32_t address, uint8_t value);

    // Recorded bus accesses (the links', not the processor's), oldest first. Recording is
    // on from construction and keeps the last kMaxRecorded accesses.
    static constexpr size_t kMaxRecorded = 1000000;
    std::vector<BusAccess> Accesses() const;
    void ClearAccesses();
    void SetRecording(bool on);
    uint64_t TotalAccesses() const;      // every link's bus access since construction

    // Faults: the k-th bus access from now (1-based) gets no answer; with fromThenOn
    // every later one too. k = 0 cancels.
    void FailAccess(unsigned k, bool fromThenOn = false);
    // The nth bus write from now (1-based) to the dword holding address gets no answer,
    // and so do the count - 1 writes to it after that one; with cutThere every bus access
    // from the nth write on (the bus is cut there). Reads and writes elsewhere do not count.
    // nth = 0 cancels, the cut included.
    void FailWriteTo(uint32_t address, unsigned nth = 1, bool cutThere = false, unsigned count = 1);

    // Held by every bus access for its whole duration (and by Map). Hold it to look at a
    // device's state consistently with the links; never around a bus access (it is not
    // recursive).
    std::mutex& BusMutex();

private:
    bool RunStartUp();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
