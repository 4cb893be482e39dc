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

// One partition of a disk's drive layout (64-bit byte counts) with its style's fields.
struct PartitionEntry {
    uint32_t style;          // 0 MBR, 1 GPT, 2 raw
    int64_t startingOffset;
    int64_t length;
    uint32_t number;
    uint8_t rewrite;
    uint8_t mbrType, bootIndicator, recognized;   // MBR
    uint32_t hiddenSectors;                       // MBR
    uint8_t gptType[16], gptId[16];               // GPT
    uint64_t attributes;                          // GPT
    uint16_t name[36];                            // GPT, UTF-16
};

struct PartitionList {
    uint8_t present;         // the layout was read (disks)
    uint32_t style;
    uint32_t count;
    uint32_t mbrSignature;
    uint8_t gptDiskId[16];
    int64_t firstUsableOffset, usableLength;
    uint32_t maxPartitionCount;
    PartitionEntry* entries;   // tracked allocation of count entries; null when count is 0
};

inline constexpr uint32_t kDeviceTypeDisk = 0;
inline constexpr uint32_t kDeviceTypeUnknown = 99;   // no storage interface

struct DeviceRecord {
    ObjectHead head;
    DeviceRecord* next;
    char instanceId[kInstanceIdChars + 1];
    uint32_t deviceType;
    char* interfacePath;          // tracked allocation; null without an interface
    plat::HDEVINFO devInfoSet;    // the interface set the device was found in (owned); null without
    plat::SP_DEVINFO_DATA devInfo;
    PartitionList partitions;
    uint32_t raidVolumeId;        // the RAID volume this device presents; 0 none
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
// Releases what a device record owns (path, interface set, partition list), not the record.
void ReleaseDeviceParts(DeviceRecord& device);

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
    uint32_t senseReturned = 0;    // sense bytes copied to sense
};
int SendVimsaMessage(VimsaMessage& message);
// SCSI command to an OS device through its own handle; transferred (when non-null)
// receives the data bytes that came back from the device.
int OsScsiPassThrough(uint32_t deviceId, ScsiPassthruRequest* request, uint32_t* transferred = nullptr);
// SCSI command to a RAID member disk through the adapter firmware (RAID SCSI I/O).
int RaidScsiPassThrough(uint32_t physDiskId, ScsiPassthruRequest* request, uint32_t* transferred = nullptr);

// ---- IOC facts, configuration pages, RAID action ----
int GetIocFacts(uint32_t adapterId, uint8_t* buffer, uint32_t* length);
int SendConfigRequest(uint32_t adapterId, uint8_t action, uint8_t header[4], uint32_t pageAddress,
                      uint8_t extType, uint16_t* extLength, uint8_t* buffer, uint32_t bufferLength);
int ReadConfigPage(uint32_t adapterId, uint32_t pageAddress, uint8_t pageType, uint8_t pageNumber,
                   uint8_t extType, uint32_t mode, void* buffer, uint32_t* length);
// RAID actions 0, 1, 8 and the rate actions 19 (resync) and 20 (data scrub); others give
// 80. iocStatus (when non-null) receives the reply's IOCStatus; a non-zero one writes no
// other output and still returns 0.
int SendRaidAction(uint32_t volumeId, uint8_t action, uint32_t* dataWord, uint32_t* volumeStatus,
                   uint8_t* actionData, uint16_t* iocStatus = nullptr);
uint16_t ReplyFrameSize(const AdapterRecord& adapter);
uint16_t ProductId(const AdapterRecord& adapter);

// ---- discovery ----
int DiscoverAdapters();
int DiscoverOsDevices(AdapterRecord& adapter);
int DiscoverRaidTopology(AdapterRecord& adapter);

// Letter case ignored.
bool StartsWithNoCase(const char* text, const char* prefix);
bool EqualNoCase(const char* a, const char* b);

// Vendor, product and revision of a "SCSI\Processor&Ven_..&Prod_..&Rev_..\.." instance id
// ("_" read as a blank); false for ids of other kinds or without the three fields.
struct ScsiIds {
    char vendor[9] = {}, product[17] = {}, revision[5] = {};
};
bool ParseScsiHardwareId(const char* instanceId, ScsiIds* ids);
// Vendor, product and revision of standard INQUIRY data with trailing blanks removed:
// 17 for data shorter than 36 bytes, 1 for a peripheral type other than processor (3).
int ParseInquiryIds(const uint8_t* inquiry, uint32_t length, ScsiIds* ids);

// The 320-byte SCSI block of a device or member-disk record.
inline constexpr uint32_t kScsiBlockSize = 320;
// How a SCSI block's commands reach the device: the OS device's handle or the member
// disk's RAID SCSI I/O.
using ScsiSender = int (*)(uint32_t id, ScsiPassthruRequest* request, uint32_t* transferred);
// Address kind and address of the block from the adapter's configuration pages. An OS
// device (osDevice) also gets bus, target and LUN in the block's head, Fibre Channel
// names, and RAID volume page 1's WWID where its SAS device page does not exist; a member
// disk gets the parallel-SCSI or SAS address only and a zero head.
int FillScsiAddress(const AdapterRecord& adapter, uint8_t bus, uint8_t target, uint32_t lun, bool osDevice,
                    uint8_t* block);
// READ CAPACITY(10) into offsets 296-319 of the block.
int FillReadCapacity(ScsiSender send, uint32_t id, uint8_t* block);
// Standard INQUIRY (255 bytes) into offset 40 of the block.
int FillInquiry(ScsiSender send, uint32_t id, uint8_t* block);
// One page of current values into buffer (size bytes); a page shorter than need gives 1.
int ReadCurrentPage(uint32_t adapterId, uint32_t address, uint8_t pageType, uint8_t pageNumber, uint8_t extType,
                    uint8_t* buffer, uint32_t size, uint32_t need);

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
