// In-band SSP access: adapter and SES-target discovery, READ/WRITE BUFFER by SCSI
// pass-through and through the RAID-controller library, the main window's buffer
// operations and the in-band reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "platform/DeviceEnum.h"
#include "platform/DeviceIo.h"
#include "platform/RaidLibrary.h"
#include "sim/DefaultDevices.h"
#include "sim/NorFlash.h"
#include "sim/RaidController.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/Expander.h"
#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/app/appStartup.h"
#include "src/device/CInband.h"
#include "src/device/inBandOperations.h"
#include "src/device/kalvexCore.h"
#include "support/FirmwareFiles.h"
#include "support/ScriptedUi.h"
#include "support/SelectedInbandCore.h"
#include "support/TempFolder.h"

namespace {

// Writes v little-endian, low byte first, at offset at. The caller must already have sized b to
// hold at + 4 bytes, as InquiryData does before its first write.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Uses the same byte order as Put32 but writes through a raw pointer, for the pass-through header
// the fake library fills inside a command block's data area.
void Put32At(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Reads a little-endian u32. The top byte is widened to uint32_t before its 24-bit shift so that a
// high bit of 1 is not shifted through a signed int; for example, the bytes 00 00 01 00 give
// 0x10000.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// ---- a scripted system: SCSI adapter nodes and pass-through recording ----

struct Unit {
    // Holds a path id, a target id and the first inquiry byte, which is the peripheral type the
    // discovery inspects.
    uint8_t path, target, type;
};

// IOCTL_SCSI_GET_INQUIRY_DATA output: one bus per path id used, units chained in order.
std::vector<uint8_t> InquiryData(const std::vector<Unit>& units) {
    using namespace plat::inqdata;
    // Path ids are kept in the order they are first seen, one bus record each. The units
    // {0,0},{0,1},{1,5},{0,3} give the paths [0,1] and two buses.
    std::vector<uint8_t> paths;
    for (const Unit& u : units)
        if (std::find(paths.begin(), paths.end(), u.path) == paths.end()) paths.push_back(u.path);
    // Each unit record is its fixed part plus 36 inquiry bytes. Units start right after the bus
    // records, so at first points past the last bus.
    const uint32_t unitSize = UNIT_INQUIRY_DATA + 36;
    uint32_t at = BUS_DATA + BUS_DATA_SIZE * uint32_t(paths.size());
    // The whole table is zero-filled up front. The last unit of each chain therefore keeps a next
    // offset of 0, which ends the walk.
    std::vector<uint8_t> b(at + unitSize * units.size(), 0);
    b[NUMBER_OF_BUSES] = uint8_t(paths.size());
    for (size_t p = 0; p < paths.size(); ++p) {
        const uint32_t bus = BUS_DATA + BUS_DATA_SIZE * uint32_t(p);
        uint32_t prev = 0;
        for (const Unit& u : units) {
            if (u.path != paths[p]) continue;
            // A bus reaches its first unit through its inquiry offset, and each later unit through
            // the previous unit's next offset. In the example, bus 0 chains the first three unit
            // slots and bus 1 holds the fourth.
            if (!prev) Put32(b, bus + BUS_INQUIRY_OFFSET, at);
            else Put32(b, prev + UNIT_NEXT_OFFSET, at);
            ++b[bus + BUS_LOGICAL_UNITS];
            b[at + UNIT_PATH_ID] = u.path;
            b[at + UNIT_TARGET_ID] = u.target;
            Put32(b, at + UNIT_INQUIRY_LENGTH, 36);
            // Only the first inquiry byte is set; the other 35 stay zero.
            b[at + UNIT_INQUIRY_DATA] = u.type;
            prev = at;
            at += unitSize;
        }
    }
    return b;
}

// Describes one scripted SCSI adapter node. Its index + 1 is both its DEVINST and its open token.
struct FakeNode {
    std::string instanceId;
    std::string description;   // empty: no description property
    std::vector<uint8_t> inquiry;
    // When false, ClassInterfaces leaves the node out, so there is no storage-port path through
    // which it could be opened.
    bool portInterface = true;
};

// Holds a copy of one pass-through request header, plus a copy of the bytes it sent out.
// DataBuffer inside sptd still points into the caller's memory.
struct Sent {
    plat::SCSI_PASS_THROUGH_DIRECT sptd;
    std::vector<uint8_t> dataOut;
};

class FakeSystem : public plat::DeviceSystemBackend {
public:
    std::vector<FakeNode> nodes;
    // Lists each (DEVINST, flags) pair handed to Reenumerate, in call order.
    std::vector<std::pair<plat::DEVINST, uint32_t>> reenumerated;
    // Holds every pass-through request, including failed ones. Ioctl records the request before it
    // applies ioctlError.
    std::vector<Sent> sent;
    // Answer of the next pass-throughs.
    uint8_t scsiStatus = 0;
    std::vector<uint8_t> sense;
    // Limits both the bytes filled and the DataTransferLength reported back. For example, moved
    // 100 on a 256-byte read reports 100, which the callers treat as a short read.
    int moved = -1;                 // bytes moved on a read; -1: all asked
    uint32_t ioctlError = 0;
    uint8_t fill = 0xA5;            // read data: fill + i, unless readData is given
    // When non-empty, replaces the fill pattern. Bytes past its end read as zero.
    std::vector<uint8_t> readData;  // read data (zeros behind it)

    // Builds the device-interface path for node i; Open accepts only these exact strings.
    static std::string Path(size_t i) { return "\\\\?\\fake#port" + std::to_string(i); }

    // Hands out DEVINSTs starting at 1, so 0 never names a node. DeviceInstanceId and
    // RegistryProperty reject both 0 and anything past the list.
    uint32_t ClassDevices(const plat::Guid& c, std::vector<plat::DEVINST>& out) override {
        if (c == plat::GUID_DEVCLASS_SCSIADAPTER)
            for (size_t i = 0; i < nodes.size(); ++i) out.push_back(plat::DEVINST(i + 1));
        return 0;
    }
    uint32_t ClassInterfaces(const plat::Guid& c, const std::string& id,
                             std::vector<plat::DeviceInterfaceInfo>& out) override {
        // Only storage-port interfaces exist. An empty id lists every port node; otherwise the
        // instance id is matched case-insensitively.
        if (!(c == plat::GUID_DEVINTERFACE_STORAGEPORT)) return 0;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].portInterface && (id.empty() || strcasecmp(id.c_str(), nodes[i].instanceId.c_str()) == 0))
                out.push_back({Path(i), plat::DEVINST(i + 1)});
        return 0;
    }
    uint32_t DeviceInstanceId(plat::DEVINST n, std::string& id) override {
        if (n == 0 || n > nodes.size()) return plat::CR_NO_SUCH_DEVNODE;
        id = nodes[n - 1].instanceId;
        return 0;
    }
    // No node has children or siblings, so a walk below an adapter finds nothing.
    uint32_t Child(plat::DEVINST, plat::DEVINST&) override { return plat::CR_NO_SUCH_DEVNODE; }
    uint32_t Sibling(plat::DEVINST, plat::DEVINST&) override { return plat::CR_NO_SUCH_DEVNODE; }
    // Answers only the device description. An empty description gives ERROR_INVALID_DATA, as a
    // missing property would, and the discovery test shows such an adapter is not listed.
    uint32_t RegistryProperty(plat::DEVINST n, uint32_t p, std::string& value) override {
        if (n == 0 || n > nodes.size() || p != plat::SPDRP_DEVICEDESC || nodes[n - 1].description.empty())
            return plat::ERROR_INVALID_DATA;
        value = nodes[n - 1].description;
        return 0;
    }
    uint32_t RemoveDevice(plat::DEVINST) override { return 0; }
    uint32_t Reenumerate(plat::DEVINST n, uint32_t flags) override {
        reenumerated.push_back({n, flags});
        return 0;
    }
    // The token is the node index + 1. Ioctl indexes nodes with token - 1, so it relies on Open
    // having succeeded first.
    uint32_t Open(const std::string& path, uint32_t, uint32_t, uint64_t& token) override {
        for (size_t i = 0; i < nodes.size(); ++i)
            if (path == Path(i)) {
                token = i + 1;
                return 0;
            }
        return plat::ERROR_FILE_NOT_FOUND;
    }
    uint32_t Ioctl(uint64_t token, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
                   uint32_t& returned) override {
        const FakeNode& node = nodes[token - 1];
        // Returns the node's whole prepared table, or ERROR_INSUFFICIENT_BUFFER if it does not
        // fit; it never returns part of a table.
        if (code == plat::IOCTL_SCSI_GET_INQUIRY_DATA) {
            if (outLen < node.inquiry.size()) return plat::ERROR_INSUFFICIENT_BUFFER;
            std::copy(node.inquiry.begin(), node.inquiry.end(), out);
            returned = uint32_t(node.inquiry.size());
            return 0;
        }
        if (code != plat::IOCTL_SCSI_PASS_THROUGH_DIRECT) return plat::ERROR_INVALID_FUNCTION;
        Sent s;
        std::memcpy(&s.sptd, in, sizeof s.sptd);
        auto* data = static_cast<uint8_t*>(s.sptd.DataBuffer);
        // Copies only data-out transfers. A read's buffer is filled below instead.
        if (s.sptd.DataIn == 0 && data) s.dataOut.assign(data, data + s.sptd.DataTransferLength);
        sent.push_back(s);
        // The scripted error comes back after the request is recorded, with no answer header
        // written.
        if (ioctlError) return ioctlError;
        plat::SCSI_PASS_THROUGH_DIRECT answer = s.sptd;
        if (s.sptd.DataIn == 1) {
            const uint32_t n = moved < 0 ? s.sptd.DataTransferLength : uint32_t(moved);
            for (uint32_t i = 0; i < n; ++i)
                data[i] = readData.empty() ? uint8_t(fill + i) : i < readData.size() ? readData[i] : 0;
            answer.DataTransferLength = n;
        }
        answer.ScsiStatus = scsiStatus;
        // Sense is cut to the space the request reserved. With 24 bytes scripted and 24 reserved,
        // all 24 are placed, and the caller then keeps 16.
        answer.SenseInfoLength = uint8_t(std::min<size_t>(sense.size(), s.sptd.SenseInfoLength));
        // The order matters. The request is copied first so that the sense area exists, then the
        // sense goes at the request's offset, and the answered header goes last so the copy of in
        // cannot overwrite it.
        std::memcpy(out, in, inLen);
        if (answer.SenseInfoLength) std::memcpy(out + s.sptd.SenseInfoOffset, sense.data(), answer.SenseInfoLength);
        std::memcpy(out, &answer, sizeof answer);
        returned = outLen;
        return 0;
    }
    void Close(uint64_t) override {}
};

