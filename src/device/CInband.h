// In-band access to the expanders' enclosure-services (SES) targets behind the host
// adapters: discovery of the adapters (or RAID controllers) and their SES targets, and
// whole-buffer transfers with SCSI READ BUFFER and WRITE BUFFER.
//
// Two back ends, chosen by the card type: "SAS" goes through the system's SCSI adapters
// (setup class, storage-port interface, inquiry data, SCSI pass-through direct); "Zorvat"
// goes through the RAID-controller library, every call by way of its request queue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceEnum.h"
#include "src/device/PendrelQueue.h"

namespace kx {
class UserInterface;
}

// ---- READ BUFFER / WRITE BUFFER ----
inline constexpr uint8_t SCSI_OP_READ_BUFFER = 0x3C;
inline constexpr uint8_t SCSI_OP_WRITE_BUFFER = 0x3B;
inline constexpr uint8_t SCSI_BUFFER_MODE_DATA = 0x02;
inline constexpr size_t BUFFER_CDB_LENGTH = 10;
// Offsets and lengths travel in 24 bits.
inline constexpr uint32_t BUFFER_CDB_MAX_FIELD = 0xFFFFFF;
// Peripheral device type of an enclosure-services device (qualifier 0).
inline constexpr uint8_t SCSI_TYPE_ENCLOSURE = 0x0D;
inline constexpr uint32_t INBAND_SENSE_COPY = 16;   // sense bytes handed to the caller

// The 10-byte CDB; false (and nothing built) when offset or length needs more than 24 bits.
bool BuildBufferCdb(uint8_t opcode, uint8_t bufferId, uint32_t offset, uint32_t length, uint8_t* cdb);

// ---- "SAS" back end ----
inline constexpr uint32_t INBAND_SPT_TIMEOUT_S = 10;
inline constexpr uint8_t INBAND_SENSE_ROOM = 24;            // sense bytes asked for
inline constexpr uint32_t INBAND_INQUIRY_BUFFER = 20480;    // IOCTL_SCSI_GET_INQUIRY_DATA output
inline constexpr uint32_t INBAND_INSTANCE_ID_MAX = 200;     // characters of a device-instance id
// Result of a transfer whose detail buffer could not be had.
inline constexpr int INBAND_NO_MEMORY = 4;
// Result of a transfer that the device ended with a bad SCSI status and no sense data, or
// that moved fewer bytes than asked (the I/O-device error code of the system).
inline constexpr int INBAND_DEVICE_ERROR = 1117;
// Result of a transfer whose arguments cannot be sent (24-bit fields, 8-bit SCSI address).
inline constexpr int INBAND_BAD_REQUEST = 87;

// ---- "Zorvat" back end: the RAID-controller library's command block ----
// All fields little-endian; the data address is the host's own pointer, in its natural
// width, at PENDREL_DATA_POINTER (bytes 2-3 and 10-27 stay zero).
inline constexpr size_t PENDREL_COMMAND_TYPE = 0;       // u8
inline constexpr size_t PENDREL_COMMAND = 1;            // u8
inline constexpr size_t PENDREL_CONTROLLER_ID = 4;      // u32
inline constexpr size_t PENDREL_DEVICE_ID = 8;          // u16
inline constexpr size_t PENDREL_DATA_SIZE = 28;         // u32
inline constexpr size_t PENDREL_DATA_POINTER = 32;      // void*
static_assert(PENDREL_COMMAND_BLOCK_SIZE >= PENDREL_DATA_POINTER + sizeof(void*), "room for the data pointer");

void PendrelSetData(PendrelCommandBlock& block, void* data, uint32_t size);
// The data address of a block as the library reads it.
void* PendrelDataPointer(const uint8_t* block);

