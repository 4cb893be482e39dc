/*
 * Tests the phy wrap test and the phy register block transfers against a simulated phy register
 * model mapped onto the rig's expander. Each wrap case builds a PhyRig, whose boot record holds
 * the phy enables and config word the run must put back, and calls PhyWrapTest with a test kind,
 * pattern and value. It then checks the result (1 when a phy failed, 0 when none, STATUS_FAILED on
 * link or processor trouble), the text log and the recorded link accesses. BroadcastValues
 * rebuilds dwords from the byte writes to the broadcast block, so the order of pattern, config and
 * counter writes can be compared. Failure cases pick one access to fail through failIf.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DriverRig.h"
#include "sim/Bench.h"
#include "src/device/parallelConnection.h"
#include "sim/DefaultDevices.h"
#include "sim/PhyRegisters.h"
#include "src/device/BootRecord.h"
#include "src/device/PhyBlocks.h"

namespace {

class PhyRig : public DriverRig {
public:
    // The default count field is 0x26. The boot record gets two enable words (0xFF and 0xF) and
    // the config word 0x12345678, which every phy is expected to hold again after a run.
    explicit PhyRig(uint8_t phyCountField = 0x26) {
        phys->MapOnto(expander);
        phys->SetPhyCountField(phyCountField);
        BootRecordSetU32(record, BR_PHY_ENABLES, 0x000000FF);
        BootRecordSetU32(record, BR_PHY_ENABLES + 4, 0x0000000F);
        BootRecordSetU32(record, BR_PHY_CONFIG, 0x12345678);
    }
    // Byte writes to one broadcast register, assembled least significant byte first.
    std::vector<uint32_t> BroadcastValues(uint32_t reg) const {
        std::vector<uint32_t> values;
        const auto& log = rec->log;
        // The bound i + 3 < size keeps the four reads in range, so a run starting in the last
        // three entries is dropped. Bytes 0x90, 0x1B, 0, 0 give 0x1B90. The three entries after a
        // start have higher addresses, so they never start a value of their own.
        for (size_t i = 0; i + 3 < log.size(); ++i) {
            if (log[i].kind != 'B' || log[i].address != PHY_BROADCAST_REGS + reg) continue;
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                // Fails when a broadcast dword is split or interleaved with other accesses.
                EXPECT_EQ(log[i + k].address, PHY_BROADCAST_REGS + reg + uint32_t(k));
                v |= log[i + k].value << (8 * k);
            }
            values.push_back(v);
        }
        return values;
    }
    std::shared_ptr<sim::PhyRegisters> phys = std::make_shared<sim::PhyRegisters>();
    uint8_t record[BOOT_RECORD_SIZE] = {};
};

TEST(PhyWrapTest, FindsTheFaultyPhyAndRestoresTheBootRecordSettings) {
    PhyRig rig;
    // keep is set in each test that later inspects rec->log.
    rig.rec->keep = true;
    // The triple gives InvDwordCnt, DispErrorCnt and LossOfSyncCnt in that order: the LOOPBACK
    // cases inject {2, 3, 0} and expect DispErrorCnt = 3 and InvDwordCnt = 2.
    rig.phys->InjectTestErrors(5, {0, 0, 1});   // loss of sync only
    EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_EWRAP, 0x300, 0xAB), 1);
    EXPECT_EQ(rig.Log(),
              "INFO: \nEWRAP Test starts. The pattern selected is  HRQR ; \n"
              "INFO: \nPhy 5 failed for  EWRAP  test. The pattern selected is  HRQR ;                 Error counters "
              "are DispErrorCnt = 0 InvDwordCnt = 0  LossOfSyncCnt = 1\n"
              "INFO: Total Phys with Faults:  1 \n");

    // The pattern register is cleared, set and cleared again. The set value is 0x1890 plus the
    // pattern: 0x300 gives 0x1B90 here, and 0x600 gives 0x1E90 in LoopbackControlWord.
    EXPECT_EQ(rig.BroadcastValues(PHY_TEST_PATTERN_REG), (std::vector<uint32_t>{0, 0x1B90, 0}));
    EXPECT_EQ(rig.BroadcastValues(PHY_TEST_VALUE_REG), (std::vector<uint32_t>{0xAB}));
    // The test word is written twice, then once with bit 16 cleared (0x402100FC to 0x402000FC),
    // and last the boot record's 0x12345678.
    EXPECT_EQ(rig.BroadcastValues(PHY_CONFIG_REG),
              (std::vector<uint32_t>{0x402100FC, 0x402100FC, 0x402000FC, 0x12345678}));
    // The clear register and the three counters are each written once with 0. The streamed hex
    // register names the failing one.
    for (uint32_t reg : {PHY_TEST_CLEAR_REG, PHY_DISP_ERROR_CNT, PHY_INV_DWORD_CNT, PHY_LOSS_OF_SYNC_CNT})
        EXPECT_EQ(rig.BroadcastValues(reg), (std::vector<uint32_t>{0})) << std::hex << reg;

    // Restored: enables from the boot record, the control word broadcast to every phy.
    EXPECT_EQ(rig.phys->Config(17), 0x000000FFu);
    EXPECT_EQ(rig.phys->Config(18), 0x0000000Fu);
    for (unsigned p = 0; p < 36; ++p) EXPECT_EQ(rig.phys->Phy(p, PHY_CONFIG_REG), 0x12345678u) << p;
    // A run control of 1 means the processor was started again, and a passing run shows no message
    // box.
    EXPECT_EQ(rig.expander.ArmRunControl(), 1);
    EXPECT_TRUE(rig.ui.boxes.empty());
}

struct CountCase {
    uint8_t field;
    unsigned faultyPhy;
    int result;
};

TEST(PhyWrapTest, PhyCountFromTheDeviceIsClamped) {
    // The cases fit a phy count of the field less two, capped at 36: 0x26 (38) gives 36, 0x30
    // still 36, 0x03 one phy, so a fault on phy 1 goes unseen.
    const CountCase cases[] = {
        {0x26, 35, 1},   // 38: phys 0-35
        {0x30, 35, 1},   // 48: still only 0-35
        {0x03, 0, 1},    // one phy
        {0x03, 1, 0},
        {0x00, 0, 0},    // below 2: none
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(int(c.field));
        PhyRig rig(c.field);
        rig.phys->InjectTestErrors(c.faultyPhy, {2, 3, 0});
        EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_LOOPBACK, 0x000, 0), c.result);
        const std::string log = rig.Log();
        // rfind with position 0 is a starts-with check.
        EXPECT_EQ(log.rfind("INFO: \nLOOPBACK Test starts. The pattern selected is  ALIGN; \n", 0), 0u);
        if (c.result == 1) {
            EXPECT_NE(log.find("failed for  LOOPBACK  test. The pattern selected is  ALIGN;"), std::string::npos);
            EXPECT_NE(log.find("DispErrorCnt = 3 InvDwordCnt = 2  LossOfSyncCnt = 0"), std::string::npos);
        } else {
            EXPECT_NE(log.find("INFO: \n Test ends successfully\n\n"), std::string::npos);
        }
    }
}

TEST(PhyWrapTest, LoopbackControlWord) {
    PhyRig rig;
    rig.rec->keep = true;
    // With no errors injected the run returns 0, and the third config write again differs only in
    // bit 16.
    EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_LOOPBACK, 0x600, 0), 0);
    EXPECT_EQ(rig.BroadcastValues(PHY_CONFIG_REG),
              (std::vector<uint32_t>{0x401160FC, 0x401160FC, 0x401060FC, 0x12345678}));
    EXPECT_EQ(rig.BroadcastValues(PHY_TEST_PATTERN_REG), (std::vector<uint32_t>{0, 0x1E90, 0}));
    EXPECT_STREQ(PhyPatternName(0x600), " COMP ");
    EXPECT_STREQ(PhyPatternName(0x700), "");
}

TEST(PhyWrapTest, ArmFailuresGiveMinusOne) {
    {
        PhyRig rig;
        rig.rec->keep = true;
        // Every run-control byte write fails. Both the halt (value 0) and the start (value 1) use
        // up ARM_RUN_TRIES attempts, and no phy access is made between them.
        rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'B' && a == ARM_RUN_CONTROL_ADDR; };
        EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_EWRAP, 0, 0), STATUS_FAILED);
        ASSERT_EQ(rig.ui.boxes.size(), 2u);
        EXPECT_EQ(rig.ui.boxes[1].caption, "Message");
        EXPECT_EQ(rig.ui.boxes[1].text, "Failed to stop the ARM processor ..");
        // Nothing but the halt's tries and the start that may take a halt back.
        ASSERT_EQ(rig.rec->log.size(), size_t(2 * ARM_RUN_TRIES));
        for (size_t i = 0; i < rig.rec->log.size(); ++i)
            EXPECT_EQ(rig.rec->log[i], (RecordingLink::Access{'B', ARM_RUN_CONTROL_ADDR, i < size_t(ARM_RUN_TRIES) ? 0u : 1u}));
    }
    {
        PhyRig rig;
        int runWrites = 0;   // the halt works, every start fails
        rig.rec->failIf = [&](char kind, uint32_t a) {
            return kind == 'B' && a == ARM_RUN_CONTROL_ADDR && ++runWrites >= 2;
        };
        EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_EWRAP, 0, 0), STATUS_FAILED);
        ASSERT_EQ(rig.ui.boxes.size(), 2u);
        EXPECT_EQ(rig.ui.boxes[1].text, "Failed to start the ARM processor ..");
        EXPECT_EQ(rig.Log().find("Test ends successfully"), std::string::npos);
    }
}

TEST(PhyWrapTest, StopsAtTheFirstFailedLinkAccess) {
    struct Case {
        const char* name;
        char kind;
        uint32_t address;
    };
    // The failures fall on the phy count read, phy 5's disparity counter read, and the second byte
    // of the pattern broadcast (mid-dword).
    const Case cases[] = {
        {"phy count unreadable", 'r', CONFIG_REGS_BASE + 4 * CONFIG_PHY_COUNT_WORD},
        {"counter read", 'r', PHY_REGS_BASE + 5 * PHY_REGS_STRIDE + PHY_DISP_ERROR_CNT},
        {"pattern write", 'B', PHY_BROADCAST_REGS + PHY_TEST_PATTERN_REG + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhyRig rig;
        rig.rec->keep = true;
        rig.rec->failIf = [&](char kind, uint32_t a) { return kind == c.kind && a == c.address; };
        EXPECT_EQ(rig.core.PhyWrapTest(rig.record, PHY_TEST_EWRAP, 0x100, 0), STATUS_FAILED);
        // After the failure nothing but the start of the processor and its run state read.
        const auto& log = rig.rec->log;
        ASSERT_GE(log.size(), 3u);
        // The failed access is still logged, third from the end, before the start write and the
        // run-state byte read.
        EXPECT_EQ(log.end()[-3].address, c.address);
        EXPECT_EQ(log.end()[-2], (RecordingLink::Access{'B', ARM_RUN_CONTROL_ADDR, 1}));
        EXPECT_EQ(log.back(), (RecordingLink::Access{'b', ARM_RUN_CONTROL_ADDR, 1}));
        EXPECT_NE(rig.Log().find("ERROR: Expander access failed"), std::string::npos);
        EXPECT_EQ(rig.Log().find("Test ends successfully"), std::string::npos);
    }
}

TEST(PhyRegisterBlocks, ReadAndWriteAllThirtySixBlocks) {
    PhyRig rig;
    for (unsigned p = 0; p < 36; ++p) rig.phys->SetPhy(p, ZONE_MASK0, 0x1000 + p);
    rig.rec->keep = true;
    // The busy indicator ends at 0 after one call.
    ASSERT_EQ(rig.core.ReadPhyRegisterBlocks(), 0);
    EXPECT_EQ(rig.ui.busy, 0);
    EXPECT_EQ(rig.ui.busyCalls, 1);
    // One dword read per block word, in ascending address order from PHY_REGS_BASE.
    ASSERT_EQ(rig.rec->log.size(), size_t(PHY_BLOCK_WORDS));
    for (size_t i = 0; i < rig.rec->log.size(); ++i) {
        ASSERT_EQ(rig.rec->log[i].kind, 'r');
        ASSERT_EQ(rig.rec->log[i].address, PHY_REGS_BASE + 4 * uint32_t(i));
    }
    for (int p = 0; p < 36; ++p) EXPECT_EQ(rig.core.PhyRegisterBlocks[PhyBlockIndex(p, ZONE_MASK0)], 0x1000u + p);

    for (int p = 0; p < 36; ++p) rig.core.PhyRegisterBlocks[PhyBlockIndex(p, ZONE_MASK1)] = uint32_t(p & 0xF);
    ASSERT_EQ(rig.core.WritePhyRegisterBlocks(), 0);
    for (unsigned p = 0; p < 36; ++p) {
        EXPECT_EQ(rig.phys->Phy(p, ZONE_MASK1), p & 0xF);
        // ZONE_MASK0 is unchanged because the array still holds the values read earlier.
        EXPECT_EQ(rig.phys->Phy(p, ZONE_MASK0), 0x1000u + p);
    }

    // A read failing 0x400 bytes into the block makes the read return 1, and the busy indicator is
    // still cleared.
    rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'r' && a == PHY_REGS_BASE + 0x400; };
    EXPECT_EQ(rig.core.ReadPhyRegisterBlocks(), 1);
    EXPECT_EQ(rig.ui.busy, 0);
}

TEST(PhyWrapTest, DefaultBenchOverEpp) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    options.defaultDevices = false;
    sim::Bench bench(options);
    // The bench is built without its default devices; attaching the set here gives the test the
    // phys handle.
    auto devices = sim::AttachDefaultDeviceSet(bench.expander());
    devices.phys->SetPhyCountField(38);
    devices.phys->InjectTestErrors(17, {1, 0, 0});
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    core.LinkKind = LINK_EPP;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);
    uint8_t record[BOOT_RECORD_SIZE] = {};
    // Only the first enables word is set, so phy config 18 is restored from the zeroed second
    // word.
    BootRecordSetU32(record, BR_PHY_ENABLES, 0xFFFFFFFF);
    EXPECT_EQ(core.PhyWrapTest(record, PHY_TEST_EWRAP, 0x100, 0), 1);
    EXPECT_NE(log->Text().find("\nPhy 17 failed for  EWRAP  test. The pattern selected is  JTPAT;"), std::string::npos);
    EXPECT_EQ(devices.phys->Config(17), 0xFFFFFFFFu);
    EXPECT_EQ(devices.phys->Config(18), 0u);
}

}  // namespace

