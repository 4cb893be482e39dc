/*
 * Implements the scripted host behind the library's tests. FakeHost keeps a flat list of device
 * nodes whose ids are their 1-based insertion position, and answers enumeration queries by
 * scanning that list. It routes each ioctl to the handler registered for the path its token was
 * opened on, recording the call before dispatch. ScriptedAdapter and ScriptedDevice build those
 * handlers as lambdas capturing this, so field changes a test makes later shape later answers, and
 * the scripted object must outlive the handler. The free helpers assemble drive-layout, INQUIRY
 * and SCSI_ADAPTER_BUS_INFO buffers that tests give to the scripted objects.
 */
#include "FakeHost.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace nxtest {

// Registering in the constructor means every enumeration and device-I/O call the library makes
// while the fixture lives reaches this object.
FakeHost::FakeHost() { plat::SetDeviceSystemBackend(this); }
FakeHost::~FakeHost() {
    if (plat::GetDeviceEnumBackend() == this) plat::SetDeviceSystemBackend(nullptr);
}

plat::DEVINST FakeHost::AddAdapterNode(const std::string& instanceId, const std::string& portPath,
                                       const std::string& description) {
    Node n;
    // Ids are size+1, so the first node is 1 and no node ever gets 0; 0 is free to mean "no
    // parent" and "no child" elsewhere.
    n.id = static_cast<plat::DEVINST>(nodes_.size() + 1);
    n.instanceId = instanceId;
    n.description = description;
    // An empty portPath leaves portPaths empty, so ClassInterfaces reports no storage-port
    // interface for this adapter.
    if (!portPath.empty()) n.portPaths.push_back(portPath);
    nodes_.push_back(n);
    return n.id;
}

plat::DEVINST FakeHost::AddChildNode(plat::DEVINST parent, const std::string& instanceId,
                                     std::vector<Interface> interfaces, const std::string& friendlyName,
                                     const std::string& description) {
    Node n;
    n.id = static_cast<plat::DEVINST>(nodes_.size() + 1);
    n.instanceId = instanceId;
    n.description = description;
    n.friendlyName = friendlyName;
    n.interfaces = std::move(interfaces);
    n.parent = parent;
    // Clearing scsiAdapter keeps child nodes out of ClassDevices; children also get no port paths,
    // so they surface only through their own interfaces.
    n.scsiAdapter = false;
    nodes_.push_back(n);
    return n.id;
}

// Linear scan rather than indexing by id-1, so a lookup stays correct whatever the vector holds;
// unknown ids give nullptr.
FakeHost::Node* FakeHost::FindNode(plat::DEVINST id) {
    for (auto& n : nodes_)
        if (n.id == id) return &n;
    return nullptr;
}

// A second call for the same path replaces the earlier handler.
void FakeHost::SetHandler(const std::string& path, IoctlHandler handler) { handlers_[path] = std::move(handler); }

// Results are appended without clearing nodes. Only the SCSI-adapter class yields entries; any
// other class succeeds with nothing. Removed nodes are not filtered here, unlike the other
// queries.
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
    const bool port = interfaceClass == plat::GUID_DEVINTERFACE_STORAGEPORT;
    for (auto& n : nodes_) {
        if (n.removed) continue;
        // An empty instanceId matches every node; otherwise the match ignores case, so
        // "pci\\ven_1f0c..." finds "PCI\\VEN_1F0C...".
        if (!instanceId.empty() && strcasecmp(instanceId.c_str(), n.instanceId.c_str()) != 0) continue;
        // For the storage-port class, a node's port paths come first, then any of its interfaces
        // with the same GUID, all in node order.
        if (port)
            for (auto& p : n.portPaths) interfaces.push_back({p, n.id});
        for (auto& i : n.interfaces)
            if (i.guid == interfaceClass) interfaces.push_back({i.path, n.id});
    }
    return 0;
}

uint32_t FakeHost::DeviceInstanceId(plat::DEVINST node, std::string& id) {
    Node* n = FindNode(node);
    if (!n) return plat::CR_NO_SUCH_DEVNODE;
    id = n->instanceId;
    return plat::CR_SUCCESS;
}

// Returns the first live child in insertion order, which is what a Child-then-Sibling walk starts
// from.
uint32_t FakeHost::Child(plat::DEVINST node, plat::DEVINST& child) {
    child = 0;
    for (auto& n : nodes_) {
        if (n.parent == node && !n.removed) {
            child = n.id;
            return plat::CR_SUCCESS;
        }
    }
    return plat::CR_NO_SUCH_DEVNODE;
}

