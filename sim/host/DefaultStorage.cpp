// The storage behind the default host adapter (AddDefaultStorage in HostSystem.h).
#include <cstdio>
#include <memory>

#include "sim/host/HostSystem.h"
#include "sim/host/ScsiDisk.h"
#include "sim/host/SmpTarget.h"

namespace sim {

namespace {
constexpr uint64_t MiB = 1024 * 1024;

// The tail carries the bus and target as two hex digits each, then "00". For example, bus 0 and
// target 1 end the id in "&0&000100".
std::string ScsiInstanceId(const char* kind, const char* vendor, const char* product, const char* revision,
                           uint8_t bus, uint8_t target) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "\\5&2B3C4D5E&0&%02X%02X00", bus, target);
    return std::string("SCSI\\") + kind + "&Ven_" + vendor + "&Prod_" + product + "&Rev_" + revision + tail;
}

SasDevice EndDevice(uint16_t handle, uint64_t address, uint16_t parent, uint8_t phy, uint8_t bus, uint8_t target,
                    uint8_t type, const char* product, const char* revision) {
    SasDevice d;
    d.handle = handle;
    d.sasAddress = address;
    d.parentHandle = parent;
    d.phyNum = phy;
    d.bus = bus;
    d.target = target;
    // Each device built here is flagged as an SSP-target end device with the fixed vendor string.
    d.deviceInfo = kDevInfoEndDevice | kDevInfoSspTarget;
    d.peripheralType = type;
    d.vendor = "TAVRIN";
    d.product = product;
    d.revision = revision;
    return d;
}

// An adapter phy cabled to an end device.
void CableAdapterPhy(AdapterFirmware& fw, uint8_t phy, uint16_t handle, uint64_t address) {
    // Reads the current phy and changes only the cabling fields, so the other fields already set
    // are kept. The port number is the phy number plus one.
    AdapterPhy p = fw.Phy(phy);
    p.port = uint8_t(1 + phy);
    p.negotiatedRate = 9;
    p.attachedHandle = handle;
    p.attachedSasAddress = address;
    p.attachedDeviceType = 1;
    fw.SetPhy(phy, p);
}

void CableExpanderPhy(SmpTarget& smp, uint8_t phy, uint64_t address) {
    SmpPhy p = smp.Phy(phy);
    p.attachedDeviceType = 1;
    p.negotiatedRate = 9;
    p.targetBits = 0x08;
    p.attachedSasAddress = address;
    smp.SetPhy(phy, p);
}
}  // namespace

