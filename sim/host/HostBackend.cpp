/*
 * Answers platform device-management calls from a HostSystem model of adapters and the OS devices
 * beneath them: class and interface enumeration, device-tree walks, registry properties, handle
 * opens and ioctls. The host sits behind a mutex, and each call takes its own shared_ptr copy
 * through Host. After Detach later calls fail, while calls in progress finish on their copy. Each
 * node is either an adapter node or an OS device node, and the token Open returns is the node
 * number, which Ioctl looks up again. SCSI commands from either kind of handle reach AdapterScsi,
 * which asks the adapter's firmware first, then any OS device with a unit of its own at the
 * address.
 */
#include "sim/host/HostBackend.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/host/HostBytes.h"
#include "sim/host/ScsiUnit.h"

namespace sim {
using namespace hostbytes;

namespace {
// Case-insensitive equality, byte by byte, after the lengths match; the cast to unsigned char
// keeps tolower defined for bytes above 0x7F.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Maps a miniport outcome to a platform error code; a value outside the listed outcomes gives
// ERROR_GEN_FAILURE.
uint32_t OutcomeError(IoctlOutcome outcome) {
    switch (outcome) {
    case IoctlOutcome::Ok: return 0;
    case IoctlOutcome::DeviceGone: return plat::ERROR_DEV_NOT_EXIST;
    case IoctlOutcome::InvalidParameter: return plat::ERROR_INVALID_PARAMETER;
    case IoctlOutcome::InvalidFunction: return plat::ERROR_INVALID_FUNCTION;
    }
    return plat::ERROR_GEN_FAILURE;
}
}  // namespace

HostBackend::HostBackend(std::shared_ptr<HostSystem> host) : host_(std::move(host)) {}

std::shared_ptr<HostSystem> HostBackend::Host() const {
    // The lock covers only the copy, so callers use the host without holding the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
}

void HostBackend::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    host_.reset();
}

// ---- enumeration ----
uint32_t HostBackend::ClassDevices(const plat::Guid& setupClass, std::vector<plat::DEVINST>& nodes) {
    nodes.clear();
    auto host = Host();
    // Only the SCSI adapter setup class has members; any other class yields an empty list and
    // still returns success.
    if (!host || !(setupClass == plat::GUID_DEVCLASS_SCSIADAPTER)) return 0;
    for (const auto& n : host->Adapters())
        if (!n.removed) nodes.push_back(n.node);
    return 0;
}

uint32_t HostBackend::ClassInterfaces(const plat::Guid& interfaceClass, const std::string& instanceId,
                                      std::vector<plat::DeviceInterfaceInfo>& interfaces) {
    interfaces.clear();
    auto host = Host();
    if (!host) return 0;
    // Storage port interfaces belong to adapter nodes that expose one; an empty instanceId applies
    // no filter.
    if (interfaceClass == plat::GUID_DEVINTERFACE_STORAGEPORT) {
        for (const auto& n : host->Adapters()) {
            if (n.removed || !n.portInterface) continue;
            if (!instanceId.empty() && !SameText(instanceId, n.instanceId)) continue;
            interfaces.push_back({n.interfacePath, n.node});
        }
        return 0;
    }
    // Any other interface class is matched against each live OS device's list; interfacePaths runs
    // in step with interfaces, so entry i gives the path for interface i.
    for (const auto& a : host->Adapters()) {
        if (a.removed) continue;
        for (const auto& d : host->OsDevices(a.node)) {
            if (d.removed) continue;
            if (!instanceId.empty() && !SameText(instanceId, d.instanceId)) continue;
            for (size_t i = 0; i < d.interfaces.size(); ++i)
                if (d.interfaces[i] == interfaceClass) interfaces.push_back({d.interfacePaths[i], d.node});
        }
    }
    return 0;
}

plat::Guid HostBackend::NodeClass(plat::DEVINST node) {
    auto host = Host();
    // Every adapter node reports the SCSI adapter class; OS device nodes and unknown nodes get a
    // value-initialised Guid.
    return host && host->Node(node) ? plat::GUID_DEVCLASS_SCSIADAPTER : plat::Guid{};
}

