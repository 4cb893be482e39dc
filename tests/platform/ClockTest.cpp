/*
 * Tests the clock and port I/O switches. A ScopedClock makes its virtual clock current for its
 * scope, nested scopes stack, and the outer clock returns when the inner scope ends. Sleep on a
 * virtual clock advances its time instead of waiting. Port reads with no backend installed give
 * 0xFF and writes are dropped; an installed backend gets every access until it is removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Clock.h"
#include "platform/PortIo.h"

namespace {

TEST(Clock, VirtualClockAndScopes) {
    plat::VirtualClock outer, inner;
    {
        plat::ScopedClock s1(&outer);
        plat::Sleep(1500);
        EXPECT_EQ(plat::GetTickCount(), 1500u);
        {
            plat::ScopedClock s2(&inner);
            plat::Sleep(7);
            EXPECT_EQ(plat::GetTickCount(), 7u);
        }
        EXPECT_EQ(&plat::CurrentClock(), &outer);
        outer.Advance(500);
        outer.AdvanceTo(100);  // never backwards
        EXPECT_EQ(outer.NowMs(), 2000u);
        outer.AdvanceTo(0x100000005ull);
        EXPECT_EQ(plat::GetTickCount(), 5u);  // the tick wraps, NowMs does not
        EXPECT_EQ(outer.NowMs(), 0x100000005ull);
        // SleptMs counts only the 1500 ms of Sleep on this clock, not the 500 from Advance or the
        // inner clock's 7.
        EXPECT_EQ(outer.SleptMs(), 1500u);
    }
    EXPECT_FALSE(plat::CurrentClock().IsVirtual());
}

// Reads return the port number plus one, so reading 0x37A gives 0x7B. Every write is recorded in
// order.
class RecordingPorts : public plat::PortIoBackend {
public:
    uint8_t Inp(uint16_t port) override { return static_cast<uint8_t>(port + 1); }
    void Out(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(PortIo, BackendOrFloatingBus) {
    EXPECT_EQ(plat::Inp32(0x379), 0xFF);
    plat::Out32(0x378, 0x12);  // dropped
    RecordingPorts ports;
    plat::SetPortIoBackend(&ports);
    EXPECT_EQ(plat::Inp32(0x37A), 0x7B);
    plat::Out32(0x37C, 0x55);
    plat::SetPortIoBackend(nullptr);
    EXPECT_EQ(plat::Inp32(0x37A), 0xFF);
    // Only the write made while the backend was installed is recorded; the one at 0x378 was made
    // before.
    ASSERT_EQ(ports.writes.size(), 1u);
    EXPECT_EQ(ports.writes[0], (std::pair<uint16_t, uint8_t>{0x37C, 0x55}));
}

}  // namespace
