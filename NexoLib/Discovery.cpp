// Adapter discovery and the public adapter record.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Size of the reply buffer for driver request 1 in NexoLibGetAdapterInfo; its first kSrbSize bytes
// are a header and the rest is the payload the public record is filled from.
constexpr uint32_t kDriverInfoBufferSize = 196;

#if defined(NEXOLIB_EMBEDDED)
// Device ids accepted in embedded builds, each paired with the family bit that
// CheckAdapterSupported tests when family filtering is on.
constexpr SupportedDevice kSupported[] = {
    {0x0A10, NEXOLIB_DISCOVER_FAMILY_1}, {0x0A11, NEXOLIB_DISCOVER_FAMILY_1},
    {0x0A12, NEXOLIB_DISCOVER_FAMILY_1},
    {0x0A20, NEXOLIB_DISCOVER_FAMILY_2}, {0x0A21, NEXOLIB_DISCOVER_FAMILY_2},
    {0x0A30, NEXOLIB_DISCOVER_FAMILY_3}, {0x0A31, NEXOLIB_DISCOVER_FAMILY_3},
    {0x0A40, NEXOLIB_DISCOVER_FAMILY_4}, {0x0A41, NEXOLIB_DISCOVER_FAMILY_4},
    {0x0A42, NEXOLIB_DISCOVER_FAMILY_4},
};
#else
// Device ids accepted in other builds; SupportedDevices hands this table out with its entry count.
constexpr SupportedDevice kSupported[] = {
    {0x0A10, NEXOLIB_DISCOVER_FAMILY_1}, {0x0A11, NEXOLIB_DISCOVER_FAMILY_1},
    {0x0A12, NEXOLIB_DISCOVER_FAMILY_1}, {0x0A13, NEXOLIB_DISCOVER_FAMILY_1},
    {0x0A14, NEXOLIB_DISCOVER_FAMILY_1}, {0x0A15, NEXOLIB_DISCOVER_FAMILY_1},
    {0x0A20, NEXOLIB_DISCOVER_FAMILY_2}, {0x0A21, NEXOLIB_DISCOVER_FAMILY_2},
    {0x0A30, NEXOLIB_DISCOVER_FAMILY_3}, {0x0A31, NEXOLIB_DISCOVER_FAMILY_3},
    {0x0A40, NEXOLIB_DISCOVER_FAMILY_4}, {0x0A41, NEXOLIB_DISCOVER_FAMILY_4},
    {0x0A42, NEXOLIB_DISCOVER_FAMILY_4},
};
#endif

// Position of a field name in the id (letter case ignored), or null.
const char* FindNoCase(const char* text, const char* name) {
    // Tries each start position in turn, so the first match anywhere in the id wins; an empty text
    // gives null.
    for (; *text; ++text)
        if (StartsWithNoCase(text, name)) return text;
    return nullptr;
}

// Up to maxDigits hexadecimal digits, stopping at "&" or any other non-digit.
uint32_t ParseHex(const char* p, int maxDigits) {
    uint32_t value = 0;
    // Stops at maxDigits, at the terminator or at '&'; a non-hex character breaks out below, so
    // "0A2x" yields 0xA2.
    for (int i = 0; i < maxDigits && p[i] && p[i] != '&'; ++i) {
        // Passing the char through unsigned char keeps bytes above 127 from reaching tolower as
        // negative values.
        const int c = std::tolower(static_cast<unsigned char>(p[i]));
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        // Digits accumulate most significant first: "0A20" goes 0, 10, 162, 2592, which is 0x0A20.
        value = value * 16 + digit;
    }
    return value;
}

// The up-to-four-digit hex value after a field name, after skipping skipDigits characters; 0 when
// the name is absent or the field ends inside the skip. With "SUBSYS_12345678", skip 0 gives
// 0x1234 and skip 4 gives 0x5678.
uint16_t HexField(const char* id, const char* name, int skipDigits = 0) {
    const char* p = FindNoCase(id, name);
    if (p == nullptr) return 0;
    p += std::strlen(name);
    for (int i = 0; i < skipDigits; ++i) {
        // Each skipped character is checked so the skip cannot run past the terminator or into the
        // next field.
        if (p[i] == '\0' || p[i] == '&') return 0;
    }
    // At most four hex digits fit in 0xFFFF, so the cast keeps every bit.
    return static_cast<uint16_t>(ParseHex(p + skipDigits, 4));
}