uint32_t HostBackend::DeviceInstanceId(plat::DEVINST node, std::string& id) {
    auto host = Host();
    if (!host) return plat::CR_NO_SUCH_DEVNODE;
    // Adapter nodes are looked up before OS devices; an instanceIdError set on the model node is
    // returned in place of the id.
    if (AdapterNode* n = host->Node(node)) {
        if (n->removed) return plat::CR_NO_SUCH_DEVNODE;
        if (n->instanceIdError) return n->instanceIdError;
        id = n->instanceId;
        return plat::CR_SUCCESS;
    }
    OsDeviceNode* d = host->OsDevice(node);
    if (!d || d->removed) return plat::CR_NO_SUCH_DEVNODE;
    if (d->instanceIdError) return d->instanceIdError;
    id = d->instanceId;
    return plat::CR_SUCCESS;
}

uint32_t HostBackend::Child(plat::DEVINST node, plat::DEVINST& child) {
    auto host = Host();
    child = 0;
    if (!host) return plat::CR_INVALID_DEVNODE;
    if (AdapterNode* n = host->Node(node)) {
        if (n->removed) return plat::CR_INVALID_DEVNODE;
        // The first OS device under the adapter that is not removed is the child; with none left
        // the result is CR_NO_SUCH_DEVNODE.
        for (const auto& d : host->OsDevices(node)) {
            if (d.removed) continue;
            child = d.node;
            return plat::CR_SUCCESS;
        }
        return plat::CR_NO_SUCH_DEVNODE;
    }
    OsDeviceNode* d = host->OsDevice(node);
    // OS devices have no children: a live one gives CR_NO_SUCH_DEVNODE, an unknown or removed node
    // CR_INVALID_DEVNODE.
    return d && !d->removed ? plat::CR_NO_SUCH_DEVNODE : plat::CR_INVALID_DEVNODE;
}

uint32_t HostBackend::Sibling(plat::DEVINST node, plat::DEVINST& sibling) {
    auto host = Host();
    sibling = 0;
    if (!host) return plat::CR_INVALID_DEVNODE;
    // Adapter nodes are treated as having no siblings.
    if (host->Node(node)) return plat::CR_NO_SUCH_DEVNODE;
    OsDeviceNode* d = host->OsDevice(node);
    if (!d || d->removed) return plat::CR_INVALID_DEVNODE;
    bool after = false;
    // Walks the parent's device list; once past the node itself, the first live device is its
    // sibling, so in the list A, B (removed), C the sibling of A is C.
    for (const auto& x : host->OsDevices(d->parent)) {
        if (after && !x.removed) {
            sibling = x.node;
            return plat::CR_SUCCESS;
        }
        after = after || x.node == node;
    }
    return plat::CR_NO_SUCH_DEVNODE;
}

uint32_t HostBackend::RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) {
    auto host = Host();
    if (!host) return plat::ERROR_INVALID_DATA;
    std::string description, friendly, instanceId;
    if (AdapterNode* n = host->Node(node)) {
        description = n->description;
        friendly = n->friendlyName;
        instanceId = n->instanceId;
    } else if (OsDeviceNode* d = host->OsDevice(node)) {
        description = d->description;
        friendly = d->friendlyName;
        instanceId = d->instanceId;
    } else {
        return plat::ERROR_INVALID_DATA;
    }
    switch (property) {
    case plat::SPDRP_DEVICEDESC:
        if (description.empty()) return plat::ERROR_INVALID_DATA;
        value = description;
        return 0;
    case plat::SPDRP_FRIENDLYNAME:
        if (friendly.empty()) return plat::ERROR_INVALID_DATA;
        value = friendly;
        return 0;
    case plat::SPDRP_HARDWAREID:
        // The hardware ID is the instance ID up to its last backslash, so "X\Y\Z" gives "X\Y";
        // without a backslash rfind gives npos and the whole ID is returned.
        value = instanceId.substr(0, instanceId.rfind('\\'));
        return 0;
    default:
        return plat::ERROR_INVALID_DATA;
    }
}

uint32_t HostBackend::RemoveDevice(plat::DEVINST node) {
    auto host = Host();
    // Removal is left to the host model; a false result from it, or a detached host, gives
    // ERROR_INVALID_PARAMETER.
    return host && host->Remove(node) ? 0 : plat::ERROR_INVALID_PARAMETER;
}

uint32_t HostBackend::Reenumerate(plat::DEVINST node, uint32_t) {
    auto host = Host();
    // Reenumeration changes nothing; it only checks that the node is known, whether removed or
    // not.
    return host && (host->Node(node) || host->OsDevice(node)) ? plat::CR_SUCCESS : plat::CR_INVALID_DEVNODE;
}

