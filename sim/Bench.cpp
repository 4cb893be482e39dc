/*
 * Builds a bench from its options: a new expander, optionally with the default devices, the EPP
 * bridge, installed as the port-I/O backend and listed as the LPT1 parallel port, and the serial
 * console. The destructor withdraws only what the flags record as installed. InstallDefaultBench
 * makes one bench that is never freed and puts its expander behind the default host system.
 */
#include "sim/Bench.h"

#include "sim/host/HostSystem.h"

#include "platform/PortIo.h"
#include "platform/Registry.h"
#include "sim/DefaultDevices.h"

namespace sim {

namespace {
constexpr const char* kParallelDevice = "\\Device\\Parallel0";
constexpr const char* kParallelPortName = "\\DosDevices\\LPT1";
}  // namespace

Bench::Bench(const BenchOptions& options)
    : options_(options), expander_(std::make_unique<Expander>()) {
    if (options_.defaultDevices) AttachDefaultDevices(*expander_);
    if (options_.epp) {
        epp_ = std::make_unique<EppBridge>(*expander_, options_.eppBase);
        if (options_.installPortIo) {
            plat::SetPortIoBackend(epp_.get());
            portIoInstalled_ = true;
        }
        if (options_.listParallelPort) {
            plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, kParallelDevice, kParallelPortName);
            parallelListed_ = true;
        }
    }
    if (options_.serial) console_ = std::make_unique<SerialConsole>(*expander_, options_.comName);
}

Bench::~Bench() {
    // The backend is cleared only while it is still this bridge, so a backend installed later by
    // other code stays in place.
    if (portIoInstalled_ && plat::GetPortIoBackend() == epp_.get()) plat::SetPortIoBackend(nullptr);
    if (parallelListed_) plat::RegDeleteValue(plat::PARALLEL_PORTS_KEY, kParallelDevice);
    // The console and the bridge both hold the expander and are released before it.
    console_.reset();
    epp_.reset();
}

Bench& InstallDefaultBench() {
    // Never destroyed: page threads may still use it while the process ends.
    static Bench* bench = [] {
        Bench* b = new Bench();
        // The same expander sits behind the default host adapter (SMP and in band).
        InstallDefaultHostSystem(&b->expander());
        return b;
    }();
    return *bench;
}

}  // namespace sim
