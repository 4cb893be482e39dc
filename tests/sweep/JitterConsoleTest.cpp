// A console whose replies come late by a different amount each time (a seeded spread), with
// and without an echo of each command: a reply owed to an earlier send may still be on its
// way when the next command is made. Every read gives the value on the bus or fails; every
// write reaches the bus once or fails, having left at most its own value there; a SEEPROM
// page write that succeeds has written its page, and one that fails has changed nothing
// outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/SeepromChip.h"
#include "src/device/SerialConnection.h"
#include "support/ConsoleRig.h"
#include "support/ScriptedUi.h"
#include "support/TestNames.h"
#include "support/TransferRig.h"

namespace {

using Spread = sim::SerialConsole::ReplyTiming::Spread;

struct JitterCase {
    const char* name;
    Spread spread;
    uint32_t ms;        // steady part (exponential) or mean (uniform)
    uint32_t meanMs;    // exponential part
    uint32_t percent;   // uniform half width
    bool echo;
};

void PrintTo(const JitterCase& c, std::ostream* os) { *os << c.name; }

sim::SerialConsole::ReplyTiming TimingOf(const JitterCase& c, uint64_t seed) {
    sim::SerialConsole::ReplyTiming t;
    t.spread = c.spread;
    t.ms = c.ms;
    t.meanMs = c.meanMs;
    t.percent = c.percent;
    t.seed = seed;
    return t;
}

struct Outcome {
    int accesses = 0, failed = 0, wrong = 0;
};

constexpr uint32_t kReadBase = 0x2000;
constexpr uint32_t kWriteBase = 0x3000;
constexpr uint32_t kWords = 33;   // 132 accesses a run
constexpr uint32_t kOld = 0x0BADCAFE;

uint32_t WordAt(uint32_t i) { return 0x01000193u * (i + 1) ^ 0xA5A5F00Fu; }

// Each word read as a dword and as a byte, then written back elsewhere as a dword and as a
// byte; what is on the bus checked after each.
Outcome RunAccesses(const JitterCase& c, uint64_t seed) {
    ConsoleRig rig;
    EXPECT_EQ(rig.opened, 0);
    sim::Expander& e = rig.e;
    sim::SerialConsole& console = rig.console;
    SerialConnection& link = rig.link;
    for (uint32_t i = 0; i < kWords; ++i) {
        EXPECT_TRUE(e.Write32(kReadBase + 4 * i, WordAt(i)));
        EXPECT_TRUE(e.Write32(kWriteBase + 8 * i, kOld));
        EXPECT_TRUE(e.Write32(kWriteBase + 8 * i + 4, kOld));
    }
    console.SetEcho(c.echo);
    console.SetReplyTiming(TimingOf(c, seed));

    Outcome out;
    auto writesTo = [&](uint32_t address) {
        int n = 0;
        for (const sim::BusAccess& a : e.Accesses())
            if (a.kind == sim::BusAccess::Write && (a.address & ~3u) == address) ++n;
        return n;
    };
    for (uint32_t i = 0; i < kWords; ++i) {
        SCOPED_TRACE(i);
        const uint32_t word = WordAt(i);
        uint32_t v = 0;
        ++out.accesses;
        if (link.ReadDword(kReadBase + 4 * i, &v) != 0) ++out.failed;
        else if (v != word) ++out.wrong;
        const uint32_t lane = i % 4;
        uint8_t b = 0;
        ++out.accesses;
        if (link.ReadByte(kReadBase + 4 * i + lane, &b) != 0) ++out.failed;
        else if (b != uint8_t(word >> (8 * lane))) ++out.wrong;

        const uint32_t dwordAt = kWriteBase + 8 * i;
        e.ClearAccesses();
        ++out.accesses;
        const bool dwordOk = link.WriteDword(dwordAt, word) == 0;
        uint32_t bus = 0;
        e.Read32(dwordAt, bus);
        const int dwordWrites = writesTo(dwordAt);
        if (!dwordOk) ++out.failed;
        if (dwordOk ? bus != word || dwordWrites != 1 : (bus != kOld && bus != word) || dwordWrites > 1) ++out.wrong;

        const uint32_t byteAt = dwordAt + 4;
        e.ClearAccesses();
        ++out.accesses;
        const bool byteOk = link.WriteByte(byteAt + lane, uint8_t(word)) == 0;
        const uint32_t written = (kOld & ~(0xFFu << (8 * lane))) | (uint32_t(uint8_t(word)) << (8 * lane));
        e.Read32(byteAt, bus);
        const int byteWrites = writesTo(byteAt);
        if (!byteOk) ++out.failed;
        if (byteOk ? bus != written || byteWrites != 1 : (bus != kOld && bus != written) || byteWrites > 1) ++out.wrong;
    }
    for (uint32_t i = 0; i < kWords; ++i) {
        uint32_t bus = 0;
        e.Read32(kReadBase + 4 * i, bus);
        if (bus != WordAt(i)) ++out.wrong;
    }
    return out;
}

// One SEEPROM page written through the controller (page 0x040: its first bytes hold the
// image's signature); the rest of the part is compared with what it held.
Outcome RunPageWrite(const JitterCase& c, uint64_t seed) {
    TransferRig rig(LINK_SERIAL);
    const std::vector<uint8_t> before = rig.devices.seeprom->Contents(0, SEEPROM_SIZE);
    uint8_t page[SEEPROM_PAGE_SIZE];
    for (int i = 0; i < SEEPROM_PAGE_SIZE; ++i) page[i] = uint8_t(0x5A ^ (i * 7));
    sim::SerialConsole& console = *rig.bench.console();
    console.SetEcho(c.echo);
    console.SetReplyTiming(TimingOf(c, seed));
    const uint32_t at = 0x40;
    Outcome out;
    out.accesses = 1;
    const bool ok = rig.core.InitI2cInterface(1) == 0 && rig.core.SeepromWriteBytes(page, at, SEEPROM_PAGE_SIZE) == 0;
    const std::vector<uint8_t> after = rig.devices.seeprom->Contents(0, SEEPROM_SIZE);
    if (!ok) ++out.failed;
    for (uint32_t i = 0; i < uint32_t(SEEPROM_SIZE); ++i) {
        const bool inPage = i >= at && i < at + SEEPROM_PAGE_SIZE;
        if (!inPage && after[i] != before[i]) ++out.wrong;
        if (inPage && ok && after[i] != page[i - at]) ++out.wrong;
    }
    return out;
}

class JitterConsole : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterConsole, ReadsAreRightOrFailAndWritesAreMadeOnceOrFail) {
    const JitterCase& c = GetParam();
    Outcome total;
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        const Outcome run = RunAccesses(c, seed);
        total.accesses += run.accesses;
        total.failed += run.failed;
        total.wrong += run.wrong;
    }
    std::printf("%s: %d accesses, %d failed, %d wrong\n", c.name, total.accesses, total.failed, total.wrong);
    EXPECT_EQ(total.wrong, 0);
}

