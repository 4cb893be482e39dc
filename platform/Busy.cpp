#include "platform/Busy.h"

namespace plat {

namespace detail {
thread_local constinit BusyHook t_busyHook = nullptr;
thread_local constinit unsigned t_busyCountdown = kBusyPointStride;
}  // namespace detail

void SetBusyHook(BusyHook hook) {
    detail::t_busyHook = hook;
    detail::t_busyCountdown = kBusyPointStride;
}

BusyHook GetBusyHook() { return detail::t_busyHook; }

}  // namespace plat
