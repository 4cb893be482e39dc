// OS devices behind an adapter: classification, layouts and addresses, inquiry matching,
// the failure paths of the walk and the public device record.
#include <cstring>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Checks how discovery finds and describes the OS devices below an adapter, using a scripted
// adapter and host. SetUp adds one adapter whose firmware answers the SAS device page for every
// address. The helpers read the device list either from the library context (Device) or through
// the public calls (DeviceCount, Record). Each test scripts devices, runs Discover, then inspects
// both views and the host calls recorded. Le64 joins two little-endian 32-bit reads.
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

class OsDeviceTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        fw = &AddAdapter();
        fw->pages[{15, 0, 0x12}] = PatternPage(36);   // SAS device page 0 for every address
        // Counts the device information sets already open, so later checks see only what discovery
        // leaves open.
        baseSets = plat::OpenDeviceInfoSetCount();
    }
    uint32_t Adapter() const { return nexolib::Context()->adapters->head.id; }
    nexolib::DeviceRecord* Device(uint32_t index) {
        nexolib::DeviceRecord* d = nexolib::Context()->adapters->devices;
        // Returns null when the list is shorter than index.
        for (uint32_t i = 0; d && i < index; ++i) d = d->next;
        return d;
    }
    uint32_t DeviceCount() {
        // n starts at 0xFFFF so a call that succeeds without writing the count cannot pass as
        // zero.
        uint32_t id = Adapter(), n = 0xFFFF;
        EXPECT_EQ(NexoLibGetDeviceCount(&id, &n), NEXOLIB_OK);
        return n;
    }
    std::vector<uint8_t> Record(uint32_t index, int expect = NEXOLIB_OK) {
        // Filled with 0xEE so bytes the library leaves unwritten stand out.
        std::vector<uint8_t> r(856, 0xEE);
        uint32_t id = Adapter(), length = 856;
        EXPECT_EQ(NexoLibGetDeviceInfo(index, &id, nullptr, r.data(), &length), expect) << index;
        return r;
    }
    // A disk with an empty partition table.
    ScriptedDevice& AddDisk(const std::string& instanceId, uint8_t target) {
        // A disk interface, an empty MBR layout and inquiry device type 0 let the device pass the
        // layout query as a disk.
        auto& d = AddOsDevice(instanceId, {plat::GUID_DEVINTERFACE_DISK});
        d.target = target;
        d.layoutEx = MbrLayoutEx({});
        d.inquiry = InquiryBytes(0, "TAVRIN", "SIM DISK", "0001");
        return d;
    }
    ScriptedAdapter* fw = nullptr;
    size_t baseSets = 0;
};

const char kProcessorId[] = "SCSI\\Processor&Ven_TAVRIN&Prod_SIM_SES&Rev_0001\\5&1A2B&0&000300";

TEST_F(OsDeviceTest, AdapterWithoutChildNodes) {
    ASSERT_EQ(Discover(), 1u);
    EXPECT_EQ(DeviceCount(), 0u);
    EXPECT_TRUE(debug.Contains("NEXOLIB: No child devices on adapter " + std::to_string(Adapter())));
    uint32_t id = Adapter(), n = 0;
    uint32_t unknown = 0x01FFFFFF;
    EXPECT_EQ(NexoLibGetDeviceCount(&unknown, &n), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(NexoLibGetDeviceCount(&id, nullptr), NEXOLIB_FAILED);
}

// Devices are listed in the order added, and each type follows the first interface class matched,
// with the disk class tried before the partition class.
TEST_F(OsDeviceTest, InterfaceClassesDecideTheTypeInTableOrder) {
    using namespace plat;
    struct Case {
        std::vector<Guid> classes;
        uint32_t kind, type;
    } cases[] = {
        {{GUID_DEVINTERFACE_PARTITION, GUID_DEVINTERFACE_DISK}, 0x02, 0},   // disk is tried first
        {{GUID_DEVINTERFACE_CDROM}, 0x02, 5},
        {{GUID_DEVINTERFACE_PARTITION}, 0x02, 99},
        {{GUID_DEVINTERFACE_TAPE}, 0x02, 1},
        {{GUID_DEVINTERFACE_WRITEONCEDISK}, 0x02, 4},
        {{GUID_DEVINTERFACE_MEDIUMCHANGER}, 0x02, 8},
        {{GUID_DEVINTERFACE_CDCHANGER}, 0x02, 8},
        {{}, 0x04, 99},
    };
    // Empty inquiry data leaves the class-less last device unmatched, so its bus, target and LUN
    // stay zero.
    fw->inquiryData = BusInfo({});
    uint8_t target = 1;
    for (const auto& c : cases) {
        auto& d = AddOsDevice("SCSI\\Thing&Ven_X\\" + std::to_string(target), c.classes);
        d.bus = 1;
        d.target = target++;
        d.lun = 2;
        d.layoutEx = MbrLayoutEx({});
    }
    ASSERT_EQ(Discover(), 1u);
    ASSERT_EQ(DeviceCount(), std::size(cases));
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        const auto r = Record(i);
        // The record id's top byte is the kind: 0x02 for a device with an interface class, 0x04
        // for one without.
        EXPECT_EQ(Le32(&r[0]) >> 24, cases[i].kind) << i;
        // Type at offset 332: disk 0, CD-ROM 5, tape 1, write-once 4, either changer 8, else 99,
        // and only 99 sets byte 336.
        EXPECT_EQ(Le32(&r[332]), cases[i].type) << i;
        EXPECT_EQ(r[336], cases[i].type == 99 ? 1 : 0) << i;
        const bool bare = cases[i].kind == 0x04;
        EXPECT_EQ(r[12], bare ? 0 : 1) << i;                 // bus, target, LUN from the OS
        EXPECT_EQ(r[13], bare ? 0 : i + 1) << i;
        EXPECT_EQ(Le32(&r[16]), bare ? 0u : 2u) << i;
        // Only the disk type has its partition layout read.
        EXPECT_EQ(Device(i)->partitions.present, cases[i].type == 0 ? 1 : 0) << i;
        if (cases[i].type == 99) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[600])), "Unknown device type");
        }
    }
}

TEST_F(OsDeviceTest, DeviceRecordOfADiskOnASasAdapter) {
    auto& disk = AddDisk("SCSI\\Disk&Ven_TAVRIN&Prod_SIM_DISK\\1", 9);
    disk.bus = 3;
    disk.lun = 1;
    disk.lastLba = 0x3FFFFFFF;   // 512 GiB: the product needs 64 bits
    AddDisk("SCSI\\Disk&Ven_TAVRIN&Prod_SIM_DISK\\2", 10);
    // The friendly name is set on the first node and the description on the second, so the second
    // record shows the fallback.
    host.FindNode(DeviceNodeOf(0))->friendlyName = "TAVRIN SIM DISK SCSI Disk Device";
    host.FindNode(DeviceNodeOf(1))->description = "Disk drive";
    std::vector<uint8_t> sasPage = PatternPage(36, 0x30);
    // This addressed page overrides SetUp's page for the first disk, and its own pattern shows
    // where the SAS address is read from.
    fw->addressedPages[{{15, 0, 0x12}, 0x10000309}] = sasPage;
    ASSERT_EQ(Discover(), 1u);
    // After the clear only the record query's own commands remain, which shows the record is built
    // when queried.
    host.calls.clear();

    const auto r = Record(0);
    EXPECT_EQ(Le32(&r[0]), Device(0)->head.id);
    EXPECT_EQ(Le32(&r[4]), 0u);
    // The address block starts at offset 8 and gives its length, 320, so the next field sits at 8
    // + 320 = 328.
    const uint8_t* b = &r[8];
    EXPECT_EQ(Le32(b), 320u);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[5], 9);
    EXPECT_EQ(Le32(b + 8), 1u);
    EXPECT_EQ(Le64(b + 20), Le64(&sasPage[12]));   // SAS address, page bytes 12-19
    EXPECT_EQ(Le32(b + 36), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 48), 8), "TAVRIN  ");
    // These come from READ CAPACITY: the last LBA and block size, and at 312 their 64-bit product,
    // 0x3FFFFFFF * 512 = 0x7FFFFFFE00.
    EXPECT_EQ(Le32(b + 296), 0x3FFFFFFFu);
    EXPECT_EQ(Le32(b + 304), 512u);
    EXPECT_EQ(Le64(b + 312), 0x3FFFFFFFull * 512);
    // This is the rest of the record, 856 - 328 = 528 bytes.
    EXPECT_EQ(Le32(&r[328]), 528u);
    EXPECT_EQ(Le32(&r[332]), 0u);
    EXPECT_EQ(r[336], 0);
    EXPECT_EQ(Le32(&r[340]), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[344])), "TAVRIN SIM DISK SCSI Disk Device");
    EXPECT_EQ(r[600], 0);   // the description only when the friendly name fails

    // The commands sent: READ CAPACITY(10) then INQUIRY with 255 bytes.
    std::vector<IoctlCall> spt;
    for (auto& c : host.calls)
        if (c.code == plat::IOCTL_SCSI_PASS_THROUGH) spt.push_back(c);
    ASSERT_EQ(spt.size(), 2u);
    // In the pass-through input the CDB length is at 6, the data length at 12 and the CDB at 28,
    // so INQUIRY's allocation length (CDB byte 4) is byte 32.
    EXPECT_EQ(spt[0].in[28], 0x25);
    EXPECT_EQ(spt[0].in[6], 10);
    EXPECT_EQ(Le32(&spt[0].in[12]), 8u);
    EXPECT_EQ(spt[1].in[28], 0x12);
    EXPECT_EQ(spt[1].in[6], 6);
    EXPECT_EQ(spt[1].in[32], 255);
    EXPECT_EQ(Le32(&spt[1].in[12]), 255u);

    debug.Clear();
    const auto second = Record(1);
    // The second disk has no friendly name: offset 344 stays empty, the description fills 600, and
    // the failed lookup is traced.
    EXPECT_EQ(second[344], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&second[600])), "Disk drive");
    EXPECT_TRUE(debug.Contains("NEXOLIB: SetupDiGetDeviceRegistryProperty SPDRP_FRIENDLYNAME error: 13"));

    // Lookups, short lengths, a failing command.
    std::vector<uint8_t> part(856, 0xEE);
    // A device id overrides the index, and a length of 100 copies just 100 bytes and stays 100.
    uint32_t id = Adapter(), dev = Device(1)->head.id, length = 100;
    ASSERT_EQ(NexoLibGetDeviceInfo(0, &id, &dev, part.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(length, 100u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 100, second.begin()));
    EXPECT_EQ(part[100], 0xEE);
    Record(2, NEXOLIB_OBJECT_NOT_FOUND);
    uint32_t unknown = 0x02FFFFFF, noAdapter = 0x01FFFFFF;
    EXPECT_EQ(NexoLibGetDeviceInfo(0, &id, &unknown, part.data(), &length), NEXOLIB_OBJECT_NOT_FOUND);
    EXPECT_EQ(NexoLibGetDeviceInfo(0, &noAdapter, nullptr, part.data(), &length), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(NexoLibGetDeviceInfo(0, &id, nullptr, nullptr, &length), NEXOLIB_FAILED);
    // A SCSI status on the first disk now fails its record, since the commands are sent again for
    // each query.
    disk.scsiStatus = 2;
    Record(0, NEXOLIB_FAILED);
}

TEST_F(OsDeviceTest, AddressKindByProductClass) {
    auto& disk = AddDisk("SCSI\\Disk&Ven_A\\1", 6);
    disk.bus = 2;
    disk.lun = 3;
    const std::vector<uint8_t> fcPage = PatternPage(36, 0x50);
    fw->addressedPages[{{6, 0, 0}, 0x01000206}] = fcPage;
    std::vector<uint8_t> volume1 = PatternPage(80, 0x70);
    // Product 0x0100 gives kind 1 with the OS address packed as 0x020603 from bus 2, target 6 and
    // LUN 3. 0x1010 gives kind 3 from the FC page. 0x2010 gives kind 2 from the SAS page, else
    // from volume page 1's WWID, else INVALID_PAGE. 0x3010 gives kind 0 with no address.
    struct Case {
        uint16_t product;
        bool sasPage, volumePage;
        int status;
        uint32_t kind;
        uint64_t address;
    } cases[] = {
        {0x0100, true, false, NEXOLIB_OK, 1, 0x020603},
        {0x1010, true, false, NEXOLIB_OK, 3, Le64(&fcPage[4])},
        {0x2010, true, false, NEXOLIB_OK, 2, Le64(&PatternPage(36)[12])},
        {0x2010, false, true, NEXOLIB_OK, 2, Le64(&volume1[64])},   // a volume: its WWID
        {0x2010, false, false, NEXOLIB_CONFIG_INVALID_PAGE, 0, 0},
        {0x3010, false, false, NEXOLIB_OK, 0, 0},
    };
    for (const auto& c : cases) {
        fw->productId = c.product;
        // Only the case's own pages answer, while the FC page, kept in addressedPages, stays for
        // every case.
        fw->pages.clear();
        fw->addressedPages.erase({{8, 1, 0}, 0x0206});
        if (c.sasPage) fw->pages[{15, 0, 0x12}] = PatternPage(36);
        if (c.volumePage) fw->addressedPages[{{8, 1, 0}, 0x0206}] = volume1;
        ASSERT_EQ(Discover(), 1u);
        const auto r = Record(0, c.status);
        if (c.status != NEXOLIB_OK) continue;
        EXPECT_EQ(Le32(&r[8 + 36]), c.kind) << std::hex << c.product;
        EXPECT_EQ(Le64(&r[8 + 20]), c.address) << std::hex << c.product;
        // The FC kind also carries page bytes 12-19 at block offset 28.
        if (c.kind == 3) {
            EXPECT_EQ(Le64(&r[8 + 28]), Le64(&fcPage[12]));
        }
    }
}

TEST_F(OsDeviceTest, DriveLayoutsWithFallbackGrowthAndRefusal) {
    auto& ex = AddDisk("SCSI\\Disk&Ven_A\\1", 1);
    ex.layoutEx = MbrLayoutEx({0x100000, 0, 0x200000000ull, 1, 2, 3, 4, 5, 6, 7});   // 1488 bytes
    auto& old = AddDisk("SCSI\\Disk&Ven_A\\2", 2);
    old.layoutEx.clear();   // the driver knows only the older request
    old.layout = MbrLayout({0x4000, 0});
    ASSERT_EQ(Discover(), 1u);
    // The extended request keeps all ten entries and the MBR signature, and the second disk's
    // older answer fills the same structure.
    const auto& a = Device(0)->partitions;
    ASSERT_EQ(a.count, 10u);
    EXPECT_EQ(a.style, 0u);
    EXPECT_EQ(a.mbrSignature, 0x12345678u);
    EXPECT_EQ(a.entries[2].length, 0x200000000ll);
    EXPECT_EQ(a.entries[2].startingOffset, 0x300000ll);
    EXPECT_EQ(a.entries[0].mbrType, 0x07);
    const auto& b = Device(1)->partitions;
    ASSERT_EQ(b.count, 2u);
    EXPECT_EQ(b.entries[0].length, 0x4000);
    std::vector<uint32_t> sizes;
    for (auto& c : host.calls)
        if (c.code == plat::IOCTL_DISK_GET_DRIVE_LAYOUT_EX || c.code == plat::IOCTL_DISK_GET_DRIVE_LAYOUT)
            sizes.push_back(c.outLength);
    // The first disk's extended request grows from 1344 to 2496 bytes because its answer needs
    // 1488. The second disk's fails at 1344, and the older request follows with 296.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1344, 2496, 1344, 296}));

    // Answers the library refuses; the disk is not listed and nothing stays open.
    struct Case {
        std::vector<uint8_t> layoutEx, layout;
        uint32_t error;
        const char* trace;
    } cases[] = {
        {std::vector<uint8_t>(40, 0), {}, 0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX error: 13"},
        {MbrLayoutEx({1, 2}), {}, 0, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX error: 13"},   // count 3, two entries
        {{}, MbrLayout({1}), 0, "IOCTL_DISK_GET_DRIVE_LAYOUT error: 13"},          // count 2, one entry
        {{}, {}, 0, "IOCTL_DISK_GET_DRIVE_LAYOUT error: 1"},
        {MbrLayoutEx({}), {}, plat::ERROR_GEN_FAILURE, "IOCTL_DISK_GET_DRIVE_LAYOUT_EX error: 31"},
    };
    // These are patched after construction so each layout claims one entry more than it carries.
    cases[1].layoutEx[4] = 3;
    cases[2].layout[0] = 2;
    // Only the first disk gets a refused layout, yet no device is listed, so one refusal ends the
    // walk.
    for (const auto& c : cases) {
        ex.layoutEx = c.layoutEx;
        ex.layout = c.layout;
        ex.layoutError = c.error;
        debug.Clear();
        EXPECT_EQ(Discover(0, NEXOLIB_OS_ERROR), 1u);
        EXPECT_TRUE(debug.Contains(std::string("NEXOLIB: ") + c.trace)) << c.trace;
        EXPECT_EQ(DeviceCount(), 0u);
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
        // Every device handle and device set is closed on these failure paths.
        EXPECT_EQ(plat::OpenDeviceInfoSetCount(), baseSets + 1);   // the adapter set alone
    }
}

TEST_F(OsDeviceTest, ProcessorsWithoutInterfaceTakeTheAddressOfTheirInquiryUnit) {
    // The first three ids name the same vendor, product and revision as the unit at target 3, with
    // underscores standing for the inquiry's spaces.
    const std::string ids[] = {
        kProcessorId,
        "SCSI\\Processor&Ven_TAVRIN&Prod_SIM_SES&Rev_0001\\5&1A2B&0&000301",   // same ids: same unit
        "scsi\\PROCESSOR&VEN_tavrin&PROD_sim_ses&REV_0001\\5&1A2B&0&000302",   // letter case ignored
        "SCSI\\Processor&Ven_TAVRIN&Prod_CLAIMED&Rev_0001\\5&1A2B&0&000400",   // only a claimed unit
        "SCSI\\Disk&Ven_TAVRIN&Prod_DISKUNIT&Rev_0001\\5&1A2B&0&000500",       // not a processor id
        "SCSI\\Processor&Ven_TAVRIN&Prod_SHORT&Rev_0001\\5&1A2B&0&000600",     // unit's inquiry too short
        "SCSI\\Processor&Ven_TAVRIN&Prod_OTHER_BUS&Rev_0002\\5&1A2B&0&010700",
        "SCSI\\Processor&Ven_TAVRIN&Prod_NOBODY&Rev_0001\\5&1A2B&0&000800",
    };
    for (const auto& id : ids) AddOsDevice(id, {});
    std::vector<uint8_t> shortInquiry = InquiryBytes(3, "TAVRIN", "SHORT", "0001");
    shortInquiry.resize(35);
    // Each unit gives bus, target, LUN, a claimed flag and inquiry bytes. The claimed unit, the
    // 35-byte inquiry and the Disk id are left unmatched.
    std::vector<InquiryUnit> units = {
        {0, 3, 0, false, InquiryBytes(3, "TAVRIN", "SIM SES", "0001")},
        {0, 4, 0, true, InquiryBytes(3, "TAVRIN", "CLAIMED", "0001")},
        {0, 5, 0, false, InquiryBytes(0, "TAVRIN", "DISKUNIT", "0001")},
        {0, 6, 0, false, shortInquiry},
        {1, 7, 2, false, InquiryBytes(3, "TAVRIN", "OTHER BUS", "0002")},
    };
    for (int i = 0; i < 100; ++i)   // push the answer past the first 4096 bytes
        units.push_back({0, uint8_t(20 + i), 0, false, InquiryBytes(1, "TAVRIN", "TAPE", "0001")});
    fw->inquiryData = BusInfo(units);
    ASSERT_GT(fw->inquiryData.size(), 4096u);
    ASSERT_EQ(Discover(), 1u);
    // Unmatched devices keep bus, target and LUN at zero.
    struct Expect { uint16_t bus, target; uint32_t lun; } expect[] = {
        {0, 3, 0}, {0, 3, 0}, {0, 3, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 7, 2}, {0, 0, 0},
    };
    for (uint32_t i = 0; i < std::size(expect); ++i) {
        const auto& h = Device(i)->head;
        EXPECT_EQ(h.kind, 0x04000001u) << i;
        EXPECT_EQ(h.bus, expect[i].bus) << i;
        EXPECT_EQ(h.target, expect[i].target) << i;
        EXPECT_EQ(h.lun, expect[i].lun) << i;
    }
    std::vector<uint32_t> sizes;
    for (auto& c : host.calls)
        if (c.code == plat::IOCTL_SCSI_GET_INQUIRY_DATA) sizes.push_back(c.outLength);
    // The 4096-byte inquiry query is too small, so it is repeated once with 8192 bytes.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 8192}));

    // Bus info whose counts and offsets point past the bytes returned matches nothing.
    std::vector<uint8_t> bad = BusInfo({units[0]});
    bad[0] = 200;                          // buses beyond the answer
    SetLe32(&bad[4 + 4], 0x7FFFFFF0);      // bus 0's first unit far outside
    fw->inquiryData = bad;
    ASSERT_EQ(Discover(), 1u);
    // Out-of-range counts and offsets leave even the first device, which matched before, at target
    // 0.
    EXPECT_EQ(Device(0)->head.target, 0);

    // Id parsing alone.
    nexolib::ScsiIds parsed;
    ASSERT_TRUE(nexolib::ParseScsiHardwareId("SCSI\\Processor&Ven_A_B&Prod_LONGER_THAN_SIXTEEN_CHARS&Rev_12345\\x",
                                             &parsed));
    EXPECT_STREQ(parsed.vendor, "A B");
    // Underscores become spaces, the product is cut to 16 characters and the revision to 4.
    EXPECT_STREQ(parsed.product, "LONGER THAN SIXT");
    EXPECT_STREQ(parsed.revision, "1234");
    // These are rejected: a class other than exactly Processor, a missing Rev field, and a prefix
    // other than SCSI.
    EXPECT_FALSE(nexolib::ParseScsiHardwareId("SCSI\\ProcessorX&Ven_A&Prod_B&Rev_C\\x", &parsed));
    EXPECT_FALSE(nexolib::ParseScsiHardwareId("SCSI\\Processor&Ven_A&Prod_B\\x", &parsed));
    EXPECT_FALSE(nexolib::ParseScsiHardwareId("USB\\Processor&Ven_A&Prod_B&Rev_C\\x", &parsed));
}

TEST_F(OsDeviceTest, FailuresEndTheWalkAndLeaveOnlyCompleteRecords) {
    fw->inquiryData = BusInfo({});
    AddDisk("SCSI\\Disk&Ven_A\\1", 1);
    AddDisk("SCSI\\Disk&Ven_A\\2", 2);
    using plat::DeviceCall;
    // Each case fails the named call once skip earlier calls of that kind have succeeded. It then
    // checks the status, the devices that survive and the kind of the first.
    struct Case {
        DeviceCall call;
        uint32_t error;
        unsigned skip;
        int status;
        uint32_t devices;
        const char* trace;
        uint32_t firstKind;
    } cases[] = {
        {DeviceCall::CM_Get_Child, plat::CR_FAILURE, 0, NEXOLIB_OS_ERROR, 0, "CM_Get_Child error: 19", 0},
        {DeviceCall::CM_Get_Device_ID, plat::CR_FAILURE, 1, NEXOLIB_FAILED, 0, "CM_Get_Device_ID error: 19", 0},
        {DeviceCall::CM_Get_Device_ID, plat::CR_FAILURE, 2, NEXOLIB_FAILED, 1, "CM_Get_Device_ID error: 19", 2},
        {DeviceCall::CM_Get_Sibling, plat::CR_FAILURE, 0, NEXOLIB_OS_ERROR, 1, "CM_Get_Sibling error: 19", 2},
        {DeviceCall::CreateFile, plat::ERROR_ACCESS_DENIED, 1, NEXOLIB_OS_ERROR, 0, "CreateFile error: 5", 0},
        {DeviceCall::DeviceIoControl, plat::ERROR_GEN_FAILURE, 2, NEXOLIB_OS_ERROR, 0,
         "IOCTL_SCSI_GET_ADDRESS error: 31", 0},
        {DeviceCall::SetupDiGetDeviceInterfaceDetail, plat::ERROR_GEN_FAILURE, 1, NEXOLIB_OS_ERROR, 0,
         "SetupDiGetDeviceInterfaceDetail error: 31", 0},
        // A failing class query is taken as no interface (and inquiry matching runs).
        {DeviceCall::SetupDiGetClassDevs, plat::ERROR_ACCESS_DENIED, 2, NEXOLIB_OK, 2,
         "SetupDiGetClassDevs error: 5", 4},
        {DeviceCall::SetupDiEnumDeviceInterfaces, plat::ERROR_GEN_FAILURE, 1, NEXOLIB_OK, 2,
         "SetupDiEnumDeviceInterfaces error: 31", 4},
    };
    for (const auto& c : cases) {
        debug.Clear();
        plat::ClearDeviceCallFaults();
        plat::FailNextDeviceCall(c.call, c.error, c.skip);
        EXPECT_EQ(Discover(0, c.status), 1u) << c.trace;
        EXPECT_TRUE(debug.Contains(std::string("NEXOLIB: ") + c.trace)) << c.trace;
        EXPECT_EQ(DeviceCount(), c.devices) << c.trace;
        if (c.devices) {
            EXPECT_EQ(Device(0)->head.kind >> 24, c.firstKind) << c.trace;
        }
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u) << c.trace;
        size_t withSets = 0;
        // Each surviving device that holds an information set keeps it open, besides the adapter's
        // one.
        for (uint32_t i = 0; i < c.devices; ++i) withSets += Device(i)->devInfoSet != nullptr;
        EXPECT_EQ(plat::OpenDeviceInfoSetCount(), baseSets + 1 + withSets) << c.trace;
    }

    // Every allocation of the walk failing in turn.
    plat::ClearDeviceCallFaults();
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    // Counts the allocations of one clean walk.
    const uint64_t before = plat::HeapAllocationCount();
    ASSERT_EQ(Discover(), 1u);
    const uint64_t allocations = plat::HeapAllocationCount() - before;
    for (uint64_t k = 0; k < allocations; ++k) {
        plat::FailHeapAllocation(static_cast<unsigned>(k));
        uint32_t count = 0;
        // The count call runs discovery again with allocation k failing, and that failure must
        // surface as NEXOLIB_NO_MEMORY.
        const int st = NexoLibGetAdapterCount(&count, 0);
        plat::ClearHeapFailures();
        EXPECT_EQ(st, NEXOLIB_NO_MEMORY) << k;
        if (count == 0) continue;
        size_t n = 0;
        // Devices left behind must be complete, each with an interface path and a read layout.
        for (auto* d = nexolib::Context()->adapters->devices; d; d = d->next, ++n) {
            EXPECT_NE(d->interfacePath, nullptr) << k;
            EXPECT_EQ(d->partitions.present, 1) << k;
        }
        EXPECT_EQ(plat::OpenDeviceInfoSetCount(), baseSets + 1 + n) << k;
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u) << k;
    }
}

}  // namespace
