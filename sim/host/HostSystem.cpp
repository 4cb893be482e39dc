/*
 * Keeps the simulated host's adapter nodes and their child OS-device nodes in two lists of
 * heap-owned entries guarded by one mutex, giving each node its number and interface paths as it
 * is added. Lookups by number or by interface path (letter case ignored) return raw pointers;
 * these stay valid because entries are never erased, and removal only sets a flag. It also builds
 * the default adapter with its expander, SMP and enclosure targets. A process-wide record installs
 * a host system as the platform's device backend, keeping withdrawn backends detached rather than
 * destroyed.
 */
#include "sim/host/HostSystem.h"

#include <cctype>
#include <cstdio>

#include "platform/DeviceEnum.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/RaidController.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/host/HostBackend.h"
#include "sim/host/SmpTarget.h"

namespace sim {

namespace {
// The sizes are compared first, then each pair of bytes is compared after tolower. The cast to
// unsigned char keeps bytes above 0x7F out of tolower's undefined negative range.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// "\\?\pci#ven_1f0c&dev_0a40&...#4&1a2b3c4d&0&0020#{2accfe60-c130-11d2-b082-00a0c91efb8b}"
std::string InterfacePathOf(const std::string& instanceId, const plat::Guid& interfaceClass) {
    // The prefix is the four characters \\?\. Then each backslash of the instance id becomes '#'
    // and every other character is lower-cased.
    std::string path = "\\\\?\\";
    for (char c : instanceId) path += c == '\\' ? '#' : char(std::tolower(static_cast<unsigned char>(c)));
    path += "#" + Lower(plat::GuidToString(interfaceClass));
    return path;
}

std::string PciInstanceId(uint16_t vendor, uint16_t device, uint16_t subsysDevice, uint16_t subsysVendor,
                          unsigned serial, unsigned slot) {
    // snprintf stops at 95 characters. The longest text these fields can produce is 66 characters.
    char text[96];
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_01\\4&%X&0&%04X", vendor, device,
                  subsysDevice, subsysVendor, serial, slot);
    return text;
}

uint32_t HostSystem::AddAdapter(AdapterNode node) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adapter numbers count up from 0x100 in order of addition, so the second adapter is 0x101.
    // They stay unique because entries are never erased.
    node.node = uint32_t(0x100 + nodes_.size());
    // The path is set even when portInterface is false, and any values the caller gave for node,
    // path or removed are replaced.
    node.interfacePath = InterfacePathOf(node.instanceId, plat::GUID_DEVINTERFACE_STORAGEPORT);
    node.removed = false;
    nodes_.push_back(std::make_unique<AdapterNode>(std::move(node)));
    return nodes_.back()->node;
}

uint32_t HostSystem::AddSasAdapter(std::shared_ptr<AdapterFirmware> firmware, uint16_t deviceId) {
    AdapterNode n;
    size_t index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is dropped before AddAdapter, which takes the same non-recursive mutex. For
        // index 1 the serial is 0x1A2B3C4E and the slot is 0x28.
        index = nodes_.size();
    }
    n.instanceId = PciInstanceId(kMakerPciVendor, deviceId, kMakerSubsysDevice, kMakerSubsysVendor,
                                 0x1A2B3C4D + unsigned(index), 0x20 + 8 * unsigned(index));
    n.firmware = std::move(firmware);
    return AddAdapter(std::move(n));
}

std::vector<AdapterNode> HostSystem::Adapters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AdapterNode> out;
    // The copies are a snapshot taken under the lock and include removed nodes.
    for (const auto& n : nodes_) out.push_back(*n);
    return out;
}

AdapterNode* HostSystem::Node(uint32_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& n : nodes_)
        if (n->node == node) return n.get();
    return nullptr;
}

AdapterNode* HostSystem::NodeByPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& n : nodes_)
        if (SameText(n->interfacePath, path)) return n.get();
    return nullptr;
}

// Adapters are searched before OS devices. The call returns false for an unknown number or one
// already removed, and the entry stays in its list.
bool HostSystem::Remove(uint32_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& n : nodes_) {
        if (n->node != node || n->removed) continue;
        n->removed = true;
        return true;
    }
    for (const auto& d : devices_) {
        if (d->node != node || d->removed) continue;
        d->removed = true;
        return true;
    }
    return false;
}

