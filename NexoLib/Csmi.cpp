// CSMI-SAS requests: one table of signatures, control codes and sizes, one request core.
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Enumerator order must match the rows of kCsmi, because Table indexes the array by enumerator
// value.
enum class Csmi {
    DriverInfo, ControllerConfig, ControllerStatus, FirmwareDownload, RaidInfo, RaidConfig, PhyInfo,
    SetPhyInfo, LinkErrors, SmpPassThrough, SspPassThrough, StpPassThrough, SataSignature, ScsiAddress,
    DeviceAddress, TaskManagement, ConnectorInfo, Location, PhyControl,
};

// One row per request: the signature and control code that go into the header, plus the sizes Send
// and its callers use.
struct CsmiRequest {
    const char* signature;
    uint32_t controlCode;
    uint32_t headerLength;   // 0: buffer size - 28
    uint32_t bufferSize;     // 0: computed from the caller's lengths
};

// CsmiLibraryRead and CsmiCallerBuffer send the fixed bufferSize of a row; rows with zero sizes
// are sized by their own functions.
constexpr CsmiRequest kCsmi[] = {
    {"CSMIALL", 1, 174, 204},     // DriverInfo
    {"CSMIALL", 2, 180, 208},     // ControllerConfig
    {"CSMIALL", 3, 36, 64},       // ControllerStatus
    {"CSMIALL", 4, 44, 0},        // FirmwareDownload: image + 76
    {"CSMIARY", 10, 100, 128},    // RaidInfo
    {"CSMIARY", 11, 0, 0},        // RaidConfig: 64 + 136 x drives per set
    {"CSMISAS", 20, 2052, 2080},  // PhyInfo
    {"CSMISAS", 21, 8, 36},       // SetPhyInfo
    {"CSMISAS", 22, 20, 48},      // LinkErrors
    {"CSMISAS", 23, 2064, 2092},  // SmpPassThrough
    {"CSMIALL", 24, 0, 0},        // SspPassThrough: data + 372
    {"CSMIALL", 25, 0, 0},        // StpPassThrough: data + 168
    {"CSMISAS", 26, 24, 52},      // SataSignature
    {"CSMISAS", 27, 20, 48},      // ScsiAddress
    {"CSMISAS", 28, 20, 48},      // DeviceAddress
    {"CSMISAS", 29, 296, 324},    // TaskManagement
    {"CSMISAS", 30, 1152, 1180},  // ConnectorInfo
    {"CSMISAS", 31, 104, 132},    // Location
    {"CSMISAS", 60, 312, 340},    // PhyControl
};

// Timeout that Send writes into every request header.
constexpr uint32_t kCsmiTimeout = 60;
// SMP pass-through status fields (payload offsets): a failed pass-through hands them back.
constexpr uint32_t kSmpConnectionStatus = 1036;
constexpr uint32_t kSmpResponseBytes = 1040;
// Size of CsmiLibraryRead's stack buffer; it equals the largest fixed bufferSize in kCsmi, the
// SmpPassThrough row.
constexpr uint32_t kMaxLibraryBuffer = 2092;
// A RAID-configuration buffer larger than this is refused (the drive count comes from the device).
constexpr uint64_t kMaxRaidConfigBuffer = 1u << 20;

const CsmiRequest& Table(Csmi which) { return kCsmi[static_cast<int>(which)]; }

// Bytes the driver returned from offset on.
uint32_t Avail(uint32_t returned, uint32_t offset) { return returned > offset ? returned - offset : 0; }

