// Register accesses over a console that answers each command a steady time late: console
// commands and virtual time per access and per transaction (the link's pauses and its
// waits for replies owed to earlier sends). At 15 ms and below a reply is there at the first
// look; above it each command is won by a resend.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/device/SerialConnection.h"
#include "support/ConsoleRig.h"
#include "support/ScriptedUi.h"

namespace {

void BM_SerialAccessesAtASteadyLatency(benchmark::State& state) {
    const auto latencyMs = uint32_t(state.range(0));
    constexpr uint32_t kWords = 16;
    double ms = 0, commands = 0, failed = 0;
    for (auto _ : state) {
        ConsoleRig rig;
        sim::SerialConsole& console = rig.console;
        SerialConnection& link = rig.link;
        plat::VirtualClock& clock = rig.clock;
        console.SetReplyLatency(latencyMs);
        const uint64_t startMs = clock.NowMs();
        const size_t startCommands = console.CommandCount();
        failed = 0;
        for (uint32_t i = 0; i < kWords; ++i) {
            uint32_t v = 0;
            uint8_t b = 0;
            failed += link.ReadDword(0x2000 + 4 * i, &v) != 0;
            failed += link.ReadByte(0x2000 + 4 * i + 1, &b) != 0;
            failed += link.WriteDword(0x3000 + 4 * i, i) != 0;
            failed += link.WriteByte(0x3100 + i, uint8_t(i)) != 0;
        }
        ms = double(clock.NowMs() - startMs);
        commands = double(console.CommandCount() - startCommands);
    }
    state.counters["virtual_ms_per_access"] = ms / (4 * kWords);
    state.counters["commands_per_access"] = commands / (4 * kWords);
    // A dword read or write is 10 transactions (pokes and peeks), a byte read or write 7.
    state.counters["virtual_ms_per_transaction"] = ms / (34 * kWords);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_SerialAccessesAtASteadyLatency)
    ->Arg(0)->Arg(16)->Arg(40)->Arg(100)->Arg(285)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
