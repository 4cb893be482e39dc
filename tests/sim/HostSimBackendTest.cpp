// The host system behind the platform's device enumeration and device handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "HostSimRequests.h"
#include "platform/DeviceEnum.h"
#include "platform/DeviceIo.h"
#include "sim/Expander.h"
#include "sim/host/HostBackend.h"
#include "sim/host/HostSystem.h"
#include "sim/host/ScsiUnit.h"
#include "sim/host/SmpTarget.h"

using namespace hostsim;

namespace {

// Builds the default host system over an expander and adds a second adapter node with no
// storage-port interface. It then installs the host as the platform's device backend. TearDown
// installs nullptr so no test leaves a backend behind.
struct HostSimHost : ::testing::Test {
    sim::Expander expander;
    sim::DefaultHost def = sim::BuildDefaultHostSystem(expander);

    void SetUp() override {
        sim::AdapterNode legacy;
        legacy.instanceId = "ROOT\\LEGACY_SIMSCSI\\0000";
        legacy.description = "Legacy SCSI";
        legacy.portInterface = false;
        def.host->AddAdapter(legacy);
        sim::InstallHostSystem(def.host);
    }
    void TearDown() override { sim::InstallHostSystem(nullptr); }

    std::string AdapterPath() {
        // The default SAS adapter comes before the legacy node added in SetUp, so this is its
        // storage-port interface path.
        return def.host->Adapters().front().interfacePath;
    }
};

TEST_F(HostSimHost, EnumerationListsTheNodesInOrder) {
    // Lists the present SCSI-adapter class nodes; the loop enumerates by index until the call
    // fails.
    plat::HDEVINFO set = plat::SetupDiGetClassDevs(&plat::GUID_DEVCLASS_SCSIADAPTER, nullptr, plat::DIGCF_PRESENT);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> ids;
    plat::SP_DEVINFO_DATA info;
    for (uint32_t i = 0; plat::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        char id[200] = {};
        ASSERT_EQ(plat::CM_Get_Device_ID(info.DevInst, id, sizeof id, 0), plat::CR_SUCCESS);
        ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), 2u);
    // rfind from position 0 matches only at the start, so this checks a prefix of the PCI id.
    EXPECT_EQ(ids[0].rfind("PCI\\VEN_1F0C&DEV_0A40&SUBSYS_30101F0C", 0), 0u) << ids[0];
    EXPECT_EQ(ids[1], "ROOT\\LEGACY_SIMSCSI\\0000");

    // The SAS adapter offers the storage-port interface; the legacy node none.
    plat::HDEVINFO ports = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, ids[0].c_str(),
                                                     plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    ASSERT_NE(ports, nullptr);
    plat::SP_DEVICE_INTERFACE_DATA data;
    // Interface 0 of the SAS node; its detail path must match the path CreateFile opens in later
    // tests.
    ASSERT_TRUE(plat::SetupDiEnumDeviceInterfaces(ports, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 0, &data));
    char path[300] = {};
    uint32_t need = 0;
    ASSERT_TRUE(plat::SetupDiGetDeviceInterfaceDetail(ports, &data, path, sizeof path, &need, nullptr));
    EXPECT_EQ(std::string(path), AdapterPath());
    plat::HDEVINFO none = plat::SetupDiGetClassDevs(&plat::GUID_DEVINTERFACE_STORAGEPORT, ids[1].c_str(),
                                                    plat::DIGCF_PRESENT | plat::DIGCF_DEVICEINTERFACE);
    // The legacy node has portInterface false, so enumerating its interfaces finds none.
    EXPECT_FALSE(plat::SetupDiEnumDeviceInterfaces(none, nullptr, &plat::GUID_DEVINTERFACE_STORAGEPORT, 0, &data));

    uint8_t desc[256] = {};
    // info still holds the last node the loop filled, the legacy one, which is why its description
    // is expected.
    ASSERT_TRUE(plat::SetupDiGetDeviceRegistryProperty(set, &info, plat::SPDRP_DEVICEDESC, nullptr, desc,
                                                       sizeof desc, nullptr));
    EXPECT_STREQ(reinterpret_cast<char*>(desc), "Legacy SCSI");
    plat::SetupDiDestroyDeviceInfoList(none);
    plat::SetupDiDestroyDeviceInfoList(ports);
    plat::SetupDiDestroyDeviceInfoList(set);
}

