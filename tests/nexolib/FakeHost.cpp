#include "FakeHost.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace nxtest {

FakeHost::FakeHost() { plat::SetDeviceSystemBackend(this); }
FakeHost::~FakeHost() {
    if (plat::GetDeviceEnumBackend() == this) plat::SetDeviceSystemBackend(nullptr);
}

plat::DEVINST FakeHost::AddAdapterNode(const std::string& instanceId, const std::string& portPath,
                                       const std::string& description) {
    Node n;
    n.id = static_cast<plat::DEVINST>(nodes_.size() + 1);
    n.instanceId = instanceId;
    n.description = description;
    if (!portPath.empty()) n.portPaths.push_back(portPath);
    nodes_.push_back(n);
    return n.id;
}

FakeHost::Node* FakeHost::FindNode(plat::DEVINST id) {
    for (auto& n : nodes_)
        if (n.id == id) return &n;
    return nullptr;
}

void FakeHost::SetHandler(const std::string& path, IoctlHandler handler) { handlers_[path] = std::move(handler); }

uint32_t FakeHost::ClassDevices(const plat::Guid& setupClass, std::vector<plat::DEVINST>& nodes) {
    if (classDevicesError) return classDevicesError;
    if (setupClass == plat::GUID_DEVCLASS_SCSIADAPTER)
        for (auto& n : nodes_)
            if (n.scsiAdapter) nodes.push_back(n.id);
    return 0;
}

uint32_t FakeHost::ClassInterfaces(const plat::Guid& interfaceClass, const std::string& instanceId,
                                   std::vector<plat::DeviceInterfaceInfo>& interfaces) {
    if (classInterfacesError) return classInterfacesError;
    if (!(interfaceClass == plat::GUID_DEVINTERFACE_STORAGEPORT)) return 0;
    for (auto& n : nodes_) {
        if (!instanceId.empty() && strcasecmp(instanceId.c_str(), n.instanceId.c_str()) != 0) continue;
        for (auto& p : n.portPaths) interfaces.push_back({p, n.id});
    }
    return 0;
}

uint32_t FakeHost::DeviceInstanceId(plat::DEVINST node, std::string& id) {
    Node* n = FindNode(node);
    if (!n) return plat::CR_NO_SUCH_DEVNODE;
    id = n->instanceId;
    return plat::CR_SUCCESS;
}

uint32_t FakeHost::Child(plat::DEVINST, plat::DEVINST& child) {
    child = 0;
    return plat::CR_NO_SUCH_DEVNODE;
}

uint32_t FakeHost::Sibling(plat::DEVINST, plat::DEVINST& sibling) {
    sibling = 0;
    return plat::CR_NO_SUCH_DEVNODE;
}

uint32_t FakeHost::RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) {
    Node* n = FindNode(node);
    if (!n || property != plat::SPDRP_DEVICEDESC || n->description.empty()) return plat::ERROR_INVALID_DATA;
    value = n->description;
    return 0;
}

uint32_t FakeHost::RemoveDevice(plat::DEVINST) { return plat::ERROR_ACCESS_DENIED; }

uint32_t FakeHost::Open(const std::string& path, uint32_t, uint32_t, uint64_t& token) {
    auto e = openErrors_.find(path);
    if (e != openErrors_.end() && e->second) return e->second;
    if (!handlers_.count(path)) return plat::ERROR_FILE_NOT_FOUND;
    ++opens;
    token = nextToken_++;
    open_[token] = path;
    return 0;
}

uint32_t FakeHost::Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t outLen, uint32_t& returned) {
    IoctlCall call;
    call.path = open_[token];
    call.code = code;
    if (in) call.in.assign(in, in + inLen);
    call.outLength = outLen;
    calls.push_back(call);
    auto h = handlers_.find(call.path);
    returned = 0;
    if (h == handlers_.end() || !h->second) return plat::ERROR_INVALID_FUNCTION;
    return h->second(call, out, outLen, returned);
}