// Installs the fake as the device backend for each test and checks for open handles when the test
// ends.
struct SystemFixture : ::testing::Test {
    FakeSystem system;
    SystemFixture() { plat::SetDeviceSystemBackend(&system); }
    ~SystemFixture() override {
        plat::ClearDeviceCallFaults();
        plat::SetDeviceSystemBackend(nullptr);
    }
    // TearDown runs before the destructor, while the fake is still installed. Every device handle
    // and info set the code opened during the test must be closed by then.
    void TearDown() override {
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
        EXPECT_EQ(plat::OpenDeviceInfoSetCount(), 0u);
    }
};

// Instance id of the adapter the tests treat as SAS. The transfer calls also use it as the
// controller key.
constexpr const char* kSasId = "PCI\\VEN_1F0C&DEV_0A40&SUBSYS_30101F0C&REV_01\\4&1A2B3C4D&0&0020";

// ---- "SAS" discovery ----

using InbandSasDiscovery = SystemFixture;

TEST_F(InbandSasDiscovery, ListsSasAdaptersWithTheirEnclosureTargets) {
    // Of the four nodes, the first and third (the one with no description) are not listed. The
    // fourth has no units but is still listed.
    system.nodes = {
        {"PCI\\VEN_1000&DEV_0001\\1", "Other RAID Controller", InquiryData({{0, 2, 0x0D}})},
        {kSasId, "Tavrin SAS Host Adapter", InquiryData({{0, 0, 0x0D}, {0, 1, 0x00}, {1, 5, 0x0D}, {0, 3, 0x2D}})},
        {"PCI\\VEN_1F0C&DEV_0A40\\2", "", InquiryData({{0, 4, 0x0D}})},   // no description
        {"PCI\\VEN_1F0C&DEV_0A40\\3", "Second SAS card", InquiryData({})},
    };
    CInband inband;
    ASSERT_EQ(inband.DiscoverSasAdapters(), 0);
    ASSERT_EQ(inband.ControllerCount(), 2u);

    const ControllerInfo* a = inband.Controller(0);
    EXPECT_EQ(a->ControllerNumber, 0u);
    EXPECT_STREQ(a->Description, "Tavrin SAS Host Adapter");
    EXPECT_STREQ(a->DeviceInstanceId, kSasId);
    // Units of type 0x0D are taken. 0x2D has the same low five bits but a nonzero qualifier in the
    // top three, and 0x00 is another device type, so two of the four units count.
    ASSERT_EQ(a->SesTargetCount, 2u);   // type 0x2D is not qualifier 0
    EXPECT_EQ(a->SesTargets[0]->TargetId, 0u);
    EXPECT_EQ(a->SesTargets[0]->PathId, 0u);
    EXPECT_EQ(a->SesTargets[1]->TargetId, 5u);
    EXPECT_EQ(a->SesTargets[1]->PathId, 1u);

    const ControllerInfo* b = inband.Controller(1);
    EXPECT_EQ(b->ControllerNumber, 1u);
    // An adapter with no enclosure units is still listed, with count 0 and an empty list.
    EXPECT_EQ(b->SesTargetCount, 0u);   // still listed, without targets
    EXPECT_TRUE(b->SesTargets.empty());

    // Only the adapters taken were re-enumerated, asynchronously.
    ASSERT_EQ(system.reenumerated.size(), 2u);
    // DEVINSTs 2 and 4 are table entries 1 and 3, the two listed adapters. The node without a
    // description (DEVINST 3) is not re-enumerated.
    EXPECT_EQ(system.reenumerated[0].first, 2u);
    EXPECT_EQ(system.reenumerated[0].second, plat::CM_REENUMERATE_ASYNCHRONOUS);
    EXPECT_EQ(system.reenumerated[1].first, 4u);

    // The tree model: controllers with their expanders, the first expander selected.
    InbandTree tree = BuildInbandTreeModel(inband);
    // The tree has four nodes: the first adapter, its two expanders, then the second card.
    ASSERT_EQ(tree.Nodes.size(), 4u);
    EXPECT_EQ(tree.Nodes[0].Label, "Tavrin SAS Host Adapter");
    EXPECT_FALSE(tree.Nodes[0].Item.IsExpander());
    EXPECT_EQ(tree.Nodes[1].Label, "Tavrin SAS Expander at (TargetId = 0, PathId = 0)");
    EXPECT_EQ(tree.Nodes[2].Label, "Tavrin SAS Expander at (TargetId = 5, PathId = 1)");
    // Parent is the index of the controller node. A controller's own Parent is -1.
    EXPECT_EQ(tree.Nodes[2].Parent, 0);
    EXPECT_STREQ(tree.Nodes[2].Item.DeviceInstanceId, kSasId);
    EXPECT_EQ(tree.Nodes[2].Item.ControllerIndex, 0u);
    EXPECT_EQ(tree.Nodes[2].Item.TargetId, 5u);
    EXPECT_EQ(tree.Nodes[2].Item.PathId, 1u);
    EXPECT_TRUE(tree.Nodes[2].Item.IsExpander());
    EXPECT_EQ(tree.Nodes[3].Label, "Second SAS card");
    EXPECT_EQ(tree.Nodes[3].Parent, -1);
    // Selected is index 1, the first expander, not the adapter node above it.
    EXPECT_EQ(tree.Selected, 1);
}

