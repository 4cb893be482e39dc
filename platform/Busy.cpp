#include "platform/Busy.h"

namespace plat {

namespace detail {
thread_local constinit BusyHook t_busyHook = nullptr;
thread_local constinit unsigned t_busyCountdown = kBusyPointStride;

namespace {
thread_local constinit unsigned t_busyDepth = 0;   // hook calls running on this thread

// The countdown of the next quick access: 1 while the hook runs.
unsigned NextCountdown() { return t_busyDepth ? 1 : kBusyPointStride; }
}  // namespace

void CallBusyHook() {
    const BusyHook hook = t_busyHook;
    struct Running {
        Running() {
            ++t_busyDepth;
            t_busyCountdown = 1;
        }
        ~Running() {
            --t_busyDepth;
            t_busyCountdown = NextCountdown();
        }
    } running;
    hook();
}
}  // namespace detail

void SetBusyHook(BusyHook hook) {
    detail::t_busyHook = hook;
    detail::t_busyCountdown = detail::NextCountdown();
}

BusyHook GetBusyHook() { return detail::t_busyHook; }

}  // namespace plat
