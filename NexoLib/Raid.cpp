// RAID volumes, member disks and hot spares: discovery from the adapter's configuration
// pages, the public volume and member-disk records, volume settings, SCSI I/O to member
// disks and the preparation of OS drives for a new volume.
#include <cstring>

#include "NexoLib/NexoBytes.h"
#include "NexoLib/NexoLibInternal.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Configuration page types read here: type 1 (numbers 2 and 5) lists volumes and hot spares, type
// 8 describes one volume and its members, and type 10 describes one disk.
constexpr uint8_t kPageIoc = 1;
constexpr uint8_t kPageRaidVolume = 8;
constexpr uint8_t kPageRaidPhysDisk = 10;

// Each list starts at the offset named ...Entries, and its entries follow at the stated size; for
// example, volume entry i of IOC page 2 starts at byte 12 + 8 * i.
constexpr uint32_t kIoc2Entries = 12;       // 8-byte volume entries, count at byte 8
constexpr uint32_t kIoc2EntrySize = 8;
constexpr uint32_t kIoc5Entries = 12;       // 4-byte hot-spare entries, count at byte 8
constexpr uint32_t kIoc5EntrySize = 4;
constexpr uint32_t kVolumeMembers = 40;     // volume page 0: 4-byte member entries, count at byte 36
constexpr uint32_t kMemberEntrySize = 4;
// BuildPhysDiskRecord copies page bytes up to 119 (12 bytes from byte 108), so the whole 120 bytes
// are read there.
constexpr uint32_t kPhysDiskPage0Size = 120;

// Function code, sizes and control words of the message RaidScsiPassThrough builds; the sense
// length is both the size stated in the message and the size of the local sense buffer.
constexpr uint8_t kFnRaidScsiIo = 0x16;
constexpr uint32_t kRaidScsiIoRequestSize = 48;
constexpr uint32_t kRaidScsiIoReplySize = 32;
constexpr uint32_t kRaidScsiIoContext = 0x00525054;   // "TPR"
constexpr uint32_t kRaidSenseLength = 32;
constexpr uint32_t kControlWrite = 0x01000000u;
constexpr uint32_t kControlRead = 0x02000000u;

// IOCStatus is the 16-bit little-endian value at reply bytes 14 and 15 with its top bit cleared,
// so a value of 0x8000 alone counts as success.
uint16_t ReplyIocStatus(const uint8_t* reply) { return Get16le(reply + 14) & 0x7FFF; }

// A whole page of current values after its size query, in a tracked allocation; *size is
// the number of page bytes it holds.
int ReadWholePage(uint32_t adapterId, uint32_t address, uint8_t type, uint8_t number, uint8_t** page,
                  uint32_t* size) {
    *page = nullptr;
    *size = 0;
    // The size query fills length; the second read then uses a buffer of exactly that size.
    uint32_t length = 0;
    if (int st = ReadConfigPage(adapterId, address, type, number, 0, NEXOLIB_PAGE_SIZE_QUERY, nullptr, &length))
        return st;
    if (length == 0) return NEXOLIB_FAILED;   // a page of no bytes
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(true, length));
    if (buffer == nullptr) return NEXOLIB_NO_MEMORY;
    // got may come back smaller than asked, which is why *size keeps the smaller of the two and
    // callers never index past what was read.
    uint32_t got = length;
    // On failure the buffer is freed here, and a too-small report becomes a plain failure, so
    // callers never see NEXOLIB_BUFFER_TOO_SMALL from this helper.
    int st = ReadConfigPage(adapterId, address, type, number, 0, NEXOLIB_PAGE_CURRENT, buffer, &got);
    if (st != NEXOLIB_OK) {
        TrackedFree(buffer);
        return st == NEXOLIB_BUFFER_TOO_SMALL ? NEXOLIB_FAILED : st;
    }
    *page = buffer;
    *size = got < length ? got : length;
    // The caller now owns *page and must release it with TrackedFree.
    return NEXOLIB_OK;
}

