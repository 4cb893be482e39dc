// Exports of the OS-device and RAID families: present in the interface, not available in
// this build of the library; each answers NEXOLIB_NOT_SUPPORTED and touches nothing.
#include "NexoLib/NexoLibInternal.h"

#if !defined(NEXOLIB_EMBEDDED)
extern "C" NEXOLIB_API int NexoLibGetDeviceCount(uint32_t*, uint32_t*) { return NEXOLIB_NOT_SUPPORTED; }

extern "C" NEXOLIB_API int NexoLibGetDeviceInfo(uint32_t, uint32_t*, uint32_t*, void*, uint32_t*) {
    return NEXOLIB_NOT_SUPPORTED;
}

extern "C" NEXOLIB_API int NexoLibGetRaidVolumeCount(uint32_t*, uint32_t*) { return NEXOLIB_NOT_SUPPORTED; }

extern "C" NEXOLIB_API int NexoLibGetRaidVolumeInfo(uint32_t*, uint32_t, uint32_t*, uint8_t, void*, uint32_t*) {
    return NEXOLIB_NOT_SUPPORTED;
}

extern "C" NEXOLIB_API int NexoLibGetRaidPhysDiskCount(uint32_t*, uint32_t*) { return NEXOLIB_NOT_SUPPORTED; }

extern "C" NEXOLIB_API int NexoLibGetRaidPhysDiskInfo(uint32_t*, uint32_t, uint32_t*, uint8_t, void*, uint32_t*) {
    return NEXOLIB_NOT_SUPPORTED;
}

extern "C" NEXOLIB_API int NexoLibGetRaidVolumeStatus(uint32_t*, void*, uint32_t) { return NEXOLIB_NOT_SUPPORTED; }

extern "C" NEXOLIB_API int NexoLibSetRaidVolumeConfig(uint32_t*, const void*, uint32_t) {
    return NEXOLIB_NOT_SUPPORTED;
}

extern "C" NEXOLIB_API int NexoLibCreateRaidVolume(uint32_t*, uint32_t**, uint32_t, const void*) {
    return NEXOLIB_NOT_SUPPORTED;
}
#endif
