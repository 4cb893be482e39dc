// Adapter discovery: the status table, faults of each system call, the public record.
#include <cstring>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Helpers over the system's node list and the context's adapter list. KindOf and IndexOf walk
// index steps down the adapter list. When it is shorter they give 0 and 0xFFFFFFFF.
class DiscoveryTest : public LibTest {
protected:
    void AddNode(const std::string& instanceId, const std::string& path = "") {
        host.AddAdapterNode(instanceId, path);
    }
    uint32_t KindOf(uint32_t index) {
        nexolib::AdapterRecord* a = nexolib::Context()->adapters;
        for (uint32_t i = 0; a && i < index; ++i) a = a->next;
        return a ? a->head.kind : 0;
    }
    uint32_t IndexOf(uint32_t index) {
        nexolib::AdapterRecord* a = nexolib::Context()->adapters;
        for (uint32_t i = 0; a && i < index; ++i) a = a->next;
        return a ? a->head.index : 0xFFFFFFFF;
    }
};

// With no node at all discovery finds nothing but still traces its start.
TEST_F(DiscoveryTest, NoScsiAdaptersFindsNothing) {
    EXPECT_EQ(Discover(0), 0u);
    EXPECT_TRUE(debug.Contains("NEXOLIB: Starting adapter discovery"));
}

// Legacy nodes are skipped in either letter case, and so is a PCI node with a different vendor id.
// The adapter after them keeps index 3, its position counting the skipped nodes, and the plain
// adapter kind 0x01000001. A node of another bus after the first adapter ends discovery with
// NEXOLIB_OS_ERROR, so the adapter added after it is not listed.
TEST_F(DiscoveryTest, SkipsLegacyAndForeignNodesAndStopsAtUnknownOnes) {
    AddNode("ROOT\\LEGACY_SOMETHING\\0000");
    AddNode("root\\legacy_other\\0001");
    AddNode("PCI\\VEN_8086&DEV_2922&SUBSYS_00000000&REV_02\\3&1&0", "\\\\.\\Scsi9:");
    AddAdapter(0x0A40);
    EXPECT_EQ(Discover(0), 1u);
    EXPECT_EQ(IndexOf(0), 3u);   // position in the system's list
    EXPECT_EQ(KindOf(0), 0x01000001u);
    EXPECT_TRUE(debug.Contains("NEXOLIB: Performing discovery on adapter 3"));

    AddNode("USB\\VID_1234&PID_5678\\1");
    AddAdapter(0x0A41);
    EXPECT_EQ(Discover(0, NEXOLIB_OS_ERROR), 1u);   // the adapter before the unknown node stays
}

// A node with the maker's vendor id but device id 0x0999 stops discovery with
// NEXOLIB_UNKNOWN_DEVICE_ID, after the first adapter is listed.
TEST_F(DiscoveryTest, UnknownDeviceIdOfTheMakerEndsDiscovery) {
    AddAdapter(0x0A40);
    AddNode(MakerPciId(0x0999, 7), "\\\\.\\Scsi7:");
    AddAdapter(0x0A41);
    EXPECT_EQ(Discover(0, NEXOLIB_UNKNOWN_DEVICE_ID), 1u);
}

// The PCI id is matched regardless of case, and the scripted firmware answers on the node's path.
TEST_F(DiscoveryTest, LowerCasePciIdsAreAccepted) {
    host.AddAdapterNode("pci\\ven_1f0c&dev_0a40&subsys_00011f0c&rev_01\\4&1&0", "\\\\.\\Scsi0:");
    ScriptedAdapter fw;
    host.SetHandler("\\\\.\\Scsi0:", fw.Handler());
    EXPECT_EQ(Discover(0), 1u);
}