uint32_t FakeHost::Sibling(plat::DEVINST node, plat::DEVINST& sibling) {
    sibling = 0;
    Node* self = FindNode(node);
    // Root nodes (parent 0) have no siblings.
    if (!self || self->parent == 0) return plat::CR_NO_SUCH_DEVNODE;
    for (auto& n : nodes_) {
        // Because ids grow with insertion, "id > node" under the same parent yields the next live
        // child added after this one. Children 4, 6 and 9 of node 1 are walked 4 → 6 → 9, then
        // CR_NO_SUCH_DEVNODE.
        if (n.id > node && n.parent == self->parent && !n.removed) {
            sibling = n.id;
            return plat::CR_SUCCESS;
        }
    }
    return plat::CR_NO_SUCH_DEVNODE;
}

uint32_t FakeHost::RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) {
    Node* n = FindNode(node);
    if (!n) return plat::ERROR_INVALID_DATA;
    // Only the description and friendly-name properties are known; any other property, or an empty
    // string, reports ERROR_INVALID_DATA as if the value were absent.
    const std::string& text = property == plat::SPDRP_DEVICEDESC     ? n->description
                              : property == plat::SPDRP_FRIENDLYNAME ? n->friendlyName
                                                                     : std::string();
    if (text.empty()) return plat::ERROR_INVALID_DATA;
    value = text;
    return 0;
}

uint32_t FakeHost::RemoveDevice(plat::DEVINST node) {
    // The scripted removeError wins before the node is even looked up. A second removal of the
    // same node fails with ERROR_INVALID_PARAMETER and is not recorded again.
    if (removeError) return removeError;
    Node* n = FindNode(node);
    if (!n || n->removed) return plat::ERROR_INVALID_PARAMETER;
    n->removed = true;
    removed.push_back(node);
    return 0;
}

// Access and share flags are ignored. A nonzero scripted open error wins first; a path with no
// handler cannot be opened at all.
uint32_t FakeHost::Open(const std::string& path, uint32_t, uint32_t, uint64_t& token) {
    auto e = openErrors_.find(path);
    if (e != openErrors_.end() && e->second) return e->second;
    if (!handlers_.count(path)) return plat::ERROR_FILE_NOT_FOUND;
    ++opens;
    // Tokens start at 1 and only increase, so a closed token is never handed out again.
    token = nextToken_++;
    open_[token] = path;
    return 0;
}

uint32_t FakeHost::Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t outLen, uint32_t& returned) {
    IoctlCall call;
    // The call is recorded before dispatch, so tests see even ioctls that end with
    // ERROR_INVALID_FUNCTION.
    call.path = open_[token];
    call.code = code;
    // A null input pointer records an empty input regardless of inLen.
    if (in) call.in.assign(in, in + inLen);
    call.outLength = outLen;
    calls.push_back(call);
    auto h = handlers_.find(call.path);
    returned = 0;
    if (h == handlers_.end() || !h->second) return plat::ERROR_INVALID_FUNCTION;
    return h->second(call, out, outLen, returned);
}

// Recorded calls keep their path after the token is closed.
void FakeHost::Close(uint64_t token) { open_.erase(token); }

