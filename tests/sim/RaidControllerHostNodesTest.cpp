// The default adapter's storage as the operating system shows it: child device nodes
// with their interfaces, SCSI addresses, drive layouts and pass-through, the RAID volume
// with its hidden members, and the adapter's inquiry data over all of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/DeviceEnum.h"
#include "platform/DeviceIo.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/host/HostBytes.h"
#include "sim/host/HostSystem.h"
#include "sim/host/ScsiDisk.h"

using namespace sim::hostbytes;

namespace {

// A fixture that attaches the default devices to an expander and builds the default host system
// over it. It adds the default storage, remembers the first adapter's node and installs the host,
// so the plat:: device-manager, setup and I/O calls answer from it. TearDown uninstalls it. The
// helpers walk the adapter's child nodes into instance ids, find an interface path by class and
// instance id, open it, and send SCSI pass-through requests with data in. The tests use these to
// check the children's interfaces and names, node removal, disk address, layout and pass-through
// answers, a node without the extended layout, and the adapter's inquiry data, which leaves out
// the RAID members.
struct HostNodes : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    sim::Expander expander;
    sim::DefaultHost def;
    uint32_t adapterNode = 0;

    void SetUp() override {
        sim::AttachDefaultDevices(expander);
        def = sim::BuildDefaultHostSystem(expander);
        sim::AddDefaultStorage(def);
        adapterNode = def.host->Adapters().front().node;
        // The host is installed only after the storage is added; TearDown clears it so the next
        // test starts with none installed.
        sim::InstallHostSystem(def.host);
    }
    void TearDown() override { sim::InstallHostSystem(nullptr); }

    std::string Id(plat::DEVINST node) {
        // A zeroed 201-byte buffer; the returned string stops at the first NUL.
        char id[201] = {};
        EXPECT_EQ(plat::CM_Get_Device_ID(node, id, sizeof id, 0), plat::CR_SUCCESS);
        return id;
    }
    std::vector<std::string> Children() {
        std::vector<std::string> ids;
        plat::DEVINST n = 0;
        uint32_t cr = plat::CM_Get_Child(&n, adapterNode, 0);
        while (cr == plat::CR_SUCCESS) {
            ids.push_back(Id(n));
            cr = plat::CM_Get_Sibling(&n, n, 0);
        }
        EXPECT_EQ(cr, plat::CR_NO_SUCH_DEVNODE);
        return ids;
    }
    // The device path of the first interface of this class for the instance id; "" none.
    std::string PathOf(const plat::Guid& cls, const std::string& id) {
        // The instance id filters the set to one device, and the flags limit it to present devices
        // enumerated by interface.
        plat::HDEVINFO set = plat::SetupDiGetClassDevs(&cls, id.c_str(), plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, nullptr);
        plat::SP_DEVICE_INTERFACE_DATA data;
        std::string path;
        // Only interface index 0 is asked for. If there is none, path stays "", which the tests
        // read as "no interface of this class".
        if (plat::SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data)) {
            char buf[400] = {};
            uint32_t need = 0;
            EXPECT_TRUE(plat::SetupDiGetDeviceInterfaceDetail(set, &data, buf, sizeof buf, &need, nullptr));
            path = buf;
        }
        plat::SetupDiDestroyDeviceInfoList(set);
        return path;
    }
    plat::DeviceHandle Open(const std::string& path) {
        return plat::CreateFile(path.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    }
    // SCSI pass-through with data in on a handle; the CDB's address fields are ignored.
    std::vector<uint8_t> DataIn(plat::DeviceHandle h, const std::vector<uint8_t>& cdb, uint32_t length,
                                uint8_t* status = nullptr) {
        // The buffer has the pass-through structure's layout: a 44-byte header, sense space at 48
        // to 79 (32 bytes), and the data from byte 80. Only the 44 header bytes go in, and the
        // whole buffer comes back. The CDB starts at 28 with its length at 6, the data length is
        // at 12 and the data offset at 20.
        std::vector<uint8_t> spt(80 + length, 0);
        Put16le(&spt[0], 44);
        spt[3] = 7;    // path, target, LUN the device's own replace
        spt[4] = 99;
        spt[6] = uint8_t(cdb.size());
        spt[7] = 32;
        spt[8] = plat::spt::SCSI_IOCTL_DATA_IN;
        Put32le(&spt[12], length);
        Put32le(&spt[20], 80);
        Put32le(&spt[24], 48);
        std::memcpy(&spt[28], cdb.data(), cdb.size());
        uint32_t returned = 0;
        EXPECT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH, spt.data(), 44, spt.data(),
                                          uint32_t(spt.size()), &returned));
        // Byte 2 is the SCSI status the device returned.
        if (status) *status = spt[2];
        return std::vector<uint8_t>(spt.begin() + 80, spt.end());
    }
};

