// A hook for a thread that runs a long device operation: the program installs it on that
// thread, and the platform calls it from the device accesses and waits of that thread
// (port I/O, serial reads, writes and waits, device ioctls, sleeps, timed waits), so that
// the program can keep its window alive meanwhile. Other threads are not affected.
// While the hook runs, every access and wait of its thread calls it again at once, so
// that the hook sees each one that the work it runs makes.
#pragma once
#include <cstdint>

namespace plat {

using BusyHook = void (*)();

// For the calling thread; nullptr removes it.
void SetBusyHook(BusyHook hook);
BusyHook GetBusyHook();

// A quick device access: calls the hook on every kBusyPointStride-th call.
inline constexpr unsigned kBusyPointStride = 32;
inline void BusyPoint();
// A wait or a slow access: calls the hook now.
inline void BusyWait();

// The longest piece that a sleep or a timed wait is cut into while a hook is installed.
inline constexpr uint32_t kBusySliceMs = 20;

namespace detail {
extern thread_local constinit BusyHook t_busyHook;
extern thread_local constinit unsigned t_busyCountdown;
void CallBusyHook();
}  // namespace detail

inline void BusyPoint() {
    if (!detail::t_busyHook || --detail::t_busyCountdown != 0) return;
    detail::CallBusyHook();
}

inline void BusyWait() {
    if (detail::t_busyHook) detail::CallBusyHook();
}

}  // namespace plat
