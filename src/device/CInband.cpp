/*
 * Implements both CInband back ends. "SAS" discovery walks the present SCSI adapters and keeps
 * those whose description contains "SAS". Each kept adapter is appended to Controllers, and
 * FindSesTargets then fills in that last entry from the adapter's inquiry data. Each "SAS"
 * transfer opens the storage port afresh, sends one SCSI pass-through direct request carrying a
 * READ or WRITE BUFFER CDB, and closes the port again. Every "Zorvat" step goes through Command,
 * which fills a zeroed command block pointing at a shared data area and hands it to SendCommand.
 * Discovery runs in a fixed order: library init, the controller id list, then per controller its
 * info and physical-device list.
 */
#include "src/device/CInband.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/DeviceEnum.h"
#include "platform/DeviceIo.h"
#include "src/device/UserInterface.h"

namespace {

// Little-endian helpers for the library's blocks and the adapter's inquiry data; for example,
// bytes 0x34, 0x12 read as 0x1234.
uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Copies a text of at most max bytes (it may lack its zero) into a char array, cut to fit.
template <size_t N>
void CopyText(char (&to)[N], const char* from, size_t max) {
    // Stops at the first zero, at max, or at N-1, so the terminator always fits; with N=9, max=8
    // and eight bytes lacking a zero, all eight are copied and to[8]=0.
    size_t n = 0;
    while (n < max && n + 1 < N && from[n] != 0) ++n;
    std::memcpy(to, from, n);
    to[n] = 0;
}

// Data areas handed to the library stay alive when the caller gave up waiting for it: the
// worker may still be running the call that writes them.
void KeepAbandoned(std::shared_ptr<std::vector<uint8_t>> data) {
    // Built on first use; the mutex serialises pushes from any thread, and nothing in this file
    // removes an entry, so each abandoned area lives until the process ends.
    static std::mutex m;
    static std::vector<std::shared_ptr<std::vector<uint8_t>>> kept;
    std::lock_guard lock(m);
    kept.push_back(std::move(data));
}

// The SCSI pass-through direct request with its sense area behind it (a filler dword
// between them, as the system's request-with-buffer layout has it).
constexpr uint32_t kSptdSize = sizeof(plat::SCSI_PASS_THROUGH_DIRECT);
static_assert(kSptdSize == 56, "pass-through descriptor in the natural 64-bit layout");
// The sense area starts after the 56-byte descriptor and a 4-byte filler, at 60; the whole request
// is 60+256 = 316 bytes.
constexpr uint32_t kSenseOffset = kSptdSize + 4;
constexpr uint32_t kSenseArea = 256;
constexpr uint32_t kSptdBufferSize = kSenseOffset + kSenseArea;

// The storage-port interface of an adapter, opened for reading and writing. 0 and the
// handle, else the system's error code (INBAND_NO_MEMORY when the detail buffer is not
// to be had). Every set and buffer taken is released.
uint32_t OpenStoragePort(const char* deviceInstanceId, plat::DeviceHandle& handle) {
    // A failure that left no system error code becomes ERROR_GEN_FAILURE, so no failure can read
    // as the success value 0.
    auto lastError = [] {
        uint32_t e = plat::GetLastError();
        return e ? e : plat::ERROR_GEN_FAILURE;
    };
    // The handle reads as invalid on every failing path; on success the caller owns it and must
    // close it.
    handle = plat::INVALID_DEVICE_HANDLE;
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, deviceInstanceId,
                                                   plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    if (!set) return lastError();
    uint32_t result = 0;
    plat::SP_DEVICE_INTERFACE_DATA data;
    uint32_t required = 0;
    // Only the first storage-port interface (index 0) of the adapter is used.
    if (!plat::SetupDiEnumDeviceInterfaces(set, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 0, &data)) {
        result = lastError();
    } else if (plat::SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &required, nullptr) ||
               plat::GetLastError() != plat::ERROR_INSUFFICIENT_BUFFER || required == 0) {
        // The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER and a non-zero size;
        // a success, any other error or a zero size counts as failure.
        result = lastError();
    } else {
        std::unique_ptr<char[]> path(new (std::nothrow) char[required]);
        if (!path) {
            result = uint32_t(INBAND_NO_MEMORY);
        } else if (!plat::SetupDiGetDeviceInterfaceDetail(set, &data, path.get(), required, &required, nullptr)) {
            result = lastError();
        } else {
            // The last byte is forced to zero before the buffer is passed on to CreateFile.
            path[required - 1] = 0;
            handle = plat::CreateFile(path.get(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
            if (handle == plat::INVALID_DEVICE_HANDLE) result = lastError();
        }
    }
    // The device-info set is released on every path once it was obtained; the open handle is not.
    plat::SetupDiDestroyDeviceInfoList(set);
    return result;
}

}  // namespace

// Offset goes in bytes 3-5 and length in bytes 6-8, most significant first: offset 0x012345 gives
// cdb[3..5] = 01 23 45. Out-of-range fields are rejected before any byte is written.
bool BuildBufferCdb(uint8_t opcode, uint8_t bufferId, uint32_t offset, uint32_t length, uint8_t* cdb) {
    if (offset > BUFFER_CDB_MAX_FIELD || length > BUFFER_CDB_MAX_FIELD) return false;
    cdb[0] = opcode;
    cdb[1] = SCSI_BUFFER_MODE_DATA;
    cdb[2] = bufferId;
    for (int i = 0; i < 3; ++i) {
        cdb[3 + i] = uint8_t(offset >> (16 - 8 * i));
        cdb[6 + i] = uint8_t(length >> (16 - 8 * i));
    }
    cdb[9] = 0;
    return true;
}

void PendrelSetData(PendrelCommandBlock& block, void* data, uint32_t size) {
    // Size at byte 28 and the pointer's raw bytes at byte 32; memcpy needs no alignment at that
    // offset, and PendrelDataPointer reads the same bytes back.
    PutLe32(block.bytes + PENDREL_DATA_SIZE, size);
    std::memcpy(block.bytes + PENDREL_DATA_POINTER, &data, sizeof data);
}

void* PendrelDataPointer(const uint8_t* block) {
    void* data = nullptr;
    std::memcpy(&data, block + PENDREL_DATA_POINTER, sizeof data);
    return data;
}

CInband::CInband(kx::UserInterface* ui) : ui_(ui) {
    // Defaults only: both are public std::function members that callers may replace. Text is
    // flushed on each print so it appears at once.
    Print = [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    };
    SendCommand = [](PendrelCommandBlock* block) { return SendPendrelCommandCall(block); };
}

void CInband::Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut by vsnprintf; nothing is printed when Print is
    // empty.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (Print) Print(text);
}