IoctlHandler ScriptedAdapter::Handler() {
    return [this](const IoctlCall& call, uint8_t* out, uint32_t outLen, uint32_t& returned) -> uint32_t {
        // A scripted ioctlError fails every request before any other check.
        if (ioctlError) return ioctlError;
        // When inquiryData is empty this branch is skipped, and the request falls through to the
        // miniport check and fails as an unknown function.
        if (call.code == plat::IOCTL_SCSI_GET_INQUIRY_DATA && !inquiryData.empty()) {
            if (outLen < inquiryData.size()) return plat::ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(out, inquiryData.data(), inquiryData.size());
            returned = static_cast<uint32_t>(inquiryData.size());
            return 0;
        }
        if (call.code != plat::IOCTL_SCSI_MINIPORT) return plat::ERROR_INVALID_FUNCTION;
        // The work buffer is the larger of input and output, zero-filled, so reading the request
        // and writing the whole output stay within it.
        std::vector<uint8_t> buf(std::max<size_t>(call.in.size(), outLen), 0);
        std::copy(call.in.begin(), call.in.end(), buf.begin());
        // 28 bytes is the SRB_IO_CONTROL header; control code at 16, ReturnCode at 20, payload
        // from 28.
        if (buf.size() < 28) return plat::ERROR_INVALID_PARAMETER;
        const uint32_t control = Le32(&buf[16]);
        // The 8 signature bytes at offset 4 choose between the driver path (message pass-through
        // or driver information) and the CSMI path.
        const bool driver = std::memcmp(&buf[4], "4.00    ", 8) == 0;
        if (driver && control == 0x806D7069 && buf.size() >= 36) {
            const uint16_t flags = Le16(&buf[28]);
            // The request length at 30 counts 32-bit words, so 0x000A there means a 40-byte
            // message starting at 36.
            const uint32_t reqLen = Le16(&buf[30]) * 4u;
            const uint32_t dataLen = Le32(&buf[32]);
            // Data-in length: flags 0x8000 with dataLen 0x00200010 gives 0x10 = 16 bytes; bit 0
            // set otherwise gives 0; any other flags give dataLen as is.
            const uint32_t dataIn = flags == 0x8000 ? (dataLen & 0xFFFF) : (flags & 1) ? 0 : dataLen;
            std::vector<uint8_t> msg(buf.begin() + 36, buf.begin() + 36 + reqLen);
            std::vector<uint8_t> reply, data, sense;
            // The function byte at message offset 3 selects the reply; a message of 3 bytes or
            // fewer gets 0xFF, which matches no branch and leaves the reply empty.
            const uint8_t function = msg.size() > 3 ? msg[3] : 0xFF;
            if (function == 3) {
                reply.assign(80, 0);
                reply[6] = iocNumber;
                // IOC facts reply: IOC number at 6, product id at 30, reply-frame size at 44,
                // everything else zero.
                SetLe16(&reply[30], productId);
                SetLe16(&reply[44], replyFrameSize);
            } else if (function == 4) {
                reply.assign(24, 0);
                const uint8_t action = msg[0];
                // The page key is read from message bytes 23 (type), 22 (number) and 6 (extended
                // type); the page address is the 32-bit value at 24.
                const PageKey key{msg[23], msg[22], msg[6]};
                const uint32_t address = Le32(&msg[24]);
                const std::vector<uint8_t>* page = nullptr;
                // A page scripted for this exact address wins over the address-independent page of
                // the same key.
                if (auto a = addressedPages.find({key, address}); a != addressedPages.end()) page = &a->second;
                else if (auto p = pages.find(key); p != pages.end()) page = &p->second;
                uint16_t status = configStatus;
                // Status precedence: configStatus, then statusByAddress for this address, then
                // 0x22 when no page was found. A mapped value of 0 falls through to the page
                // check.
                if (!status && statusByAddress.count(address)) status = statusByAddress[address];
                if (!status && page == nullptr) status = 0x22;
                SetLe16(&reply[14], status);
                if (!status) {
                    // A 28-byte page gives 7 words. For type 15 the count goes to reply bytes 4–5
                    // and byte 21 stays 0; for other types it goes to byte 21.
                    const auto words = static_cast<uint16_t>(page->size() / 4);
                    reply[20] = 0;
                    reply[21] = key.type == 15 ? 0 : static_cast<uint8_t>(words);
                    reply[22] = key.number;
                    reply[23] = key.type;
                    SetLe16(&reply[4], key.type == 15 ? words : 0);
                    // Page bytes are returned as data only for actions 1, 5 and 6; other actions
                    // get the header reply alone.
                    if (action == 1 || action == 5 || action == 6) data = *page;
                }
            } else if (function == 0x15) {
                reply.assign(40, 0);
                SetLe16(&reply[14], raidActionStatus);
                // RAID action replies carry a fixed 32-bit value at 20 and bytes 0x40..0x4F at 24,
                // so tests can check they were copied through.
                SetLe32(&reply[20], 0x11223344);
                for (int i = 0; i < 16; ++i) reply[24 + i] = static_cast<uint8_t>(0x40 + i);
            } else if (function == 0x16 && raidScsiIo) {
                reply.assign(32, 0);
                // Data is pre-sized to the data-in length before the test callback fills it;
                // without raidScsiIo, function 0x16 gets an empty reply.
                data.assign(dataIn, 0);
                raidScsiIo(msg, reply, data, sense);
            }
            // Clearing everything past the header means any output not written below reads as
            // zero.
            std::fill(buf.begin() + 28, buf.end(), 0);
            std::copy(reply.begin(), reply.end(), buf.begin() + 28);
            if (dataIn && !data.empty()) {
                // Data in starts after a full reply frame: with replyFrameSize 128, at byte 156.
                // It is clipped to dataIn and to the buffer.
                const size_t at = 28 + size_t(replyFrameSize);
                for (size_t i = 0; i < data.size() && i < dataIn && at + i < buf.size(); ++i) buf[at + i] = data[i];
            }
            if ((flags & 0x4000) && !sense.empty()) {   // sense behind the data in
                // Sense follows the data-in area: with frame size 128 and 16 data bytes, at 172.
                const size_t at = 28 + size_t(replyFrameSize) + dataIn;
                for (size_t i = 0; i < sense.size() && at + i < buf.size(); ++i) buf[at + i] = sense[i];
            }
        } else if (driver && control == 0x8043494D) {
            for (size_t i = 0; i < driverInfo.size() && 28 + i < buf.size(); ++i) buf[28 + i] = driverInfo[i];
        } else if (!driver) {
            for (size_t i = 0; i < csmiPayload.size() && 28 + i < buf.size(); ++i) buf[28 + i] = csmiPayload[i];
            // CSMI answers also set the SRB_IO_CONTROL ReturnCode at byte 20.
            SetLe32(&buf[20], csmiReturnCode);
        } else {
            return plat::ERROR_INVALID_FUNCTION;
        }
        // By default the whole output length is reported; forceReturned can shorten it but never
        // push it past outLen.
        returned = forceReturned >= 0 ? static_cast<uint32_t>(forceReturned) : outLen;
        if (returned > outLen) returned = outLen;
        std::memcpy(out, buf.data(), returned);
        return 0;
    };
}

}  // namespace nxtest