// The storage-port interface path of the adapter with this instance id, in a tracked
// allocation. Statuses as the discovery step that asks.
int GetPortInterfacePath(const char* instanceId, char** path) {
    *path = nullptr;
    // Only present storage-port interfaces of this one instance id are listed, so interface 0
    // below is this adapter's.
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, instanceId,
                                                   plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    if (set == nullptr) {
        DebugPrint(kDbgOsError, "SetupDiGetClassDevs error: %d", static_cast<int>(plat::GetLastError()));
        return NEXOLIB_OS_ERROR;
    }
    int st = NEXOLIB_OK;
    plat::SP_DEVICE_INTERFACE_DATA iface;
    uint32_t required = 0;
    // Having no interface at all gives NEXOLIB_NO_PORT_INTERFACE, which DiscoverAdapters skips
    // instead of stopping.
    if (!plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 0, &iface)) {
        const uint32_t error = plat::GetLastError();
        if (error == plat::ERROR_NO_MORE_ITEMS) {
            st = NEXOLIB_NO_PORT_INTERFACE;
        } else {
            DebugPrint(kDbgOsError, "SetupDiEnumDeviceInterfaces error: %d", static_cast<int>(error));
            st = NEXOLIB_OS_ERROR;
        }
    } else if (plat::SetupDiGetDeviceInterfaceDetail(set, &iface, nullptr, 0, &required, nullptr) ||
               plat::GetLastError() != plat::ERROR_INSUFFICIENT_BUFFER || required == 0) {
        // The size query has to fail with ERROR_INSUFFICIENT_BUFFER and report a non-zero size; a
        // success or any other error counts as an OS error.
        DebugPrint(kDbgOsError, "SetupDiGetDeviceInterfaceDetail error: %d", static_cast<int>(plat::GetLastError()));
        st = NEXOLIB_OS_ERROR;
    } else {
        // Sized from the query; on success the caller owns it and releases it with TrackedFree.
        auto* text = static_cast<char*>(TrackedAlloc(true, required));
        if (text == nullptr) {
            st = NEXOLIB_NO_MEMORY;
        } else if (!plat::SetupDiGetDeviceInterfaceDetail(set, &iface, text, required, nullptr, nullptr)) {
            DebugPrint(kDbgOsError, "SetupDiGetDeviceInterfaceDetail error: %d",
                       static_cast<int>(plat::GetLastError()));
            // Freed here so a failure hands back no allocation and *path stays null.
            TrackedFree(text);
            st = NEXOLIB_OS_ERROR;
        } else {
            // Forces a terminator into the last byte in case the returned text fills the buffer.
            text[required - 1] = '\0';
            *path = text;
        }
    }
    // The set is destroyed on every path once opened; the path text is a separate allocation and
    // outlives it.
    plat::SetupDiDestroyDeviceInfoList(set);
    return st;
}

