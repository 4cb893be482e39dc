#include "sim/host/HostBackend.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/host/HostBytes.h"
#include "sim/host/ScsiUnit.h"

namespace sim {
using namespace hostbytes;

namespace {
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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
    if (!host || !(setupClass == plat::GUID_DEVCLASS_SCSIADAPTER)) return 0;
    for (const auto& n : host->Adapters())
        if (!n.removed) nodes.push_back(n.node);
    return 0;
}

uint32_t HostBackend::ClassInterfaces(const plat::Guid& interfaceClass, const std::string& instanceId,
                                      std::vector<plat::DeviceInterfaceInfo>& interfaces) {
    interfaces.clear();
    auto host = Host();
    if (!host || !(interfaceClass == plat::GUID_DEVINTERFACE_STORAGEPORT)) return 0;
    for (const auto& n : host->Adapters()) {
        if (n.removed || !n.portInterface) continue;
        if (!instanceId.empty() && !SameText(instanceId, n.instanceId)) continue;
        interfaces.push_back({n.interfacePath, n.node});
    }
    return 0;
}

plat::Guid HostBackend::NodeClass(plat::DEVINST node) {
    auto host = Host();
    return host && host->Node(node) ? plat::GUID_DEVCLASS_SCSIADAPTER : plat::Guid{};
}

uint32_t HostBackend::DeviceInstanceId(plat::DEVINST node, std::string& id) {
    auto host = Host();
    AdapterNode* n = host ? host->Node(node) : nullptr;
    if (!n || n->removed) return plat::CR_NO_SUCH_DEVNODE;
    if (n->instanceIdError) return n->instanceIdError;
    id = n->instanceId;
    return plat::CR_SUCCESS;
}

uint32_t HostBackend::Child(plat::DEVINST node, plat::DEVINST& child) {
    // Adapters have no child device nodes in this system.
    auto host = Host();
    child = 0;
    return host && host->Node(node) ? plat::CR_NO_SUCH_DEVNODE : plat::CR_INVALID_DEVNODE;
}

uint32_t HostBackend::Sibling(plat::DEVINST node, plat::DEVINST& sibling) {
    auto host = Host();
    sibling = 0;
    return host && host->Node(node) ? plat::CR_NO_SUCH_DEVNODE : plat::CR_INVALID_DEVNODE;
}

uint32_t HostBackend::RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) {
    auto host = Host();
    AdapterNode* n = host ? host->Node(node) : nullptr;
    if (!n) return plat::ERROR_INVALID_DATA;
    switch (property) {
    case plat::SPDRP_DEVICEDESC:
        if (n->description.empty()) return plat::ERROR_INVALID_DATA;
        value = n->description;
        return 0;
    case plat::SPDRP_FRIENDLYNAME:
        if (n->friendlyName.empty()) return plat::ERROR_INVALID_DATA;
        value = n->friendlyName;
        return 0;
    case plat::SPDRP_HARDWAREID:
        value = n->instanceId.substr(0, n->instanceId.rfind('\\'));
        return 0;
    default:
        return plat::ERROR_INVALID_DATA;
    }
}

uint32_t HostBackend::RemoveDevice(plat::DEVINST node) {
    auto host = Host();
    return host && host->Remove(node) ? 0 : plat::ERROR_INVALID_PARAMETER;
}

// ---- handles ----
uint32_t HostBackend::Open(const std::string& path, uint32_t, uint32_t, uint64_t& token) {
    auto host = Host();
    AdapterNode* n = host ? host->NodeByPath(path) : nullptr;
    if (!n || n->removed || !n->portInterface) return plat::ERROR_FILE_NOT_FOUND;
    if (n->openError) return n->openError;
    token = n->node;
    return 0;
}

void HostBackend::Close(uint64_t) {}

