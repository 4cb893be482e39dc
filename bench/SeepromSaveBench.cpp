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

// The option-record stream of the longest image over the console, read as the parser now
// reads it (pieces of up to 256 bytes) and field by field (each 3-byte header and 4-byte
// word a SEEPROM read of its own, as before the pieces): the same records, side by side.
void BM_SerialOptionRecordStream(benchmark::State& state) {
    const bool fieldByField = state.range(0) != 0;
    const std::vector<uint8_t> image = LongSeepromImage(2043);
    double ms = 0, commands = 0, items = 0;
    for (auto _ : state) {
        LinkRig rig(LINK_SERIAL);
        rig.devices.seeprom->Load(64, image);
        kalvexCore& core = rig.core;
        // A read longer than a field is refused without a bus access: the parser then
        // makes only its own exact reads.
        const OptionStreamReader read = [&core, fieldByField](uint8_t* buffer, uint32_t offset, uint32_t count) {
            if (fieldByField && count > 4) return -1;
            return core.SeepromReadBytes(buffer, offset, int(count));
        };
        if (core.InitI2cInterface(1) != 0) {
            state.SkipWithError("the controller did not initialise");
            return;
        }
        const uint64_t startMs = rig.clock.NowMs();
        const size_t startCommands = rig.bench.console()->CommandCount();
        if (core.ReadOptionRecordsFrom(read, 64 + BOOT_RECORD_SIZE, SEEPROM_SIZE) != 0) {
            state.SkipWithError(("the stream was not read:\n" + rig.Log()).c_str());
            return;
        }
        ms = double(rig.clock.NowMs() - startMs);
        commands = double(rig.bench.console()->CommandCount() - startCommands);
        items = double(core.OptionItemList.size());
    }
    state.counters["virtual_s"] = ms / 1000;
    state.counters["console_commands"] = commands;
    state.counters["items"] = items;
}
BENCHMARK(BM_SerialOptionRecordStream)->ArgName("field_by_field")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