// ---- "SAS" discovery ----

int CInband::DiscoverSasAdapters() {
    // Only a failure to list the adapter class gives -1; a failure inside the walk ends it but
    // still returns 0.
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVCLASS_SCSIADAPTER, nullptr, plat::DIGCF_PRESENT);
    if (!set) return -1;
    // Members are tried from index 0 up; Stop ends the walk both past the last member and on an
    // error, while Skip and Next go on.
    for (uint32_t member = 0;; ++member)
        if (AddSasAdapter(set, member) == Walk::Stop) break;
    plat::SetupDiDestroyDeviceInfoList(set);
    return 0;
}

CInband::Walk CInband::AddSasAdapter(plat::HDEVINFO set, uint32_t member) {
    plat::SP_DEVINFO_DATA info;
    if (!plat::SetupDiEnumDeviceInfo(set, member, &info)) return Walk::Stop;
    char instanceId[INBAND_INSTANCE_ID_MAX + 1] = {};
    if (plat::CM_Get_Device_ID(info.DevInst, instanceId, sizeof instanceId, 0) != plat::CR_SUCCESS)
        return Walk::Stop;

    // The description, in a buffer as large as the system asks for.
    std::vector<uint8_t> description(256);
    bool haveDescription = false;
    // Up to four tries, growing the buffer to the size the system reports; any other error ends
    // the attempts.
    for (int attempt = 0; attempt < 4 && !haveDescription; ++attempt) {
        uint32_t required = 0;
        if (plat::SetupDiGetDeviceRegistryProperty(set, &info, plat::SPDRP_DEVICEDESC, nullptr, description.data(),
                                                   uint32_t(description.size()), &required)) {
            haveDescription = true;
        } else if (plat::GetLastError() == plat::ERROR_INSUFFICIENT_BUFFER && required > description.size()) {
            description.assign(required, 0);
        } else {
            break;
        }
    }
    if (!haveDescription) return Walk::Skip;   // no description: not a SAS adapter
    // An added zero terminates the text even when the property lacks one; the "SAS" match is
    // case-sensitive.
    description.push_back(0);
    const char* text = reinterpret_cast<const char*>(description.data());
    if (!std::strstr(text, "SAS")) return Walk::Skip;

    auto controller = std::make_unique<ControllerInfo>();
    // The number is the entry's index in Controllers, which still holds earlier entries unless
    // ClearControllers was called.
    controller->ControllerNumber = uint32_t(Controllers.size());
    CopyText(controller->Description, text, description.size());
    Controllers.push_back(std::move(controller));

    // A failure here stops the whole walk and leaves this controller listed with SesTargetCount 0.
    if (plat::CM_Reenumerate_DevNode(info.DevInst, plat::CM_REENUMERATE_ASYNCHRONOUS) != plat::CR_SUCCESS)
        return Walk::Stop;
    // FindSesTargets works on Controllers.back(), so it must run right after the push above.
    if (FindSesTargets(instanceId) != 0) return Walk::Stop;
    return Walk::Next;
}