uint32_t HostSystem::AddOsDevice(uint32_t adapterNode, OsDeviceNode device) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool known = false;
    // A removed adapter still counts as known.
    for (const auto& n : nodes_) known = known || n->node == adapterNode;
    // 0 can never be a device number, since those start at 0x1000.
    if (!known) return 0;
    device.node = uint32_t(0x1000 + devices_.size());
    device.parent = adapterNode;
    device.removed = false;
    device.interfacePaths.clear();
    // There is one path per interface class, in the same order, and the caller's paths are
    // discarded.
    for (const auto& g : device.interfaces) device.interfacePaths.push_back(InterfacePathOf(device.instanceId, g));
    devices_.push_back(std::make_unique<OsDeviceNode>(std::move(device)));
    return devices_.back()->node;
}

std::vector<OsDeviceNode> HostSystem::OsDevices(uint32_t adapterNode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OsDeviceNode> out;
    for (const auto& d : devices_)
        if (d->parent == adapterNode) out.push_back(*d);
    return out;
}

OsDeviceNode* HostSystem::OsDevice(uint32_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_)
        if (d->node == node) return d.get();
    return nullptr;
}

OsDeviceNode* HostSystem::OsDeviceByPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_)
        for (const auto& p : d->interfacePaths)
            if (SameText(p, path)) return d.get();
    return nullptr;
}

// The enclosure answers at the expander's SMP address plus one, as logical unit 0/0 of the adapter
// firmware.
DefaultHost BuildDefaultHostSystem(Expander& expander) {
    DefaultHost d;
    d.host = std::make_shared<HostSystem>();
    AdapterIdentity id;
    id.subsysVendor = kMakerSubsysVendor;
    id.subsysDevice = kMakerSubsysDevice;
    d.adapter = std::make_shared<AdapterFirmware>(id);
    d.smp = std::make_shared<SmpTarget>(expander, kDefaultExpanderSasAddress);
    ExpanderAttachment a;
    a.smp = d.smp;
    a.sesTarget = 0;
    d.adapter->AttachExpander(a);
    EnclosureIdentity identity;
    identity.sasAddress = kDefaultExpanderSasAddress + 1;
    d.enclosure = std::make_shared<EnclosureTarget>(expander, identity);
    d.adapter->SetScsiUnit(0, 0, d.enclosure);
    // The adapter's node number is not kept.
    d.host->AddSasAdapter(d.adapter);
    return d;
}

namespace {
struct Installed {
    std::mutex mutex;
    std::shared_ptr<HostSystem> host;
    std::unique_ptr<HostBackend> backend;
    // Withdrawn backends stay (detached) so that a handle still open on one can be closed.
    std::vector<std::unique_ptr<HostBackend>> retired;
};
Installed& TheInstalled() {
    static Installed* installed = new Installed();   // never destroyed: late callers may still use it
    return *installed;
}
}  // namespace

void InstallHostSystem(std::shared_ptr<HostSystem> host) {
    Installed& s = TheInstalled();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The platform backend is cleared first so that no call reaches the old backend while it is
    // being detached and retired.
    plat::SetDeviceSystemBackend(nullptr);
    if (s.backend) {
        s.backend->Detach();
        s.retired.push_back(std::move(s.backend));
    }
    s.host = std::move(host);
    if (s.host) {
        s.backend = std::make_unique<HostBackend>(s.host);
        plat::SetDeviceSystemBackend(s.backend.get());
    }
}

std::shared_ptr<HostSystem> InstalledHostSystem() {
    Installed& s = TheInstalled();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.host;
}

DefaultHost& InstallDefaultHostSystem(Expander* expander) {
    static std::mutex mutex;
    static DefaultHost* host = nullptr;
    static std::shared_ptr<RaidController>* raid = nullptr;
    static Expander* own = nullptr;
    // The objects below are built once; on later calls the expander argument is ignored.
    std::lock_guard<std::mutex> lock(mutex);
    if (!host) {
        if (!expander) {
            own = new Expander();
            AttachDefaultDevices(*own);
            expander = own;
        }
        host = new DefaultHost(BuildDefaultHostSystem(*expander));
        AddDefaultStorage(*host);
        // The card type "Zorvat" reaches the same enclosure target through the RAID library.
        raid = new std::shared_ptr<RaidController>(BuildDefaultRaidController(host->enclosure));
    }
    if (!InstalledRaidController()) InstallRaidController(*raid);
    // The system is installed again when another one replaced it or when the backend was cleared.
    if (InstalledHostSystem() != host->host || !plat::HaveDeviceSystemBackend()) InstallHostSystem(host->host);
    return *host;
}

}  // namespace sim