TEST_P(JitterConsole, APageWriteChangesItsPageOnly) {
    const JitterCase& c = GetParam();
    for (uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const Outcome run = RunPageWrite(c, seed);
        EXPECT_EQ(run.wrong, 0) << (run.failed ? "failed" : "succeeded");
    }
}

const JitterCase kJitter[] = {
    {"exponential 2 + 5 ms", Spread::Exponential, 2, 5, 0, false},
    {"exponential 2 + 15 ms", Spread::Exponential, 2, 15, 0, false},
    {"exponential 2 + 20 ms", Spread::Exponential, 2, 20, 0, false},
    {"exponential 2 + 40 ms", Spread::Exponential, 2, 40, 0, false},
    {"exponential 2 + 100 ms", Spread::Exponential, 2, 100, 0, false},
    {"exponential 2 + 300 ms", Spread::Exponential, 2, 300, 0, false},
    {"exponential 2 + 40 ms echoed", Spread::Exponential, 2, 40, 0, true},
    {"uniform 20 ms 20 percent", Spread::Uniform, 20, 0, 20, false},
    {"uniform 40 ms 20 percent", Spread::Uniform, 40, 0, 20, false},
    {"uniform 40 ms 50 percent", Spread::Uniform, 40, 0, 50, false},
    {"uniform 100 ms 50 percent", Spread::Uniform, 100, 0, 50, false},
    {"uniform 150 ms 50 percent", Spread::Uniform, 150, 0, 50, false},
    {"uniform 300 ms 50 percent", Spread::Uniform, 300, 0, 50, false},
    {"uniform 20 ms 20 percent echoed", Spread::Uniform, 20, 0, 20, true},
    {"uniform 60 ms 20 percent echoed", Spread::Uniform, 60, 0, 20, true},
};

INSTANTIATE_TEST_SUITE_P(Spreads, JitterConsole, ::testing::ValuesIn(kJitter),
                         [](const ::testing::TestParamInfo<JitterCase>& info) {
                             return CamelName(info.param.name);
                         });

}  // namespace