// Entries of a page: the count the page states, cut to the entries its bytes hold.
uint32_t EntryCount(uint32_t stated, uint32_t pageSize, uint32_t first, uint32_t entrySize) {
    // Example: a stated count of 3 on a 30-byte page with 8-byte entries from byte 12 gives room
    // (30 - 12) / 8 = 2, so 2 entries are used; a page no longer than first gives 0.
    const uint32_t room = pageSize > first ? (pageSize - first) / entrySize : 0;
    return stated < room ? stated : room;
}

// A member disk (volume non-null) or hot spare; physical-disk page 0 is read before the
// record is listed.
int DiscoverPhysDisk(const AdapterRecord& adapter, uint8_t number, uint8_t map, RaidVolumeRecord* volume) {
    // Zero-filled so bytes the read does not reach stay 0; the last argument 11 spans bytes 0 to
    // 10, the highest this function reads.
    uint8_t page[kPhysDiskPage0Size] = {};
    if (int st = ReadCurrentPage(adapter.head.id, number, kPageRaidPhysDisk, 0, 0, page, sizeof page, 11)) return st;
    RaidPhysDiskRecord* disk = nullptr;
    // The record is created only after the page read succeeded, so a disk whose page cannot be
    // read leaves no record; members go to the volume through AddRaidPhysDisk, spares through
    // AddHotSpare under the adapter id.
    if (int st = volume != nullptr ? AddRaidPhysDisk(volume, &disk) : AddHotSpare(adapter.head.id, &disk)) return st;
    // The object id is built from the adapter index and the physical-disk number.
    AssignObjectId(disk->head, kKindRaidPhysDisk, adapter.head.index, 0, number, 0);
    disk->physDiskNumber = number;
    disk->mapByte = map;
    // Page bytes 6, 5 and 4 are kept as the IOC number, bus and target id; BuildPhysDiskRecord
    // writes these cached values into every record without rereading them.
    disk->iocNumber = page[6];
    disk->bus = page[5];
    disk->targetId = page[4];
    disk->hotSparePool = page[10];
    return NEXOLIB_OK;
}

// Reads volume page 0 for one IOC page 2 entry, adds the volume record, links the OS device that
// stands for it and then discovers each member disk.
int DiscoverVolume(const AdapterRecord& adapter, const uint8_t* entry) {
    const uint32_t adapterId = adapter.head.id;
    uint8_t* page = nullptr;
    uint32_t size = 0;
    // The page address is entry byte 1 (high) and byte 0 (low): entry[0] = 0x05 and entry[1] =
    // 0x01 give 0x0105.
    const uint32_t address = (uint32_t(entry[1]) << 8) | entry[0];
    if (int st = ReadWholePage(adapterId, address, kPageRaidVolume, 0, &page, &size)) return st;
    RaidVolumeRecord* volume = nullptr;
    // The member list starts at byte 40, so a shorter page fails before any record is added.
    int st = size < kVolumeMembers ? NEXOLIB_FAILED : AddRaidVolume(adapterId, &volume);
    if (st == NEXOLIB_OK) {
        AssignObjectId(volume->head, kKindRaidVolume, adapter.head.index, entry[1], entry[0], 0);
        // The raw entry is kept; VolumeAddress rebuilds the page address from its first two bytes
        // for every later read.
        std::memcpy(volume->ioc2Entry, entry, sizeof volume->ioc2Entry);
        volume->hotSparePool = page[14];
        // The OS device this adapter presents for its own volume; none listed marks nothing.
        DeviceRecord* device = nullptr;
        // An OS device is looked up only when entry byte 2 equals byte 6 of the adapter's IOC
        // facts, using entry bytes 1 and 0 and 0 as its address; a failed lookup is not an error.
        if (entry[2] == adapter.iocFacts[6] && FindDeviceByAddress(adapterId, entry[1], entry[0], 0, &device) == NEXOLIB_OK)
            device->raidVolumeId = volume->head.id;
        // The count comes from page byte 36, limited to the 4-byte entries that fit after byte 40:
        // a count of 3 on a 48-byte page yields 2.
        const uint32_t members = EntryCount(page[36], size, kVolumeMembers, kMemberEntrySize);
        for (uint32_t i = 0; i < members && st == NEXOLIB_OK; ++i) {
            const uint8_t* m = page + kVolumeMembers + kMemberEntrySize * i;
            // Member entry byte 3 is the physical-disk number and byte 2 the stored map byte; the
            // loop stops at the first failure, and that status is returned.
            st = DiscoverPhysDisk(adapter, m[3], m[2], volume);
        }
    }
    // Freed on both the success and the failure path once the page was read.
    TrackedFree(page);
    return st;
}

