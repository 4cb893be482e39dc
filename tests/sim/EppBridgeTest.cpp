/*
 * Checks a simulated EPP parallel-port bridge against a simulated expander. The bridge is driven
 * only by raw port reads and writes, and the expander's recorded bus accesses show what actually
 * reached the bus. Host plays the host side of the cable: it turns each register or bus access
 * into the EPP address and data cycles the bridge expects, and it checks the status time-out flag
 * after each one. The fixture builds expander, bridge and host in that order, and most tests
 * switch the ECR to EPP mode first, because EPP cycles time out in the power-on mode. Fault hooks
 * on the bridge and on the expander show how each failure reaches the host.
 */
#include "sim/EppBridge.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "sim/Expander.h"

namespace {

using sim::BusAccess;
using sim::EppBridge;
using sim::Expander;

// The host side of the cable: raw port operations as the bridge's rules want them.
class Host {
public:
    // Every offset below is added to the bridge's base, so the same helper works at any base; the
    // base is read once, here.
    explicit Host(EppBridge& bridge) : b_(bridge), base_(bridge.Base()) {}
    void Out(int offset, uint8_t v) { b_.Out(static_cast<uint16_t>(base_ + offset), v); }
    uint8_t In(int offset) { return b_.Inp(static_cast<uint16_t>(base_ + offset)); }
    // Bit 0 of the status port at base+1 is the time-out flag. With the default clear-on-read
    // behaviour each call both reports and clears it, so a flag left by one cycle never leaks into
    // the next check.
    bool TimedOut() { return In(1) & 1; }   // a status read (clears a clear-on-read flag)
    // Keeps ECR bits 4:0 and puts 100 in the mode bits 7:5. From the power-on value 0x15 this
    // writes (0x15 & 0x1F) | 0x80 = 0x95.
    void EnterEpp() { Out(0x402, static_cast<uint8_t>((In(0x402) & 0x1F) | 0x80)); }

