#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/device/SerialConnection.h"
#include "src/device/kalvexCore.h"
#include "support/ExpanderLink.h"
#include "support/ScriptedLink.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

namespace {

constexpr const char* kDone = "Reset operation Successful \n";
constexpr const char* kFailed = "Reset operation failed !";
constexpr const char* kArmFailed = "Failed to Reset the Expander on board ARM Processor.\n\n";

// Zone mask 0 of phy 5; the bench's image loads 0xFFFFFFFF there.
constexpr uint32_t kPhy5Mask0 = PHY_REGS_BASE + 5 * PHY_REGS_STRIDE + 0x148;
uint32_t MaskAt(sim::Expander& e, uint32_t address) {
    uint32_t v = 0;
    EXPECT_TRUE(e.Read32(address, v));
    return v;
}

// Counts the in-band resets; links made by OpenConnection are scripted when asked.
class ResetCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    int ResetExpanderSmp() override { ++smpResets; return 0; }
    int ResetExpanderInband() override { ++inbandResets; return 0; }
    std::unique_ptr<CIOConnection> MakeConnection(int request, uint16_t base, const std::string& port) override {
        if (!scripted) return kalvexCore::MakeConnection(request, base, port);
        auto link = std::make_unique<ScriptedLink>();
        link->openStatus = openStatus;
        link->fallback = 1;   // the run-control byte reads back: running
        made.push_back(link.get());
        return link;
    }
    int smpResets = 0;
    int inbandResets = 0;
    bool scripted = true;
    int openStatus = 0;
    std::vector<ScriptedLink*> made;
};

struct ResetFixture : ::testing::Test {
    TempFolder folder;
    ScriptedUi ui;
    ResetCore core{&ui};
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();

    // Dword writes of the reset key to the reset register.
    static int KeyWrites(const ScriptedLink& link) {
        int n = 0;
        for (const auto& a : link.accesses) n += a.kind == 'w' && a.address == ARM_RESET_REG && a.value == ARM_RESET_KEY;
        return n;
    }
};

TEST_F(ResetFixture, DispatchFollowsTheLinkKind) {
    auto* link = new ScriptedLink;
    link->fallback = 1;   // the run-control byte reads back: running
    core.PtrConnHandle.reset(link);
    struct Case { uint8_t kind; int keyWrites; int smp; int inband; } cases[] = {
        {LINK_NONE, 0, 0, 0}, {LINK_SERIAL, 1, 0, 0}, {LINK_EPP, 2, 0, 0},
        {LINK_INBAND_SMP, 0, 1, 0}, {LINK_INBAND_SSP, 0, 0, 1},
    };
    for (const Case& c : cases) {
        link->accesses.clear();
        ui.boxes.clear();
        core.smpResets = core.inbandResets = 0;
        core.LinkKind = c.kind;
        int result = core.DispatchReset();
        EXPECT_EQ(KeyWrites(*link), c.keyWrites) << int(c.kind);
        // Each key write is followed by a read of the run state, and nothing else is sent.
        EXPECT_EQ(link->accesses.size(), static_cast<size_t>(2 * c.keyWrites)) << int(c.kind);
        for (size_t i = 1; i < link->accesses.size(); i += 2) {
            EXPECT_EQ(link->accesses[i].kind, 'b');
            EXPECT_EQ(link->accesses[i].address, ARM_RUN_CONTROL_ADDR);
        }
        EXPECT_EQ(core.smpResets, c.smp) << int(c.kind);
        EXPECT_EQ(core.inbandResets, c.inband) << int(c.kind);
        if (c.kind == LINK_NONE) {
            EXPECT_NE(result, 0);
            EXPECT_TRUE(ui.boxes.empty());
        }
    }
}

// Without the main window there is no SMP tree: the SMP reset fails without a word.
TEST(ResetWithoutWindow, SmpResetFailsQuietly) {
    ScriptedUi ui;
    kalvexCore core(&ui);
    core.PtrConnHandle = std::make_unique<ScriptedLink>();
    core.LinkKind = LINK_INBAND_SMP;
    EXPECT_NE(core.DispatchReset(), 0);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(static_cast<ScriptedLink*>(core.PtrConnHandle.get())->accesses.empty());
}