uint32_t HostBackend::Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                            uint32_t outLen, uint32_t& returned) {
    returned = 0;
    auto host = Host();
    AdapterNode* n = host ? host->Node(uint32_t(token)) : nullptr;
    if (!n || n->removed) return plat::ERROR_DEV_NOT_EXIST;
    std::shared_ptr<AdapterFirmware> fw = n->firmware;
    if (!fw) return plat::ERROR_INVALID_FUNCTION;
    if (code == plat::IOCTL_SCSI_MINIPORT) {
        MiniportResult r = fw->MiniportIoctl(in, inLen, out, outLen);
        returned = r.bytesReturned;
        return OutcomeError(r.outcome);
    }
    if (fw->IsDeviceGone()) return plat::ERROR_DEV_NOT_EXIST;
    switch (code) {
    case plat::IOCTL_SCSI_GET_INQUIRY_DATA: return InquiryData(*fw, out, outLen, returned);
    case plat::IOCTL_SCSI_PASS_THROUGH: return PassThrough(*fw, in, inLen, out, outLen, returned);
    case plat::IOCTL_SCSI_PASS_THROUGH_DIRECT: return PassThroughDirect(*fw, in, inLen, out, outLen, returned);
    default: return plat::ERROR_INVALID_FUNCTION;
    }
}

// One bus; a logical unit for every SAS device with a SCSI address and a peripheral type.
uint32_t HostBackend::InquiryData(AdapterFirmware& fw, uint8_t* out, uint32_t outLen, uint32_t& returned) {
    using namespace plat::inqdata;
    std::vector<SasDevice> units;
    for (const auto& d : fw.SasDevices())
        if (d.target != 0xFF && d.peripheralType != 0xFF) units.push_back(d);
    std::sort(units.begin(), units.end(), [](const SasDevice& a, const SasDevice& b) { return a.target < b.target; });
    constexpr uint32_t kUnitSize = UNIT_INQUIRY_DATA + 36;
    const uint32_t first = BUS_DATA + BUS_DATA_SIZE;
    const uint32_t size = first + kUnitSize * uint32_t(units.size());
    if (!out || outLen < size) return plat::ERROR_INSUFFICIENT_BUFFER;
    std::memset(out, 0, size);
    out[NUMBER_OF_BUSES] = 1;
    out[BUS_DATA + BUS_LOGICAL_UNITS] = uint8_t(units.size());
    out[BUS_DATA + BUS_INITIATOR_ID] = 0xFF;
    Put32le(out + BUS_DATA + BUS_INQUIRY_OFFSET, units.empty() ? 0 : first);
    for (size_t i = 0; i < units.size(); ++i) {
        uint8_t* u = out + first + kUnitSize * i;
        u[UNIT_PATH_ID] = units[i].bus;
        u[UNIT_TARGET_ID] = units[i].target;
        u[UNIT_LUN] = 0;
        u[UNIT_CLAIMED] = 0;
        Put32le(u + UNIT_INQUIRY_LENGTH, 36);
        Put32le(u + UNIT_NEXT_OFFSET, i + 1 < units.size() ? uint32_t(first + kUnitSize * (i + 1)) : 0);
        uint8_t* inq = u + UNIT_INQUIRY_DATA;
        inq[0] = units[i].peripheralType;
        inq[2] = 5;
        inq[3] = 2;
        inq[4] = 31;
        PutText(inq + 8, 8, units[i].vendor, ' ');
        PutText(inq + 16, 16, units[i].product, ' ');
        PutText(inq + 32, 4, units[i].revision, ' ');
    }
    returned = size;
    return 0;
}