// ---- handles ----
uint32_t HostBackend::Open(const std::string& path, uint32_t, uint32_t, uint64_t& token) {
    auto host = Host();
    if (!host) return plat::ERROR_FILE_NOT_FOUND;
    // A path is tried as an adapter interface path first; an adapter opens only while it is
    // present and exposes a port interface.
    if (AdapterNode* n = host->NodeByPath(path)) {
        if (n->removed || !n->portInterface) return plat::ERROR_FILE_NOT_FOUND;
        if (n->openError) return n->openError;
        token = n->node;
        return 0;
    }
    OsDeviceNode* d = host->OsDeviceByPath(path);
    if (!d || d->removed) return plat::ERROR_FILE_NOT_FOUND;
    // An OS device opens only while its parent adapter is present too; openError then injects a
    // failure after these checks.
    AdapterNode* parent = host->Node(d->parent);
    if (!parent || parent->removed) return plat::ERROR_FILE_NOT_FOUND;
    if (d->openError) return d->openError;
    token = d->node;
    return 0;
}

// Tokens carry no state, so closing has nothing to release.
void HostBackend::Close(uint64_t) {}

uint32_t HostBackend::Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                            uint32_t outLen, uint32_t& returned) {
    returned = 0;
    auto host = Host();
    if (!host) return plat::ERROR_DEV_NOT_EXIST;
    // The token is a node number, and OS devices are checked before adapters.
    if (OsDeviceNode* d = host->OsDevice(uint32_t(token))) {
        if (d->removed) return plat::ERROR_DEV_NOT_EXIST;
        return DeviceIoctl(*host, *d, code, in, inLen, out, outLen, returned);
    }
    AdapterNode* n = host->Node(uint32_t(token));
    if (!n || n->removed) return plat::ERROR_DEV_NOT_EXIST;
    // The firmware pointer is copied so the firmware stays alive for this call even if the node's
    // pointer changes.
    std::shared_ptr<AdapterFirmware> fw = n->firmware;
    if (!fw) return plat::ERROR_INVALID_FUNCTION;
    // Miniport requests go to the firmware even when it reports itself gone; its outcome is
    // translated by OutcomeError.
    if (code == plat::IOCTL_SCSI_MINIPORT) {
        MiniportResult r = fw->MiniportIoctl(in, inLen, out, outLen);
        returned = r.bytesReturned;
        return OutcomeError(r.outcome);
    }
    if (fw->IsDeviceGone()) return plat::ERROR_DEV_NOT_EXIST;
    // The scsi callback and InquiryData work on this copy of the adapter node, not on the host's
    // entry.
    const AdapterNode adapter = *n;
    Scsi scsi = [&](uint8_t path, uint8_t target, uint8_t lun, const uint8_t* cdb, size_t cdbLength, bool dataIn,
                    uint8_t* data, uint32_t length) {
        return AdapterScsi(*host, adapter, path, target, lun, cdb, cdbLength, dataIn, data, length);
    };
    switch (code) {
    case plat::IOCTL_SCSI_GET_INQUIRY_DATA: return InquiryData(*host, adapter, out, outLen, returned);
    case plat::IOCTL_SCSI_PASS_THROUGH: return PassThrough(scsi, in, inLen, out, outLen, returned);
    case plat::IOCTL_SCSI_PASS_THROUGH_DIRECT: return PassThroughDirect(scsi, in, inLen, out, outLen, returned);
    default: return plat::ERROR_INVALID_FUNCTION;
    }
}

AdapterFirmware::ScsiResult HostBackend::AdapterScsi(HostSystem& host, const AdapterNode& adapter, uint8_t path,
                                                     uint8_t target, uint8_t lun, const uint8_t* cdb,
                                                     size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length) {
    // The firmware answers first; only when it reports no device at the address is the OS device
    // list consulted.
    AdapterFirmware::ScsiResult r = adapter.firmware->ScsiCommand(path, target, lun, cdb, cdbLength, dataIn, data,
                                                                  length);
    if (!r.noDevice) return r;
    // A logical unit of the adapter's own making (a RAID volume) answers through its node.
    for (const auto& d : host.OsDevices(adapter.node)) {
        // Takes the first live OS device with its own unit at exactly this bus, target and LUN.
        if (d.removed || !d.unit || d.bus != path || d.target != target || d.lun != lun) continue;
        AdapterFirmware::ScsiResult u;
        u.status = d.unit->Execute(cdb, cdbLength, dataIn, data, length, u.moved, u.sense);
        // moved is clamped so a unit reporting more than length cannot claim a transfer past the
        // caller's buffer.
        u.moved = std::min(u.moved, length);
        return u;
    }
    return r;
}

