/*
 * Implements Windows-style mutexes, auto-reset events and threads on std::mutex and
 * std::condition_variable, each object guarding its own state with its own lock and condition
 * variable. Every timed wait goes through WaitUntilReady, which handles infinite waits, real-time
 * waits, a per-thread busy hook and a virtual clock. Each thread keeps a thread-local list of the
 * mutexes it owns, so that when the thread ends, any it still holds become abandoned. Names map to
 * weak pointers, so a named mutex lives only as long as some handle to it. Two atomic counters let
 * tests make the next creations fail.
 */
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Busy.h"
#include "platform/Clock.h"

namespace plat {

namespace {

// The busy hook of this thread, called without the lock held.
void BusyWaitUnlocked(std::unique_lock<std::mutex>& lk) {
    // The lock is dropped so that other threads can take the object's lock and signal it while the
    // hook runs.
    lk.unlock();
    BusyWait();
    lk.lock();
}

// Waits on cv (lk held) until ready() or the time-out runs out on the current clock.
// Under a virtual clock a slice of real time with neither a signal nor any movement of
// time moves the clock on to this wait's deadline. With a busy hook on this thread the
// wait is cut into pieces, the hook called between them.
template <class Ready>
bool WaitUntilReady(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                    uint32_t timeoutMs, Ready ready) {
    // Checked before any waiting, so a zero time-out still succeeds when the object is already
    // ready.
    if (ready()) return true;
    if (timeoutMs == 0) return false;
    const bool busy = GetBusyHook() != nullptr;
    const auto slice = std::chrono::milliseconds(kBusySliceMs);
    if (timeoutMs == INFINITE) {
        if (!busy) {
            cv.wait(lk, ready);
            return true;
        }
        while (!cv.wait_for(lk, slice, ready)) BusyWaitUnlocked(lk);
        return true;
    }
    Clock& clock = CurrentClock();
    auto* virt = clock.IsVirtual() ? dynamic_cast<VirtualClock*>(&clock) : nullptr;
    if (!virt && !busy) return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
    if (!virt) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // Once the deadline has passed, ready() is checked one last time, so a signal that
            // came just at the deadline still counts.
            if (now >= deadline) return ready();
            // Each piece waits for the time that remains or for one slice, whichever is shorter.
            if (cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(deadline - now, slice), ready))
                return true;
            BusyWaitUnlocked(lk);
        }
    }

    const uint64_t deadline = virt->NowMs() + timeoutMs;
    for (;;) {
        const uint64_t before = virt->NowMs();
        if (before >= deadline) return ready();
        // A 2 ms slice of real time is used to see whether any other thread moves the virtual
        // clock.
        if (cv.wait_for(lk, std::chrono::milliseconds(2), ready)) return true;
        if (busy) BusyWaitUnlocked(lk);
        // Example: the clock reads 100 and the time-out is 50, so the deadline is 150; if no
        // thread moved the clock during the slice, it jumps to 150 and the next pass returns
        // ready().
        if (virt->NowMs() == before) virt->AdvanceTo(deadline);
    }
}

std::atomic<int> g_failMutexes{0};
std::atomic<int> g_failThreads{0};

// Uses a compare-and-swap loop, so concurrent creators each use up one failure; on a failed
// exchange, n is reloaded. With the counter at 2, two calls return true and the third returns
// false.
bool TakeFailure(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

}  // namespace

// All fields are guarded by m; count is the recursion depth, and owner matters only while count is
// above 0.
class Mutex : public std::enable_shared_from_this<Mutex> {
public:
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t count = 0;
    bool abandoned = false;
};

namespace {

// The mutexes the calling thread owns; when the thread ends they become abandoned.
struct OwnedMutexes {
    std::vector<std::weak_ptr<Mutex>> list;

    // The list is swapped out first, so a second call, such as the thread-local destructor after
    // CreateThread's explicit call, finds nothing; only entries still owned by this thread are
    // abandoned.
    void Abandon() {
        std::vector<std::weak_ptr<Mutex>> owned;
        owned.swap(list);
        const auto me = std::this_thread::get_id();
        for (auto& w : owned) {
            auto mx = w.lock();
            if (!mx) continue;
            std::lock_guard<std::mutex> lk(mx->m);
            if (mx->count > 0 && mx->owner == me) {
                mx->owner = std::thread::id();
                mx->count = 0;
                mx->abandoned = true;
                // One waiter wakes, sees count 0, takes ownership and gets WAIT_ABANDONED.
                mx->cv.notify_one();
            }
        }
    }
    // Drops this mutex and any expired entries while it is there.
    void Remove(const Mutex* mx) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [mx](const std::weak_ptr<Mutex>& w) {
                                      auto p = w.lock();
                                      return !p || p.get() == mx;
                                  }),
                   list.end());
    }
    // Runs at thread exit, so threads not started by CreateThread also abandon what they hold.
    ~OwnedMutexes() { Abandon(); }
};

