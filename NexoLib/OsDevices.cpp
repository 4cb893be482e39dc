// Operating-system devices behind an adapter: the child-node walk, the storage interface
// classes, drive layouts and SCSI addresses, inquiry matching of devices without an
// interface, and the public device record.
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Pairs a storage interface class with the device type number reported for devices found through
// it; the partition class gives 99, the same value as kDeviceTypeUnknown.
struct InterfaceClass {
    const plat::Guid* guid;
    uint32_t deviceType;
};
// Tried in this order; the first class with an interface for the device decides.
constexpr InterfaceClass kInterfaceClasses[] = {
    {&plat::GUID_DEVINTERFACE_DISK, 0},          {&plat::GUID_DEVINTERFACE_CDROM, 5},
    {&plat::GUID_DEVINTERFACE_PARTITION, 99},    {&plat::GUID_DEVINTERFACE_TAPE, 1},
    {&plat::GUID_DEVINTERFACE_WRITEONCEDISK, 4}, {&plat::GUID_DEVINTERFACE_MEDIUMCHANGER, 8},
    {&plat::GUID_DEVINTERFACE_CDCHANGER, 8},
};

// First buffer sizes and growth steps for the three requests sent through GrowingIoctl; each
// ERROR_INSUFFICIENT_BUFFER adds the step to the size.
constexpr uint32_t kLayoutExFirstSize = 1344;
constexpr uint32_t kLayoutExGrowth = 1152;
constexpr uint32_t kLayoutFirstSize = 296;
constexpr uint32_t kLayoutGrowth = 256;
constexpr uint32_t kInquiryFirstSize = 4096;
constexpr uint32_t kInquiryGrowth = 4096;
// The growing buffers stop here: a system that still wants more is answered as failed.
constexpr uint32_t kMaxIoctlBuffer = 1u << 20;

// Written at record offset 328. The SCSI block runs from offset 8 to 327 (8 + 320 = 328), so this
// value follows it directly.
constexpr uint32_t kOsBlockSize = 528;
// Size of each of the two name fields. The first sits at 344 and the second at 600, and 600 + 256
// = 856 is kDeviceRecordSize, so the second field ends the record.
constexpr uint32_t kNameSize = 256;
// Copied with its terminator into the second name field for devices of type 99.
constexpr char kUnknownDeviceType[] = "Unknown device type";

// Opens the device for read and write, sharing both, and only if it exists. On failure *handle
// holds the invalid handle, so callers close the handle only after success.
int OpenForIo(const char* path, plat::DeviceHandle* handle) {
    *handle = plat::CreateFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    if (*handle == plat::INVALID_DEVICE_HANDLE) {
        DebugPrint(kDbgOsError, "CreateFile error: %d", static_cast<int>(plat::GetLastError()));
        return NEXOLIB_OS_ERROR;
    }
    return NEXOLIB_OK;
}

// Sends a buffered request whose output size the system may ask to grow. On success
// *buffer (tracked allocation) holds *returned bytes; on failure *error is the system's.
bool GrowingIoctl(plat::DeviceHandle handle, uint32_t code, uint32_t firstSize, uint32_t growth, uint8_t** buffer,
                  uint32_t* returned, uint32_t* error, bool* noMemory) {
    *buffer = nullptr;
    *returned = 0;
    *noMemory = false;
    // Starts at firstSize. The loop ends on success, on a failed allocation, on any error other
    // than ERROR_INSUFFICIENT_BUFFER, or when the next size would pass kMaxIoctlBuffer. The
    // subtraction form of that last test cannot wrap.
    for (uint32_t size = firstSize;; size += growth) {
        // Each try gets a fresh zero-filled buffer, so bytes the system leaves unwritten read as
        // zero.
        auto* out = static_cast<uint8_t*>(TrackedAlloc(true, size));
        if (out == nullptr) {
            *noMemory = true;
            return false;
        }
        uint32_t got = 0;
        if (plat::DeviceIoControl(handle, code, nullptr, 0, out, size, &got)) {
            *buffer = out;
            *returned = got < size ? got : size;
            return true;
        }
        *error = plat::GetLastError();
        TrackedFree(out);
        // When growth stops at the cap, *error is still ERROR_INSUFFICIENT_BUFFER, and the caller
        // reports that error as an OS error.
        if (*error != plat::ERROR_INSUFFICIENT_BUFFER || size > kMaxIoctlBuffer - growth) return false;
    }
}