// Writes the header, sends the buffer and checks the driver's answer.
int Send(uint32_t adapterId, const CsmiRequest& r, uint8_t* buffer, uint32_t size, uint32_t* returned) {
    // The header length is the row's value, or the whole size minus the header size for rows that
    // leave it 0.
    WriteSrbHeader(buffer, r.signature, kCsmiTimeout, r.controlCode,
                   r.headerLength != 0 ? r.headerLength : size - kSrbSize);
    if (int st = SendMiniportIoctl(adapterId, buffer, size, returned)) return st;
    if (*returned < kSrbSize) return NEXOLIB_FAILED;   // nothing came back behind the header
    // A nonzero header return code becomes DRIVER_RETURN_CODE. The buffer still holds what the
    // driver wrote, and CsmiLibraryRead uses that for SMP pass-through.
    if (Get32le(buffer + plat::srb::RETURN_CODE) != 0) return NEXOLIB_DRIVER_RETURN_CODE;
    return NEXOLIB_OK;
}

// Context and arguments present; a request that cannot be sent reports 0 bytes returned.
int Ready(uint32_t* adapterId, const void* buffer = nullptr, uint32_t* length = nullptr, bool needBuffer = true) {
    // With the default arguments only the context and adapterId are checked; CsmiDataPhase relies
    // on this.
    int st = NEXOLIB_OK;
    if (Context() == nullptr) st = NEXOLIB_NO_MEMORY;
    else if (adapterId == nullptr || (needBuffer && (buffer == nullptr || length == nullptr))) st = NEXOLIB_FAILED;
    if (st != NEXOLIB_OK && length != nullptr) *length = 0;
    return st;
}

// Copies at most max bytes of input, so inputMax 0 leaves the payload area zero.
void CopyIn(uint8_t* dst, const void* src, uint32_t length, uint32_t max) {
    const uint32_t n = Min32(length, max);
    if (n && src) std::memcpy(dst, src, n);
}

// Cut to the caller's length, the area's maximum and the bytes the driver returned, so bytes the
// driver never wrote are not copied out.
void CopyOut(void* dst, const uint8_t* src, uint32_t length, uint32_t max, uint32_t avail) {
    const uint32_t n = Min32(Min32(length, max), avail);
    if (n && dst) std::memcpy(dst, src, n);
}

}  // namespace

// A request whose buffer lives in the library: payload in (up to inputMax bytes of the
// caller's payload) and out (the bytes returned behind the header, at most *length).
int CsmiLibraryRead(int which, uint32_t* adapterId, void* payload, uint32_t* length, uint32_t inputMax) {
    // payload is both input and output: up to inputMax bytes go in behind the header, and on
    // success the returned bytes come back, cut to *length. *length finally holds the total bytes
    // returned, header included, on failure too.
    if (int st = Ready(adapterId, payload, length)) return st;
    const CsmiRequest& r = Table(static_cast<Csmi>(which));
    // Zeroed on the stack; the fixed bufferSize of every row sent here fits in it.
    uint8_t buffer[kMaxLibraryBuffer] = {};
    CopyIn(buffer + kSrbSize, payload, *length, inputMax);
    uint32_t got = 0;
    int st = Send(*adapterId, r, buffer, r.bufferSize, &got);
    if (st == NEXOLIB_OK) {
        // If the driver returned 20 bytes past the header and *length is 64, then 20 bytes are
        // copied.
        CopyOut(payload, buffer + kSrbSize, *length, r.bufferSize - kSrbSize, Avail(got, kSrbSize));
    } else if (st == NEXOLIB_DRIVER_RETURN_CODE && static_cast<Csmi>(which) == Csmi::SmpPassThrough) {
        // Why the driver failed it: the connection status and the response byte count, as
        // far as it returned them; the response frame itself is not passed on.
        auto* out = static_cast<uint8_t*>(payload);
        const uint32_t avail = Min32(Avail(got, kSrbSize), *length);
        // Each field is copied only when both the returned bytes and the caller's length reach it:
        // the status byte needs more than 1036 bytes and the 4-byte count at least 1044.
        if (avail > kSmpConnectionStatus) out[kSmpConnectionStatus] = buffer[kSrbSize + kSmpConnectionStatus];
        if (avail >= kSmpResponseBytes + 4)
            std::memcpy(out + kSmpResponseBytes, buffer + kSrbSize + kSmpResponseBytes, 4);
    }
    *length = got;
    return st;
}

