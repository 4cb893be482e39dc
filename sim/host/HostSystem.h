// The simulated host system: the ordered list of SCSI adapter device nodes the operating
// system reports (the maker's SAS host adapters with their miniport firmware, other
// makers' adapters, legacy nodes), each with its device-instance id, registry names and
// storage-port interface. HostBackend.h presents it to the platform layer.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceEnum.h"
#include "sim/host/AdapterFirmware.h"

namespace sim {
class Expander;
class SmpTarget;
class EnclosureTarget;
class ScsiUnit;

// PCI ids of the maker's adapters: vendor id and one device id per family.
inline constexpr uint16_t kMakerPciVendor = 0x1F0C;
inline constexpr uint16_t kFamily1DeviceId = 0x0A10;
inline constexpr uint16_t kFamily2DeviceId = 0x0A20;
inline constexpr uint16_t kFamily3DeviceId = 0x0A30;
inline constexpr uint16_t kFamily4DeviceId = 0x0A40;   // the SAS adapters
inline constexpr uint16_t kMakerSubsysVendor = 0x1F0C;
inline constexpr uint16_t kMakerSubsysDevice = 0x3010;

// "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv&REV_01\4&<serial>&0&00<slot>" (upper-case hex).
std::string PciInstanceId(uint16_t vendor, uint16_t device, uint16_t subsysDevice, uint16_t subsysVendor,
                          unsigned serial = 0x1A2B3C4D, unsigned slot = 0x20);

struct AdapterNode {
    std::string instanceId;                   // e.g. PciInstanceId(...), "ROOT\LEGACY_..\0000"
    std::string description = "Tavrin SAS Host Adapter";   // SPDRP_DEVICEDESC
    std::string friendlyName;                 // SPDRP_FRIENDLYNAME; empty: none
    bool portInterface = true;                // offers the storage-port interface
    std::shared_ptr<AdapterFirmware> firmware;   // the miniport; null: ioctls are not understood
    uint32_t openError = 0;                   // non-zero: opening its interface fails with this
    uint32_t instanceIdError = 0;             // non-zero: CM_Get_Device_ID fails with this CR_ code
    // Set by HostSystem::AddAdapter.
    uint32_t node = 0;
    std::string interfacePath;
    bool removed = false;
};

// A disk's partition table as IOCTL_DISK_GET_DRIVE_LAYOUT(_EX) reports it.
struct DiskPartition {
    uint64_t offset = 0;               // bytes
    uint64_t length = 0;               // bytes
    uint32_t number = 1;
    // MBR
    uint8_t mbrType = 0x07;
    bool boot = false;
    bool recognized = true;
    uint32_t hiddenSectors = 0;
    // GPT
    plat::Guid gptType, gptId;
    uint64_t attributes = 0;
    std::string name;                  // up to 36 characters (stored as UTF-16)
};
struct DriveLayout {
    uint32_t style = 2;                // 0 MBR, 1 GPT, 2 raw
    uint32_t mbrSignature = 0;
    plat::Guid diskId;                 // GPT
    uint64_t startingUsable = 0, usableLength = 0;
    uint32_t maxPartitions = 128;
    std::vector<DiskPartition> partitions;
};

// An operating-system device node that is a child of an adapter node (a disk, a CD-ROM,
// a processor device, ...), with the storage interfaces its class driver offers.
struct OsDeviceNode {
    // "SCSI\Disk&Ven_TAVRIN&Prod_SIM_DISK&Rev_0001&2B3C4D5E&0&000100"
    std::string instanceId;
    std::vector<plat::Guid> interfaces;   // interface classes; empty: no driver, no interface
    std::string friendlyName;             // SPDRP_FRIENDLYNAME; empty: none
    std::string description;              // SPDRP_DEVICEDESC; empty: none
    uint8_t bus = 0, target = 0, lun = 0;   // IOCTL_SCSI_GET_ADDRESS
    DriveLayout layout;                   // disks (the disk interface) only
    bool layoutEx = true;                 // false: the driver knows only the older layout request
    // Answers SCSI pass-through on the device's handle; null: the adapter's logical unit
    // at bus/target/lun.
    std::shared_ptr<ScsiUnit> unit;
    uint32_t openError = 0;               // non-zero: opening it fails with this
    uint32_t instanceIdError = 0;         // non-zero: CM_Get_Device_ID fails with this
    // Set by HostSystem::AddOsDevice.
    uint32_t node = 0, parent = 0;
    std::vector<std::string> interfacePaths;   // one per interface, same order
    bool removed = false;
};

class HostSystem {
public:
    HostSystem() = default;
    HostSystem(const HostSystem&) = delete;
    HostSystem& operator=(const HostSystem&) = delete;