// DRIVE_LAYOUT_INFORMATION_EX. A reply shorter than its head, or whose partition count
// its bytes do not cover, is refused: a partition left out would let a drive that holds
// data pass the volume-creation check.
int ParseLayoutEx(const uint8_t* b, uint32_t n, PartitionList& list) {
    namespace lx = plat::layoutex;
    if (n < lx::HEAD_SIZE) return NEXOLIB_FAILED;
    const uint32_t count = Get32le(b + lx::COUNT);
    // The division form avoids overflowing count * ENTRY_SIZE. With two whole entries after the
    // head plus ten stray bytes, a count of 2 passes and 3 is refused.
    if (count > (n - lx::HEAD_SIZE) / lx::ENTRY_SIZE) return NEXOLIB_FAILED;
    list.style = Get32le(b + lx::STYLE);
    // The signature is read only for MBR style 0 and the disk fields only for GPT style 1. A raw
    // layout keeps the zeros of the value-initialized record.
    list.mbrSignature = list.style == 0 ? Get32le(b + lx::MBR_SIGNATURE) : 0;
    if (list.style == 1) {
        std::memcpy(list.gptDiskId, b + lx::GPT_DISK_ID, 16);
        list.firstUsableOffset = static_cast<int64_t>(Get64le(b + lx::GPT_STARTING_USABLE));
        list.usableLength = static_cast<int64_t>(Get64le(b + lx::GPT_USABLE_LENGTH));
        list.maxPartitionCount = Get32le(b + lx::GPT_MAX_PARTITIONS);
    }
    if (count != 0) {
        list.entries = static_cast<PartitionEntry*>(TrackedAlloc(true, sizeof(PartitionEntry) * count));
        // On this failure the count stays 0 and present stays 0, so the list reads as not read.
        if (list.entries == nullptr) return NEXOLIB_NO_MEMORY;
    }
    // The count is set only once entries exist, so count and entries always agree.
    list.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = b + lx::HEAD_SIZE + lx::ENTRY_SIZE * i;
        PartitionEntry& p = list.entries[i];
        // Entries of style 2 keep only the common fields; the MBR and GPT fields stay zero from
        // the zero-filled allocation.
        p.style = Get32le(e + lx::E_STYLE);
        p.startingOffset = static_cast<int64_t>(Get64le(e + lx::E_STARTING_OFFSET));
        p.length = static_cast<int64_t>(Get64le(e + lx::E_LENGTH));
        p.number = Get32le(e + lx::E_NUMBER);
        p.rewrite = e[lx::E_REWRITE];
        if (p.style == 0) {
            p.mbrType = e[lx::E_MBR_TYPE];
            p.bootIndicator = e[lx::E_MBR_BOOT];
            p.recognized = e[lx::E_MBR_RECOGNIZED];
            p.hiddenSectors = Get32le(e + lx::E_MBR_HIDDEN_SECTORS);
        } else if (p.style == 1) {
            std::memcpy(p.gptType, e + lx::E_GPT_TYPE, 16);
            std::memcpy(p.gptId, e + lx::E_GPT_ID, 16);
            p.attributes = Get64le(e + lx::E_GPT_ATTRIBUTES);
            for (uint32_t c = 0; c < lx::E_GPT_NAME_UNITS; ++c) p.name[c] = Get16le(e + lx::E_GPT_NAME + 2 * c);
        }
    }
    // present is set only after every entry is filled.
    list.present = 1;
    return NEXOLIB_OK;
}

// DRIVE_LAYOUT_INFORMATION (MBR only), with the same refusal rule.
int ParseLayout(const uint8_t* b, uint32_t n, PartitionList& list) {
    namespace ly = plat::layout;
    if (n < ly::HEAD_SIZE) return NEXOLIB_FAILED;
    const uint32_t count = Get32le(b + ly::COUNT);
    if (count > (n - ly::HEAD_SIZE) / ly::ENTRY_SIZE) return NEXOLIB_FAILED;
    // The older request describes MBR layouts only. Its entries carry no style of their own, so
    // each entry's style stays 0 from the zero fill.
    list.style = 0;
    list.mbrSignature = Get32le(b + ly::SIGNATURE);
    if (count != 0) {
        list.entries = static_cast<PartitionEntry*>(TrackedAlloc(true, sizeof(PartitionEntry) * count));
        if (list.entries == nullptr) return NEXOLIB_NO_MEMORY;
    }
    list.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = b + ly::HEAD_SIZE + ly::ENTRY_SIZE * i;
        PartitionEntry& p = list.entries[i];
        p.startingOffset = static_cast<int64_t>(Get64le(e + ly::E_STARTING_OFFSET));
        p.length = static_cast<int64_t>(Get64le(e + ly::E_LENGTH));
        p.hiddenSectors = Get32le(e + ly::E_HIDDEN_SECTORS);
        p.number = Get32le(e + ly::E_NUMBER);
        p.mbrType = e[ly::E_TYPE];
        p.bootIndicator = e[ly::E_BOOT];
        p.recognized = e[ly::E_RECOGNIZED];
        p.rewrite = e[ly::E_REWRITE];
    }
    list.present = 1;
    return NEXOLIB_OK;
}