thread_local OwnedMutexes t_owned;

std::mutex g_namesLock;
// Because the map holds weak pointers, a name whose handles have all been dropped makes a new
// mutex the next time it is created.
std::map<std::string, std::weak_ptr<Mutex>> g_names;

}  // namespace

MutexHandle CreateNamedMutex(const std::string& name) {
    if (TakeFailure(g_failMutexes)) return nullptr;
    if (name.empty()) return std::make_shared<Mutex>();
    std::lock_guard<std::mutex> lk(g_namesLock);
    // Pruning keeps dead names from piling up in the map.
    for (auto it = g_names.begin(); it != g_names.end();) {
        it = it->second.expired() ? g_names.erase(it) : std::next(it);
    }
    // operator[] inserts an empty weak pointer for a new name; its lock() then yields null, so a
    // new mutex is made.
    auto& slot = g_names[name];
    if (auto existing = slot.lock()) return existing;
    auto mx = std::make_shared<Mutex>();
    slot = mx;
    return mx;
}

uint32_t WaitForMutex(const MutexHandle& mutex, uint32_t timeoutMs) {
    if (!mutex) return WAIT_FAILED;
    Mutex& mx = *mutex;
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(mx.m);
    // A recursive acquire only raises the count; t_owned gets no second entry, so the list holds
    // one entry per ownership.
    if (mx.count > 0 && mx.owner == me) {
        ++mx.count;
        return WAIT_OBJECT_0;
    }
    if (!WaitUntilReady(lk, mx.cv, timeoutMs, [&] { return mx.count == 0; })) return WAIT_TIMEOUT;
    mx.owner = me;
    mx.count = 1;
    // Recorded so that the end of this thread can abandon the mutex.
    t_owned.list.push_back(mutex);
    // The flag is cleared, so only the first new owner gets WAIT_ABANDONED, even though it does
    // own the mutex.
    if (mx.abandoned) {
        mx.abandoned = false;
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

bool ReleaseMutex(const MutexHandle& mutex) {
    if (!mutex) return false;
    Mutex& mx = *mutex;
    std::unique_lock<std::mutex> lk(mx.m);
    if (mx.count == 0 || mx.owner != std::this_thread::get_id()) return false;
    if (--mx.count == 0) {
        mx.owner = std::thread::id();
        lk.unlock();
        t_owned.Remove(&mx);
        mx.cv.notify_one();
    }
    return true;
}

// signalled stays true until one waiter takes it, so several SetEvent calls with no waiter wake
// only one later wait.
class Event {
public:
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

EventHandle CreateAutoResetEvent() { return std::make_shared<Event>(); }

bool SetEvent(const EventHandle& event) {
    if (!event) return false;
    {
        std::lock_guard<std::mutex> lk(event->m);
        event->signalled = true;
    }
    event->cv.notify_one();
    return true;
}

uint32_t WaitForEvent(const EventHandle& event, uint32_t timeoutMs) {
    if (!event) return WAIT_FAILED;
    std::unique_lock<std::mutex> lk(event->m);
    if (!WaitUntilReady(lk, event->cv, timeoutMs, [&] { return event->signalled; }))
        return WAIT_TIMEOUT;
    // The reset happens under the same lock as the check, so each signal is taken by exactly one
    // waiter.
    event->signalled = false;
    return WAIT_OBJECT_0;
}

class Thread {
public:
    std::mutex m;
    std::condition_variable cv;
    bool running = true;
    uint32_t exitCode = 0;
};

ThreadHandle CreateThread(std::function<uint32_t()> fn) {
    if (!fn || TakeFailure(g_failThreads)) return nullptr;
    auto t = std::make_shared<Thread>();
    try {
        // The lambda holds its own reference to t, so the Thread state outlives the dropped
        // handles.
        std::thread([t, fn = std::move(fn)]() mutable {
            const uint32_t code = fn();
            // fn and what it captured are released before the thread counts as ended.
            fn = nullptr;
            // Mutexes still held are abandoned before the thread counts as ended.
            t_owned.Abandon();
            {
                std::lock_guard<std::mutex> lk(t->m);
                t->exitCode = code;
                t->running = false;
            }
            t->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return t;
}

uint32_t WaitForThread(const ThreadHandle& thread, uint32_t timeoutMs) {
    if (!thread) return WAIT_FAILED;
    std::unique_lock<std::mutex> lk(thread->m);
    return WaitUntilReady(lk, thread->cv, timeoutMs, [&] { return !thread->running; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

bool IsThreadRunning(const ThreadHandle& thread) {
    if (!thread) return false;
    std::lock_guard<std::mutex> lk(thread->m);
    return thread->running;
}

// Values below 1 store 0, which turns the failures off.
void FailNextMutexCreations(int n) { g_failMutexes.store(n > 0 ? n : 0); }
void FailNextThreadCreations(int n) { g_failThreads.store(n > 0 ? n : 0); }

}  // namespace plat