    // Appends a node (in the system's order); returns its device-node number.
    uint32_t AddAdapter(AdapterNode node);
    // A SAS host adapter of the maker (family 4) with fresh firmware.
    uint32_t AddSasAdapter(std::shared_ptr<AdapterFirmware> firmware, uint16_t deviceId = kFamily4DeviceId);

    std::vector<AdapterNode> Adapters() const;
    // The node with this number; nullptr when unknown. Stays valid while the system lives.
    AdapterNode* Node(uint32_t node);
    // The node whose interface path equals path (letter case ignored).
    AdapterNode* NodeByPath(const std::string& path);
    // Removes a node from the system (SetupDiRemoveDevice): an adapter or an OS device.
    bool Remove(uint32_t node);

    // Appends an OS device as the last child of an adapter node; returns its device-node
    // number (0 when the adapter is unknown).
    uint32_t AddOsDevice(uint32_t adapterNode, OsDeviceNode device);
    std::vector<OsDeviceNode> OsDevices(uint32_t adapterNode) const;   // removed ones included
    OsDeviceNode* OsDevice(uint32_t node);
    // The OS device with an interface at this path (letter case ignored).
    OsDeviceNode* OsDeviceByPath(const std::string& path);

    std::mutex& Mutex() const { return mutex_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<AdapterNode>> nodes_;
    std::vector<std::unique_ptr<OsDeviceNode>> devices_;
};

// "\\?\" followed by the instance id in lower case with '\' as '#', '#' and the
// interface class GUID in lower case: the device path of an interface.
std::string InterfacePathOf(const std::string& instanceId, const plat::Guid& interfaceClass);

// The default host system around an expander: one SAS host adapter of family 4 whose
// phys 0-3 are cabled to the expander's phys 0-3; the expander answers SMP at
// kDefaultExpanderSasAddress, and its enclosure-services target (EnclosureTarget over
// the expander's bus) is bus 0 target 0.
inline constexpr uint64_t kDefaultExpanderSasAddress = 0x5000D00D'00010000ULL;
struct DefaultHost {
    std::shared_ptr<HostSystem> host;
    std::shared_ptr<AdapterFirmware> adapter;
    std::shared_ptr<SmpTarget> smp;
    std::shared_ptr<EnclosureTarget> enclosure;
};
DefaultHost BuildDefaultHostSystem(Expander& expander);

// Storage behind the default adapter, for the host-adapter library's device and RAID
// discovery: SAS disks at bus 0 targets 1 and 2 (MBR with two partitions; GPT without
// partitions), a processor device at target 5 without a driver, RAID volume 3 on bus 0
// (two member disks, physical disks 0 and 1 on bus 1, hidden from the system) with
// physical disk 2 as hot spare of pool 1, and their OS device nodes under the adapter:
// the two disks and the volume with the disk interface, the processor and the
// enclosure-services device without one.
void AddDefaultStorage(DefaultHost& host);

// Installs a host system as the platform's device backend (enumeration and handles);
// nullptr withdraws it. The installed system is kept alive until withdrawn.
void InstallHostSystem(std::shared_ptr<HostSystem> host);
std::shared_ptr<HostSystem> InstalledHostSystem();

// The process-wide default: builds the default host system around expander (with none
// given, around an expander of its own with the default devices) with its default
// storage (AddDefaultStorage) and installs it, with
// the default RAID-controller library (BuildDefaultRaidController) over the same
// enclosure target. Later calls return the same system without rebuilding it; they
// install it again when it was withdrawn, and the default RAID library when none is.
DefaultHost& InstallDefaultHostSystem(Expander* expander = nullptr);

}  // namespace sim