// A request sent in the caller's own buffer (header included).
int CsmiCallerBuffer(int which, uint32_t* adapterId, void* buffer, uint32_t* length) {
    // The caller supplies the whole buffer, header space included. It must hold at least the row's
    // bufferSize, such as 48 bytes for ScsiAddress, and exactly that many bytes are sent.
    if (int st = Ready(adapterId, buffer, length)) return st;
    const CsmiRequest& r = Table(static_cast<Csmi>(which));
    if (*length < r.bufferSize) {
        *length = 0;   // nothing was sent; the buffer is left as it was
        return NEXOLIB_BUFFER_TOO_SMALL;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Only the header area is cleared before Send writes it. The payload behind it is sent as the
    // caller left it, and the reply comes back in place.
    std::memset(bytes, 0, kSrbSize);
    uint32_t got = 0;
    int st = Send(*adapterId, r, bytes, r.bufferSize, &got);
    *length = got;
    return st;
}

// Sized in two steps. A RaidInfo request gives the drive count at payload offset 4, then a
// RaidConfig buffer of 64 bytes plus 136 per drive is sent; two drives give 64 + 272 = 336 bytes.
int CsmiRaidConfig(uint32_t* adapterId, void* payload, uint32_t* length) {
    if (int st = Ready(adapterId, payload, length)) return st;
    const CsmiRequest& info = Table(Csmi::RaidInfo);
    uint8_t infoBuffer[128] = {};
    uint32_t got = 0;
    int st = Send(*adapterId, info, infoBuffer, info.bufferSize, &got);
    if (st == NEXOLIB_OK && got < kSrbSize + 8) st = NEXOLIB_FAILED;   // no drive count in the reply
    if (st != NEXOLIB_OK) {
        *length = got;
        return st;
    }
    const uint64_t drives = Get32le(infoBuffer + kSrbSize + 4);
    // Computed in 64 bits so a large count from the device cannot wrap before the 1 MiB limit is
    // checked.
    const uint64_t size64 = 64 + 136 * drives;
    if (size64 > kMaxRaidConfigBuffer) {
        *length = 0;
        return NEXOLIB_FAILED;
    }
    const auto size = static_cast<uint32_t>(size64);
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, size));
    if (buffer == nullptr) {
        *length = 0;
        return NEXOLIB_NO_MEMORY;
    }
    got = 0;
    st = Send(*adapterId, Table(Csmi::RaidConfig), buffer, size, &got);
    if (st == NEXOLIB_OK) CopyOut(payload, buffer + kSrbSize, *length, size - kSrbSize, Avail(got, kSrbSize));
    *length = got;
    TrackedFree(buffer);
    return st;
}

// params is in/out: up to 44 bytes go in at offset 28 and come back from there. The image is
// copied to offset 72 of a buffer of imageLength + 76 bytes, so a 1000-byte image gives a
// 1076-byte request. *paramsLength ends as the bytes the driver returned.
int CsmiFirmwareDownload(uint32_t* adapterId, void* params, uint32_t* paramsLength, const void* image,
                         uint32_t imageLength) {
    if (int st = Ready(adapterId, params, paramsLength)) return st;
    // A null image is let through only with length 0, and that case then stops at the zero-length
    // check.
    if (image == nullptr && imageLength != 0) {
        if (paramsLength) *paramsLength = 0;
        return NEXOLIB_FAILED;
    }
    if (*paramsLength == 0 || imageLength == 0) {
        *paramsLength = 0;
        return NEXOLIB_ZERO_LENGTH;
    }
    // Summed in 64 bits, because an imageLength near 4 GiB would wrap a 32-bit sum.
    const uint64_t size64 = uint64_t(imageLength) + 76;
    if (size64 > 0xFFFFFFFFu) {
        *paramsLength = 0;
        return NEXOLIB_INVALID_PARAMETER;
    }
    const auto size = static_cast<uint32_t>(size64);
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, size));
    if (buffer == nullptr) {
        *paramsLength = 0;
        return NEXOLIB_NO_MEMORY;
    }
    CopyIn(buffer + 28, params, *paramsLength, 44);
    std::memcpy(buffer + 72, image, imageLength);
    uint32_t got = 0;
    int st = Send(*adapterId, Table(Csmi::FirmwareDownload), buffer, size, &got);
    if (st == NEXOLIB_OK) CopyOut(params, buffer + 28, *paramsLength, 44, Avail(got, 28));
    *paramsLength = got;
    TrackedFree(buffer);
    return st;
}