int CInband::FindSesTargets(const char* deviceInstanceId) {
    if (Controllers.empty()) return -1;
    ControllerInfo& controller = *Controllers.back();
    // DeviceInstanceId holds 128 bytes, so CopyText cuts a longer id to 127 characters.
    CopyText(controller.DeviceInstanceId, deviceInstanceId, INBAND_INSTANCE_ID_MAX);

    plat::DeviceHandle handle;
    if (OpenStoragePort(deviceInstanceId, handle) != 0) return -1;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[INBAND_INQUIRY_BUFFER]());
    uint32_t returned = 0;
    if (!buffer || !plat::DeviceIoControl(handle, plat::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, buffer.get(),
                                          INBAND_INQUIRY_BUFFER, &returned)) {
        plat::CloseHandle(handle);
        return -1;
    }
    plat::CloseHandle(handle);

    // Every offset and count of the adapter's answer is checked against what it returned.
    using namespace plat::inqdata;
    const uint8_t* b = buffer.get();
    // Every read below is bounded by what the adapter returned; if it returned 300 bytes, no
    // offset at or past 300 is read.
    const uint32_t size = std::min(returned, INBAND_INQUIRY_BUFFER);
    const uint32_t buses = size > NUMBER_OF_BUSES ? b[NUMBER_OF_BUSES] : 0;
    for (uint32_t bus = 0; bus < buses; ++bus) {
        const uint32_t entry = BUS_DATA + bus * BUS_DATA_SIZE;
        // The whole bus entry must lie inside the answer, else the remaining buses are ignored.
        if (entry + BUS_DATA_SIZE > size) break;
        const uint32_t units = b[entry + BUS_LOGICAL_UNITS];
        uint32_t offset = GetLe32(b + entry + BUS_INQUIRY_OFFSET);
        std::vector<uint32_t> seen;   // a chain that comes back to a unit ends there
        // Follows each unit's next-offset link; a zero offset or the bus's unit count ends the
        // chain.
        for (uint32_t n = 0; n < units && offset != 0; ++n) {
            // Checks that the unit's fields up to its inquiry data lie inside the answer before
            // any of them is read.
            if (offset > size || size - offset < UNIT_INQUIRY_DATA) break;
            // A revisited offset means the chain loops, so the walk of this bus stops there.
            if (std::find(seen.begin(), seen.end(), offset) != seen.end()) break;
            seen.push_back(offset);
            const uint32_t inquiryLength = GetLe32(b + offset + UNIT_INQUIRY_LENGTH);
            // The whole first inquiry byte must equal 0x0D (qualifier 0, enclosure type), and it
            // is read only when inside the answer and the inquiry length is at least 1.
            if (inquiryLength >= 1 && size - offset > UNIT_INQUIRY_DATA &&
                b[offset + UNIT_INQUIRY_DATA] == SCSI_TYPE_ENCLOSURE) {
                auto target = std::make_unique<SesTarget>();
                target->TargetId = b[offset + UNIT_TARGET_ID];
                target->PathId = b[offset + UNIT_PATH_ID];
                controller.SesTargets.push_back(std::move(target));
            }
            offset = GetLe32(b + offset + UNIT_NEXT_OFFSET);
        }
    }
    // The count is written only when the walk completes; each earlier -1 leaves it as it was.
    controller.SesTargetCount = uint32_t(controller.SesTargets.size());
    return 0;
}