// IOC page 2 or 5; a page the adapter does not have (no integrated RAID) lists nothing.
int ReadIocPage(uint32_t adapterId, uint8_t number, uint8_t** page, uint32_t* size) {
    // ReadWholePage already set *page to null, so a missing page returns OK with nothing to walk.
    int st = ReadWholePage(adapterId, 0, kPageIoc, number, page, size);
    if (st == NEXOLIB_CONFIG_INVALID_PAGE) return NEXOLIB_OK;
    // Byte 8 holds the entry count and entries start at byte 12, so a shorter page is freed and
    // reported as a failure.
    if (st == NEXOLIB_OK && *size < 12) {   // no room for its count
        TrackedFree(*page);
        *page = nullptr;
        return NEXOLIB_FAILED;
    }
    return st;
}

#if !defined(NEXOLIB_EMBEDDED)
// Rebuilds the same two-byte address that DiscoverVolume used, from the stored entry.
uint32_t VolumeAddress(const RaidVolumeRecord& volume) {
    return (uint32_t(volume.ioc2Entry[1]) << 8) | volume.ioc2Entry[0];
}

// Volume status from volume page 0 and RAID action 1.
int FillVolumeStatus(const RaidVolumeRecord& volume, const uint8_t* page0, uint8_t* status) {
    // Layout: bytes 0 to 3 hold the status size, 4 to 7 a state value, 8 to 11 four single-bit
    // flags, and from byte 12 whatever RAID action 1 returns; the caller's buffer must hold
    // NEXOLIB_RAID_VOLUME_STATUS_SIZE bytes.
    std::memset(status, 0, NEXOLIB_RAID_VOLUME_STATUS_SIZE);
    Put32le(status, NEXOLIB_RAID_VOLUME_STATUS_SIZE);
    // A page value above 2 leaves this field at 0.
    if (page0[9] <= 2) Put32le(status + 4, page0[9]);
    // Bits 3 down to 0 of page byte 8 fill bytes 8 to 11; for 0x0A they become 1, 0, 1, 0.
    status[8] = (page0[8] >> 3) & 1;
    status[9] = (page0[8] >> 2) & 1;
    status[10] = (page0[8] >> 1) & 1;
    status[11] = page0[8] & 1;
    uint32_t word = 0;
    // The action's status is the return value, so the fixed part above is already filled even when
    // the action fails.
    return SendRaidAction(volume.head.id, 1, &word, nullptr, status + 12);
}

// This always reads into 44 bytes, so page must hold at least 44; need is passed through and
// differs by caller (40 for the full record, 10 for status alone).
int ReadVolumePage0(uint32_t adapterId, const RaidVolumeRecord& volume, uint8_t* page, uint32_t need) {
    return ReadCurrentPage(adapterId, VolumeAddress(volume), kPageRaidVolume, 0, 0, page, 44, need);
}

