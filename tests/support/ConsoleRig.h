// The serial link to a bench's console on a virtual clock, the console answering in the
// caller's thread (ConsolePort); no parallel port, and no port listed.
#pragma once
#include <memory>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/device/SerialConnection.h"
#include "support/ConsolePort.h"
#include "support/ScriptedUi.h"

struct ConsoleRig {
    static sim::BenchOptions Options() {
        sim::BenchOptions o;
        o.epp = false;
        o.comName = "";
        return o;
    }
    ConsoleRig() { opened = link.Open(); }

    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{Options()};
    sim::Expander& e = bench.expander();
    sim::SerialConsole& console = *bench.console();
    ScriptedUi ui;
    SerialConnection link{"COM1", &ui, std::make_unique<ConsolePort>(console)};
    int opened = -1;   // what Open returned
};