TEST_F(InbandSasDiscovery, FailuresOfTheSystem) {
    system.nodes = {{kSasId, "Tavrin SAS Host Adapter", InquiryData({{0, 0, 0x0D}})},
                    {"PCI\\VEN_1F0C\\2", "Tavrin SAS 2", InquiryData({{0, 1, 0x0D}})}};
    {
        CInband inband;
        // A failure to list the device class fails the whole discovery with -1, and nothing is
        // listed.
        plat::FailNextDeviceCall(plat::DeviceCall::SetupDiGetClassDevs, plat::ERROR_ACCESS_DENIED);
        EXPECT_EQ(inband.DiscoverSasAdapters(), -1);
        EXPECT_EQ(inband.ControllerCount(), 0u);
    }
    {
        // The first adapter's inquiry fails: it stays listed and the walk stops there.
        CInband inband;
        // The first ioctl is this adapter's inquiry. The adapter is kept without targets, and the
        // second adapter is never reached, so the count is 1 rather than 2.
        plat::FailNextDeviceCall(plat::DeviceCall::DeviceIoControl, plat::ERROR_GEN_FAILURE);
        EXPECT_EQ(inband.DiscoverSasAdapters(), 0);
        ASSERT_EQ(inband.ControllerCount(), 1u);
        EXPECT_TRUE(inband.Controller(0)->SesTargets.empty());
    }
    {
        // An adapter whose device-instance id cannot be read ends the walk.
        CInband inband;
        // The trailing 1 lets one call pass before the failure, so the first adapter is listed and
        // the second adapter's id lookup ends the walk.
        plat::FailNextDeviceCall(plat::DeviceCall::CM_Get_Device_ID, plat::CR_FAILURE, 1);
        EXPECT_EQ(inband.DiscoverSasAdapters(), 0);
        EXPECT_EQ(inband.ControllerCount(), 1u);
    }
}

TEST_F(InbandSasDiscovery, InquiryDataIsReadWithinWhatTheAdapterReturned) {
    using namespace plat::inqdata;
    // Bus count far beyond the data, a chain that points past the end, one that loops.
    std::vector<uint8_t> b = InquiryData({{0, 7, 0x0D}, {0, 8, 0x0D}});
    // Claims 200 buses where one record exists, and 255 units on a bus that chains two.
    b[NUMBER_OF_BUSES] = 200;
    b[BUS_DATA + BUS_LOGICAL_UNITS] = 255;
    const uint32_t first = Get32(&b[BUS_DATA + BUS_INQUIRY_OFFSET]);
    const uint32_t second = Get32(&b[first + UNIT_NEXT_OFFSET]);
    // Points the second unit's next offset back at the first, making a cycle. The count of exactly
    // 2 at the end shows the walk neither spins nor counts a unit twice.
    Put32(b, second + UNIT_NEXT_OFFSET, first);   // back to the first unit
    std::vector<uint8_t> pastEnd = InquiryData({{0, 1, 0x0D}});
    // An inquiry offset far past the returned bytes. The 0 targets expected for that adapter show
    // such a chain is not followed.
    Put32(pastEnd, BUS_DATA + BUS_INQUIRY_OFFSET, 0x7FFFFFF0);
    system.nodes = {{kSasId, "SAS A", b}, {"PCI\\2", "SAS B", pastEnd}};
    CInband inband;
    ASSERT_EQ(inband.DiscoverSasAdapters(), 0);
    ASSERT_EQ(inband.ControllerCount(), 2u);
    EXPECT_EQ(inband.Controller(0)->SesTargetCount, 2u);
    EXPECT_EQ(inband.Controller(1)->SesTargetCount, 0u);
}

// ---- "SAS" transfers ----

using InbandSasTransfer = SystemFixture;