// Maps page type 0 to 1, 1 to 3 and 2 to 2; any other type becomes 0.
uint32_t VolumeType(uint8_t pageType) {
    switch (pageType) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

// Fills a NEXOLIB_RAID_VOLUME_RECORD_SIZE buffer with the volume id at 0, an info block at 4 that
// starts with its own size, and the status block at 100; both pages are read before anything is
// written.
int BuildVolumeRecord(const AdapterRecord& adapter, const RaidVolumeRecord& volume, uint8_t* record) {
    uint8_t p0[44] = {};
    uint8_t p1[80] = {};
    if (int st = ReadVolumePage0(adapter.head.id, volume, p0, 40)) return st;
    if (int st = ReadCurrentPage(adapter.head.id, VolumeAddress(volume), kPageRaidVolume, 1, 0, p1, sizeof p1, 72))
        return st;
    std::memset(record, 0, NEXOLIB_RAID_VOLUME_RECORD_SIZE);
    Put32le(record, volume.head.id);
    uint8_t* info = record + 4;
    Put32le(info, NEXOLIB_RAID_VOLUME_INFO_SIZE);
    // Bytes 4 to 6 of page 0 are written in reverse order.
    info[4] = p0[6];
    info[5] = p0[5];
    info[6] = p0[4];
    Put32le(info + 8, VolumeType(p0[7]));
    info[12] = p0[14];
    // Only the bits in mask 0x801F are kept; NexoLibSetRaidVolumeConfig reads offset 14 back with
    // the same mask.
    Put16le(info + 14, Get16le(p0 + 12) & 0x801F);
    std::memcpy(info + 16, p0 + 16, 4);
    std::memcpy(info + 20, p0 + 24, 4);
    // Page bytes 36 to 38 go to info bytes 24 to 26, where NexoLibSetRaidVolumeConfig takes the
    // resync rate from 26 and the scrub rate from 25.
    info[24] = p0[36];
    info[25] = p0[37];
    info[26] = p0[38];
    // A page value above 5 is reported as 0.
    Put32le(info + 28, p0[39] <= 5 ? p0[39] : 0);
    // Volume page 1 bytes 8 to 31, 32 to 63 and 64 to 71 are copied in order to info 32 to 55, 56
    // to 87 and 88 to 95, which is why page 1 needs 72 bytes.
    std::memcpy(info + 32, p1 + 8, 24);
    std::memcpy(info + 56, p1 + 32, 32);
    std::memcpy(info + 88, p1 + 64, 8);
    // The status block lands at record + 100, right after the 96 bytes of the info block starting
    // at record + 4.
    return FillVolumeStatus(volume, p0, record + 100);
}

// Adapts RaidScsiPassThrough to the callback form that FillReadCapacity and FillInquiry take, so
// their commands go to a member disk through the adapter.
int ScsiToMember(uint32_t id, ScsiPassthruRequest* request, uint32_t* transferred) {
    return RaidScsiPassThrough(id, request, transferred);
}

// Fills a NEXOLIB_RAID_PHYS_DISK_RECORD_SIZE buffer with the disk id at 0, a 112-byte info block
// at 4, a 24-byte status block at 116 and an address block at 144, which FillReadCapacity and
// FillInquiry complete through ScsiToMember.
int BuildPhysDiskRecord(const AdapterRecord& adapter, const RaidPhysDiskRecord& disk, uint8_t* record) {
    uint8_t p0[kPhysDiskPage0Size] = {};
    uint8_t p1[8] = {};
    const uint32_t adapterId = adapter.head.id;
    // This call requires the whole 120 bytes, unlike the 11 that discovery needs.
    if (int st = ReadCurrentPage(adapterId, disk.physDiskNumber, kPageRaidPhysDisk, 0, 0, p0, sizeof p0, sizeof p0))
        return st;
    if (int st = ReadCurrentPage(adapterId, disk.physDiskNumber, kPageRaidPhysDisk, 1, 0, p1, sizeof p1, 5))
        return st;
    std::memset(record, 0, NEXOLIB_RAID_PHYS_DISK_RECORD_SIZE);
    Put32le(record, disk.head.id);
    uint8_t* info = record + 4;
    Put32le(info, 112);
    // Values cached at discovery come first; everything else is read fresh from the pages on each
    // call.
    info[4] = disk.physDiskNumber;
    info[5] = disk.iocNumber;
    info[6] = disk.bus;
    info[7] = disk.targetId;
    info[8] = p0[10];
    // A page byte 11 above 2 becomes 0.
    Put32le(info + 12, p0[11] <= 2 ? p0[11] : 0);
    info[16] = p0[9];
    info[17] = p0[8];
    std::memcpy(info + 18, p0 + 16, 8);
    std::memcpy(info + 26, p0 + 24, 16);
    std::memcpy(info + 42, p0 + 40, 60);
    std::memcpy(info + 104, p0 + 104, 4);
    info[108] = p1[4];
    uint8_t* status = record + 116;
    Put32le(status, 24);
    // A page byte 101 above 6 is reported as 0xFF, not 0.
    Put32le(status + 4, p0[101] <= 6 ? p0[101] : 0xFF);
    // Bits 0, 1 and 2 of page byte 100 fill status bytes 8 to 10.
    status[8] = p0[100] & 1;
    status[9] = (p0[100] >> 1) & 1;
    status[10] = (p0[100] >> 2) & 1;
    std::memcpy(status + 12, p0 + 108, 12);
    uint8_t* block = record + 144;
    // Each of these steps returns at its first failure, leaving the record partly filled; the
    // public caller copies nothing out in that case.
    if (int st = FillScsiAddress(adapter, disk.bus, disk.targetId, 0, false, block)) return st;
    if (int st = FillReadCapacity(ScsiToMember, disk.head.id, block)) return st;
    return FillInquiry(ScsiToMember, disk.head.id, block);
}

// A RAID action that the firmware refused is a failure here: the settings did not change.
int SettingsAction(uint32_t volumeId, uint8_t action, uint32_t word) {
    // A nonzero IOCStatus after a successful send becomes NEXOLIB_FAILED, so the caller stops
    // before sending its next action.
    uint16_t iocStatus = 0;
    int st = SendRaidAction(volumeId, action, &word, nullptr, nullptr, &iocStatus);
    if (st == NEXOLIB_OK && iocStatus != 0) st = NEXOLIB_FAILED;
    return st;
}

// The adapter's own device with this id (a drive of another adapter is no drive for it).
int FindAdapterDevice(const AdapterRecord& adapter, uint32_t id, DeviceRecord** out) {
    // Walks only this adapter's device list, so an id that belongs to another adapter yields
    // NEXOLIB_OBJECT_NOT_FOUND.
    for (DeviceRecord* d = adapter.devices; d != nullptr; d = d->next) {
        if (d->head.id == id) {
            *out = d;
            return NEXOLIB_OK;
        }
    }
    return NEXOLIB_OBJECT_NOT_FOUND;
}

// Returns true when any entry has nonzero length; an empty table, or one holding only zero-length
// entries, counts as having no partition.
bool HoldsPartition(const DeviceRecord& device) {
    for (uint32_t i = 0; i < device.partitions.count; ++i)
        if (device.partitions.entries[i].length != 0) return true;
    return false;
}
#endif

}  // namespace