// Flags without the top bit 0x80000000 keep every family: 0 and 0x01000000 both give 4. With it,
// 0x80000000 alone keeps none, 0x80001000 and 0x81000000 keep one adapter each, and 0x8000C000
// keeps two. The last discovery's flags are stored in the context.
TEST_F(DiscoveryTest, FamilyFilter) {
    AddAdapter(0x0A10);   // family 1
    AddAdapter(0x0A21);   // family 2
    AddAdapter(0x0A30);   // family 3
    AddAdapter(0x0A42);   // family 4
    struct Case { uint32_t flags, count; } cases[] = {
        {0x00000000, 4}, {0x81000000, 1}, {0x80001000, 1}, {0x8000C000, 2}, {0x01000000, 4}, {0x80000000, 0},
    };
    for (auto c : cases) EXPECT_EQ(Discover(c.flags), c.count) << std::hex << c.flags;
    Discover(0x81000000);
    // With 0x81000000 the one adapter kept is the fourth node, 0x0A42, at index 3.
    EXPECT_EQ(IndexOf(0), 3u);
    EXPECT_EQ(nexolib::Context()->discoveryFlags, 0x81000000u);
}

// The node without a storage-port interface is passed over without ending discovery, and the next
// adapter is listed at position 1.
TEST_F(DiscoveryTest, MemberWithoutPortInterfaceIsSkipped) {
    AddNode(MakerPciId(0x0A40, 5));   // no storage-port interface
    AddAdapter(0x0A40);
    EXPECT_EQ(Discover(0), 1u);
    EXPECT_EQ(IndexOf(0), 1u);
}

// An adapter that no longer exists when its IOC facts are requested stays listed with kind
// 0x01010001, the 0x00010000 bit added to the plain 0x01000001.
TEST_F(DiscoveryTest, AdapterGoneAtIocFactsIsListedAndMarked) {
    AddAdapter(0x0A40).ioctlError = plat::ERROR_DEV_NOT_EXIST;
    AddAdapter(0x0A41);
    EXPECT_EQ(Discover(0), 2u);
    EXPECT_EQ(KindOf(0), 0x01010001u);
    EXPECT_EQ(KindOf(1), 0x01000001u);
}

// A gone adapter is passed over after its IOC facts: its devices are not walked (its own
// inquiry request would fail), and every other adapter gets its device and RAID discovery.
class GoneAdapterTest : public DiscoveryTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(GoneAdapterTest, IsPassedOverAndTheOthersAreDiscovered) {
    const size_t gone = GetParam();
    for (size_t i = 0; i < 2; ++i) {
        ScriptedAdapter& fw = AddAdapter(uint16_t(0x0A40 + i));
        if (i == gone) {
            fw.ioctlError = plat::ERROR_DEV_NOT_EXIST;
            AddOsDevice("SCSI\\Processor&Ven_TAVRIN&Prod_SEP&Rev_0100\\" + std::to_string(i), {}, i);
            continue;
        }
        // One volume (id 3, bus 0) without members, presented as the disk at 0:3.
        std::vector<uint8_t> ioc2(20, 0);
        ioc2[8] = 1;
        ioc2[12] = 3;
        fw.pages[{1, 2, 0}] = ioc2;
        std::vector<uint8_t> volume0(40, 0);
        volume0[4] = 3;
        fw.pages[{8, 0, 0}] = volume0;
        ScriptedDevice& disk = AddOsDevice("SCSI\\Disk&Ven_TAVRIN&Prod_VOLUME&Rev_0001\\" + std::to_string(i),
                                           {plat::GUID_DEVINTERFACE_DISK}, i);
        disk.target = 3;
        disk.layoutEx = MbrLayoutEx({});
    }
    ASSERT_EQ(Discover(0), 2u);
    EXPECT_EQ(KindOf(uint32_t(gone)), 0x01010001u);
    EXPECT_EQ(KindOf(uint32_t(1 - gone)), 0x01000001u);
    // Nothing but the IOC facts request reached the gone adapter.
    size_t sent = 0;
    for (const auto& c : host.calls) sent += c.path == PathOf(gone);
    EXPECT_EQ(sent, 1u);

    nexolib::AdapterRecord* first = nexolib::Context()->adapters;
    // The gone adapter takes the list position of its node, 0 or 1, so the records are picked by
    // that position.
    nexolib::AdapterRecord* live = gone == 0 ? first->next : first;
    nexolib::AdapterRecord* dead = gone == 0 ? first : first->next;
    EXPECT_EQ(dead->devices, nullptr);
    EXPECT_FALSE(debug.Contains("NEXOLIB: Starting device discovery on adapter " + std::to_string(dead->head.id)));
    uint32_t id = live->head.id, n = 0;
    ASSERT_EQ(NexoLibGetDeviceCount(&id, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(NexoLibGetRaidVolumeCount(&id, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_NE(live->devices, nullptr);
    // A nonzero raidVolumeId links the live adapter's disk to the volume read from its pages.
    EXPECT_NE(live->devices->raidVolumeId, 0u);
}

// Both positions are run, so a gone adapter first or last in the list is covered.
INSTANTIATE_TEST_SUITE_P(FirstOrSecond, GoneAdapterTest, ::testing::Values(size_t(0), size_t(1)));

// A general failure at the second adapter's IOC facts ends discovery with NEXOLIB_IOCTL_FAILED and
// a traced status number. The first adapter is kept and no record is added for the second.
TEST_F(DiscoveryTest, IocFactsFailureEndsDiscoveryWithoutTheRecord) {
    AddAdapter(0x0A40);
    AddAdapter(0x0A41).ioctlError = plat::ERROR_GEN_FAILURE;
    EXPECT_EQ(Discover(0, NEXOLIB_IOCTL_FAILED), 1u);
    EXPECT_TRUE(debug.Contains("NEXOLIB: Error getting IOCFacts data: 52"));
    EXPECT_EQ(nexolib::Context()->adapters->next, nullptr);
}

// Each case fails one named system call with the given error, skip giving how many earlier calls
// of it go through. It then checks the status, the adapters listed (each with its interface path),
// the traced error number, and that no handle or extra info set stays open. A failing
// SetupDiGetDeviceInstallParams is only traced: discovery still gives NEXOLIB_OK with both
// adapters.
TEST_F(DiscoveryTest, SystemCallFailuresGiveOsErrorAndReleaseWhatWasOpened) {
    AddAdapter(0x0A40);
    AddAdapter(0x0A41);
    const size_t sets = plat::OpenDeviceInfoSetCount();
    struct Case {
        plat::DeviceCall call;
        uint32_t error;
        unsigned skip;
        int status;
        uint32_t count;
        const char* trace;
    } cases[] = {
        {plat::DeviceCall::SetupDiGetClassDevs, plat::ERROR_ACCESS_DENIED, 0, NEXOLIB_OS_ERROR, 0, nullptr},
        {plat::DeviceCall::SetupDiEnumDeviceInfo, plat::ERROR_INVALID_DATA, 1, NEXOLIB_OS_ERROR, 1,
         "SetupDiEnumDeviceInfo error: 13"},
        {plat::DeviceCall::CM_Get_Device_ID, plat::CR_FAILURE, 0, NEXOLIB_OS_ERROR, 0, "CM_Get_Device_ID error: 19"},
        {plat::DeviceCall::SetupDiGetClassDevs, plat::ERROR_ACCESS_DENIED, 2, NEXOLIB_OS_ERROR, 1,
         "SetupDiGetClassDevs error: 5"},
        {plat::DeviceCall::SetupDiEnumDeviceInterfaces, plat::ERROR_GEN_FAILURE, 0, NEXOLIB_OS_ERROR, 0,
         "SetupDiEnumDeviceInterfaces error: 31"},
        {plat::DeviceCall::SetupDiGetDeviceInterfaceDetail, plat::ERROR_GEN_FAILURE, 1, NEXOLIB_OS_ERROR, 1,
         "SetupDiGetDeviceInterfaceDetail error: 31"},
        {plat::DeviceCall::SetupDiGetDeviceInstallParams, plat::ERROR_GEN_FAILURE, 0, NEXOLIB_OK, 2,
         "SetupDiGetDeviceInstallParams error: 31"},
    };
    for (const auto& c : cases) {
        debug.Clear();
        // Faults from the previous case are cleared so each case injects only its own.
        plat::ClearDeviceCallFaults();
        plat::FailNextDeviceCall(c.call, c.error, c.skip);
        EXPECT_EQ(Discover(0, c.status), c.count) << static_cast<int>(c.call);
        if (c.trace) {
            EXPECT_TRUE(debug.Contains(std::string("NEXOLIB: ") + c.trace)) << c.trace;
        }
        uint32_t n = 0;
        for (auto* a = nexolib::Context()->adapters; a; a = a->next, ++n) ASSERT_NE(a->interfacePath, nullptr);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
        // Only the discovery's own adapter set stays open.
        EXPECT_EQ(plat::OpenDeviceInfoSetCount(), sets + (nexolib::Context()->adapterSet ? 1 : 0));
    }
}

// The device discovery trace names the adapter by its id in decimal.
TEST_F(DiscoveryTest, ObjectDiscoveryIsTracedPerAdapter) {
    AddAdapter(0x0A40);
    EXPECT_EQ(Discover(0), 1u);
    const uint32_t id = nexolib::Context()->adapters->head.id;
    EXPECT_TRUE(debug.Contains("NEXOLIB: Starting device discovery on adapter " + std::to_string(id)));
}

// The first adapter has a description, and driver information whose bytes 4 to 167 hold their own
// offsets. The second has a 300-character description. Recorded calls are cleared after discovery
// so only the info requests are seen.
class AdapterInfoTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        auto& fw = AddAdapter(0x0A40, "Tavrin SAS host adapter");
        fw.driverInfo.assign(168, 0);
        for (size_t i = 4; i < 168; ++i) fw.driverInfo[i] = static_cast<uint8_t>(i);
        AddAdapter(0x0A41, std::string(300, 'D'));
        ASSERT_EQ(Discover(), 2u);
        id0 = nexolib::Context()->adapters->head.id;
        host.calls.clear();
    }
    uint32_t id0 = 0;
};

// The first query by index sends one 196-byte request: "4.00    " at offset 4, 30 at 12,
// 0x8043494D at 16, 168 at 24 and 1 at 28. The 600-byte record then holds the id at 0 and 80 at 4.
// Bytes 8 to 75 and 80 to 83 match the driver information at the same offsets, the description
// sits at 344, and the tail is zero.
TEST_F(AdapterInfoTest, FillsThePublicRecordOnceAndCopiesTheCallersLength) {
    std::vector<uint8_t> rec(600, 0xEE);
    uint32_t length = 600;
    ASSERT_EQ(NexoLibGetAdapterInfo(0, nullptr, rec.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(length, 600u);
    const auto sent = Miniport();
    ASSERT_EQ(sent.size(), 1u);
    const auto& req = sent[0].in;
    ASSERT_EQ(req.size(), 196u);
    EXPECT_EQ(std::string(req.begin() + 4, req.begin() + 12), "4.00    ");
    EXPECT_EQ(Le32(&req[12]), 30u);
    EXPECT_EQ(Le32(&req[16]), 0x8043494Du);
    EXPECT_EQ(Le32(&req[24]), 168u);
    EXPECT_EQ(Le32(&req[28]), 1u);

    EXPECT_EQ(Le32(&rec[0]), id0);
    EXPECT_EQ(Le32(&rec[4]), 80u);
    for (int i = 8; i < 76; ++i) ASSERT_EQ(rec[i], i) << i;
    EXPECT_EQ(rec[76], 77);
    EXPECT_EQ(rec[77], 0);
    for (int i = 80; i < 84; ++i) EXPECT_EQ(rec[i], i);
    EXPECT_EQ(rec[84], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&rec[344])), "Tavrin SAS host adapter");
    EXPECT_EQ(rec[599], 0);

    // A second query by id sends nothing; a short length copies only its bytes.
    std::vector<uint8_t> part(600, 0xEE);
    length = 100;
    // The id is used over the out-of-range index 7, and the filled record is reused. No new
    // request goes out, and length 100 copies just its first 100 bytes.
    ASSERT_EQ(NexoLibGetAdapterInfo(7, &id0, part.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(Miniport().size(), 1u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 100, rec.begin()));
    EXPECT_EQ(part[100], 0xEE);
}

// Index 2 is past the two adapters, 0x01FFFFFF names no adapter, and a null record gives
// NEXOLIB_FAILED.
TEST_F(AdapterInfoTest, LookupAndDescriptionFailures) {
    uint8_t rec[600];
    uint32_t length = sizeof rec;
    EXPECT_EQ(NexoLibGetAdapterInfo(2, nullptr, rec, &length), NEXOLIB_INDEX_OUT_OF_RANGE);
    uint32_t gone = 0x01FFFFFF;
    EXPECT_EQ(NexoLibGetAdapterInfo(0, &gone, rec, &length), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(NexoLibGetAdapterInfo(0, nullptr, nullptr, &length), NEXOLIB_FAILED);

    // A description that does not fit its 256 bytes is left out and traced.
    debug.Clear();
    std::memset(rec, 0xEE, sizeof rec);
    // Byte 344 reads 0 although rec was filled with 0xEE, so the too-long description leaves an
    // empty string, and the trace carries error 122.
    ASSERT_EQ(NexoLibGetAdapterInfo(1, nullptr, rec, &length), NEXOLIB_OK);
    EXPECT_EQ(rec[344], 0);
    EXPECT_TRUE(debug.Contains("NEXOLIB: SetupDiGetDeviceRegistryProperty SPDRP_DEVICEDESC error: 122"));

    // The driver-information request failing: traced, returned, record left unfilled.
    adapters_[0]->ioctlError = plat::ERROR_GEN_FAILURE;
    std::vector<uint8_t> other(600, 0);
    uint32_t id1 = nexolib::Context()->adapters->next->head.id;
    // Clearing publicFilled forces the second adapter's record to be filled again, so the failing
    // request is actually sent.
    nexolib::Context()->adapters->next->publicFilled = 0;
    adapters_[1]->ioctlError = plat::ERROR_GEN_FAILURE;
    debug.Clear();
    EXPECT_EQ(NexoLibGetAdapterInfo(0, &id1, other.data(), &length), NEXOLIB_IOCTL_FAILED);
    EXPECT_TRUE(debug.Contains("NEXOLIB: SendAndReceiveDriverIoctl error: 0x00000034"));
    // publicFilled stays 0 after the failed fill.
    EXPECT_EQ(nexolib::Context()->adapters->next->publicFilled, 0);

    // An allocation failure gives 16.
    adapters_[1]->ioctlError = 0;
    // The second adapter's record is still unfilled after the failed request, so this query needs
    // memory again and meets the allocation failure.
    plat::FailAllHeapAllocations();
    EXPECT_EQ(NexoLibGetAdapterInfo(1, nullptr, other.data(), &length), NEXOLIB_NO_MEMORY);
}

// Counts the table entries whose familyBit equals NEXOLIB_DISCOVER_FAMILY_1; six are expected.
TEST(SupportedDevices, TableHasSixFamilyOneIdsInTheSharedBuild) {
    size_t n = 0;
    const nexolib::SupportedDevice* t = nexolib::SupportedDevices(&n);
    int family1 = 0;
    for (size_t i = 0; i < n; ++i) family1 += t[i].familyBit == NEXOLIB_DISCOVER_FAMILY_1;
    EXPECT_EQ(family1, 6);
}

}  // namespace