TEST_F(InbandSasTransfer, RequestAndCdbOfBothCommands) {
    system.nodes = {{kSasId, "SAS", {}}};
    CInband inband;
    // 0x10203 sets all three length bytes of the CDB to different nonzero values (01 02 03), so a
    // swapped byte would show.
    std::vector<uint8_t> data(0x10203, 0);
    uint8_t sense[16];
    // From the CDB checks that follow, the arguments are target 9, path 1, length 0x10203, offset
    // 0x123456 and buffer 7. The timeout is not an argument; the request carries 10.
    ASSERT_EQ(inband.ReadBufferSas(kSasId, 9, 1, data.data(), 0x10203, 0x123456, 7, sense), 0);
    ASSERT_EQ(inband.WriteBufferSas(kSasId, 0, 0, data.data(), 0, 64, 10, sense), 0);
    ASSERT_EQ(system.sent.size(), 2u);

    const plat::SCSI_PASS_THROUGH_DIRECT& r = system.sent[0].sptd;
    EXPECT_EQ(r.Length, sizeof(plat::SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(r.PathId, 1);
    EXPECT_EQ(r.TargetId, 9);
    EXPECT_EQ(r.Lun, 0);
    EXPECT_EQ(r.CdbLength, 10);
    // The request reserves 24 sense bytes, though callers pass a 16-byte array.
    // EveryFailureIsReported shows only 16 reach it.
    EXPECT_EQ(r.SenseInfoLength, 24);
    EXPECT_EQ(r.DataIn, 1);
    EXPECT_EQ(r.DataTransferLength, 0x10203u);
    EXPECT_EQ(r.TimeOutValue, 10u);
    EXPECT_EQ(r.DataBuffer, data.data());
    // The sense bytes live in the same ioctl buffer, after the header.
    EXPECT_GE(r.SenseInfoOffset, sizeof(plat::SCSI_PASS_THROUGH_DIRECT));
    // Byte 0 is the READ BUFFER opcode, byte 1 mode 0x02, byte 2 the buffer id, bytes 3-5 the
    // offset big-endian (0x123456 gives 12 34 56), bytes 6-8 the length (01 02 03), and byte 9
    // zero.
    const uint8_t readCdb[16] = {0x3C, 0x02, 7, 0x12, 0x34, 0x56, 0x01, 0x02, 0x03, 0};
    EXPECT_EQ(0, std::memcmp(r.Cdb, readCdb, 16));
    // The fake's fill value reached data[0], so data-in lands directly in the caller's buffer.
    EXPECT_EQ(data[0], 0xA5);

    // A write of nothing still goes out, with length 0.
    const plat::SCSI_PASS_THROUGH_DIRECT& w = system.sent[1].sptd;
    EXPECT_EQ(w.DataIn, 0);
    EXPECT_EQ(w.DataTransferLength, 0u);
    // Offset 64 shows in bytes 3-5 as 0 0 64, and buffer 10 in byte 2. The zero length still
    // produces a command.
    const uint8_t writeCdb[16] = {0x3B, 0x02, 10, 0, 0, 64, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(w.Cdb, writeCdb, 16));
}

TEST_F(InbandSasTransfer, EveryFailureIsReported) {
    system.nodes = {{kSasId, "SAS", {}}};
    CInband inband;
    std::vector<uint8_t> data(256, 0x11);
    uint8_t sense[16];

    // Sense data: -1 and the first 16 bytes.
    system.scsiStatus = 2;
    system.sense.assign(24, 0);
    for (size_t i = 0; i < 24; ++i) system.sense[i] = uint8_t(0x70 + i);
    EXPECT_EQ(inband.ReadBufferSas(kSasId, 0, 0, data.data(), 256, 0, 10, sense), -1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sense[i], 0x70 + i) << i;

    struct Case {
        const char* what;
        uint8_t status;
        int moved;
        uint32_t ioctlError;
        int expected;
    } cases[] = {
        {"check condition without sense", 2, -1, 0, INBAND_DEVICE_ERROR},
        {"busy", 8, -1, 0, INBAND_DEVICE_ERROR},
        {"short read", 0, 100, 0, INBAND_DEVICE_ERROR},
        {"ioctl failure", 0, -1, plat::ERROR_SEM_TIMEOUT, int(plat::ERROR_SEM_TIMEOUT)},
    };
    // Sense is cleared so the cases below carry none. Status 2 without sense is then a device
    // error, not -1.
    system.sense.clear();
    for (const Case& c : cases) {
        system.scsiStatus = c.status;
        system.moved = c.moved;
        system.ioctlError = c.ioctlError;
        EXPECT_EQ(inband.ReadBufferSas(kSasId, 0, 0, data.data(), 256, 0, 2, sense), c.expected) << c.what;
    }

    // Nothing is sent for an adapter that is not there or fields that do not fit.
    system.sent.clear();
    // No storage-port interface matches this id, so the call fails before any pass-through.
    EXPECT_NE(inband.WriteBufferSas("PCI\\NOT_THERE", 0, 0, data.data(), 4, 0, 2, sense), 0);
    // 0x1000000 is one past the 24-bit length and offset fields, and target 256 is one past a
    // byte. Each returns INBAND_BAD_REQUEST before anything is sent, as the empty sent list
    // confirms.
    EXPECT_EQ(inband.WriteBufferSas(kSasId, 0, 0, data.data(), 0x1000000, 0, 2, sense), INBAND_BAD_REQUEST);
    EXPECT_EQ(inband.ReadBufferSas(kSasId, 0, 0, data.data(), 4, 0x1000000, 2, sense), INBAND_BAD_REQUEST);
    EXPECT_EQ(inband.ReadBufferSas(kSasId, 256, 0, data.data(), 4, 0, 2, sense), INBAND_BAD_REQUEST);
    EXPECT_TRUE(system.sent.empty());
}

// ---- "Zorvat" ----

// The RAID-controller library as the command blocks reach it.
struct FakeLibrary {
    // When failure is nonzero, the device-info query for this device returns it instead of
    // answering.
    struct Device {
        uint16_t id;
        uint8_t type;
        uint32_t failure = 0;
    };
    struct Controller {
        uint32_t id;
        std::string name;
        std::vector<Device> devices;
        // When nonzero, replaces the device count reported in the device list. It does not change
        // how many ids are written.
        uint32_t pdListCountOverride = 0;
    };
    std::vector<Controller> controllers;
    uint32_t versionStatus = 0, initStatus = 0, passStatus = 0;
    // When nonzero, replaces the controller count in the list answer. At most 16 ids are ever
    // written.
    uint16_t listCountOverride = 0;
    uint8_t scsiStatus = 0;
    int moved = -1;                 // bytes the pass-through reports moved; -1 all
    std::vector<uint8_t> sense;     // sense the pass-through returns in its header
    std::vector<std::vector<uint8_t>> blocks;   // every command block
    std::vector<uint8_t> lastPassThrough;

    // Records the whole block, then dispatches on a big-endian two-byte opcode from bytes 0 and 1.
    // The controller id is a u32 and the device id a little-endian u16 at their Pendrel offsets.
    uint32_t Run(uint8_t* block) {
        blocks.emplace_back(block, block + PENDREL_COMMAND_BLOCK_SIZE);
        auto* data = static_cast<uint8_t*>(PendrelDataPointer(block));
        const uint32_t size = Get32(block + PENDREL_DATA_SIZE);
        const uint32_t ctrl = Get32(block + PENDREL_CONTROLLER_ID);
        const uint16_t dev = uint16_t(block[PENDREL_DEVICE_ID] | (block[PENDREL_DEVICE_ID + 1] << 8));
        const Controller* c = nullptr;
        for (const auto& x : controllers)
            if (x.id == ctrl) c = &x;
        switch (block[0] * 256 + block[1]) {
        case 0x0004:
            if (versionStatus) return versionStatus;
            // Version answer: "0007", then "3.1" padded with zeros. The discovery prints these as
            // "3.1.0007".
            std::memcpy(data, "0007" "3.1\0\0\0\0\0", 12);
            return 0;
        case 0x0000: {
            if (initStatus) return initStatus;
            // The count is little-endian in bytes 0-1, with ids as u32s from byte 4. An override
            // above 16 claims more controllers than ids present.
            data[0] = uint8_t(listCountOverride ? listCountOverride : controllers.size());
            data[1] = uint8_t((listCountOverride ? listCountOverride : controllers.size()) >> 8);
            for (size_t i = 0; i < controllers.size() && i < 16; ++i)
                for (int k = 0; k < 4; ++k) data[4 + 4 * i + k] = uint8_t(controllers[i].id >> (8 * k));
            return 0;
        }
        case 0x0100:
            if (!c) return PENDREL_STATUS_INVALID_CONTROLLER;
            // The name is copied with its terminator to byte 1344 of the data area.
            std::memcpy(data + 1344, c->name.c_str(), c->name.size() + 1);
            return 0;
        case 0x0104:
            if (!c) return PENDREL_STATUS_INVALID_CONTROLLER;
            for (int k = 0; k < 4; ++k)
                data[4 + k] = uint8_t((c->pdListCountOverride ? c->pdListCountOverride : c->devices.size()) >> (8 * k));
            for (size_t i = 0; i < c->devices.size(); ++i) {
                data[8 + 24 * i] = uint8_t(c->devices[i].id);
                data[9 + 24 * i] = uint8_t(c->devices[i].id >> 8);
            }
            return 0;
        case 0x0200:
            if (!c) return PENDREL_STATUS_INVALID_CONTROLLER;
            for (const auto& d : c->devices)
                if (d.id == dev) {
                    if (d.failure) return d.failure;
                    // The type byte sits at 165. Discovery keeps 0x0D devices: device 9 becomes a
                    // target, device 3 with 0x00 does not.
                    data[165] = d.type;
                    return 0;
                }
            return PENDREL_STATUS_DEVICE_NOT_FOUND;
        case 0x0600:
            // Pass-through header used here: status at 10, CDB from 12, bytes moved as a u32 at
            // 28, sense length at 32 with sense from 33, and payload from 64.
            lastPassThrough.assign(data, data + size);
            if (passStatus) return passStatus;
            data[10] = scsiStatus;
            if (data[12] == 0x3C)
                for (uint32_t i = 64; i < size; ++i) data[i] = uint8_t(i);
            Put32At(data + 28, moved < 0 ? size - 64 : uint32_t(moved));
            data[32] = uint8_t(sense.size());
            std::copy(sense.begin(), sense.end(), data + 33);
            // Status 0x8011 stands for CHECK CONDITION with sense. ReadBufferZorvat turns it into
            // -1 plus the copied sense.
            return scsiStatus && !sense.empty() ? 0x8011 : 0;
        // Any other opcode gets a nonzero status, so an unexpected command cannot pass as success.
        default: return 0xDEAD;
        }
    }
};

struct InbandZorvat : ::testing::Test {
    ScriptedUi ui;
    FakeLibrary library;
    CInband inband{&ui};
    std::string printed;
    InbandZorvat() {
        inband.Print = [this](const std::string& t) { printed += t; };
        // Blocks go straight to the fake, skipping the request queue. ThroughTheRequestQueue swaps
        // this for the queued path.
        inband.SendCommand = [this](PendrelCommandBlock* b) { return library.Run(b->bytes); };
        // Controller id 0 has device 3 (type 0x00) and device 9 (0x0D); controller id 5 has device
        // 2 (0x0D).
        library.controllers = {{0, "Zorvat RAID 0", {{3, 0x00}, {9, 0x0D}}}, {5, "Zorvat RAID 5", {{2, 0x0D}}}};
    }
};

TEST_F(InbandZorvat, DiscoveryWalksControllersAndTheirDevices) {
    ASSERT_EQ(inband.DiscoverZorvatControllers(), 0);
    EXPECT_EQ(printed, "\nPendrel Version : 3.1.0007\nInitializeLibraryZorvat successful\n");
    ASSERT_EQ(inband.ControllerCount(), 2u);
    // ControllerNumber is the library's controller id (0 and 5), not the list position.
    EXPECT_EQ(inband.Controller(0)->ControllerNumber, 0u);
    EXPECT_STREQ(inband.Controller(0)->Description, "Zorvat RAID 0");
    ASSERT_EQ(inband.Controller(0)->SesTargetCount, 1u);
    EXPECT_EQ(inband.Controller(0)->SesTargets[0]->TargetId, 9u);
    EXPECT_EQ(inband.Controller(0)->SesTargets[0]->PathId, 0u);
    EXPECT_EQ(inband.Controller(1)->ControllerNumber, 5u);
    EXPECT_EQ(inband.Controller(1)->SesTargets[0]->TargetId, 2u);
    EXPECT_TRUE(ui.boxes.empty());

    // The device query of controller 5: ids in the block, the data area behind it.
    const std::vector<uint8_t>& last = library.blocks.back();
    EXPECT_EQ(last[0], 2);
    EXPECT_EQ(last[1], 0);
    EXPECT_EQ(Get32(&last[4]), 5u);
    EXPECT_EQ(last[8], 2);
    EXPECT_EQ(Get32(&last[28]), 512u);
    for (int i : {2, 3, 10, 20, 27}) EXPECT_EQ(last[i], 0) << i;

    // The tree model sends the library's controller id, not the list position.
    InbandTree tree = BuildInbandTreeModel(inband);
    EXPECT_EQ(tree.Nodes[3].Item.ControllerIndex, 1u);
    EXPECT_EQ(tree.Nodes[3].Item.ControllerId, 5u);
}

TEST_F(InbandZorvat, DeviceQueryFailureEndsThatControllersWalk) {
    // DEVICE_NOT_FOUND on device 3 ends controller 0's walk before device 9 is asked, so
    // controller 0 lists no target.
    library.controllers[0].devices[0].failure = PENDREL_STATUS_DEVICE_NOT_FOUND;
    library.controllers[1].devices[0].failure = 0x8123;
    ASSERT_EQ(inband.DiscoverZorvatControllers(), 0);
    EXPECT_NE(printed.find("Device ID not found\n"), std::string::npos);
    EXPECT_NE(printed.find("GetPDInfo : SendPendrelCommandCall failed; rval = 0x8123\n"), std::string::npos);
    ASSERT_EQ(inband.ControllerCount(), 2u);
    EXPECT_TRUE(inband.Controller(0)->SesTargets.empty());   // device 9 was not asked
    EXPECT_EQ(inband.Controller(0)->SesTargetCount, 0u);
}

TEST_F(InbandZorvat, LibraryFailuresAndCounts) {
    struct Case {
        uint32_t status;
        const char* text;
    } cases[] = {
        {0x8002, "InitializeLibraryZorvat failed; rval = 0x8002\n"},
        {0x802B, "User Access level incorrect, administrator privilege required; rval = 0x802B\n"},
        {0x8000, "SendPendrelCommandCall Failed"},
    };
    // Each initialisation failure returns -1 with its own text and lists nothing. ClearControllers
    // runs between cases so none leaks into the next.
    for (const Case& c : cases) {
        printed.clear();
        library.initStatus = c.status;
        EXPECT_EQ(inband.DiscoverZorvatControllers(), -1) << c.text;
        EXPECT_NE(printed.find(c.text), std::string::npos) << printed;
        EXPECT_EQ(inband.ControllerCount(), 0u);
        inband.ClearControllers();
    }

    // A failed version query is a box; the discovery goes on.
    library.initStatus = 0;
    // A failed version query only raises a box whose caption and text are the same message; the
    // controllers are still listed.
    library.versionStatus = 0x8000;
    inband.ClearControllers();
    EXPECT_EQ(inband.DiscoverZorvatControllers(), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, " SendPendrelCommandCall failed");
    EXPECT_EQ(ui.boxes[0].text, " SendPendrelCommandCall failed");

    // Counts from the library are bounded by its lists: 16 controllers, 256 devices.
    library.listCountOverride = 1000;
    // Claims 2^32 - 1 devices for controller 0. The bound checked below shows the count is clipped
    // to the 256-entry list.
    library.controllers[0].pdListCountOverride = 0xFFFFFFFF;
    library.blocks.clear();
    inband.ClearControllers();
    EXPECT_EQ(inband.DiscoverZorvatControllers(), 0);
    EXPECT_EQ(inband.ControllerCount(), 16u);
    size_t deviceQueries = 0;
    for (const auto& b : library.blocks) deviceQueries += b[0] == 2;
    // Allows up to 256 device queries, plus one for the remaining listed controller.
    EXPECT_LE(deviceQueries, 256u + 1);
}

TEST_F(InbandZorvat, PassThroughHeaderAndPayload) {
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    // Arguments: controller 5, device 0x0102, payload length 5, offset 64, buffer 10, no sense
    // array.
    ASSERT_EQ(inband.WriteBufferZorvat(5, 0x0102, 0, payload, 5, 64, 10, nullptr), 0);
    EXPECT_EQ(printed, "Returned SCSI status for the command : 0x0\n");
    const std::vector<uint8_t>& block = library.blocks.back();
    EXPECT_EQ(block[0], 6);
    EXPECT_EQ(Get32(&block[4]), 5u);
    EXPECT_EQ(block[8] | (block[9] << 8), 0x0102);
    // Data size 69 is the 64-byte header plus the 5 payload bytes.
    EXPECT_EQ(Get32(&block[28]), 69u);
    const std::vector<uint8_t>& h = library.lastPassThrough;
    ASSERT_EQ(h.size(), 69u);
    // The header is pinned byte by byte; every byte not named here must stay zero.
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 0x02;
    expected[1] = 0x01;
    expected[2] = 1;
    expected[4] = 3;
    expected[8] = 10;
    expected[11] = 10;
    // The same WRITE BUFFER CDB as the SCSI road, with the payload length 5 in bytes 6-8.
    const uint8_t cdb[10] = {0x3B, 0x02, 10, 0, 0, 64, 0, 0, 5, 0};
    std::copy(cdb, cdb + 10, expected.begin() + 12);
    // The payload length is repeated at header byte 60.
    expected[60] = 5;
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.begin() + 64), expected);
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 64, h.end()), std::vector<uint8_t>(payload, payload + 5));

    // A read copies the payload back; a bad SCSI status or a library failure does not.
    uint8_t buffer[8] = {};
    // An 8-byte read from the fake returns header bytes 64..71, so the first and last bytes are 64
    // and 71.
    ASSERT_EQ(inband.ReadBufferZorvat(0, 9, 0, buffer, 8, 0, 6, nullptr), 0);
    EXPECT_EQ(buffer[0], 64);
    EXPECT_EQ(buffer[7], 71);
    uint8_t untouched[8] = {};
    // Status 2 without sense is a device error, and the caller's buffer stays untouched.
    library.scsiStatus = 2;
    EXPECT_EQ(inband.ReadBufferZorvat(0, 9, 0, untouched, 8, 0, 6, nullptr), INBAND_DEVICE_ERROR);
    // Sense data in the header: -1 and the sense bytes; a short read fails too.
    library.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    uint8_t sense[16];
    // With sense present the result is -1 and the sense is copied: key 0x05 at byte 2, 0x24 at
    // byte 12.
    EXPECT_EQ(inband.ReadBufferZorvat(0, 9, 0, untouched, 8, 0, 6, sense), -1);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x24);
    library.sense.clear();
    library.scsiStatus = 0;
    // Reporting 4 of 8 bytes moved is a short read, which is a device error.
    library.moved = 4;
    EXPECT_EQ(inband.ReadBufferZorvat(0, 9, 0, untouched, 8, 0, 6, nullptr), INBAND_DEVICE_ERROR);
    library.moved = -1;
    library.passStatus = 0x8000;
    printed.clear();
    EXPECT_EQ(inband.ReadBufferZorvat(0, 9, 0, untouched, 8, 0, 6, nullptr), 0x8000);
    EXPECT_EQ(printed, "SendPendrelCommandCall failed!! retVal 0x8000\n");
    EXPECT_EQ(untouched[0], 0);
}

