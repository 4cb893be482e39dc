// Builds that get their device backend from their host program (Kalvex, the tests).
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {
void EnsureDeviceBench() {}
}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib
