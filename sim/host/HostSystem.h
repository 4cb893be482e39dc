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

#include "sim/host/AdapterFirmware.h"

namespace sim {
class Expander;
class SmpTarget;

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
    // Removes a node from the system (SetupDiRemoveDevice).
    bool Remove(uint32_t node);

    std::mutex& Mutex() const { return mutex_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<AdapterNode>> nodes_;
};

// The default host system around an expander: one SAS host adapter of family 4 whose
// phys 0-3 are cabled to the expander's phys 0-3; the expander answers SMP at
// kDefaultExpanderSasAddress, and its enclosure-services device is bus 0 target 0.
inline constexpr uint64_t kDefaultExpanderSasAddress = 0x5000D00D'00010000ULL;
struct DefaultHost {
    std::shared_ptr<HostSystem> host;
    std::shared_ptr<AdapterFirmware> adapter;
    std::shared_ptr<SmpTarget> smp;
};
DefaultHost BuildDefaultHostSystem(Expander& expander);

// Installs a host system as the platform's device backend (enumeration and handles);
// nullptr withdraws it. The installed system is kept alive until withdrawn.
void InstallHostSystem(std::shared_ptr<HostSystem> host);
std::shared_ptr<HostSystem> InstalledHostSystem();

// The process-wide default: builds the default host system around expander (with none
// given, around an expander of its own with the default devices) and installs it. Later
// calls return the same system without rebuilding it.
DefaultHost& InstallDefaultHostSystem(Expander* expander = nullptr);

}  // namespace sim