// SSP and STP pass-through and task management: parameters, status and (for the
// pass-throughs) data at fixed offsets, each cut to its maximum.
struct DataPhaseLayout {
    Csmi which;
    // The areas follow each other: params at 28 up to paramsMax, status at statusOffset up to
    // statusMax, then data at dataOffset. For SSP, 28 + 72 = 100 and 100 + 268 = 368.
    uint32_t paramsMax, statusOffset, statusMax, dataOffset, fixedSize;   // fixedSize 0: data + dataOffset + 4
};

// Uses a fresh library buffer. Params go in at 28, and for the pass-throughs data goes in at
// dataOffset. After success, params, status and data are copied back, each cut to the caller's
// length, its maximum and what the driver returned. *returned gets the total bytes returned and
// stays 0 on early exits.
int CsmiDataPhase(const DataPhaseLayout& l, uint32_t* adapterId, void* params, uint32_t paramsLength, void* status,
                  uint32_t statusLength, void* data, uint32_t dataLength, uint32_t* returned) {
    if (returned) *returned = 0;
    if (int st = Ready(adapterId, nullptr, nullptr, false)) return st;
    const bool hasData = l.fixedSize == 0;
    if (params == nullptr || status == nullptr || returned == nullptr || (hasData && data == nullptr && dataLength))
        return NEXOLIB_FAILED;
    if (paramsLength == 0 || statusLength == 0 || (hasData && dataLength == 0)) return NEXOLIB_ZERO_LENGTH;
    // For SSP, 512 data bytes give 512 + 368 + 4 = 884; task management always uses its fixed 324.
    const uint64_t size64 = hasData ? uint64_t(dataLength) + l.dataOffset + 4 : l.fixedSize;
    if (size64 > 0xFFFFFFFFu) return NEXOLIB_INVALID_PARAMETER;
    const auto size = static_cast<uint32_t>(size64);
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, size));
    if (buffer == nullptr) return NEXOLIB_NO_MEMORY;
    CopyIn(buffer + 28, params, paramsLength, l.paramsMax);
    if (hasData) std::memcpy(buffer + l.dataOffset, data, dataLength);
    uint32_t got = 0;
    int st = Send(*adapterId, Table(l.which), buffer, size, &got);
    if (st == NEXOLIB_OK) {
        CopyOut(params, buffer + 28, paramsLength, l.paramsMax, Avail(got, 28));
        CopyOut(status, buffer + l.statusOffset, statusLength, l.statusMax, Avail(got, l.statusOffset));
        if (hasData) CopyOut(data, buffer + l.dataOffset, dataLength, dataLength, Avail(got, l.dataOffset));
    }
    *returned = got;
    TrackedFree(buffer);
    return st;
}

constexpr DataPhaseLayout kSsp{Csmi::SspPassThrough, 72, 100, 268, 368, 0};
constexpr DataPhaseLayout kStp{Csmi::StpPassThrough, 44, 72, 92, 164, 0};
// The task-management status area ends exactly at fixedSize: 56 + 268 = 324. For STP, 72 + 92 =
// 164 is where the data starts.
constexpr DataPhaseLayout kTask{Csmi::TaskManagement, 28, 56, 268, 0, 324};

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

using namespace nexolib;

// Each export forwards to CsmiLibraryRead; inputMax is how many bytes of the caller's payload are
// sent, 0 for pure reads.
#define NX_LIB_READ(name, which, inputMax)                                                       \
    extern "C" NEXOLIB_API int name(uint32_t* adapterId, void* payload, uint32_t* length) {      \
        return CsmiLibraryRead(static_cast<int>(which), adapterId, payload, length, inputMax);   \
    }
