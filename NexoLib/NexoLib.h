/* NexoLib: access to the maker's SAS host adapters through their miniport driver.
 *
 * Call NexoLibInit once, then NexoLibGetAdapterCount (discovery) before any call that
 * takes an id or an index. Objects are named by 32-bit ids with the object kind in the
 * top byte; ids of an earlier discovery stop resolving after the next one. Every buffer
 * belongs to the caller; where a length is passed by pointer the library reads the
 * buffer's size from it and writes a length back only where a function says so. Calls
 * must be serialised by the caller (one at a time per process).
 *
 * Every function returns one of the NEXOLIB_* status codes. */
#ifndef NEXOLIB_NEXOLIB_H
#define NEXOLIB_NEXOLIB_H

#include <stdint.h>

#if defined(NEXOLIB_BUILDING_SHARED)
#define NEXOLIB_API __attribute__((visibility("default")))
#else
#define NEXOLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ---- */
#define NEXOLIB_OK                          0
#define NEXOLIB_FAILED                      1
#define NEXOLIB_NOT_SUPPORTED               2   /* function not available in a build */
#define NEXOLIB_NO_MEMORY                   16
#define NEXOLIB_BUFFER_TOO_SMALL            17
#define NEXOLIB_INVALID_PARAMETER           18
#define NEXOLIB_NO_REPLY_FRAME_SIZE         19
#define NEXOLIB_OS_ERROR                    32
#define NEXOLIB_NO_MORE_ITEMS               33
#define NEXOLIB_NO_INTERFACE                34
#define NEXOLIB_NOT_SUPPORTED_VENDOR        35
#define NEXOLIB_UNKNOWN_DEVICE_ID           36
#define NEXOLIB_FILTERED_OUT                37
#define NEXOLIB_OBJECT_NOT_FOUND            48
#define NEXOLIB_ADDRESS_NOT_FOUND           49
#define NEXOLIB_INDEX_OUT_OF_RANGE          50
#define NEXOLIB_IOCTL_FAILED                52
#define NEXOLIB_DEVICE_GONE                 53
#define NEXOLIB_ADAPTER_NOT_FOUND           54
#define NEXOLIB_NO_PORT_INTERFACE           55
#define NEXOLIB_REMOVE_FAILED               64
#define NEXOLIB_PARTITION_FOUND             65
#define NEXOLIB_INVALID_RAID_ACTION         80
#define NEXOLIB_CONFIG_INVALID_ACTION       256
#define NEXOLIB_CONFIG_INVALID_TYPE         257
#define NEXOLIB_CONFIG_INVALID_PAGE         258
#define NEXOLIB_INVALID_PAGE_ADDRESS_FORM   259
#define NEXOLIB_ZERO_LENGTH                 513
/* The driver answered a request with a ReturnCode other than success (a CSMI-SAS
 * request, a message pass-through or the driver-information request). */
#define NEXOLIB_DRIVER_RETURN_CODE          514

/* ---- object kinds (top byte of an id) ---- */
#define NEXOLIB_KIND_ADAPTER                0x01u
#define NEXOLIB_KIND_DEVICE                 0x02u
#define NEXOLIB_KIND_DEVICE_NO_INTERFACE    0x04u
#define NEXOLIB_KIND_RAID_PHYS_DISK         0x08u
#define NEXOLIB_KIND_RAID_VOLUME            0x10u
#define NEXOLIB_ID_KIND(id)                 ((uint32_t)(id) >> 24)

/* ---- discovery flags (NexoLibGetAdapterCount) ---- */
#define NEXOLIB_DISCOVER_SKIP_OS_DEVICES    0x00000001u
#define NEXOLIB_DISCOVER_SKIP_RAID          0x00000004u
#define NEXOLIB_DISCOVER_FAMILY_1           0x00001000u
#define NEXOLIB_DISCOVER_FAMILY_2           0x00004000u
#define NEXOLIB_DISCOVER_FAMILY_3           0x00008000u
#define NEXOLIB_DISCOVER_FAMILY_4           0x01000000u
#define NEXOLIB_DISCOVER_FILTER_FAMILIES    0x80000000u

/* ---- public record sizes ---- */
#define NEXOLIB_ADAPTER_RECORD_SIZE         600
#define NEXOLIB_ADAPTER_DESCRIPTION_OFFSET  344
#define NEXOLIB_ADAPTER_DESCRIPTION_SIZE    256
#define NEXOLIB_DEVICE_RECORD_SIZE          856
#define NEXOLIB_RAID_VOLUME_RECORD_SIZE     128
#define NEXOLIB_RAID_VOLUME_STATUS_SIZE     28
#define NEXOLIB_RAID_VOLUME_INFO_SIZE       96
#define NEXOLIB_RAID_PHYS_DISK_RECORD_SIZE  464
#define NEXOLIB_IOC_FACTS_SIZE              80