// Walks the IOC page 2 volumes and then the IOC page 5 hot spares; the first failure stops the
// walk and is returned.
int DiscoverRaidTopology(AdapterRecord& adapter) {
    const uint32_t adapterId = adapter.head.id;
    uint8_t* page = nullptr;
    uint32_t size = 0;
    // A missing page gives OK with page still null, so an adapter without volumes skips this half.
    if (int st = ReadIocPage(adapterId, 2, &page, &size)) return st;
    int st = NEXOLIB_OK;
    if (page != nullptr) {
        // The volume count comes from byte 8, limited to the 8-byte entries after byte 12 that the
        // page actually holds.
        const uint32_t volumes = EntryCount(page[8], size, kIoc2Entries, kIoc2EntrySize);
        for (uint32_t i = 0; i < volumes && st == NEXOLIB_OK; ++i)
            st = DiscoverVolume(adapter, page + kIoc2Entries + kIoc2EntrySize * i);
        // Freed before st is checked, so a failing volume does not leave the page allocated.
        TrackedFree(page);
        if (st != NEXOLIB_OK) return st;
    }
    // page and size are reused here; the earlier page was already freed.
    if ((st = ReadIocPage(adapterId, 5, &page, &size)) != NEXOLIB_OK) return st;
    if (page != nullptr) {
        const uint32_t spares = EntryCount(page[8], size, kIoc5Entries, kIoc5EntrySize);
        for (uint32_t i = 0; i < spares && st == NEXOLIB_OK; ++i)
            st = DiscoverPhysDisk(adapter, page[kIoc5Entries + kIoc5EntrySize * i], 0, nullptr);
        TrackedFree(page);
    }
    return st;
}