// Handles one member of the context's adapter set: reads its instance id, rejects non-PCI,
// foreign, unknown or filtered devices, looks up the port path, then appends a record and reads
// its IOC facts. Rejection statuses go back to DiscoverAdapters, which skips or stops on them.
int DiscoverAdapter(LibraryContext& ctx, uint32_t member) {
    DebugPrint(kDbgProgress, "Performing discovery on adapter %d", static_cast<int>(member));
    plat::SP_DEVINFO_DATA info;
    // Past the last member this yields NEXOLIB_NO_MORE_ITEMS, which ends the loop in
    // DiscoverAdapters.
    if (!plat::SetupDiEnumDeviceInfo(ctx.adapterSet, member, &info)) {
        const uint32_t error = plat::GetLastError();
        if (error == plat::ERROR_NO_MORE_ITEMS) return NEXOLIB_NO_MORE_ITEMS;
        DebugPrint(kDbgOsError, "SetupDiEnumDeviceInfo error: %d", static_cast<int>(error));
        return NEXOLIB_OS_ERROR;
    }
    plat::SP_DEVINSTALL_PARAMS params;
    // A failure here is only logged; discovery of this member goes on.
    if (!plat::SetupDiGetDeviceInstallParams(ctx.adapterSet, &info, &params))
        DebugPrint(kDbgOsError, "SetupDiGetDeviceInstallParams error: %d", static_cast<int>(plat::GetLastError()));

    char instanceId[kInstanceIdChars + 1] = {};
    const uint32_t cr = plat::CM_Get_Device_ID(info.DevInst, instanceId, sizeof instanceId, 0);
    if (cr != plat::CR_SUCCESS) {
        DebugPrint(kDbgOsError, "CM_Get_Device_ID error: %d", static_cast<int>(cr));
        return NEXOLIB_OS_ERROR;
    }
    PciIds ids;
    // Parsing and the support check come before the path lookup and the record, so a rejected
    // member allocates nothing.
    if (int st = ParsePciIds(instanceId, &ids)) return st;
    if (int st = CheckAdapterSupported(ids, ctx.discoveryFlags)) return st;

    char* path = nullptr;
    if (int st = GetPortInterfacePath(instanceId, &path)) return st;

    AdapterRecord* adapter = nullptr;
    // No record took the path yet, so it is released here.
    if (int st = AddAdapter(&adapter)) {
        TrackedFree(path);
        return st;
    }
    AssignObjectId(adapter->head, kKindAdapter, member, 0, 0, 0);
    adapter->interfacePath = path;
    // The set handle and device data are kept so NexoLibGetAdapterInfo can later read
    // SPDRP_DEVICEDESC through them.
    adapter->devInfoSet = ctx.adapterSet;
    adapter->devInfo = info;

    uint32_t length = kIocFactsSize;
    int st = GetIocFacts(adapter->head.id, adapter->iocFacts, &length);
    // A gone adapter keeps its record, marked not answering and gone, and counts as success so
    // discovery continues; DiscoverAdapters then skips its device steps.
    if (st == NEXOLIB_DEVICE_GONE) {
        adapter->head.kind |= kNotAnswering;
        adapter->gone = 1;
        return NEXOLIB_OK;
    }
    if (st != NEXOLIB_OK) {
        DebugPrint(kDbgOsError, "Error getting IOCFacts data: %d", st);
        // Any other failure removes the record just added and returns the status, which stops
        // discovery.
        DropLastAdapter();
        return st;
    }
    return NEXOLIB_OK;
}

}  // namespace

// An empty prefix matches any text; a text shorter than the prefix fails at its terminator.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// The loop stops at the first terminator, and the final test is true only if both strings ended
// together, so "abc" against "ABCD" is false.
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// The count is 10 in embedded builds and 13 otherwise.
const SupportedDevice* SupportedDevices(size_t* count) {
    *count = sizeof kSupported / sizeof kSupported[0];
    return kSupported;
}

// A missing field reads as 0. Example: "PCI\VEN_ABCD&DEV_0A20&SUBSYS_12345678" gives vendor
// 0xABCD, device 0x0A20, subsysDevice 0x1234, subsysVendor 0x5678.
int ParsePciIds(const char* instanceId, PciIds* ids) {
    // A root legacy id reports NEXOLIB_NOT_SUPPORTED_VENDOR, which discovery skips; any other
    // non-PCI id is an OS error, which stops it.
    if (!StartsWithNoCase(instanceId, "pci")) {
        return StartsWithNoCase(instanceId, "root\\legacy") ? NEXOLIB_NOT_SUPPORTED_VENDOR : NEXOLIB_OS_ERROR;
    }
    ids->vendor = HexField(instanceId, "VEN_");
    ids->device = HexField(instanceId, "DEV_");
    ids->subsysDevice = HexField(instanceId, "SUBSYS_");
    ids->subsysVendor = HexField(instanceId, "SUBSYS_", 4);
    return NEXOLIB_OK;
}

