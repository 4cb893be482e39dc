// A recording host system for the library's tests: SCSI-adapter nodes with their
// storage-port interfaces, and per-path ioctl handlers that tests script. Every open and
// ioctl is recorded. Installs itself as the device backend for its lifetime.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/DeviceEnum.h"

namespace nxtest {

struct IoctlCall {
    std::string path;
    uint32_t code = 0;
    std::vector<uint8_t> in;
    uint32_t outLength = 0;
};

// Answers one ioctl: writes up to outLength bytes to out, sets returned, returns a Win32
// error (0 success).
using IoctlHandler =
    std::function<uint32_t(const IoctlCall& call, uint8_t* out, uint32_t outLength, uint32_t& returned)>;

class FakeHost : public plat::DeviceSystemBackend {
public:
    struct Node {
        plat::DEVINST id = 0;
        std::string instanceId;
        std::string description;      // SPDRP_DEVICEDESC ("" none)
        std::vector<std::string> portPaths;
        plat::DEVINST parent = 0;
        bool scsiAdapter = true;
    };

    FakeHost();
    ~FakeHost() override;

    // A SCSI-adapter node; portPath "" gives it no storage-port interface.
    plat::DEVINST AddAdapterNode(const std::string& instanceId, const std::string& portPath,
                                 const std::string& description = "Test adapter");
    Node* FindNode(plat::DEVINST id);
    void SetHandler(const std::string& path, IoctlHandler handler);
    // Fails the open of a path with this error (0 clears).
    void SetOpenError(const std::string& path, uint32_t error) { openErrors_[path] = error; }

    std::vector<IoctlCall> calls;   // every ioctl, in order
    unsigned opens = 0;
    uint32_t classDevicesError = 0;
    uint32_t classInterfacesError = 0;

    // ---- DeviceEnumBackend ----
    uint32_t ClassDevices(const plat::Guid& setupClass, std::vector<plat::DEVINST>& nodes) override;
    uint32_t ClassInterfaces(const plat::Guid& interfaceClass, const std::string& instanceId,
                             std::vector<plat::DeviceInterfaceInfo>& interfaces) override;
    uint32_t DeviceInstanceId(plat::DEVINST node, std::string& id) override;
    uint32_t Child(plat::DEVINST node, plat::DEVINST& child) override;
    uint32_t Sibling(plat::DEVINST node, plat::DEVINST& sibling) override;
    uint32_t RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) override;
    uint32_t RemoveDevice(plat::DEVINST node) override;

    // ---- DeviceIoBackend ----
    uint32_t Open(const std::string& path, uint32_t access, uint32_t share, uint64_t& token) override;
    uint32_t Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out,
                   uint32_t outLen, uint32_t& returned) override;
    void Close(uint64_t token) override;

private:
    std::vector<Node> nodes_;
    std::map<std::string, IoctlHandler> handlers_;
    std::map<std::string, uint32_t> openErrors_;
    std::map<uint64_t, std::string> open_;
    uint64_t nextToken_ = 1;
};

// ---- byte helpers for building and checking buffers in tests ----
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void SetLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void SetLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A scripted adapter behind the miniport: answers the message pass-through (IOC facts,
// configuration requests, RAID action), driver information and CSMI requests with what a
// test sets, places replies where the driver puts them (reply at 28, data in at 28 plus
// the reply-frame size) and returns the whole buffer.
class ScriptedAdapter {
public:
    uint16_t replyFrameSize = 128;
    uint16_t productId = 0x2010;
    uint8_t iocNumber = 0;
    // Configuration pages by (type, number, ext type) -> page bytes (header included).
    struct PageKey {
        uint8_t type, number, extType;
        bool operator<(const PageKey& o) const {
            return std::tie(type, number, extType) < std::tie(o.type, o.number, o.extType);
        }
    };
    std::map<PageKey, std::vector<uint8_t>> pages;
    // IOCStatus answered to every configuration request when non-zero.
    uint16_t configStatus = 0;
    // Answered to a configuration read whose page address is in this map.
    std::map<uint32_t, uint16_t> statusByAddress;
    // Filled into a CSMI reply payload (from byte 28), ReturnCode set as given.
    std::vector<uint8_t> csmiPayload;
    uint32_t csmiReturnCode = 0;
    // Driver-information reply payload from byte 28.
    std::vector<uint8_t> driverInfo;
    // Forces the bytes returned (when set) and the ioctl's error.
    int64_t forceReturned = -1;
    uint32_t ioctlError = 0;

    IoctlHandler Handler();
};

}  // namespace nxtest