TEST_F(InbandZorvat, ThroughTheRequestQueue) {
    // SendPendrelCommandCall goes through the request queue that the worker serves. The worker is
    // stopped before the library entry is removed, so no queued call can reach a cleared entry.
    inband.SendCommand = [](PendrelCommandBlock* b) { return SendPendrelCommandCall(b); };
    plat::SetRaidLibrary([this](uint8_t* b) { return library.Run(b); });
    StartRaidLibraryWorker(ui);
    EXPECT_EQ(inband.DiscoverZorvatControllers(), 0);
    StopRaidLibraryWorker();
    plat::SetRaidLibrary(nullptr);
    ASSERT_EQ(inband.ControllerCount(), 2u);
    EXPECT_EQ(inband.Controller(1)->SesTargets.size(), 1u);
}

// ---- the main window's buffer operations ----

class InbandCore : public SelectedInbandCore {
public:
    using SelectedInbandCore::SelectedInbandCore;
    // Counts tree refreshes instead of rebuilding, so the reset tests can check a success
    // refreshes once and a failure not at all.
    void RefreshDeviceTree() override { ++refreshes; }
    int refreshes = 0;
};

struct InbandCoreOps : SystemFixture {
    ScriptedUi ui;
    InbandCore core{&ui};
    CDevHandleTreeItem expander{0, 0, 0};
    // A controller node built from the instance id alone. It is not an expander, so transfers
    // through it are refused.
    CDevHandleTreeItem controller{kSasId};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(0x40000, 0);

