// Over the serial console a write that gets no answer on the bus is lost without a word.
// When it is the route table's load command, the data registers keep the entry loaded
// before it. The register view, with each load of a few entries lost in turn, shows the
// clean run's rows or reports its failure: never another entry's data as this one's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/RouteTable.h"
#include "src/bootimage/routeTable.h"
#include "support/LinkRig.h"

namespace {

// Entries whose neighbours differ in each way a stale load can show: the first entry in
// use (the registers still hold their power-on zeros), another address after it, the
// same address with other phys, an entry not in use after one in use and one in use after
// one that is not, two alike, and the table's last entry.
void LoadTable(sim::RouteTable& table) {
    table.SetEntry(0, {0x5000C50000000100ULL, 0x000000F0, 0});
    table.SetEntry(1, {0x5000C50000000101ULL, 0x000000F0, 0});
    table.SetEntry(2, {0x5000C50000000101ULL, 0x00000F00, 0x1});
    table.SetEntry(5, {0x5000C50000000105ULL, 1u << 3, 0});
    table.SetEntry(6, {0x5000C50000000105ULL, 1u << 3, 0});
    table.SetEntry(1023, {0x5000C500000003FFULL, 0, 0x8});
}
// The entries whose loads are lost in turn.
const unsigned kLostEntries[] = {0, 1, 2, 3, 4, 5, 6, 7, 1022, 1023};

struct ViewRun {
    int status = 0;
    std::string rows;                       // every row's cells
    std::vector<sim::BusAccess> accesses;   // of the view
};

// The view over the console; at > 0 the view's bus access at (1-based) gets no answer.
ViewRun RunView(uint64_t at) {
    LinkRig r(LINK_SERIAL);
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(r.bench.expander(), table);
    LoadTable(*table);
    sim::Expander& e = r.bench.expander();
    e.ClearAccesses();
    if (at > 0) e.FailAccess(unsigned(at));
    std::vector<RouteTableRow> rows;
    ViewRun run;
    run.status = r.core.ReadRouteTableRows(false, rows);
    for (const RouteTableRow& row : rows)
        for (const std::string& cell : RouteTableCells(row, 5)) run.rows += cell + "|";
    run.accesses = e.Accesses();
    return run;
}

TEST(RouteLoadLost, EachLostLoadShowsTheCleanRowsOrFails) {
    const ViewRun clean = RunView(0);
    ASSERT_EQ(clean.status, 0);
    EXPECT_EQ(clean.rows,
              "0|5000c50000000100|    NA  | NA |   4     5     6     7  |"
              "1|5000c50000000101|    NA  | NA |   4     5     6     7  |"
              "2|5000c50000000101|    NA  | NA |   8     9     10     11  32  |"
              "5|5000c50000000105|    NA  | NA |   3  |"
              "6|5000c50000000105|    NA  | NA |   3  |"
              "1023|5000c500000003ff|    NA  | NA |35  |");

    // Every load command of the chosen entries in the clean run, each lost in its own run.
    std::vector<std::pair<unsigned, uint64_t>> loads;   // (entry, access)
    uint32_t selected = 0;
    for (size_t i = 0; i < clean.accesses.size(); ++i) {
        const sim::BusAccess& a = clean.accesses[i];
        if (a.kind != sim::BusAccess::Write) continue;
        if (a.address == ROUTE_TABLE_INDEX_REG) selected = a.value;
        if (a.address != ROUTE_TABLE_COMMAND_REG) continue;
        for (unsigned entry : kLostEntries)
            if (entry == selected) loads.emplace_back(entry, i + 1);
    }
    ASSERT_GE(loads.size(), std::size(kLostEntries));
    size_t failures = 0, falseSuccesses = 0;
    for (auto [entry, at] : loads) {
        const ViewRun run = RunView(at);
        if (run.status != 0) {
            ++failures;
            continue;
        }
        if (run.rows != clean.rows) {
            ++falseSuccesses;
            ADD_FAILURE() << "entry " << entry << "'s load (access " << at << ") lost: success with the rows\n"
                          << run.rows;
        }
    }
    RecordProperty("runs", int(loads.size()));
    RecordProperty("reported_failures", int(failures));
    RecordProperty("false_successes", int(falseSuccesses));
    EXPECT_EQ(falseSuccesses, 0u) << "of " << loads.size() << " runs";
}

}  // namespace