    // One access; false at the first port operation that timed out.
    bool Access(uint32_t address, unsigned size, bool write, uint32_t& value) {
        // Selects bridge register 0x0B, the size register, with an EPP address write. Its upper
        // bits are read back first so that only the low size bits change.
        Out(3, 0x0B);
        if (TimedOut()) return false;
        // An address read cycle returns the register currently selected, here the size register.
        const uint8_t v = In(3);
        if (TimedOut()) return false;
        // Bits 2:0 carry the access size, 1 or 4. Since a byte access from power-on leaves 0xA9,
        // the kept upper bits are 0xA8, so a dword access writes 0xAC.
        Out(4, static_cast<uint8_t>((v & 0xF8) | size));
        if (TimedOut()) return false;
        // Registers 0 to 3 take the bus address least significant byte first; 0xC0040010 goes in
        // as 0x10, 0x00, 0x04, 0xC0.
        for (int i = 0; i < 4; ++i) {
            Out(3, static_cast<uint8_t>(i));
            if (TimedOut()) return false;
            Out(4, static_cast<uint8_t>(address >> (8 * i)));
            if (TimedOut()) return false;
        }
        // Register 7 is the data window: after this selection each data cycle moves one byte of
        // the bus access.
        Out(3, 0x07);
        if (TimedOut()) return false;
        // A read builds the value by OR, so it must start at zero; a write leaves the caller's
        // value untouched.
        if (!write) value = 0;
        // Bytes go least significant first, one data cycle each. Counting every port cycle, a
        // dword access is 3 + 8 + 1 + 4 = 16 EPP cycles and a byte access is 13.
        for (unsigned k = 0; k < size; ++k) {
            if (write) Out(4, static_cast<uint8_t>(value >> (8 * k)));
            else value |= static_cast<uint32_t>(In(4)) << (8 * k);
            if (TimedOut()) return false;
        }
        return true;
    }
    bool Write32(uint32_t a, uint32_t v) { return Access(a, 4, true, v); }
    bool Read32(uint32_t a, uint32_t& v) { return Access(a, 4, false, v); }
    bool Write8(uint32_t a, uint8_t v) {
        uint32_t w = v;
        return Access(a, 1, true, w);
    }
    bool Read8(uint32_t a, uint8_t& v) {
        uint32_t w = 0;
        // v takes the low byte even when the access fails, so a failed read reports whatever the
        // timed-out data cycle returned.
        const bool ok = Access(a, 1, false, w);
        v = static_cast<uint8_t>(w);
        return ok;
    }
    // Selects register r and writes v to it, ignoring the flag.
    void SetRegister(uint8_t r, uint8_t v) {
        // No flag checks here, so tests can reach registers while the flag is stuck or
        // deliberately ignored.
        Out(3, r);
        Out(4, v);
    }

private:
    EppBridge& b_;
    uint16_t base_;
};

// Members are built in declaration order, which the initialisers rely on: bridge takes the
// expander, and host takes the bridge and reads its base.
class EppBridgeTest : public ::testing::Test {
protected:
    Expander expander;
    EppBridge bridge{expander};
    Host host{bridge};
};

TEST_F(EppBridgeTest, EppCyclesTimeOutUntilTheEcrSelectsEppMode) {
    // Mode bits 7:5 of 0x15 are 000, and in that mode the bridge carries out no EPP cycle.
    EXPECT_EQ(host.In(0x402), 0x15) << "power-on ECR: SPP mode";
    host.Out(3, 0x0B);
    EXPECT_EQ(host.In(1) & 1, 1) << "the cycle timed out";
    EXPECT_EQ(host.In(1) & 1, 0) << "the status read cleared the flag";
    // A timed-out data read returns 0xFF and sets the flag again.
    EXPECT_EQ(host.In(4), 0xFF);
    EXPECT_TRUE(host.TimedOut());

    // 0x35 has mode bits 001.
    host.Out(0x402, 0x35);   // PS/2 mode is not EPP mode either
    host.Out(3, 0x0B);
    EXPECT_TRUE(host.TimedOut());

    host.EnterEpp();
    EXPECT_EQ(host.In(0x402), 0x95);
    uint32_t v = 0;
    ASSERT_TRUE(host.Read32(0, v));
    EXPECT_EQ(v, 0xE3A0F020u);

    // Bits 1:0 keep their current value 01 from 0x95, so writing 0x82 reads back as 0x80 | 0x01 =
    // 0x81.
    host.Out(0x402, 0x82);   // FIFO state bits 1:0 are read-only
    EXPECT_EQ(host.In(0x402), 0x81);
}

TEST_F(EppBridgeTest, DwordWriteHappensWithTheFourthByteAndReadsBack) {
    host.EnterEpp();
    uint32_t v = 0;
    // This full read leaves the size register at a dword size and registers 0 to 3 holding
    // 0xC0040010, which the manual data cycles below reuse.
    ASSERT_TRUE(host.Read32(0xC0040010, v));   // set size and address for the manual cycles
    expander.ClearAccesses();

    host.Out(3, 0x07);
    for (uint8_t b : {0x78, 0x56, 0x34}) host.Out(4, b);
    EXPECT_TRUE(expander.Accesses().empty()) << "no bus write before the 4th byte";
    // The fourth byte completes the dword, which goes out as one write assembled from 0x78, 0x56,
    // 0x34, 0x12, least significant first.
    host.Out(4, 0x12);
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Write);
    EXPECT_EQ(acc[0].address, 0xC0040010u);
    EXPECT_EQ(acc[0].size, 4u);
    EXPECT_EQ(acc[0].value, 0x12345678u);
    EXPECT_FALSE(bridge.TimeOutFlag());

    // A read latches the dword at the first data cycle; the next three read the latch.
    expander.ClearAccesses();
    // Only the first of the four data cycles reads the bus, so the whole 16-cycle read makes a
    // single bus access.
    ASSERT_TRUE(host.Read32(0xC0040010, v));
    EXPECT_EQ(v, 0x12345678u);
    acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Read);
    EXPECT_EQ(acc[0].address, 0xC0040010u);
    // A fifth data read starts a new access.
    host.In(4);
    // With the four latched bytes used up, this data read makes a second bus read.
    EXPECT_EQ(expander.Accesses().size(), 2u);

    ASSERT_TRUE(host.Write32(0xC0040020, 0xA5A55A5A));
    uint32_t w = 0;
    ASSERT_TRUE(expander.Read32(0xC0040020, w));
    EXPECT_EQ(w, 0xA5A55A5Au);
    // The address registers keep the last access's address, register r holding bits 8r to 8r+7.
    for (uint8_t r = 0; r < 4; ++r)
        EXPECT_EQ(bridge.BridgeRegister(r), static_cast<uint8_t>(0xC0040020u >> (8 * r)));
}

TEST_F(EppBridgeTest, AddressReadCycleReadsTheSelectedRegister) {
    host.EnterEpp();
    host.Out(3, 0x0B);
    EXPECT_EQ(host.In(3), EppBridge::kSizeRegisterPowerOn);
    host.Out(4, 0xAC);
    EXPECT_EQ(host.In(3), 0xAC);
    // With a register other than 7 selected, data cycles read and write that register, so both
    // reads see the 0xAC just written.
    EXPECT_EQ(host.In(4), 0xAC);
    host.SetRegister(2, 0xF0);
    host.Out(3, 2);
    EXPECT_EQ(host.In(3), 0xF0);
    EXPECT_FALSE(bridge.TimeOutFlag());
}