// The logical units the adapter found: every SAS device with a SCSI address and a
// peripheral type (RAID members excepted) and every OS device answering at an address of
// its own, by bus and target. A unit is claimed when an OS device with a driver (an
// interface) sits at its address.
uint32_t HostBackend::InquiryData(HostSystem& host, const AdapterNode& adapter, uint8_t* out, uint32_t outLen,
                                  uint32_t& returned) {
    using namespace plat::inqdata;
    struct Unit {
        uint8_t bus, target;
        bool claimed;
        uint8_t inquiry[36];
    };
    // A copy of the device list, read both by claimed and by the second scan below.
    const std::vector<OsDeviceNode> devices = host.OsDevices(adapter.node);
    auto claimed = [&](uint8_t bus, uint8_t target) {
        for (const auto& d : devices)
            if (!d.removed && !d.interfaces.empty() && d.bus == bus && d.target == target && d.lun == 0) return true;
        return false;
    };
    std::vector<Unit> units;
    auto add = [&](uint8_t bus, uint8_t target) {
        // Each bus and target is probed once, so a SAS device and an OS device at the same address
        // give one unit.
        for (const auto& u : units)
            if (u.bus == bus && u.target == target) return;
        Unit u{bus, target, claimed(bus, target), {}};
        // A 36-byte INQUIRY at LUN 0; an address that gives no device or a non-zero status is left
        // out.
        const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
        AdapterFirmware::ScsiResult r =
            AdapterScsi(host, adapter, bus, target, 0, cdb, sizeof cdb, true, u.inquiry, sizeof u.inquiry);
        if (r.noDevice || r.status != 0) return;
        units.push_back(u);
    };
    for (const auto& d : adapter.firmware->SasDevices())
        if (d.target != 0xFF && d.peripheralType != 0xFF && !d.hidden) add(d.bus, d.target);
    for (const auto& d : devices)
        if (!d.removed && d.unit && d.lun == 0) add(d.bus, d.target);
    // Sorting by bus, then target, keeps each bus's units consecutive so they can be chained
    // below.
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.target < b.target;
    });
    // The bus count is the highest bus used plus one, and 1 when no unit answered: units on buses
    // 0 and 2 give 3 buses, bus 1 with none.
    const unsigned buses = units.empty() ? 1 : units.back().bus + 1u;
    constexpr uint32_t kUnitSize = UNIT_INQUIRY_DATA + 36;
    const uint32_t first = BUS_DATA + BUS_DATA_SIZE * buses;
    // The layout is the header, one record per bus, then one record per unit in sorted order; the
    // whole size must fit before anything is written.
    const uint32_t size = first + kUnitSize * uint32_t(units.size());
    if (!out || outLen < size) return plat::ERROR_INSUFFICIENT_BUFFER;
    std::memset(out, 0, size);
    out[NUMBER_OF_BUSES] = uint8_t(buses);
    // Every bus reports initiator ID 0xFF.
    for (unsigned b = 0; b < buses; ++b) out[BUS_DATA + BUS_DATA_SIZE * b + BUS_INITIATOR_ID] = 0xFF;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t at = first + kUnitSize * uint32_t(i);
        uint8_t* bus = out + BUS_DATA + BUS_DATA_SIZE * units[i].bus;
        // The post-increment counts the bus's units, and its first unit sets the bus record's
        // inquiry offset; a bus with no units keeps offset 0.
        if (bus[BUS_LOGICAL_UNITS]++ == 0) Put32le(bus + BUS_INQUIRY_OFFSET, at);
        uint8_t* u = out + at;
        u[UNIT_PATH_ID] = units[i].bus;
        u[UNIT_TARGET_ID] = units[i].target;
        u[UNIT_LUN] = 0;
        u[UNIT_CLAIMED] = units[i].claimed ? 1 : 0;
        Put32le(u + UNIT_INQUIRY_LENGTH, 36);
        const bool next = i + 1 < units.size() && units[i + 1].bus == units[i].bus;
        // Units of one bus are chained to the next record, which follows directly; the last unit
        // of a bus gets 0.
        Put32le(u + UNIT_NEXT_OFFSET, next ? at + kUnitSize : 0);
        std::memcpy(u + UNIT_INQUIRY_DATA, units[i].inquiry, 36);
    }
    returned = size;
    return 0;
}