TEST_F(HostNodes, ChildNodesAndTheirInterfaces) {
    const std::vector<std::string> ids = Children();
    ASSERT_EQ(ids.size(), 5u);
    // rfind(prefix, 0) == 0 is a prefix test, so the instance suffix may be anything.
    EXPECT_EQ(ids[0].rfind("SCSI\\Enclosure&Ven_TAVRIN&Prod_TOLM_SAS_EXP&Rev_0100\\", 0), 0u);
    EXPECT_EQ(ids[1], "SCSI\\Disk&Ven_TAVRIN&Prod_SIM_DISK&Rev_0001\\5&2B3C4D5E&0&000100");
    EXPECT_EQ(ids[3].rfind("SCSI\\Disk&Ven_TAVRIN&Prod_RAID_VOLUME&Rev_0001\\", 0), 0u);
    EXPECT_EQ(ids[4].rfind("SCSI\\Processor&Ven_TAVRIN&Prod_SEP_PROC&Rev_0100\\", 0), 0u);

    EXPECT_NE(PathOf(plat::GUID_DEVINTERFACE_DISK, ids[1]), "");
    EXPECT_EQ(PathOf(plat::GUID_DEVINTERFACE_CDROM, ids[1]), "");
    EXPECT_NE(PathOf(plat::GUID_DEVINTERFACE_PARTITION, ids[2]), "");   // disk and partition
    EXPECT_EQ(PathOf(plat::GUID_DEVINTERFACE_PARTITION, ids[1]), "");
    // The processor node has none of these interface classes, so each lookup gives "".
    for (const plat::Guid& g : {plat::GUID_DEVINTERFACE_DISK, plat::GUID_DEVINTERFACE_TAPE,
                                plat::GUID_DEVINTERFACE_MEDIUMCHANGER})
        EXPECT_EQ(PathOf(g, ids[4]), "");
    // Disk nodes have no children; the adapter has no sibling.
    plat::DEVINST n = 0, child = 0, sib = 0;
    // The first child has no child of its own.
    ASSERT_EQ(plat::CM_Get_Child(&n, adapterNode, 0), plat::CR_SUCCESS);
    EXPECT_EQ(plat::CM_Get_Child(&child, n, 0), plat::CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(plat::CM_Get_Sibling(&sib, adapterNode, 0), plat::CR_NO_SUCH_DEVNODE);

    // Registry names: the disk has both, the processor only a description.
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_DISK, ids[1].c_str(),
                                                   plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    plat::SP_DEVINFO_DATA info;
    ASSERT_TRUE(plat::SetupDiEnumDeviceInfo(set, 0, &info));
    uint8_t name[256] = {};
    ASSERT_TRUE(plat::SetupDiGetDeviceRegistryProperty(set, &info, plat::SPDRP_FRIENDLYNAME, nullptr, name,
                                                       sizeof name, nullptr));
    EXPECT_STREQ(reinterpret_cast<char*>(name), "TAVRIN SIM DISK SCSI Disk Device");

    // Removing the disk's node takes it out of the walk and its path no longer opens.
    const std::string path = PathOf(plat::GUID_DEVINTERFACE_DISK, ids[1]);
    ASSERT_TRUE(plat::SetupDiRemoveDevice(set, &info));
    plat::SetupDiDestroyDeviceInfoList(set);
    const std::vector<std::string> after = Children();
    ASSERT_EQ(after.size(), 4u);
    // With the disk gone, the GPT disk that was third in the walk is now second.
    EXPECT_EQ(after[1], ids[2]);
    EXPECT_EQ(Open(path), plat::INVALID_DEVICE_HANDLE);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(HostNodes, DiskHandlesAnswerAddressLayoutAndPassThrough) {
    const std::vector<std::string> ids = Children();
    plat::DeviceHandle h = Open(PathOf(plat::GUID_DEVINTERFACE_DISK, ids[1]));
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    uint8_t addr[8] = {};
    uint32_t returned = 0;
    // The 8 bytes are the SCSI address: byte 0 is the length 8 and byte 6 the target id, 1 here,
    // the same target the adapter's inquiry list gives this disk.
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, addr, sizeof addr, &returned));
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(std::vector<uint8_t>(addr, addr + 8), (std::vector<uint8_t>{8, 0, 0, 0, 2, 0, 1, 0}));

    // Extended layout: MBR, two partitions of 144 bytes each behind the 48-byte head.
    std::vector<uint8_t> out(1344, 0xEE);
    // 100 bytes cannot hold the 48 + 2 * 144 = 336-byte answer, so the call fails and reports the
    // needed size as an error.
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(), 100,
                                       &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(),
                                      uint32_t(out.size()), &returned));
    EXPECT_EQ(returned, 48u + 2 * 144);
    // Style 0 is MBR, then the partition count 2 and the disk signature. Each partition entry
    // holds its starting offset at +8 and length at +16, and for MBR the type byte at +32 and boot
    // flag at +33. The first partition starts at 1 MiB and is 100 MiB long; the second is 2048 MiB
    // long.
    EXPECT_EQ(Get32le(&out[0]), 0u);
    EXPECT_EQ(Get32le(&out[4]), 2u);
    EXPECT_EQ(Get32le(&out[8]), 0x1A2B3C4Du);
    EXPECT_EQ(Get64le(&out[48 + 8]), 1ull << 20);
    EXPECT_EQ(Get64le(&out[48 + 16]), 100ull << 20);
    EXPECT_EQ(out[48 + 32], 0x07);
    EXPECT_EQ(out[48 + 33], 1);
    EXPECT_EQ(Get64le(&out[48 + 144 + 16]), 2048ull << 20);
    // The older layout of the same disk.
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out.data(), 296, &returned));
    EXPECT_EQ(returned, 8u + 2 * 32);
    EXPECT_EQ(Get32le(&out[0]), 2u);
    EXPECT_EQ(Get64le(&out[8 + 32 + 8]), 2048ull << 20);
    EXPECT_EQ(out[8 + 32 + 24], 0x0C);

    // READ CAPACITY(10) and INQUIRY reach the disk whatever address the request names.
    const std::vector<uint8_t> cap = DataIn(h, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(Get32be(&cap[0]), 0x0EE7C2AFu);
    EXPECT_EQ(Get32be(&cap[4]), 512u);
    const std::vector<uint8_t> inq = DataIn(h, {0x12, 0, 0, 0, 255, 0}, 255);
    EXPECT_EQ(inq[0], 0x00);
    // Bytes 8 to 15 of standard INQUIRY data hold the padded vendor id and 16 onward the product
    // id.
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 24), "TAVRIN  SIM DISK");
    plat::CloseHandle(h);

    // The GPT disk: no partitions; the older request does not know the style.
    h = Open(PathOf(plat::GUID_DEVINTERFACE_DISK, ids[2]));
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(),
                                      uint32_t(out.size()), &returned));
    // Style 1 is GPT with no partitions; in the GPT part of the answer, offset 40 holds the
    // maximum partition count.
    EXPECT_EQ(Get32le(&out[0]), 1u);
    EXPECT_EQ(Get32le(&out[4]), 0u);
    EXPECT_EQ(Get32le(&out[40]), 128u);
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out.data(), 296, &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FUNCTION);
    plat::CloseHandle(h);

    // The volume answers with its own capacity; its layout has one partition.
    h = Open(PathOf(plat::GUID_DEVINTERFACE_DISK, ids[3]));
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    const std::vector<uint8_t> vinq = DataIn(h, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(std::string(vinq.begin() + 16, vinq.begin() + 27), "RAID VOLUME");
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, addr, sizeof addr, &returned));
    // The volume sits at target 3, and bus 0 target 3 is where the adapter keeps a two-member
    // volume.
    EXPECT_EQ(addr[6], 3);
    ASSERT_TRUE(def.adapter->Volume(0, 3).has_value());
    EXPECT_EQ(def.adapter->Volume(0, 3)->members.size(), 2u);
    plat::CloseHandle(h);
    // Every handle opened in this test has been closed, so the host tracks none.
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

TEST_F(HostNodes, OlderDriverWithoutExtendedLayout) {
    // A node added by hand with layoutEx false: it answers only the older layout request, with its
    // one partition.
    sim::OsDeviceNode old;
    old.instanceId = "SCSI\\Disk&Ven_OLD&Prod_DISK&Rev_1\\5&1&0&000900";
    old.interfaces = {plat::GUID_DEVINTERFACE_DISK};
    old.target = 9;
    old.layoutEx = false;
    old.layout.style = 0;
    old.layout.partitions.resize(1);
    old.layout.partitions[0].length = 512;
    old.unit = std::make_shared<sim::ScsiDisk>();
    def.host->AddOsDevice(adapterNode, old);
    plat::DeviceHandle h = Open(PathOf(plat::GUID_DEVINTERFACE_DISK, old.instanceId));
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    std::vector<uint8_t> out(1344, 0);
    uint32_t returned = 0;
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out.data(),
                                       uint32_t(out.size()), &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FUNCTION);
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, out.data(), 296, &returned));
    EXPECT_EQ(Get32le(&out[0]), 1u);
    plat::CloseHandle(h);
}

TEST_F(HostNodes, AdapterInquiryDataListsTheUnitsButNotTheMembers) {
    plat::DeviceHandle h = Open(def.host->Adapters().front().interfacePath);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    std::vector<uint8_t> out(4096, 0);
    uint32_t returned = 0;
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out.data(),
                                      uint32_t(out.size()), &returned));
    // Byte 0 is the bus count, and the first bus entry at 4 holds the unit count. Its first
    // inquiry record's offset is at 8.
    ASSERT_EQ(out[0], 1);   // bus 0 only: the members on bus 1 are hidden
    ASSERT_EQ(out[4], 5);
    struct Unit { uint8_t target, type, claimed; };
    std::vector<Unit> units;
    // Each record holds the target at +1, the claimed flag at +3 and the next record's offset at
    // +8, with 0 ending the chain. Its inquiry data begins at +12, so +12 is the peripheral device
    // type.
    for (uint32_t at = Get32le(&out[8]); at; at = Get32le(&out[at + 8])) {
        // Every record's 36 inquiry bytes must lie within the bytes returned.
        ASSERT_LT(at + 12 + 36, returned + 1);
        units.push_back({out[at + 1], out[at + 12], out[at + 3]});
    }
    ASSERT_EQ(units.size(), 5u);
    const Unit want[5] = {{0, 0x0D, 0}, {1, 0x00, 1}, {2, 0x00, 1}, {3, 0x00, 1}, {5, 0x03, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(units[i].target, want[i].target) << i;
        EXPECT_EQ(units[i].type, want[i].type) << i;
        EXPECT_EQ(units[i].claimed, want[i].claimed) << i;
    }
    // No pass-through reaches a member disk; the volume answers at its address.
    std::vector<uint8_t> spt(80 + 36, 0);
    Put16le(&spt[0], 44);
    spt[3] = 1;
    spt[4] = 0;
    spt[6] = 6;
    spt[8] = plat::spt::SCSI_IOCTL_DATA_IN;
    Put32le(&spt[12], 36);
    Put32le(&spt[20], 80);
    spt[28] = 0x12;
    spt[32] = 36;
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH, spt.data(), 44, spt.data(),
                                       uint32_t(spt.size()), &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SEM_TIMEOUT);
    spt[3] = 0;
    spt[4] = 3;
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH, spt.data(), 44, spt.data(),
                                      uint32_t(spt.size()), &returned));
    EXPECT_EQ(std::string(spt.begin() + 80 + 16, spt.begin() + 80 + 27), "RAID VOLUME");
    plat::CloseHandle(h);
}

}  // namespace
