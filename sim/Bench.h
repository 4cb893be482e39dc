// A bench: one simulated expander with its EPP register bridge on the parallel port and
// its serial console on a pseudo-terminal, listed in the port device maps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/EppBridge.h"
#include "sim/Expander.h"
#include "sim/SerialConsole.h"

namespace sim {

struct BenchOptions {
    bool defaultDevices = true;     // sim::AttachDefaultDevices on the expander (it powers it on)
    bool epp = true;                // make the EPP bridge
    uint16_t eppBase = EppBridge::kDefaultBase;
    bool installPortIo = true;      // make the bridge the process's port-I/O backend
    bool listParallelPort = true;   // "\Device\Parallel0" -> "\DosDevices\LPT1"
    bool serial = true;             // make the serial console
    std::string comName = "COM1";   // its port name; "" leaves it unregistered
};

class Bench {
public:
    explicit Bench(const BenchOptions& options = {});
    ~Bench();   // withdraws what it installed and registered
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    Expander& expander() { return *expander_; }
    EppBridge* epp() { return epp_.get(); }              // null when not made
    SerialConsole* console() { return console_.get(); }  // null when not made
    const BenchOptions& options() const { return options_; }

private:
    BenchOptions options_;
    std::unique_ptr<Expander> expander_;
    std::unique_ptr<EppBridge> epp_;
    std::unique_ptr<SerialConsole> console_;
    bool portIoInstalled_ = false;
    bool parallelListed_ = false;
};

// The process-wide default bench, made on the first call (it lives until the process
// ends).
Bench& InstallDefaultBench();

}  // namespace sim
