// End to end against the simulated host system's default storage: OS devices with their
// layouts and addresses, the RAID volume with its members and hot spare, volume settings
// and the preparation of drives for a new volume.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeHost.h"
#include "NexoLib/NexoLib.h"
#include "NexoLib/NexoLibInternal.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/host/HostSystem.h"

using namespace nxtest;

namespace {

// Same little-endian 64-bit helper as in the host test.
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
// Reads a NUL-terminated string starting at p.
std::string Text(const uint8_t* p) { return reinterpret_cast<const char*>(p); }
constexpr uint64_t MiB = 1024 * 1024;

class SimStorageTest : public ::testing::Test {
protected:
    // The default host system plus its default storage must give exactly one adapter. The adapter
    // record and its id are kept for the tests.
    void SetUp() override {
        sim::AttachDefaultDevices(expander);
        bench = sim::BuildDefaultHostSystem(expander);
        sim::AddDefaultStorage(bench);
        sim::InstallHostSystem(bench.host);
        ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
        uint32_t count = 0;
        ASSERT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_OK);
        ASSERT_EQ(count, 1u);
        adapter = nexolib::Context()->adapters;
        id = adapter->head.id;
    }
    void TearDown() override {
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // The listed device whose instance id contains text.
    nexolib::DeviceRecord* Device(const char* text) {
        for (auto* d = nexolib::Context()->adapters->devices; d; d = d->next)
            if (std::strstr(d->instanceId, text)) return d;
        return nullptr;
    }
    std::vector<uint8_t> Record(nexolib::DeviceRecord* d) {
        // The 0xEE prefill makes fields the call leaves unwritten stand out. EXPECT rather than
        // ASSERT means the buffer is returned even if the call fails.
        std::vector<uint8_t> r(856, 0xEE);
        uint32_t length = 856, dev = d->head.id;
        EXPECT_EQ(NexoLibGetDeviceInfo(0, &id, &dev, r.data(), &length), NEXOLIB_OK);
        return r;
    }
    sim::Expander expander;
    sim::DefaultHost bench;
    nexolib::AdapterRecord* adapter = nullptr;
    uint32_t id = 0;
};

TEST_F(SimStorageTest, OsDevicesWithLayoutsAddressesAndRecords) {
    uint32_t n = 0;
    ASSERT_EQ(NexoLibGetDeviceCount(&id, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 5u);
    auto* ses = Device("Enclosure");
    auto* disk1 = Device("SIM_DISK&Rev_0001\\5&2B3C4D5E&0&000100");
    auto* disk2 = Device("SIM_DISK&Rev_0001\\5&2B3C4D5E&0&000200");
    auto* volume = Device("RAID_VOLUME");
    auto* processor = Device("Processor");
    ASSERT_TRUE(ses && disk1 && disk2 && volume && processor);
    EXPECT_EQ(ses->head.kind, 0x04000001u);
    EXPECT_EQ(processor->head.kind, 0x04000001u);
    EXPECT_EQ(disk1->head.kind, 0x02000001u);
    // A device type of zero is expected here, meaning a disk.
    EXPECT_EQ(disk2->deviceType, 0u);   // disk and partition interfaces: a disk

    // Layouts: MBR with two partitions, GPT without, the volume with one.
    ASSERT_EQ(disk1->partitions.count, 2u);
    EXPECT_EQ(disk1->partitions.mbrSignature, 0x1A2B3C4Du);
    EXPECT_EQ(disk1->partitions.entries[1].length, int64_t(2048 * MiB));
    EXPECT_EQ(disk1->partitions.entries[0].bootIndicator, 1);
    EXPECT_EQ(disk2->partitions.style, 1u);
    EXPECT_EQ(disk2->partitions.count, 0u);
    // A GPT disk without partitions still reports its first usable offset, 17408.
    EXPECT_EQ(disk2->partitions.firstUsableOffset, 17408);
    EXPECT_EQ(volume->partitions.count, 1u);

    // Addresses from the OS, the processor's from its inquiry unit.
    EXPECT_EQ(disk2->head.target, 2);
    EXPECT_EQ(volume->head.target, 3);
    EXPECT_EQ(processor->head.bus, 0);
    EXPECT_EQ(processor->head.target, 5);

    const auto r1 = Record(disk1);
    // Offsets 8+n index an embedded block: the address is at +20 and the name text at +56. The
    // sector count is at +296, and +312 holds the byte size, 0x0EE7C2AF * 512.
    EXPECT_EQ(Le64(&r1[8 + 20]), 0x5000C500A0000001ull);
    EXPECT_EQ(Le32(&r1[8 + 36]), 2u);
    EXPECT_EQ(Le32(&r1[8 + 296]), 0x0EE7C2AFu);
    EXPECT_EQ(Le64(&r1[8 + 312]), 0x0EE7C2AFull * 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r1[8 + 56]), 8), "SIM DISK");
    EXPECT_EQ(Text(&r1[344]), "TAVRIN SIM DISK SCSI Disk Device");
    // Offset 340 holds a volume id, zero for a plain disk; for the volume's own device it holds
    // the adapter's volume id.
    EXPECT_EQ(Le32(&r1[340]), 0u);

