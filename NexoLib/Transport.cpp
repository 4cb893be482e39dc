// Miniport transport: device handles, the SRB_IO_CONTROL request, driver information, the
// message pass-through to the adapter firmware and the SCSI pass-through to OS devices.
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Direction flags of the message pass-through.
constexpr uint16_t kDirNone = 0x0000;
// Values written at buffer byte 28 by SendVimsaMessage; a read with sense uses kDirInSense and a
// write with sense uses kDirOutSense.
constexpr uint16_t kDirOut = 0x0001;
constexpr uint16_t kDirInSense = 0x4000;
constexpr uint16_t kDirOutSense = 0x4001;
constexpr uint16_t kDirBoth = 0x8000;

// Sense bytes reserved at the end of the pass-through buffer, and the most that is ever copied
// back.
constexpr uint32_t kSenseReserve = 255;
// Upper bound for the 32-bit buffer size; sizes are computed in 64 bits and checked against it.
constexpr uint32_t kMaxMiniportBuffer = 0xFFFFFFFFu;

// SCSI_PASS_THROUGH request buffer of the OS-device pass-through.
constexpr uint32_t kSptSenseOffset = 48;
constexpr uint32_t kSptSenseLength = 32;
constexpr uint32_t kSptDataOffset = 80;
constexpr uint32_t kSptMaxData = 16384;
constexpr uint32_t kMaxCdb = 16;

// Opens for read and write with read and write sharing; a failure maps to NEXOLIB_FAILED, with
// *handle left at INVALID_DEVICE_HANDLE.
int OpenPath(const char* path, plat::DeviceHandle* handle) {
    *handle = plat::CreateFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    return *handle == plat::INVALID_DEVICE_HANDLE ? NEXOLIB_FAILED : NEXOLIB_OK;
}

}  // namespace

// Fills the SRB_IO_CONTROL header at the start of buffer; the signature is zero-padded and cut to
// the field size, with no terminator when it fills the field, and the return code starts at 0 so
// the driver's value can be read back.
void WriteSrbHeader(uint8_t* buffer, const char* signature, uint32_t timeout, uint32_t controlCode,
                    uint32_t length) {
    Put32le(buffer + plat::srb::HEADER_LENGTH, kSrbSize);
    std::memset(buffer + plat::srb::SIGNATURE, 0, plat::srb::SIGNATURE_SIZE);
    const size_t n = std::strlen(signature);
    std::memcpy(buffer + plat::srb::SIGNATURE, signature, n < plat::srb::SIGNATURE_SIZE ? n : plat::srb::SIGNATURE_SIZE);
    Put32le(buffer + plat::srb::TIMEOUT, timeout);
    Put32le(buffer + plat::srb::CONTROL_CODE, controlCode);
    Put32le(buffer + plat::srb::RETURN_CODE, 0);
    Put32le(buffer + plat::srb::LENGTH, length);
}

// Looks up the adapter and opens its interface path; a record without a path fails the same way as
// a failed open, and the caller closes the handle.
int OpenAdapterHandle(uint32_t adapterId, plat::DeviceHandle* handle) {
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(adapterId, &adapter)) return st;
    if (adapter->interfacePath == nullptr || OpenPath(adapter->interfacePath, handle) != NEXOLIB_OK) {
        DebugPrint(kDbgOsError, "OpenAdapterHandle CreateFile failed");
        return NEXOLIB_FAILED;
    }
    return NEXOLIB_OK;
}

// Same as OpenAdapterHandle, but for an OS device record.
int OpenDeviceHandle(uint32_t deviceId, plat::DeviceHandle* handle) {
    DeviceRecord* device = nullptr;
    if (int st = FindDeviceById(deviceId, &device)) return st;
    if (device->interfacePath == nullptr || OpenPath(device->interfacePath, handle) != NEXOLIB_OK) {
        DebugPrint(kDbgOsError, "OpenDeviceHandle CreateFile failed");
        return NEXOLIB_FAILED;
    }
    return NEXOLIB_OK;
}

// Opens a fresh handle for each request and closes it before returning; the buffer is both input
// and output, so the reply overwrites the request in place.
int SendMiniportIoctl(uint32_t adapterId, uint8_t* buffer, uint32_t length, uint32_t* returned) {
    uint32_t got = 0;
    if (returned) *returned = 0;
    plat::DeviceHandle handle = plat::INVALID_DEVICE_HANDLE;
    if (int st = OpenAdapterHandle(adapterId, &handle)) return st;
    int status = NEXOLIB_OK;
    if (!plat::DeviceIoControl(handle, plat::IOCTL_SCSI_MINIPORT, buffer, length, buffer, length, &got)) {
        const uint32_t error = plat::GetLastError();
        // A vanished device is reported as NEXOLIB_DEVICE_GONE with nothing returned; other errors
        // are logged and give NEXOLIB_IOCTL_FAILED.
        if (error == plat::ERROR_DEV_NOT_EXIST) {
            got = 0;
            status = NEXOLIB_DEVICE_GONE;
        } else {
            DebugPrint(kDbgOsError, "DeviceIoControl error: %d", static_cast<int>(error));
            status = NEXOLIB_IOCTL_FAILED;
        }
    }
    plat::CloseHandle(handle);
    // *returned is written on every path after the open, failures included.
    if (returned) *returned = got;
    return status;
}

int SendAndReceiveDriverIoctl(uint32_t adapterId, uint32_t requestValue, uint8_t* buffer, uint32_t length,
                              uint32_t* returned) {
    // The request value sits right after the header, so the buffer needs kSrbSize + 4 bytes.
    if (length < kSrbSize + 4) return NEXOLIB_BUFFER_TOO_SMALL;
    // The header states a fixed length of 168 and a timeout of 30, whatever length is.
    WriteSrbHeader(buffer, kDriverSignature, 30, kCtlDriverInfo, 168);
    Put32le(buffer + kSrbSize, requestValue);
    uint32_t got = 0;
    int st = SendMiniportIoctl(adapterId, buffer, length, &got);
    // *returned is set before any status check, so a caller sees the byte count even when a
    // failure follows.
    if (returned) *returned = got;
    if (st != NEXOLIB_OK) return st;
    if (got < kSrbSize) return NEXOLIB_FAILED;   // no reply behind the header
    // A nonzero return code in the driver's header becomes NEXOLIB_DRIVER_RETURN_CODE.
    if (Get32le(buffer + plat::srb::RETURN_CODE) != 0) return NEXOLIB_DRIVER_RETURN_CODE;
    return NEXOLIB_OK;
}

// Wraps one firmware message in a miniport request: the request and data out go in from byte 36,
// and the reply comes back behind the header, followed by data in and then sense.
int SendVimsaMessage(VimsaMessage& m) {
    m.replyReturned = 0;
    m.dataInReturned = 0;
    m.senseReturned = 0;
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(m.adapterId, &adapter)) return st;
    if ((m.requestLength != 0 && m.request == nullptr) || (m.dataOutLength != 0 && m.dataOut == nullptr) ||
        (m.replyLength != 0 && m.reply == nullptr) || (m.dataInLength != 0 && m.dataIn == nullptr))
        return NEXOLIB_FAILED;

    const bool out = m.dataOutLength != 0;
    const bool in = m.dataInLength != 0;
    const bool sense = m.senseLength != 0;
    // Data out, data in and sense at once cannot be expressed by the direction flags.
    if (out && in && sense) return NEXOLIB_INVALID_PARAMETER;
    // The request length travels in 32-bit words in a 16-bit field; both data lengths of a
    // two-way transfer share one 32-bit field.
    if (m.requestLength / 4 > 0xFFFFu) return NEXOLIB_INVALID_PARAMETER;
    // For example, a two-way transfer with 0x10000 bytes out fails here because that length cannot
    // fit 16 bits.
    if (out && in && (m.dataOutLength > 0xFFFFu || m.dataInLength > 0xFFFFu)) return NEXOLIB_INVALID_PARAMETER;

    // The reply-frame size comes from the adapter; when it is 0, the reply area takes the larger
    // of the caller's reply length and kIocFactsSize.
    const uint16_t frame = ReplyFrameSize(*adapter);
    const uint64_t replyArea = frame != 0 ? frame : (m.replyLength > kIocFactsSize ? m.replyLength : kIocFactsSize);
    const uint64_t a = uint64_t(m.requestLength) + m.dataOutLength;
    const uint64_t b = replyArea + m.dataInLength;
    // The buffer holds the larger of the outgoing and incoming parts plus the sense reserve and 40
    // bytes: a 48-byte request, no data out, frame 32, 512 bytes in with sense gives max(48, 544)
    // + 255 + 40 = 839.
    const uint64_t size = (a > b ? a : b) + (sense ? kSenseReserve : 0) + 40;
    if (size > kMaxMiniportBuffer) return NEXOLIB_INVALID_PARAMETER;
    const uint32_t bufferSize = static_cast<uint32_t>(size);
    // The request and the data out start at byte 36.
    if (36 + a > bufferSize) return NEXOLIB_INVALID_PARAMETER;

    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, bufferSize));
    if (buffer == nullptr) return NEXOLIB_NO_MEMORY;

    WriteSrbHeader(buffer, kDriverSignature, m.timeout != 0 ? m.timeout : 30, kCtlMessagePassThrough,
                   bufferSize - kSrbSize);
    uint16_t flags = kDirNone;
    uint32_t dataLength = 0;
    if (out && in) {
        flags = kDirBoth;
        // The out length goes in the high 16 bits and the in length in the low 16: 0x200 out and
        // 0x100 in give 0x02000100.
        dataLength = (m.dataOutLength << 16) | m.dataInLength;
    } else if (out) {
        flags = sense ? kDirOutSense : kDirOut;
        dataLength = m.dataOutLength;
    } else if (in) {
        flags = sense ? kDirInSense : kDirNone;
        dataLength = m.dataInLength;
    }
    Put16le(buffer + 28, flags);
    // The request length is stated in 32-bit words, so a 48-byte request becomes 12.
    Put16le(buffer + 30, static_cast<uint16_t>(m.requestLength / 4));
    Put32le(buffer + 32, dataLength);
    if (m.requestLength) std::memcpy(buffer + 36, m.request, m.requestLength);
    if (out) std::memcpy(buffer + 36 + m.requestLength, m.dataOut, m.dataOutLength);

    uint32_t got = 0;
    int st = SendMiniportIoctl(m.adapterId, buffer, bufferSize, &got);
    if (st == NEXOLIB_OK) {
        if (got < kSrbSize) {
            st = NEXOLIB_FAILED;   // nothing came back behind the header
        } else if (Get32le(buffer + plat::srb::RETURN_CODE) != 0) {
            st = NEXOLIB_DRIVER_RETURN_CODE;
        } else {
            // The reply is cut to the caller's length and, when the frame size is known, to that
            // size.
            uint32_t n = Min32(got - kSrbSize, m.replyLength);
            if (frame != 0) n = Min32(n, frame);
            if (n) std::memcpy(m.reply, buffer + kSrbSize, n);
            m.replyReturned = n;
            if (in) {
                if (frame == 0) {
                    // Data in cannot be located without a frame size, so the call fails even
                    // though the reply was already copied.
                    st = NEXOLIB_NO_REPLY_FRAME_SIZE;
                } else {
                    // Only bytes the driver returned count; the rest of the caller's buffer stays.
                    const uint64_t start = uint64_t(kSrbSize) + frame;
                    const uint32_t avail = got > start ? static_cast<uint32_t>(got - start) : 0;
                    const uint32_t d = Min32(avail, m.dataInLength);
                    if (d) std::memcpy(m.dataIn, buffer + start, d);
                    m.dataInReturned = d;
                }
            }
            // The driver puts sense data behind the data in (reply-frame size known).
            if (st == NEXOLIB_OK && sense && frame != 0 && m.sense != nullptr) {
                const uint64_t start = uint64_t(kSrbSize) + frame + (in ? m.dataInLength : 0);
                const uint32_t avail = got > start ? static_cast<uint32_t>(got - start) : 0;
                // Sense starts after the frame and the full requested data-in length, not the
                // bytes returned; at most 255 bytes are copied.
                const uint32_t n = Min32(Min32(avail, m.senseLength), kSenseReserve);
                if (n) std::memcpy(m.sense, buffer + start, n);
                m.senseReturned = n;
            }
        }
    }
    // Freed on every path after the allocation; results survive only in the caller's buffers.
    TrackedFree(buffer);
    return st;
}

// Sends one SCSI command to an OS device through IOCTL_SCSI_PASS_THROUGH, using a buffer built
// here that holds the header, the sense area and the data.
int OsScsiPassThrough(uint32_t deviceId, ScsiPassthruRequest* request, uint32_t* transferred) {
    if (transferred) *transferred = 0;
    // Data above 16384 bytes is refused before anything is allocated.
    if (request->dataLength > kSptMaxData) return NEXOLIB_FAILED;
    if (request->cdbLength > kMaxCdb) return NEXOLIB_INVALID_PARAMETER;
    if (request->dataLength != 0 && request->data == nullptr) return NEXOLIB_FAILED;
    // Data starts at 80, plus 4 spare bytes, so 512 bytes of data allocate 596.
    const uint32_t bufferSize = request->dataLength + 84;
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, bufferSize));
    if (buffer == nullptr) return NEXOLIB_NO_MEMORY;
    DeviceRecord* device = nullptr;
    int st = FindDeviceById(deviceId, &device);
    if (st != NEXOLIB_OK) {
        TrackedFree(buffer);
        return st;
    }
    const bool toDevice = request->direction != 0;
    const bool hasData = request->dataLength != 0;
    namespace spt = plat::spt;
    Put16le(buffer + spt::LENGTH, spt::SIZE);
    // Bus, target and LUN come from the device record's head, cut to one byte each.
    buffer[spt::PATH_ID] = static_cast<uint8_t>(device->head.bus);
    buffer[spt::TARGET_ID] = static_cast<uint8_t>(device->head.target);
    buffer[spt::LUN] = static_cast<uint8_t>(device->head.lun);
    buffer[spt::CDB_LENGTH] = request->cdbLength;
    buffer[spt::SENSE_INFO_LENGTH] = kSptSenseLength;
    buffer[spt::DATA_IN] = toDevice ? 0 : 1;
    Put32le(buffer + spt::DATA_TRANSFER_LENGTH, request->dataLength);
    Put32le(buffer + spt::TIMEOUT_VALUE, request->timeout != 0 ? request->timeout : 30);
    // An offset of 0 marks that there is no data buffer.
    Put32le(buffer + spt::DATA_BUFFER_OFFSET, hasData ? kSptDataOffset : 0);
    Put32le(buffer + spt::SENSE_INFO_OFFSET, kSptSenseOffset);
    std::memcpy(buffer + spt::CDB, request->cdb, request->cdbLength);
    if (toDevice && hasData) std::memcpy(buffer + kSptDataOffset, request->data, request->dataLength);

    plat::DeviceHandle handle = plat::INVALID_DEVICE_HANDLE;
    st = OpenDeviceHandle(deviceId, &handle);
    if (st == NEXOLIB_OK) {
        // Writes with data send the header, sense area and data, and other requests send only the
        // fixed header; output always allows 80 plus the data length, so a 512-byte read allows
        // 592.
        const uint32_t inLength = toDevice && hasData ? kSptDataOffset + request->dataLength : spt::SIZE;
        const uint32_t outLength = kSptDataOffset + request->dataLength;
        uint32_t got = 0;
        if (plat::DeviceIoControl(handle, plat::IOCTL_SCSI_PASS_THROUGH, buffer, inLength, buffer, outLength,
                                  &got)) {
            if (got < spt::SIZE) {
                st = NEXOLIB_FAILED;
            } else if (buffer[spt::SCSI_STATUS] != 0) {
                // A command the device refused: its sense goes to the caller, not data.
                std::memcpy(request->sense, buffer + kSptSenseOffset, kSptSenseLength);
                st = NEXOLIB_FAILED;
            } else {
                // Data is whatever came back past byte 80, capped at the request's length; writes
                // report the whole request length as transferred.
                const uint32_t avail = got > kSptDataOffset ? got - kSptDataOffset : 0;
                const uint32_t n = Min32(avail, request->dataLength);
                if (n) std::memcpy(request->data, buffer + kSptDataOffset, n);
                if (transferred) *transferred = toDevice ? request->dataLength : n;
            }
        } else {
            const uint32_t error = plat::GetLastError();
            if (error == plat::ERROR_DEV_NOT_EXIST) {
                st = NEXOLIB_DEVICE_GONE;
            } else {
                DebugPrint(kDbgOsError, "DeviceIoControl error: %d", static_cast<int>(error));
                st = NEXOLIB_IOCTL_FAILED;
            }
        }
        // Closed on both the success and the error path once the handle was opened.
        plat::CloseHandle(handle);
    }
    TrackedFree(buffer);
    return st;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

