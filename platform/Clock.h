// One clock for every sleep and tick in the program. Tests install a virtual clock so
// that long waits cost nothing.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t ms) = 0;
    // Milliseconds since an arbitrary start; wraps like the Windows tick count.
    virtual uint32_t GetTickCount() = 0;
    // Milliseconds as a 64-bit count (never wraps); timed waits use it.
    virtual uint64_t NowMs() = 0;
    virtual bool IsVirtual() const { return false; }
};

// The process-wide clock. nullptr restores the real clock.
Clock& CurrentClock();
void SetClock(Clock* clock);

// With a busy hook on the calling thread (Busy.h) the sleep is cut into pieces, the hook
// called between them.
void Sleep(uint32_t ms);
uint32_t GetTickCount();

// Virtual time: Sleep advances time at once; timed waits (Sync.h) that see no progress
// move time on to their own deadline. Thread-safe.
class VirtualClock : public Clock {
public:
    void Sleep(uint32_t ms) override;
    uint32_t GetTickCount() override;
    uint64_t NowMs() override;
    bool IsVirtual() const override { return true; }
    void Advance(uint64_t ms);
    // Moves time forward to t when t is later than now.
    void AdvanceTo(uint64_t t);
    uint64_t SleptMs() const;   // total of all Sleep calls

private:
    std::atomic<uint64_t> now_{0};
    std::atomic<uint64_t> slept_{0};
};

// Installs a clock for a scope, restoring the previous one after.
class ScopedClock {
public:
    explicit ScopedClock(Clock* clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
private:
    Clock* previous_;
};

}  // namespace plat
