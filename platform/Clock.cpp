/*
 * Routes every sleep and tick through one process-wide clock pointer, and uses a function-local
 * real clock on steady_clock when none is installed. Sleep checks the calling thread's busy hook:
 * a virtual clock sleeps once and then calls the hook, while a real clock sleeps in slices with
 * the hook called after each.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Busy.h"

namespace plat {

namespace {

class RealClock : public Clock {
public:
    void Sleep(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Truncates the 64-bit count, so the tick wraps to 0 every 2^32 ms.
    uint32_t GetTickCount() override { return static_cast<uint32_t>(NowMs()); }
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

RealClock& TheRealClock() {
    static RealClock clock;
    return clock;
}

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& CurrentClock() {
    // Acquire pairs with the release store in SetClock, so a clock built before being installed is
    // seen fully built here.
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : TheRealClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

void Sleep(uint32_t ms) {
    Clock& clock = CurrentClock();
    if (!GetBusyHook()) return clock.Sleep(ms);
    if (clock.IsVirtual()) {
        clock.Sleep(ms);
        BusyWait();
        return;
    }
    // In pieces, with the busy hook between them: the pause is at least as long.
    while (ms > 0) {
        // For ms = 45 the pieces are 20, 20 and 5, giving three hook calls; ms = 0 sleeps nothing
        // and calls no hook.
        const uint32_t piece = ms < kBusySliceMs ? ms : kBusySliceMs;
        clock.Sleep(piece);
        ms -= piece;
        BusyWait();
    }
}

uint32_t GetTickCount() { return CurrentClock().GetTickCount(); }

void VirtualClock::Sleep(uint32_t ms) {
    slept_.fetch_add(ms, std::memory_order_relaxed);
    now_.fetch_add(ms, std::memory_order_acq_rel);
    // Let other threads run: a polling loop must not race virtual time ahead of them.
    std::this_thread::yield();
}

uint32_t VirtualClock::GetTickCount() { return static_cast<uint32_t>(NowMs()); }

uint64_t VirtualClock::NowMs() { return now_.load(std::memory_order_acquire); }

void VirtualClock::Advance(uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

void VirtualClock::AdvanceTo(uint64_t t) {
    uint64_t cur = now_.load(std::memory_order_acquire);
    // A failed exchange reloads cur, so the loop ends once now reaches t, even when another thread
    // moved it further; time never goes back.
    while (cur < t && !now_.compare_exchange_weak(cur, t, std::memory_order_acq_rel)) {
    }
}

uint64_t VirtualClock::SleptMs() const { return slept_.load(std::memory_order_relaxed); }

// Saves the raw installed pointer, so a null (the real clock) is restored as null.
ScopedClock::ScopedClock(Clock* clock) : previous_(g_clock.load(std::memory_order_acquire)) {
    SetClock(clock);
}

ScopedClock::~ScopedClock() { SetClock(previous_); }

}  // namespace plat
