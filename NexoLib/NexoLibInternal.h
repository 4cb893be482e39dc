// Inside of the host-adapter access library: context, object records, lookups, the
// tracked allocator, the debug print and the request layers. Built twice from the same
// sources: the shared library and the part Kalvex links into itself
// (NEXOLIB_EMBEDDED); each build has its own inline namespace, so the two never share a
// symbol apart from the six C entry points Kalvex calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "NexoLib/NexoLib.h"
#include "platform/DeviceEnum.h"
#include "platform/Heap.h"

#if defined(NEXOLIB_EMBEDDED)
#define NEXOLIB_VARIANT embedded
#else
#define NEXOLIB_VARIANT shared
#endif

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

#if defined(NEXOLIB_EMBEDDED)
inline constexpr bool kEmbedded = true;
#else
inline constexpr bool kEmbedded = false;
#endif

// ---- object model ----
inline constexpr uint32_t kKindAdapter = 0x01000001u;
inline constexpr uint32_t kKindDevice = 0x02000001u;
inline constexpr uint32_t kKindDeviceNoInterface = 0x04000001u;
inline constexpr uint32_t kKindRaidPhysDisk = 0x08000001u;
inline constexpr uint32_t kKindRaidVolume = 0x10000001u;
inline constexpr uint32_t kNotAnswering = 0x00010000u;   // adapter kind word: IOC facts found it gone

inline constexpr uint32_t kIocFactsSize = 80;
inline constexpr uint32_t kAdapterRecordSize = 600;
inline constexpr uint32_t kDeviceRecordSize = 856;
inline constexpr uint32_t kInstanceIdChars = 200;

// Common head of every object record.
struct ObjectHead {
    uint32_t id;
    uint32_t id2;
    uint32_t kind;
    uint32_t index;
    uint16_t bus;
    uint16_t target;
    uint32_t lun;
};

struct RaidPhysDiskRecord {
    ObjectHead head;
    RaidPhysDiskRecord* next;
    uint8_t physDiskNumber;
    uint8_t mapByte;
    uint8_t iocNumber;
    uint8_t bus;
    uint8_t targetId;
    uint8_t hotSparePool;
};

struct RaidVolumeRecord {
    ObjectHead head;
    RaidVolumeRecord* next;
    uint8_t ioc2Entry[8];   // byte 0 volume id, 1 volume bus, 2 owning IOC number
    uint8_t hotSparePool;
    RaidPhysDiskRecord* members;
};

struct DeviceRecord {
    ObjectHead head;
    DeviceRecord* next;
    char instanceId[kInstanceIdChars + 1];
    uint32_t deviceType;
    char* interfacePath;    // tracked allocation; null without an interface
    plat::SP_DEVINFO_DATA devInfo;
};

struct AdapterRecord {
    ObjectHead head;
    AdapterRecord* next;
    char* interfacePath;    // storage-port interface path (tracked allocation)
    plat::HDEVINFO devInfoSet;   // the discovery's SCSI-adapter set (owned by the context)
    plat::SP_DEVINFO_DATA devInfo;
    uint8_t gone;
    uint8_t iocFacts[kIocFactsSize];
    DeviceRecord* devices;
    uint32_t deviceCount;
    RaidVolumeRecord* volumes;
    RaidPhysDiskRecord* hotSpares;
    uint8_t publicFilled;
    uint8_t publicRecord[kAdapterRecordSize];
};

struct LibraryContext {
    uint32_t adapterCount;
    AdapterRecord* adapters;
    uint32_t discoveryFlags;
    uint32_t nextId;
    plat::HeapHandle heap;
    plat::HDEVINFO adapterSet;   // SCSI-adapter set of the last discovery
};

// The library's context; null before NexoLibInit.
LibraryContext* Context();

// ---- allocator and debug print ----
void* TrackedAlloc(bool zeroFill, size_t size);
void TrackedFree(void* block);
// Running total of tracked bytes (0 in the embedded build, which does not track).
int64_t TrackedTotal();

