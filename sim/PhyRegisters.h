// The expander's global configuration registers and its phy register blocks.
//
//   0xC0000000  configuration registers (0x200 bytes, up to the ARM reset register):
//               dwords 17 and 18 enable phys 0-31 and 32-38; bits 23-16 of dword 65 hold
//               the number of phys plus 2 (read-only on the bus)
//   0xC0010000  broadcast block (1 KB): a write (dword or byte lane) goes to the same
//               offset of every phy's block; a read returns what was last broadcast there
//   0xC0040000  36 per-phy blocks of 1 KB (phy p at + p * 0x400)
// Phy test: the error counters (0x318 invalid dword, 0x31C disparity, 0x320 loss of sync)
// hold what is written; when a phy's test-pattern register (0x328) goes from 0 to a
// non-zero value while the phy is enabled, the errors injected for that phy are added to
// its counters.
// Power-on values: phys 0-35 enabled (dwords 17 and 18), the phy count field as the chip
// has it, every other register 0.
#pragma once
#include <cstdint>
#include <memory>

#include "sim/Expander.h"

namespace sim {

inline constexpr uint32_t kConfigRegsBase = 0xC0000000;
inline constexpr uint32_t kConfigRegsSize = 0x200;
inline constexpr uint32_t kPhyBroadcastBase = 0xC0010000;
inline constexpr uint32_t kPhyRegsBase = 0xC0040000;
inline constexpr uint32_t kPhyRegsStride = 0x400;
inline constexpr unsigned kPhyCount = 36;

inline constexpr unsigned kConfigPhyEnable0 = 17;
inline constexpr unsigned kConfigPhyEnable1 = 18;
inline constexpr unsigned kConfigPhyCount = 65;   // bits 23-16: phys + 2

inline constexpr uint32_t kPhyConfigReg = 0x300;
inline constexpr uint32_t kPhyInvDwordCnt = 0x318;
inline constexpr uint32_t kPhyDispErrorCnt = 0x31C;
inline constexpr uint32_t kPhyLossOfSyncCnt = 0x320;
inline constexpr uint32_t kPhyTestPatternReg = 0x328;
inline constexpr uint32_t kPhyTestValueReg = 0x334;

struct PhyTestErrors {
    uint32_t invDword = 0;
    uint32_t dispError = 0;
    uint32_t lossOfSync = 0;
};

class PhyRegisters {
public:
    PhyRegisters();

    // The three bus devices; MapOnto maps them at their bases.
    std::shared_ptr<BusDevice> ConfigDevice() { return config_; }
    std::shared_ptr<BusDevice> BroadcastDevice() { return broadcast_; }
    std::shared_ptr<BusDevice> PhyDevice() { return phys_; }
    void MapOnto(Expander& expander);

    // Every register back at its power-on value (the phy count field and the injected
    // errors stay: they are the chip's, not registers).
    void PowerOn();

    uint32_t Config(unsigned index) const;
    void SetConfig(unsigned index, uint32_t value);
    void SetPhyCountField(uint8_t raw);   // bits 23-16 of dword 65

    uint32_t Phy(unsigned phy, uint32_t offset) const;
    void SetPhy(unsigned phy, uint32_t offset, uint32_t value);
    uint32_t Broadcast(uint32_t offset) const;
    unsigned BroadcastWrites() const;

    void InjectTestErrors(unsigned phy, PhyTestErrors errors);
    void ClearInjectedErrors();

private:
    struct State;
    class Block;

    std::shared_ptr<State> state_;   // shared with the bus devices
    std::shared_ptr<BusDevice> config_, broadcast_, phys_;
};

}  // namespace sim