    InbandCoreOps() {
        core.InitInbandAccess();
        system.nodes = {{kSasId, "SAS", {}}};
        // The expander is keyed by the fake adapter's instance id, so its transfers reach node 1.
        std::strcpy(expander.DeviceInstanceId, kSasId);
        expander.ExpanderFlag = 1;
        core.selected = &expander;
    }
    // CardType is global state that some tests here change. The destructor puts "SAS" back for the
    // tests after.
    ~InbandCoreOps() override { CardType = "SAS"; }
    // Decodes CDB bytes 6-8 of the i-th request as a big-endian length; for example, 01 40 00 is
    // 81920.
    uint32_t SentLength(size_t i) const {
        const uint8_t* c = system.sent[i].sptd.Cdb;
        return uint32_t(c[6]) << 16 | uint32_t(c[7]) << 8 | c[8];
    }
};

TEST_F(InbandCoreOps, TransfersNeedAnExpanderAndAKnownCardType) {
    // A null selection and a controller node must both be refused, each with a box for the read
    // and another for the write.
    for (const CDevHandleTreeItem* item : {static_cast<const CDevHandleTreeItem*>(nullptr),
                                           static_cast<const CDevHandleTreeItem*>(&controller)}) {
        core.selected = item;
        int length = 16;
        EXPECT_EQ(core.InbandReadBuffer(buffer.data(), 2, 0, &length), -1);
        EXPECT_EQ(core.InbandWriteBuffer(buffer.data(), 16, 2, 0), -1);
        EXPECT_FALSE(core.InbandExpanderSelected());
    }
    // Four boxes, one per refused call. The read's text is one line and the write's text breaks
    // after "left".
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{
                                 "Please Choose an expander from the left side expander list",
                                 "Please Choose an expander from the left\nside expander list",
                                 "Please Choose an expander from the left side expander list",
                                 "Please Choose an expander from the left\nside expander list"}));
    EXPECT_EQ(ui.boxes[0].caption, "Message");

    core.selected = &expander;
    EXPECT_TRUE(core.InbandExpanderSelected());
    // The lowercase "sas" is not accepted as a card type. Both calls return -1 without sending and
    // without a box, so the count stays 4.
    CardType = "sas";
    int length = 16;
    EXPECT_EQ(core.InbandReadBuffer(buffer.data(), 2, 0, &length), -1);
    EXPECT_EQ(core.InbandWriteBuffer(buffer.data(), 16, 2, 0), -1);
    EXPECT_TRUE(system.sent.empty());
    EXPECT_EQ(ui.boxes.size(), 4u);
}

TEST_F(InbandCoreOps, ReadLengthsByBuffer) {
    struct Case {
        uint8_t buffer;
        int asked;
        uint32_t headerLength;   // u32 at byte 44 of what the device returns
        uint32_t sent;
        int returned;
        uint32_t rest;           // length of a second read for the rest of the image; 0 none
    } cases[] = {
        {3, 0, 0, 65536, 65536, 0},
        {6, 0, 0, 0, 0, 0},
        {10, -5, 0, 8192, 8192, 0},
        {2, 0, 0x9000, 81920, 0x9000, 0},
        {1, 81920, 0x14000, 81920, 0x14000, 0},
        {2, 0, 0x18000, 81920, 0x18000, 0x4000},   // longer than the first read: the rest too
        {2, 0, 0x40000, 81920, 0x40000, 0x40000 - 81920},
        {2, 0, 0x40001, 81920, 81920, 0},          // no image is that long
        {2, 0, 0xFFFFFFFF, 81920, 81920, 0},       // erased flash
        {2, 0, 100, 81920, 81920, 0},              // shorter than a header
        {2, 4096, 0x800, 4096, 4096, 0},           // a length of its own: no header rule
        {3, 0, 0x100, 65536, 65536, 0},            // not a firmware buffer
    };
    // Worked case 0x18000: the first read asks 81920 (0x14000) bytes; the header length at 44
    // exceeds that, so a second read of 0x4000 bytes at offset 81920 lands at buffer + 81920, and
    // length becomes 0x18000.
    for (const Case& c : cases) {
        system.sent.clear();
        // 48 bytes of read data put the header length at 44, with zeros behind it.
        system.readData.assign(48, 0);
        Put32(system.readData, 44, c.headerLength);
        int length = c.asked;
        ASSERT_EQ(core.InbandReadBuffer(buffer.data(), c.buffer, 0, &length), 0) << int(c.buffer);
        ASSERT_EQ(system.sent.size(), c.rest ? 2u : 1u) << c.headerLength;
        EXPECT_EQ(system.sent[0].sptd.Cdb[2], c.buffer);
        EXPECT_EQ(SentLength(0), c.sent) << int(c.buffer) << " " << c.asked;
        EXPECT_EQ(length, c.returned) << int(c.buffer) << " " << c.asked;
        if (c.rest) {
            const uint8_t* cdb = system.sent[1].sptd.Cdb;
            EXPECT_EQ(uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5], 81920u);
            EXPECT_EQ(SentLength(1), c.rest);
            EXPECT_EQ(system.sent[1].sptd.DataBuffer, buffer.data() + 81920);
        }
    }
    EXPECT_TRUE(ui.boxes.empty());

    // The rest of a long image that cannot be read fails the read.
    system.sent.clear();
    Put32(system.readData, 44, 0x18000);
    // The trailing 1 lets the first read pass and fails the second, which reads the rest.
    plat::FailNextDeviceCall(plat::DeviceCall::DeviceIoControl, plat::ERROR_SEM_TIMEOUT, 1);
    int length = 0;
    EXPECT_EQ(core.InbandReadBuffer(buffer.data(), 2, 0, &length), -1);
    // The box shows the system error's number; 121 is the Windows value of ERROR_SEM_TIMEOUT.
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{" Error : ErrorCode 121"});
}

TEST_F(InbandCoreOps, FailedTransfersShowWhy) {
    system.scsiStatus = 2;
    // Fixed-format sense with key 0x05 at byte 2 and 0x24 at byte 12. Both the read and the write
    // turn it into the decoded text below.
    system.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
    int length = 220;
    EXPECT_EQ(core.InbandReadBuffer(buffer.data(), 10, 64, &length), -1);
    EXPECT_EQ(core.InbandWriteBuffer(buffer.data(), 220, 10, 64), -1);
    // Sense bytes with no text of their own, and a failure of the system.
    system.sense = {0x72, 0, 0x2F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(core.InbandWriteBuffer(buffer.data(), 220, 10, 64), -1);
    system.sense.clear();
    system.scsiStatus = 0;
    // A failed ioctl shows its own error number instead of sense text.
    system.ioctlError = plat::ERROR_SEM_TIMEOUT;
    EXPECT_EQ(core.InbandWriteBuffer(buffer.data(), 4, 2, 0), -1);
    const std::string decoded =
        "Error Code : SCSI3_ERRCODE_CURRENT_ERRORS \nSenseKey : SCSI3_SENSEKEY_ILLEGAL_REQUEST \n"
        "ASC : SCSI3_ASC_INVALID_FIELD_IN_CDB";
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{decoded, decoded, " Error : ErrorCode -1",
                                                       " Error : ErrorCode 121"}));
    for (const auto& b : ui.boxes) EXPECT_EQ(b.caption, "Message");
}

TEST_F(InbandCoreOps, OptionRecordsAndEventLogReadTheirBuffers) {
    // The option-record reader reads buffer 10 at the stream's offset; nothing for nothing.
    ASSERT_TRUE(core.InbandSeepromReader);
    uint8_t header[3];
    // Offset 284 is 0x011C, which appears as CDB bytes 00 01 1C, and the length 3 appears in byte
    // 8. The buffer is always 10.
    EXPECT_EQ(core.InbandSeepromReader(header, 284, 3), 0);
    // A zero-length read returns 0 without sending, which is why only one request is recorded.
    EXPECT_EQ(core.InbandSeepromReader(header, 300, 0), 0);
    ASSERT_EQ(system.sent.size(), 1u);
    const uint8_t cdb[10] = {0x3C, 0x02, 10, 0, 0x01, 0x1C, 0, 0, 3, 0};
    EXPECT_EQ(0, std::memcmp(system.sent[0].sptd.Cdb, cdb, 10));

    std::vector<uint8_t> region(0x10000);
    int length = 0x10000;
    EXPECT_EQ(core.EventLogInbandRead(region.data(), 7, &length), 0);
    EXPECT_EQ(length, 0x10000);
    ASSERT_EQ(system.sent.size(), 2u);
    EXPECT_EQ(system.sent[1].sptd.Cdb[2], 7);
    EXPECT_EQ(SentLength(1), 0x10000u);
    // The bytes come straight from the fake's fill: byte 1 is 0xA5 + 1.
    EXPECT_EQ(region[1], uint8_t(0xA5 + 1));
}