void AddDefaultStorage(DefaultHost& host) {
    AdapterFirmware& fw = *host.adapter;
    // The node stays 0 when no listed adapter uses this firmware.
    uint32_t node = 0;
    for (const auto& a : host.host->Adapters())
        if (a.firmware == host.adapter) node = a.node;
    const std::vector<SasExpander> expanders = fw.Expanders();
    // Without an expander, handle 0 becomes the parent of the devices said to sit behind it.
    const uint16_t expander = expanders.empty() ? 0 : expanders.front().handle;

    // Disks: one on adapter phy 4, one behind the expander's phy 12; the processor device
    // behind phy 13.
    const uint64_t diskA = 0x5000C500'A0000001ULL, diskB = 0x5000C500'A0000002ULL, sep = 0x5000D00D'00010005ULL;
    // Disk A's parent handle 5 is one more than its adapter phy 4, the same pattern the RAID
    // members follow.
    fw.AddSasDevice(EndDevice(0x20, diskA, 5, 4, 0, 1, 0x00, "SIM DISK", "0001"));
    CableAdapterPhy(fw, 4, 0x20, diskA);
    fw.AddSasDevice(EndDevice(0x21, diskB, expander, 12, 0, 2, 0x00, "SIM DISK", "0001"));
    fw.AddSasDevice(EndDevice(0x22, sep, expander, 13, 0, 5, 0x03, "SEP PROC", "0100"));
    // The devices behind the expander are added even without an SMP target; only the expander-side
    // cabling is skipped then.
    if (host.smp) {
        CableExpanderPhy(*host.smp, 12, diskB);
        CableExpanderPhy(*host.smp, 13, sep);
    }
    ScsiDiskIdentity a;
    a.serial = "SD000001";
    a.lastLba = 0x0EE7C2AF;   // 256 GB at 512-byte blocks
    fw.SetScsiUnit(0, 1, std::make_shared<ScsiDisk>(a));
    ScsiDiskIdentity b;
    b.serial = "SD000002";
    b.lastLba = 0x0EE7C2AF;
    fw.SetScsiUnit(0, 2, std::make_shared<ScsiDisk>(b));

    // RAID: volume 3 on bus 0 of physical disks 0 and 1 (bus 1, adapter phys 5 and 6),
    // physical disk 2 (phy 7) the hot spare of pool 1.
    for (uint8_t i = 0; i < 3; ++i) {
        const uint64_t address = 0x5000C500'A0000010ULL + i;
        // Member i gets handle 0x23 + i, adapter phy 5 + i, parent 6 + i and target i on bus 1.
        SasDevice m = EndDevice(uint16_t(0x23 + i), address, uint16_t(6 + i), uint8_t(5 + i), 1, i, 0x00,
                                "SIM DISK", "0001");
        // Members are marked hidden, and the operating-system nodes below list no disk for bus 1.
        m.hidden = true;
        fw.AddSasDevice(m);
        CableAdapterPhy(fw, uint8_t(5 + i), uint16_t(0x23 + i), address);
        RaidPhysDisk pd;
        pd.number = i;
        pd.bus = 1;
        pd.target = i;
        pd.iocNumber = fw.Identity().iocNumber;
        // Only physical disk 2 is in pool 1, which matches the AddHotSpare call and the volume's
        // hot-spare pool.
        pd.hotSparePool = i == 2 ? 1 : 0;
        pd.sasAddress = address;
        pd.maxLba = 0x0EE7C2AF;
        fw.AddPhysDisk(pd);
    }
    fw.AddHotSpare(2, 1);
    RaidVolume v;
    v.id = 3;
    v.bus = 0;
    v.iocNumber = fw.Identity().iocNumber;
    v.type = 1;
    v.hotSparePool = 1;
    v.maxLba = 0x0EE7C2AF;
    // The volume's members are physical disks 0 and 1.
    v.members = {{0, 0}, {1, 1}};
    v.name = "SIMVOL0";
    v.wwid = 0x600508E0'00000003ULL;
    for (uint8_t i = 0; i < 24; ++i) v.guid[i] = uint8_t(0xA0 + i);
    fw.AddRaidVolume(v);
    // This identity backs the volume's operating-system node below, not a unit set on the adapter
    // firmware.
    ScsiDiskIdentity vol;
    vol.product = "RAID VOLUME";
    vol.serial = "SIMVOL0";
    vol.lastLba = v.maxLba;

    // The operating system's nodes under the adapter.
    OsDeviceNode ses;
    // The enclosure node sits at bus 0, target 0, and is given no interfaces or layout.
    ses.instanceId = ScsiInstanceId("Enclosure", "TAVRIN", "TOLM_SAS_EXP", "0100", 0, 0);
    ses.description = "Tavrin enclosure services device";
    host.host->AddOsDevice(node, ses);

    OsDeviceNode d1;
    d1.instanceId = ScsiInstanceId("Disk", "TAVRIN", "SIM_DISK", "0001", 0, 1);
    d1.interfaces = {plat::GUID_DEVINTERFACE_DISK};
    d1.friendlyName = "TAVRIN SIM DISK SCSI Disk Device";
    d1.description = "Disk drive";
    d1.bus = 0;
    d1.target = 1;
    d1.layout.style = 0;
    // Style 0 carries an MBR signature and partition table, while style 1 below carries a disk id
    // and usable range.
    d1.layout.mbrSignature = 0x1A2B3C4D;
    DiskPartition p1;
    p1.offset = 1 * MiB;
    p1.length = 100 * MiB;
    p1.number = 1;
    p1.mbrType = 0x07;
    p1.boot = true;
    // Hidden sectors are the offset in 512-byte sectors: 1 MiB / 512 = 2048.
    p1.hiddenSectors = 2048;
    DiskPartition p2;
    p2.offset = 101 * MiB;
    p2.length = 2048 * MiB;
    p2.number = 2;
    p2.mbrType = 0x0C;
    // 101 MiB / 512 = 206848.
    p2.hiddenSectors = 206848;
    d1.layout.partitions = {p1, p2};
    host.host->AddOsDevice(node, d1);

    OsDeviceNode d2;
    d2.instanceId = ScsiInstanceId("Disk", "TAVRIN", "SIM_DISK", "0001", 0, 2);
    d2.interfaces = {plat::GUID_DEVINTERFACE_DISK, plat::GUID_DEVINTERFACE_PARTITION};
    d2.friendlyName = "TAVRIN SIM DISK SCSI Disk Device";
    d2.description = "Disk drive";
    d2.bus = 0;
    d2.target = 2;
    d2.layout.style = 1;
    d2.layout.diskId = {0x6B1C2D3E, 0x4F50, 0x4A61, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
    d2.layout.startingUsable = 17408;
    // The usable length is the disk's byte size minus the 17408 bytes before the usable start and
    // 16896 bytes at the end.
    d2.layout.usableLength = (uint64_t(b.lastLba) + 1) * 512 - 17408 - 16896;
    host.host->AddOsDevice(node, d2);

    OsDeviceNode volume;
    volume.instanceId = ScsiInstanceId("Disk", "TAVRIN", "RAID_VOLUME", "0001", 0, 3);
    volume.interfaces = {plat::GUID_DEVINTERFACE_DISK};
    volume.friendlyName = "TAVRIN RAID VOLUME SCSI Disk Device";
    volume.description = "Disk drive";
    volume.bus = 0;
    volume.target = 3;
    // The volume node carries its own SCSI unit, built from the identity above.
    volume.unit = std::make_shared<ScsiDisk>(vol);
    volume.layout.style = 0;
    volume.layout.mbrSignature = 0x5EED0003;
    DiskPartition pv;
    pv.offset = 1 * MiB;
    pv.length = 4096 * MiB;
    pv.mbrType = 0x07;
    pv.hiddenSectors = 2048;
    // The volume's single partition is given no partition number.
    volume.layout.partitions = {pv};
    host.host->AddOsDevice(node, volume);

    OsDeviceNode processor;
    // The processor node matches the SEP device added at bus 0, target 5.
    processor.instanceId = ScsiInstanceId("Processor", "TAVRIN", "SEP_PROC", "0100", 0, 5);
    processor.description = "Tavrin SEP processor";
    host.host->AddOsDevice(node, processor);
}

}  // namespace sim