// ---- "SAS" transfers ----

int CInband::ReadBufferSas(const char* deviceInstanceId, uint32_t targetId, uint32_t pathId, uint8_t* data,
                           uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    return TransferSas(true, deviceInstanceId, targetId, pathId, data, length, offset, bufferId, sense16);
}

int CInband::WriteBufferSas(const char* deviceInstanceId, uint32_t targetId, uint32_t pathId, const uint8_t* data,
                            uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    // The device only reads the caller's data on a write.
    return TransferSas(false, deviceInstanceId, targetId, pathId, const_cast<uint8_t*>(data), length, offset,
                       bufferId, sense16);
}

int CInband::TransferSas(bool read, const char* deviceInstanceId, uint32_t targetId, uint32_t pathId,
                         uint8_t* data, uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    plat::SCSI_PASS_THROUGH_DIRECT sptd;
    // Every check runs before the port is opened: an instance id, data for a non-zero length, an
    // 8-bit target and path, and 24-bit CDB fields.
    if (!deviceInstanceId || (length && !data) || targetId > 0xFF || pathId > 0xFF ||
        !BuildBufferCdb(read ? SCSI_OP_READ_BUFFER : SCSI_OP_WRITE_BUFFER, bufferId, offset, length, sptd.Cdb))
        return INBAND_BAD_REQUEST;

    plat::DeviceHandle handle;
    if (uint32_t error = OpenStoragePort(deviceInstanceId, handle)) return int(error);

    sptd.Length = uint16_t(kSptdSize);
    sptd.PathId = uint8_t(pathId);
    sptd.TargetId = uint8_t(targetId);
    sptd.Lun = 0;
    sptd.CdbLength = uint8_t(BUFFER_CDB_LENGTH);
    // 24 sense bytes are asked for, well within the 256-byte area.
    sptd.SenseInfoLength = INBAND_SENSE_ROOM;
    sptd.DataIn = read ? plat::spt::SCSI_IOCTL_DATA_IN : plat::spt::SCSI_IOCTL_DATA_OUT;
    sptd.DataTransferLength = length;
    sptd.TimeOutValue = INBAND_SPT_TIMEOUT_S;
    sptd.DataBuffer = data;
    sptd.SenseInfoOffset = kSenseOffset;
    // The zeroed request serves as both input and output, so the system writes status and sense
    // back into it.
    uint8_t request[kSptdBufferSize] = {};
    std::memcpy(request, &sptd, kSptdSize);

    uint32_t returned = 0;
    const bool sent = plat::DeviceIoControl(handle, plat::IOCTL_SCSI_PASS_THROUGH_DIRECT, request, kSptdBufferSize,
                                            request, kSptdBufferSize, &returned);
    // The error is captured before CloseHandle, which may overwrite the thread's last error.
    const uint32_t error = sent ? 0 : plat::GetLastError();
    plat::CloseHandle(handle);
    if (!sent) return int(error ? error : plat::ERROR_GEN_FAILURE);
    // An answer shorter than the descriptor cannot be read back, so it is treated as a device
    // error.
    if (returned < kSptdSize) return INBAND_DEVICE_ERROR;

    plat::SCSI_PASS_THROUGH_DIRECT answer;
    std::memcpy(&answer, request, kSptdSize);
    if (answer.SenseInfoLength != 0) {
        // Sense wins over status: n = min(returned, 24, 16), so 18 sense bytes give 16 copied;
        // sense16 is zeroed first, so a shorter sense is zero-padded.
        const uint32_t n = std::min<uint32_t>({answer.SenseInfoLength, INBAND_SENSE_ROOM, INBAND_SENSE_COPY});
        if (sense16) {
            std::memset(sense16, 0, INBAND_SENSE_COPY);
            std::memcpy(sense16, request + kSenseOffset, n);
        }
        return -1;
    }
    // A bad status without sense data, or a read that came back short, is no success.
    if (answer.ScsiStatus != 0) return INBAND_DEVICE_ERROR;
    // A read must report at least the asked length back in DataTransferLength.
    if (read && answer.DataTransferLength < length) return INBAND_DEVICE_ERROR;
    return 0;
}