TEST_F(InbandCoreOps, ZorvatTransfersGoToTheListedControllerId) {
    // With card type "Zorvat", transfers go to the library's command blocks and the pass-through
    // ioctl is not used.
    CardType = "Zorvat";
    FakeLibrary library;
    std::string printed;
    core.PtrInbandConnection->Print = [&](const std::string& t) { printed += t; };
    core.PtrInbandConnection->SendCommand = [&](PendrelCommandBlock* b) { return library.Run(b->bytes); };
    // The item's first value, 12, goes out as the device id at block byte 8. The library
    // controller id 5 goes to byte 4, not the list position.
    CDevHandleTreeItem item(12, 0, 1);
    item.ControllerId = 5;
    item.ExpanderFlag = 1;
    core.selected = &item;
    ASSERT_EQ(core.InbandWriteBuffer(buffer.data(), 220, 10, 64), 0);
    const std::vector<uint8_t>& block = library.blocks.back();
    EXPECT_EQ(Get32(&block[4]), 5u);
    EXPECT_EQ(block[8], 12);
    EXPECT_TRUE(system.sent.empty());
}

// ---- the in-band reset, against the simulated host adapter ----

struct InbandReset : ::testing::Test {
    ScriptedUi ui;
    InbandCore core{&ui};
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> host = std::make_shared<sim::HostSystem>();
    std::shared_ptr<sim::AdapterFirmware> adapter = std::make_shared<sim::AdapterFirmware>();
    std::vector<std::shared_ptr<sim::SmpTarget>> targets;
    CDevHandleTreeItem item{0, 0, 0};

    InbandReset() {
        // The expander gets its devices before any SMP target is built over it.
        sim::AttachDefaultDevices(expander);
        core.InitInbandAccess();
        item.ExpanderFlag = 1;
        core.selected = &item;
    }
    // Resets the library's state and removes this host, so the next test does not find it
    // installed.
    ~InbandReset() override {
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // Adds an SMP target at the given SAS address over the one simulated expander, with its device
    // handle and parent handle. sesTarget -1 means no SES target sits on it. Both attachments
    // share one expander, so ResetCount sees a reset through either.
    void Attach(uint64_t address, uint16_t handle, uint16_t parent, int sesTarget) {
        targets.push_back(std::make_shared<sim::SmpTarget>(expander, address));
        sim::ExpanderAttachment a;
        a.smp = targets.back();
        a.handle = handle;
        a.parentHandle = parent;
        a.sesTarget = sesTarget;
        adapter->AttachExpander(a);
    }
    // Adds the adapter to the host, then installs the host. The tests call Attach before this.
    void Install() {
        host->AddSasAdapter(adapter);
        sim::InstallHostSystem(host);
    }
};

TEST_F(InbandReset, ResetsTheExpanderThatIsTheTargetsParent) {
    // Two expanders; the SES target 3 belongs to the second (cascaded) one.
    Attach(0x5000D00D000000A0ULL, 9, 0, -1);
    // Handle 10 hangs off handle 9 and carries SES target 3, so the reset must reach the second
    // target.
    Attach(0x5000D00D000000B0ULL, 10, 9, 3);
    Install();
    item.TargetId = 3;
    ASSERT_EQ(core.ResetExpanderInband(), 0);
    EXPECT_EQ(expander.ResetCount(), 1u);
    // Only the second target gets an exchange, a single SMP WRITE QWORDS, and the first is left
    // alone.
    EXPECT_TRUE(targets[0]->Exchanges().empty());
    ASSERT_EQ(targets[1]->Exchanges().size(), 1u);
    EXPECT_EQ(targets[1]->Exchanges()[0].request[1], SMP_FN_WRITE_QWORDS);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Reset successful \nWaiting for the host adapter to detect target expander.\n");
    EXPECT_EQ(ui.boxes[0].caption, "Kalvex");
    // A successful reset refreshes the tree once.
    EXPECT_EQ(core.refreshes, 1);
}

TEST_F(InbandReset, FailuresEndWithTheirBoxAndSendNothing) {
    // One expander, at handle 9, carrying SES target 0.
    Attach(0x5000D00D000000A0ULL, 9, 0, 0);
    Install();
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t controller;
        bool expanderSelected;
        const char* text;
    } cases[] = {
        {"controller node", 0, 0, false, "No target expander selected for reset operation"},
        {"no such adapter", 0, 4, true, "Failure in adapter information retrieval !"},
        {"no such target", 7, 0, true, "Problem in parent device handle identification !"},
    };
    for (const Case& c : cases) {
        ui.boxes.clear();
        item.TargetId = c.target;
        item.ControllerIndex = c.controller;
        // An item without the expander flag is refused before any adapter lookup. Controller index
        // 4 names no adapter, and target 7 has no parent handle.
        item.ExpanderFlag = c.expanderSelected;
        EXPECT_EQ(core.ResetExpanderInband(), -1) << c.what;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].text, c.text);
        EXPECT_EQ(ui.boxes[0].caption, "Application Error");
    }
    // No case reset the expander or sent an SMP request, and no tree refresh happened.
    EXPECT_EQ(expander.ResetCount(), 0u);
    EXPECT_TRUE(targets[0]->Exchanges().empty());
    EXPECT_EQ(core.refreshes, 0);
}

TEST_F(InbandReset, NoExpanderWithTheParentHandle) {
    // The SES target hangs on a device handle no expander page lists.
    Attach(0x5000D00D000000A0ULL, 9, 0, -1);
    Install();
    sim::SasDevice ses;
    ses.handle = 40;
    // Parent handle 33 belongs to no attached expander, so the parent lookup succeeds but no
    // expander page matches.
    ses.parentHandle = 33;
    ses.bus = 0;
    ses.target = 6;
    ses.peripheralType = 0x0D;
    adapter->AddSasDevice(ses);
    item.TargetId = 6;
    EXPECT_EQ(core.ResetExpanderInband(), -1);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Reset operation failed !"});
    EXPECT_TRUE(targets[0]->Exchanges().empty());
    EXPECT_EQ(expander.ResetCount(), 0u);
}

TEST_F(InbandReset, NoAdapters) {
    // The host has no SAS adapter, so the adapter record lookup fails after a discovery that
    // itself succeeds.
    sim::InstallHostSystem(host);   // a system without the maker's adapters
    EXPECT_EQ(core.ResetExpanderInband(), -1);
    // With no adapter listed, discovery itself succeeds; the record is what is missing.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Failure in adapter information retrieval !");
}

// ---- end to end: the expander's enclosure-services target on the simulated bench ----

struct InbandBench : ::testing::Test {
    ScriptedUi ui;
    InbandCore core{&ui};
    sim::Expander expander;
    sim::DefaultHost host;
    CDevHandleTreeItem item;
    std::string printed;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(0x40000, 0);