// Names which of the two layout requests failed, so the trace shows whether the fallback had been
// taken.
void TraceLayoutError(bool extended, uint32_t error) {
    if (extended)
        DebugPrint(kDbgOsError, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX error: %d", static_cast<int>(error));
    else
        DebugPrint(kDbgOsError, "IOCTL_DISK_GET_DRIVE_LAYOUT error: %d", static_cast<int>(error));
}

int ReadDriveLayout(plat::DeviceHandle handle, PartitionList& list) {
    bool extended = true;
    // Runs at most twice: once with the extended request, and once more only after that request
    // fails with ERROR_INVALID_FUNCTION.
    for (;;) {
        uint8_t* out = nullptr;
        uint32_t got = 0, error = 0;
        bool noMemory = false;
        const bool sent = extended ? GrowingIoctl(handle, plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, kLayoutExFirstSize,
                                                  kLayoutExGrowth, &out, &got, &error, &noMemory)
                                   : GrowingIoctl(handle, plat::IOCTL_DISK_GET_DRIVE_LAYOUT, kLayoutFirstSize,
                                                  kLayoutGrowth, &out, &got, &error, &noMemory);
        if (sent) {
            const int st = extended ? ParseLayoutEx(out, got, list) : ParseLayout(out, got, list);
            // Freed whatever the parse gives, because the parsers copy everything they keep.
            TrackedFree(out);
            // OK and NO_MEMORY pass straight through. A reply its own bytes do not cover becomes
            // an OS error and is not retried with the older request.
            if (st != NEXOLIB_FAILED) return st;
            error = plat::ERROR_INVALID_DATA;   // an answer its own bytes do not cover
        } else if (noMemory) {
            return NEXOLIB_NO_MEMORY;
        } else if (extended && error == plat::ERROR_INVALID_FUNCTION) {
            extended = false;   // a driver that knows only the older request
            continue;
        }
        TraceLayoutError(extended, error);
        return NEXOLIB_OS_ERROR;
    }
}

int ReadScsiAddress(plat::DeviceHandle handle, uint8_t address[3]) {
    uint8_t out[plat::scsiaddr::SIZE] = {};
    uint32_t got = 0;
    uint32_t error = 0;
    // A failed call and a reply shorter than the address structure both end as an OS error.
    if (!plat::DeviceIoControl(handle, plat::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, out, sizeof out, &got))
        error = plat::GetLastError();
    else if (got < sizeof out)
        error = plat::ERROR_INVALID_DATA;   // less than the address came back
    if (error != 0) {
        DebugPrint(kDbgOsError, "IOCTL_SCSI_GET_ADDRESS error: %d", static_cast<int>(error));
        return NEXOLIB_OS_ERROR;
    }
    // The path id becomes the bus. AddInterfaceDevice passes the three bytes in this order as bus,
    // target and LUN.
    address[0] = out[plat::scsiaddr::PATH_ID];
    address[1] = out[plat::scsiaddr::TARGET_ID];
    address[2] = out[plat::scsiaddr::LUN];
    return NEXOLIB_OK;
}

// The partition list of a disk and the SCSI address of any device with an interface.
int ReadDeviceLayoutAndAddress(const char* path, DeviceRecord& device, uint8_t address[3]) {
    plat::DeviceHandle handle = plat::INVALID_DEVICE_HANDLE;
    // After a successful open, the handle is closed on every path below.
    if (int st = OpenForIo(path, &handle)) return st;
    int st = NEXOLIB_OK;
    // Only disks read a layout; other types leave partitions.present at 0. A layout failure skips
    // the address read.
    if (device.deviceType == kDeviceTypeDisk) st = ReadDriveLayout(handle, device.partitions);
    if (st == NEXOLIB_OK) st = ReadScsiAddress(handle, address);
    plat::CloseHandle(handle);
    return st;
}

// The first interface class of the table with an interface for the instance id. On
// success *set (the class's interface set, owned by the caller) and *data name it.
bool FindDeviceInterface(const char* instanceId, uint32_t* deviceType, plat::HDEVINFO* set,
                         plat::SP_DEVICE_INTERFACE_DATA* data) {
    // The first class with an interface wins, so a device that also exposes a partition interface
    // is typed as a disk.
    for (const InterfaceClass& c : kInterfaceClasses) {
        // A failed set lookup ends the whole search with false. DiscoverOsDevices treats that like
        // a device with no interface and lists it as a bare device.
        plat::HDEVINFO s = plat::SetupDiGetClassDevs(c.guid, instanceId, plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
        if (s == nullptr) {
            DebugPrint(kDbgOsError, "SetupDiGetClassDevs error: %d", static_cast<int>(plat::GetLastError()));
            return false;
        }
        // Only the class's first interface, index 0, is looked at.
        if (plat::SetupDiEnumDeviceInterfaces(s, nullptr, c.guid, 0, data)) {
            *deviceType = c.deviceType;
            *set = s;
            return true;
        }
        const uint32_t error = plat::GetLastError();
        plat::SetupDiDestroyDeviceInfoList(s);
        // ERROR_NO_MORE_ITEMS only means this class has no interface, so the next class is tried;
        // any other error stops the search.
        if (error != plat::ERROR_NO_MORE_ITEMS) {
            DebugPrint(kDbgOsError, "SetupDiEnumDeviceInterfaces error: %d", static_cast<int>(error));
            return false;
        }
    }
    return false;
}

// A device with a storage interface: everything is read before the record is listed, so a
// failure leaves no half-filled record and nothing open.
int AddInterfaceDevice(AdapterRecord& adapter, const char* instanceId, uint32_t deviceType, plat::HDEVINFO set,
                       const plat::SP_DEVICE_INTERFACE_DATA& data) {
    // The record is staged on the stack and listed only after every read succeeds.
    DeviceRecord staged{};
    // The caller's buffer holds kInstanceIdChars + 1 bytes, so this full-size copy stays inside
    // it.
    std::memcpy(staged.instanceId, instanceId, sizeof staged.instanceId);
    staged.instanceId[kInstanceIdChars] = '\0';
    staged.deviceType = deviceType;
    // From here the staged record owns the set. It is released with the other parts if any later
    // step fails.
    staged.devInfoSet = set;
    uint8_t address[3] = {};
    int st = NEXOLIB_OK;
    uint32_t required = 0;
    // This first call only probes for the size. A success, any error other than
    // ERROR_INSUFFICIENT_BUFFER, or a zero size all count as failure.
    if (plat::SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &required, nullptr) ||
        plat::GetLastError() != plat::ERROR_INSUFFICIENT_BUFFER || required == 0) {
        DebugPrint(kDbgOsError, "SetupDiGetDeviceInterfaceDetail error: %d", static_cast<int>(plat::GetLastError()));
        st = NEXOLIB_OS_ERROR;
    } else if ((staged.interfacePath = static_cast<char*>(TrackedAlloc(true, required))) == nullptr) {
        st = NEXOLIB_NO_MEMORY;
    } else if (!plat::SetupDiGetDeviceInterfaceDetail(set, &data, staged.interfacePath, required, nullptr,
                                                      &staged.devInfo)) {
        DebugPrint(kDbgOsError, "SetupDiGetDeviceInterfaceDetail error: %d", static_cast<int>(plat::GetLastError()));
        st = NEXOLIB_OS_ERROR;
    } else {
        // Forces a terminator into the last byte of the path.
        staged.interfacePath[required - 1] = '\0';
        st = ReadDeviceLayoutAndAddress(staged.interfacePath, staged, address);
    }
    DeviceRecord* record = nullptr;
    // AddDevice runs only after all reads have succeeded, so a failure never lists a half-filled
    // record.
    if (st == NEXOLIB_OK) st = AddDevice(adapter.head.id, &record);
    if (st != NEXOLIB_OK) {
        // Releases the path, the interface set and any partition entries held by the staged copy.
        ReleaseDeviceParts(staged);
        return st;
    }
    *record = staged;
    record->next = nullptr;
    // The id is built from the adapter's index and the path id, target and LUN read from the
    // device.
    AssignObjectId(record->head, kKindDevice, adapter.head.index, address[0], address[1], address[2]);
    return NEXOLIB_OK;
}

// A device without an interface: nothing can fail before listing, so the record is added at once
// with a zero address. MatchUnit may fill that address later.
int AddBareDevice(AdapterRecord& adapter, const char* instanceId) {
    DeviceRecord* record = nullptr;
    if (int st = AddDevice(adapter.head.id, &record)) return st;
    std::memcpy(record->instanceId, instanceId, sizeof record->instanceId);
    record->instanceId[kInstanceIdChars] = '\0';
    record->deviceType = kDeviceTypeUnknown;
    AssignObjectId(record->head, kKindDeviceNoInterface, adapter.head.index, 0, 0, 0);
    return NEXOLIB_OK;
}

void TrimTrailingBlanks(char* text) {
    // Strips only spaces, and only from the end; "AB C  " becomes "AB C".
    for (size_t n = std::strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = '\0';
}

// The unit's identity against every device record of the adapter.
void MatchUnit(AdapterRecord& adapter, uint8_t* unit, uint32_t inquiryLength) {
    namespace iq = plat::inqdata;
    ScsiIds unitIds;
    // A unit whose INQUIRY data is shorter than 36 bytes, or is not a processor, is skipped whole.
    if (ParseInquiryIds(unit + iq::UNIT_INQUIRY_DATA, inquiryLength, &unitIds) != NEXOLIB_OK) return;
    for (DeviceRecord* d = adapter.devices; d != nullptr; d = d->next) {
        ScsiIds ids;
        // Every device record takes part, with or without an interface, but only processor-kind
        // instance ids that have all three fields.
        if (!ParseScsiHardwareId(d->instanceId, &ids)) continue;
        if (!EqualNoCase(ids.vendor, unitIds.vendor) || !EqualNoCase(ids.product, unitIds.product) ||
            !EqualNoCase(ids.revision, unitIds.revision))
            continue;
        // There is no break, so every record with the same three ids gets this unit's address.
        d->head.bus = unit[iq::UNIT_PATH_ID];
        d->head.target = unit[iq::UNIT_TARGET_ID];
        d->head.lun = unit[iq::UNIT_LUN];
        // The mark is set in the reply buffer. MatchInquiryData passes over any unit whose mark is
        // set, whether it was set in the reply or here.
        unit[iq::UNIT_CLAIMED] = 1;
    }
}

// SCSI_ADAPTER_BUS_INFO: counts and offsets are bounded by the bytes that came back.
void MatchInquiryData(AdapterRecord& adapter, uint8_t* b, uint32_t n) {
    namespace iq = plat::inqdata;
    uint32_t buses = b[iq::NUMBER_OF_BUSES];
    // The bus count is clamped to the whole entries the reply holds. The caller guarantees n is at
    // least BUS_DATA, so the subtraction cannot wrap.
    if (buses > (n - iq::BUS_DATA) / iq::BUS_DATA_SIZE) buses = (n - iq::BUS_DATA) / iq::BUS_DATA_SIZE;
    for (uint32_t bus = 0; bus < buses; ++bus) {
        const uint8_t* entry = b + iq::BUS_DATA + iq::BUS_DATA_SIZE * bus;
        const uint32_t units = entry[iq::BUS_LOGICAL_UNITS];
        // Unit offsets count from the start of the reply, and 0 ends a bus's chain.
        uint32_t offset = Get32le(entry + iq::BUS_INQUIRY_OFFSET);
        for (uint32_t u = 0; u < units && offset != 0; ++u) {
            // An offset past the reply, or too close to its end to reach the unit's data, stops
            // this bus.
            if (offset > n || n - offset < iq::UNIT_INQUIRY_DATA) break;
            uint8_t* unit = b + offset;
            // The stated length is clamped to the bytes left after the unit's data start.
            const uint32_t length = Min32(Get32le(unit + iq::UNIT_INQUIRY_LENGTH), n - offset - iq::UNIT_INQUIRY_DATA);
            if (unit[iq::UNIT_CLAIMED] == 0) MatchUnit(adapter, unit, length);
            // The chain is also capped by the bus's unit count, so a looping chain still ends.
            offset = Get32le(unit + iq::UNIT_NEXT_OFFSET);
        }
    }
}

int MatchDevicesByInquiry(AdapterRecord& adapter) {
    // Without the adapter's interface path there is no handle to ask, so FAILED is returned.
    if (adapter.interfacePath == nullptr) return NEXOLIB_FAILED;
    plat::DeviceHandle handle = plat::INVALID_DEVICE_HANDLE;
    if (int st = OpenForIo(adapter.interfacePath, &handle)) return st;
    uint8_t* out = nullptr;
    uint32_t got = 0, error = 0;
    bool noMemory = false;
    int st = NEXOLIB_OK;
    if (!GrowingIoctl(handle, plat::IOCTL_SCSI_GET_INQUIRY_DATA, kInquiryFirstSize, kInquiryGrowth, &out, &got,
                      &error, &noMemory)) {
        st = noMemory ? NEXOLIB_NO_MEMORY : NEXOLIB_OS_ERROR;
    } else if (got < plat::inqdata::BUS_DATA) {
        error = plat::ERROR_INVALID_DATA;   // less than the bus count came back
        st = NEXOLIB_OS_ERROR;
    } else {
        MatchInquiryData(adapter, out, got);
    }
    if (st == NEXOLIB_OS_ERROR)
        DebugPrint(kDbgOsError, "IOCTL_SCSI_GET_INQUIRY_DATA error: %d", static_cast<int>(error));
    // out is null when the request failed, because GrowingIoctl sets it that way.
    TrackedFree(out);
    plat::CloseHandle(handle);
    return st;
}

// Up to max characters of the field after name, ending at "&", "\" or the end; "_" is
// read as a blank. The position after the field, or null when the field is missing.
const char* ReadIdField(const char* from, const char* name, char* out, size_t max) {
    // The name may start anywhere after from, and letter case is ignored; the first match is used.
    const size_t nameLength = std::strlen(name);
    for (const char* p = from; *p; ++p) {
        if (!StartsWithNoCase(p, name)) continue;
        p += nameLength;
        size_t i = 0;
        // out must hold max + 1 bytes. For example, "Ven_AB_C&Prod..." gives "AB C", and the
        // returned pointer is at the "&".
        for (; i < max && p[i] && p[i] != '&' && p[i] != '\\'; ++i) out[i] = p[i] == '_' ? ' ' : p[i];
        out[i] = '\0';
        // Returning the position after the field makes the next search start there, so the fields
        // must appear in order. A field longer than max returns a pointer into its own middle.
        return p + i;
    }
    return nullptr;
}

#if !defined(NEXOLIB_EMBEDDED)
// Returns 0 on success, or the system error, which the caller traces.
uint32_t NameBytes(uint8_t* field, plat::HDEVINFO set, const plat::SP_DEVINFO_DATA& info, uint32_t property) {
    uint8_t text[kNameSize] = {};
    if (!plat::SetupDiGetDeviceRegistryProperty(set, &info, property, nullptr, text, sizeof text, nullptr))
        return plat::GetLastError();
    text[kNameSize - 1] = 0;   // always terminated inside the record
    // All 256 bytes are copied, so the rest of the record field holds the zeroed remainder of
    // text.
    std::memcpy(field, text, kNameSize);
    return 0;
}

// Gives FillReadCapacity and FillInquiry the OS-handle route in the ScsiSender shape.
int ScsiToOsDevice(uint32_t id, ScsiPassthruRequest* request, uint32_t* transferred) {
    return OsScsiPassThrough(id, request, transferred);
}

int BuildDeviceRecord(const AdapterRecord& adapter, DeviceRecord& device, uint8_t* record) {
    // Zeroed first, so every field not filled below reads as zero.
    std::memset(record, 0, kDeviceRecordSize);
    Put32le(record, device.head.id);
    // The SCSI block occupies offsets 8 to 327; FillScsiAddress writes its head, including the
    // size 320, at offset 8.
    uint8_t* block = record + 8;
    // The head's 16-bit bus and target are narrowed to the byte-wide address fields.
    const auto bus = static_cast<uint8_t>(device.head.bus);
    const auto target = static_cast<uint8_t>(device.head.target);
    if (int st = FillScsiAddress(adapter, bus, target, device.head.lun, true, block)) return st;
    // Unknown follows the type alone. A device typed 99 through the partition class therefore gets
    // the fixed name below, yet still gets INQUIRY through its handle.
    const bool unknown = device.deviceType == kDeviceTypeUnknown;
    // A device without a storage interface has no handle to send commands through.
    if (device.interfacePath != nullptr) {
        // Capacity is read only for disks.
        if (device.deviceType == kDeviceTypeDisk) {
            if (int st = FillReadCapacity(ScsiToOsDevice, device.head.id, block)) return st;
        }
        if (int st = FillInquiry(ScsiToOsDevice, device.head.id, block)) return st;
    }
    // The fields after the block: block size at 328, type at 332, the unknown flag at 336 and the
    // RAID volume id at 340.
    Put32le(record + 328, kOsBlockSize);
    Put32le(record + 332, device.deviceType);
    record[336] = unknown ? 1 : 0;
    Put32le(record + 340, device.raidVolumeId);
    if (unknown) {
        std::memcpy(record + 600, kUnknownDeviceType, sizeof kUnknownDeviceType);
    } else if (uint32_t e = NameBytes(record + 344, device.devInfoSet, device.devInfo, plat::SPDRP_FRIENDLYNAME)) {
        DebugPrint(kDbgProgress, "SetupDiGetDeviceRegistryProperty SPDRP_FRIENDLYNAME error: %d", static_cast<int>(e));
        if (uint32_t e2 = NameBytes(record + 600, device.devInfoSet, device.devInfo, plat::SPDRP_DEVICEDESC))
            DebugPrint(kDbgProgress, "SetupDiGetDeviceRegistryProperty SPDRP_DEVICEDESC error: %d",
                       static_cast<int>(e2));
    }
    return NEXOLIB_OK;
}
#endif

}  // namespace

bool ParseScsiHardwareId(const char* instanceId, ScsiIds* ids) {
    // The prefix is five characters, so the device kind starts at instanceId + 5.
    if (!StartsWithNoCase(instanceId, "scsi\\")) return false;
    const char* kind = instanceId + 5;
    char kindText[16] = {};
    size_t i = 0;
    // At most 15 kind characters are copied. A longer kind leaves i on a character other than "&",
    // and the id is refused.
    for (; i + 1 < sizeof kindText && kind[i] && kind[i] != '&' && kind[i] != '\\'; ++i) kindText[i] = kind[i];
    if (kind[i] != '&' || !EqualNoCase(kindText, "processor")) return false;
    ScsiIds parsed;
    // The widths 8, 16 and 4 match the buffers of 9, 17 and 5 bytes.
    // "SCSI\Processor&Ven_ABC&Prod_XY_Z&Rev_1.0\7" gives "ABC", "XY Z" and "1.0", with the
    // revision ending at the backslash.
    const char* p = ReadIdField(kind + i, "VEN_", parsed.vendor, 8);
    if (p != nullptr) p = ReadIdField(p, "PROD_", parsed.product, 16);
    if (p != nullptr) p = ReadIdField(p, "REV_", parsed.revision, 4);
    // When any field is missing, *ids is left untouched.
    if (p == nullptr) return false;
    *ids = parsed;
    return true;
}

int ParseInquiryIds(const uint8_t* inquiry, uint32_t length, ScsiIds* ids) {
    // 36 bytes reach the end of the revision field at bytes 32 to 35.
    if (length < 36) return NEXOLIB_BUFFER_TOO_SMALL;
    // The low five bits hold the peripheral device type.
    if ((inquiry[0] & 0x1F) != 3) return NEXOLIB_FAILED;
    ScsiIds parsed;
    // The fixed-width fields are copied into zero-initialized buffers one byte longer, so each
    // stays terminated.
    std::memcpy(parsed.vendor, inquiry + 8, 8);
    std::memcpy(parsed.product, inquiry + 16, 16);
    std::memcpy(parsed.revision, inquiry + 32, 4);
    TrimTrailingBlanks(parsed.vendor);
    TrimTrailingBlanks(parsed.product);
    TrimTrailingBlanks(parsed.revision);
    *ids = parsed;
    return NEXOLIB_OK;
}

int DiscoverOsDevices(AdapterRecord& adapter) {
    plat::DEVINST node = 0;
    // Starts at the adapter node's first child. A node with no child is success with no devices.
    uint32_t cr = plat::CM_Get_Child(&node, adapter.devInfo.DevInst, 0);
    if (cr == plat::CR_NO_SUCH_DEVNODE) {
        DebugPrint(kDbgProgress, "No child devices on adapter %d", static_cast<int>(adapter.head.id));
        return NEXOLIB_OK;
    }
    if (cr != plat::CR_SUCCESS) {
        DebugPrint(kDbgOsError, "CM_Get_Child error: %d", static_cast<int>(cr));
        return NEXOLIB_OS_ERROR;
    }
    bool needMatching = false;
    for (;;) {
        // A fresh zeroed buffer for each node, so a shorter id never keeps the tail of the one
        // before.
        char instanceId[kInstanceIdChars + 1] = {};
        cr = plat::CM_Get_Device_ID(node, instanceId, sizeof instanceId, 0);
        if (cr != plat::CR_SUCCESS) {
            DebugPrint(kDbgOsError, "CM_Get_Device_ID error: %d", static_cast<int>(cr));
            return NEXOLIB_FAILED;
        }
        uint32_t deviceType = kDeviceTypeUnknown;
        plat::HDEVINFO set = nullptr;
        plat::SP_DEVICE_INTERFACE_DATA data;
        int st = NEXOLIB_OK;
        // A failed interface lookup also lands in the else branch, making the device bare and
        // turning on inquiry matching.
        if (FindDeviceInterface(instanceId, &deviceType, &set, &data)) {
            st = AddInterfaceDevice(adapter, instanceId, deviceType, set, data);
        } else {
            st = AddBareDevice(adapter, instanceId);
            needMatching = true;
        }
        // Any failure stops the walk; records already listed stay in the adapter's list.
        if (st != NEXOLIB_OK) return st;
        plat::DEVINST sibling = 0;
        cr = plat::CM_Get_Sibling(&sibling, node, 0);
        if (cr == plat::CR_NO_SUCH_DEVNODE) break;
        if (cr != plat::CR_SUCCESS) {
            DebugPrint(kDbgOsError, "CM_Get_Sibling error: %d", static_cast<int>(cr));
            return NEXOLIB_OS_ERROR;
        }
        node = sibling;
    }
    // Inquiry matching runs only when at least one bare device was added.
    return needMatching ? MatchDevicesByInquiry(adapter) : NEXOLIB_OK;
}

int ReadCurrentPage(uint32_t adapterId, uint32_t address, uint8_t pageType, uint8_t pageNumber, uint8_t extType,
                    uint8_t* buffer, uint32_t size, uint32_t need) {
    // length goes in as the buffer size and comes back as the page's size.
    uint32_t length = size;
    int st = ReadConfigPage(adapterId, address, pageType, pageNumber, extType, NEXOLIB_PAGE_CURRENT, buffer, &length);
    if (st == NEXOLIB_BUFFER_TOO_SMALL) return NEXOLIB_FAILED;   // a page of no bytes
    if (st != NEXOLIB_OK) return st;
    // need is the number of bytes the caller reads. For example, 20 covers a copy of bytes 12 to
    // 19.
    return length < need ? NEXOLIB_FAILED : NEXOLIB_OK;   // the fields read are not in the page
}

int FillScsiAddress(const AdapterRecord& adapter, uint8_t bus, uint8_t target, uint32_t lun, bool osDevice,
                    uint8_t* block) {
    // Only OS devices get the head: size 320 at 0, bus at 4, target at 5 and LUN at 8. Member
    // disks keep the zeroed head.
    if (osDevice) {
        Put32le(block, kScsiBlockSize);
        block[4] = bus;
        block[5] = target;
        Put32le(block + 8, lun);
    }
    const uint16_t product = ProductId(adapter);
    const uint32_t id = adapter.head.id;
    // The address is packed as bus, target, LUN. Bus 1, target 5, LUN 2 gives 0x00010502; member
    // disks put 0 in place of the LUN. The address kind is 1.
    if (product <= 0x0FFF) {
        Put32le(block + 20, (uint32_t(bus) << 16) | (uint32_t(target) << 8) | (osDevice ? (lun & 0xFFu) : 0));
        Put32le(block + 36, 1);
    } else if ((product >> 12) == 2) {
        uint8_t page[36] = {};
        const uint32_t address = 0x10000000u | (uint32_t(bus) << 8) | target;
        // Bytes 12 to 19 of this page become the address; the need of 20 ensures they exist.
        int st = ReadCurrentPage(id, address, 15, 0, 0x12, page, sizeof page, 20);
        if (st == NEXOLIB_OK) {
            std::memcpy(block + 20, page + 12, 8);
        } else if (osDevice && st == NEXOLIB_CONFIG_INVALID_PAGE) {
            uint8_t volume[80] = {};
            st = ReadCurrentPage(id, (uint32_t(bus) << 8) | target, 8, 1, 0, volume, sizeof volume, 72);
            if (st != NEXOLIB_OK) return st;
            std::memcpy(block + 20, volume + 64, 8);
        } else {
            return st;
        }
        Put32le(block + 36, 2);
    } else if ((product >> 12) == 1 && osDevice) {
        uint8_t page[36] = {};
        const uint32_t address = 0x01000000u | (uint32_t(bus) << 8) | target;
        if (int st = ReadCurrentPage(id, address, 6, 0, 0, page, sizeof page, 20)) return st;
        std::memcpy(block + 20, page + 4, 8);
        std::memcpy(block + 28, page + 12, 8);
        Put32le(block + 36, 3);
    }
    return NEXOLIB_OK;
}

int FillReadCapacity(ScsiSender send, uint32_t id, uint8_t* block) {
    uint8_t data[8] = {};
    ScsiPassthruRequest r{};
    r.size = sizeof r;
    r.cdbLength = 10;
    // Opcode 0x25 is READ CAPACITY(10). The reply is two big-endian words: the last LBA and the
    // block length.
    r.cdb[0] = 0x25;
    r.direction = 0;
    r.dataLength = sizeof data;
    r.data = data;
    uint32_t moved = 0;
    if (int st = send(id, &r, &moved)) return st;
    // Fewer than 8 bytes back means no capacity, and FAILED is returned.
    if (moved < sizeof data) return NEXOLIB_FAILED;   // no capacity came back
    const uint32_t lastLba = Get32be(data);
    const uint32_t blockLength = Get32be(data + 4);
    Put32le(block + 296, lastLba);
    Put32le(block + 304, blockLength);
    // The 64-bit product is lastLba times blockLength; 1000 and 512 give 512000.
    Put64le(block + 312, uint64_t(lastLba) * blockLength);
    return NEXOLIB_OK;
}

int FillInquiry(ScsiSender send, uint32_t id, uint8_t* block) {
    uint8_t data[255] = {};
    ScsiPassthruRequest r{};
    r.size = sizeof r;
    r.cdbLength = 6;
    r.cdb[0] = 0x12;
    // 255 is the largest allocation length a 6-byte CDB can carry.
    r.cdb[4] = sizeof data;
    r.direction = 0;
    r.dataLength = sizeof data;
    r.data = data;
    uint32_t moved = 0;
    if (int st = send(id, &r, &moved)) return st;
    // Only the bytes that came back are copied, at 40 to 294, ending just before the capacity
    // fields at 296.
    std::memcpy(block + 40, data, Min32(moved, sizeof data));
    return NEXOLIB_OK;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

#if !defined(NEXOLIB_EMBEDDED)
using namespace nexolib;

extern "C" NEXOLIB_API int NexoLibGetDeviceCount(uint32_t* adapterId, uint32_t* count) {
    // A missing context is reported as NEXOLIB_NO_MEMORY, and null pointers as FAILED.
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr || count == nullptr) return NEXOLIB_FAILED;
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(*adapterId, &adapter)) return st;
    *count = adapter->deviceCount;
    return NEXOLIB_OK;
}