// Sends one SCSI command to a member disk or hot spare as a RAID SCSI I/O message through
// SendVimsaMessage, on the adapter that owns the disk.
int RaidScsiPassThrough(uint32_t physDiskId, ScsiPassthruRequest* request, uint32_t* transferred) {
    if (transferred) *transferred = 0;
    // A CDB longer than 16 bytes would not fit the message bytes 24 to 39.
    if (request->cdbLength > 16) return NEXOLIB_INVALID_PARAMETER;
    if (request->dataLength != 0 && request->data == nullptr) return NEXOLIB_FAILED;
    RaidPhysDiskRecord* disk = nullptr;
    AdapterRecord* adapter = nullptr;
    if (int st = FindRaidPhysDiskById(physDiskId, &disk, nullptr, &adapter)) return st;
    // Any nonzero direction means data goes to the disk; zero means data comes back from it.
    const bool toDisk = request->direction != 0;
    uint8_t message[kRaidScsiIoRequestSize] = {};
    // Message bytes: 0 is the disk number, 3 the function, 4 the CDB length, 5 the sense length, 8
    // to 11 the context, 20 to 23 the control word, 24 to 39 the CDB and 40 to 43 the data length.
    message[0] = disk->physDiskNumber;
    message[3] = kFnRaidScsiIo;
    message[4] = request->cdbLength;
    message[5] = kRaidSenseLength;
    Put32le(message + 8, kRaidScsiIoContext);
    Put32le(message + 20, toDisk ? kControlWrite : kControlRead);
    std::memcpy(message + 24, request->cdb, request->cdbLength);
    Put32le(message + 40, request->dataLength);

    // Data in lands in a buffer of its own, so a failed command leaves the caller's alone.
    uint8_t* dataIn = nullptr;
    // Writes need no copy, because request->data is sent directly as data out below.
    if (!toDisk && request->dataLength != 0) {
        dataIn = static_cast<uint8_t*>(TrackedAlloc(true, request->dataLength));
        if (dataIn == nullptr) return NEXOLIB_NO_MEMORY;
    }
    uint8_t reply[kRaidScsiIoReplySize] = {};
    uint8_t sense[kRaidSenseLength] = {};
    VimsaMessage m;
    m.adapterId = adapter->head.id;
    m.request = message;
    m.requestLength = sizeof message;
    m.reply = reply;
    m.replyLength = sizeof reply;
    // Only one data direction is set, so SendVimsaMessage never receives data out, data in and
    // sense together.
    if (toDisk) {
        m.dataOut = request->data;
        m.dataOutLength = request->dataLength;
    } else {
        m.dataIn = dataIn;
        m.dataInLength = request->dataLength;
    }
    m.sense = sense;
    m.senseLength = sizeof sense;
    m.timeout = request->timeout;
    int st = SendVimsaMessage(m);
    if (st == NEXOLIB_OK) {
        // Reply: 12 SCSI status, 14-15 IOCStatus, 20-23 transfer count, 24-27 sense count.
        if (m.replyReturned < 28 || ReplyIocStatus(reply) != 0) {
            // A reply too short to hold the sense count, or any nonzero IOCStatus, fails without
            // touching request->sense or request->data.
            st = NEXOLIB_FAILED;
        } else if (reply[12] != 0) {
            // The sense copied is the least of what the driver returned, what the reply states and
            // 32 bytes; request->sense is cleared first so no stale bytes remain after it.
            const uint32_t n = Min32(Min32(m.senseReturned, Get32le(reply + 24)), sizeof sense);
            std::memset(request->sense, 0, sizeof request->sense);
            std::memcpy(request->sense, sense, n);
            st = NEXOLIB_FAILED;
        } else {
            // Writes report the full requested length; reads report the smaller of the reply's
            // count and the bytes the driver delivered, so 512 requested, 512 in the reply and 256
            // delivered gives 256.
            const uint32_t moved = toDisk ? request->dataLength : Min32(Get32le(reply + 20), m.dataInReturned);
            if (!toDisk && moved != 0) std::memcpy(request->data, dataIn, moved);
            if (transferred) *transferred = moved;
        }
    }
    // Runs on every path after the allocation.
    TrackedFree(dataIn);
    return st;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

#if !defined(NEXOLIB_EMBEDDED)
using namespace nexolib;

// Counts the volumes of one adapter; *count is written only on success.
extern "C" NEXOLIB_API int NexoLibGetRaidVolumeCount(uint32_t* adapterId, uint32_t* count) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr || count == nullptr) return NEXOLIB_FAILED;
    int st = NEXOLIB_OK;
    const uint32_t n = CountRaidVolumes(*adapterId, &st);
    if (st == NEXOLIB_OK) *count = n;
    return st;
}