inline constexpr uint32_t kDbgInfo = 1;
inline constexpr uint32_t kDbgOsError = 2;
inline constexpr uint32_t kDbgProgress = 4;
inline constexpr uint32_t kDbgAlloc = 16;
int DebugPrint(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- ids, lists, lookups ----
void AssignObjectId(ObjectHead& head, uint32_t kind, uint32_t index, uint16_t bus, uint16_t target,
                    uint32_t lun);
int AddAdapter(AdapterRecord** out);
int AddDevice(uint32_t adapterId, DeviceRecord** out);
int AddRaidVolume(uint32_t adapterId, RaidVolumeRecord** out);
int AddRaidPhysDisk(RaidVolumeRecord* volume, RaidPhysDiskRecord** out);
int AddHotSpare(uint32_t adapterId, RaidPhysDiskRecord** out);
// Unlinks and releases the adapter list's last record (a discovery step that failed).
void DropLastAdapter();
// Releases every record and the adapter set; the list is empty afterwards.
void ReleaseAdapters(LibraryContext& ctx);

int FindAdapterById(uint32_t id, AdapterRecord** out);
int FindDeviceById(uint32_t id, DeviceRecord** out, AdapterRecord** adapter = nullptr);
int FindDeviceByAddress(uint32_t adapterId, uint8_t bus, uint8_t target, uint8_t lun, DeviceRecord** out);
int FindRaidVolumeById(uint32_t id, RaidVolumeRecord** out, AdapterRecord** adapter);
int FindRaidPhysDiskById(uint32_t id, RaidPhysDiskRecord** out, RaidVolumeRecord** volume,
                         AdapterRecord** adapter);
uint32_t CountRaidVolumes(uint32_t adapterId, int* status);
uint32_t CountRaidPhysDisks(uint32_t volumeId, int* status);

// ---- transport ----
inline constexpr uint32_t kSrbSize = 28;
inline constexpr uint32_t kCtlMessagePassThrough = 0x806D7069u;
inline constexpr uint32_t kCtlDriverInfo = 0x8043494Du;
inline constexpr char kDriverSignature[] = "4.00    ";

// Writes the 28-byte SRB_IO_CONTROL header (signature: up to 8 characters, zero padded).
void WriteSrbHeader(uint8_t* buffer, const char* signature, uint32_t timeout, uint32_t controlCode,
                    uint32_t length);
int OpenAdapterHandle(uint32_t adapterId, plat::DeviceHandle* handle);
int OpenDeviceHandle(uint32_t deviceId, plat::DeviceHandle* handle);
int SendMiniportIoctl(uint32_t adapterId, uint8_t* buffer, uint32_t length, uint32_t* returned);
int SendAndReceiveDriverIoctl(uint32_t adapterId, uint32_t requestValue, uint8_t* buffer, uint32_t length,
                              uint32_t* returned);

// A message for the adapter firmware. Lengths in bytes; the outputs say how much came back.
struct VimsaMessage {
    uint32_t adapterId = 0;
    const void* request = nullptr;
    uint32_t requestLength = 0;
    const void* dataOut = nullptr;
    uint32_t dataOutLength = 0;
    void* reply = nullptr;
    uint32_t replyLength = 0;
    void* dataIn = nullptr;
    uint32_t dataInLength = 0;
    void* sense = nullptr;
    uint32_t senseLength = 0;
    uint32_t timeout = 0;
    uint32_t replyReturned = 0;    // reply bytes copied to reply
    uint32_t dataInReturned = 0;   // data-in bytes copied to dataIn
};
int SendVimsaMessage(VimsaMessage& message);
int OsScsiPassThrough(uint32_t deviceId, ScsiPassthruRequest* request);

// ---- IOC facts, configuration pages, RAID action ----
int GetIocFacts(uint32_t adapterId, uint8_t* buffer, uint32_t* length);
int SendConfigRequest(uint32_t adapterId, uint8_t action, uint8_t header[4], uint32_t pageAddress,
                      uint8_t extType, uint16_t* extLength, uint8_t* buffer, uint32_t bufferLength);
int ReadConfigPage(uint32_t adapterId, uint32_t pageAddress, uint8_t pageType, uint8_t pageNumber,
                   uint8_t extType, uint32_t mode, void* buffer, uint32_t* length);
int SendRaidAction(uint32_t volumeId, uint8_t action, uint32_t* dataWord, uint32_t* volumeStatus,
                   uint8_t* actionData);
uint16_t ReplyFrameSize(const AdapterRecord& adapter);
uint16_t ProductId(const AdapterRecord& adapter);

// ---- discovery ----
int DiscoverAdapters();
int DiscoverOsDevices(AdapterRecord& adapter);
int DiscoverRaidTopology(AdapterRecord& adapter);

struct PciIds {
    uint16_t vendor = 0, device = 0, subsysDevice = 0, subsysVendor = 0;
};
int ParsePciIds(const char* instanceId, PciIds* ids);
int CheckAdapterSupported(const PciIds& ids, uint32_t flags);

// The maker's PCI vendor id and the supported device ids by family bit.
inline constexpr uint16_t kMakerVendorId = 0x1F0C;
struct SupportedDevice {
    uint16_t deviceId;
    uint32_t familyBit;
};
const SupportedDevice* SupportedDevices(size_t* count);

// Installs the default simulated host system when no device backend is installed (the
// shared build only; elsewhere it does nothing).
void EnsureDeviceBench();

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib
