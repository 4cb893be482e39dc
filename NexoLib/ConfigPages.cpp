// IOC facts, configuration pages and the RAID action message.
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

constexpr uint8_t kFnIocFacts = 0x03;
constexpr uint8_t kFnConfig = 0x04;
constexpr uint8_t kFnRaidAction = 0x15;

// Frame sizes in bytes. SendConfigRequest rejects a reply shorter than kConfigReplySize and
// SendRaidAction one shorter than kRaidActionReplySize, so a partial reply is never parsed.
constexpr uint32_t kConfigRequestSize = 28;
constexpr uint32_t kConfigReplySize = 24;
constexpr uint32_t kRaidActionRequestSize = 20;
constexpr uint32_t kRaidActionReplySize = 40;
// Written as a fixed 32-bit value at request offset 8 of every RAID action request.
constexpr uint32_t kRaidActionContext = 31261;
// The action codes SendRaidAction accepts besides 0, 1 and 8.
constexpr uint8_t kRaidActionResyncRate = 19;
constexpr uint8_t kRaidActionScrubRate = 20;

// For this page type the length comes from the extended-length field instead of header byte 1, so
// ReadConfigPage requires a nonzero extType for it.
constexpr uint8_t kPageTypeExtended = 15;

// IOCStatus without the log-information flag.
uint16_t IocStatus(const uint8_t* reply) { return Get16le(reply + 14) & 0x7FFF; }

}  // namespace

// Both read little-endian 16-bit fields from the adapter's cached IOC facts bytes, at offsets 44
// and 30. They mean something only once those bytes have been filled.
uint16_t ReplyFrameSize(const AdapterRecord& adapter) { return Get16le(adapter.iocFacts + 44); }
uint16_t ProductId(const AdapterRecord& adapter) { return Get16le(adapter.iocFacts + 30); }

// Sends a 12-byte request that carries only the function code. *length is in/out: the buffer's
// capacity on entry, the bytes copied on return, and 0 when the send fails.
int GetIocFacts(uint32_t adapterId, uint8_t* buffer, uint32_t* length) {
    uint8_t request[12] = {};
    request[3] = kFnIocFacts;
    uint8_t reply[kIocFactsSize] = {};
    VimsaMessage m;
    m.adapterId = adapterId;
    m.request = request;
    m.requestLength = sizeof request;
    m.reply = reply;
    m.replyLength = sizeof reply;
    int st = SendVimsaMessage(m);
    if (st != NEXOLIB_OK) {
        *length = 0;
        return st;
    }
    // Copies only as much as both the reply returned and the caller's capacity allow. If the reply
    // returned 60 bytes and *length was 40, then 40 bytes are copied and *length stays 40.
    const uint32_t n = Min32(m.replyReturned, *length);
    std::memcpy(buffer, reply, n);
    *length = n;
    return NEXOLIB_OK;
}

// Builds a 28-byte configuration request and sends it. header and extLength are in/out: they go
// into the request and, on success, are overwritten from the reply. This is how an action-0
// request tells ReadConfigPage the page size. buffer is the read target for actions 1, 5 and 6 and
// the write source for any other nonzero action; action 0 attaches no data.
int SendConfigRequest(uint32_t adapterId, uint8_t action, uint8_t header[4], uint32_t pageAddress,
                      uint8_t extType, uint16_t* extLength, uint8_t* buffer, uint32_t bufferLength) {
    // Layout: byte 0 action, byte 3 function, bytes 4-5 extended length, byte 6 extended type,
    // bytes 20-23 page header, bytes 24-27 page address, and zero everywhere else.
    uint8_t request[kConfigRequestSize] = {};
    request[0] = action;
    request[3] = kFnConfig;
    Put16le(request + 4, *extLength);
    request[6] = extType;
    Put32le(request + 8, 0);
    std::memcpy(request + 20, header, 4);
    Put32le(request + 24, pageAddress);

    uint8_t reply[kConfigReplySize] = {};
    VimsaMessage m;
    m.adapterId = adapterId;
    m.request = request;
    m.requestLength = sizeof request;
    m.reply = reply;
    m.replyLength = sizeof reply;
    m.timeout = 30;
    if (action == 1 || action == 5 || action == 6) {
        m.dataIn = buffer;
        m.dataInLength = bufferLength;
    } else if (action != 0) {
        m.dataOut = buffer;
        m.dataOutLength = bufferLength;
    }
    // A transport failure is returned as is, before the reply is looked at.
    if (int st = SendVimsaMessage(m)) return st;
    if (m.replyReturned < kConfigReplySize) return NEXOLIB_FAILED;   // short reply
    // Only IOCStatus 0 goes on. The three invalid action, type and page codes get their own
    // results, and any other status is a plain failure.
    switch (IocStatus(reply)) {
    case 0x00:
        break;
    case 0x20:
        return NEXOLIB_CONFIG_INVALID_ACTION;
    case 0x21:
        return NEXOLIB_CONFIG_INVALID_TYPE;
    case 0x22:
        return NEXOLIB_CONFIG_INVALID_PAGE;
    default:
        return NEXOLIB_FAILED;
    }
    // A read that delivered less than the page is no page.
    if (m.dataInLength != 0 && m.dataInReturned < m.dataInLength) return NEXOLIB_FAILED;
    // The page header sits in reply bytes 20-23 and the extended length in bytes 4-5. Copying them
    // back is what gives the caller the page size.
    std::memcpy(header, reply + 20, 4);
    *extLength = Get16le(reply + 4);
    return NEXOLIB_OK;
}

// Reads a page in two requests. Action 0 fetches only the header, whose length field gives the
// page size in 32-bit words. The chosen read action then fills a library buffer of that size. mode
// 0 only reports the size, modes 1, 2 and 3 map to actions 1, 5 and 6, and any other mode is
// rejected after the header request.
int ReadConfigPage(uint32_t adapterId, uint32_t pageAddress, uint8_t pageType, uint8_t pageNumber,
                   uint8_t extType, uint32_t mode, void* buffer, uint32_t* length) {
    if (length == nullptr) return NEXOLIB_FAILED;
    if (pageType == kPageTypeExtended && extType == 0) return NEXOLIB_INVALID_PARAMETER;
    uint8_t header[4] = {0, 0, pageNumber, pageType};
    uint16_t extLength = 0;
    if (int st = SendConfigRequest(adapterId, 0, header, pageAddress, extType, &extLength, nullptr, 0)) return st;
    // Sizes are in 4-byte words: header byte 1 = 6 gives 24 bytes, and an extended page with
    // extLength 10 gives 40 bytes.
    const uint32_t size = pageType == kPageTypeExtended ? uint32_t(extLength) * 4 : uint32_t(header[1]) * 4;
    if (mode == 0) {
        *length = size;
        return NEXOLIB_OK;
    }
    // A missing or empty buffer still reports the needed size, so the caller can allocate and call
    // again.
    if (buffer == nullptr || *length == 0) {
        *length = size;
        return NEXOLIB_BUFFER_TOO_SMALL;
    }
    // The page is read into a zeroed buffer of exactly the page size. That way SendConfigRequest's
    // short-read check compares against the real page length, whatever capacity the caller passed.
    auto* page = static_cast<uint8_t*>(TrackedAlloc(true, size));
    if (page == nullptr) return NEXOLIB_NO_MEMORY;
    uint8_t action = 0;
    int st = NEXOLIB_OK;
    switch (mode) {
    case 1: action = 1; break;
    case 2: action = 5; break;
    case 3: action = 6; break;
    default: st = NEXOLIB_INVALID_PARAMETER; break;
    }
    if (st == NEXOLIB_OK) {
        st = SendConfigRequest(adapterId, action, header, pageAddress, extType, &extLength, page, size);
        if (st == NEXOLIB_OK) {
            // Copies at most the caller's capacity but reports the full size. A 40-byte page read
            // into a 32-byte buffer copies 32 bytes, returns OK and sets *length to 40, so
            // truncation shows as *length growing.
            std::memcpy(buffer, page, Min32(size, *length));
            *length = size;
        }
    }
    // Freed on every path after the allocation, including an unknown mode.
    TrackedFree(page);
    return st;
}

// Sends one RAID action to the volume's adapter. The volume's two ioc2Entry bytes go in request
// bytes 4 and 5, and *dataWord, when given, in bytes 16-19. OK means the full 40-byte reply
// arrived. The IOCStatus is reported through iocStatus, and the other outputs are filled only when
// that status is 0.
int SendRaidAction(uint32_t volumeId, uint8_t action, uint32_t* dataWord, uint32_t* volumeStatus,
                   uint8_t* actionData, uint16_t* iocStatus) {
    // Cleared first so the caller sees 0 on every early return.
    if (iocStatus) *iocStatus = 0;
    if (action != 0 && action != 1 && action != 8 && action != kRaidActionResyncRate &&
        action != kRaidActionScrubRate)
        return NEXOLIB_INVALID_RAID_ACTION;
    RaidVolumeRecord* volume = nullptr;
    AdapterRecord* adapter = nullptr;
    // Looking up the volume by id also yields the adapter whose id addresses the message.
    if (int st = FindRaidVolumeById(volumeId, &volume, &adapter)) return st;
    uint8_t request[kRaidActionRequestSize] = {};
    request[0] = action;
    request[3] = kFnRaidAction;
    request[4] = volume->ioc2Entry[0];
    request[5] = volume->ioc2Entry[1];
    request[6] = 0;
    Put32le(request + 8, kRaidActionContext);
    if (dataWord) Put32le(request + 16, *dataWord);
    // Comes from the tracked heap, so a missing library context also ends in NO_MEMORY here.
    auto* reply = static_cast<uint8_t*>(TrackedAlloc(true, kRaidActionReplySize));
    if (reply == nullptr) return NEXOLIB_NO_MEMORY;
    VimsaMessage m;
    m.adapterId = adapter->head.id;
    m.request = request;
    m.requestLength = sizeof request;
    m.reply = reply;
    m.replyLength = kRaidActionReplySize;
    m.timeout = 30;
    int st = SendVimsaMessage(m);
    if (st == NEXOLIB_OK && m.replyReturned < kRaidActionReplySize) st = NEXOLIB_FAILED;
    if (st == NEXOLIB_OK && iocStatus) *iocStatus = IocStatus(reply);
    // Reply bytes 20-23 give the volume status and bytes 24-27 the data word. For action 1 the 16
    // bytes from offset 24 also go to actionData, so their first four bytes are the data word
    // field.
    if (st == NEXOLIB_OK && IocStatus(reply) == 0) {
        if (dataWord) *dataWord = Get32le(reply + 24);
        if (volumeStatus) *volumeStatus = Get32le(reply + 20);
        if (action == 1 && actionData) std::memcpy(actionData, reply + 24, 16);
    }
    TrackedFree(reply);
    return st;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

using namespace nexolib;

namespace {

// Shared argument check for the page readers: a missing context gives NO_MEMORY, a null adapterId
// gives FAILED, and an unknown adapter gives FindAdapterById's status.
int CheckPageArgs(uint32_t* adapterId) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr) return NEXOLIB_FAILED;
    AdapterRecord* adapter = nullptr;
    return FindAdapterById(*adapterId, &adapter);
}

// Checks the arguments, then reads the given page number of the given page type at address;
// extType matters only for type 15.
int Page(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode, uint32_t address, uint8_t type,
         uint8_t number, uint8_t extType) {
    if (int st = CheckPageArgs(adapterId)) return st;
    return ReadConfigPage(*adapterId, address, type, number, extType, mode, buffer, length);
}

}  // namespace

extern "C" NEXOLIB_API int NexoLibConfigGetSasExpanderPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                            uint32_t mode, uint8_t nextForm, uint32_t handle) {
    // Only the low 16 bits of handle are used. Handle 0x12345 gives 0x2345 with nextForm set and
    // 0x20002345 without it.
    const uint32_t address = nextForm ? (handle & 0xFFFFu) : 0x20000000u + (handle & 0xFFFFu);
    return Page(adapterId, buffer, length, mode, address, 15, 0, 0x11);
}

extern "C" NEXOLIB_API int NexoLibConfigGetSasDevicePage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                          uint32_t mode, uint32_t form, uint32_t handle,
                                                          uint32_t bus, uint32_t target) {
    // Forms 0 and 2 use the low 16 bits of handle, and form 1 packs the bus and target bytes: bus
    // 2 and target 5 give 0x10000205.
    uint32_t address = 0;
    switch (form) {
    case 0: address = handle & 0xFFFFu; break;
    case 1: address = 0x10000000u | ((bus & 0xFFu) << 8) | (target & 0xFFu); break;
    case 2: address = 0x20000000u + (handle & 0xFFFFu); break;
    default:
        // An unknown form still runs the argument checks first, so a bad context or adapter is
        // reported ahead of the bad form.
        if (int st = CheckPageArgs(adapterId)) return st;
        return NEXOLIB_INVALID_PAGE_ADDRESS_FORM;
    }
    return Page(adapterId, buffer, length, mode, address, 15, 0, 0x12);
}

#if !defined(NEXOLIB_EMBEDDED)
// The adapter id goes straight into the message without the adapter lookup the page readers do. On
// success the 8 bytes at extra8, when given, are zeroed.
extern "C" NEXOLIB_API int NexoLibGetIocFacts(uint32_t* adapterId, void* buffer, uint32_t* length, void* extra8) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr || buffer == nullptr || length == nullptr) return NEXOLIB_FAILED;
    int st = GetIocFacts(*adapterId, static_cast<uint8_t*>(buffer), length);
    if (st == NEXOLIB_OK && extra8 != nullptr) std::memset(extra8, 0, 8);
    return st;
}

extern "C" NEXOLIB_API int NexoLibConfigGetIocPage2(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                    uint32_t mode) {
    // IOC pages use page type 1 at address 0; only the page number differs.
    return Page(adapterId, buffer, length, mode, 0, 1, 2, 0);
}

extern "C" NEXOLIB_API int NexoLibConfigGetIocPage5(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                    uint32_t mode) {
    return Page(adapterId, buffer, length, mode, 0, 1, 5, 0);
}

extern "C" NEXOLIB_API int NexoLibConfigGetFcDevicePage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                         uint32_t mode, uint8_t rawForm, uint32_t address,
                                                         uint32_t bus, uint32_t target) {
    // rawForm keeps the low 24 bits of address. Otherwise bus and target are packed after
    // 0x01000000, so bus 1 and target 3 give 0x01000103.
    const uint32_t a = rawForm ? (address & 0x00FFFFFFu) : 0x01000000u | ((bus & 0xFFu) << 8) | (target & 0xFFu);
    return Page(adapterId, buffer, length, mode, a, 6, 0, 0);
}

namespace {

// Reads page type 8 at bus << 8 | volumeNumber, so bus 1 and volume 4 give 0x0104. With byId set
// and volumeId given, the address comes instead from the stored ioc2Entry bytes, byte 1 high and
// byte 0 low.
int RaidVolumePage(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode, uint8_t byId,
                   uint32_t* volumeId, uint32_t bus, uint32_t volumeNumber, uint8_t number) {
    if (int st = CheckPageArgs(adapterId)) return st;
    uint32_t address = ((bus & 0xFFu) << 8) | (volumeNumber & 0xFFu);
    if (byId && volumeId != nullptr) {
        RaidVolumeRecord* volume = nullptr;
        if (int st = FindRaidVolumeById(*volumeId, &volume, nullptr)) return st;
        address = (uint32_t(volume->ioc2Entry[1]) << 8) | volume->ioc2Entry[0];
    }
    return ReadConfigPage(*adapterId, address, 8, number, 0, mode, buffer, length);
}

// Reads page type 10 at the low byte of physDiskNumber, or at the stored number of the disk found
// by id. The id lookup searches only volume member lists, so a disk that exists only as a hot
// spare is not found.
int RaidPhysDiskPage(uint32_t* adapterId, void* buffer, uint32_t* length, uint32_t mode, uint8_t byId,
                     uint32_t* physDiskId, uint32_t physDiskNumber, uint8_t number) {
    if (int st = CheckPageArgs(adapterId)) return st;
    uint32_t address = physDiskNumber & 0xFFu;
    if (byId && physDiskId != nullptr) {
        RaidPhysDiskRecord* disk = nullptr;
        if (int st = FindRaidPhysDiskById(*physDiskId, &disk, nullptr, nullptr)) return st;
        address = disk->physDiskNumber;
    }
    return ReadConfigPage(*adapterId, address, 10, number, 0, mode, buffer, length);
}

// By handle the result is 0x10000000 plus the low 16 bits, so handle 0x1234 gives 0x10001234.
// Otherwise it is the low byte of phy alone, so phy 0x105 gives 0x05.
uint32_t PhyAddress(uint8_t byHandle, uint32_t handle, uint32_t phy) {
    return byHandle ? 0x10000000u + (handle & 0xFFFFu) : (phy & 0xFFu);
}

}  // namespace

extern "C" NEXOLIB_API int NexoLibConfigGetRaidVolumePage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                           uint32_t mode, uint8_t byId, uint32_t* volumeId,
                                                           uint32_t bus, uint32_t volumeNumber) {
    return RaidVolumePage(adapterId, buffer, length, mode, byId, volumeId, bus, volumeNumber, 0);
}

extern "C" NEXOLIB_API int NexoLibConfigGetRaidVolumePage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                           uint32_t mode, uint8_t byId, uint32_t* volumeId,
                                                           uint32_t bus, uint32_t volumeNumber) {
    return RaidVolumePage(adapterId, buffer, length, mode, byId, volumeId, bus, volumeNumber, 1);
}

extern "C" NEXOLIB_API int NexoLibConfigGetRaidPhysDiskPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                             uint32_t mode, uint8_t byId, uint32_t* physDiskId,
                                                             uint32_t physDiskNumber) {
    return RaidPhysDiskPage(adapterId, buffer, length, mode, byId, physDiskId, physDiskNumber, 0);
}

extern "C" NEXOLIB_API int NexoLibConfigGetRaidPhysDiskPage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                             uint32_t mode, uint8_t byId, uint32_t* physDiskId,
                                                             uint32_t physDiskNumber) {
    return RaidPhysDiskPage(adapterId, buffer, length, mode, byId, physDiskId, physDiskNumber, 1);
}

extern "C" NEXOLIB_API int NexoLibConfigGetSasIOUnitPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                          uint32_t mode) {
    // Needs no address: extended type 0x10 at address 0.
    return Page(adapterId, buffer, length, mode, 0, 15, 0, 0x10);
}

extern "C" NEXOLIB_API int NexoLibConfigGetSasExpanderPage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                            uint32_t mode, uint32_t phy, uint32_t handle) {
    // Phy 3 and handle 9 give 0x10000000 + 0x30000 + 9 = 0x10030009. The masks keep phy and handle
    // from overlapping.
    const uint32_t address = 0x10000000u + ((phy & 0xFFu) << 16) + (handle & 0xFFFFu);
    return Page(adapterId, buffer, length, mode, address, 15, 1, 0x11);
}

extern "C" NEXOLIB_API int NexoLibConfigGetSasPhyPage0(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                       uint32_t mode, uint8_t byHandle, uint32_t handle,
                                                       uint32_t phy) {
    // Phy pages 0 and 1 share PhyAddress and extended type 0x13 and differ only in page number.
    return Page(adapterId, buffer, length, mode, PhyAddress(byHandle, handle, phy), 15, 0, 0x13);
}

extern "C" NEXOLIB_API int NexoLibConfigGetSasPhyPage1(uint32_t* adapterId, void* buffer, uint32_t* length,
                                                       uint32_t mode, uint8_t byHandle, uint32_t handle,
                                                       uint32_t phy) {
    return Page(adapterId, buffer, length, mode, PhyAddress(byHandle, handle, phy), 15, 1, 0x13);
}
#endif
