/*
 * Tests kalvexCore's log and message-box output, ARM run control, the ISTWI address read and the
 * connection check, plus the free helpers for expander addresses, sense data, serial port names
 * and hex entry. Most tests use a fixture that wires the core to a ScriptedUi, which records boxes
 * and returns queued answers, to an in-memory log window, and to a ScriptedLink that replays
 * queued (status, value) reads and records every access. Each test queues replies, calls the core,
 * then checks the accesses, box texts and log text. The run-control retry test drives a simulated
 * expander on a virtual clock instead.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "sim/Expander.h"
#include "src/device/kalvexCore.h"
#include "support/ExpanderLink.h"
#include "support/ScriptedLink.h"
#include "support/ScriptedUi.h"

namespace {

struct CoreFixture : ::testing::Test {
    ScriptedUi ui;
    // The core gets the fixture's ui, so every box it raises lands in ui.boxes for the tests to
    // inspect.
    kalvexCore core{&ui};
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    // Ownership of the link moves into the core in SetUp; this raw pointer lets the tests keep
    // scripting reads and inspecting accesses afterwards.
    ScriptedLink* link = nullptr;

    void SetUp() override {
        core.PtrTextCtrl = log;
        auto l = std::make_unique<ScriptedLink>();
        // Taken before the move, since l is empty once it has been moved into PtrConnHandle.
        link = l.get();
        core.PtrConnHandle = std::move(l);
        // EPP is the default here; CheckConnectionAdviceByLinkKind switches it to show that the
        // advice text depends on LinkKind.
        core.LinkKind = LINK_EPP;
    }
};

TEST_F(CoreFixture, LogMessageKinds) {
    // Error and warning messages get a prefix and a trailer line, info gets only a prefix and a
    // newline, and plain text, like the unknown kind 7, passes through unchanged.
    struct Case { int kind; const char* expected; } cases[] = {
        {LOG_ERROR, "ERROR: x\n\nOperation terminated\n"},
        {LOG_WARNING, "WARNING: x\n\nPlease check the system\n"},
        {LOG_INFO, "INFO: x\n"},
        {LOG_PLAIN, "x"},
        {7, "x"},
    };
    for (const Case& c : cases) {
        // The window accumulates text, so it is cleared before each case to compare only that
        // case's output.
        log->Clear();
        core.LogMessage(c.kind, "%s", "x");
        EXPECT_EQ(log->Text(), c.expected) << "kind " << c.kind;
    }
}

TEST_F(CoreFixture, LogMessageCutsLongTextTo511Characters) {
    std::string big(600, 'a');
    core.LogMessage(LOG_INFO, "%s", big.c_str());
    std::string text = log->Text();
    ASSERT_EQ(text.substr(0, 6), "INFO: ");
    // The 600 'a's come back as 511 characters after the 6-character "INFO: " prefix, so the
    // message is cut rather than overflowing.
    EXPECT_EQ(text.size() - 6, 511u);
}

// With no log window, both writing and clearing fall back to an error box, one per call and in
// call order.
TEST_F(CoreFixture, NoLogWindowShowsABoxInstead) {
    core.PtrTextCtrl.reset();
    core.LogMessage(LOG_INFO, "lost");
    core.ClearLog();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Log can not be written !!");
    EXPECT_EQ(ui.boxes[0].caption, "Application Error");
    EXPECT_EQ(ui.boxes[1].text, "Log entries can't be cleared !!");
}

// Each case gets a fresh ScriptedUi with exactly one queued answer; the box's result maps that
// answer to a MSGBOX_ code. Unknown kind 9 gets the default caption, an Ok button and no icon.
TEST(MessageBoxKinds, CaptionButtonsIconAndResult) {
    using B = kx::BoxButtons;
    using I = kx::BoxIcon;
    using A = kx::BoxAnswer;
    struct Case { int kind; const char* caption; B buttons; I icon; A answer; int result; } cases[] = {
        {MSG_ERROR, "Application Error", B::Ok, I::Error, A::Ok, MSGBOX_OK},
        {MSG_WARNING, "Application Warning", B::OkCancel, I::Exclamation, A::Cancel, MSGBOX_CANCEL},
        {MSG_WARNING, "Application Warning", B::OkCancel, I::Exclamation, A::Ok, MSGBOX_OK},
        {MSG_CONFIRM, "Confirm Operation", B::YesNo, I::Question, A::Yes, MSGBOX_YES},
        {MSG_CONFIRM, "Confirm Operation", B::YesNo, I::Question, A::No, MSGBOX_NO},
        {MSG_INFO, "Kalvex", B::Ok, I::Information, A::Ok, MSGBOX_OK},
        {MSG_ERROR_CONFIRM, "Application Error", B::YesNo, I::Error, A::No, MSGBOX_NO},
        {MSG_SUCCESS_CONFIRM, "Operation Successful", B::YesNo, I::Question, A::Yes, MSGBOX_YES},
        {9, "Kalvex", B::Ok, I::None, A::Ok, MSGBOX_OK},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        ui.answers.push_back(c.answer);
        // The "n=%d" format with 5 checks that the text is printf-formatted before it reaches the
        // box.
        EXPECT_EQ(ShowMessageBox(&ui, c.kind, "n=%d", 5), c.result) << "kind " << c.kind;
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, c.caption);
        EXPECT_EQ(ui.boxes[0].text, "n=5");
        EXPECT_EQ(ui.boxes[0].buttons, c.buttons);
        EXPECT_EQ(ui.boxes[0].icon, c.icon);
    }
}

TEST_F(CoreFixture, DeviceFailuresAreShownTwiceWithTheSameText) {
    // A nonzero write status makes every write on the link fail.
    link->writeStatus = 1;
    // A pointer-to-member table lets one loop drive all three run-control operations.
    struct Case { int (kalvexCore::*op)(); const char* text; int status; } cases[] = {
        {&kalvexCore::StartArmProcessor, "Failed to start the Expander on board ARM Processor.\n\n", STATUS_ARM_ERROR},
        {&kalvexCore::StopArmProcessor, "Failed to stop the Expander on board ARM Processor.\n\n", STATUS_ARM_ERROR},
        {&kalvexCore::ResetArmProcessor, "Failed to Reset the Expander on board ARM Processor.\n\n", STATUS_ARM_ERROR},
    };
    for (const Case& c : cases) {
        ui.boxes.clear();
        log->Clear();
        EXPECT_EQ((core.*c.op)(), c.status);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, c.text);
        // The box text and the log text match: the log wraps the same text in the LOG_ERROR prefix
        // and trailer.
        EXPECT_EQ(log->Text(), std::string("ERROR: ") + c.text + "\n\nOperation terminated\n");
    }
    ui.boxes.clear();
    EXPECT_EQ(core.ResetFlash(0x80000), STATUS_FLASH_ERROR);
    EXPECT_EQ(ui.BoxTexts().at(0), "Failed to reset on board Flash.\n\n");
    ui.boxes.clear();
    log->Clear();
    core.ReportNoMemory(4096);
    EXPECT_EQ(ui.BoxTexts().at(0), "Could not get 4096 bytes of memory.\n\n");
    // The message's own trailing "\n\n" plus the error trailer's leading "\n\n" give four newlines
    // in a row.
    EXPECT_EQ(log->Text(), "ERROR: Could not get 4096 bytes of memory.\n\n\n\nOperation terminated\n");
}

TEST_F(CoreFixture, ArmAndFlashWritesGoToTheirRegisters) {
    link->reads = {{0, 1}, {0, 0}, {0, 1}};   // the run-control byte reads back: running, halted, running
    EXPECT_EQ(core.StartArmProcessor(), 0);
    EXPECT_EQ(core.StopArmProcessor(), 0);
    EXPECT_EQ(core.ResetArmProcessor(), 0);
    // ResetFlash writes 0xF0 at FLASH_WINDOW_BASE plus the given offset and reads nothing back,
    // which is why the last expected access is a single write.
    EXPECT_EQ(core.ResetFlash(0x40000), 0);
    // A start, a halt and a reset read the run state back.
    const struct { char kind; uint32_t address; uint32_t value; } expected[] = {
        {'B', ARM_RUN_CONTROL_ADDR, 1}, {'b', ARM_RUN_CONTROL_ADDR, 1}, {'B', ARM_RUN_CONTROL_ADDR, 0},
        {'b', ARM_RUN_CONTROL_ADDR, 0}, {'w', ARM_RESET_REG, ARM_RESET_KEY}, {'b', ARM_RUN_CONTROL_ADDR, 1},
        {'B', FLASH_WINDOW_BASE + 0x40000, 0xF0},
    };
    // Asserted, not merely expected, so that the indexing below cannot run past the recorded
    // accesses.
    ASSERT_EQ(link->accesses.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(link->accesses[i].kind, expected[i].kind) << i;
        EXPECT_EQ(link->accesses[i].address, expected[i].address) << i;
        EXPECT_EQ(link->accesses[i].value, expected[i].value) << i;
    }
    EXPECT_TRUE(ui.boxes.empty());
}

// A start or reset counts once the run-control byte reads back 1: a write that got no
// answer is made again, a read that got none is asked again without another reset, and
// only when every try failed is the failure reported (with the same text as before).
TEST(ArmRunControl, StartAndResetRetryUntilTheProcessorRuns) {
    enum Op { Start, Reset };
    struct Case {
        const char* name;
        Op op;
        uint8_t kind;
        // Applied after the initial halt and ClearAccesses, so only the operation under test meets
        // the fault.
        std::function<void(sim::Expander&)> fault;
        int result;
        // The run-control byte expected afterwards: 1 after success, 0 when every try failed.
        uint8_t running;
        unsigned resets;
        size_t writes;   // of the run control or the reset register
        size_t reads;    // of the run control
    };
    const uint32_t run = ARM_RUN_CONTROL_ADDR, reset = ARM_RESET_REG;
    // Worked cases: one failed write is retried, giving 2 writes and 1 read; a write that keeps
    // failing is tried 3 times with nothing read; a failed read-back (the second access) is read
    // again, giving 1 write and 2 reads, with no second reset.
    const Case cases[] = {
        {"start", Start, LINK_EPP, [](sim::Expander&) {}, 0, 1, 0, 1, 1},
        {"start, write glitch", Start, LINK_EPP, [&](sim::Expander& e) { e.FailWriteTo(run); }, 0, 1, 0, 2, 1},
        {"start, bus cut", Start, LINK_EPP, [&](sim::Expander& e) { e.FailWriteTo(run, 1, true); },
         STATUS_ARM_ERROR, 0, 0, 3, 0},
        {"reset", Reset, LINK_SERIAL, [](sim::Expander&) {}, 0, 1, 1, 1, 1},
        {"reset, write glitch", Reset, LINK_EPP, [&](sim::Expander& e) { e.FailWriteTo(reset); }, 0, 1, 1, 2, 1},
        {"reset, read-back glitch", Reset, LINK_EPP, [](sim::Expander& e) { e.FailAccess(2); }, 0, 1, 1, 1, 2},
        {"reset, bus cut", Reset, LINK_SERIAL, [&](sim::Expander& e) { e.FailWriteTo(reset, 1, true); },
         STATUS_ARM_ERROR, 0, 0, 3, 0},
        // The SMP link's status is the expander's own answer: one write, nothing read.
        {"start over SMP", Start, LINK_INBAND_SMP, [](sim::Expander&) {}, 0, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is installed for the whole case, so any waits between retries pass on virtual
        // time.
        plat::VirtualClock clock;
        plat::ScopedClock useClock(&clock);
        sim::Expander expander;
        ScriptedUi ui;
        kalvexCore core(&ui);
        auto log = std::make_shared<MemoryTextWindow>();
        core.PtrTextCtrl = log;
        core.PtrConnHandle = std::make_unique<ExpanderLink>(expander);
        core.LinkKind = c.kind;
        // Halting first means a start or reset has to move the run byte from 0 to 1; clearing the
        // accesses afterwards leaves only the operation's own accesses to count.
        ASSERT_EQ(core.StopArmProcessor(), 0);
        expander.ClearAccesses();
        c.fault(expander);
        EXPECT_EQ(c.op == Start ? core.StartArmProcessor() : core.ResetArmProcessor(), c.result);
        EXPECT_EQ(expander.ArmRunControl(), c.running);
        EXPECT_EQ(expander.ResetCount(), c.resets);
        size_t writes = 0, reads = 0;
        for (const sim::BusAccess& a : expander.Accesses()) {
            if (a.kind == sim::BusAccess::Write) ++writes;
            else ++reads;
            // Every read targets the run-control byte; writes go to it for a start and to the
            // reset register for a reset.
            EXPECT_TRUE(a.kind == sim::BusAccess::Read ? a.address == run : a.address == (c.op == Start ? run : reset));
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(reads, c.reads);
        // A success leaves the UI and the log untouched.
        if (c.result == 0) {
            EXPECT_TRUE(ui.boxes.empty());
            EXPECT_TRUE(log->Text().empty());
        } else {
            const char* text = c.op == Start ? "Failed to start the Expander on board ARM Processor.\n\n"
                                             : "Failed to Reset the Expander on board ARM Processor.\n\n";
            EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{text});
            EXPECT_EQ(log->Text(), std::string("ERROR: ") + text + "\n\nOperation terminated\n");
        }
    }
}

// Only bits 3:2 of the register can be set: a word with any other bit set (all ones from
// an unanswered read over the serial console) is read again, five reads in all.
TEST_F(CoreFixture, IstwiAddressIsBits3To2) {
    // Worked values: 0x8 gives 2 and 0xC gives 3. 0x10 has bit 4 set, so it is read again and the
    // following 0 gives 0 after 2 reads. Five reads of all ones give up before the sixth reply is
    // used. A failed read ends the call at once.
    struct Case {
        std::deque<std::pair<int, uint32_t>> reads;
        int result;
        uint8_t address;   // 9: untouched
        size_t accesses;
    } cases[] = {
        {{{0, 0x00000008}}, 0, 2, 1},
        {{{0, 0x0000000C}}, 0, 3, 1},
        {{{0, 0xFFFFFFFF}, {0, 0xFFFFFFF8}, {0, 0x00000004}}, 0, 1, 3},
        {{{0, 0x00000010}, {0, 0x00000000}}, 0, 0, 2},
        {{{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 0x00000004}},
         STATUS_ISTWI_ERROR, 9, 5},
        {{{1, 0}}, STATUS_ISTWI_ERROR, 9, 1},
        {{{0, 0xFFFFFFFF}, {1, 0}}, STATUS_ISTWI_ERROR, 9, 2},
    };
    for (const Case& c : cases) {
        link->reads = c.reads;
        link->accesses.clear();
        // 9 does not fit in two bits, so it can only survive if the call never wrote the address.
        uint8_t address = 9;
        EXPECT_EQ(core.GetIstwiAddress(&address), c.result);
        EXPECT_EQ(address, c.address);
        ASSERT_EQ(link->accesses.size(), c.accesses);
        for (const auto& a : link->accesses) EXPECT_EQ(a.address, ISTWI_ADDRESS_REG);
    }
    // ISTWI failures are returned as a status only; no box is raised.
    EXPECT_TRUE(ui.boxes.empty());
}

// Once ConnVerified is set, CheckConnection returns true without touching the link.
TEST_F(CoreFixture, CheckConnectionTrustsAVerifiedLink) {
    core.ConnVerified = true;
    EXPECT_TRUE(core.CheckConnection());
    EXPECT_TRUE(link->accesses.empty());
}

TEST_F(CoreFixture, CheckConnectionPassesOnTheFifthRead) {
    // Four failed reads and then an accepted word: the probe reads the reset vector up to five
    // times and stops at the first good answer.
    link->reads = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0xE3A0F020}};
    EXPECT_TRUE(core.CheckConnection());
    EXPECT_TRUE(core.ConnVerified);
    EXPECT_EQ(link->accesses.size(), 5u);
    for (auto& a : link->accesses) EXPECT_EQ(a.address, ARM_RESET_VECTOR_ADDR);
    // A successful check leaves the link open.
    EXPECT_EQ(link->closes, 0);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(CoreFixture, CheckConnectionStopsAtTheFirstGoodRead) {
    link->reads = {{0, 0xE3A0F540}};
    EXPECT_TRUE(core.CheckConnection());
    EXPECT_EQ(link->accesses.size(), 1u);
}

// A read that succeeds but returns all zeros or all ones counts as the wrong target: the link is
// closed once, ConnVerified stays false, and the box text differs from the log text.
TEST_F(CoreFixture, CheckConnectionRefusesAWrongTarget) {
    for (uint32_t word : {0x00000000u, 0xFFFFFFFFu}) {
        link->reads = {{0, word}};
        link->closes = 0;
        ui.boxes.clear();
        log->Clear();
        // Reset every round so that each call actually probes the link instead of trusting an
        // earlier result.
        core.ConnVerified = false;
        EXPECT_FALSE(core.CheckConnection());
        EXPECT_FALSE(core.ConnVerified);
        EXPECT_EQ(link->closes, 1);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Wrong Target\nConnection to the Expander could not be established\n");
        EXPECT_EQ(log->Text(), "ERROR: No connection to Expander!!!....\n\n\nOperation terminated\n");
    }
}

TEST_F(CoreFixture, CheckConnectionAdviceByLinkKind) {
    struct Case { uint8_t kind; const char* advice; } cases[] = {
        {LINK_EPP, "Could not connect to the Expander\n\n1. Check Parallel Port is in EPP mode\n"
                   "2. Your LPT port is connected to the Expander via straight cable\n3. Parallel cable is disconnected\n"},
        {LINK_SERIAL, "Could not connect to the Expander\n\n1. Check Serial Port device configuration\n"
                      "2. Your Serial port is connected to the Expander via straight cable\n3. Serial cable is disconnected\n"},
    };
    for (const Case& c : cases) {
        core.LinkKind = c.kind;
        // Five failed reads exhaust the probe; the advice box then names the port type selected by
        // LinkKind.
        link->reads.assign(5, {1, 0});
        link->accesses.clear();
        ui.boxes.clear();
        EXPECT_FALSE(core.CheckConnection());
        EXPECT_EQ(link->accesses.size(), 5u);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, c.advice);
        EXPECT_EQ(ui.boxes[0].caption, "Application Error");
    }
}

// IsValidExpanderAddress returns 0 for a valid address and -1 otherwise; the cases sit on both
// sides of each range edge, for example 0x404FFFFC valid and 0x40500000 invalid.
TEST(ExpanderAddress, Validity) {
    struct Case { uint32_t address; int valid; } cases[] = {
        {0x00000000, 0}, {0x1FFFFFFF, 0}, {0x20000000, -1}, {0x3FFFFFFF, -1}, {0x40000000, 0},
        {0x404FFFFC, 0}, {0x40500000, -1}, {0x40EFFFFF, -1}, {0x40F00000, 0}, {0x4FFFFFFF, 0},
        {0x50000000, -1}, {0x7FFFFFFF, -1}, {0x80000000, 0}, {0x90000000, -1}, {0xA0000000, 0},
        {0xB001C000, 0}, {0xCFFFFFFF, 0}, {0xD0000000, -1}, {0xE0000000, -1}, {0xFFFFFFFF, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidExpanderAddress(c.address), c.valid) << std::hex << c.address;
}

TEST(SenseData, Text) {
    struct Case { uint8_t b0, key, asc; const char* text; } cases[] = {
        {0xF0, 0x25, 0x24, "ASC : SCSI3_ASC_INVALID_FIELD_IN_CDB"},
        {0x70, 5, 0x20, "Error Code : SCSI3_ERRCODE_CURRENT_ERRORS \nSenseKey : SCSI3_SENSEKEY_ILLEGAL_REQUEST \n"
                        "ASC : SCSI3_ASC_INVALID_COMMAND_OP_CODE"},
        {0x71, 15, 0x29, "Error Code : SCSI3_ERRCODE_DEFERRED_ERRORS \nSenseKey : SCSI3_SENSEKEY_RESERVED \n"
                         "ASC : SCSI3_ASC_POWER_ON_OR_BUS_RESET"},
        {0x80, 0, 0x01, "Error Code : SCSI3_ERRCODE_VALID_BIT \nSenseKey : SCSI3_SENSEKEY_NO_SENSE \n"},
        {0x7F, 16, 0x55, "Error Code : SD_Error_Code_MASK \n"},
        {0x00, 0xFF, 0x03, ""},
    };
    for (const Case& c : cases) {
        // DecodeSenseData writes into the caller's buffer, and a first byte of 0 leaves it an
        // empty string.
        char out[200];
        DecodeSenseData(c.b0, c.key, c.asc, out);
        EXPECT_STREQ(out, c.text);
    }
}

// The key is cleared before and after the test so that neither this test nor others see leftover
// values.
TEST(SerialPortNames, EnumeratesTheDeviceMap) {
    plat::RegClearKey(plat::SERIALCOMM_KEY);
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial0", "COM1");
    plat::RegSetDwordValue(plat::SERIALCOMM_KEY, "\\Device\\Odd", 7);
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial1", "COM12");
    // The buffer starts as "junk" to show that a failed lookup still empties the name.
    char name[32] = "junk";
    EXPECT_EQ(GetSerialPortName(name, sizeof name, 0), 0);
    EXPECT_STREQ(name, "COM1");
    EXPECT_EQ(GetSerialPortName(name, sizeof name, 1), -1);   // not a string value
    EXPECT_STREQ(name, "");
    EXPECT_EQ(GetSerialPortName(name, sizeof name, 2), 0);
    EXPECT_STREQ(name, "COM12");
    EXPECT_EQ(GetSerialPortName(name, sizeof name, 3), -1);
    EXPECT_STREQ(name, "");
    plat::RegClearKey(plat::SERIALCOMM_KEY);
}

TEST(HexEntry, Rule) {
    // Leading blanks and an optional 0x or 0X are skipped, and parsing stops at the first non-hex
    // character, so "12g4" gives 0x12; text with no hex digits, including a bare "0x", gives 0.
    struct Case { const char* text; uint32_t value; } cases[] = {
        {"", 0}, {"   ", 0}, {"zz", 0}, {"0x", 0}, {"40f00000", 0x40F00000}, {"0X40F00000", 0x40F00000},
        {"  0x1aB", 0x1AB}, {"12g4", 0x12}, {"0xc0000200 junk", 0xC0000200},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexEntry(c.text), c.value) << c.text;
}

}  // namespace
