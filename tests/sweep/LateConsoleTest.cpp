// A console whose replies come late, from inside the link's pause after a command to beyond
// its last resend: every read gives the value on the bus or fails, a write that succeeds
// has reached the bus and one that fails has left at most its own value there. A console
// that answers within the link's resends answers every access; one that answers after
// them answers none (each command's replies come after its last look, and the next
// command waits for them). A console that answers within the pause costs what one
// answering at once costs.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/device/SerialConnection.h"
#include "support/ConsoleRig.h"
#include "support/ScriptedUi.h"

namespace {

constexpr uint32_t kReadBase = 0x2000;
constexpr uint32_t kWriteBase = 0x3000;
constexpr uint32_t kWords[] = {0x11223344, 0xA5C3E1F0, 0x00FF00FF, 0x7E8D9CAB, 0xFFFFFFFE};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr uint32_t kOld = 0x0BADCAFE;   // what the written dwords hold before

struct Tally {
    int reads = 0, readsFailed = 0, writes = 0, writesFailed = 0;
    size_t commands = 0;
    uint64_t ms = 0;
};

// Reads each word twice (dword, then a byte of it) and writes each one back elsewhere, with
// the console's replies latencyMs late; checks every value on the way.
Tally RunAccesses(uint32_t latencyMs) {
    ConsoleRig rig;
    EXPECT_EQ(rig.opened, 0);
    sim::Expander& e = rig.e;
    sim::SerialConsole& console = rig.console;
    SerialConnection& link = rig.link;
    plat::VirtualClock& clock = rig.clock;
    for (uint32_t i = 0; i < kWordCount; ++i) {
        EXPECT_TRUE(e.Write32(kReadBase + 4 * i, kWords[i]));
        EXPECT_TRUE(e.Write32(kWriteBase + 4 * i, kOld));
    }
    console.SetReplyLatency(latencyMs);
    const uint64_t startMs = clock.NowMs();
    const size_t startCommands = console.CommandCount();

    Tally run;
    for (uint32_t i = 0; i < kWordCount; ++i) {
        SCOPED_TRACE(i);
        uint32_t v = 0;
        ++run.reads;
        if (link.ReadDword(kReadBase + 4 * i, &v) == 0)
            EXPECT_EQ(v, kWords[i]);
        else
            ++run.readsFailed;
        uint8_t b = 0;
        const uint32_t lane = (i + 1) % 4;
        ++run.reads;
        if (link.ReadByte(kReadBase + 4 * i + lane, &b) == 0)
            EXPECT_EQ(b, uint8_t(kWords[i] >> (8 * lane)));
        else
            ++run.readsFailed;
    }
    for (uint32_t i = 0; i < kWordCount; ++i) {
        SCOPED_TRACE(i);
        ++run.writes;
        const uint32_t address = kWriteBase + 4 * i;
        const bool ok = i % 2 ? link.WriteDword(address, kWords[i]) == 0
                              : link.WriteByte(address + 2, uint8_t(kWords[i] >> 16)) == 0;
        const uint32_t written = i % 2 ? kWords[i] : (kOld & 0xFF00FFFF) | (kWords[i] & 0x00FF0000);
        uint32_t bus = 0;
        e.Read32(address, bus);
        if (ok) {
            EXPECT_EQ(bus, written);
        } else {
            ++run.writesFailed;
            EXPECT_TRUE(bus == kOld || bus == written) << std::hex << bus;
        }
    }
    // Nothing else on the bus changed.
    for (uint32_t i = 0; i < kWordCount; ++i) {
        uint32_t bus = 0;
        e.Read32(kReadBase + 4 * i, bus);
        EXPECT_EQ(bus, kWords[i]);
    }
    uint32_t after = 0;
    e.Read32(kWriteBase + 4 * kWordCount, after);
    EXPECT_EQ(after, 0u);
    run.commands = console.CommandCount() - startCommands;
    run.ms = clock.NowMs() - startMs;
    return run;
}

struct LateCase {
    uint32_t latencyMs;
    bool answered;   // every access succeeds; else every access fails
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.latencyMs << " ms, " << (c.answered ? "answered" : "not answered");
}

class LateConsole : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateConsole, ReadsAreRightOrFailAndWritesReachTheBus) {
    const LateCase c = GetParam();
    const Tally run = RunAccesses(c.latencyMs);
    if (c.answered) {
        EXPECT_EQ(run.readsFailed, 0);
        EXPECT_EQ(run.writesFailed, 0);
    } else {
        EXPECT_EQ(run.readsFailed, run.reads);
        EXPECT_EQ(run.writesFailed, run.writes);
    }
    if (c.latencyMs <= 15) {
        const Tally atOnce = RunAccesses(0);
        EXPECT_EQ(run.commands, atOnce.commands);
        EXPECT_EQ(run.ms, atOnce.ms);
    }
}

// The link's last read for a reply is 285 ms after the first send. Beyond that, replies
// owed to a failed command would come in during the tries of later ones (700 and 1920 ms).
INSTANTIATE_TEST_SUITE_P(Latencies, LateConsole,
                         ::testing::Values(LateCase{5, true}, LateCase{15, true}, LateCase{16, true},
                                           LateCase{20, true}, LateCase{40, true}, LateCase{50, true},
                                           LateCase{60, true}, LateCase{100, true}, LateCase{200, true},
                                           LateCase{285, true}, LateCase{286, false}, LateCase{400, false},
                                           LateCase{700, false}, LateCase{1920, false}),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                             return "Ms" + std::to_string(info.param.latencyMs);
                         });

}  // namespace

namespace {

// A console that stalls for a while and then answers at once again: the replies it owes to
// a command that failed meanwhile come in during the tries of the next ones, and no read
// takes one of them for its own.
TEST(LateConsoleStall, AReadAfterAFailedCommandTakesItsOwnReply) {
    ConsoleRig rig;
    sim::SerialConsole& console = rig.console;
    SerialConnection& link = rig.link;
    ASSERT_TRUE(link.PokeRegister(5, 0x3C));
    console.SetReplyLatency(700);
    EXPECT_FALSE(link.PokeRegister(4, 0x11));
    console.SetReplyLatency(5);
    int answered = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t value = link.PeekRegister(5);
        if (link.ReadFailed) continue;
        ++answered;
        EXPECT_EQ(value, 0x3C);
    }
    EXPECT_GE(answered, 2);
}

}  // namespace