// Commands (type, command) and their data sizes.
inline constexpr uint8_t PENDREL_TYPE_LIBRARY = 0, PENDREL_CMD_INIT = 0, PENDREL_CMD_VERSION = 4;
inline constexpr uint8_t PENDREL_TYPE_CONTROLLER = 1, PENDREL_CMD_CTRL_INFO = 0, PENDREL_CMD_PD_LIST = 4;
inline constexpr uint8_t PENDREL_TYPE_DEVICE = 2, PENDREL_CMD_PD_INFO = 0;
inline constexpr uint8_t PENDREL_TYPE_PASS_THROUGH = 6, PENDREL_CMD_SCSI = 0;
inline constexpr uint32_t PENDREL_CONTROLLER_LIST_SIZE = 68;   // u16 count, 2 zero bytes, 16 u32 ids
inline constexpr uint32_t PENDREL_CONTROLLER_LIST_MAX = 16;
inline constexpr uint32_t PENDREL_VERSION_SIZE = 12;
inline constexpr uint32_t PENDREL_CTRL_INFO_SIZE = 2048;
inline constexpr uint32_t PENDREL_CTRL_NAME_OFFSET = 1344;
inline constexpr uint32_t PENDREL_PD_LIST_SIZE = 6152;         // u32, u32 count, 24-byte entries
inline constexpr uint32_t PENDREL_PD_LIST_COUNT = 4;
inline constexpr uint32_t PENDREL_PD_LIST_ENTRIES = 8;
inline constexpr uint32_t PENDREL_PD_ENTRY_SIZE = 24;
inline constexpr uint32_t PENDREL_PD_INFO_SIZE = 512;
inline constexpr uint32_t PENDREL_PD_TYPE_OFFSET = 165;
// Pass-through header in front of the payload.
inline constexpr uint32_t PENDREL_PT_HEADER_SIZE = 64;
inline constexpr uint32_t PENDREL_PT_DEVICE_ID = 0;       // u16
inline constexpr uint32_t PENDREL_PT_SCSI_STATUS = 10;    // u8, written by the library
inline constexpr uint32_t PENDREL_PT_CDB_LENGTH = 11;
inline constexpr uint32_t PENDREL_PT_CDB = 12;            // 16 bytes
inline constexpr uint32_t PENDREL_PT_MOVED = 28;          // u32, bytes moved (written by the library)
inline constexpr uint32_t PENDREL_PT_SENSE_LENGTH = 32;   // u8, written by the library
inline constexpr uint32_t PENDREL_PT_SENSE = 33;          // sense bytes, up to 27
inline constexpr uint32_t PENDREL_PT_SENSE_ROOM = 27;
inline constexpr uint32_t PENDREL_PT_PAYLOAD_LENGTH = 60; // u32
// Statuses the library gives that have texts of their own.
inline constexpr uint32_t PENDREL_STATUS_DEVICE_NOT_FOUND = 12;
inline constexpr uint32_t PENDREL_STATUS_INIT_FAILED = 0x8002;
inline constexpr uint32_t PENDREL_STATUS_INVALID_CONTROLLER = 0x800A;
inline constexpr uint32_t PENDREL_STATUS_ACCESS_LEVEL = 0x802B;

// ---- the controller list ----
struct SesTarget {
    uint32_t TargetId = 0;   // "Zorvat": the library's device id
    uint32_t PathId = 0;     // "Zorvat": 0
};

struct ControllerInfo {
    uint32_t ControllerNumber = 0;   // "SAS": position in the list; "Zorvat": the library's id
    uint32_t SesTargetCount = 0;     // set when the controller's target walk completed
    char Description[512] = {};
    char DeviceInstanceId[128] = {};
    std::vector<std::unique_ptr<SesTarget>> SesTargets;
};

class CInband {
public:
    // ui: where the library-version failure box goes (none: not shown).
    explicit CInband(kx::UserInterface* ui = nullptr);
    CInband(const CInband&) = delete;
    CInband& operator=(const CInband&) = delete;

    // "SAS": 0, or -1 when the SCSI adapters cannot be listed.
    int DiscoverSasAdapters();
    // "Zorvat": 0, or -1 when the library could not be initialised.
    int DiscoverZorvatControllers();

    // 0; -1 with the first 16 sense bytes in sense16; else a system error code.
    int ReadBufferSas(const char* deviceInstanceId, uint32_t targetId, uint32_t pathId, uint8_t* data,
                      uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16);
    int WriteBufferSas(const char* deviceInstanceId, uint32_t targetId, uint32_t pathId, const uint8_t* data,
                       uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16);
    // 0; -1 with the first 16 sense bytes in sense16 when the library returned sense data;
    // the library's (or the queue's) status; INBAND_DEVICE_ERROR for a bad SCSI status
    // without sense data or a read that moved fewer bytes than asked.
    int ReadBufferZorvat(uint32_t controllerId, uint32_t deviceId, uint32_t pathId, uint8_t* data, uint32_t length,
                         uint32_t offset, uint8_t bufferId, uint8_t* sense16);
    int WriteBufferZorvat(uint32_t controllerId, uint32_t deviceId, uint32_t pathId, const uint8_t* data,
                          uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16);

    size_t ControllerCount() const { return Controllers.size(); }
    const ControllerInfo* Controller(size_t index) const {
        return index < Controllers.size() ? Controllers[index].get() : nullptr;
    }
    void ClearControllers() { Controllers.clear(); }

    // Where the "Zorvat" texts go (standard output unless replaced).
    std::function<void(const std::string&)> Print;
    // How a command block reaches the library (the request queue unless replaced).
    std::function<uint32_t(PendrelCommandBlock*)> SendCommand;

private:
    enum class Walk { Next, Skip, Stop };
    Walk AddSasAdapter(plat::HDEVINFO set, uint32_t member);
    int FindSesTargets(const char* deviceInstanceId);
    int TransferSas(bool read, const char* deviceInstanceId, uint32_t targetId, uint32_t pathId, uint8_t* data,
                    uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16);

    void PrintPendrelVersion();
    void AddZorvatController(uint32_t controllerId);
    void GetPDList(ControllerInfo& controller);
    int TransferZorvat(bool read, uint32_t controllerId, uint32_t deviceId, uint8_t* data, uint32_t length,
                       uint32_t offset, uint8_t bufferId, uint8_t* sense16);
    // One library command with a data area of its own; the status.
    uint32_t Command(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId,
                     std::shared_ptr<std::vector<uint8_t>> data);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    kx::UserInterface* ui_;
    std::vector<std::unique_ptr<ControllerInfo>> Controllers;
};