uint32_t HostBackend::PassThrough(const Scsi& scsi, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                  uint32_t outLen, uint32_t& returned) {
    using namespace plat::spt;
    // The request must declare exactly the structure's size, both buffers must hold it, and the
    // CDB may have at most 16 bytes.
    if (!in || inLen < SIZE || !out || outLen < SIZE || Get16le(in + LENGTH) != SIZE || in[CDB_LENGTH] > 16)
        return plat::ERROR_INVALID_PARAMETER;
    const uint8_t direction = in[DATA_IN];
    const uint32_t length = Get32le(in + DATA_TRANSFER_LENGTH);
    const uint32_t dataOffset = Get32le(in + DATA_BUFFER_OFFSET);
    const uint32_t senseOffset = Get32le(in + SENSE_INFO_OFFSET);
    const uint8_t senseRoom = in[SENSE_INFO_LENGTH];
    const bool dataIn = direction == SCSI_IOCTL_DATA_IN;
    // Data lies in the output buffer for reads and the input buffer for writes; offset plus length
    // is checked in 64 bits against that buffer, while sense always goes to the output.
    if (length && uint64_t(dataOffset) + length > (dataIn ? outLen : inLen)) return plat::ERROR_INVALID_PARAMETER;
    if (senseRoom && uint64_t(senseOffset) + senseRoom > outLen) return plat::ERROR_INVALID_PARAMETER;

    // The transfer uses a private buffer: write data is copied in before the command, read data
    // copied out after it.
    std::vector<uint8_t> data(length, 0);
    if (!dataIn && length) std::memcpy(data.data(), in + dataOffset, length);
    AdapterFirmware::ScsiResult r =
        scsi(in[PATH_ID], in[TARGET_ID], in[LUN], in + CDB, in[CDB_LENGTH], dataIn, data.data(), length);
    // No device at the address is reported as a semaphore time-out.
    if (r.noDevice) return plat::ERROR_SEM_TIMEOUT;   // selection timed out
    // The reply starts as a copy of the request header; status, sense length and transfer length
    // are then overwritten.
    std::memcpy(out, in, SIZE);
    out[SCSI_STATUS] = r.status;
    const uint8_t senseLen = uint8_t(std::min<size_t>(r.sense.size(), senseRoom));
    if (senseLen) std::memcpy(out + senseOffset, r.sense.data(), senseLen);
    out[SENSE_INFO_LENGTH] = senseLen;
    // For a write the full requested length is reported as moved.
    const uint32_t moved = dataIn ? r.moved : length;
    Put32le(out + DATA_TRANSFER_LENGTH, moved);
    if (dataIn && moved) std::memcpy(out + dataOffset, data.data(), moved);
    // returned reaches the end of the data read, only the data offset for a write, or just the
    // header with no data. It then grows to cover the sense and is cut to outLen. Data at 80 with
    // 200 bytes read and sense at 48 for 18 bytes give max(280, 66) = 280.
    returned = length ? dataOffset + (dataIn ? moved : 0) : SIZE;
    returned = std::max(returned, senseLen ? senseOffset + senseLen : 0u);
    returned = std::min(returned, outLen);
    return 0;
}

uint32_t HostBackend::PassThroughDirect(const Scsi& scsi, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                        uint32_t outLen, uint32_t& returned) {
    // The direct form carries a pointer to the caller's data, so the structure is copied out of in
    // and the command moves data straight to and from that pointer.
    constexpr uint32_t kSize = sizeof(plat::SCSI_PASS_THROUGH_DIRECT);
    if (!in || inLen < kSize || !out || outLen < kSize) return plat::ERROR_INVALID_PARAMETER;
    plat::SCSI_PASS_THROUGH_DIRECT sptd;
    std::memcpy(&sptd, in, kSize);
    if (sptd.Length != kSize || sptd.CdbLength > 16 || (sptd.DataTransferLength && !sptd.DataBuffer))
        return plat::ERROR_INVALID_PARAMETER;
    if (sptd.SenseInfoLength && uint64_t(sptd.SenseInfoOffset) + sptd.SenseInfoLength > outLen)
        return plat::ERROR_INVALID_PARAMETER;
    const bool dataIn = sptd.DataIn == plat::spt::SCSI_IOCTL_DATA_IN;
    AdapterFirmware::ScsiResult r = scsi(sptd.PathId, sptd.TargetId, sptd.Lun, sptd.Cdb, sptd.CdbLength, dataIn,
                                         static_cast<uint8_t*>(sptd.DataBuffer), sptd.DataTransferLength);
    if (r.noDevice) return plat::ERROR_SEM_TIMEOUT;
    sptd.ScsiStatus = r.status;
    const uint8_t senseLen = uint8_t(std::min<size_t>(r.sense.size(), sptd.SenseInfoLength));
    if (senseLen) std::memcpy(out + sptd.SenseInfoOffset, r.sense.data(), senseLen);
    sptd.SenseInfoLength = senseLen;
    // Only reads report the moved count; writes keep the requested length.
    if (dataIn) sptd.DataTransferLength = r.moved;
    std::memcpy(out, &sptd, kSize);
    // returned is at least the structure, grows to cover the sense bytes, and is capped at outLen.
    returned = std::min(outLen, std::max(kSize, senseLen ? sptd.SenseInfoOffset + senseLen : 0u));
    return 0;
}

