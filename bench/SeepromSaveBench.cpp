// "Save to Binary File" of a SEEPROM image over each link: the boot record, then the
// option-record stream behind it. Over the serial console virtual seconds and console
// commands; over EPP and SMP link accesses and virtual seconds (TimedLink's cost per
// access). Images: the bench's own (253 bytes), longer ones with many option records
// (LongSeepromImage), up to the longest the default slot takes (2043 bytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sim/SeepromChip.h"
#include "support/LinkRig.h"
#include "support/LongSeepromImage.h"

namespace {

void SaveImage(benchmark::State& state, uint8_t kind) {
    const size_t length = size_t(state.range(0));
    const std::vector<uint8_t> image = length == 253 ? sim::DefaultSeepromImage(0) : LongSeepromImage(length);
    double ms = 0, units = 0;
    for (auto _ : state) {
        LinkRig rig(kind);
        rig.devices.seeprom->Load(64, image);
        rig.ui.files = {rig.Path("image.rxp")};
        auto* timed = dynamic_cast<TimedLink*>(rig.core.PtrConnHandle.get());
        const uint64_t startMs = rig.clock.NowMs();
        const uint64_t startUnits = kind == LINK_SERIAL ? rig.bench.console()->CommandCount() : timed->accesses;
        if (rig.core.SaveSeepromToBinaryFile() != 0 || ReadWholeFile(rig.Path("image.rxp")) != image) {
            state.SkipWithError(("the save failed:\n" + rig.Log()).c_str());
            return;
        }
        ms = double(rig.clock.NowMs() - startMs);
        units = double((kind == LINK_SERIAL ? rig.bench.console()->CommandCount() : timed->accesses) - startUnits);
    }
    state.counters["virtual_s"] = ms / 1000;
    state.counters[kind == LINK_SERIAL ? "console_commands" : "link_accesses"] = units;
}

void BM_SerialSeepromSave(benchmark::State& state) { SaveImage(state, LINK_SERIAL); }
void BM_EppSeepromSave(benchmark::State& state) { SaveImage(state, LINK_EPP); }
void BM_SmpSeepromSave(benchmark::State& state) { SaveImage(state, LINK_INBAND_SMP); }

BENCHMARK(BM_SerialSeepromSave)->Arg(253)->Arg(653)->Arg(1153)->Arg(2043)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EppSeepromSave)->Arg(253)->Arg(653)->Arg(1153)->Arg(2043)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SmpSeepromSave)->Arg(253)->Arg(653)->Arg(1153)->Arg(2043)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
