// Reads over the serial console, where a read of all ones may be no answer and is read
// once more: virtual seconds of the link's own pauses (15 ms a console command, the
// console answering at once) and console commands, per operation. An erased flash area
// reads all ones.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/routeTable.h"
#include "support/LinkRig.h"

namespace {

void Report(benchmark::State& state, double virtualMs, double commands) {
    state.counters["virtual_s"] = virtualMs / 1000;
    state.counters["console_commands"] = commands;
}

template <typename Operation>
void MeasureSerial(benchmark::State& state, Operation operation) {
    double ms = 0, commands = 0;
    for (auto _ : state) {
        LinkRig rig(LINK_SERIAL);
        rig.SmallFirmwareImages();
        const uint64_t startMs = rig.clock.NowMs();
        const size_t startCommands = rig.bench.console()->CommandCount();
        if (!operation(rig)) {
            state.SkipWithError(("the operation failed:\n" + rig.Log()).c_str());
            return;
        }
        ms = double(rig.clock.NowMs() - startMs);
        commands = double(rig.bench.console()->CommandCount() - startCommands);
    }
    Report(state, ms, commands);
}

// The firmware region holds a 4 KB image; the upload reads the whole region (256 KB), the
// rest of it erased.
void BM_SerialUploadOfAMostlyErasedRegion(benchmark::State& state) {
    MeasureSerial(state, [](LinkRig& r) {
        r.ui.answers = {kx::BoxAnswer::Yes};
        r.ui.files = {r.Path("fw.bin")};
        r.core.UploadFirmware(REGION_FIRMWARE);
        return r.Log().find("Uploaded Firmware Successfully") != std::string::npos;
    });
}
BENCHMARK(BM_SerialUploadOfAMostlyErasedRegion)->Unit(benchmark::kMillisecond)->Iterations(1);

// The default manufacturing region (64 KB).
void BM_SerialMfgUpload(benchmark::State& state) {
    MeasureSerial(state, [](LinkRig& r) {
        r.ui.answers = {kx::BoxAnswer::Yes};
        r.ui.files = {r.Path("mfg.bin")};
        r.core.UploadMfg();
        return r.Log().find("Uploading MFG Image Successful") != std::string::npos;
    });
}
BENCHMARK(BM_SerialMfgUpload)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SerialFirmwareVersion(benchmark::State& state) {
    MeasureSerial(state, [](LinkRig& r) {
        r.core.FirmwareVersion();
        return r.Log().find("...DONE") != std::string::npos;
    });
}
BENCHMARK(BM_SerialFirmwareVersion)->Unit(benchmark::kMillisecond)->Iterations(1);

// The zone page's read of the 36 phy register blocks.
void BM_SerialZoneRead(benchmark::State& state) {
    MeasureSerial(state, [](LinkRig& r) {
        r.core.ReadZoneMasks();
        return r.core.ZoneBlocksValid;
    });
}
BENCHMARK(BM_SerialZoneRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// The route-table view of the register window: 1024 entries.
void BM_SerialRouteTableView(benchmark::State& state) {
    MeasureSerial(state, [](LinkRig& r) {
        std::vector<RouteTableRow> rows;
        return r.core.ReadRouteTableRows(false, rows) == 0;
    });
}
BENCHMARK(BM_SerialRouteTableView)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