// ---- OS device handles ----
namespace {
// A device is a disk when its interface list includes the disk interface class.
bool IsDisk(const OsDeviceNode& d) {
    for (const auto& g : d.interfaces)
        if (g == plat::GUID_DEVINTERFACE_DISK) return true;
    return false;
}

// Writes a GUID in its usual byte layout: the first three fields little-endian, then the eight
// bytes of Data4 as they are.
void PutGuid(uint8_t* p, const plat::Guid& g) {
    Put32le(p, g.Data1);
    Put16le(p + 4, g.Data2);
    Put16le(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

uint32_t LayoutEx(const DriveLayout& l, uint8_t* out, uint32_t outLen, uint32_t& returned) {
    using namespace plat::layoutex;
    const uint32_t count = uint32_t(l.partitions.size());
    const uint32_t size = HEAD_SIZE + ENTRY_SIZE * count;
    if (!out || outLen < size) return plat::ERROR_INSUFFICIENT_BUFFER;
    std::memset(out, 0, size);
    Put32le(out + STYLE, l.style);
    Put32le(out + COUNT, count);
    // Style 0 fills the MBR signature and style 1 the GPT disk fields; any other style leaves
    // those header bytes zero.
    if (l.style == 0) {
        Put32le(out + MBR_SIGNATURE, l.mbrSignature);
    } else if (l.style == 1) {
        PutGuid(out + GPT_DISK_ID, l.diskId);
        Put64le(out + GPT_STARTING_USABLE, l.startingUsable);
        Put64le(out + GPT_USABLE_LENGTH, l.usableLength);
        Put32le(out + GPT_MAX_PARTITIONS, l.maxPartitions);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const DiskPartition& p = l.partitions[i];
        uint8_t* e = out + HEAD_SIZE + ENTRY_SIZE * i;
        Put32le(e + E_STYLE, l.style);
        Put64le(e + E_STARTING_OFFSET, p.offset);
        Put64le(e + E_LENGTH, p.length);
        Put32le(e + E_NUMBER, p.number);
        if (l.style == 0) {
            e[E_MBR_TYPE] = p.mbrType;
            e[E_MBR_BOOT] = p.boot ? 1 : 0;
            e[E_MBR_RECOGNIZED] = p.recognized ? 1 : 0;
            Put32le(e + E_MBR_HIDDEN_SECTORS, p.hiddenSectors);
        } else if (l.style == 1) {
            PutGuid(e + E_GPT_TYPE, p.gptType);
            PutGuid(e + E_GPT_ID, p.gptId);
            Put64le(e + E_GPT_ATTRIBUTES, p.attributes);
            // Each name character is stored as one 16-bit unit holding its byte value; names
            // longer than E_GPT_NAME_UNITS are cut.
            for (size_t c = 0; c < p.name.size() && c < E_GPT_NAME_UNITS; ++c)
                Put16le(e + E_GPT_NAME + 2 * c, uint8_t(p.name[c]));
        }
    }
    returned = size;
    return 0;
}

uint32_t Layout(const DriveLayout& l, uint8_t* out, uint32_t outLen, uint32_t& returned) {
    using namespace plat::layout;
    if (l.style == 1) return plat::ERROR_INVALID_FUNCTION;   // the older request knows no GPT
    const uint32_t count = uint32_t(l.partitions.size());
    const uint32_t size = HEAD_SIZE + ENTRY_SIZE * count;
    if (!out || outLen < size) return plat::ERROR_INSUFFICIENT_BUFFER;
    std::memset(out, 0, size);
    Put32le(out + COUNT, count);
    Put32le(out + SIGNATURE, l.mbrSignature);
    for (uint32_t i = 0; i < count; ++i) {
        const DiskPartition& p = l.partitions[i];
        uint8_t* e = out + HEAD_SIZE + ENTRY_SIZE * i;
        Put64le(e + E_STARTING_OFFSET, p.offset);
        Put64le(e + E_LENGTH, p.length);
        Put32le(e + E_HIDDEN_SECTORS, p.hiddenSectors);
        Put32le(e + E_NUMBER, p.number);
        e[E_TYPE] = p.mbrType;
        e[E_BOOT] = p.boot ? 1 : 0;
        e[E_RECOGNIZED] = p.recognized ? 1 : 0;
    }
    returned = size;
    return 0;
}
}  // namespace

uint32_t HostBackend::DeviceIoctl(HostSystem& host, OsDeviceNode& device, uint32_t code, const uint8_t* in,
                                  uint32_t inLen, uint8_t* out, uint32_t outLen, uint32_t& returned) {
    AdapterNode* parent = host.Node(device.parent);
    if (!parent || parent->removed) return plat::ERROR_DEV_NOT_EXIST;
    std::shared_ptr<AdapterFirmware> fw = parent->firmware;
    // A device whose adapter has no firmware still answers; only firmware reporting itself gone
    // fails the call.
    if (fw && fw->IsDeviceGone()) return plat::ERROR_DEV_NOT_EXIST;
    // The rest of the call uses these copies of the device and its adapter; the adapter copy also
    // holds the firmware pointer.
    const OsDeviceNode d = device;
    const AdapterNode adapter = *parent;
    switch (code) {
    case plat::IOCTL_SCSI_GET_ADDRESS: {
        using namespace plat::scsiaddr;
        if (!out || outLen < SIZE) return plat::ERROR_INSUFFICIENT_BUFFER;
        Put32le(out + LENGTH, SIZE);
        // Without firmware the port number is 0.
        out[PORT_NUMBER] = fw ? fw->Identity().portNumber : 0;
        out[PATH_ID] = d.bus;
        out[TARGET_ID] = d.target;
        out[LUN] = d.lun;
        returned = SIZE;
        return 0;
    }
    case plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
        // The extended layout needs both a disk interface and the layoutEx flag; the older request
        // needs only the disk interface.
        if (!IsDisk(d) || !d.layoutEx) return plat::ERROR_INVALID_FUNCTION;
        return LayoutEx(d.layout, out, outLen, returned);
    case plat::IOCTL_DISK_GET_DRIVE_LAYOUT:
        if (!IsDisk(d)) return plat::ERROR_INVALID_FUNCTION;
        return Layout(d.layout, out, outLen, returned);
    case plat::IOCTL_SCSI_PASS_THROUGH:
    case plat::IOCTL_SCSI_PASS_THROUGH_DIRECT: {
        // The class driver addresses its own unit.
        Scsi scsi = [&](uint8_t, uint8_t, uint8_t, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data,
                        uint32_t length) {
            // Path, target and LUN in the request are ignored: the device's own unit answers
            // first, then the adapter at the device's own address. With neither, noDevice makes
            // the helper return ERROR_SEM_TIMEOUT.
            if (d.unit) {
                AdapterFirmware::ScsiResult r;
                r.status = d.unit->Execute(cdb, cdbLength, dataIn, data, length, r.moved, r.sense);
                r.moved = std::min(r.moved, length);
                return r;
            }
            if (!fw) {
                AdapterFirmware::ScsiResult none;
                none.noDevice = true;
                return none;
            }
            return AdapterScsi(host, adapter, d.bus, d.target, d.lun, cdb, cdbLength, dataIn, data, length);
        };
        return code == plat::IOCTL_SCSI_PASS_THROUGH ? PassThrough(scsi, in, inLen, out, outLen, returned)
                                                     : PassThroughDirect(scsi, in, inLen, out, outLen, returned);
    }
    default: return plat::ERROR_INVALID_FUNCTION;
    }
}

}  // namespace sim
