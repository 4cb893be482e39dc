// The shared library runs against the simulated host system when its host program has
// installed no device backend.
#include "NexoLib/NexoLibInternal.h"

#if __has_include("sim/host/HostSystem.h")
#include "sim/host/HostSystem.h"
#define NEXOLIB_HAVE_HOST_SYSTEM 1
#else
// HOOK: the simulated host system is not built yet; the weak reference stays unresolved
// (and is skipped) until sim/host/HostSystem.h provides it.
namespace sim {
__attribute__((weak)) void InstallDefaultHostSystem();
}
#endif

namespace nexolib {
inline namespace NEXOLIB_VARIANT {
void EnsureDeviceBench() {
    if (plat::HaveDeviceSystemBackend()) return;
#if defined(NEXOLIB_HAVE_HOST_SYSTEM)
    sim::InstallDefaultHostSystem();
#else
    if (&sim::InstallDefaultHostSystem != nullptr) sim::InstallDefaultHostSystem();
#endif
}
}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib
