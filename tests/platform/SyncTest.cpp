/*
 * Tests the plat synchronisation layer: Win32-style mutexes, auto-reset events and threads, handed
 * out as handles that compare equal when they share an object and close through reset. Mutexes are
 * recursive and tied to the owning thread, so several checks run a call on another thread through
 * OnOtherThread. A thread that ends while holding a mutex leaves it abandoned, and the next waiter
 * takes it with WAIT_ABANDONED. Timeouts run on plat's clock, so with a VirtualClock in scope long
 * waits only advance virtual time. Failure hooks make a counted number of the next creations
 * return null.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/Clock.h"
#include "platform/Sync.h"

namespace {

// Runs fn on a plat thread and returns its exit code.
uint32_t OnOtherThread(std::function<uint32_t()> fn) {
    // The sentinel start shows whether fn ever ran; the value is atomic because the plat thread
    // writes it.
    std::atomic<uint32_t> result{0xDEAD};
    auto t = plat::CreateThread([&] {
        result = fn();
        return 0u;
    });
    EXPECT_NE(t, nullptr);
    // Waiting until the thread ends means result holds fn's value when it is returned.
    EXPECT_EQ(plat::WaitForThread(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    return result;
}

TEST(Mutex, RecursiveAndOwnerTracked) {
    auto m = plat::CreateNamedMutex("");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(plat::WaitForMutex(m, 0), plat::WAIT_OBJECT_0);
    // The owner's second wait also succeeds, so two releases are needed.
    EXPECT_EQ(plat::WaitForMutex(m, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(OnOtherThread([&] { return plat::WaitForMutex(m, 0); }), plat::WAIT_TIMEOUT);
    // A thread that doesn't own the mutex cannot release it.
    EXPECT_FALSE(OnOtherThread([&] { return static_cast<uint32_t>(plat::ReleaseMutex(m)); }));
    EXPECT_TRUE(plat::ReleaseMutex(m));
    EXPECT_TRUE(plat::ReleaseMutex(m));
    // The two acquisitions are used up, so a third release fails.
    EXPECT_FALSE(plat::ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([&] {
                  uint32_t r = plat::WaitForMutex(m, 0);
                  plat::ReleaseMutex(m);
                  return r;
              }),
              plat::WAIT_OBJECT_0);

    EXPECT_EQ(plat::WaitForMutex(nullptr, 0), plat::WAIT_FAILED);
    EXPECT_FALSE(plat::ReleaseMutex(nullptr));
}

TEST(Mutex, LongTimeoutCostsVirtualTimeOnly) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    auto m = plat::CreateNamedMutex("");
    // The main thread holds the mutex, so every wait on the other thread times out.
    ASSERT_EQ(plat::WaitForMutex(m, plat::INFINITE), plat::WAIT_OBJECT_0);
    // 32 waits of 5 s, as a caller of the RAID-library queue makes them.
    EXPECT_EQ(OnOtherThread([&] {
                  for (int i = 0; i < 32; ++i) {
                      if (plat::WaitForMutex(m, 5000) != plat::WAIT_TIMEOUT) return 1u;
                  }
                  return 0u;
              }),
              0u);
    // 32 waits × 5000 ms = 160000 ms of virtual time.
    EXPECT_GE(clock.NowMs(), 160000u);
    EXPECT_TRUE(plat::ReleaseMutex(m));
}

TEST(Mutex, AbandonedWhenOwnerEnds) {
    auto m = plat::CreateNamedMutex("KxTestAbandon");
    // The thread takes the mutex and ends without releasing it.
    auto t = plat::CreateThread([&] { return plat::WaitForMutex(m, 0); });
    ASSERT_EQ(plat::WaitForThread(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForMutex(m, 0), plat::WAIT_ABANDONED);  // and now owns it
    EXPECT_EQ(OnOtherThread([&] { return plat::WaitForMutex(m, 0); }), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ReleaseMutex(m));
    EXPECT_EQ(plat::WaitForMutex(m, 0), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(plat::ReleaseMutex(m));
}

TEST(Mutex, NamesShareOneObject) {
    auto a = plat::CreateNamedMutex("KxTestShared");
    auto b = plat::CreateNamedMutex("KxTestShared");
    // The same name yields the same handle; an empty name makes a new, unshared object each time.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plat::CreateNamedMutex("KxTestOther"));
    EXPECT_NE(plat::CreateNamedMutex(""), plat::CreateNamedMutex(""));
    ASSERT_EQ(plat::WaitForMutex(a, 0), plat::WAIT_OBJECT_0);
    a.reset();  // one handle closed: the object lives on through the other
    EXPECT_EQ(plat::CreateNamedMutex("KxTestShared"), b);
    // Another thread finds it by name, still held by this one.
    EXPECT_EQ(OnOtherThread([] {
                  return plat::WaitForMutex(plat::CreateNamedMutex("KxTestShared"), 0);
              }),
              plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ReleaseMutex(b));
}

TEST(Event, AutoReset) {
    auto e = plat::CreateAutoResetEvent();
    EXPECT_EQ(plat::WaitForEvent(e, 0), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::SetEvent(e));
    EXPECT_TRUE(plat::SetEvent(e));  // signals do not add up
    EXPECT_EQ(plat::WaitForEvent(e, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForEvent(e, 0), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::WaitForEvent(nullptr, 0), plat::WAIT_FAILED);
    EXPECT_FALSE(plat::SetEvent(nullptr));

    // A blocked waiter wakes on the signal; exactly one wait consumes it.
    auto t = plat::CreateThread([&] { return plat::WaitForEvent(e, plat::INFINITE); });
    EXPECT_TRUE(plat::SetEvent(e));
    EXPECT_EQ(plat::WaitForThread(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    // The waiter took the signal, so the event is reset again.
    EXPECT_EQ(plat::WaitForEvent(e, 0), plat::WAIT_TIMEOUT);
}

TEST(Thread, WaitAndTimeout) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    auto go = plat::CreateAutoResetEvent();
    auto t = plat::CreateThread([&] { return plat::WaitForEvent(go, plat::INFINITE); });
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(plat::IsThreadRunning(t));
    EXPECT_EQ(plat::WaitForThread(t, 0), plat::WAIT_TIMEOUT);
    // Waiting on a running thread times out and moves the virtual clock on by at least 5000 ms.
    EXPECT_EQ(plat::WaitForThread(t, 5000), plat::WAIT_TIMEOUT);
    EXPECT_GE(clock.NowMs(), 5000u);
    plat::SetEvent(go);
    EXPECT_EQ(plat::WaitForThread(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    // Once the thread has ended it no longer counts as running.
    EXPECT_FALSE(plat::IsThreadRunning(t));
    EXPECT_EQ(plat::WaitForThread(nullptr, 0), plat::WAIT_FAILED);
    EXPECT_FALSE(plat::IsThreadRunning(nullptr));
}

TEST(Sync, CreationFailureHooks) {
    // Only the next single creation fails; the retry with the same name succeeds.
    plat::FailNextMutexCreations(1);
    EXPECT_EQ(plat::CreateNamedMutex("KxTestFail"), nullptr);
    EXPECT_NE(plat::CreateNamedMutex("KxTestFail"), nullptr);
    // The count runs down: two creations fail, then the third works.
    plat::FailNextThreadCreations(2);
    EXPECT_EQ(plat::CreateThread([] { return 0u; }), nullptr);
    EXPECT_EQ(plat::CreateThread([] { return 0u; }), nullptr);
    auto t = plat::CreateThread([] { return 0u; });
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(plat::WaitForThread(t, plat::INFINITE), plat::WAIT_OBJECT_0);
}

}  // namespace