uint32_t HostBackend::PassThrough(AdapterFirmware& fw, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                  uint32_t outLen, uint32_t& returned) {
    using namespace plat::spt;
    if (!in || inLen < SIZE || !out || outLen < SIZE || Get16le(in + LENGTH) != SIZE || in[CDB_LENGTH] > 16)
        return plat::ERROR_INVALID_PARAMETER;
    const uint8_t direction = in[DATA_IN];
    const uint32_t length = Get32le(in + DATA_TRANSFER_LENGTH);
    const uint32_t dataOffset = Get32le(in + DATA_BUFFER_OFFSET);
    const uint32_t senseOffset = Get32le(in + SENSE_INFO_OFFSET);
    const uint8_t senseRoom = in[SENSE_INFO_LENGTH];
    const bool dataIn = direction == SCSI_IOCTL_DATA_IN;
    if (length && uint64_t(dataOffset) + length > (dataIn ? outLen : inLen)) return plat::ERROR_INVALID_PARAMETER;
    if (senseRoom && uint64_t(senseOffset) + senseRoom > outLen) return plat::ERROR_INVALID_PARAMETER;

    std::vector<uint8_t> data(length, 0);
    if (!dataIn && length) std::memcpy(data.data(), in + dataOffset, length);
    AdapterFirmware::ScsiResult r = fw.ScsiCommand(in[PATH_ID], in[TARGET_ID], in[LUN], in + CDB, in[CDB_LENGTH],
                                                   dataIn, data.data(), length);
    if (r.noDevice) return plat::ERROR_SEM_TIMEOUT;   // selection timed out
    std::memcpy(out, in, SIZE);
    out[SCSI_STATUS] = r.status;
    const uint8_t senseLen = uint8_t(std::min<size_t>(r.sense.size(), senseRoom));
    if (senseLen) std::memcpy(out + senseOffset, r.sense.data(), senseLen);
    out[SENSE_INFO_LENGTH] = senseLen;
    const uint32_t moved = dataIn ? r.moved : length;
    Put32le(out + DATA_TRANSFER_LENGTH, moved);
    if (dataIn && moved) std::memcpy(out + dataOffset, data.data(), moved);
    returned = length ? dataOffset + (dataIn ? moved : 0) : SIZE;
    returned = std::max(returned, senseLen ? senseOffset + senseLen : 0u);
    returned = std::min(returned, outLen);
    return 0;
}

uint32_t HostBackend::PassThroughDirect(AdapterFirmware& fw, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                        uint32_t outLen, uint32_t& returned) {
    constexpr uint32_t kSize = sizeof(plat::SCSI_PASS_THROUGH_DIRECT);
    if (!in || inLen < kSize || !out || outLen < kSize) return plat::ERROR_INVALID_PARAMETER;
    plat::SCSI_PASS_THROUGH_DIRECT sptd;
    std::memcpy(&sptd, in, kSize);
    if (sptd.Length != kSize || sptd.CdbLength > 16 || (sptd.DataTransferLength && !sptd.DataBuffer))
        return plat::ERROR_INVALID_PARAMETER;
    if (sptd.SenseInfoLength && uint64_t(sptd.SenseInfoOffset) + sptd.SenseInfoLength > outLen)
        return plat::ERROR_INVALID_PARAMETER;
    const bool dataIn = sptd.DataIn == plat::spt::SCSI_IOCTL_DATA_IN;
    AdapterFirmware::ScsiResult r =
        fw.ScsiCommand(sptd.PathId, sptd.TargetId, sptd.Lun, sptd.Cdb, sptd.CdbLength, dataIn,
                       static_cast<uint8_t*>(sptd.DataBuffer), sptd.DataTransferLength);
    if (r.noDevice) return plat::ERROR_SEM_TIMEOUT;
    sptd.ScsiStatus = r.status;
    const uint8_t senseLen = uint8_t(std::min<size_t>(r.sense.size(), sptd.SenseInfoLength));
    if (senseLen) std::memcpy(out + sptd.SenseInfoOffset, r.sense.data(), senseLen);
    sptd.SenseInfoLength = senseLen;
    if (dataIn) sptd.DataTransferLength = r.moved;
    std::memcpy(out, &sptd, kSize);
    returned = std::min(outLen, std::max(kSize, senseLen ? sptd.SenseInfoOffset + senseLen : 0u));
    return 0;
}

}  // namespace sim
