// End to end against the simulated host system: discovery, configuration pages, CSMI-SAS
// requests and SMP pass-through to simulated expanders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FakeHost.h"
#include "NexoLib/NexoLib.h"
#include "NexoLib/NexoLibInternal.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"

using namespace nxtest;

namespace {

// Two little-endian 32-bit reads make one 64-bit value, low word first: bytes 01 00 00 00 02 00 00
// 00 give 0x0000000200000001.
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// SMP pass-through block offsets (payload, behind the header).
constexpr size_t kDest = 4, kReqLen = 12, kReq = 16, kConn = 1036, kRspBytes = 1040, kRsp = 1044;

// Each test gets one simulated SAS adapter with three SMP targets, an initialised library and the
// adapter's id, and starts with the firmware's request log empty.
class SimHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::AttachDefaultDevices(expander);
        host = std::make_shared<sim::HostSystem>();
        sim::AdapterIdentity identity;
        firmware = std::make_shared<sim::AdapterFirmware>(identity);
        for (int i = 0; i < 3; ++i) {
            // All three targets answer from the same expander object, at addresses 0x100 apart:
            // base, base+0x100 and base+0x200 for i = 0, 1, 2.
            smp[i] = std::make_shared<sim::SmpTarget>(expander, kExpanderAddress + 0x100 * i);
            sim::ExpanderAttachment a;
            a.smp = smp[i];
            // The parent phy alternates 0, 4, 0 for i = 0, 1, 2.
            a.parentPhy = static_cast<uint8_t>(4 * (i % 2));
            a.phy = 0;
            a.width = 4;
            // The firmware's device handle for each target is kept so that tests can look up pages
            // by handle.
            handles[i] = firmware->AttachExpander(a);
        }
        host->AddSasAdapter(firmware);
        // The host must be installed before NexoLibInit, or discovery would not see this adapter.
        sim::InstallHostSystem(host);
        ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
        uint32_t count = 0;
        // With this filter value the single simulated adapter must be counted exactly once.
        ASSERT_EQ(NexoLibGetAdapterCount(&count, 0x81000000u), NEXOLIB_OK);
        ASSERT_EQ(count, 1u);
        id = nexolib::Context()->adapters->head.id;
        // Discovery itself sends requests to the firmware; clearing them lets tests count only
        // their own, as the SMP and RAID tests do.
        firmware->ClearRequests();
    }
    void TearDown() override {
        // Initialising again resets the library's state, and removing the host leaves nothing
        // installed for the next test; the return value is not checked.
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // An SMP pass-through block to the expander at address.
    std::vector<uint8_t> SmpBlock(uint64_t address, std::initializer_list<uint8_t> frame) {
        // For base+0x200 the address is written big-endian, so b[4] gets 0x50 and b[11] gets 0x00,
        // while the frame length goes in little-endian at kReqLen.
        std::vector<uint8_t> b(2064, 0);
        b[0] = 0xFF;   // any phy
        b[1] = 0xFF;   // any port
        for (int i = 0; i < 8; ++i) b[kDest + i] = uint8_t(address >> (56 - 8 * i));
        SetLe32(&b[kReqLen], static_cast<uint32_t>(frame.size()));
        std::copy(frame.begin(), frame.end(), b.begin() + kReq);
        return b;
    }
    static constexpr uint64_t kExpanderAddress = 0x5000D00D00020000ULL;
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> host;
    std::shared_ptr<sim::AdapterFirmware> firmware;
    std::shared_ptr<sim::SmpTarget> smp[3];
    uint16_t handles[3] = {};
    uint32_t id = 0;
};

TEST_F(SimHostTest, AdapterRecordAndIocFactsFromTheFirmware) {
    uint8_t rec[600];
    uint32_t length = sizeof rec;
    ASSERT_EQ(NexoLibGetAdapterInfo(0, nullptr, rec, &length), NEXOLIB_OK);
    EXPECT_EQ(Le32(rec), id);
    // The adapter record holds NUL-terminated strings at offsets 344 and 8.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 344)), "Tavrin SAS Host Adapter");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 8)), firmware->Identity().driverDescription);
    uint8_t facts[80];
    length = sizeof facts;
    ASSERT_EQ(NexoLibGetIocFacts(&id, facts, &length, nullptr), NEXOLIB_OK);
    // The product class is the top four bits of the 16-bit word at offset 30.
    EXPECT_EQ(Le16(facts + 30) >> 12, 2);   // SAS product class
    EXPECT_EQ(Le16(facts + 44), firmware->Identity().replyFrameSize);
}

// The walk starts at handle 0xFFFF and feeds each page's handle at offset 24 into the next call,
// so the addresses come back in attach order until the firmware answers invalid page; the guard
// stops a walk that never ends.
TEST_F(SimHostTest, ExpanderWalkReturnsEachExpanderThenEnds) {
    uint32_t handle = 0xFFFF;
    std::vector<uint64_t> seen;
    for (int guard = 0; guard < 10; ++guard) {
        uint8_t page[64] = {};
        uint32_t length = sizeof page;
        const int st = NexoLibConfigGetSasExpanderPage0(&id, page, &length, 1, 1, handle);
        if (st != NEXOLIB_OK) {
            EXPECT_EQ(st, NEXOLIB_CONFIG_INVALID_PAGE);
            break;
        }
        EXPECT_EQ(length, 36u);
        seen.push_back(Le64(page + 12));
        handle = Le16(page + 24);
    }
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], kExpanderAddress + 0x100 * i);

    // By handle, and the device page of the same handle.
    uint8_t page[64] = {};
    uint32_t length = sizeof page;
    // Passing 0 instead of 1 in that argument, with a stored handle, returns that handle's
    // expander, here the second one.
    ASSERT_EQ(NexoLibConfigGetSasExpanderPage0(&id, page, &length, 1, 0, handles[1]), NEXOLIB_OK);
    EXPECT_EQ(Le64(page + 12), kExpanderAddress + 0x100);
    length = sizeof page;
    EXPECT_EQ(NexoLibConfigGetSasDevicePage0(&id, page, &length, 1, 2, handles[2], 0, 0), NEXOLIB_OK);
    uint32_t size = 0;
    // With a null page and a size of zero the call still succeeds and reports a nonzero size.
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &size, 0), NEXOLIB_OK);
    EXPECT_GT(size, 0u);
}

// Because times is 1, the forced status hits only the next matching request, so the second
// identical call succeeds. A gone device maps to NEXOLIB_DEVICE_GONE.
TEST_F(SimHostTest, ConfigurationStatusesFromTheFirmware) {
    sim::AdapterFirmware::ConfigStatusRule rule;
    rule.extType = 0x10;
    rule.iocStatus = sim::kIocConfigInvalidType;
    rule.times = 1;
    firmware->ForceConfigStatus(rule);
    uint32_t size = 0;
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &size, 0), NEXOLIB_CONFIG_INVALID_TYPE);
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &size, 0), NEXOLIB_OK);
    firmware->SetDeviceGone(true);
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &size, 0), NEXOLIB_DEVICE_GONE);
}

TEST_F(SimHostTest, SmpReportGeneralEndToEnd) {
    smp[2]->SetChangeCount(0x1234);
    auto block = SmpBlock(kExpanderAddress + 0x200, {0x40, 0x00, 0x00, 0x00});
    uint32_t length = static_cast<uint32_t>(block.size());
    ASSERT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_OK);
    // The returned length, 2092, is 28 bytes more than the 2064-byte block, and the logged request
    // has the same size.
    EXPECT_EQ(length, 2092u);
    EXPECT_EQ(block[kConn], 0);
    EXPECT_GE(Le32(&block[kRspBytes]), 8u);
    // The response is 0x41 for the 0x40 request, byte 2 holds a zero result, and the change count
    // set above comes back big-endian in bytes 4 and 5.
    EXPECT_EQ(block[kRsp + 0], 0x41);
    EXPECT_EQ(block[kRsp + 1], 0x00);
    EXPECT_EQ(block[kRsp + 2], 0x00);
    EXPECT_EQ((block[kRsp + 4] << 8) | block[kRsp + 5], 0x1234);

    const auto reqs = firmware->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Exactly one request reached the firmware: a CSMISAS request with control code 23.
    EXPECT_EQ(reqs[0].Signature(), "CSMISAS");
    EXPECT_EQ(reqs[0].ControlCode(), 23u);
    EXPECT_EQ(reqs[0].request.size(), 2092u);
}

TEST_F(SimHostTest, SmpVendorMemoryReadEndToEnd) {
    uint32_t expect[2] = {};
    // The expected words come straight from the expander's memory at offsets 0 and 4.
    ASSERT_TRUE(expander.Read32(0, expect[0]));
    ASSERT_TRUE(expander.Read32(4, expect[1]));
    auto block = SmpBlock(kExpanderAddress, {0x40, 0x42, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    uint32_t length = 2064;
    ASSERT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_OK);
    ASSERT_EQ(block[kRsp + 2], 0x00);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* p = &block[kRsp + 4 + 4 * i];
        // Each response word is assembled big-endian before it is compared.
        EXPECT_EQ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3], expect[i]);
    }
}

TEST_F(SimHostTest, RejectedSmpIsNeverASuccess) {
    // Refused opens: the failure comes back with the connection status and no response.
    auto block = SmpBlock(0x5000D00D0009FFFFULL, {0x40, 0x00, 0x00, 0x00});
    // Prefilling everything from kConn onward with 0xEE shows which bytes the call writes.
    std::fill(block.begin() + kConn, block.end(), 0xEE);
    std::vector<uint8_t> before = block;
    uint32_t length = 2064;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    // No target has this address. The call may change only the connection status, set to the
    // no-destination reject, and the response byte count, set to zero; the response area stays
    // untouched.
    before[kConn] = sim::kOpenRejectNoDestination;
    std::fill(before.begin() + kRspBytes, before.begin() + kRsp, 0);
    EXPECT_EQ(block, before);
    // A connection status of 4 is forced once on the first target, and it comes back with no
    // response bytes.
    smp[0]->ForceConnectionStatus(4, 1);
    block = SmpBlock(kExpanderAddress, {0x40, 0x00, 0x00, 0x00});
    length = 2064;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    EXPECT_EQ(block[kConn], 4);
    EXPECT_EQ(Le32(&block[kRspBytes]), 0u);

    // The firmware returns only 16 bytes for one control-code-23 request. That yields
    // NEXOLIB_FAILED rather than a driver return code, and the length reports the 16 bytes.
    firmware->ForceBytesReturned(23, 16, 1);
    block = SmpBlock(kExpanderAddress, {0x40, 0x00, 0x00, 0x00});
    length = 2064;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_FAILED);
    EXPECT_EQ(length, 16u);

    // A nonzero return code forced once for code 23 gives NEXOLIB_DRIVER_RETURN_CODE; the block
    // from the previous step is reused.
    firmware->ForceReturnCode(23, 1, 1);
    length = 2064;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);

    firmware->SetDeviceGone(true);
    length = 2064;
    // A gone device gives NEXOLIB_DEVICE_GONE and a length of zero.
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_DEVICE_GONE);
    EXPECT_EQ(length, 0u);
}

TEST_F(SimHostTest, CsmiReadsAnswerFromTheFirmware) {
    std::vector<uint8_t> payload(2052, 0);
    uint32_t length = static_cast<uint32_t>(payload.size());
    ASSERT_EQ(NexoLibCsmiSasGetPhyInfo(&id, payload.data(), &length), NEXOLIB_OK);
    // The 2052-byte payload also comes back 28 bytes longer, as 2080.
    EXPECT_EQ(length, 2080u);
    length = 1000;
    // Without a RAID set the firmware refuses set 0: a failure, not zeros.
    EXPECT_EQ(NexoLibCsmiSasGetRaidConfig(&id, payload.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    sim::RaidVolume volume;
    volume.members = {{0, 0}, {1, 1}};
    firmware->AddRaidVolume(volume);
    firmware->ClearRequests();
    length = 1000;
    ASSERT_EQ(NexoLibCsmiSasGetRaidConfig(&id, payload.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(payload[15], 2);   // drive count of the set
    const auto reqs = firmware->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // A successful read sends code 10, then code 11, with the second request sized from the
    // firmware's maximum drives per set: 64 + 136 per drive.
    EXPECT_EQ(reqs[0].ControlCode(), 10u);
    EXPECT_EQ(reqs[1].ControlCode(), 11u);
    EXPECT_EQ(reqs[1].request.size(), 64u + 136 * firmware->Identity().maxDrivesPerSet);
}

TEST(SimHostDiscovery, LegacyForeignAndFilteredNodes) {
    auto host = std::make_shared<sim::HostSystem>();
    sim::AdapterNode legacy;
    legacy.instanceId = "ROOT\\LEGACY_NXSCSI\\0000";
    legacy.portInterface = false;
    // Only the two SAS adapters are counted with filter 0. The node without a port interface is
    // not counted.
    host->AddAdapter(legacy);
    host->AddSasAdapter(std::make_shared<sim::AdapterFirmware>(), sim::kFamily1DeviceId);
    host->AddSasAdapter(std::make_shared<sim::AdapterFirmware>(), sim::kFamily4DeviceId);
    sim::InstallHostSystem(host);
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    uint32_t count = 0;
    EXPECT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(NexoLibGetAdapterCount(&count, 0x81000000u), NEXOLIB_OK);
    EXPECT_EQ(count, 1u);
    // The one adapter that passes this filter has index 2 in discovery.
    EXPECT_EQ(nexolib::Context()->adapters->head.index, 2u);
    NexoLibInit();
    sim::InstallHostSystem(nullptr);
}

}  // namespace