// Counts the members of one volume; *count is written only on success.
extern "C" NEXOLIB_API int NexoLibGetRaidPhysDiskCount(uint32_t* volumeId, uint32_t* count) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (volumeId == nullptr || count == nullptr) return NEXOLIB_FAILED;
    int st = NEXOLIB_OK;
    const uint32_t n = CountRaidPhysDisks(*volumeId, &st);
    if (st == NEXOLIB_OK) *count = n;
    return st;
}

// The volume is chosen either by position in the adapter's list (byIndex nonzero and adapterId
// given) or by id; an index past the end gives NEXOLIB_OBJECT_NOT_FOUND.
extern "C" NEXOLIB_API int NexoLibGetRaidVolumeInfo(uint32_t* volumeId, uint32_t index, uint32_t* adapterId,
                                                    uint8_t byIndex, void* buffer, uint32_t* length) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (buffer == nullptr || length == nullptr) return NEXOLIB_FAILED;
    RaidVolumeRecord* volume = nullptr;
    AdapterRecord* adapter = nullptr;
    if (byIndex && adapterId != nullptr) {
        if (int st = FindAdapterById(*adapterId, &adapter)) return st;
        volume = adapter->volumes;
        for (uint32_t i = 0; volume != nullptr && i < index; ++i) volume = volume->next;
        if (volume == nullptr) return NEXOLIB_OBJECT_NOT_FOUND;
    } else {
        if (volumeId == nullptr) return NEXOLIB_FAILED;
        if (int st = FindRaidVolumeById(*volumeId, &volume, &adapter)) return st;
    }
    // The record is built in a local buffer first, so a failed build leaves the caller's buffer as
    // it was.
    uint8_t record[NEXOLIB_RAID_VOLUME_RECORD_SIZE];
    if (int st = BuildVolumeRecord(*adapter, *volume, record)) return st;
    // At most *length bytes are copied, so a smaller buffer receives the start of the record;
    // *length is not updated.
    std::memcpy(buffer, record, Min32(sizeof record, *length));
    return NEXOLIB_OK;
}

extern "C" NEXOLIB_API int NexoLibGetRaidPhysDiskInfo(uint32_t* physDiskId, uint32_t index, uint32_t* volumeId,
                                                      uint8_t byIndex, void* buffer, uint32_t* length) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (buffer == nullptr || length == nullptr) return NEXOLIB_FAILED;
    RaidPhysDiskRecord* disk = nullptr;
    AdapterRecord* adapter = nullptr;
    // Selection works as in the volume call, but the index walks only volume->members.
    if (byIndex && volumeId != nullptr) {
        RaidVolumeRecord* volume = nullptr;
        if (int st = FindRaidVolumeById(*volumeId, &volume, &adapter)) return st;
        disk = volume->members;
        for (uint32_t i = 0; disk != nullptr && i < index; ++i) disk = disk->next;
        if (disk == nullptr) return NEXOLIB_OBJECT_NOT_FOUND;
    } else {
        if (physDiskId == nullptr) return NEXOLIB_FAILED;
        if (int st = FindRaidPhysDiskById(*physDiskId, &disk, nullptr, &adapter)) return st;
    }
    uint8_t record[NEXOLIB_RAID_PHYS_DISK_RECORD_SIZE];
    if (int st = BuildPhysDiskRecord(*adapter, *disk, record)) return st;
    std::memcpy(buffer, record, Min32(sizeof record, *length));
    return NEXOLIB_OK;
}

