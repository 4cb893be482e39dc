// Device handles opened by interface path and the ioctl call on them, shaped like
// CreateFile / DeviceIoControl / CloseHandle, with a per-thread last-error code.
//
// The platform layer holds no device behaviour: every open, ioctl and close goes to the
// installed DeviceIoBackend (the simulated host system, or a test's recording backend).
// With no backend installed every open fails with ERROR_FILE_NOT_FOUND.
//
// Buffers: DeviceIoControl copies the input bytes before it calls the backend, so the
// backend always sees distinct input and output buffers even when the caller passes one
// buffer both ways (as the miniport requests do). The output buffer is the caller's own;
// the backend writes at most outLen bytes into it and reports how many it wrote.
//
// Everything below that describes ioctl buffers is a byte layout (little-endian, offsets
// from the start of the buffer); build and read them with the byte helpers, never by
// casting a struct. The one exception is SCSI_PASS_THROUGH_DIRECT, which carries a data
// pointer and therefore is a real structure in the natural 64-bit layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Registry.h"   // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS, ...

namespace plat {

// ---- Win32 error codes (GetLastError values) used by the device calls ----
// (ERROR_SUCCESS 0, ERROR_FILE_NOT_FOUND 2, ERROR_MORE_DATA 234 and ERROR_NO_MORE_ITEMS 259
// come from Registry.h.)
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;      // ioctl code not known to the device
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;         // registry property not present
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;          // device answered with a failure
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_DEV_NOT_EXIST = 55;        // the device no longer exists
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122; // output buffer too small
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;

// Last error of the calling thread, set by every failing call of DeviceIo.h and
// DeviceEnum.h (and left alone by a call that succeeds).
uint32_t GetLastError();
void SetLastError(uint32_t error);

// ---- CreateFile arguments ----
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t OPEN_EXISTING = 3;

using DeviceHandle = struct DeviceHandleObject*;
// What CreateFile returns on failure (the INVALID_HANDLE_VALUE of this layer).
inline constexpr DeviceHandle INVALID_DEVICE_HANDLE = nullptr;

// ---- ioctl codes ----
inline constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method,
                                   uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr uint32_t FILE_DEVICE_CONTROLLER = 0x04;
inline constexpr uint32_t FILE_DEVICE_DISK = 0x07;
inline constexpr uint32_t METHOD_BUFFERED = 0;
inline constexpr uint32_t FILE_ANY_ACCESS = 0;
inline constexpr uint32_t FILE_READ_ACCESS = 1;
inline constexpr uint32_t FILE_WRITE_ACCESS = 2;

// Storage-port (adapter and SCSI device) requests.
inline constexpr uint32_t IOCTL_SCSI_PASS_THROUGH =
    CTL_CODE(FILE_DEVICE_CONTROLLER, 0x401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_SCSI_MINIPORT =
    CTL_CODE(FILE_DEVICE_CONTROLLER, 0x402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA =
    CTL_CODE(FILE_DEVICE_CONTROLLER, 0x403, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT =
    CTL_CODE(FILE_DEVICE_CONTROLLER, 0x405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_SCSI_GET_ADDRESS =
    CTL_CODE(FILE_DEVICE_CONTROLLER, 0x406, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Disk requests.
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT =
    CTL_CODE(FILE_DEVICE_DISK, 0x003, METHOD_BUFFERED, FILE_READ_ACCESS);
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT_EX =
    CTL_CODE(FILE_DEVICE_DISK, 0x014, METHOD_BUFFERED, FILE_ANY_ACCESS);

// ---- IOCTL_SCSI_MINIPORT: SRB_IO_CONTROL header (28 bytes) followed by the payload ----
// The same buffer is input and output (same length both ways). The backend answers on
// the adapter's storage-port handle; it reads the signature and control code, writes
// ReturnCode and the payload, and reports the bytes returned counted from byte 0
// (header included).
namespace srb {
inline constexpr uint32_t HEADER_LENGTH = 0;   // u32: 28
inline constexpr uint32_t SIGNATURE = 4;       // 8 bytes, e.g. "4.00    " or "CSMISAS\0"
inline constexpr uint32_t SIGNATURE_SIZE = 8;
inline constexpr uint32_t TIMEOUT = 12;        // u32, seconds
inline constexpr uint32_t CONTROL_CODE = 16;   // u32
inline constexpr uint32_t RETURN_CODE = 20;    // u32, written by the driver; 0 success
inline constexpr uint32_t LENGTH = 24;         // u32, payload length behind the header
inline constexpr uint32_t SIZE = 28;           // header size; the payload starts here
}  // namespace srb

// ---- IOCTL_SCSI_PASS_THROUGH: SCSI_PASS_THROUGH header (44 bytes, offsets into the
// buffer; the 32-bit layout, DataBufferOffset and SenseInfoOffset are offsets from the
// buffer start). Input: the header (+ data to the device at DataBufferOffset);
// output: the header back with ScsiStatus and the sense and data areas filled.
// Sent on a SCSI device's interface handle; the backend addresses the logical unit by
// PathId/TargetId/Lun. bytes returned: DataBufferOffset + data bytes transferred (or
// the header alone when no data).
namespace spt {
inline constexpr uint32_t LENGTH = 0;                 // u16: 44
inline constexpr uint32_t SCSI_STATUS = 2;            // u8, written by the device
inline constexpr uint32_t PATH_ID = 3;                // u8
inline constexpr uint32_t TARGET_ID = 4;              // u8
inline constexpr uint32_t LUN = 5;                    // u8
inline constexpr uint32_t CDB_LENGTH = 6;             // u8, at most 16
inline constexpr uint32_t SENSE_INFO_LENGTH = 7;      // u8
inline constexpr uint32_t DATA_IN = 8;                // u8: 1 data from the device, 0 to it, 2 none
inline constexpr uint32_t DATA_TRANSFER_LENGTH = 12;  // u32
inline constexpr uint32_t TIMEOUT_VALUE = 16;         // u32, seconds
inline constexpr uint32_t DATA_BUFFER_OFFSET = 20;    // u32
inline constexpr uint32_t SENSE_INFO_OFFSET = 24;     // u32
inline constexpr uint32_t CDB = 28;                   // 16 bytes
inline constexpr uint32_t SIZE = 44;
inline constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
inline constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;
}  // namespace spt

// ---- IOCTL_SCSI_PASS_THROUGH_DIRECT: the caller's data buffer is addressed directly.
// A real structure (natural 64-bit layout, sizeof 56 on x86-64); the input and output
// buffers hold this structure followed by the sense area at SenseInfoOffset (an offset
// from the structure's start). The backend reads the structure from the input, moves
// DataTransferLength bytes to or from DataBuffer, and writes ScsiStatus and the sense
// bytes into the output.
struct SCSI_PASS_THROUGH_DIRECT {
    uint16_t Length = 0;           // sizeof(SCSI_PASS_THROUGH_DIRECT)
    uint8_t ScsiStatus = 0;
    uint8_t PathId = 0;
    uint8_t TargetId = 0;
    uint8_t Lun = 0;
    uint8_t CdbLength = 0;
    uint8_t SenseInfoLength = 0;
    uint8_t DataIn = 0;            // spt::SCSI_IOCTL_DATA_*
    uint32_t DataTransferLength = 0;
    uint32_t TimeOutValue = 0;
    void* DataBuffer = nullptr;
    uint32_t SenseInfoOffset = 0;
    uint8_t Cdb[16] = {};
};

// ---- IOCTL_SCSI_GET_ADDRESS: output SCSI_ADDRESS (8 bytes) ----
namespace scsiaddr {
inline constexpr uint32_t LENGTH = 0;       // u32: 8
inline constexpr uint32_t PORT_NUMBER = 4;  // u8
inline constexpr uint32_t PATH_ID = 5;      // u8
inline constexpr uint32_t TARGET_ID = 6;    // u8
inline constexpr uint32_t LUN = 7;          // u8
inline constexpr uint32_t SIZE = 8;
}  // namespace scsiaddr

// ---- IOCTL_SCSI_GET_INQUIRY_DATA (on an adapter's storage-port handle): output
// SCSI_ADAPTER_BUS_INFO. A too-small output buffer fails with ERROR_INSUFFICIENT_BUFFER.
//   byte 0: NumberOfBuses (u8), bytes 1-3 zero,
//   then NumberOfBuses SCSI_BUS_DATA entries of 8 bytes from byte 4:
//     +0 NumberOfLogicalUnits (u8), +1 InitiatorBusId (u8), +4 InquiryDataOffset (u32,
//     offset from the buffer start of the bus's first SCSI_INQUIRY_DATA, 0 when none);
//   SCSI_INQUIRY_DATA entries (12-byte head, then the inquiry bytes), chained per bus:
//     +0 PathId, +1 TargetId, +2 Lun, +3 DeviceClaimed (u8, non-zero when a driver owns
//     the unit), +4 InquiryDataLength (u32), +8 NextInquiryDataOffset (u32, from the
//     buffer start; 0 ends the bus's chain), +12 the inquiry data.
namespace inqdata {
inline constexpr uint32_t NUMBER_OF_BUSES = 0;
inline constexpr uint32_t BUS_DATA = 4;
inline constexpr uint32_t BUS_DATA_SIZE = 8;
inline constexpr uint32_t BUS_LOGICAL_UNITS = 0;
inline constexpr uint32_t BUS_INITIATOR_ID = 1;
inline constexpr uint32_t BUS_INQUIRY_OFFSET = 4;
inline constexpr uint32_t UNIT_PATH_ID = 0;
inline constexpr uint32_t UNIT_TARGET_ID = 1;
inline constexpr uint32_t UNIT_LUN = 2;
inline constexpr uint32_t UNIT_CLAIMED = 3;
inline constexpr uint32_t UNIT_INQUIRY_LENGTH = 4;
inline constexpr uint32_t UNIT_NEXT_OFFSET = 8;
inline constexpr uint32_t UNIT_INQUIRY_DATA = 12;
}  // namespace inqdata

// ---- IOCTL_DISK_GET_DRIVE_LAYOUT_EX (on a disk's interface handle): output
// DRIVE_LAYOUT_INFORMATION_EX, a 48-byte head then PartitionCount entries of 144 bytes.
// A too-small buffer fails with ERROR_INSUFFICIENT_BUFFER; a device that does not know
// the request fails with ERROR_INVALID_FUNCTION.
//   head: +0 PartitionStyle (u32: 0 MBR, 1 GPT, 2 raw), +4 PartitionCount (u32),
//         MBR: +8 Signature (u32); GPT: +8 DiskId (16-byte GUID), +24 StartingUsableOffset
//         (i64), +32 UsableLength (i64), +40 MaxPartitionCount (u32).
//   entry: +0 PartitionStyle (u32), +8 StartingOffset (i64), +16 PartitionLength (i64),
//          +24 PartitionNumber (u32), +28 RewritePartition (u8),
//          MBR: +32 PartitionType (u8), +33 BootIndicator (u8), +34 RecognizedPartition
//          (u8), +36 HiddenSectors (u32);
//          GPT: +32 PartitionType (GUID), +48 PartitionId (GUID), +64 Attributes (u64),
//          +72 Name (36 UTF-16 units).
namespace layoutex {
inline constexpr uint32_t STYLE = 0;
inline constexpr uint32_t COUNT = 4;
inline constexpr uint32_t MBR_SIGNATURE = 8;
inline constexpr uint32_t GPT_DISK_ID = 8;
inline constexpr uint32_t GPT_STARTING_USABLE = 24;
inline constexpr uint32_t GPT_USABLE_LENGTH = 32;
inline constexpr uint32_t GPT_MAX_PARTITIONS = 40;
inline constexpr uint32_t HEAD_SIZE = 48;
inline constexpr uint32_t ENTRY_SIZE = 144;
inline constexpr uint32_t E_STYLE = 0;
inline constexpr uint32_t E_STARTING_OFFSET = 8;
inline constexpr uint32_t E_LENGTH = 16;
inline constexpr uint32_t E_NUMBER = 24;
inline constexpr uint32_t E_REWRITE = 28;
inline constexpr uint32_t E_MBR_TYPE = 32;
inline constexpr uint32_t E_MBR_BOOT = 33;
inline constexpr uint32_t E_MBR_RECOGNIZED = 34;
inline constexpr uint32_t E_MBR_HIDDEN_SECTORS = 36;
inline constexpr uint32_t E_GPT_TYPE = 32;
inline constexpr uint32_t E_GPT_ID = 48;
inline constexpr uint32_t E_GPT_ATTRIBUTES = 64;
inline constexpr uint32_t E_GPT_NAME = 72;
inline constexpr uint32_t E_GPT_NAME_UNITS = 36;
}  // namespace layoutex

// ---- IOCTL_DISK_GET_DRIVE_LAYOUT: output DRIVE_LAYOUT_INFORMATION, an 8-byte head then
// PartitionCount entries of 32 bytes (ERROR_INSUFFICIENT_BUFFER when too small).
//   head: +0 PartitionCount (u32), +4 Signature (u32).
//   entry: +0 StartingOffset (i64), +8 PartitionLength (i64), +16 HiddenSectors (u32),
//          +20 PartitionNumber (u32), +24 PartitionType (u8), +25 BootIndicator (u8),
//          +26 RecognizedPartition (u8), +27 RewritePartition (u8).
namespace layout {
inline constexpr uint32_t COUNT = 0;
inline constexpr uint32_t SIGNATURE = 4;
inline constexpr uint32_t HEAD_SIZE = 8;
inline constexpr uint32_t ENTRY_SIZE = 32;
inline constexpr uint32_t E_STARTING_OFFSET = 0;
inline constexpr uint32_t E_LENGTH = 8;
inline constexpr uint32_t E_HIDDEN_SECTORS = 16;
inline constexpr uint32_t E_NUMBER = 20;
inline constexpr uint32_t E_TYPE = 24;
inline constexpr uint32_t E_BOOT = 25;
inline constexpr uint32_t E_RECOGNIZED = 26;
inline constexpr uint32_t E_REWRITE = 27;
}  // namespace layout

// ---- the backend ----
class DeviceIoBackend {
public:
    virtual ~DeviceIoBackend() = default;
    // Opens the device at an interface path (as handed out by the enumeration's interface
    // details; compare without regard to case). 0 and a token of the backend's choosing
    // on success, else a Win32 error (ERROR_FILE_NOT_FOUND for an unknown path,
    // ERROR_DEV_NOT_EXIST for a device that has gone, ...).
    virtual uint32_t Open(const std::string& path, uint32_t access, uint32_t share,
                          uint64_t& token) = 0;
    // One DeviceIoControl on an open token. in/out never overlap (see top of file); in may
    // be null when inLen is 0, out may be null when outLen is 0. Write at most outLen
    // bytes to out and set returned. Return 0 for success, else a Win32 error (returned is
    // passed back to the caller also on failure).
    virtual uint32_t Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen,
                           uint8_t* out, uint32_t outLen, uint32_t& returned) = 0;
    virtual void Close(uint64_t token) = 0;
};

// Process-wide; nullptr removes it. The caller keeps ownership. (DeviceEnum.h's
// SetDeviceSystemBackend installs a combined backend for both headers.)
void SetDeviceIoBackend(DeviceIoBackend* backend);
DeviceIoBackend* GetDeviceIoBackend();

// ---- the calls ----
// GENERIC_READ|GENERIC_WRITE, FILE_SHARE_READ|FILE_SHARE_WRITE, OPEN_EXISTING as the
// library opens devices. INVALID_DEVICE_HANDLE and the last error on failure.
DeviceHandle CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition);
// true on success. On failure the last error is set; *returned is set either way when
// returned is non-null.
bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen,
                     void* out, uint32_t outLen, uint32_t* returned);
bool CloseHandle(DeviceHandle handle);

// ---- fault switches and checks for tests ----
// The device calls of DeviceIo.h and DeviceEnum.h, for FailNextDeviceCall.
enum class DeviceCall {
    CreateFile,
    DeviceIoControl,
    SetupDiGetClassDevs,
    SetupDiEnumDeviceInfo,
    SetupDiGetDeviceInstallParams,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetail,   // the call that reads the detail (not the size query)
    SetupDiGetDeviceRegistryProperty,
    SetupDiRemoveDevice,
    CM_Get_Device_ID,                  // error is a CR_ code for the CM_ calls
    CM_Get_Child,
    CM_Get_Sibling,
    CM_Reenumerate_DevNode,
    Count
};
// Makes the (skip + 1)-th next call of that kind fail with error (once), before the
// backend is asked. ClearDeviceCallFaults drops every pending fault.
void FailNextDeviceCall(DeviceCall call, uint32_t error, unsigned skip = 0);
void ClearDeviceCallFaults();
// Used by the platform's own calls: the pending fault's error for this call, or 0.
uint32_t TakeDeviceCallFault(DeviceCall call);

// Device handles open right now (tests check that every path closes what it opened).
size_t OpenDeviceHandleCount();

}  // namespace plat