// Each export forwards to CsmiCallerBuffer with its table row.
#define NX_CALLER_BUFFER(name, which)                                                            \
    extern "C" NEXOLIB_API int name(uint32_t* adapterId, void* buffer, uint32_t* length) {       \
        return CsmiCallerBuffer(static_cast<int>(which), adapterId, buffer, length);             \
    }

// Built in every configuration, unlike the exports below it; up to 2064 bytes of the caller's
// payload are sent.
NX_LIB_READ(NexoLibCsmiSasSmpPassThrough, Csmi::SmpPassThrough, 2064)

#if !defined(NEXOLIB_EMBEDDED)
NX_LIB_READ(NexoLibCsmiSasGetDriverInfo, Csmi::DriverInfo, 0)
NX_LIB_READ(NexoLibCsmiSasGetControllerConfig, Csmi::ControllerConfig, 0)
NX_LIB_READ(NexoLibCsmiSasGetControllerStatus, Csmi::ControllerStatus, 0)
NX_LIB_READ(NexoLibCsmiSasGetRaidInfo, Csmi::RaidInfo, 0)
NX_LIB_READ(NexoLibCsmiSasGetPhyInfo, Csmi::PhyInfo, 0)
NX_LIB_READ(NexoLibCsmiSasSetPhyInfo, Csmi::SetPhyInfo, 8)
NX_LIB_READ(NexoLibCsmiSasGetLinkErrors, Csmi::LinkErrors, 0)
NX_LIB_READ(NexoLibCsmiSasGetSataSignature, Csmi::SataSignature, 0)
NX_LIB_READ(NexoLibCsmiSasGetConnectorInfo, Csmi::ConnectorInfo, 0)
NX_CALLER_BUFFER(NexoLibCsmiSasGetScsiAddress, Csmi::ScsiAddress)
NX_CALLER_BUFFER(NexoLibCsmiSasGetDeviceAddress, Csmi::DeviceAddress)
NX_CALLER_BUFFER(NexoLibCsmiSasPhyControl, Csmi::PhyControl)
NX_CALLER_BUFFER(NexoLibCsmiSasGetLocation, Csmi::Location)

extern "C" NEXOLIB_API int NexoLibCsmiSasGetRaidConfig(uint32_t* adapterId, void* payload, uint32_t* length) {
    return CsmiRaidConfig(adapterId, payload, length);
}

extern "C" NEXOLIB_API int NexoLibCsmiSasFirmwareDownload(uint32_t* adapterId, void* params, uint32_t* paramsLength,
                                                          const void* image, uint32_t imageLength) {
    return CsmiFirmwareDownload(adapterId, params, paramsLength, image, imageLength);
}

extern "C" NEXOLIB_API int NexoLibCsmiSasSspPassThrough(uint32_t* adapterId, void* params, uint32_t paramsLength,
                                                        void* status, uint32_t statusLength, void* data,
                                                        uint32_t dataLength, uint32_t* returned) {
    return CsmiDataPhase(kSsp, adapterId, params, paramsLength, status, statusLength, data, dataLength, returned);
}

extern "C" NEXOLIB_API int NexoLibCsmiSasStpPassThrough(uint32_t* adapterId, void* params, uint32_t paramsLength,
                                                        void* status, uint32_t statusLength, void* data,
                                                        uint32_t dataLength, uint32_t* returned) {
    return CsmiDataPhase(kStp, adapterId, params, paramsLength, status, statusLength, data, dataLength, returned);
}

extern "C" NEXOLIB_API int NexoLibCsmiSasTaskManagement(uint32_t* adapterId, void* params, uint32_t paramsLength,
                                                        void* status, uint32_t statusLength, uint32_t* returned) {
    return CsmiDataPhase(kTask, adapterId, params, paramsLength, status, statusLength, nullptr, 0, returned);
}
#endif