// The size is checked before any work; only page 0 up to byte 9 is needed.
extern "C" NEXOLIB_API int NexoLibGetRaidVolumeStatus(uint32_t* volumeId, void* status, uint32_t size) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (volumeId == nullptr || status == nullptr) return NEXOLIB_FAILED;
    if (size < NEXOLIB_RAID_VOLUME_STATUS_SIZE) return NEXOLIB_BUFFER_TOO_SMALL;
    RaidVolumeRecord* volume = nullptr;
    AdapterRecord* adapter = nullptr;
    if (int st = FindRaidVolumeById(*volumeId, &volume, &adapter)) return st;
    uint8_t page0[44] = {};
    // A need of 10 covers bytes 8 and 9, the highest that FillVolumeStatus reads.
    if (int st = ReadVolumePage0(adapter->head.id, *volume, page0, 10)) return st;
    uint8_t out[NEXOLIB_RAID_VOLUME_STATUS_SIZE];
    if (int st = FillVolumeStatus(*volume, page0, out)) return st;
    std::memcpy(status, out, sizeof out);
    return NEXOLIB_OK;
}

// settings follow the info-block layout of the record from NexoLibGetRaidVolumeInfo (from record +
// 4), so a block read there can be edited and passed back.
extern "C" NEXOLIB_API int NexoLibSetRaidVolumeConfig(uint32_t* volumeId, const void* settings, uint32_t size) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (volumeId == nullptr || settings == nullptr) return NEXOLIB_FAILED;
    if (size < NEXOLIB_RAID_VOLUME_INFO_SIZE) return NEXOLIB_BUFFER_TOO_SMALL;
    RaidVolumeRecord* volume = nullptr;
    AdapterRecord* adapter = nullptr;
    if (int st = FindRaidVolumeById(*volumeId, &volume, &adapter)) return st;
    const auto* s = static_cast<const uint8_t*>(settings);
    // The low 16 bits are the masked flags at settings bytes 14 and 15 and bits 16 to 23 are the
    // byte at 12; flags 0x0003 with byte 2 give 0x00020003.
    const uint32_t word = (Get16le(s + 14) & 0x801Fu) | (uint32_t(s[12]) << 16);
    // Actions 8, 19 and 20 are sent in that order; a refusal stops the rest, and actions already
    // sent stay in effect.
    if (int st = SettingsAction(volume->head.id, 8, word)) return st;
    if (int st = SettingsAction(volume->head.id, 19, s[26])) return st;   // resync rate
    return SettingsAction(volume->head.id, 20, s[25]);                    // data scrub rate
}

// Prepares OS drives for a new volume: every drive is checked first, then, only when params byte 9
// is 0xFF, each drive's OS device is removed; no volume is created here.
extern "C" NEXOLIB_API int NexoLibCreateRaidVolume(uint32_t* adapterId, uint32_t** deviceIds, uint32_t count,
                                                   const void* params) {
    if (Context() == nullptr) return NEXOLIB_NO_MEMORY;
    if (adapterId == nullptr || params == nullptr || (count != 0 && deviceIds == nullptr)) return NEXOLIB_FAILED;
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(*adapterId, &adapter)) return st;
    // All drives are checked before any is removed, so a bad id or a partitioned drive means none
    // are removed.
    for (uint32_t i = 0; i < count; ++i) {
        if (deviceIds[i] == nullptr) return NEXOLIB_FAILED;
        DeviceRecord* device = nullptr;
        if (int st = FindAdapterDevice(*adapter, *deviceIds[i], &device)) return st;
        if (HoldsPartition(*device)) {
            DebugPrint(kDbgInfo, "Non-zero length partition found on drive %d", static_cast<int>(device->head.id));
            return NEXOLIB_PARTITION_FOUND;
        }
    }
    // For any other value the call ends here with success once the checks pass.
    if (static_cast<const uint8_t*>(params)[9] != 0xFF) return NEXOLIB_OK;
    for (uint32_t i = 0; i < count; ++i) {
        DeviceRecord* device = nullptr;
        if (int st = FindAdapterDevice(*adapter, *deviceIds[i], &device)) return st;
        // A removal failure stops the loop; drives removed before it stay removed.
        if (!plat::SetupDiRemoveDevice(device->devInfoSet, &device->devInfo)) {
            DebugPrint(kDbgOsError, "SetupDiRemoveDevice error: %d", static_cast<int>(plat::GetLastError()));
            return NEXOLIB_REMOVE_FAILED;
        }
    }
    return NEXOLIB_OK;
}
#endif
