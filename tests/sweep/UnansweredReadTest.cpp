// One bus access of an operation gets no answer on the expander. Over the serial console a
// read without an answer gives all ones and no error, and a write without one is lost
// without a word; over EPP the link reports both. Every operation that reads the expander
// ends with a reported failure or with exactly what a clean run gives (its file, the text
// it shows, the expander's registers and flash): never with another result passed off as
// the expander's. When the bus stops answering for good, the console gives all ones for
// every read from then on: the operation still ends that way, and a failure comes within
// the serial bound of the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/PhyRegisters.h"
#include "src/app/EventLogHandler.h"
#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/routeTable.h"
#include "src/bootimage/zonePage.h"
#include "src/device/PhyBlocks.h"
#include "support/LinkRig.h"
#include "support/TestNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Rig = LinkRig;

// A rig with firmware images that read in seconds over the console.
struct SmallRig : LinkRig {
    explicit SmallRig(uint8_t kind) : LinkRig(kind) { SmallFirmwareImages(); }
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What an operation gave: whether it reported a failure, and the result it shows or
// leaves (a file, a text, the expander's registers) as bytes.
struct Result {
    bool failed = true;
    std::string what;
};

// A head that takes every read.
constexpr size_t kEveryRead = std::numeric_limits<size_t>::max();

struct Operation {
    const char* name;
    // Reads to leave unanswered: the first `head` and `spread` more over the rest.
    size_t head, spread;
    // Its writes select what later reads give (an index, the flash's read mode): each is
    // lost once in turn. (The zone commit's writes are the result itself.)
    bool selectingWrites;
    std::function<Result(Rig&)> run;
    // The failure is the right one: the operation may not blame the expander's contents for
    // a read that failed (empty: any failure).
    std::function<bool(const Rig&)> rightFailure;
};

std::string AsText(const std::vector<uint32_t>& words) {
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

// An upload into a file of the folder: the serial warning answered, the file as its result.
Result Upload(Rig& r, const char* name, const std::function<void()>& upload, const char* success) {
    r.ui.answers = {kx::BoxAnswer::Yes};
    r.ui.files = {r.Path(name)};
    upload();
    const Bytes file = ReadWholeFile(r.Path(name));
    Result o;
    o.failed = !Has(r.log->Text(), success);
    o.what.assign(file.begin(), file.end());
    return o;
}

// Every phy's two masks as the page's boxes would change them: a bit of the phy's own
// mask 0 and phy 32's bit flipped.
void ChangeEveryZoneMask(kalvexCore& core) {
    for (int p = 0; p < PHY_COUNT; ++p)
        core.SetZoneMasks(p, core.ZoneMask(p, 0) ^ (1u << (p % 32)), core.ZoneMask(p, 1) ^ 1u);
}

std::vector<Operation> Operations() {
    return {
        {"zone page read and commit", 30, 30, false,
         [](Rig& r) {
             r.core.ReadZoneMasks();
             // Every phy's masks changed on the page, which shows phy 5's; Commit All Changes,
             // not into the SEEPROM. (Masks committed as read would leave the registers
             // right whatever became of the write-back.)
             ChangeEveryZoneMask(r.core);
             r.ui.answers = {kx::BoxAnswer::No};
             const int st = r.core.CommitZoneMasks(5, ZoneMaskText(r.core.ZoneMask(5, 0)),
                                                   ZoneMaskText(r.core.ZoneMask(5, 1)));
             Result o;
             o.failed = st != 0;
             // The phy registers as the expander holds them (not over its bus, which may
             // no longer answer).
             std::vector<uint32_t> blocks;
             for (int p = 0; p < PHY_COUNT; ++p)
                 for (int k = 0; k < PHY_BLOCK_DWORDS; ++k) blocks.push_back(r.devices.phys->Phy(unsigned(p), 4u * k));
             o.what = AsText(blocks);
             return o;
         },
         nullptr},
        {"route table view", 30, 30, true,
         [](Rig& r) {
             std::vector<RouteTableRow> rows;
             Result o;
             o.failed = r.core.ReadRouteTableRows(false, rows) != 0;
             for (const RouteTableRow& row : rows)
                 for (const std::string& cell : RouteTableCells(row, 5)) o.what += cell + "|";
             return o;
         },
         nullptr},
        {"event-log retrieval", 20, 6, true,
         [](Rig& r) {
             EventTypeSelection all;
             all.All = true;
             r.core.RetrieveEventLog(all);
             const std::string log = r.log->Text();
             Result o;
             o.failed = Has(log, "No connection to Expander") || Has(log, "Read operation failed") ||
                        Has(log, "not consistent");
             o.what = log;
             return o;
         },
         [](const Rig& r) { return !Has(r.log->Text(), "not consistent"); }},
        {"manufacturing-region upload", 30, 8, true,
         [](Rig& r) {
             return Upload(r, "mfg.bin", [&r] { r.core.UploadMfg(); }, "Uploading MFG Image Successful");
         },
         nullptr},
        {"firmware upload", 25, 4, true,
         [](Rig& r) {
             return Upload(r, "fw.bin", [&r] { r.core.UploadFirmware(REGION_FIRMWARE); },
                           "Uploaded Firmware Successfully");
         },
         nullptr},
        {"boot-loader upload", 25, 4, false,
         [](Rig& r) {
             return Upload(r, "boot.bin", [&r] { r.core.UploadFirmware(REGION_BOOT_LOADER); },
                           "Uploaded Firmware Successfully");
         },
         nullptr},
        // The version's four bytes come late in the header: each read is left unanswered.
        {"firmware version", kEveryRead, 0, true,
         [](Rig& r) {
             r.core.FirmwareVersion();
             const std::string log = r.log->Text();
             Result o;
             o.failed = !Has(log, "...DONE");
             o.what = log;
             return o;
         },
         nullptr},
        {"register read", 10, 0, false,
         [](Rig& r) {
             r.core.ReadRegister("c0040000");
             r.core.ReadRegister("40000000");
             Result o;
             o.failed = Has(r.log->Text(), "COMMUNICATION ERROR");
             o.what = r.result->Text();
             return o;
         },
         nullptr},
        {"firmware validity test", 30, 10, true,
         [](Rig& r) {
             Result o;
             o.failed = r.core.FirmwareValidityTest() != 0;
             o.what = r.log->Text();
             return o;
         },
         // Good firmware read with a failure is not called invalid.
         [](const Rig& r) {
             const std::string log = r.log->Text();
             return !Has(log, "Signature Test Failed") && !Has(log, "CheckSum Failed");
         }},
    };
}

struct Run {
    Result result;
    std::vector<sim::BusAccess> accesses;
    std::string log;
    uint64_t msAfterCut = 0;   // virtual time from the unanswered access to the end
};

enum class Lost { Read, Write, Any };

// Runs op on a fresh bench; at > 0 leaves that bus access (1-based) without an answer, and
// with forGood every access after it too.
Run RunOperation(uint8_t link, const Operation& op, uint64_t at, bool forGood = false) {
    SmallRig r(link);
    sim::Expander& e = r.bench.expander();
    e.ClearAccesses();
    const uint64_t cutTotal = e.TotalAccesses() + at;
    if (at > 0) e.FailAccess(unsigned(at), forGood);
    std::optional<uint64_t> cutMs;
    r.clock.beforeSleep = [&] {
        if (!cutMs && at > 0 && e.TotalAccesses() >= cutTotal) cutMs = r.clock.NowMs();
    };
    Run run;
    run.result = op.run(r);
    r.clock.beforeSleep = nullptr;
    run.accesses = e.Accesses();
    run.log = r.log->Text();
    run.msAfterCut = r.clock.NowMs() - cutMs.value_or(r.clock.NowMs());
    if (at > 0 && run.result.failed && op.rightFailure && !op.rightFailure(r)) run.log = "WRONG FAILURE\n" + run.log;
    return run;
}

// The accesses of a kind to leave unanswered, as positions in a clean run's accesses: the
// first `head` of them (link check, halt, flash identification, set-up) and `spread` more
// spread evenly over the rest, the last included.
std::vector<uint64_t> Picks(const std::vector<sim::BusAccess>& accesses, Lost kind, size_t head, size_t spread) {
    std::vector<uint64_t> at;
    for (size_t i = 0; i < accesses.size(); ++i)
        if (kind == Lost::Any || (accesses[i].kind == sim::BusAccess::Read) == (kind == Lost::Read))
            at.push_back(i + 1);
    if (head >= at.size() || at.size() - head <= spread) return at;
    std::vector<uint64_t> picked(at.begin(), at.begin() + long(head));
    const size_t rest = at.size() - head;
    for (size_t k = 1; k <= spread; ++k) picked.push_back(at[head + k * (rest - 1) / spread]);
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
}

std::string Describe(const sim::BusAccess& a, uint64_t at, size_t of) {
    char text[96];
    std::snprintf(text, sizeof text, "%s of 0x%08x (access %llu of %zu) unanswered",
                  a.kind == sim::BusAccess::Read ? "read" : "write", unsigned(a.address),
                  static_cast<unsigned long long>(at), of);
    return text;
}

// Sweeps one unanswered access of a kind over an operation: a failure is reported (and is
// the right one), or the result is exactly the clean run's.
void Sweep(uint8_t link, const Operation& op, Lost kind, size_t head, size_t spread) {
    const Run clean = RunOperation(link, op, 0);
    ASSERT_FALSE(clean.result.failed) << clean.log;
    size_t falseSuccesses = 0;
    for (uint64_t at : Picks(clean.accesses, kind, head, spread)) {
        const Run run = RunOperation(link, op, at);
        const std::string what = Describe(clean.accesses[at - 1], at, clean.accesses.size());
        if (run.result.failed) {
            EXPECT_FALSE(Has(run.log, "WRONG FAILURE")) << what << ": the failure blames the expander\n" << run.log;
            continue;
        }
        if (run.result.what != clean.result.what) {
            ++falseSuccesses;
            ADD_FAILURE() << what << ": success with another result";
        }
    }
    EXPECT_EQ(falseSuccesses, 0u);
}

struct SweepCase {
    uint8_t link;
    size_t op;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << (c.link == LINK_SERIAL ? "serial, " : "EPP, ") << Operations()[c.op].name;
}

class UnansweredRead : public ::testing::TestWithParam<SweepCase> {};

TEST_P(UnansweredRead, FailsOrGivesTheCleanResult) {
    const SweepCase c = GetParam();
    const std::vector<Operation> operations = Operations();
    const Operation& op = operations[c.op];
    Sweep(c.link, op, Lost::Read, op.head, op.spread);
}

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> cases;
    for (uint8_t link : {LINK_SERIAL, LINK_EPP})
        for (size_t op = 0; op < Operations().size(); ++op) cases.push_back({link, op});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    return (info.param.link == LINK_SERIAL ? "Serial_" : "Epp_") + CamelName(Operations()[info.param.op].name);
}

INSTANTIATE_TEST_SUITE_P(Operations, UnansweredRead, ::testing::ValuesIn(AllCases()), CaseName);

class LostWrite : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LostWrite, FailsOrGivesTheCleanResult) {
    const SweepCase c = GetParam();
    const std::vector<Operation> operations = Operations();
    Sweep(c.link, operations[c.op], Lost::Write, 40, 10);
}

