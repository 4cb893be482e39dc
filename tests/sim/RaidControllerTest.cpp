// The "Zorvat" RAID-controller library: its commands, data blocks and statuses, and its
// pass-through to the expander's enclosure-services target.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "EnclosureCdbs.h"
#include "platform/Clock.h"
#include "platform/RaidLibrary.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "sim/RaidController.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/host/HostBytes.h"
#include "sim/host/HostSystem.h"

using namespace sim::hostbytes;

namespace {

// A fixture that sets up the default device set on an expander and puts an enclosure-services
// target over that expander. It builds the default RAID controller on the enclosure and installs
// it, so plat::ProcessLibCommandCall reaches it. The members are built in declaration order, so
// expander exists before the enclosure and the enclosure before the controller. Call wraps a type,
// command, controller, device and data buffer into a command block and returns the library status.
// Results come back in the caller's buffer. PassThrough builds the 64-byte header that type-6
// calls carry ahead of their payload.
struct RaidTest : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    sim::Expander expander;
    sim::DefaultDeviceSet set = sim::AttachDefaultDeviceSet(expander);
    std::shared_ptr<sim::EnclosureTarget> enclosure = std::make_shared<sim::EnclosureTarget>(expander);
    std::shared_ptr<sim::RaidController> raid = sim::BuildDefaultRaidController(enclosure);

    void SetUp() override { sim::InstallRaidController(raid); }
    void TearDown() override { sim::InstallRaidController(nullptr); }

    // The controller writes its answer into data's own storage, so callers read results from data
    // after the call.
    uint32_t Call(uint8_t type, uint8_t command, std::vector<uint8_t>& data, uint32_t controller = 0,
                  uint16_t device = 0) {
        std::vector<uint8_t> block = sim::RaidCommandBlock(type, command, controller, device, data.data(),
                                                           uint32_t(data.size()));
        return plat::ProcessLibCommandCall(block.data());
    }
    uint32_t Init() {
        std::vector<uint8_t> list(68, 0);
        return Call(0, 0, list);
    }
    // A pass-through buffer: the 64-byte header and the payload.
    std::vector<uint8_t> PassThrough(uint16_t device, const std::vector<uint8_t>& cdb, uint32_t payload) {
        // The device id is at 0, the CDB length at 11 and the CDB from 12. The payload length is
        // at 60 and the payload from 64. The call is refused when the header's device id differs
        // from the call's, or when the payload length exceeds the data.
        std::vector<uint8_t> b(64 + payload, 0);
        Put16le(&b[0], device);
        b[2] = 1;
        b[4] = 3;
        Put16le(&b[8], 10);
        b[11] = uint8_t(cdb.size());
        if (!cdb.empty()) std::memcpy(&b[12], cdb.data(), cdb.size());
        Put32le(&b[60], payload);
        return b;
    }
};

TEST_F(RaidTest, DiscoveryCommandsDescribeTheControllerAndItsDevices) {
    std::vector<uint8_t> version(12, 0xAA);
    ASSERT_EQ(Call(0, 4, version), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&version[4]), "2.4.1");
    EXPECT_STREQ(reinterpret_cast<const char*>(&version[0]), "18");

    // Before the library is initialised it knows no controller.
    std::vector<uint8_t> info(2048, 0);
    // Every controller command fails with kRaidNotInitialised until the type-0 command-0 call
    // succeeds.
    EXPECT_EQ(Call(1, 0, info), sim::kRaidNotInitialised);
    std::vector<uint8_t> list(68, 0xEE);
    ASSERT_EQ(Call(0, 0, list), 0u);
    EXPECT_EQ(Get16le(&list[0]), 1);
    EXPECT_EQ(Get16le(&list[2]), 0);
    EXPECT_EQ(Get32le(&list[4]), 0u);
    EXPECT_EQ(list[8], 0);
    EXPECT_TRUE(raid->Initialised());

    ASSERT_EQ(Call(1, 0, info), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&info[1344]), "Tavrin Zorvat SAS RAID Controller");
    EXPECT_EQ(Call(1, 0, info, 3), sim::kRaidInvalidController);

    std::vector<uint8_t> devices(6152, 0xEE);
    ASSERT_EQ(Call(1, 4, devices), 0u);
    // The device count is at 4, and 24-byte entries from 8 each begin with the device id. Per
    // device, byte 165 of the 512-byte block is its device type.
    ASSERT_EQ(Get32le(&devices[4]), 3u);
    const uint16_t ids[3] = {8, 9, 10};
    const uint8_t types[3] = {0x0D, 0x00, 0x00};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get16le(&devices[8 + 24 * i]), ids[i]);
        std::vector<uint8_t> pd(512, 0xEE);
        ASSERT_EQ(Call(2, 0, pd, 0, ids[i]), 0u) << ids[i];
        EXPECT_EQ(pd[165], types[i]) << ids[i];
        EXPECT_EQ(Get16le(&pd[0]), ids[i]);
    }
    std::vector<uint8_t> pd(512, 0);
    EXPECT_EQ(Call(2, 0, pd, 0, 11), sim::kRaidDeviceNotFound);
    EXPECT_EQ(Call(2, 0, pd, 1, 8), sim::kRaidInvalidController);

    // Malformed calls.
    std::vector<uint8_t> small(100, 0);
    // A 100-byte buffer is too small for the controller-info answer, which fills up to at least
    // byte 1344 plus its string.
    EXPECT_EQ(Call(1, 0, small), sim::kRaidBadParameter);
    EXPECT_EQ(Call(3, 1, small), sim::kRaidUnknownCommand);
    std::vector<uint8_t> block = sim::RaidCommandBlock(1, 0, 0, 0, info.data(), 2048);
    block[20] = 1;   // a reserved byte
    EXPECT_EQ(plat::ProcessLibCommandCall(block.data()), sim::kRaidBadParameter);
    // A null data pointer with a nonzero length is refused, as is a null block.
    block = sim::RaidCommandBlock(1, 0, 0, 0, nullptr, 2048);
    EXPECT_EQ(plat::ProcessLibCommandCall(block.data()), sim::kRaidBadParameter);
    EXPECT_EQ(plat::ProcessLibCommandCall(nullptr), sim::kRaidBadParameter);
}

TEST_F(RaidTest, PassThroughReachesTheEnclosureTarget) {
    ASSERT_EQ(Init(), 0u);
    // READ BUFFER of the current firmware.
    auto b = PassThrough(8, enctest::ReadBufferCdb(1, 0, 256), 256);
    // Byte 10 holds the SCSI status and 28 the bytes transferred; the data follows the 64-byte
    // header.
    ASSERT_EQ(Call(6, 0, b, 0, 8), 0u);
    EXPECT_EQ(b[10], 0);
    EXPECT_EQ(Get32le(&b[28]), 256u);
    const std::vector<uint8_t> fw = sim::DefaultFirmwareImage();
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 64, b.end()), std::vector<uint8_t>(fw.begin(), fw.begin() + 256));

    // WRITE BUFFER lands in the flash.
    b = PassThrough(8, enctest::WriteBufferCdb(4, 0x10, 3), 3);
    b[64] = 0x12, b[65] = 0x34, b[66] = 0x56;
    ASSERT_EQ(Call(6, 0, b, 0, 8), 0u);
    // The three payload bytes are found in the flash at 0xD0010.
    EXPECT_EQ(set.flash->Contents(0xD0010, 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));

    // CHECK CONDITION: the SCSI status, the sense data and a failed call.
    b = PassThrough(8, enctest::ReadBufferCdb(9, 0, 16), 16);
    EXPECT_EQ(Call(6, 0, b, 0, 8), sim::kRaidScsiFailed);
    // Byte 32 holds the sense length 18 and the sense data starts at 33. In that data, 0x70 is
    // fixed format, the sense key is at 33 + 2 and the additional sense code at 33 + 12.
    EXPECT_EQ(b[10], 0x02);
    EXPECT_EQ(b[32], 18);
    EXPECT_EQ(b[33], 0x70);
    EXPECT_EQ(b[35], 0x05);
    EXPECT_EQ(b[45], 0x24);

    // Header and size checks.
    b = PassThrough(9, enctest::ReadBufferCdb(1, 0, 16), 16);
    EXPECT_EQ(Call(6, 0, b, 0, 8), sim::kRaidBadParameter);   // device ids differ
    b = PassThrough(8, enctest::ReadBufferCdb(1, 0, 16), 16);
    Put32le(&b[60], 17);
    EXPECT_EQ(Call(6, 0, b, 0, 8), sim::kRaidBadParameter);   // payload beyond the data
    b = PassThrough(8, {}, 0);
    EXPECT_EQ(Call(6, 0, b, 0, 8), sim::kRaidBadParameter);   // no CDB
    b = PassThrough(12, {0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(Call(6, 0, b, 0, 12), sim::kRaidDeviceNotFound);

    // A disk answers its own commands.
    b = PassThrough(9, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_EQ(Call(6, 0, b, 0, 9), 0u);
    EXPECT_EQ(Get32be(&b[68]), 512u);

    // The controller logs each call, so the last entry is the READ CAPACITY to device 9.
    const auto calls = raid->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().type, 6);
    EXPECT_EQ(calls.back().deviceId, 9);
    EXPECT_EQ(calls.back().cdb[0], 0x25);
}

TEST_F(RaidTest, ForcedStatusesDelaysAndWithdrawal) {
    struct { uint32_t status; } cases[] = {{sim::kRaidInitFailed}, {sim::kRaidAccessDenied}};
    for (const auto& c : cases) {
        // With a count of 1 only the next matching call gets the status. Init reports it and
        // leaves the library uninitialised, and the following Init succeeds.
        raid->ForceStatus(0, 0, c.status, 1);
        EXPECT_EQ(Init(), c.status);
        EXPECT_FALSE(raid->Initialised());
    }
    EXPECT_EQ(Init(), 0u);
    // Without a count, the status repeats on each matching call until ClearFaults.
    raid->ForceStatus(2, 0, sim::kRaidDeviceNotFound);
    std::vector<uint8_t> pd(512, 0);
    EXPECT_EQ(Call(2, 0, pd, 0, 8), sim::kRaidDeviceNotFound);
    EXPECT_EQ(Call(2, 0, pd, 0, 8), sim::kRaidDeviceNotFound);
    raid->ClearFaults();
    EXPECT_EQ(Call(2, 0, pd, 0, 8), 0u);

    // A slow library costs virtual time only.
    raid->SetCallDelay(200000);
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(Call(2, 0, pd, 0, 8), 0u);
    EXPECT_GE(clock.NowMs() - start, 200000u);
    raid->ClearFaults();

    // With no controller installed, plat:: reports the library as absent.
    sim::InstallRaidController(nullptr);
    EXPECT_EQ(sim::InstalledRaidController(), nullptr);
    EXPECT_EQ(Init(), plat::RAID_LIBRARY_ABSENT);
}

TEST(RaidDefault, TheDefaultHostInstallsTheLibraryOverItsEnclosure) {
    // This test has no fixture. It installs the default host itself, which also installs a RAID
    // controller, and uninstalls both at the end.
    sim::InstallRaidController(nullptr);
    sim::DefaultHost& host = sim::InstallDefaultHostSystem();
    std::shared_ptr<sim::RaidController> raid = sim::InstalledRaidController();
    ASSERT_TRUE(raid);
    std::vector<uint8_t> list(68, 0);
    std::vector<uint8_t> block = sim::RaidCommandBlock(0, 0, 0, 0, list.data(), 68);
    ASSERT_EQ(plat::ProcessLibCommandCall(block.data()), 0u);
    // The enclosure's command log is emptied first, so the single logged command is this
    // pass-through.
    host.enclosure->ClearCommands();
    std::vector<uint8_t> b(64 + 4, 0);
    Put16le(&b[0], 8);
    b[2] = 1;
    b[4] = 3;
    const std::vector<uint8_t> cdb = enctest::ReadBufferCdb(3, 0, 4, 3);
    b[11] = uint8_t(cdb.size());
    std::memcpy(&b[12], cdb.data(), cdb.size());
    Put32le(&b[60], 4);
    block = sim::RaidCommandBlock(6, 0, 0, 8, b.data(), uint32_t(b.size()));
    ASSERT_EQ(plat::ProcessLibCommandCall(block.data()), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 64, b.end()), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(host.enclosure->Commands().size(), 1u);
    sim::InstallHostSystem(nullptr);
    sim::InstallRaidController(nullptr);
}

}  // namespace