namespace nxtest {

IoctlHandler ScriptedDevice::Handler() {
    return [this](const IoctlCall& call, uint8_t* out, uint32_t outLen, uint32_t& returned) -> uint32_t {
        auto answer = [&](const std::vector<uint8_t>& bytes) -> uint32_t {
            if (outLen < bytes.size()) return plat::ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(out, bytes.data(), bytes.size());
            returned = static_cast<uint32_t>(bytes.size());
            return 0;
        };
        switch (call.code) {
        case plat::IOCTL_SCSI_GET_ADDRESS:
            if (addressError) return addressError;
            // SCSI_ADDRESS: Length 8, PortNumber 1, then PathId = bus, target and lun.
            return answer({8, 0, 0, 0, 1, bus, target, lun});
        case plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
            if (layoutError) return layoutError;
            return layoutEx.empty() ? plat::ERROR_INVALID_FUNCTION : answer(layoutEx);
        case plat::IOCTL_DISK_GET_DRIVE_LAYOUT:
            if (layoutError) return layoutError;
            return layout.empty() ? plat::ERROR_INVALID_FUNCTION : answer(layout);
        case plat::IOCTL_SCSI_PASS_THROUGH: {
            const uint8_t* in = call.in.data();
            // The reply starts as a copy of the request's first 44 header bytes with byte 2
            // replaced by the scripted status; data goes at a fixed offset of 80.
            std::memset(out, 0, outLen);
            std::memcpy(out, in, std::min<size_t>(44, outLen));
            out[2] = scsiStatus;
            std::vector<uint8_t> data;
            if (in[28] == 0x25) {
                // READ CAPACITY(10) data is big-endian: the defaults 0x003FFFFF and 512 give 00 3F
                // FF FF 00 00 02 00.
                data = {uint8_t(lastLba >> 24), uint8_t(lastLba >> 16), uint8_t(lastLba >> 8), uint8_t(lastLba),
                        uint8_t(blockLength >> 24), uint8_t(blockLength >> 16), uint8_t(blockLength >> 8),
                        uint8_t(blockLength)};
            } else if (in[28] == 0x12) {
                data = inquiry;
            }
            // The requested transfer length at offset 12 caps the data, as does the room after
            // byte 80. With outLen 116, length 36 and 36 INQUIRY bytes, 36 are copied and returned
            // is 116.
            const uint32_t length = Le32(in + 12);
            const size_t n = std::min<size_t>(std::min<size_t>(data.size(), length), outLen > 80 ? outLen - 80 : 0);
            if (!scsiStatus && n) std::memcpy(out + 80, data.data(), n);
            // A nonzero SCSI status suppresses the data, so only the 80-byte header is reported.
            returned = 80 + static_cast<uint32_t>(scsiStatus ? 0 : n);
            return 0;
        }
        default:
            return plat::ERROR_INVALID_FUNCTION;
        }
    };
}

std::vector<uint8_t> MbrLayoutEx(const std::vector<uint64_t>& lengths, uint32_t signature) {
    // A 48-byte header with the count at 4 and the signature at 8, then a 144-byte entry per
    // partition.
    std::vector<uint8_t> b(48 + 144 * lengths.size(), 0);
    SetLe32(&b[4], static_cast<uint32_t>(lengths.size()));
    SetLe32(&b[8], signature);
    for (size_t i = 0; i < lengths.size(); ++i) {
        uint8_t* e = &b[48 + 144 * i];
        // Partitions start at (i+1) MiB, so the first at 0x100000; entries get numbers 1, 2, … and
        // a zero length leaves the type byte 0.
        SetLe32(e + 8, 0x100000u * uint32_t(i + 1));
        SetLe32(e + 16, uint32_t(lengths[i]));
        SetLe32(e + 20, uint32_t(lengths[i] >> 32));
        SetLe32(e + 24, uint32_t(i + 1));
        e[32] = lengths[i] ? 0x07 : 0;
    }
    return b;
}

std::vector<uint8_t> MbrLayout(const std::vector<uint64_t>& lengths, uint32_t signature) {
    // An 8-byte header (count at 0, signature at 4), then 32-byte entries. Starting offsets stay
    // zero here, unlike the extended layout.
    std::vector<uint8_t> b(8 + 32 * lengths.size(), 0);
    SetLe32(&b[0], static_cast<uint32_t>(lengths.size()));
    SetLe32(&b[4], signature);
    for (size_t i = 0; i < lengths.size(); ++i) {
        uint8_t* e = &b[8 + 32 * i];
        SetLe32(e + 8, uint32_t(lengths[i]));
        SetLe32(e + 12, uint32_t(lengths[i] >> 32));
        SetLe32(e + 20, uint32_t(i + 1));
        e[24] = lengths[i] ? 0x07 : 0;
    }
    return b;
}

std::vector<uint8_t> InquiryBytes(uint8_t peripheralType, const std::string& vendor, const std::string& product,
                                  const std::string& revision) {
    std::vector<uint8_t> d(36, ' ');
    for (int i = 0; i < 8; ++i) d[i] = 0;
    d[0] = peripheralType;
    d[2] = 5;
    // Additional length 31 makes the standard 36 bytes. Vendor, product and revision are truncated
    // to 8, 16 and 4 bytes, and the rest is blank padded.
    d[4] = 31;
    for (size_t i = 0; i < vendor.size() && i < 8; ++i) d[8 + i] = uint8_t(vendor[i]);
    for (size_t i = 0; i < product.size() && i < 16; ++i) d[16 + i] = uint8_t(product[i]);
    for (size_t i = 0; i < revision.size() && i < 4; ++i) d[32 + i] = uint8_t(revision[i]);
    return d;
}

std::vector<uint8_t> BusInfo(const std::vector<InquiryUnit>& units) {
    // One byte for the bus count, padded to 4, then two 8-byte bus entries (unit count, offset of
    // the first unit); both are reported even if bus 1 has no units.
    std::vector<uint8_t> b(4 + 8 * 2, 0);
    b[0] = 2;
    uint32_t last[2] = {0, 0};
    for (const auto& u : units) {
        const uint32_t at = static_cast<uint32_t>(b.size());
        // Each unit is appended as a 12-byte header (address, claimed flag, length at 4, next
        // offset at 8) followed by its INQUIRY bytes.
        b.resize(at + 12 + u.inquiry.size(), 0);
        b[at] = u.bus;
        b[at + 1] = u.target;
        b[at + 2] = u.lun;
        b[at + 3] = u.claimed ? 1 : 0;
        SetLe32(&b[at + 4], static_cast<uint32_t>(u.inquiry.size()));
        std::copy(u.inquiry.begin(), u.inquiry.end(), b.begin() + at + 12);
        // Any nonzero bus is filed under bus 1.
        const int bus = u.bus ? 1 : 0;
        uint8_t* entry = &b[4 + 8 * bus];
        ++entry[0];
        // The first unit of a bus sets the bus entry's offset; later ones are chained through the
        // previous unit's next-offset field, so the last unit's next offset stays 0.
        if (last[bus] == 0) SetLe32(entry + 4, at);
        else SetLe32(&b[last[bus] + 8], at);
        last[bus] = at;
    }
    return b;
}

}  // namespace nxtest