// ---- "Zorvat" ----

uint32_t CInband::Command(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId,
                          std::shared_ptr<std::vector<uint8_t>> data) {
    // Zero-initialised so that every byte not set below stays zero, as the block layout requires.
    PendrelCommandBlock block{};
    block.bytes[PENDREL_COMMAND_TYPE] = type;
    block.bytes[PENDREL_COMMAND] = command;
    PutLe32(block.bytes + PENDREL_CONTROLLER_ID, controllerId);
    PutLe16(block.bytes + PENDREL_DEVICE_ID, deviceId);
    // The library writes through this raw pointer; the shared_ptr held here keeps the vector alive
    // for the call.
    PendrelSetData(block, data->data(), uint32_t(data->size()));
    const uint32_t status = SendCommand ? SendCommand(&block) : PENDREL_STATUS_NOT_RUN;
    // PENDREL_STATUS_NOT_RUN (also given when SendCommand is empty) means the worker may still be
    // using the area, so it is handed to KeepAbandoned rather than freed.
    if (status == PENDREL_STATUS_NOT_RUN) KeepAbandoned(std::move(data));
    return status;
}

void CInband::PrintPendrelVersion() {
    auto data = std::make_shared<std::vector<uint8_t>>(PENDREL_VERSION_SIZE, 0);
    // A failed version query shows a message box only when a UserInterface was given.
    if (Command(PENDREL_TYPE_LIBRARY, PENDREL_CMD_VERSION, 0, 0, data) != 0) {
        if (ui_) kx::ShowPlainMessage(*ui_, " SendPendrelCommandCall failed", " SendPendrelCommandCall failed");
        return;
    }
    char major[9], minor[5];
    // Major text is bytes 4-11 and minor text bytes 0-3 of the 12-byte area, each read up to its
    // length even without a zero.
    CopyText(major, reinterpret_cast<const char*>(data->data() + 4), 8);
    CopyText(minor, reinterpret_cast<const char*>(data->data()), 4);
    Printf("\nPendrel Version : %s.%s\n", major, minor);
}

int CInband::DiscoverZorvatControllers() {
    PrintPendrelVersion();
    auto list = std::make_shared<std::vector<uint8_t>>(PENDREL_CONTROLLER_LIST_SIZE, 0);
    const uint32_t status = Command(PENDREL_TYPE_LIBRARY, PENDREL_CMD_INIT, 0, 0, list);
    // Each known status gets its own text; any non-zero status ends discovery with -1.
    if (status == PENDREL_STATUS_INIT_FAILED)
        Printf("InitializeLibraryZorvat failed; rval = 0x%X\n", status);
    else if (status == PENDREL_STATUS_ACCESS_LEVEL)
        Printf("User Access level incorrect, administrator privilege required; rval = 0x%X\n", status);
    else if (status != 0)
        Printf("SendPendrelCommandCall Failed");
    else
        Printf("InitializeLibraryZorvat successful\n");
    // Without a library there is no list to walk.
    if (status != 0) return -1;

    // The count (u16 at byte 0) is capped at 16, and ids are u32s from byte 4: a count of 2 reads
    // ids at bytes 4 and 8.
    const uint32_t count = std::min<uint32_t>(GetLe16(list->data()), PENDREL_CONTROLLER_LIST_MAX);
    for (uint32_t i = 0; i < count; ++i) AddZorvatController(GetLe32(list->data() + 4 + 4 * i));
    return 0;
}