void FakeHost::Close(uint64_t token) { open_.erase(token); }

IoctlHandler ScriptedAdapter::Handler() {
    return [this](const IoctlCall& call, uint8_t* out, uint32_t outLen, uint32_t& returned) -> uint32_t {
        if (ioctlError) return ioctlError;
        if (call.code != plat::IOCTL_SCSI_MINIPORT) return plat::ERROR_INVALID_FUNCTION;
        std::vector<uint8_t> buf(std::max<size_t>(call.in.size(), outLen), 0);
        std::copy(call.in.begin(), call.in.end(), buf.begin());
        if (buf.size() < 28) return plat::ERROR_INVALID_PARAMETER;
        const uint32_t control = Le32(&buf[16]);
        const bool driver = std::memcmp(&buf[4], "4.00    ", 8) == 0;
        if (driver && control == 0x806D7069 && buf.size() >= 36) {
            const uint16_t flags = Le16(&buf[28]);
            const uint32_t reqLen = Le16(&buf[30]) * 4u;
            const uint32_t dataLen = Le32(&buf[32]);
            const uint32_t dataIn = flags == 0x8000 ? (dataLen & 0xFFFF) : (flags & 1) ? 0 : dataLen;
            std::vector<uint8_t> msg(buf.begin() + 36, buf.begin() + 36 + reqLen);
            std::vector<uint8_t> reply, data;
            const uint8_t function = msg.size() > 3 ? msg[3] : 0xFF;
            if (function == 3) {
                reply.assign(80, 0);
                reply[6] = iocNumber;
                SetLe16(&reply[30], productId);
                SetLe16(&reply[44], replyFrameSize);
            } else if (function == 4) {
                reply.assign(24, 0);
                const uint8_t action = msg[0];
                const PageKey key{msg[23], msg[22], msg[6]};
                const uint32_t address = Le32(&msg[24]);
                auto page = pages.find(key);
                uint16_t status = configStatus;
                if (!status && statusByAddress.count(address)) status = statusByAddress[address];
                if (!status && page == pages.end()) status = 0x22;
                SetLe16(&reply[14], status);
                if (!status) {
                    const auto words = static_cast<uint16_t>(page->second.size() / 4);
                    reply[20] = 0;
                    reply[21] = key.type == 15 ? 0 : static_cast<uint8_t>(words);
                    reply[22] = key.number;
                    reply[23] = key.type;
                    SetLe16(&reply[4], key.type == 15 ? words : 0);
                    if (action == 1 || action == 5 || action == 6) data = page->second;
                }
            } else if (function == 0x15) {
                reply.assign(40, 0);
                SetLe32(&reply[20], 0x11223344);
                for (int i = 0; i < 16; ++i) reply[24 + i] = static_cast<uint8_t>(0x40 + i);
            }
            std::fill(buf.begin() + 28, buf.end(), 0);
            std::copy(reply.begin(), reply.end(), buf.begin() + 28);
            if (dataIn && !data.empty()) {
                const size_t at = 28 + size_t(replyFrameSize);
                for (size_t i = 0; i < data.size() && i < dataIn && at + i < buf.size(); ++i) buf[at + i] = data[i];
            }
        } else if (driver && control == 0x8043494D) {
            for (size_t i = 0; i < driverInfo.size() && 28 + i < buf.size(); ++i) buf[28 + i] = driverInfo[i];
        } else if (!driver) {
            for (size_t i = 0; i < csmiPayload.size() && 28 + i < buf.size(); ++i) buf[28 + i] = csmiPayload[i];
            SetLe32(&buf[20], csmiReturnCode);
        } else {
            return plat::ERROR_INVALID_FUNCTION;
        }
        returned = forceReturned >= 0 ? static_cast<uint32_t>(forceReturned) : outLen;
        if (returned > outLen) returned = outLen;
        std::memcpy(out, buf.data(), returned);
        return 0;
    };
}

}  // namespace nxtest