// EPP reset on an expander's bus: the k-th link access fails.
TEST_F(ResetFixture, EppResetWritesTheKeyTwice) {
    struct Case { unsigned failAt; int result; unsigned resets; std::vector<std::string> boxes; bool logged; } cases[] = {
        {0, 0, 2, {kDone}, false},
        {1, STATUS_ARM_ERROR, 0, {kArmFailed}, true},   // reported by the ARM reset alone
        {2, STATUS_ARM_ERROR, 1, {kFailed}, false},
    };
    for (const Case& c : cases) {
        sim::Expander expander;
        auto* link = new ExpanderLink(expander);
        link->failAt = c.failAt;
        core.PtrConnHandle.reset(link);
        core.PtrTextCtrl = log = std::make_shared<MemoryTextWindow>();
        ui.boxes.clear();
        EXPECT_EQ(core.ResetExpanderEpp(), c.result) << c.failAt;
        EXPECT_EQ(expander.ResetCount(), c.resets) << c.failAt;
        EXPECT_EQ(ui.BoxTexts(), c.boxes) << c.failAt;
        EXPECT_EQ(log->Text().empty(), !c.logged) << c.failAt;
        EXPECT_EQ(ui.boxes.back().caption, c.failAt == 0 ? "Kalvex" : "Application Error");
    }
}

TEST_F(ResetFixture, SerialResetBoxes) {
    sim::Expander expander;
    auto* link = new ExpanderLink(expander);
    core.PtrConnHandle.reset(link);
    core.PtrTextCtrl = log;
    EXPECT_EQ(core.ResetExpanderSerial(), 0);
    EXPECT_EQ(expander.ResetCount(), 1u);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, kDone);
    EXPECT_EQ(ui.boxes[0].icon, kx::BoxIcon::Information);
    EXPECT_TRUE(log->Text().empty());

    ui.boxes.clear();
    link->failAt = link->accesses + 1;
    EXPECT_EQ(core.ResetExpanderSerial(), STATUS_ARM_ERROR);
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{kArmFailed, kFailed}));
    EXPECT_EQ(log->Text(), std::string("ERROR: ") + kArmFailed + "\n\nOperation terminated\n");
}

// Parallel > Reset Expander over the bench's EPP bridge.
struct ParallelResetFixture : ResetFixture {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{[] { sim::BenchOptions o; o.serial = false; return o; }()};
    void SetUp() override {
        core.scripted = false;
        core.PtrTextCtrl = log;
    }
};

TEST_F(ParallelResetFixture, WorkingLinkIsCheckedThenResetTwice) {
    EXPECT_EQ(core.ResetOverParallel(), 0);
    EXPECT_EQ(core.LinkKind, LINK_EPP);
    EXPECT_TRUE(core.ConnVerified);
    EXPECT_EQ(bench.expander().ResetCount(), 2u);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kDone});
    EXPECT_TRUE(log->Text().empty());
}

// The reset starts the expander again with its image's records applied: a zone mask
// changed since is what the image loads once more. Starting a halted processor is no
// restart.
TEST_F(ParallelResetFixture, TheResetStartsTheExpanderWithItsImage) {
    sim::Expander& e = bench.expander();
    ASSERT_EQ(core.OpenConnection(0), 0);
    ASSERT_TRUE(e.Write32(kPhy5Mask0, 0x1234));
    ASSERT_EQ(core.StopArmProcessor(), 0);
    ASSERT_EQ(core.StartArmProcessor(), 0);
    EXPECT_EQ(MaskAt(e, kPhy5Mask0), 0x1234u);
    EXPECT_EQ(core.ResetOverParallel(), 0);
    EXPECT_EQ(MaskAt(e, kPhy5Mask0), 0xFFFFFFFFu);
}

// Either key write that gets no answer is made again; a bus cut at the second is reported.
TEST_F(ParallelResetFixture, KeyWritesThatGetNoAnswerAreMadeAgain) {
    struct Case { unsigned nth; bool cut; int result; unsigned resets; std::vector<std::string> boxes; } cases[] = {
        {1, false, 0, 2, {kDone}},
        {2, false, 0, 2, {kDone}},
        {2, true, STATUS_ARM_ERROR, 1, {kFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nth << (c.cut ? " cut" : " glitch"));
        ui.boxes.clear();
        bench.expander().FailWriteTo(0, 0);
        const unsigned resets = bench.expander().ResetCount();
        bench.expander().FailWriteTo(ARM_RESET_REG, c.nth, c.cut);
        EXPECT_EQ(core.ResetOverParallel(), c.result);
        EXPECT_EQ(bench.expander().ResetCount() - resets, c.resets);
        EXPECT_EQ(ui.BoxTexts(), c.boxes);
    }
}

TEST_F(ParallelResetFixture, NoExpanderOnTheCable) {
    bench.epp()->SetNoExpander(true);
    EXPECT_NE(core.ResetOverParallel(), 0);
    EXPECT_EQ(bench.expander().ResetCount(), 0u);
    std::vector<std::string> boxes = ui.BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("Could not connect to the Expander\n\n1. Check Parallel Port is in EPP mode", 0), 0u);
    EXPECT_EQ(boxes[1], "No Connection Found");
    EXPECT_EQ(ui.boxes[1].caption, "Application Error");
    EXPECT_EQ(log->Text(), "ERROR: No connection to Expander!!!....\n\n\nOperation terminated\n");
}

