#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

#include "platform/Busy.h"
#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "platform/SerialPort.h"
#include "platform/Sync.h"

namespace {

using namespace std::chrono_literals;

thread_local int t_calls = 0;
void CountCall() { ++t_calls; }

// Installs the counting hook on this thread for a scope.
struct HookScope {
    HookScope() {
        t_calls = 0;
        plat::SetBusyHook(&CountCall);
    }
    ~HookScope() { plat::SetBusyHook(nullptr); }
};

struct NullPorts : plat::PortIoBackend {
    uint8_t Inp(uint16_t) override { return 0; }
    void Out(uint16_t, uint8_t) override {}
};

TEST(BusyHook, PortAccessesCallItOnEveryStridethCallOfItsThreadOnly) {
    NullPorts ports;
    plat::SetPortIoBackend(&ports);
    {
        HookScope hook;
        for (unsigned i = 0; i < 2 * plat::kBusyPointStride; ++i) {
            plat::Out32(0x378, 0);
            plat::Inp32(0x379);
        }
        EXPECT_EQ(t_calls, 4);
        int otherCalls = -1;
        std::thread other([&] {
            for (unsigned i = 0; i < 4 * plat::kBusyPointStride; ++i) plat::Inp32(0x379);
            otherCalls = t_calls;
        });
        other.join();
        EXPECT_EQ(otherCalls, 0);
    }
    for (unsigned i = 0; i < 4 * plat::kBusyPointStride; ++i) plat::Inp32(0x379);
    EXPECT_EQ(t_calls, 4);   // removed
    plat::SetPortIoBackend(nullptr);
}

// A hook that runs work of its own: each device access of that work reaches the hook at
// once (the hook can tell that it was re-entered), and the stride starts again after.
thread_local int t_nested = 0;
void HookThatAccesses() {
    static thread_local bool inside = false;
    if (inside) {
        ++t_nested;
        return;
    }
    ++t_calls;
    inside = true;
    for (int i = 0; i < 3; ++i) plat::Inp32(0x379);
    inside = false;
}

TEST(BusyHook, AccessesMadeWhileItRunsCallItAtOnce) {
    NullPorts ports;
    plat::SetPortIoBackend(&ports);
    t_calls = 0;
    t_nested = 0;
    plat::SetBusyHook(&HookThatAccesses);
    for (unsigned i = 0; i < plat::kBusyPointStride; ++i) plat::Inp32(0x379);
    EXPECT_EQ(t_calls, 1);
    EXPECT_EQ(t_nested, 3);
    for (unsigned i = 0; i < plat::kBusyPointStride - 1; ++i) plat::Inp32(0x379);
    EXPECT_EQ(t_calls, 1);
    plat::Inp32(0x379);
    EXPECT_EQ(t_calls, 2);
    EXPECT_EQ(t_nested, 6);
    plat::SetBusyHook(nullptr);
    plat::SetPortIoBackend(nullptr);
}

TEST(BusyHook, SleepsAreCutIntoPiecesOnTheRealClockAndKeepTheirLength) {
    HookScope hook;
    const auto start = std::chrono::steady_clock::now();
    plat::Sleep(100);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_GE(t_calls, 2);

    // Virtual time: one call after the whole sleep.
    plat::VirtualClock clock;
    plat::ScopedClock use(&clock);
    t_calls = 0;
    plat::Sleep(300000);
    EXPECT_EQ(t_calls, 1);
    EXPECT_EQ(clock.NowMs(), 300000u);
}

TEST(BusyHook, TimedAndEndlessWaitsCallItWhileTheyWait) {
    HookScope hook;
    plat::EventHandle event = plat::CreateAutoResetEvent();
    EXPECT_EQ(plat::WaitForEvent(event, 100), plat::WAIT_TIMEOUT);
    EXPECT_GE(t_calls, 2);

    t_calls = 0;
    std::thread setter([&] {
        std::this_thread::sleep_for(80ms);
        plat::SetEvent(event);
    });
    EXPECT_EQ(plat::WaitForEvent(event, plat::INFINITE), plat::WAIT_OBJECT_0);
    setter.join();
    EXPECT_GE(t_calls, 1);
}

TEST(BusyHook, SerialReadsThatWaitCallIt) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(name));
    plat::COMMTIMEOUTS timeouts;
    timeouts.ReadTotalTimeoutConstant = 100;
    ASSERT_TRUE(port.SetCommTimeouts(timeouts));
    HookScope hook;
    char c = 0;
    uint32_t got = 1;
    EXPECT_TRUE(port.ReadFile(&c, 1, &got));
    EXPECT_EQ(got, 0u);   // nothing came: the time-out ends the read as before
    EXPECT_GE(t_calls, 2);
    port.Close();
    close(master);
}

// The pseudo-terminal's other side: the slow hook below sends a byte through it.
int t_peer = -1;

// Runs longer than the read's time-out; the byte comes in while it runs, at its first call
// (made from the read's wait: the read itself counts down to its first call).
void SlowHookThatReceives() {
    if (++t_calls == 1) {
        EXPECT_EQ(write(t_peer, "k", 1), 1);
    }
    std::this_thread::sleep_for(150ms);
}

// A hook that takes longer than the read's time-out: a byte that came within the time-out
// is read, not reported as a time-out.
TEST(BusyHook, SerialReadGetsTheByteThatCameWhileASlowHookRan) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(name));
    plat::COMMTIMEOUTS timeouts;
    timeouts.ReadTotalTimeoutConstant = 100;
    ASSERT_TRUE(port.SetCommTimeouts(timeouts));
    t_calls = 0;
    t_peer = master;
    plat::SetBusyHook(&SlowHookThatReceives);
    char c = 0;
    uint32_t got = 0;
    EXPECT_TRUE(port.ReadFile(&c, 1, &got));
    plat::SetBusyHook(nullptr);
    EXPECT_GE(t_calls, 1);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(c, 'k');
    port.Close();
    close(master);
}

}  // namespace