std::vector<SweepCase> SelectingCases() {
    std::vector<SweepCase> cases;
    const std::vector<Operation> operations = Operations();
    for (uint8_t link : {LINK_SERIAL, LINK_EPP})
        for (size_t op = 0; op < operations.size(); ++op)
            if (operations[op].selectingWrites) cases.push_back({link, op});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, LostWrite, ::testing::ValuesIn(SelectingCases()), CaseName);

// From the cut to the reported failure, at most, over the console.
constexpr uint64_t kSerialBoundMs = 5 * 60 * 1000;

// Whether the run read the bus from access `at` (1-based) on.
bool ReadsFrom(const std::vector<sim::BusAccess>& accesses, uint64_t at) {
    return std::any_of(accesses.begin() + long(at - 1), accesses.end(),
                       [](const sim::BusAccess& a) { return a.kind == sim::BusAccess::Read; });
}

// Accesses (1-based, of a run of `count`) to cut the bus at: the first 20, then 50 spread
// evenly over the rest, the last included, and 50 in growing steps from there on, closer
// together near the start, where an upload's image lies before the region's erased rest.
std::vector<uint64_t> CutPicks(size_t count) {
    constexpr uint64_t kHead = 20, kEven = 50, kGrowing = 50;
    std::vector<uint64_t> picks;
    for (uint64_t at = 1; at <= std::min<uint64_t>(kHead, count); ++at) picks.push_back(at);
    if (count > kHead) {
        const double rest = double(count - kHead);
        for (uint64_t k = 1; k <= kEven; ++k) picks.push_back(kHead + uint64_t(double(k) * rest / kEven));
        for (uint64_t k = 1; k <= kGrowing; ++k) picks.push_back(kHead + uint64_t(std::pow(rest, double(k) / kGrowing)));
    }
    std::sort(picks.begin(), picks.end());
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    return picks;
}