// A verified link is checked again: the command clears the flag first.
TEST_F(ParallelResetFixture, EarlierCheckDoesNotCount) {
    ASSERT_EQ(core.OpenConnection(0), 0);
    core.ConnVerified = true;
    bench.expander().SetResetVector(sim::Expander::ResetVector::Zero);
    EXPECT_NE(core.ResetOverParallel(), 0);
    EXPECT_EQ(bench.expander().ResetCount(), 0u);
    std::vector<std::string> boxes = ui.BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Wrong Target\nConnection to the Expander could not be established\n");
    EXPECT_EQ(boxes[1], "No Connection Found");
}

TEST_F(ResetFixture, SerialResetReopensTheLinkWithoutACheck) {
    EXPECT_EQ(core.ResetOverSerial(), 0);
    ASSERT_EQ(core.made.size(), 1u);
    ScriptedLink* link = core.made[0];
    EXPECT_EQ(core.LinkKind, LINK_SERIAL);
    EXPECT_EQ(link->opens, 2);
    EXPECT_EQ(KeyWrites(*link), 1);
    EXPECT_EQ(link->accesses.size(), 2u);   // and the run state read back; no link check reads
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kDone});

    // Same kind again (say after a failed check closed the port): the link is reopened.
    core.ConnVerified = true;
    EXPECT_EQ(core.ResetOverSerial(), 0);
    EXPECT_EQ(core.made.size(), 1u);
    EXPECT_EQ(link->opens, 3);
    EXPECT_FALSE(core.ConnVerified);
    EXPECT_EQ(KeyWrites(*link), 2);
}

// A port that will not open has shown its own boxes; nothing is sent and no success shown.
TEST_F(ResetFixture, SerialResetStopsWhenThePortWillNotOpen) {
    core.openStatus = -1;
    EXPECT_EQ(core.ResetOverSerial(), -1);
    ASSERT_EQ(core.made.size(), 1u);
    EXPECT_EQ(core.made[0]->opens, 1);
    EXPECT_TRUE(core.made[0]->accesses.empty());

    core.made[0]->openStatus = -1;   // the kind is current now: the reopen fails
    EXPECT_EQ(core.ResetOverSerial(), -1);
    EXPECT_EQ(core.made[0]->opens, 2);
    EXPECT_TRUE(core.made[0]->accesses.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(SerialResetBench, ResetsOverTheConsole) {
    TempFolder folder;
    folder.Write("vorlune.ini", "[SERIAL]\nSERIAL_PORT_NAME=COM7\n");
    sim::BenchOptions options;
    options.epp = false;
    options.comName = "COM7";
    sim::Bench bench(options);
    ScriptedUi ui;
    kalvexCore core(&ui);
    ASSERT_TRUE(bench.expander().Write32(kPhy5Mask0, 0x1234));
    EXPECT_EQ(core.ResetOverSerial(), 0);
    EXPECT_EQ(bench.expander().ResetCount(), 1u);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kDone});
    EXPECT_EQ(MaskAt(bench.expander(), kPhy5Mask0), 0xFFFFFFFFu);   // started with its image
}

// Over the serial console a write has no status of its own: a bus write that got no answer
// is seen only by reading the run-control byte back. The processor is halted first, as the
// SEEPROM and flash writes leave it before their reset.
TEST(SerialResetBench, ReadsTheRunStateBack) {
    sim::BenchOptions options;
    options.epp = false;
    options.comName = "COM7";
    sim::Bench bench(options);
    sim::Expander& expander = bench.expander();
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<SerialConnection>("COM7", &ui);
    core.LinkKind = LINK_SERIAL;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<int()> op;
        int result;
        uint8_t running;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"reset, glitch", [&] { expander.FailWriteTo(ARM_RESET_REG); }, [&] { return core.ResetArmProcessor(); }, 0,
         1, {}},
        {"start, glitch", [&] { expander.FailWriteTo(ARM_RUN_CONTROL_ADDR); }, [&] { return core.StartArmProcessor(); },
         0, 1, {}},
        {"menu reset, bus cut", [&] { expander.FailWriteTo(ARM_RESET_REG, 1, true); },
         [&] { return core.ResetExpanderSerial(); }, STATUS_ARM_ERROR, 0, {kArmFailed, kFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expander.FailWriteTo(0, 0);
        ASSERT_EQ(core.StopArmProcessor(), 0);
        ASSERT_EQ(expander.ArmRunControl(), 0);
        ui.boxes.clear();
        const unsigned resets = expander.ResetCount();
        c.fault();
        EXPECT_EQ(c.op(), c.result);
        EXPECT_EQ(expander.ArmRunControl(), c.running);
        EXPECT_EQ(ui.BoxTexts(), c.boxes);
        if (c.result == 0) {
            EXPECT_EQ(expander.ResetCount() - resets, c.name[0] == 'r' ? 1u : 0u);
        }
    }
}

}  // namespace
