// A recording host system for the library's tests: SCSI-adapter nodes with their
// storage-port interfaces, and per-path ioctl handlers that tests script. Every open and
// ioctl is recorded. Installs itself as the device backend for its lifetime.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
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
    struct Interface {
        plat::Guid guid;
        std::string path;
    };
    struct Node {
        plat::DEVINST id = 0;
        std::string instanceId;
        std::string description;      // SPDRP_DEVICEDESC ("" none)
        std::string friendlyName;     // SPDRP_FRIENDLYNAME ("" none)
        std::vector<std::string> portPaths;
        std::vector<Interface> interfaces;   // interfaces of the other classes
        plat::DEVINST parent = 0;
        bool scsiAdapter = true;
        bool removed = false;
    };

    FakeHost();
    ~FakeHost() override;

    // A SCSI-adapter node; portPath "" gives it no storage-port interface.
    plat::DEVINST AddAdapterNode(const std::string& instanceId, const std::string& portPath,
                                 const std::string& description = "Test adapter");
    // A child device node of parent (after its earlier children) with these interfaces.
    plat::DEVINST AddChildNode(plat::DEVINST parent, const std::string& instanceId,
                               std::vector<Interface> interfaces = {}, const std::string& friendlyName = "",
                               const std::string& description = "");
    Node* FindNode(plat::DEVINST id);
    void SetHandler(const std::string& path, IoctlHandler handler);
    // Fails the open of a path with this error (0 clears).
    void SetOpenError(const std::string& path, uint32_t error) { openErrors_[path] = error; }

    std::vector<IoctlCall> calls;   // every ioctl, in order
    unsigned opens = 0;
    uint32_t classDevicesError = 0;
    uint32_t classInterfacesError = 0;
    uint32_t removeError = 0;                // SetupDiRemoveDevice fails with this
    std::vector<plat::DEVINST> removed;      // nodes removed, in order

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
    // Pages of one page address (RAID volumes by bus and id, physical disks by number,
    // SAS devices by form and bus/target); looked up before `pages`.
    std::map<std::pair<PageKey, uint32_t>, std::vector<uint8_t>> addressedPages;
    // IOCStatus of RAID action replies.
    uint16_t raidActionStatus = 0;
    // Answers RAID SCSI I/O (function 0x16): fills reply (32 bytes), data in and sense.
    std::function<void(const std::vector<uint8_t>& message, std::vector<uint8_t>& reply, std::vector<uint8_t>& data,
                       std::vector<uint8_t>& sense)>
        raidScsiIo;
    // SCSI_ADAPTER_BUS_INFO answered to IOCTL_SCSI_GET_INQUIRY_DATA (too small a buffer:
    // ERROR_INSUFFICIENT_BUFFER).
    std::vector<uint8_t> inquiryData;

    IoctlHandler Handler();
};

// An OS device behind an interface path: its SCSI address, drive layout and the answers to
// READ CAPACITY(10) and INQUIRY through SCSI pass-through.
class ScriptedDevice {
public:
    uint8_t bus = 0, target = 0, lun = 0;
    uint32_t addressError = 0;
    std::vector<uint8_t> layoutEx;     // DRIVE_LAYOUT_INFORMATION_EX; empty: request unknown
    std::vector<uint8_t> layout;       // DRIVE_LAYOUT_INFORMATION; empty: request unknown
    uint32_t layoutError = 0;          // both layout requests fail with this when set
    uint32_t lastLba = 0x003FFFFF, blockLength = 512;
    std::vector<uint8_t> inquiry;      // INQUIRY data
    uint8_t scsiStatus = 0;

    IoctlHandler Handler();
};

// Drive layouts: MBR partitions of these lengths (bytes), as the extended and the older
// request return them.
std::vector<uint8_t> MbrLayoutEx(const std::vector<uint64_t>& lengths, uint32_t signature = 0x12345678);
std::vector<uint8_t> MbrLayout(const std::vector<uint64_t>& lengths, uint32_t signature = 0x12345678);
// 36 bytes of standard INQUIRY data (blank padded).
std::vector<uint8_t> InquiryBytes(uint8_t peripheralType, const std::string& vendor, const std::string& product,
                                  const std::string& revision);
// One logical unit of SCSI_ADAPTER_BUS_INFO.
struct InquiryUnit {
    uint8_t bus = 0, target = 0, lun = 0;
    bool claimed = false;
    std::vector<uint8_t> inquiry;
};
// SCSI_ADAPTER_BUS_INFO with the units on bus 0 (and on bus 1 those whose bus is 1).
std::vector<uint8_t> BusInfo(const std::vector<InquiryUnit>& units);

}  // namespace nxtest