// The bus stops answering for good (a hung bus or processor, a part gone) at sampled
// accesses of an operation over the console, writes included: every read from then on
// gives all ones. The operation reports the right failure within the bound, or ends with
// exactly the clean run's result, and either way reads on no longer than the bound after
// the cut (an erased area reads all ones too: the right result, over a dead bus).
void SweepCuts(const Operation& op) {
    const Run clean = RunOperation(LINK_SERIAL, op, 0);
    ASSERT_FALSE(clean.result.failed) << clean.log;
    const std::vector<uint64_t> cuts = CutPicks(clean.accesses.size());
    size_t falseSuccesses = 0, lateFailures = 0, lateSuccesses = 0;
    for (uint64_t at : cuts) {
        const Run run = RunOperation(LINK_SERIAL, op, at, true);
        const std::string what = Describe(clean.accesses[at - 1], at, clean.accesses.size()) + " and every later one";
        if (!run.result.failed) {
            if (run.result.what != clean.result.what) {
                ++falseSuccesses;
                ADD_FAILURE() << what << ": success with another result";
            } else if (run.msAfterCut > kSerialBoundMs && ReadsFrom(run.accesses, at)) {
                // Read on for that long, every value all ones, and nothing seen. (Writes
                // alone get no status over the console: a lost one goes unseen.)
                ++lateSuccesses;
                ADD_FAILURE() << what << ": the clean result, " << run.msAfterCut / 1000 << " s after the cut";
            }
            continue;
        }
        EXPECT_FALSE(Has(run.log, "WRONG FAILURE")) << what << ": the failure blames the expander\n" << run.log;
        if (run.msAfterCut > kSerialBoundMs) {
            ++lateFailures;
            ADD_FAILURE() << what << ": the failure came " << run.msAfterCut / 1000 << " s after the cut";
        }
    }
    EXPECT_EQ(falseSuccesses, 0u) << "of " << cuts.size() << " cuts";
    EXPECT_EQ(lateFailures, 0u) << "of " << cuts.size() << " cuts";
    EXPECT_EQ(lateSuccesses, 0u) << "of " << cuts.size() << " cuts";
}