extern "C" NEXOLIB_API int NexoLibGetDeviceInfo(uint32_t index, uint32_t* adapterId, uint32_t* deviceId,
                                                void* buffer, uint32_t* length) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    // adapterId is required even when deviceId is given, because the adapter is looked up first.
    if (adapterId == nullptr || buffer == nullptr || length == nullptr) return NEXOLIB_FAILED;
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(*adapterId, &adapter)) return st;
    DeviceRecord* device = nullptr;
    if (deviceId != nullptr) {
        // The device's own adapter answers its configuration pages.
        if (int st = FindDeviceById(*deviceId, &device, &adapter)) return st;
    } else {
        // Without deviceId, the device is chosen by its position in the adapter's list.
        if (index >= adapter->deviceCount) return NEXOLIB_OBJECT_NOT_FOUND;
        device = adapter->devices;
        for (uint32_t i = 0; device != nullptr && i < index; ++i) device = device->next;
        // A list shorter than deviceCount gives FAILED.
        if (device == nullptr) return NEXOLIB_FAILED;
    }
    uint8_t record[kDeviceRecordSize];
    if (int st = BuildDeviceRecord(*adapter, *device, record)) return st;
    // Copies min(856, *length) bytes, so a short buffer gets a cut record with OK. *length is
    // read, never written.
    std::memcpy(buffer, record, Min32(kDeviceRecordSize, *length));
    return NEXOLIB_OK;
}
#endif