TEST_F(EppBridgeTest, ByteAccessesUseOneDataCycle) {
    host.EnterEpp();
    // Writing 0 to the run-control byte stops the processor, which shows the byte write reached
    // the expander.
    ASSERT_TRUE(host.Write8(0x40F00000, 0));
    EXPECT_EQ(expander.ArmRunControl(), 0);
    uint8_t b = 0;
    ASSERT_TRUE(host.Read8(0x00000003, b));
    // Address 3 is lane 3 of the reset vector 0xE3A0F020, its top byte 0xE3.
    EXPECT_EQ(b, 0xE3);
    ASSERT_TRUE(host.Read8(0x10000AAA, b));
    // 0x10000AAA lies in the flash window, which reads as erased 0xFF while nothing is mapped
    // there.
    EXPECT_EQ(b, 0xFF);
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 3u);
    EXPECT_EQ(acc[0].kind, BusAccess::Write);
    EXPECT_EQ(acc[0].size, 1u);
    EXPECT_EQ(acc[0].address, 0x40F00000u);
    EXPECT_EQ(acc[1].size, 1u);
    EXPECT_EQ(acc[1].address, 3u);
    EXPECT_EQ(acc[2].address, 0x10000AAAu);
    // Each byte access rewrites the size bits as (v & 0xF8) | 1, leaving 0xA9.
    EXPECT_EQ(bridge.SizeRegister(), 0xA9);
}

TEST_F(EppBridgeTest, DataRegisterNeedsAValidSizeAndTheConfigurationBits) {
    // Only 0xAC (dword) and 0xA9 (byte) let the data cycle through. Other low bits (0, 2, 5) or
    // other upper bits (0x04, 0xEC) make it time out with no bus access.
    struct Case {
        uint8_t size;
        bool works;
    } cases[] = {{0xAC, true}, {0xA9, true}, {0xA8, false}, {0xAA, false},
                 {0xAD, false}, {0x04, false}, {0xEC, false}};
    host.EnterEpp();
    for (const Case& c : cases) {
        expander.ClearAccesses();
        host.SetRegister(0x0B, c.size);
        // Address 0 is the readable reset vector, so a valid size always gives an answered read.
        for (uint8_t r = 0; r < 4; ++r) host.SetRegister(r, 0);
        ASSERT_FALSE(host.TimedOut());
        host.Out(3, 7);
        host.In(4);
        EXPECT_EQ(host.TimedOut(), !c.works) << std::hex << int(c.size);
        EXPECT_EQ(expander.Accesses().size(), c.works ? 1u : 0u) << std::hex << int(c.size);
    }
}

TEST_F(EppBridgeTest, TurningTheDirectionRoundStartsANewAccess) {
    host.EnterEpp();
    ASSERT_TRUE(host.Write32(0xC0001000, 0x01020304));
    expander.ClearAccesses();
    host.Out(3, 7);
    host.Out(4, 0xAA);
    host.Out(4, 0xBB);
    // Reading after two written bytes turns the direction round: the partial write is dropped, and
    // the read fetches the dword at the kept address, whose byte 0 is 0x04.
    EXPECT_EQ(host.In(4), 0x04) << "a read after two written bytes reads byte 0";
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Read);
    uint32_t w = 0;
    ASSERT_TRUE(expander.Read32(0xC0001000, w));
    EXPECT_EQ(w, 0x01020304u) << "the half-written dword never reached the bus";
}

TEST_F(EppBridgeTest, NoExpanderTimesOutEveryCycle) {
    host.EnterEpp();
    bridge.SetNoExpander(true);
    // With no expander, every EPP cycle times out in EPP mode, whether address or data, read or
    // write, and every read gives 0xFF.
    host.Out(3, 0x0B);
    EXPECT_TRUE(host.TimedOut());
    EXPECT_EQ(host.In(3), 0xFF);
    EXPECT_TRUE(host.TimedOut());
    host.Out(4, 0xAC);
    EXPECT_TRUE(host.TimedOut());
    EXPECT_EQ(host.In(4), 0xFF);
    EXPECT_TRUE(host.TimedOut());
    uint32_t v = 0;
    EXPECT_FALSE(host.Write32(0xC0000200, 0x0000DEAD));
    EXPECT_FALSE(host.Read32(0, v));
    EXPECT_TRUE(expander.Accesses().empty());
    // The key write to 0xC0000200 would reset the expander, so a zero count shows it never reached
    // the bus.
    EXPECT_EQ(expander.ResetCount(), 0u);
    bridge.SetNoExpander(false);
    EXPECT_TRUE(host.Read32(0, v));
}