    // The volume's OS device: its WWID as address and the volume's id.
    const auto rv = Record(volume);
    EXPECT_EQ(Le64(&rv[8 + 20]), 0x600508E000000003ull);
    ASSERT_NE(adapter->volumes, nullptr);
    EXPECT_EQ(Le32(&rv[340]), adapter->volumes->head.id);

    const auto rp = Record(processor);
    // The processor record carries 99 at offset 332, a flag byte at 336, and fallback type text at
    // 600.
    EXPECT_EQ(Le32(&rp[332]), 99u);
    EXPECT_EQ(rp[336], 1);
    EXPECT_EQ(Text(&rp[600]), "Unknown device type");
    EXPECT_EQ(Le64(&rp[8 + 20]), 0x5000D00D00010005ull);
}

TEST_F(SimStorageTest, RaidVolumeMembersAndHotSpare) {
    uint32_t n = 0;
    ASSERT_EQ(NexoLibGetRaidVolumeCount(&id, &n), NEXOLIB_OK);
    ASSERT_EQ(n, 1u);
    std::vector<uint8_t> v(128);
    uint32_t length = 128;
    ASSERT_EQ(NexoLibGetRaidVolumeInfo(nullptr, 0, &id, 1, v.data(), &length), NEXOLIB_OK);
    // The volume's info starts at offset 4; the first four bytes hold the volume id used below for
    // member queries.
    const uint8_t* info = &v[4];
    EXPECT_EQ(info[6], 3);
    EXPECT_EQ(Le32(info + 8), 3u);   // type byte 1
    EXPECT_EQ(info[12], 1);
    EXPECT_EQ(info[24], 2);
    EXPECT_EQ(info[32], 0xA0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 56), 7), "SIMVOL0");
    EXPECT_EQ(Le64(info + 88), 0x600508E000000003ull);
    EXPECT_EQ(Le32(&v[100]), 28u);

    uint32_t vid = Le32(&v[0]);
    ASSERT_EQ(NexoLibGetRaidPhysDiskCount(&vid, &n), NEXOLIB_OK);
    ASSERT_EQ(n, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        std::vector<uint8_t> m(464);
        length = 464;
        ASSERT_EQ(NexoLibGetRaidPhysDiskInfo(nullptr, i, &vid, 1, m.data(), &length), NEXOLIB_OK);
        EXPECT_EQ(m[4 + 4], i);      // physical-disk number
        EXPECT_EQ(m[4 + 6], 1);      // bus
        EXPECT_EQ(m[4 + 7], i);      // target
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[4 + 42]), 8), "TAVRIN  ");
        // The member's device block at offset 144 uses the same layout as the device record's
        // block at offset 8: address at +20, sector count at +296 and name at +56.
        const uint8_t* block = &m[144];
        EXPECT_EQ(Le64(block + 20), 0x5000C500A0000010ull + i);
        EXPECT_EQ(Le32(block + 296), 0x0EE7C2AFu);
        EXPECT_EQ(Le32(block + 304), 512u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 56), 8), "SIM DISK");
    }
    const auto* spare = adapter->hotSpares;
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->physDiskNumber, 2);
    EXPECT_EQ(spare->hotSparePool, 1);
    // Exactly one hot spare is listed.
    EXPECT_EQ(spare->next, nullptr);

    // Settings reach the firmware's volume.
    std::vector<uint8_t> settings(96, 0);
    // The settings buffer supplies flags at offset 14, the hot spare pool at 12, the scrub rate at
    // 25 and the resync rate at 26. The check below reads them back from the firmware's own
    // volume.
    SetLe16(&settings[14], 0x0005);
    settings[12] = 2;
    settings[25] = 40;
    settings[26] = 60;
    ASSERT_EQ(NexoLibSetRaidVolumeConfig(&vid, settings.data(), 96), NEXOLIB_OK);
    const auto fv = bench.adapter->Volume(0, 3);
    ASSERT_TRUE(fv.has_value());
    // Only the bits under mask 0x801F are compared with the flags sent.
    EXPECT_EQ(fv->settings & 0x801F, 0x0005);
    EXPECT_EQ(fv->hotSparePool, 2);
    EXPECT_EQ(fv->scrubRate, 40);
    EXPECT_EQ(fv->resyncRate, 60);
}

TEST_F(SimStorageTest, CreateRaidVolumeRefusesDataAndRemovesFreeDrives) {
    auto* disk1 = Device("000100");
    auto* disk2 = Device("000200");
    // The second disk is listed first. The first disk has MBR partitions, so the two-drive call is
    // refused with NEXOLIB_PARTITION_FOUND and nothing is removed.
    uint32_t ids[2] = {disk2->head.id, disk1->head.id};
    uint32_t* list[2] = {&ids[0], &ids[1]};
    uint8_t params[16] = {};
    params[9] = 0xFF;
    EXPECT_EQ(NexoLibCreateRaidVolume(&id, list, 2, params), NEXOLIB_PARTITION_FOUND);
    const plat::DEVINST node2 = disk2->devInfo.DevInst;
    EXPECT_FALSE(bench.host->OsDevice(node2)->removed);
    // With only the partitionless second disk the call succeeds, and its OS device node is marked
    // removed.
    EXPECT_EQ(NexoLibCreateRaidVolume(&id, list, 1, params), NEXOLIB_OK);
    EXPECT_TRUE(bench.host->OsDevice(node2)->removed);
    uint32_t count = 0, n = 0;
    ASSERT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_OK);
    // The id is read again from the adapter list after the recount, before the devices are
    // counted.
    id = nexolib::Context()->adapters->head.id;
    ASSERT_EQ(NexoLibGetDeviceCount(&id, &n), NEXOLIB_OK);
    // Removing the drive leaves four of the five devices.
    EXPECT_EQ(n, 4u);
}

// A SAS adapter removed from the system before the default one: it answers its IOC facts
// as gone, and discovery passes over it and discovers the default adapter fully.
TEST(SimStorageDiscovery, GoneAdapterIsPassedOverAndTheNextOneIsDiscovered) {
    sim::Expander expander;
    sim::AttachDefaultDevices(expander);
    auto host = std::make_shared<sim::HostSystem>();
    auto removed = std::make_shared<sim::AdapterFirmware>();
    // The removed adapter is added first, with one disk, and then answers as gone. The default
    // adapter with its storage follows.
    const uint32_t removedNode = host->AddSasAdapter(removed);
    sim::OsDeviceNode disk;
    disk.instanceId = "SCSI\\Disk&Ven_TAVRIN&Prod_SIM_DISK&Rev_0001\\5&1A2B3C4D&0&000100";
    disk.interfaces = {plat::GUID_DEVINTERFACE_DISK};
    disk.target = 1;
    host->AddOsDevice(removedNode, disk);
    removed->SetDeviceGone(true);
    sim::DefaultHost bench;
    bench.host = host;
    bench.adapter = std::make_shared<sim::AdapterFirmware>();
    host->AddSasAdapter(bench.adapter);
    sim::AddDefaultStorage(bench);
    sim::InstallHostSystem(host);
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);

    uint32_t count = 0;
    EXPECT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_OK);
    ASSERT_EQ(count, 2u);
    nexolib::AdapterRecord* gone = nexolib::Context()->adapters;
    nexolib::AdapterRecord* live = gone->next;
    // The gone adapter stays in the list, first, with its own kind value and no devices.
    EXPECT_EQ(gone->head.kind, 0x01010001u);
    EXPECT_EQ(gone->devices, nullptr);
    uint32_t id = live->head.id, n = 0;
    ASSERT_EQ(NexoLibGetDeviceCount(&id, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(NexoLibGetRaidVolumeCount(&id, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_NE(live->hotSpares, nullptr);
    bool marked = false;
    // At least one device of the live adapter must carry the id of its first volume.
    for (auto* d = live->devices; d; d = d->next) marked = marked || d->raidVolumeId == live->volumes->head.id;
    EXPECT_TRUE(marked);   // the volume's OS device
    NexoLibInit();
    sim::InstallHostSystem(nullptr);
}

}  // namespace
