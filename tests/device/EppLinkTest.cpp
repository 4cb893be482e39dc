/*
 * Tests the EPP parallel link against a scripted port and then against a simulated bench.
 * RecordingPort stands in as the global port backend. It answers status, ECR, EPP address and EPP
 * data reads, logs every in/out as a string, and can raise a time-out flag on a chosen EPP
 * operation. Each fixture test builds a parallelConnection on that port and compares the exact
 * port traffic. The backend must be installed before any connection is built, because the
 * constructor already writes to the control port.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "sim/Bench.h"
#include "src/device/cmnUtil.h"
#include "src/device/parallelConnection.h"

namespace {

// A port whose status reads answer from a script; records every port operation.
class RecordingPort : public plat::PortIoBackend {
public:
    explicit RecordingPort(uint16_t base) : base_(base) {}
    // Each read is logged whatever the port; ports the script does not know read as 0.
    uint8_t Inp(uint16_t port) override {
        uint8_t v = 0;
        if (port == base_ + 1) {
            ++statusReads;
            v = TimeOutNow() ? 0x01 : 0x00;
        } else if (port == base_ + 0x402) {
            v = ecr;
        } else if (port == base_ + 3) {
            v = sizeRegister;
            Count();
        } else if (port == base_ + 4) {
            // Data reads return 0x10, 0x11, … in order. The counter is never reset, so a later
            // test step continues the series.
            v = static_cast<uint8_t>(0x10 + dataReads++);
            Count();
        }
        ops.push_back(Op('i', port, v));
        return v;
    }
    void Out(uint16_t port, uint8_t value) override {
        if (port == base_ + 1) {
            ++statusWrites;
            // A write to the status port can clear a flag that clearOnSecondRead leaves set, once
            // the given count of status writes is reached.
            if (clearAfterWrites > 0 && --clearAfterWrites == 0) flag = false;
        } else if (port == base_ + 3 || port == base_ + 4) {
            Count();
        }
        ops.push_back(Op('o', port, value));
    }

    // Access-level port operations (status traffic left out), as "o:37b=0b" strings.
    std::vector<std::string> AccessOps() const {
        std::vector<std::string> r;
        // Status traffic is dropped by matching the "379=" text for base 0x378. Every op string
        // puts the port right after the kind, so no other port matches.
        for (const std::string& s : ops)
            if (s.find(Port(base_ + 1)) == std::string::npos) r.push_back(s);
        return r;
    }

    // Counts start at 1 and cover EPP address and data port reads and writes only; control and ECR
    // accesses never trigger it.
    unsigned timeoutAt = 0;          // the n-th EPP address or data operation times out
    bool clearOnSecondRead = true;   // the flag clears on the first status read after it is seen
    int clearAfterWrites = 0;        // else: clears after this many writes of 1 (0: never)
    uint8_t ecr = 0x35;
    uint8_t sizeRegister = 0xA9;
    int statusReads = 0;
    int statusWrites = 0;
    std::vector<std::string> ops;

private:
    // With clearOnSecondRead the flag is seen once, then clears on the next read. Otherwise it
    // stays up until status writes clear it.
    void Count() {
        if (++operations == timeoutAt) flag = true, readsToClear = clearOnSecondRead ? 1 : 0;
    }
    bool TimeOutNow() {
        if (!flag) return false;
        if (readsToClear == 0 && clearOnSecondRead) {
            flag = false;   // this read sees it clear
            return false;
        }
        if (readsToClear > 0) --readsToClear;
        return true;
    }
    static std::string Port(uint16_t p) {
        char b[8];
        std::snprintf(b, sizeof b, "%03x=", p);
        return b;
    }
    static std::string Op(char kind, uint16_t port, uint8_t v) {
        char b[24];
        std::snprintf(b, sizeof b, "%c:%03x=%02x", kind, port, v);
        return b;
    }
    uint16_t base_;
    unsigned operations = 0;
    bool flag = false;
    int readsToClear = 0;
    uint8_t dataReads = 0;
};

// SetUp installs the recording port and TearDown removes it, so the global backend never outlives
// the fixture.
struct EppFixture : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    RecordingPort port{0x378};
    void SetUp() override { plat::SetPortIoBackend(&port); }
    void TearDown() override { plat::SetPortIoBackend(nullptr); }
};

TEST_F(EppFixture, PortNumbersFromTheBase) {
    // Base 0 selects the default 0x378. The ECR sits at base + 0x402, e.g. 0x278 + 0x402 = 0x67A.
    struct Case { uint16_t base; uint16_t ports[6]; } cases[] = {
        {0, {0x378, 0x379, 0x37A, 0x37B, 0x37C, 0x77A}},
        {0x278, {0x278, 0x279, 0x27A, 0x27B, 0x27C, 0x67A}},
    };
    for (const Case& c : cases) {
        parallelConnection link(c.base);
        uint16_t got[6] = {link.DataPort, link.StatusPort, link.ControlPort,
                           link.EppAddressPort, link.EppDataPort, link.EcrPort};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.ports[i]);
    }
}

TEST_F(EppFixture, ConstructionPulsesInitialiseAndOpenSetsEppMode) {
    {
        parallelConnection link(0);
        EXPECT_EQ(clock.SleptMs(), 10u);
        EXPECT_EQ(port.ops, (std::vector<std::string>{"o:37a=00", "o:37a=04"}));
        port.ops.clear();
        EXPECT_EQ(link.Open(), 0);
        // Open keeps the low five ECR bits and sets the top bits to 100: 0x35 & 0x1F = 0x15, with
        // 0x80 added gives 0x95.
        EXPECT_EQ(port.ops, (std::vector<std::string>{"i:77a=35", "o:77a=95"}));
    }
    // 0xF4 & 0x1F = 0x14, so the mode write is 0x94 whatever the old top bits were.
    port.ecr = 0xF4;
    parallelConnection link(0);
    port.ops.clear();
    link.Open();
    EXPECT_EQ(port.ops.back(), "o:77a=94");
}

TEST_F(EppFixture, WriteDwordSequence) {
    parallelConnection link(0x378);
    port.ops.clear();
    EXPECT_EQ(link.WriteDword(0x40F00000, 0x12345678), 0);
    // Size register 0x0B is read (0xA9) and rewritten as 0xAC. Address registers 0–3 then take the
    // address bytes low first (00 00 F0 40), register 7 is selected, and the data goes out low
    // byte first.
    EXPECT_EQ(port.AccessOps(),
              (std::vector<std::string>{"o:37b=0b", "i:37b=a9", "o:37c=ac", "o:37b=00", "o:37c=00", "o:37b=01",
                                        "o:37c=00", "o:37b=02", "o:37c=f0", "o:37b=03", "o:37c=40", "o:37b=07",
                                        "o:37c=78", "o:37c=56", "o:37c=34", "o:37c=12"}));
    EXPECT_EQ(port.statusReads, 16);   // one time-out check after each port operation
}

TEST_F(EppFixture, ReadAndByteSequences) {
    parallelConnection link(0x378);
    port.ops.clear();
    uint32_t value = 0;
    EXPECT_EQ(link.ReadDword(0xC0000200, &value), 0);
    // The four data reads return 0x10..0x13, assembled low byte first.
    EXPECT_EQ(value, 0x13121110u);
    auto ops = port.AccessOps();
    ASSERT_EQ(ops.size(), 16u);
    EXPECT_EQ(ops[2], "o:37c=ac");
    EXPECT_EQ(ops[8], "o:37c=00");
    EXPECT_EQ(ops[10], "o:37c=c0");
    EXPECT_EQ(ops[12], "i:37c=10");
    EXPECT_EQ(ops[15], "i:37c=13");

    port.ops.clear();
    EXPECT_EQ(link.WriteByte(0x10000AAA, 0x5A), 0);
    ops = port.AccessOps();
    ASSERT_EQ(ops.size(), 13u);
    EXPECT_EQ(ops[2], "o:37c=a9");   // size code 1, upper bits kept
    EXPECT_EQ(ops[4], "o:37c=aa");
    EXPECT_EQ(ops[12], "o:37c=5a");

    port.ops.clear();
    uint8_t b = 0;
    // Same 13-step shape as the byte write: size register, four address bytes, data select, one
    // data byte.
    EXPECT_EQ(link.ReadByte(0x10000000, &b), 0);
    EXPECT_EQ(port.AccessOps().size(), 13u);
    // 0x14 follows the four reads of the dword read above.
    EXPECT_EQ(b, 0x14);
}

TEST_F(EppFixture, TimeOutEndsTheAccessAtOnce) {
    // Operation k is the k-th port operation of a dword write (1 = size register select,
    // 12 = data register select, 16 = the last data byte).
    for (unsigned k : {1u, 12u, 16u}) {
        RecordingPort fresh(0x378);
        plat::SetPortIoBackend(&fresh);
        parallelConnection link(0x378);
        fresh.ops.clear();
        fresh.timeoutAt = k;
        EXPECT_EQ(link.WriteDword(0x40F00000, 0x12345678), STATUS_EPP_TIMEOUT) << k;
        EXPECT_EQ(fresh.AccessOps().size(), k) << k;
        // The fixture's port is put back so TearDown and later cases see the expected backend.
        plat::SetPortIoBackend(&port);
    }
}

TEST_F(EppFixture, FlagClearedByWritesIsATimeOut) {
    parallelConnection link(0x378);
    port.ops.clear();
    // The flag stays set until the third status write. The link still reports a time-out and
    // issues no further access operation.
    port.clearOnSecondRead = false;
    port.clearAfterWrites = 3;
    port.timeoutAt = 1;
    EXPECT_EQ(link.WriteDword(0, 0), STATUS_EPP_TIMEOUT);
    EXPECT_EQ(port.statusWrites, 3);
    EXPECT_EQ(port.AccessOps().size(), 1u);
}

TEST_F(EppFixture, StuckFlagCountsAsATimeOut) {
    parallelConnection link(0x378);
    port.clearOnSecondRead = false;
    port.clearAfterWrites = 0;
    port.timeoutAt = 1;
    EXPECT_EQ(link.WriteDword(0, 0), STATUS_EPP_TIMEOUT);
    // A flag that never clears makes the link give up after five status writes.
    EXPECT_EQ(port.statusWrites, 5);
}

// Runs the link against the simulated bench with the serial side turned off, through the real port
// backend path.
TEST(EppBench, ReadsAndWritesExpanderMemory) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    parallelConnection link(0x378);
    ASSERT_EQ(link.Open(), 0);
    uint32_t word = 0;
    EXPECT_EQ(link.ReadDword(0, &word), 0);
    EXPECT_EQ(word, 0xE3A0F020u);
    EXPECT_EQ(link.WriteDword(0x00001000, 0xCAFEF00D), 0);
    EXPECT_EQ(link.ReadDword(0x00001000, &word), 0);
    EXPECT_EQ(word, 0xCAFEF00Du);
    EXPECT_EQ(link.WriteByte(0x00001001, 0x11), 0);
    uint8_t b = 0;
    EXPECT_EQ(link.ReadByte(0x00001001, &b), 0);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(link.WriteByte(ARM_RUN_CONTROL_ADDR, 0), 0);
    EXPECT_EQ(bench.expander().ArmRunControl(), 0);

    // With no expander answering, the EPP cycle times out and the read reports STATUS_EPP_TIMEOUT.
    bench.epp()->SetNoExpander(true);
    EXPECT_EQ(link.ReadDword(0, &word), STATUS_EPP_TIMEOUT);
}

}  // namespace