TEST_F(EppBridgeTest, TimeOutAtTheKthCycleStopsThatCycleOnly) {
    host.EnterEpp();
    // A dword write is 16 EPP cycles; the bus write is made by the last one.
    for (unsigned k : {1u, 2u, 3u, 10u, 11u, 12u, 16u}) {
        expander.ClearAccesses();
        // Cycles are counted from this call. Any k from 1 to 16 fails the Write32 at that cycle,
        // and since the bus write happens only on cycle 16, neither an access nor a reset occurs.
        bridge.TimeOutAtCycle(k);
        EXPECT_FALSE(host.Write32(0xC0000200, 0x0000DEAD)) << "k=" << k;
        EXPECT_TRUE(expander.Accesses().empty()) << "k=" << k;
        EXPECT_EQ(expander.ResetCount(), 0u);
        uint32_t v = 0;
        EXPECT_TRUE(host.Read32(0, v)) << "one-shot: the next access works";
        EXPECT_EQ(v, 0xE3A0F020u);
    }
    // On a read the first data cycle makes the bus read.
    expander.ClearAccesses();
    // Cycle 13 is the first data cycle of a read, after 3 + 8 + 1 setup cycles, so failing it
    // stops the bus read.
    bridge.TimeOutAtCycle(13);
    uint32_t v = 0;
    EXPECT_FALSE(host.Read32(0, v));
    EXPECT_TRUE(expander.Accesses().empty());
    // The write uses cycles 1 to 16, so cycle 17 is never reached; the key write lands and the
    // expander resets once.
    bridge.TimeOutAtCycle(17);
    EXPECT_TRUE(host.Write32(0xC0000200, 0x0000DEAD)) << "past the access";
    EXPECT_EQ(expander.ResetCount(), 1u);
}

TEST_F(EppBridgeTest, FlagThatClearsOnlyOnWritesOfOne) {
    // With OnWriteOne and a count of 3, status reads leave the flag set, and it clears only on the
    // third write of 1 to the status port.
    bridge.SetTimeOutClear(EppBridge::TimeOutClear::OnWriteOne, 3);
    // No EnterEpp here, so this address write times out in the power-on mode.
    host.Out(3, 0);   // SPP mode: times out
    EXPECT_TRUE(host.TimedOut());
    EXPECT_TRUE(host.TimedOut()) << "a read does not clear it";
    host.Out(1, 0x01);
    EXPECT_TRUE(host.TimedOut());
    host.Out(1, 0x00);   // a write of 0 does not count
    host.Out(1, 0x01);
    EXPECT_TRUE(host.TimedOut());
    host.Out(1, 0x01);
    EXPECT_FALSE(host.TimedOut()) << "cleared by the third write of 1";

    // Without a count, a single write of 1 clears the flag.
    bridge.SetTimeOutClear(EppBridge::TimeOutClear::OnWriteOne);
    host.Out(3, 0);
    host.Out(1, 0x01);
    EXPECT_FALSE(host.TimedOut());
}

TEST_F(EppBridgeTest, StuckFlagNeverClearsButTheBridgeStillWorks) {
    host.EnterEpp();
    // The stuck flag reads set even before any cycle has timed out.
    bridge.SetTimeOutStuck(true);
    EXPECT_TRUE(host.TimedOut());
    EXPECT_TRUE(host.TimedOut());
    for (int i = 0; i < 5; ++i) host.Out(1, 0x01);
    EXPECT_TRUE(host.TimedOut());
    uint32_t v = 0;
    // Host stops at its first flag check, right after the first cycle.
    EXPECT_FALSE(host.Write32(0xC0000300, 0x99)) << "the host sees a time-out";
    // Ignoring the flag, the cycles themselves reach the bridge.
    host.SetRegister(0x0B, 0xAC);
    for (uint8_t r = 0; r < 4; ++r) host.SetRegister(r, static_cast<uint8_t>(0xC0000300u >> (8 * r)));
    host.Out(3, 7);
    // Four data bytes to register 7 make one dword write, assembled least significant first as
    // 0x44332211.
    for (uint8_t b : {0x11, 0x22, 0x33, 0x44}) host.Out(4, b);
    ASSERT_TRUE(expander.Read32(0xC0000300, v));
    EXPECT_EQ(v, 0x44332211u);
    bridge.SetTimeOutStuck(false);
    EXPECT_FALSE(host.TimedOut());
}

TEST_F(EppBridgeTest, BusAccessWithoutAnswerTimesOut) {
    host.EnterEpp();
    // The next bus access goes unanswered. The EPP data cycle that made it times out, and the
    // expander still records the access as not answered.
    expander.FailAccess(1);
    EXPECT_FALSE(host.Write32(0xC0000400, 1));
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_FALSE(acc[0].answered);
    expander.FailAccess(1);
    uint8_t b = 0;
    EXPECT_FALSE(host.Read8(0, b));
    // The data cycle of the unanswered byte read returned 0xFF.
    EXPECT_EQ(b, 0xFF);
    EXPECT_TRUE(host.Read8(0, b));
    // The fault was one-shot; lane 0 of 0xE3A0F020 is 0x20.
    EXPECT_EQ(b, 0x20);
}

TEST_F(EppBridgeTest, PrinterInitialisePulseResetsTheBridge) {
    host.EnterEpp();
    host.SetRegister(0x0B, 0xAC);
    host.SetRegister(1, 0x55);
    // A control write of 0x00 holds the bridge in reset: the size register returns to its power-on
    // value, register 1 clears, and EPP cycles time out until 0x04 is written.
    host.Out(2, 0x00);
    EXPECT_EQ(bridge.BridgeResets(), 1u);
    EXPECT_EQ(bridge.SizeRegister(), EppBridge::kSizeRegisterPowerOn);
    EXPECT_EQ(bridge.BridgeRegister(1), 0);
    host.Out(3, 0x0B);
    EXPECT_TRUE(host.TimedOut()) << "held in reset";
    host.Out(2, 0x04);
    uint32_t v = 0;
    EXPECT_TRUE(host.Read32(0, v));
    // The bridge keeps every control-port write, in order.
    EXPECT_EQ(bridge.ControlWrites(), (std::vector<uint8_t>{0x00, 0x04}));
    EXPECT_EQ(host.In(2), 0x04);
}

TEST(EppBridgePorts, RecordsEveryOperationAtItsBase) {
    Expander expander;
    // Port numbers are absolute here: the ECR is at base + 0x402 = 0x67A, the EPP address port at
    // 0x27B and the data port at 0x278.
    EppBridge bridge(expander, 0x278);
    EXPECT_EQ(bridge.Base(), 0x278);
    bridge.Out(0x67A, 0x95);
    EXPECT_EQ(bridge.Inp(0x67A), 0x95);
    bridge.Out(0x27B, 0x0B);
    EXPECT_EQ(bridge.Inp(0x27B), EppBridge::kSizeRegisterPowerOn);
    // 0x77A is base + 0x402 for a base of 0x378, where no port answers, so the read gives 0xFF.
    EXPECT_EQ(bridge.Inp(0x77A), 0xFF) << "nothing at the other base";
    bridge.Out(0x278, 0x5A);
    EXPECT_EQ(bridge.Inp(0x278), 0x5A);
    auto ops = bridge.PortOps();
    // The seven operations are the ECR write and read, the EPP address write and read, the stray
    // read, and the data-port write and read; only the two at 0x27B are EPP cycles.
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0].kind, sim::PortOp::Out);
    EXPECT_EQ(ops[0].port, 0x67A);
    EXPECT_EQ(ops[0].value, 0x95);
    EXPECT_EQ(ops[3].kind, sim::PortOp::In);
    EXPECT_EQ(ops[3].port, 0x27B);
    EXPECT_EQ(ops[3].value, EppBridge::kSizeRegisterPowerOn);
    EXPECT_EQ(ops[4].value, 0xFF);
    EXPECT_EQ(bridge.EppCycles(), 2u);
    bridge.ClearPortOps();
    // With recording off, port operations leave no record.
    bridge.SetRecording(false);
    bridge.Inp(0x279);
    EXPECT_TRUE(bridge.PortOps().empty());
}

TEST(EppBridgeLatency, PausesOnTheClockPerEppCycle) {
    plat::VirtualClock clock;
    // The scoped clock makes the bridge's pauses count in SleptMs.
    plat::ScopedClock scoped(&clock);
    Expander expander;
    EppBridge bridge(expander);
    Host host(bridge);
    host.EnterEpp();
    uint32_t v = 0;
    ASSERT_TRUE(host.Read32(0, v));
    EXPECT_EQ(clock.SleptMs(), 0u) << "zero latency by default";
    bridge.SetCycleLatencyMs(2);
    ASSERT_TRUE(host.Read32(0, v));
    // A Read32 is 16 EPP cycles at 2 ms each, giving 32 ms, so the 16 status reads between them
    // add nothing.
    EXPECT_EQ(clock.SleptMs(), 32u);
}

}  // namespace
