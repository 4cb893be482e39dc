// Named mutex with timed wait, auto-reset events and threads, shaped like the Windows
// calls. Handles are shared: closing a handle drops one reference, so an object never
// goes away under a thread that still waits on it. Timed waits follow the current clock
// (Clock.h): under a virtual clock a wait that sees no progress moves time on to its
// deadline.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_ABANDONED = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class Mutex;
class Event;
class Thread;
using MutexHandle = std::shared_ptr<Mutex>;
using EventHandle = std::shared_ptr<Event>;
using ThreadHandle = std::shared_ptr<Thread>;

// A recursive, owner-tracked mutex. Creating a name that exists opens the same object.
// A mutex whose owner thread ended while holding it is abandoned: the next wait gets
// WAIT_ABANDONED and owns it.
MutexHandle CreateNamedMutex(const std::string& name);
uint32_t WaitForMutex(const MutexHandle& mutex, uint32_t timeoutMs);
bool ReleaseMutex(const MutexHandle& mutex);   // false when the caller does not own it

// Auto-reset event: a wait that succeeds resets it.
EventHandle CreateAutoResetEvent();
bool SetEvent(const EventHandle& event);
uint32_t WaitForEvent(const EventHandle& event, uint32_t timeoutMs);

// Starts a thread running fn; the thread runs detached from the handle (dropping the
// handle never joins or stops it). The result of fn is the thread's exit code.
ThreadHandle CreateThread(std::function<uint32_t()> fn);
uint32_t WaitForThread(const ThreadHandle& thread, uint32_t timeoutMs);
bool IsThreadRunning(const ThreadHandle& thread);

// Test hook: makes the next n creations fail (returning null handles).
void FailNextMutexCreations(int n);
void FailNextThreadCreations(int n);

}  // namespace plat