#if !defined(NEXOLIB_EMBEDDED)
using namespace nexolib;

// Sends the caller's buffer as it is, header included, to the adapter's miniport; the caller must
// build the SRB header.
extern "C" NEXOLIB_API int NexoLibWinMiniportIoctl(uint32_t* adapterId, void* buffer, uint32_t length,
                                                   uint32_t* returned) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr || buffer == nullptr || returned == nullptr) return NEXOLIB_FAILED;
    return SendMiniportIoctl(*adapterId, static_cast<uint8_t*>(buffer), length, returned);
}

// The descriptor's length field must cover the whole structure; its fields are copied one to one
// into a VimsaMessage.
extern "C" NEXOLIB_API int NexoLibVimsaPassThrough(VimsaPassThroughDescriptor* descriptor) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (descriptor == nullptr) return NEXOLIB_FAILED;
    if (descriptor->length < sizeof(VimsaPassThroughDescriptor)) return NEXOLIB_BUFFER_TOO_SMALL;
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(descriptor->adapterId, &adapter)) return st;
    VimsaMessage m;
    m.adapterId = descriptor->adapterId;
    m.request = descriptor->request;
    m.requestLength = descriptor->requestLength;
    m.dataOut = descriptor->dataOut;
    m.dataOutLength = descriptor->dataOutLength;
    m.reply = descriptor->reply;
    m.replyLength = descriptor->replyLength;
    m.dataIn = descriptor->dataIn;
    m.dataInLength = descriptor->dataInLength;
    m.sense = descriptor->sense;
    m.senseLength = descriptor->senseLength;
    m.timeout = descriptor->timeout;
    return SendVimsaMessage(m);
}

// Dispatches on the kind encoded in the id: OS devices go through OsScsiPassThrough and RAID
// physical disks through RaidScsiPassThrough.
extern "C" NEXOLIB_API int NexoLibScsiPassthru(uint32_t* deviceId, ScsiPassthruRequest* request) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (deviceId == nullptr || request == nullptr) return NEXOLIB_FAILED;
    switch (NEXOLIB_ID_KIND(*deviceId)) {
    case NEXOLIB_KIND_DEVICE:
        return OsScsiPassThrough(*deviceId, request);
    case NEXOLIB_KIND_RAID_PHYS_DISK:
        return RaidScsiPassThrough(*deviceId, request);
    default:
        return NEXOLIB_OK;   // other kinds are not routed
    }
}
#endif