TEST_F(HostSimHost, MiniportIoctlReachesTheFirmwareAndSmpTarget) {
    // Opening the SAS adapter's interface path gives a handle whose ioctls reach the simulated
    // adapter.
    plat::DeviceHandle h = plat::CreateFile(AdapterPath().c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);

    // SMP REPORT GENERAL to the default expander, one buffer both ways.
    auto b = Srb("CSMISAS", sim::kCsmiSmpPassThrough, sim::kSmpPtSize);
    // Payload fields are offsets from byte 28, just past the 28-byte control header that Srb
    // builds; the kSmpPt constants locate the fields inside it.
    b[28] = 0xFF;
    // The destination SAS address is stored big-endian, while the request length is little-endian.
    Put64be(&b[28 + sim::kSmpPtDestination], sim::kDefaultExpanderSasAddress);
    Put32le(&b[28 + sim::kSmpPtRequestLength], 4);
    b[28 + sim::kSmpPtRequest] = 0x40;
    uint32_t returned = 0;
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, b.data(), uint32_t(b.size()), b.data(),
                                      uint32_t(b.size()), &returned));
    // The same buffer carries the answer back, so the whole buffer length is returned.
    EXPECT_EQ(returned, b.size());
    // Bytes 20 to 23 of the control header hold the return code, 0 on success.
    EXPECT_EQ(Get32le(&b[20]), 0u);
    EXPECT_EQ(Get32le(&b[28 + sim::kSmpPtResponseBytes]), 28u);
    EXPECT_EQ(b[28 + sim::kSmpPtResponse + 9], 36);
    // The SMP target records one exchange per request it receives.
    EXPECT_EQ(def.smp->Exchanges().size(), 1u);

    // A vendor memory read of the expander's reset vector.
    std::memset(&b[28 + sim::kSmpPtRequest], 0, 16);
    const uint8_t read[] = {0x40, 0x42, 0, 1, 0, 0, 0, 0};
    std::memcpy(&b[28 + sim::kSmpPtRequest], read, sizeof read);
    Put32le(&b[28 + sim::kSmpPtRequestLength], 8);
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, b.data(), uint32_t(b.size()), b.data(),
                                      uint32_t(b.size()), &returned));
    // The response dword at offset 4 is big-endian and must equal the expander's valid reset
    // vector.
    EXPECT_EQ(Get32be(&b[28 + sim::kSmpPtResponse + 4]), sim::kValidResetVector);

    // The device goes: the ioctl fails with the device-gone error and returns nothing.
    def.adapter->SetDeviceGone(true);
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_MINIPORT, b.data(), uint32_t(b.size()), b.data(),
                                       uint32_t(b.size()), &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_DEV_NOT_EXIST);
    EXPECT_EQ(returned, 0u);
    // Restored so the next ioctl fails for its code, not because the device is gone.
    def.adapter->SetDeviceGone(false);

    // Codes the adapter does not know.
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, b.data(), 64, &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FUNCTION);
    plat::CloseHandle(h);

    // A path that no node offers cannot be opened.
    EXPECT_EQ(plat::CreateFile("\\\\?\\nothing", plat::GENERIC_READ, 0, plat::OPEN_EXISTING),
              plat::INVALID_DEVICE_HANDLE);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(HostSimHost, InquiryDataAndPassThroughReachTheEnclosureDevice) {
    plat::DeviceHandle h = plat::CreateFile(AdapterPath().c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    std::vector<uint8_t> out(4096, 0);
    uint32_t returned = 0;
    // A 16-byte output buffer is too small for the bus and unit data, so the call reports the
    // buffer error.
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out.data(), 16, &returned));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, out.data(),
                                      uint32_t(out.size()), &returned));
    // Byte 0 is the bus count. The first bus's entry starts at byte 4 with its unit count, and
    // bytes 8 to 11 give the offset of the first unit's record.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 1);   // one logical unit
    const uint32_t unit = Get32le(&out[8]);
    // The unit's 12-byte record header plus 36 inquiry bytes must fit within the returned length.
    ASSERT_LT(unit + 12 + 36, returned + 1);
    EXPECT_EQ(out[unit + 1], 0);      // target 0
    // The first inquiry byte's peripheral device type 0x0D is enclosure services.
    EXPECT_EQ(out[unit + 12], 0x0D);  // enclosure services

    // SCSI pass-through: INQUIRY to bus 0 target 0, then an unknown target.
    std::vector<uint8_t> spt(80 + 36, 0);
    // Header layout: length 44 at byte 0, CDB length 6 at byte 6, sense length 32 at 7, direction
    // at 8, transfer length 36 at 12, data offset 80 at 20, sense offset 44 at 24, and the CDB
    // from byte 28.
    Put16le(&spt[0], 44);
    spt[6] = 6;
    spt[7] = 32;
    spt[8] = plat::spt::SCSI_IOCTL_DATA_IN;
    Put32le(&spt[12], 36);
    Put32le(&spt[20], 80);
    Put32le(&spt[24], 44);
    // INQUIRY (0x12) with an allocation length of 36 in CDB byte 4.
    spt[28] = 0x12;
    spt[28 + 4] = 36;
    ASSERT_TRUE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH, spt.data(), 44, spt.data(),
                                      uint32_t(spt.size()), &returned));
    // Byte 2 is the SCSI status, 0 for good. The returned 116 is the data offset 80 plus 36 data
    // bytes.
    EXPECT_EQ(spt[2], 0);
    EXPECT_EQ(spt[80], 0x0D);
    EXPECT_EQ(returned, 116u);
    // Byte 4 is the target id; target 5 has no unit, so the request fails.
    spt[4] = 5;
    EXPECT_FALSE(plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH, spt.data(), 44, spt.data(),
                                       uint32_t(spt.size()), &returned));
    plat::CloseHandle(h);
}

// A unit that keeps one buffer for WRITE BUFFER / READ BUFFER.
class BufferUnit : public sim::ScsiUnit {
public:
    // Holds the data of the last WRITE BUFFER; each new one replaces it.
    std::vector<uint8_t> kept;
    // WRITE BUFFER (0x3B) with data out stores the data. READ BUFFER (0x3C) with data in copies
    // back at most length bytes and sets moved. Anything else, including either op in the wrong
    // direction, returns CHECK CONDITION with 18 sense bytes whose sense key byte is 0x05.
    uint8_t Execute(const uint8_t* cdb, size_t, bool dataIn, uint8_t* data, uint32_t length, uint32_t& moved,
                    std::vector<uint8_t>& sense) override {
        if (cdb[0] == 0x3B && !dataIn) {
            kept.assign(data, data + length);
            return sim::kScsiGood;
        }
        if (cdb[0] == 0x3C && dataIn) {
            // An 8-byte read after a 4-byte write moves 4.
            moved = uint32_t(std::min<size_t>(length, kept.size()));
            std::memcpy(data, kept.data(), moved);
            return sim::kScsiGood;
        }
        sense.assign(18, 0);
        sense[2] = 0x05;
        return sim::kScsiCheckCondition;
    }
};

TEST_F(HostSimHost, PassThroughDirectReachesAPluggedUnit) {
    auto unit = std::make_shared<BufferUnit>();
    def.adapter->SetScsiUnit(0, 0, unit);
    plat::DeviceHandle h = plat::CreateFile(AdapterPath().c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING);
    ASSERT_NE(h, plat::INVALID_DEVICE_HANDLE);
    // Sense bytes sit right after the pass-through struct, so SenseInfoOffset measured from the
    // request start points at them.
    struct Request {
        plat::SCSI_PASS_THROUGH_DIRECT sptd;
        uint8_t sense[32];
    } rq{};
    auto send = [&](uint8_t op, uint8_t direction, uint8_t* data, uint32_t length) {
        // Each send zeroes the whole request so that no field from the previous call carries over.
        rq = {};
        rq.sptd.Length = sizeof(plat::SCSI_PASS_THROUGH_DIRECT);
        rq.sptd.CdbLength = 10;
        rq.sptd.SenseInfoLength = sizeof rq.sense;
        rq.sptd.SenseInfoOffset = offsetof(Request, sense);
        rq.sptd.DataIn = direction;
        rq.sptd.DataTransferLength = length;
        rq.sptd.DataBuffer = data;
        rq.sptd.Cdb[0] = op;
        uint32_t returned = 0;
        return plat::DeviceIoControl(h, plat::IOCTL_SCSI_PASS_THROUGH_DIRECT, &rq, sizeof rq, &rq, sizeof rq,
                                     &returned);
    };
    uint8_t out[4] = {1, 2, 3, 4}, in[8] = {};
    ASSERT_TRUE(send(0x3B, plat::spt::SCSI_IOCTL_DATA_OUT, out, 4));
    EXPECT_EQ(rq.sptd.ScsiStatus, sim::kScsiGood);
    ASSERT_TRUE(send(0x3C, plat::spt::SCSI_IOCTL_DATA_IN, in, 8));
    // The adapter writes back the count moved: 4 of the 8 requested.
    EXPECT_EQ(rq.sptd.DataTransferLength, 4u);
    EXPECT_EQ(std::memcmp(in, out, 4), 0);
    ASSERT_TRUE(send(0x55, plat::spt::SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0));
    EXPECT_EQ(rq.sptd.ScsiStatus, sim::kScsiCheckCondition);
    // The reported sense length shrinks from 32 to the 18 bytes the unit produced.
    EXPECT_EQ(rq.sptd.SenseInfoLength, 18);
    EXPECT_EQ(rq.sense[2], 0x05);
    plat::CloseHandle(h);
}

TEST(HostSimDefault, InstallDefaultHostSystemInstallsOneSystem) {
    // A second call returns the same object, so only one system is installed; installing nullptr
    // removes the backend.
    sim::DefaultHost& d = sim::InstallDefaultHostSystem();
    EXPECT_TRUE(plat::HaveDeviceSystemBackend());
    EXPECT_EQ(sim::InstalledHostSystem(), d.host);
    EXPECT_EQ(&sim::InstallDefaultHostSystem(), &d);
    ASSERT_EQ(d.adapter->Expanders().size(), 1u);
    EXPECT_EQ(d.adapter->Expanders()[0].sasAddress, sim::kDefaultExpanderSasAddress);
    sim::InstallHostSystem(nullptr);
    EXPECT_FALSE(plat::HaveDeviceSystemBackend());
}

}  // namespace