class DeadBus : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DeadBus, FailsInTimeOrGivesTheCleanResult) { SweepCuts(Operations()[GetParam().op]); }

std::vector<SweepCase> SerialCases() {
    std::vector<SweepCase> cases;
    for (size_t op = 0; op < Operations().size(); ++op) cases.push_back({LINK_SERIAL, op});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, DeadBus, ::testing::ValuesIn(SerialCases()), CaseName);

// ---- the zone commit's write-back over a bus that stops ----

struct CommitRun {
    int status = 0;
    bool written = false;   // the expander holds every block as committed
    std::vector<std::string> boxes;
    std::vector<sim::BusAccess> accesses;   // of the commit
    uint64_t msAfterCut = 0;
};

// The page as built over the console, every phy's masks changed, then Commit All Changes
// answered No; at > 0: the bus stops answering for good at the commit's access at (1-based).
CommitRun CommitWithBusCut(uint64_t at) {
    LinkRig r(LINK_SERIAL);
    r.core.ReadZoneMasks();
    EXPECT_TRUE(r.core.ZoneBlocksValid) << r.Log();
    ChangeEveryZoneMask(r.core);
    const std::vector<uint32_t> committed(r.core.PhyRegisterBlocks, r.core.PhyRegisterBlocks + PHY_BLOCK_WORDS);
    sim::Expander& e = r.bench.expander();
    e.ClearAccesses();
    const uint64_t cutTotal = e.TotalAccesses() + at;
    if (at > 0) e.FailAccess(unsigned(at), true);
    std::optional<uint64_t> cutMs;
    r.clock.beforeSleep = [&] {
        if (!cutMs && at > 0 && e.TotalAccesses() >= cutTotal) cutMs = r.clock.NowMs();
    };
    r.ui.answers = {kx::BoxAnswer::No};
    CommitRun run;
    run.status = r.core.CommitZoneMasks(0, ZoneMaskText(r.core.ZoneMask(0, 0)), ZoneMaskText(r.core.ZoneMask(0, 1)));
    r.clock.beforeSleep = nullptr;
    run.msAfterCut = r.clock.NowMs() - cutMs.value_or(r.clock.NowMs());
    run.accesses = e.Accesses();
    run.boxes = r.ui.BoxTexts();
    run.written = true;
    for (int p = 0; p < PHY_COUNT; ++p)
        for (int k = 0; k < PHY_BLOCK_DWORDS; ++k)
            run.written = run.written && r.devices.phys->Phy(unsigned(p), 4u * k) == committed[size_t(PhyBlockIndex(p, 4u * k))];
    return run;
}

