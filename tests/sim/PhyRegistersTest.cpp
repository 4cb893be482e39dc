// Configuration registers, the broadcast phy block and the per-phy blocks on the bus.
#include <gtest/gtest.h>

#include <memory>

#include "sim/Expander.h"
#include "sim/PhyRegisters.h"

namespace {

using sim::PhyRegisters;

// PhyBus maps a fresh PhyRegisters model onto an Expander and reaches it only through bus
// addresses, with 32-bit reads and writes and a split into byte lanes. The tests check three
// behaviours. Broadcast-block writes fan out to the phy blocks of 0 to kPhyCount - 1. The
// phy-count field in the configuration registers ignores bus writes. Errors injected per phy are
// added to that phy's counters when a test pattern is started through the broadcast block. The
// member initializer creates regs before the constructor body runs MapOnto.
class PhyBus {
public:
    PhyBus() { regs->MapOnto(expander); }
    uint32_t Rd(uint32_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(expander.Read32(a, v));
        return v;
    }
    void Wr(uint32_t a, uint32_t v) { EXPECT_TRUE(expander.Write32(a, v)); }
    // A register write as four byte-lane writes, least significant byte first.
    void WrBytes(uint32_t a, uint32_t v) {
        // Lane i gets bits 8*i to 8*i+7 at address a + i, so 0x0000000F writes 0x0F, 0, 0, 0 to a
        // to a + 3.
        for (unsigned i = 0; i < 4; ++i) EXPECT_TRUE(expander.Write8(a + i, static_cast<uint8_t>(v >> (8 * i))));
    }
    // Phy p's block starts p strides past kPhyRegsBase; phy 7's register 0x148 is at kPhyRegsBase
    // + 7 * kPhyRegsStride + 0x148.
    static uint32_t PhyAddr(unsigned p, uint32_t offset) { return sim::kPhyRegsBase + p * sim::kPhyRegsStride + offset; }

    sim::Expander expander;
    std::shared_ptr<PhyRegisters> regs = std::make_shared<PhyRegisters>();
};

TEST(PhyRegisters, BroadcastWritesReachEveryPhy) {
    PhyBus bus;
    bus.Wr(PhyBus::PhyAddr(7, 0x148), 0x12345678);   // a per-phy write stays in its block
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(6, 0x148)), 0u);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(8, 0x148)), 0u);

    bus.Wr(sim::kPhyBroadcastBase + sim::kPhyConfigReg, 0x402100FC);
    bus.WrBytes(sim::kPhyBroadcastBase + 0x14C, 0x0000000F);
    // Only byte 1 changes, and the other bytes keep their values: phy 7 goes from 0x12345678 to
    // 0x1234AB78, and every other phy goes from 0 to 0x0000AB00.
    bus.expander.Write8(sim::kPhyBroadcastBase + 0x149, 0xAB);   // one byte lane
    for (unsigned p = 0; p < sim::kPhyCount; ++p) {
        EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(p, sim::kPhyConfigReg)), 0x402100FCu) << p;
        EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(p, 0x14C)), 0x0000000Fu) << p;
        EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(p, 0x148)), p == 7 ? 0x1234AB78u : 0x0000AB00u) << p;
    }
    EXPECT_EQ(bus.Rd(sim::kPhyBroadcastBase + sim::kPhyConfigReg), 0x402100FCu);
    // Each bus access to the broadcast block counts once, byte lanes included: 1 dword write + 4
    // lane writes + 1 byte write = 6.
    EXPECT_EQ(bus.regs->BroadcastWrites(), 6u);
    // The block after the last phy is not a phy block.
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(36, sim::kPhyConfigReg)), 0u);
}

TEST(PhyRegisters, PhyCountFieldIsReadOnly) {
    PhyBus bus;
    const uint32_t countReg = sim::kConfigRegsBase + 4 * sim::kConfigPhyCount;
    EXPECT_EQ((bus.Rd(countReg) >> 16) & 0xFF, 38u);
    bus.Wr(countReg, 0xFFFFFFFF);
    // Bits 16 to 23 keep 0x26 (38) while every other bit takes the written ones.
    EXPECT_EQ(bus.Rd(countReg), 0xFF26FFFFu);
    bus.regs->SetPhyCountField(0x30);
    EXPECT_EQ((bus.Rd(countReg) >> 16) & 0xFF, 0x30u);
    // After reset, 32 + 4 = 36 enable bits are set.
    EXPECT_EQ(bus.Rd(sim::kConfigRegsBase + 4 * sim::kConfigPhyEnable0), 0xFFFFFFFFu);
    EXPECT_EQ(bus.Rd(sim::kConfigRegsBase + 4 * sim::kConfigPhyEnable1), 0x0000000Fu);
    bus.Wr(sim::kConfigRegsBase + 4 * sim::kConfigPhyEnable1, 0x7F);
    EXPECT_EQ(bus.regs->Config(sim::kConfigPhyEnable1), 0x7Fu);
}

TEST(PhyRegisters, InjectedErrorsCountWhenATestPatternStarts) {
    PhyBus bus;
    // The checks below show the order of the three counts: invalid dwords, disparity errors, loss
    // of sync.
    bus.regs->InjectTestErrors(5, {0, 0, 1});
    bus.regs->InjectTestErrors(33, {2, 3, 0});
    bus.regs->InjectTestErrors(34, {9, 9, 9});
    // Enable1 = 0x3 leaves only its bits 0 and 1 set, so phy 34's injected errors are never
    // counted.
    bus.Wr(sim::kConfigRegsBase + 4 * sim::kConfigPhyEnable1, 0x3);   // phy 34 disabled
    for (uint32_t reg : {sim::kPhyInvDwordCnt, sim::kPhyDispErrorCnt, sim::kPhyLossOfSyncCnt})
        bus.WrBytes(sim::kPhyBroadcastBase + reg, 0);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(5, sim::kPhyLossOfSyncCnt)), 0u);

    // The started pattern value reads back unchanged in a phy block, and each enabled phy's
    // counters take its injected values once.
    bus.WrBytes(sim::kPhyBroadcastBase + sim::kPhyTestPatternReg, 0x300 | 0x1890);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(0, sim::kPhyTestPatternReg)), 0x1B90u);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(5, sim::kPhyLossOfSyncCnt)), 1u);   // counted once
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(5, sim::kPhyInvDwordCnt)), 0u);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(33, sim::kPhyInvDwordCnt)), 2u);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(33, sim::kPhyDispErrorCnt)), 3u);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(34, sim::kPhyInvDwordCnt)), 0u);
    for (unsigned p : {0u, 4u, 6u, 35u}) EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(p, sim::kPhyDispErrorCnt)), 0u) << p;

    // Stopping and clearing: nothing more until the next start.
    bus.WrBytes(sim::kPhyBroadcastBase + sim::kPhyTestPatternReg, 0);
    bus.Wr(sim::kPhyBroadcastBase + sim::kPhyLossOfSyncCnt, 0);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(5, sim::kPhyLossOfSyncCnt)), 0u);
    bus.regs->ClearInjectedErrors();
    bus.Wr(sim::kPhyBroadcastBase + sim::kPhyTestPatternReg, 0x1890);
    EXPECT_EQ(bus.Rd(PhyBus::PhyAddr(5, sim::kPhyLossOfSyncCnt)), 0u);
}

}  // namespace
