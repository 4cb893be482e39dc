// The register route-table view over EPP with 128 and with all 1024 entries in use (no
// boot record read): the time from the menu command to the end of its handler (the table
// read and the page built) and to the end of the window's next repaint, and the
// process's CPU time for it. The previous page is removed before the clock starts.
// Measured on an 8-core machine under load, median of 5, two rounds alternating with the
// build before (a static text per cell) in one run: 128 entries 173/176 ms -> 44/44 ms,
// 1024 entries 6389/6641 ms -> 68/45 ms until painted.
#include <cstdio>
#include <memory>

#include "bench/gui/GuiBench.h"
#include "sim/Bench.h"
#include "sim/RouteTable.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace guibench {

namespace {

// entries in use, spread over the table; every entry routes over a port of four phys.
void FillTable(sim::RouteTable& table, unsigned entries) {
    table.Clear();
    for (unsigned k = 0; k < entries; ++k) {
        const unsigned index = k * sim::kRouteTableEntries / entries;
        const unsigned firstPhy = (k % 9) * 4;
        sim::RouteEntry e;
        e.sasAddress = 0x5000C50000000000ULL + 0x1001ULL * index;
        e.phyMask0 = firstPhy < 32 ? 0xFu << firstPhy : 0;
        e.phyMask1 = firstPhy < 32 ? 0 : 0xFu;
        table.SetEntry(index, e);
    }
}

void SendMenu(kalvexFrame* frame, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(frame);
    frame->ProcessWindowEvent(e);
}

}  // namespace

int RouteTableBench(kalvexFrame* frame, sim::Bench& bench, int runs) {
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(bench.expander(), table);
    PaintWatch paints(frame);
    if (!paints.Ok()) {
        std::fprintf(stderr, "no draw signal\n");
        return 1;
    }
    Answers answers;
    answers.Register();
    int result = 0;
    std::printf("Route-table view over EPP (register view, no boot record), median of %d runs\n", runs);
    std::printf("  %-16s %10s %11s %8s\n", "entries in use", "built ms", "painted ms", "CPU ms");
    for (unsigned entries : {128u, 1024u}) {
        FillTable(*table, entries);
        std::vector<double> built, painted, cpu;
        for (int i = 0; i < runs; ++i) {
            frame->BeginPage();
            frame->PtrDisplayPanel->Layout();
            Flush();
            paints.WaitAfter(WallClock::now(), 500);
            const unsigned loads = table->Loads();
            const double c0 = CpuMs();
            const WallClock::time_point t0 = WallClock::now();
            SendMenu(frame, ID_EPP_ROUTE_TABLE);
            const WallClock::time_point t1 = WallClock::now();
            const WallClock::time_point t2 = paints.WaitAfter(t1);
            const double c2 = CpuMs();
            if (table->Loads() - loads != sim::kRouteTableEntries) {
                std::fprintf(stderr, "the view did not read the table\n");
                result = 1;
            }
            built.push_back(Ms(t1 - t0));
            painted.push_back(Ms(t2 - t0));
            cpu.push_back(c2 - c0);
        }
        std::printf("  %-16u %10.0f %11.0f %8.0f\n", entries, MedianOf(built), MedianOf(painted), MedianOf(cpu));
    }
    std::printf("built: until the menu command returned (table read, page made); painted: until the\n"
                "window's next repaint after it had ended; CPU: the process's, over the same time\n");
    answers.Unregister();
    frame->BeginPage();
    Flush();
    return result;
}

}  // namespace guibench