/* ---- configuration-page modes ---- */
#define NEXOLIB_PAGE_SIZE_QUERY             0
#define NEXOLIB_PAGE_CURRENT                1
#define NEXOLIB_PAGE_DEFAULT                2
#define NEXOLIB_PAGE_NONVOLATILE            3

/* The tag word the library's own callers put into a pass-through descriptor. */
#define NEXOLIB_VIMSA_TAG                   0x4E584C42u

/* Message pass-through descriptor (natural layout; length must be at least
 * sizeof(VimsaPassThroughDescriptor)). */
typedef struct VimsaPassThroughDescriptor {
    uint32_t length;          /* sizeof(VimsaPassThroughDescriptor) */
    uint32_t adapterId;
    uint32_t tag;             /* NEXOLIB_VIMSA_TAG; not read by the pass-through */
    uint32_t reserved[2];
    uint32_t requestLength;   /* bytes; a multiple of 4 */
    const void* request;
    uint32_t dataOutLength;
    const void* dataOut;
    uint32_t replyLength;     /* caller's reply buffer size */
    void* reply;
    uint32_t dataInLength;
    void* dataIn;
    uint32_t senseLength;
    void* sense;
    uint32_t timeout;         /* seconds; 0 means 30 */
} VimsaPassThroughDescriptor;

/* SCSI command to an OS device (natural layout). */
typedef struct ScsiPassthruRequest {
    uint32_t size;            /* sizeof(ScsiPassthruRequest) */
    uint8_t cdbLength;        /* at most 16 */
    uint8_t cdb[32];
    uint8_t sense[32];
    uint8_t reserved1;
    uint8_t direction;        /* 0 data from the device, non-zero data to the device */
    uint8_t reserved2[2];
    uint32_t dataLength;
    void* data;
    uint32_t reserved3;
    uint32_t timeout;         /* seconds; 0 means 30 */
} ScsiPassthruRequest;

/* ---- context ---- */
NEXOLIB_API int NexoLibInit(void);
NEXOLIB_API int NexoLibFacts(uint32_t* value);

/* ---- discovery ----
 * GetDeviceInfo: the device with *deviceId, or (deviceId null) the index-th device of the
 * adapter; fills the 856-byte device record at each call and copies at most *length bytes
 * (length is not changed). */
NEXOLIB_API int NexoLibGetAdapterCount(uint32_t* count, uint32_t flags);
NEXOLIB_API int NexoLibGetAdapterInfo(uint32_t index, uint32_t* adapterId, void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibGetDeviceCount(uint32_t* adapterId, uint32_t* count);
NEXOLIB_API int NexoLibGetDeviceInfo(uint32_t index, uint32_t* adapterId, uint32_t* deviceId, void* buffer,
                                     uint32_t* length);

/* ---- RAID volumes and member disks ----
 * Info calls take the index-th volume of *adapterId (member of *volumeId) when byIndex is
 * non-zero, else the object with the id; they copy at most *length bytes of the record.
 * SetRaidVolumeConfig: settings in the layout of the 96-byte volume information.
 * CreateRaidVolume: deviceIds is an array of count pointers to OS device ids of the
 * adapter; fails with NEXOLIB_PARTITION_FOUND when a drive holds a partition of non-zero
 * length; params byte 9 = 0xFF also removes the drives' device nodes. The volume itself
 * is created by the caller's own messages (NexoLibVimsaPassThrough). */
NEXOLIB_API int NexoLibGetRaidVolumeCount(uint32_t* adapterId, uint32_t* count);
NEXOLIB_API int NexoLibGetRaidVolumeInfo(uint32_t* volumeId, uint32_t index, uint32_t* adapterId, uint8_t byIndex,
                                         void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibGetRaidPhysDiskCount(uint32_t* volumeId, uint32_t* count);
NEXOLIB_API int NexoLibGetRaidPhysDiskInfo(uint32_t* physDiskId, uint32_t index, uint32_t* volumeId,
                                           uint8_t byIndex, void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibGetRaidVolumeStatus(uint32_t* volumeId, void* status, uint32_t size);
NEXOLIB_API int NexoLibSetRaidVolumeConfig(uint32_t* volumeId, const void* settings, uint32_t size);
NEXOLIB_API int NexoLibCreateRaidVolume(uint32_t* adapterId, uint32_t** deviceIds, uint32_t count,
                                        const void* params);

/* ---- message and pass-through ---- */
NEXOLIB_API int NexoLibGetIocFacts(uint32_t* adapterId, void* buffer, uint32_t* length, void* extra8);
NEXOLIB_API int NexoLibVimsaPassThrough(VimsaPassThroughDescriptor* descriptor);
NEXOLIB_API int NexoLibWinMiniportIoctl(uint32_t* adapterId, void* buffer, uint32_t length, uint32_t* returned);
NEXOLIB_API int NexoLibScsiPassthru(uint32_t* deviceId, ScsiPassthruRequest* request);

/* ---- configuration pages: (adapterId, buffer, length in/out, mode, page address...) ---- */
NEXOLIB_API int NexoLibConfigGetIocPage2(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode);
NEXOLIB_API int NexoLibConfigGetIocPage5(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode);
NEXOLIB_API int NexoLibConfigGetFcDevicePage0(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode,
                                              uint8_t rawForm, uint32_t address, uint32_t bus, uint32_t target);
NEXOLIB_API int NexoLibConfigGetRaidVolumePage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                uint32_t mode, uint8_t byId, uint32_t* volumeId, uint32_t bus,
                                                uint32_t volumeNumber);
NEXOLIB_API int NexoLibConfigGetRaidVolumePage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                uint32_t mode, uint8_t byId, uint32_t* volumeId, uint32_t bus,
                                                uint32_t volumeNumber);
NEXOLIB_API int NexoLibConfigGetRaidPhysDiskPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                  uint32_t mode, uint8_t byId, uint32_t* physDiskId,
                                                  uint32_t physDiskNumber);