// Over the console the zone commit only writes, and a write to a bus that no longer answers
// is answered by the console all the same. The bus stops for good at sampled writes of the
// write-back of masks that differ from what the expander holds: each commit reports its
// failure within the serial bound of the cut; the clean commit writes every block.
TEST(DeadBusWriteBack, ZoneCommitFailsInTimeWhereverTheBusStops) {
    const CommitRun clean = CommitWithBusCut(0);
    ASSERT_EQ(clean.status, 0);
    ASSERT_TRUE(clean.written);
    EXPECT_EQ(clean.boxes, std::vector<std::string>{ZONE_SAVE_QUESTION});
    std::vector<uint64_t> writes;   // the write-back's writes among the commit's accesses
    for (size_t i = 0; i < clean.accesses.size(); ++i)
        if (clean.accesses[i].kind == sim::BusAccess::Write) writes.push_back(i + 1);
    ASSERT_EQ(writes.size(), size_t(PHY_BLOCK_WORDS));
    // The first writes, those around the end of the first block, and 40 spread evenly over
    // the rest, the last included.
    std::vector<size_t> picks = {0, 1, 2, 254, 255, 256, 257};
    for (size_t k = 1; k <= 40; ++k) picks.push_back(257 + k * (writes.size() - 1 - 257) / 40);
    size_t failures = 0, falseSuccesses = 0;
    uint64_t latestMs = 0;
    for (size_t w : picks) {
        const CommitRun run = CommitWithBusCut(writes[w]);
        const std::string what = "the bus stopped at write " + std::to_string(w + 1) + " of the write-back";
        if (run.status == 0) {
            ++falseSuccesses;
            ADD_FAILURE() << what << ": success, " << (run.written ? "the masks written" : "the masks not written");
            continue;
        }
        ++failures;
        EXPECT_EQ(run.boxes.back(), "Could not write the phy registers to the Expander....\n") << what;
        EXPECT_LE(run.msAfterCut, kSerialBoundMs) << what << ": the failure came " << run.msAfterCut / 1000 << " s after";
        latestMs = std::max(latestMs, run.msAfterCut);
    }
    RecordProperty("cuts", int(picks.size()));
    RecordProperty("reported_failures", int(failures));
    RecordProperty("false_successes", int(falseSuccesses));
    RecordProperty("latest_failure_ms_after_cut", std::to_string(latestMs));
    EXPECT_EQ(falseSuccesses, 0u) << "of " << picks.size() << " cuts";
}

}  // namespace