void CInband::AddZorvatController(uint32_t controllerId) {
    auto info = std::make_shared<std::vector<uint8_t>>(PENDREL_CTRL_INFO_SIZE, 0);
    // A failed info query still adds the controller, with an empty description, and its device
    // list is still asked for.
    const uint32_t status = Command(PENDREL_TYPE_CONTROLLER, PENDREL_CMD_CTRL_INFO, controllerId, 0, info);
    if (status == PENDREL_STATUS_INVALID_CONTROLLER) {
        Printf("GetCtrlInfoFunc : Invalid controller\n");
    } else if (status != 0) {
        Printf("GetCtrlInfoFunc : ProcessLibCommandCall failed; rval = 0x%X\n", status);
    }
    // A failed query leaves the name empty (the buffer a failing library wrote is not read).
    auto controller = std::make_unique<ControllerInfo>();
    controller->ControllerNumber = controllerId;
    if (status == 0)
        CopyText(controller->Description, reinterpret_cast<const char*>(info->data() + PENDREL_CTRL_NAME_OFFSET),
                 PENDREL_CTRL_INFO_SIZE - PENDREL_CTRL_NAME_OFFSET);
    Controllers.push_back(std::move(controller));
    GetPDList(*Controllers.back());
}

void CInband::GetPDList(ControllerInfo& controller) {
    auto list = std::make_shared<std::vector<uint8_t>>(PENDREL_PD_LIST_SIZE, 0);
    // Invalid controller or a failed list query returns before SesTargetCount is written.
    const uint32_t status =
        Command(PENDREL_TYPE_CONTROLLER, PENDREL_CMD_PD_LIST, controller.ControllerNumber, 0, list);
    if (status == PENDREL_STATUS_INVALID_CONTROLLER) {
        Printf("Invalid controller\n");
        return;
    }
    if (status != 0) {
        Printf("GetPDList : ProcessLibCommandCall failed; rval = 0x%X\n", status);
        return;
    }
    // (6152 - 8) / 24 = 256 entries at most fit in the list area, whatever count the library
    // reports.
    constexpr uint32_t kMaxEntries = (PENDREL_PD_LIST_SIZE - PENDREL_PD_LIST_ENTRIES) / PENDREL_PD_ENTRY_SIZE;
    const uint32_t count = std::min(GetLe32(list->data() + PENDREL_PD_LIST_COUNT), kMaxEntries);
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry's device id is the u16 at its start.
        const uint16_t deviceId = GetLe16(list->data() + PENDREL_PD_LIST_ENTRIES + i * PENDREL_PD_ENTRY_SIZE);
        auto info = std::make_shared<std::vector<uint8_t>>(PENDREL_PD_INFO_SIZE, 0);
        const uint32_t st = Command(PENDREL_TYPE_DEVICE, PENDREL_CMD_PD_INFO, controller.ControllerNumber, deviceId, info);
        if (st != 0) {
            if (st == PENDREL_STATUS_DEVICE_NOT_FOUND) Printf("Device ID not found\n");
            else if (st == PENDREL_STATUS_INVALID_CONTROLLER) Printf("Invalid controller\n");
            else Printf("GetPDInfo : SendPendrelCommandCall failed; rval = 0x%X\n", st);
            // The first failing device query ends the walk; targets already pushed stay, but
            // SesTargetCount is not updated.
            return;
        }
        // Byte 165 of the device info is compared with the enclosure type.
        if ((*info)[PENDREL_PD_TYPE_OFFSET] == SCSI_TYPE_ENCLOSURE) {
            auto target = std::make_unique<SesTarget>();
            target->TargetId = deviceId;
            target->PathId = 0;
            controller.SesTargets.push_back(std::move(target));
        }
    }
    controller.SesTargetCount = uint32_t(controller.SesTargets.size());
}

int CInband::ReadBufferZorvat(uint32_t controllerId, uint32_t deviceId, uint32_t, uint8_t* data, uint32_t length,
                              uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    // The path id is ignored on this back end; the library addresses a device by controller and
    // device id.
    return TransferZorvat(true, controllerId, deviceId, data, length, offset, bufferId, sense16);
}