NEXOLIB_API int NexoLibConfigGetRaidPhysDiskPage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                  uint32_t mode, uint8_t byId, uint32_t* physDiskId,
                                                  uint32_t physDiskNumber);
NEXOLIB_API int NexoLibConfigGetSasIOUnitPage0(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode);
NEXOLIB_API int NexoLibConfigGetSasExpanderPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                 uint32_t mode, uint8_t nextForm, uint32_t handle);
NEXOLIB_API int NexoLibConfigGetSasExpanderPage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                 uint32_t mode, uint32_t phy, uint32_t handle);
NEXOLIB_API int NexoLibConfigGetSasDevicePage0(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode,
                                               uint32_t form, uint32_t handle, uint32_t bus, uint32_t target);
NEXOLIB_API int NexoLibConfigGetSasPhyPage0(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode,
                                            uint8_t byHandle, uint32_t handle, uint32_t phy);
NEXOLIB_API int NexoLibConfigGetSasPhyPage1(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode,
                                            uint8_t byHandle, uint32_t handle, uint32_t phy);

/* ---- CSMI-SAS requests ----
 * Library-buffer reads (adapterId, payload, length): payload is the CSMI-SAS structure
 * without the 28-byte header (also the input of SetPhyInfo and SmpPassThrough); length
 * in: the payload buffer's size; out: the bytes the driver returned for the whole buffer
 * (header included), 0 when nothing was sent. An SMP pass-through the driver failed
 * (NEXOLIB_DRIVER_RETURN_CODE) still hands back its connection status and response
 * byte count, as far as the driver returned them; nothing else is copied on failure.
 * Caller-buffer requests (GetScsiAddress, GetDeviceAddress, PhyControl, GetLocation):
 * buffer is the whole CSMI-SAS buffer, header included; length in: its size (at least
 * 48, 48, 340, 132); out: the bytes returned. */
NEXOLIB_API int NexoLibCsmiSasGetDriverInfo(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetControllerConfig(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetControllerStatus(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasFirmwareDownload(uint32_t* adapterId, void* params, uint32_t* paramsLength,
                                               const void* image, uint32_t imageLength);
NEXOLIB_API int NexoLibCsmiSasGetRaidInfo(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetRaidConfig(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetPhyInfo(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasSetPhyInfo(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetLinkErrors(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasSmpPassThrough(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasSspPassThrough(uint32_t* adapterId, void* params, uint32_t paramsLength, void* status,
                                             uint32_t statusLength, void* data, uint32_t dataLength,
                                             uint32_t* returned);
NEXOLIB_API int NexoLibCsmiSasStpPassThrough(uint32_t* adapterId, void* params, uint32_t paramsLength, void* status,
                                             uint32_t statusLength, void* data, uint32_t dataLength,
                                             uint32_t* returned);
NEXOLIB_API int NexoLibCsmiSasGetSataSignature(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetScsiAddress(uint32_t* adapterId, void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetDeviceAddress(uint32_t* adapterId, void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasTaskManagement(uint32_t* adapterId, void* params, uint32_t paramsLength, void* status,
                                             uint32_t statusLength, uint32_t* returned);
NEXOLIB_API int NexoLibCsmiSasPhyControl(uint32_t* adapterId, void* buffer, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetConnectorInfo(uint32_t* adapterId, void* payload, uint32_t* length);
NEXOLIB_API int NexoLibCsmiSasGetLocation(uint32_t* adapterId, void* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* NEXOLIB_NEXOLIB_H */
