// The host system as the platform layer's device backend: SCSI-adapter nodes and their
// storage-port interfaces for the enumeration calls, adapter handles whose ioctls reach
// the adapter's miniport firmware (IOCTL_SCSI_MINIPORT), its inquiry data
// (IOCTL_SCSI_GET_INQUIRY_DATA) and its logical units (IOCTL_SCSI_PASS_THROUGH and
// IOCTL_SCSI_PASS_THROUGH_DIRECT by path, target and LUN).
//
// OS devices are the adapters' child nodes (CM_Get_Child / CM_Get_Sibling), listed in the
// interface classes they offer; their handles answer IOCTL_SCSI_GET_ADDRESS, the drive
// layout requests (disks) and SCSI pass-through, which goes to the device's own address
// whatever the request's path, target and LUN say.
#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "platform/DeviceEnum.h"
#include "sim/host/HostSystem.h"

namespace sim {

class HostBackend : public plat::DeviceSystemBackend {
public:
    explicit HostBackend(std::shared_ptr<HostSystem> host);
    // The host system behind it; null once detached.
    std::shared_ptr<HostSystem> Host() const;
    // Drops the host system: every later call answers as for a system without devices.
    void Detach();

    // DeviceEnumBackend
    uint32_t ClassDevices(const plat::Guid& setupClass, std::vector<plat::DEVINST>& nodes) override;
    uint32_t ClassInterfaces(const plat::Guid& interfaceClass, const std::string& instanceId,
                             std::vector<plat::DeviceInterfaceInfo>& interfaces) override;
    plat::Guid NodeClass(plat::DEVINST node) override;
    uint32_t DeviceInstanceId(plat::DEVINST node, std::string& id) override;
    uint32_t Child(plat::DEVINST node, plat::DEVINST& child) override;
    uint32_t Sibling(plat::DEVINST node, plat::DEVINST& sibling) override;
    uint32_t RegistryProperty(plat::DEVINST node, uint32_t property, std::string& value) override;
    uint32_t RemoveDevice(plat::DEVINST node) override;

    // DeviceIoBackend
    uint32_t Open(const std::string& path, uint32_t access, uint32_t share, uint64_t& token) override;
    uint32_t Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                   uint32_t& returned) override;
    void Close(uint64_t token) override;

    uint32_t Reenumerate(plat::DEVINST node, uint32_t flags) override;

private:
    // One SCSI command to a logical unit (path, target, LUN).
    using Scsi = std::function<AdapterFirmware::ScsiResult(uint8_t, uint8_t, uint8_t, const uint8_t*, size_t, bool,
                                                           uint8_t*, uint32_t)>;
    uint32_t InquiryData(HostSystem& host, const AdapterNode& adapter, uint8_t* out, uint32_t outLen,
                         uint32_t& returned);
    uint32_t PassThrough(const Scsi& scsi, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                         uint32_t& returned);
    uint32_t PassThroughDirect(const Scsi& scsi, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                               uint32_t& returned);
    uint32_t DeviceIoctl(HostSystem& host, OsDeviceNode& device, uint32_t code, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t outLen, uint32_t& returned);
    // The adapter's logical unit at an address, or an OS device's own unit there.
    static AdapterFirmware::ScsiResult AdapterScsi(HostSystem& host, const AdapterNode& adapter, uint8_t path,
                                                   uint8_t target, uint8_t lun, const uint8_t* cdb, size_t cdbLength,
                                                   bool dataIn, uint8_t* data, uint32_t length);

    mutable std::mutex mutex_;
    std::shared_ptr<HostSystem> host_;
};

}  // namespace sim