int CInband::WriteBufferZorvat(uint32_t controllerId, uint32_t deviceId, uint32_t, const uint8_t* data,
                               uint32_t length, uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    // Only copied from: the payload is built in a buffer of its own.
    return TransferZorvat(false, controllerId, deviceId, const_cast<uint8_t*>(data), length, offset, bufferId,
                          sense16);
}

int CInband::TransferZorvat(bool read, uint32_t controllerId, uint32_t deviceId, uint8_t* data, uint32_t length,
                            uint32_t offset, uint8_t bufferId, uint8_t* sense16) {
    uint8_t cdb[BUFFER_CDB_LENGTH];
    // Device ids must fit in 16 bits; unlike "SAS" there is no 8-bit address check.
    if ((length && !data) || deviceId > 0xFFFF ||
        !BuildBufferCdb(read ? SCSI_OP_READ_BUFFER : SCSI_OP_WRITE_BUFFER, bufferId, offset, length, cdb))
        return INBAND_BAD_REQUEST;
    std::shared_ptr<std::vector<uint8_t>> buffer(new (std::nothrow) std::vector<uint8_t>());
    // An allocation failure is reported with the queue's not-run status.
    if (!buffer) return int(PENDREL_STATUS_NOT_RUN);
    // Header plus payload: a 1024-byte transfer uses a 1088-byte zeroed area.
    buffer->assign(size_t(PENDREL_PT_HEADER_SIZE) + length, 0);
    uint8_t* h = buffer->data();
    PutLe16(h + PENDREL_PT_DEVICE_ID, uint16_t(deviceId));
    h[2] = 1;
    h[3] = 0;
    h[4] = 3;
    PutLe16(h + 8, 10);
    h[PENDREL_PT_CDB_LENGTH] = uint8_t(BUFFER_CDB_LENGTH);
    std::memcpy(h + PENDREL_PT_CDB, cdb, BUFFER_CDB_LENGTH);
    PutLe32(h + PENDREL_PT_PAYLOAD_LENGTH, length);
    // A write's payload is copied in after the header; a read's payload is filled in there by the
    // library.
    if (!read && length) std::memcpy(h + PENDREL_PT_HEADER_SIZE, data, length);

    const uint32_t status =
        Command(PENDREL_TYPE_PASS_THROUGH, PENDREL_CMD_SCSI, controllerId, uint16_t(deviceId), buffer);
    // Sense data the library hands back in the header (bounded by its room there).
    auto senseReturned = [&] {
        // The library's sense length byte is capped at the 27 bytes of header room; at most 16
        // reach sense16, zero-padded.
        const uint32_t n = std::min<uint32_t>((*buffer)[PENDREL_PT_SENSE_LENGTH], PENDREL_PT_SENSE_ROOM);
        if (n == 0) return false;
        if (sense16) {
            std::memset(sense16, 0, INBAND_SENSE_COPY);
            std::memcpy(sense16, buffer->data() + PENDREL_PT_SENSE, std::min(n, INBAND_SENSE_COPY));
        }
        return true;
    };
    if (status != 0) {
        Printf("SendPendrelCommandCall failed!! retVal 0x%X\n", status);
        // A queue that gave up may leave the header as the library is still writing it.
        if (status != PENDREL_STATUS_NOT_RUN && senseReturned()) return -1;
        return int(status);
    }
    const uint8_t scsiStatus = (*buffer)[PENDREL_PT_SCSI_STATUS];
    if (!read) Printf("Returned SCSI status for the command : 0x%X\n", scsiStatus);
    // A command the device ended with a bad status moved no data worth having.
    if (scsiStatus != 0) return senseReturned() ? -1 : INBAND_DEVICE_ERROR;
    // A read must report at least length bytes moved, else nothing is copied to data.
    if (read && GetLe32(buffer->data() + PENDREL_PT_MOVED) < length) return INBAND_DEVICE_ERROR;
    if (read && length) std::memcpy(data, buffer->data() + PENDREL_PT_HEADER_SIZE, length);
    return 0;
}