    // devices is declared after host, so its initializer attaches the devices before the
    // constructor body builds the host over this expander.
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);

    InbandBench() {
        host = sim::BuildDefaultHostSystem(expander);
        sim::InstallHostSystem(host.host);
        core.InitInbandAccess();
        core.PtrInbandConnection->Print = [this](const std::string& t) { printed += t; };
        // Marks the link as in-band SSP, as DownloadFirmware and the other core paths read it.
        core.LinkKind = LINK_INBAND_SSP;
    }
    ~InbandBench() override {
        CardType = "SAS";
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // The library of the card type "Zorvat" over the same enclosure target, as its entry
    // reads a command block.
    void UseRaidLibrary() {
        // Switches transfers to library command blocks; the destructor restores "SAS".
        CardType = "Zorvat";
        auto raid = sim::BuildDefaultRaidController(host.enclosure);
        // Rebuilds the block for the simulated controller from the same offsets FakeLibrary reads:
        // opcode in bytes 0-1, controller id at 4, device id in bytes 8-9, the data pointer, and
        // the size at 28.
        core.PtrInbandConnection->SendCommand = [raid](PendrelCommandBlock* b) {
            std::vector<uint8_t> block = sim::RaidCommandBlock(
                b->bytes[0], b->bytes[1], Get32(b->bytes + 4), uint16_t(b->bytes[8] | (b->bytes[9] << 8)),
                PendrelDataPointer(b->bytes), Get32(b->bytes + 28));
            return raid->Process(block.data());
        };
    }
    void SelectFirst() {
        ASSERT_TRUE(SelectTreeExpander(core, item));
    }
    // Firmware header, SEEPROM round trip at offset 64, option records, a refused buffer.
    void RunTheRoad(uint8_t firmwareBuffer) {
        int length = 0;
        // A length of 0 lets the header's own length at byte 44 decide how much is read, which the
        // next check confirms.
        ASSERT_EQ(core.InbandReadBuffer(buffer.data(), firmwareBuffer, 0, &length), 0);
        EXPECT_EQ(Get32(&buffer[4]), 0x5AEAA55Au);
        EXPECT_EQ(uint32_t(length), Get32(&buffer[44]));
        EXPECT_GT(length, 136);
        // The whole image came: its dwords sum to zero.
        uint32_t sum = 0;
        for (int i = 0; i < length; i += 4) sum += Get32(&buffer[size_t(i)]);
        EXPECT_EQ(sum, 0u);

        length = 220;
        // Reads the 220 bytes at the SEEPROM offset, keeping them as the record to change.
        ASSERT_EQ(core.InbandReadBuffer(buffer.data(), INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length), 0);
        std::vector<uint8_t> record(buffer.begin(), buffer.begin() + 220);
        EXPECT_EQ(core.ReadOptionRecords(SEEPROM_INBAND_OFFSET + 220), 0);
        std::vector<uint8_t> changed = record;
        // Flips every bit of one byte so the write-back is visible on the re-read.
        changed[10] ^= 0xFF;
        ASSERT_EQ(core.InbandWriteBuffer(changed.data(), 220, INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET), 0);
        // The buffer is zeroed first, so a matching re-read must have come from the device.
        std::fill(buffer.begin(), buffer.end(), 0);
        ASSERT_EQ(core.InbandReadBuffer(buffer.data(), INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length), 0);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 220), changed);
        EXPECT_TRUE(ui.boxes.empty());

        // A buffer the target does not have: its sense data, decoded.
        length = 16;
        // Buffer 9 does not exist on the target. The read fails with -1, and the sense is decoded
        // into the one box.
        EXPECT_EQ(core.InbandReadBuffer(buffer.data(), 9, 0, &length), -1);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_NE(ui.boxes[0].text.find("SenseKey : SCSI3_SENSEKEY_ILLEGAL_REQUEST"), std::string::npos)
            << ui.boxes[0].text;
        EXPECT_NE(ui.boxes[0].text.find("ASC : SCSI3_ASC_INVALID_FIELD_IN_CDB"), std::string::npos);
    }
};

TEST_F(InbandBench, ScsiPassThroughRoad) {
    SelectFirst();
    // The SCSI road selects target 0. The RAID library roads select target 8 on the same
    // enclosure.
    EXPECT_EQ(item.TargetId, 0u);
    RunTheRoad(INBAND_BUFFER_CURRENT_FIRMWARE);
}

TEST_F(InbandBench, RaidLibraryThroughTheRequestQueue) {
    CardType = "Zorvat";
    // The controller is installed and the worker started before selection. The worker is stopped
    // before the controller is removed.
    sim::InstallRaidController(sim::BuildDefaultRaidController(host.enclosure));
    StartRaidLibraryWorker(ui);
    SelectFirst();
    int length = 220;
    EXPECT_EQ(core.InbandReadBuffer(buffer.data(), INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length), 0);
    StopRaidLibraryWorker();
    sim::InstallRaidController(nullptr);
    EXPECT_EQ(item.TargetId, 8u);
}

// A firmware download in band is one WRITE BUFFER: a header length beyond the file is
// refused before anything is sent; a byte that does not take fails the expander's write.
TEST_F(InbandBench, FirmwareDownloadHeaderLengthAgainstFileLength) {
    SelectFirst();
    TempFolder folder;
    const std::string path = (folder.Path() / "fw.bin").string();
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    // Each case gives a file, an optional stuck byte offset, and the outcome expected from it.
    for (const HeaderLengthCase& c : HeaderLengthCases()) {
        SCOPED_TRACE(c.name);
        log->Clear();
        ui.boxes.clear();
        host.enclosure->ClearCommands();
        // Erasing all flash means each case starts from erased flash, not from the previous case's
        // image.
        devices.flash->EraseAll();
        if (c.stuckAt >= 0) {
            // The expander checks what it programs; an erased byte it leaves alone.
            ASSERT_NE(c.file[size_t(c.stuckAt)], 0xFF);
            // The stuck value is the file's byte with every bit flipped, so programming it cannot
            // succeed. A 0xFF byte is excluded because an erased byte is not programmed.
            devices.flash->SetStuckByte(sim::kBackupFirmwareBase + uint32_t(c.stuckAt),
                                        c.file[size_t(c.stuckAt)] ^ 0xFF);
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), std::streamsize(c.file.size()));
        ui.files = {path};
        // Answers, in order: Yes to the confirmation, Ok to the failure or refusal box, No to the
        // reset question. A verified download raises no failure box, so Ok is dropped.
        ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
        if (c.outcome == HeaderLengthCase::Verified) ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
        core.DownloadFirmware("");
        // Releases the stuck byte so the next case programs normally.
        if (c.stuckAt >= 0) devices.flash->SetStuckByte(sim::kBackupFirmwareBase + uint32_t(c.stuckAt), -1);
        const std::string text = log->Text();
        const std::vector<sim::EnclosureCommand> commands = host.enclosure->Commands();
        const bool completed = text.find("Download Firmware operation Completed") != std::string::npos;
        // No case, even a refused one, may reach the checksum failure.
        EXPECT_EQ(text.find("Checksum test failed"), std::string::npos) << text;
        switch (c.outcome) {
        case HeaderLengthCase::Verified:
            EXPECT_TRUE(completed) << text;
            EXPECT_EQ(ui.boxes.back().text,
                      " Download Firmware operation successful.\n\nDo you want to reset expander?\n\n");
            EXPECT_EQ(devices.flash->Contents(sim::kBackupFirmwareBase, uint32_t(c.file.size())), c.file);
            break;
        case HeaderLengthCase::Fails:
            EXPECT_FALSE(completed) << text;
            // Exactly three boxes: the confirmation, the decoded sense naming MEDIUM_ERROR, and
            // the failure.
            ASSERT_EQ(ui.boxes.size(), 3u);   // the confirmation, the sense text, the failure
            EXPECT_NE(ui.boxes[1].text.find("MEDIUM_ERROR"), std::string::npos) << ui.boxes[1].text;
            EXPECT_EQ(ui.boxes[2].text, "Firmware Download failed..\n");
            break;
        case HeaderLengthCase::Refused:
            EXPECT_FALSE(completed) << text;
            // A refused download sends no command at all to the enclosure target.
            EXPECT_TRUE(commands.empty());
            ASSERT_EQ(ui.boxes.size(), 2u);   // the confirmation, then the refusal
            EXPECT_EQ(ui.boxes[1].caption, "Application Error");
            // rfind with position 0 is a prefix test; the rest of the text carries the numbers.
            EXPECT_EQ(ui.boxes[1].text.rfind("The firmware header gives an image length of 0x", 0), 0u);
            EXPECT_NE(text.find("ERROR:  Firmware Download failed\n\n"), std::string::npos) << text;
            break;
        }
    }
}

TEST_F(InbandBench, RaidLibraryRoad) {
    UseRaidLibrary();
    SelectFirst();
    // The RAID controller lists the expander as target 8, and the road then reads the backup
    // firmware buffer.
    EXPECT_EQ(item.TargetId, 8u);
    EXPECT_STREQ(core.PtrInbandConnection->Controller(0)->Description, "Tavrin Zorvat SAS RAID Controller");
    RunTheRoad(INBAND_BUFFER_BACKUP_FIRMWARE);
}

}  // namespace