int CheckAdapterSupported(const PciIds& ids, uint32_t flags) {
    if (ids.vendor != kMakerVendorId) return NEXOLIB_NOT_SUPPORTED_VENDOR;
    for (const SupportedDevice& d : kSupported) {
        if (d.deviceId != ids.device) continue;
        // With NEXOLIB_DISCOVER_FILTER_FAMILIES set, the device's family bit must also be in
        // flags: flags 0x80004000 pass 0x0A20 but filter out 0x0A10.
        if ((flags & NEXOLIB_DISCOVER_FILTER_FAMILIES) && !(flags & d.familyBit)) return NEXOLIB_FILTERED_OUT;
        return NEXOLIB_OK;
    }
    // This status is not in DiscoverAdapters' skip list, so such a device stops discovery.
    return NEXOLIB_UNKNOWN_DEVICE_ID;
}

// Releases earlier records, opens the present SCSI-adapter class devices, runs DiscoverAdapter per
// member, then in non-embedded builds discovers OS devices and RAID topology for each adapter not
// marked gone.
int DiscoverAdapters() {
    LibraryContext* ctx = Context();
    if (ctx == nullptr) return NEXOLIB_NO_MEMORY;
    ReleaseAdapters(*ctx);
    DebugPrint(kDbgProgress, "Starting adapter discovery");
    ctx->adapterSet = plat::SetupDiGetClassDevs(&plat::GUID_DEVCLASS_SCSIADAPTER, nullptr, plat::DIGCF_PRESENT);
    if (ctx->adapterSet == nullptr) {
        DebugPrint(kDbgOsError, "SetupDiGetClassDevs error: %d", static_cast<int>(plat::GetLastError()));
        return NEXOLIB_OS_ERROR;
    }
    // Members run 0, 1, 2 until NEXOLIB_NO_MORE_ITEMS; any status outside the skip list returns at
    // once, leaving the records found so far in the list.
    for (uint32_t member = 0;; ++member) {
        const int st = DiscoverAdapter(*ctx, member);
        if (st == NEXOLIB_NO_MORE_ITEMS) break;
        if (st == NEXOLIB_NOT_SUPPORTED_VENDOR || st == NEXOLIB_FILTERED_OUT || st == NEXOLIB_NO_PORT_INTERFACE)
            continue;
        if (st != NEXOLIB_OK) return st;
    }
    if constexpr (kEmbedded) return NEXOLIB_OK;   // adapters and their IOC facts only

    for (AdapterRecord* a = ctx->adapters; a != nullptr; a = a->next) {
        // An adapter found gone at its IOC facts has nothing more to tell; the others still do.
        if (a->gone) continue;
        DebugPrint(kDbgProgress, "Starting device discovery on adapter %d", static_cast<int>(a->head.id));
        // A failing device step is the adapter's result; the RAID step does not hide it.
        int st = NEXOLIB_OK;
        // The skip flags come from NexoLibGetAdapterCount; RAID discovery runs only when the
        // device step succeeded or was skipped.
        if (!(ctx->discoveryFlags & NEXOLIB_DISCOVER_SKIP_OS_DEVICES)) st = DiscoverOsDevices(*a);
        if (st == NEXOLIB_OK && !(ctx->discoveryFlags & NEXOLIB_DISCOVER_SKIP_RAID)) st = DiscoverRaidTopology(*a);
        // An adapter that drops out during device discovery is marked gone and the loop moves on.
        if (st == NEXOLIB_DEVICE_GONE) {
            a->gone = 1;
            a->head.kind |= kNotAnswering;
            continue;
        }
        if (st != NEXOLIB_OK) return st;
    }
    return NEXOLIB_OK;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

using namespace nexolib;

// Flags go into the context before discovery because the support check reads them there; the count
// is written even when discovery fails.
extern "C" NEXOLIB_API int NexoLibGetAdapterCount(uint32_t* count, uint32_t flags) {
    LibraryContext* ctx = Context();
    if (ctx == nullptr) return NEXOLIB_NO_MEMORY;
    if (count == nullptr) return NEXOLIB_FAILED;
    ctx->discoveryFlags = flags;
    const int st = DiscoverAdapters();
    *count = ctx->adapterCount;
    if constexpr (kEmbedded) {
        std::printf("\n********* Adapters Discovered ********** \n Adapter Count  %d\n\n",
                    static_cast<int>(ctx->adapterCount));
        std::fflush(stdout);
    }
    return st;
}

// Finds the adapter by *adapterId when given, else by list position; builds the record's driver
// fields once, rereads the description each call, and copies at most *length bytes without
// changing *length.
extern "C" NEXOLIB_API int NexoLibGetAdapterInfo(uint32_t index, uint32_t* adapterId, void* buffer,
                                                 uint32_t* length) {
    LibraryContext* ctx = Context();
    if (ctx == nullptr) return NEXOLIB_NO_MEMORY;
    if (buffer == nullptr || length == nullptr) return NEXOLIB_FAILED;
    AdapterRecord* adapter = nullptr;
    if (adapterId != nullptr) {
        if (int st = FindAdapterById(*adapterId, &adapter)) return st;
    } else {
        if (index >= ctx->adapterCount) return NEXOLIB_INDEX_OUT_OF_RANGE;
        adapter = ctx->adapters;
        for (uint32_t i = 0; adapter != nullptr && i < index; ++i) adapter = adapter->next;
        if (adapter == nullptr) return NEXOLIB_FAILED;
    }
    uint8_t* record = adapter->publicRecord;
    // publicFilled is set only after a successful request, so a failed call is retried next time.
    if (!adapter->publicFilled) {
        Put32le(record, adapter->head.id);
        auto* reply = static_cast<uint8_t*>(TrackedAlloc(true, kDriverInfoBufferSize));
        if (reply == nullptr) return NEXOLIB_NO_MEMORY;
        uint32_t got = 0;
        int st = SendAndReceiveDriverIoctl(adapter->head.id, 1, reply, kDriverInfoBufferSize, &got);
        if (st != NEXOLIB_OK) {
            DebugPrint(kDbgOsError, "SendAndReceiveDriverIoctl error: 0x%08x", static_cast<unsigned>(st));
            TrackedFree(reply);
            return st;
        }
        // Only bytes the driver returned are copied; the rest of the record stays zero.
        uint8_t payload[kDriverInfoBufferSize - kSrbSize] = {};
        // Copies what follows the header, capped at the payload size.
        std::memcpy(payload, reply + kSrbSize, Min32(got - kSrbSize, sizeof payload));
        TrackedFree(reply);
        // Record layout: id at 0, the value 80 at 4, then payload fields at fixed offsets; record
        // byte 76 takes payload byte 77.
        Put32le(record + 4, 80);
        std::memcpy(record + 8, payload + 8, 36);
        std::memcpy(record + 44, payload + 44, 32);
        record[76] = payload[77];
        std::memcpy(record + 80, payload + 80, 4);
        adapter->publicFilled = 1;
    }
    auto* text = static_cast<uint8_t*>(TrackedAlloc(true, NEXOLIB_ADAPTER_DESCRIPTION_SIZE));
    if (text == nullptr) return NEXOLIB_NO_MEMORY;
    // When the read fails, the record keeps its earlier description and the call still succeeds.
    if (plat::SetupDiGetDeviceRegistryProperty(adapter->devInfoSet, &adapter->devInfo, plat::SPDRP_DEVICEDESC,
                                               nullptr, text, NEXOLIB_ADAPTER_DESCRIPTION_SIZE, nullptr)) {
        text[NEXOLIB_ADAPTER_DESCRIPTION_SIZE - 1] = 0;   // always terminated inside the record
        std::memcpy(record + NEXOLIB_ADAPTER_DESCRIPTION_OFFSET, text, NEXOLIB_ADAPTER_DESCRIPTION_SIZE);
    } else {
        DebugPrint(kDbgProgress, "SetupDiGetDeviceRegistryProperty SPDRP_DEVICEDESC error: %d",
                   static_cast<int>(plat::GetLastError()));
    }
    TrackedFree(text);
    // Copies the smaller of kAdapterRecordSize and *length.
    std::memcpy(buffer, record, Min32(kAdapterRecordSize, *length));
    return NEXOLIB_OK;
}
