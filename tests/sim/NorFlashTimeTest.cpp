// The flash's operations run for their time whether or not the driver reads their status:
// a command written after an operation's time is up is taken, one written while it runs
// is not.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Clock.h"
#include "sim/Expander.h"
#include "sim/NorFlash.h"

namespace {

using sim::NorFlash;
using sim::NorFlashConfig;

struct Bus {
    explicit Bus(NorFlashConfig config) : flash(std::make_shared<NorFlash>(config)) {
        expander.Map(sim::kFlashWindowBase, sim::kFlashWindowSize, flash);
    }
    void W(uint32_t offset, uint8_t v) { ASSERT_TRUE(expander.Write8(sim::kFlashWindowBase + offset, v)); }
    uint8_t R(uint32_t offset) {
        uint8_t v = 0;
        EXPECT_TRUE(expander.Read8(sim::kFlashWindowBase + offset, v));
        return v;
    }
    sim::Expander expander;
    std::shared_ptr<NorFlash> flash;
};

// Intel, busy in milliseconds: a read array written while the program runs is ignored
// (the part stays in status mode); written after its time, without a status read between,
// it is taken.
TEST(NorFlashTime, AnIntelProgramEndsWithoutAStatusRead) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    Bus bus(NorFlashConfig::Intel2MB());
    bus.flash->SetBusyTime({0, 10}, {0, 0}, {0, 0});
    bus.W(0x1000, 0x40);
    bus.W(0x1000, 0x3C);
    bus.W(0, 0xFF);
    clock.Advance(10);
    bus.W(0, 0xFF);
    EXPECT_TRUE(bus.flash->InReadArray());
    EXPECT_EQ(bus.R(0x1000), 0x3C);
}

// AMD, busy in milliseconds: a write during the busy time is ignored, one after it is a
// command again (here the next program).
TEST(NorFlashTime, AnAmdProgramEndsWhenItsTimeIsUp) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    Bus bus(NorFlashConfig::AmdBottomBoot2MB());
    bus.flash->SetBusyTime({0, 10}, {0, 0}, {0, 0});
    auto program = [&](uint32_t a, uint8_t v) {
        bus.W(0xAAA, 0xAA);
        bus.W(0x555, 0x55);
        bus.W(0xAAA, 0xA0);
        bus.W(a, v);
    };
    program(0x10, 0x12);
    program(0x20, 0x34);   // while the first runs: ignored
    clock.Advance(10);
    program(0x30, 0x56);   // after its time: the first has ended, this one starts
    clock.Advance(10);
    bus.W(0, 0xF0);
    EXPECT_EQ(bus.R(0x10), 0x12);
    EXPECT_EQ(bus.R(0x20), 0xFF);
    EXPECT_EQ(bus.R(0x30), 0x56);
}

}  // namespace
