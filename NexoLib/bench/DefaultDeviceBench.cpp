// The shared library runs against the simulated host system when its host program has
// installed no device backend.
#include "NexoLib/NexoLibInternal.h"
#include "sim/host/HostSystem.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {
void EnsureDeviceBench() {
    if (!plat::HaveDeviceSystemBackend()) sim::InstallDefaultHostSystem();
}
}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib
