// The adapter firmware and the expanders' SMP targets, at the byte level.
#include <gtest/gtest.h>

#include <memory>

#include "HostSimRequests.h"
#include "sim/Expander.h"
#include "sim/host/SmpTarget.h"

using namespace hostsim;
using sim::AdapterFirmware;
using sim::IoctlOutcome;

namespace {

// Each SmpTarget answers SMP frames at one of these three addresses. The CSMI test expects B's
// enclosure device at kAddrB + 1, so the low bits stay free for devices behind each expander.
constexpr uint64_t kAddrA = 0x5000D00D'00010000ULL;
constexpr uint64_t kAddrB = 0x5000D00D'00020000ULL;
constexpr uint64_t kAddrC = 0x5000D00D'00030000ULL;

// A route-table register window: index, command, then the loaded entry.
class RouteTable : public sim::BusDevice {
public:
    // One route-table entry: the routed SAS address, and a bitmask with one bit per expander phy.
    // Test ReportRouteInformation sets bits 5 and 33, and bit 33 is readable only because offset
    // 0x34 exposes bits 32-35.
    struct Entry { uint64_t address; uint64_t phys; };
    // The table is sized to kRouteIndexes entries. Write() reduces every index modulo that size,
    // so entries[loaded_] never goes out of range.
    std::vector<Entry> entries = std::vector<Entry>(sim::kRouteIndexes);
    // Reads come from the entry latched by the last read command, not from the index most recently
    // written. Unknown offsets read as zero and still report success, so the SMP target never sees
    // a failed bus access here.
    bool Read(uint32_t offset, unsigned, uint32_t& v) override {
        const Entry& e = entries[loaded_];
        switch (offset) {
        case 0x20: v = uint32_t(e.address); return true;
        case 0x24: v = uint32_t(e.address >> 32); return true;
        case 0x30: v = uint32_t(e.phys); return true;
        // Only the four phy bits above bit 31 are exposed. A phy mask written above bit 35 would
        // read back as unrouted.
        case 0x34: v = uint32_t(e.phys >> 32) & 0xF; return true;
        default: v = 0; return true;
        }
    }
    // The index must be written at 0x08 before the read command at 0x0C. Without that order, the
    // command latches the previous index and the data registers return the wrong entry. All other
    // writes are accepted and ignored.
    bool Write(uint32_t offset, unsigned, uint32_t v) override {
        if (offset == 0x08) index_ = v % sim::kRouteIndexes;
        if (offset == 0x0C && v == sim::kRouteCommandRead) loaded_ = index_;
        return true;
    }
private:
    // The index register and the latched entry start at 0. Reads before any command therefore
    // return entry 0.
    uint32_t index_ = 0, loaded_ = 0;
};

// One adapter; expander A on its phys 0-3, B cascaded under A, C on phys 4-7.
struct HostSimTopology : ::testing::Test {
    // Each expander has its own register bus. A bus access made through one SmpTarget lands only
    // in that expander's memory map.
    sim::Expander busA, busB, busC;
    // The route table is mapped only on busA, at 0xA0000000 with a 0x40-byte window that covers
    // offsets 0x08 through 0x34. Route queries to B or C do not reach it.
    std::shared_ptr<RouteTable> routes = std::make_shared<RouteTable>();
    std::shared_ptr<sim::SmpTarget> a = std::make_shared<sim::SmpTarget>(busA, kAddrA);
    std::shared_ptr<sim::SmpTarget> b = std::make_shared<sim::SmpTarget>(busB, kAddrB);
    std::shared_ptr<sim::SmpTarget> c = std::make_shared<sim::SmpTarget>(busC, kAddrC);
    AdapterFirmware fw;
    // These are the handles returned by AttachExpander, which the config-page tests compare
    // against parent and attached handles.
    uint16_t ha = 0, hb = 0, hc = 0;

    // A must be attached first because its handle becomes B's parentHandle. B hangs off A's phy 8,
    // and C off adapter phy 4. The sesTarget values place B's and C's enclosure devices at bus 0
    // targets 1 and 2.
    void SetUp() override {
        busA.Map(0xA0000000, 0x40, routes);
        sim::ExpanderAttachment at;
        at.smp = a;
        ha = fw.AttachExpander(at);
        // The attachment is reset between expanders so parentHandle and sesTarget do not carry
        // over. Without the reset, C would still name A as its parent.
        at = {};
        at.smp = b;
        at.parentHandle = ha;
        at.parentPhy = 8;
        at.sesTarget = 1;
        hb = fw.AttachExpander(at);
        at = {};
        at.smp = c;
        at.parentPhy = 4;
        at.sesTarget = 2;
        hc = fw.AttachExpander(at);
    }
};

// The IOC facts message is 12 bytes: the function byte at 3 and a context dword at 8. The reply
// frame starts at buffer byte 28, and byte 2 gives its length in dwords: 20 × 4 = 80.
TEST_F(HostSimTopology, IocFactsReplyDescribesTheAdapter) {
    std::vector<uint8_t> msg(12, 0);
    msg[3] = sim::kFnIocFacts;
    Put32le(&msg[8], 0x11223344);
    Sent s = Send(fw, Message(msg, 0, 0));
    ASSERT_EQ(s.result.outcome, IoctlOutcome::Ok);
    // The reply fills the whole buffer in place, so bytesReturned equals the size of the buffer
    // that was sent.
    EXPECT_EQ(s.result.bytesReturned, s.buffer.size());
    const uint8_t* r = s.Reply();
    EXPECT_EQ(r[3], sim::kFnIocFacts);
    EXPECT_EQ(r[2], 20);                       // 80 bytes
    EXPECT_EQ(Get32le(r + 8), 0x11223344u);    // context echoed
    EXPECT_EQ(s.IocStatus(), 0);
    EXPECT_EQ(r[6], fw.Identity().iocNumber);
    // The top four bits of the 16-bit field at 30 hold the product class.
    EXPECT_EQ(Get16le(r + 30) >> 12, 2);       // SAS product class
    EXPECT_EQ(Get16le(r + 44), 128);           // reply-frame size
    // Requests() records every miniport call with its signature, control code, function and raw
    // message, letting tests check what reached the firmware.
    auto rec = fw.Requests();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].Signature(), "4.00    ");
    EXPECT_EQ(rec[0].ControlCode(), sim::kCtlMessagePassThrough);
    EXPECT_EQ(rec[0].Function(), sim::kFnIocFacts);
    EXPECT_EQ(rec[0].Message().size(), 12u);
}

// Action 0 asks only for the header. For extended pages the length sits at reply bytes 4-5 in
// dwords: 36 × 4 = 144 = 16 header bytes + 8 phys × 16 bytes.
TEST_F(HostSimTopology, ConfigHeaderQueryThenRead) {
    // Header of SAS IO unit page 0: 16 + 16 x 8 phys bytes, in the extended length.
    Sent h = Send(fw, Message(ConfigRequest(0, sim::kPageExtended, 0, sim::kExtSasIoUnit, 0), 0, 0));
    ASSERT_EQ(h.IocStatus(), 0);
    EXPECT_EQ(Get16le(h.Reply() + 4), 36);
    EXPECT_EQ(h.Reply()[23], sim::kPageExtended);
    EXPECT_EQ(h.Reply()[22], 0);

    // ReadPage repeats the header query, then reads with the returned lengths. It returns the
    // bytes that follow the 128-byte reply frame, at buffer offset 28 + 128.
    std::vector<uint8_t> page = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasIoUnit, 0);
    ASSERT_EQ(page.size(), 144u);
    EXPECT_EQ(page[3], sim::kPageExtended);
    EXPECT_EQ(page[6], sim::kExtSasIoUnit);
    // Byte 12 is the phy count, and each 16-byte phy entry starts at 16. Within an entry, offset 8
    // is the attached handle and offset 10 the phy's own handle.
    EXPECT_EQ(page[12], 8);
    EXPECT_EQ(Get16le(&page[16 + 8]), ha);       // phy 0 attached to A
    EXPECT_EQ(Get16le(&page[16 + 10]), 1);       // its own handle
    // The phy 4 entry starts at 16 + 16 × 4 = 80, and its attached handle is C.
    EXPECT_EQ(Get16le(&page[16 + 16 * 4 + 8]), hc);

    // A read whose header does not match the page, and a read without a data buffer.
    Sent bad = Send(fw, Message(ConfigRequest(1, sim::kPageExtended, 0, sim::kExtSasIoUnit, 0, 0, 35), 0, 140));
    // The header claims 35 dwords, but the page is 36. The 140-byte buffer matches 35 × 4, so only
    // the header mismatch can cause the invalid-data status.
    EXPECT_EQ(bad.IocStatus(), sim::kIocConfigInvalidData);
    // With the correct length of 36 but a data length of 0, the read has nowhere to put the page
    // and fails with an SGL error instead.
    Sent nodata = Send(fw, Message(ConfigRequest(1, sim::kPageExtended, 0, sim::kExtSasIoUnit, 0, 0, 36), 0, 0));
    EXPECT_EQ(nodata.IocStatus(), sim::kIocInvalidSgl);
}

// Each case is a header query (action 0) or an unsupported action, paired with the status that
// classifies the failure. Extended type 0 counts as a bad type, not a bad page, and actions 2 and
// 9 fail even on the valid IOC page 2.
TEST_F(HostSimTopology, ConfigErrorsByTypePageAndAction) {
    struct Case { uint8_t action, type, number, ext; uint16_t status; };
    const Case cases[] = {
        {0, sim::kPageFcDevice, 0, 0, sim::kIocConfigInvalidType},
        {0, sim::kPageExtended, 0, 0x00, sim::kIocConfigInvalidType},
        {0, sim::kPageIoc, 3, 0, sim::kIocConfigInvalidPage},
        {0, sim::kPageRaidVolume, 0, 0, sim::kIocConfigInvalidPage},   // no volume 0
        {2, sim::kPageIoc, 2, 0, sim::kIocConfigInvalidAction},
        {9, sim::kPageIoc, 2, 0, sim::kIocConfigInvalidAction},
    };
    for (const Case& c : cases) {
        Sent s = Send(fw, Message(ConfigRequest(c.action, c.type, c.number, c.ext, 0), 0, 0));
        // The type, page number and action are streamed on failure, so a mismatching case can be
        // identified.
        EXPECT_EQ(s.IocStatus(), c.status) << int(c.type) << "/" << int(c.number) << " action " << int(c.action);
    }
}

// The walk starts at cursor 0xFFFF and feeds each page's handle at byte 24 back as the next
// cursor. It ends when the read fails, and status then holds that failure. The bound of 10 stops a
// walk that never ends.
TEST_F(HostSimTopology, ExpanderPageWalkEndsWithNonZeroIocStatus) {
    std::vector<std::pair<uint16_t, uint64_t>> seen;
    uint32_t cursor = 0xFFFF;
    uint16_t status = 0;
    for (int i = 0; i < 10; ++i) {
        auto page = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasExpander, cursor, &status);
        if (page.empty()) break;
        ASSERT_EQ(page.size(), 36u);
        // The pairs collected are the parent handle at 26 and the SAS address at 12. For expanders
        // on the adapter, the parent value is the adapter phy's own handle: 1 for phy 0 and 5 for
        // phy 4.
        seen.push_back({Get16le(&page[26]), Get64le(&page[12])});
        cursor = Get16le(&page[24]);
    }
    EXPECT_EQ(status, sim::kIocConfigInvalidPage);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(uint16_t(1), kAddrA));   // on the adapter
    EXPECT_EQ(seen[1], std::make_pair(ha, kAddrB));             // under A
    EXPECT_EQ(seen[2], std::make_pair(uint16_t(5), kAddrC));   // on adapter phy 4

    // The 0x20000000 form selects a page by device handle. An unknown handle such as 0x77 yields
    // an empty result, because ReadPage drops failed reads.
    auto byHandle = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasExpander, 0x20000000u | hb);
    ASSERT_EQ(byHandle.size(), 36u);
    EXPECT_EQ(Get64le(&byHandle[12]), kAddrB);
    EXPECT_TRUE(ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasExpander, 0x20000000u | 0x77).empty());

    // Expander page 1 of A's phy 0 sees the adapter.
    auto p1 = ReadPage(fw, sim::kPageExtended, 1, sim::kExtSasExpander, 0x10000000u | ha);
    // Page 1 is addressed with the 0x10000000 form: phy 0 in the middle bits and A's handle in the
    // low 16 bits. It is 4 bytes longer than page 0.
    ASSERT_EQ(p1.size(), 40u);
    EXPECT_EQ(p1[13], 0);
    EXPECT_EQ(Get16le(&p1[28]), ha);
}

// The 0x10000000 form selects a device page by bus and target, here bus 0 target 1. Byte 20 holds
// the parent handle, 24 the device's own handle, 26 the target, and 28 the device-info bits.
TEST_F(HostSimTopology, DevicePageByHandleAndByBusTarget) {
    // B's enclosure-services device is bus 0 target 1; its parent is B.
    auto ses = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasDevice, 0x10000000u | 1);
    ASSERT_EQ(ses.size(), 36u);
    EXPECT_EQ(Get16le(&ses[20]), hb);
    EXPECT_EQ(ses[26], 1);
    EXPECT_EQ(Get32le(&ses[28]) & sim::kDevInfoSspTarget, sim::kDevInfoSspTarget);
    const uint16_t sesHandle = Get16le(&ses[24]);

    // Reading by handle must return exactly the same bytes, which shows both address forms reach
    // the same record.
    auto same = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasDevice, 0x20000000u | sesHandle);
    EXPECT_EQ(same, ses);
    auto expanderDevice = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasDevice, 0x20000000u | ha);
    ASSERT_EQ(expanderDevice.size(), 36u);
    EXPECT_EQ(Get64le(&expanderDevice[12]), kAddrA);
    // Next-handle form walks every device in handle order.
    unsigned count = 0;
    // The break happens before ++count, so count equals the number of non-empty pages read.
    for (uint32_t cursor = 0xFFFF;; ++count) {
        auto d = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasDevice, cursor);
        if (d.empty()) break;
        cursor = Get16le(&d[24]);
    }
    EXPECT_EQ(count, 6u);   // three expanders and their three enclosure devices
    // No device was attached at target 9.
    EXPECT_TRUE(ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasDevice, 0x10000000u | 9).empty());

    // Phy page 0 by phy number and by attached handle.
    auto phy4 = ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasPhy, 4);
    ASSERT_EQ(phy4.size(), 36u);
    EXPECT_EQ(Get64le(&phy4[12]), kAddrC);
    EXPECT_EQ(ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasPhy, 0x10000000u | hc), phy4);
}

// Volume 3 has member disks 7 and 8, disk 7 sits at target 5, and disk 9 is a hot spare in pool 1.
// IOC page 2 carries the volume count at 8 and the volume id at 12, and IOC page 5 carries the
// spare's number at 12.
TEST_F(HostSimTopology, IocRaidPagesAndRaidAction) {
    sim::RaidVolume v;
    v.id = 3;
    v.bus = 0;
    v.members = {{7, 0x01}, {8, 0x02}};
    v.actionData[0] = 0xAB;
    fw.AddRaidVolume(v);
    sim::RaidPhysDisk d;
    d.number = 7;
    d.target = 5;
    fw.AddPhysDisk(d);
    fw.AddHotSpare(9, 1);

    auto ioc2 = ReadPage(fw, sim::kPageIoc, 2, 0, 0);
    ASSERT_EQ(ioc2.size(), 20u);
    EXPECT_EQ(ioc2[8], 1);
    EXPECT_EQ(ioc2[12], 3);
    auto ioc5 = ReadPage(fw, sim::kPageIoc, 5, 0, 0);
    ASSERT_EQ(ioc5.size(), 16u);
    EXPECT_EQ(ioc5[12], 9);
    auto vol0 = ReadPage(fw, sim::kPageRaidVolume, 0, 0, 3);
    // The volume page is 48 = 40 + 2 members × 4 bytes. Member entries start at 40 and 44: byte 3
    // of the first holds disk 7, and byte 2 of the second holds flags 0x02.
    ASSERT_EQ(vol0.size(), 48u);
    EXPECT_EQ(vol0[36], 2);
    EXPECT_EQ(vol0[40 + 3], 7);
    EXPECT_EQ(vol0[44 + 2], 0x02);
    auto pd0 = ReadPage(fw, sim::kPageRaidPhysDisk, 0, 0, 7);
    ASSERT_EQ(pd0.size(), 120u);
    EXPECT_EQ(pd0[4], 5);

    // The RAID action message is 20 bytes: action at 0, function at 3, volume id at 4. Action 1
    // echoes actionData[0] at reply byte 24.
    std::vector<uint8_t> act(20, 0);
    act[0] = 1;
    act[3] = sim::kFnRaidAction;
    act[4] = 3;
    Sent s = Send(fw, Message(act, 0, 0));
    EXPECT_EQ(s.IocStatus(), 0);
    EXPECT_EQ(s.Reply()[24], 0xAB);
    act[0] = 8;
    // Action 8 takes its dword at 16: 0x00058001 splits into settings 0x8001 from the low 16 bits
    // and pool 5 from bits 16-23.
    Put32le(&act[16], 0x00058001);
    EXPECT_EQ(Send(fw, Message(act, 0, 0)).IocStatus(), 0);
    EXPECT_EQ(fw.Volume(0, 3)->settings, 0x8001);
    EXPECT_EQ(fw.Volume(0, 3)->hotSparePool, 5);
    act[4] = 4;   // no such volume
    EXPECT_NE(Send(fw, Message(act, 0, 0)).IocStatus(), 0);
}

// Report General (function 0x00) answers with 0x41 in byte 0 and a zero result in byte 2. It
// returns 28 bytes, with 1024 at big-endian bytes 6-7 and 36 phys at byte 9.
TEST_F(HostSimTopology, SmpReportGeneralAndDiscover) {
    Sent g = Smp(fw, kAddrA, {0x40, 0x00, 0x00, 0x00});
    ASSERT_EQ(g.result.outcome, IoctlOutcome::Ok);
    EXPECT_EQ(g.ReturnCode(), sim::kCsmiStatusSuccess);
    EXPECT_EQ(SmpConnection(g), 0);
    ASSERT_EQ(SmpResponseBytes(g), 28u);
    const uint8_t* r = SmpResponse(g);
    EXPECT_EQ(r[0], 0x41);
    EXPECT_EQ(r[1], 0x00);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(Get16be(r + 6), 1024);
    EXPECT_EQ(r[9], 36);

    // Discover puts the phy number at request byte 9 and returns 52 bytes. Byte 16 holds the
    // expander's own address and byte 24 the attached address, which for phy 2 is the adapter's.
    Sent d = Smp(fw, kAddrA, {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0});
    ASSERT_EQ(SmpResponseBytes(d), 52u);
    r = SmpResponse(d);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[9], 2);
    EXPECT_EQ(r[12] >> 4, 1);          // end device: the adapter
    EXPECT_EQ(r[13] & 0xF, 9);         // 3 Gb/s
    EXPECT_EQ(r[14], 0x0E);            // SSP, STP and SMP initiator
    EXPECT_EQ(Get64be(r + 16), kAddrA);
    EXPECT_EQ(Get64be(r + 24), fw.Identity().sasAddress);
    EXPECT_EQ(r[32], 2);

    // Phy 8 of A goes down to B; phy 36 does not exist; a short frame is refused.
    r = SmpResponse(d = Smp(fw, kAddrA, {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}));
    EXPECT_EQ(r[12] >> 4, 2);
    EXPECT_EQ(Get64be(r + 24), kAddrB);
    d = Smp(fw, kAddrA, {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0});
    EXPECT_EQ(SmpResponse(d)[2], sim::kSmpPhyDoesNotExist);
    EXPECT_EQ(SmpResponseBytes(d), 4u);
    // An 8-byte Discover lacks the phy byte at 9 and is refused as too short, with a 4-byte
    // response.
    d = Smp(fw, kAddrA, {0x40, 0x10, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(SmpResponse(d)[2], sim::kSmpInvalidFrameLength);
    d = Smp(fw, kAddrA, {0x40, 0x77, 0, 0});
    EXPECT_EQ(SmpResponse(d)[2], sim::kSmpUnknownFunction);

    // Six frames went to A: general, three discovers, the short frame and the unknown function.
    // Every one is recorded, refused or not.
    ASSERT_EQ(a->Exchanges().size(), 6u);
    EXPECT_EQ(a->Exchanges()[0].request, (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x00}));
}

// Entry 0x123 routes 0x5000AAAABBBBCCCC on phys 5 and 33. The request carries the index at bytes
// 6-7 and the phy at byte 9. Phy 6 is not in the mask, so the address reads as zero and bit 0x80
// of byte 12 is set.
TEST_F(HostSimTopology, ReportRouteInformationReadsTheRouteTable) {
    routes->entries[0x123] = {0x5000AAAABBBBCCCCULL, (1ULL << 5) | (1ULL << 33)};
    for (uint8_t phy : {uint8_t(5), uint8_t(33), uint8_t(6)}) {
        Sent s = Smp(fw, kAddrA, {0x40, 0x13, 0, 0, 0, 0, 0x01, 0x23, 0, phy, 0, 0});
        ASSERT_EQ(SmpResponseBytes(s), 40u);
        const uint8_t* r = SmpResponse(s);
        EXPECT_EQ(r[2], 0);
        EXPECT_EQ(Get16be(r + 6), 0x123);
        EXPECT_EQ(r[9], phy);
        const bool routed = phy != 6;
        EXPECT_EQ(Get32be(r + 16), routed ? 0x5000AAAAu : 0u);
        EXPECT_EQ(Get32be(r + 20), routed ? 0xBBBBCCCCu : 0u);
        EXPECT_EQ(r[12] & 0x80, routed ? 0 : 0x80);
    }
    // 0x0400 is 1024, the count Report General returned at bytes 6-7, which places it one past the
    // last index.
    Sent s = Smp(fw, kAddrA, {0x40, 0x13, 0, 0, 0, 0, 0x04, 0x00, 0, 0, 0, 0});
    EXPECT_EQ(SmpResponse(s)[2], sim::kSmpIndexDoesNotExist);
}

// Byte 3 is the dword count, bytes 4-7 the big-endian address 0x1000, and the data follows
// big-endian. The write response carries only the 4-byte header.
TEST_F(HostSimTopology, VendorMemoryFunctionsReachTheExpanderBus) {
    // 0xC2: two dwords, big-endian in the frame.
    Sent w = Smp(fw, kAddrC, {0x40, 0xC2, 0, 2, 0x00, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0xCA, 0xFE, 0xBA, 0xBE});
    EXPECT_EQ(SmpResponseBytes(w), 4u);
    EXPECT_EQ(SmpResponse(w)[2], 0);
    uint32_t v = 0;
    ASSERT_TRUE(busC.Read32(0x1000, v));
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_TRUE(busC.Read32(0x1004, v));
    EXPECT_EQ(v, 0xCAFEBABEu);

    // 0x42 reads them back; a one-byte read at an odd address returns the whole dword.
    Sent r = Smp(fw, kAddrC, {0x40, 0x42, 0, 2, 0x00, 0x00, 0x10, 0x00});
    ASSERT_EQ(SmpResponseBytes(r), 12u);
    EXPECT_EQ(Get32be(SmpResponse(r) + 4), 0x12345678u);
    EXPECT_EQ(Get32be(SmpResponse(r) + 8), 0xCAFEBABEu);
    r = Smp(fw, kAddrC, {0x40, 0x42, 0, 1, 0x00, 0x00, 0x10, 0x05});
    EXPECT_EQ(Get32be(SmpResponse(r) + 4), 0xCAFEBABEu);

    // Byte-lane write: flags 0x09000000, the byte in the lane of the address.
    Smp(fw, kAddrC, {0x40, 0xC2, 0, 1, 0x09, 0x00, 0x0A, 0xAA, 0x00, 0xAB, 0x00, 0x00});
    uint8_t byte = 0;
    ASSERT_TRUE(busC.Read8(0xAAA, byte));
    EXPECT_EQ(byte, 0xAB);
    ASSERT_TRUE(busC.Read32(0xAA8, v));
    EXPECT_EQ(v, 0x00AB0000u);

    // 0xC0 in the register window: three dwords from 4 bytes into a unit, masks F0 / FF.
    Smp(fw, kAddrC, {0x40, 0xC0, 0, 2, 0x00, 0x41, 0xF0, 0xFF,
                     0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
    for (auto [addr, want] : {std::pair{0xC0000208u, 0u}, {0xC000020Cu, 1u}, {0xC0000210u, 2u}, {0xC0000214u, 3u}}) {
        ASSERT_TRUE(busC.Read32(addr, v));
        EXPECT_EQ(v, want) << std::hex << addr;
    }
    // 0x40 reads 8-byte units back.
    r = Smp(fw, kAddrC, {0x40, 0x40, 0, 1, 0x00, 0x42, 0, 0});
    ASSERT_EQ(SmpResponseBytes(r), 12u);
    EXPECT_EQ(Get32be(SmpResponse(r) + 4), 2u);
    EXPECT_EQ(Get32be(SmpResponse(r) + 8), 3u);
    // The reset register through 0xC0: one dword at 0xC0000200 with masks 0F / 0F.
    const unsigned resets = busC.ResetCount();
    // Unit 0x40 is 0xC0000200, and mask 0x0F writes only its first dword, which counts as one
    // reset.
    Smp(fw, kAddrC, {0x40, 0xC0, 0, 1, 0x00, 0x40, 0x0F, 0x0F, 0, 0, 0xDE, 0xAD, 0, 0, 0, 0});
    EXPECT_EQ(busC.ResetCount(), resets + 1);

    // A bus access that goes unanswered fails the function.
    busC.FailAccess(1);
    r = Smp(fw, kAddrC, {0x40, 0x42, 0, 1, 0x00, 0x00, 0x10, 0x00});
    EXPECT_EQ(r.ReturnCode(), sim::kCsmiStatusSuccess);
    EXPECT_EQ(SmpResponseBytes(r), 4u);
    EXPECT_EQ(SmpResponse(r)[2], sim::kSmpFunctionFailed);
}

// An address no target answers still completes the ioctl, but the CSMI code reports failure, the
// connection status reports no destination and no response bytes are returned.
TEST_F(HostSimTopology, UnknownSasAddressIsRejected) {
    Sent s = Smp(fw, 0x5000D00D'00990000ULL, {0x40, 0x00, 0, 0});
    EXPECT_EQ(s.result.outcome, IoctlOutcome::Ok);
    EXPECT_EQ(s.ReturnCode(), sim::kCsmiStatusFailed);
    EXPECT_EQ(SmpConnection(s), sim::kOpenRejectNoDestination);
    EXPECT_EQ(SmpResponseBytes(s), 0u);
    EXPECT_EQ(SmpResponse(s)[0], 0);

    // This changes only the CSMI return code for unknown addresses; the connection status stays
    // the same.
    fw.SetUnknownAddressAnswer(sim::kOpenRejectNoDestination, sim::kCsmiStatusSuccess);
    s = Smp(fw, 0x5000D00D'00990000ULL, {0x40, 0x00, 0, 0});
    EXPECT_EQ(s.ReturnCode(), sim::kCsmiStatusSuccess);
    EXPECT_EQ(SmpConnection(s), sim::kOpenRejectNoDestination);
}

// Each forced answer here takes a count of 1 and applies to exactly one call, after which normal
// replies resume.
TEST_F(HostSimTopology, Switches) {
    std::vector<uint8_t> facts(12, 0);
    facts[3] = sim::kFnIocFacts;

    fw.SetDeviceGone(true);
    Sent s = Send(fw, Message(facts, 0, 0));
    EXPECT_EQ(s.result.outcome, IoctlOutcome::DeviceGone);
    EXPECT_EQ(s.result.bytesReturned, 0u);
    // While the device is gone, the buffer is left exactly as sent.
    EXPECT_EQ(s.buffer, Message(facts, 0, 0));   // nothing written back
    fw.SetDeviceGone(false);

    fw.ForceIocFactsStatus(0x0004, 1);
    EXPECT_EQ(Send(fw, Message(facts, 0, 0)).IocStatus(), 0x0004);
    EXPECT_EQ(Send(fw, Message(facts, 0, 0)).IocStatus(), 0);

    // With a reported frame size of 0, data in starts at byte 28, so 80 + 144 bytes of room is
    // enough for the 144-byte page.
    fw.SetReportedReplyFrameSize(0);
    EXPECT_EQ(Get16le(Send(fw, Message(facts, 0, 0)).Reply() + 44), 0);
    // Data in then starts right at byte 28; a buffer sized without a frame is enough.
    s = Send(fw, Message(ConfigRequest(1, sim::kPageExtended, 0, sim::kExtSasIoUnit, 0, 0, 36), 0, 144, 80 + 144));
    EXPECT_EQ(s.result.outcome, IoctlOutcome::Ok);
    EXPECT_EQ(s.buffer[28 + 6], sim::kExtSasIoUnit);
    fw.SetReportedReplyFrameSize(std::nullopt);

    // IOCStatus of the walk's second page read.
    fw.ForceConfigStatus({1, sim::kPageExtended, 0, sim::kExtSasExpander, 0x0022, 1});
    uint16_t status = 0;
    EXPECT_TRUE(ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasExpander, 0xFFFF, &status).empty());
    EXPECT_EQ(status, 0x0022);
    EXPECT_FALSE(ReadPage(fw, sim::kPageExtended, 0, sim::kExtSasExpander, 0xFFFF).empty());

    fw.ForceReturnCode(sim::kCsmiSmpPassThrough, 7, 1);
    EXPECT_EQ(Smp(fw, kAddrA, {0x40, 0, 0, 0}).ReturnCode(), 7u);
    EXPECT_EQ(Smp(fw, kAddrA, {0x40, 0, 0, 0}).ReturnCode(), 0u);

    // The forced byte count also shows up in the recorded reply.
    fw.ForceBytesReturned(0, 40, 1);
    s = Smp(fw, kAddrA, {0x40, 0, 0, 0});
    EXPECT_EQ(s.result.bytesReturned, 40u);
    EXPECT_EQ(fw.Requests().back().reply.size(), 40u);

    fw.ForceOutcome(sim::kCtlMessagePassThrough, IoctlOutcome::InvalidFunction, 1);
    EXPECT_EQ(Send(fw, Message(facts, 0, 0)).result.outcome, IoctlOutcome::InvalidFunction);

    // Forced results on the SmpTarget sit below the firmware. Function failure gives a 4-byte
    // response, and connection status 4 turns the CSMI code to failed.
    a->ForceFunctionResult(sim::kSmpReportGeneral, sim::kSmpFunctionFailed, 1);
    s = Smp(fw, kAddrA, {0x40, 0, 0, 0});
    EXPECT_EQ(SmpResponseBytes(s), 4u);
    EXPECT_EQ(SmpResponse(s)[2], sim::kSmpFunctionFailed);
    a->ForceConnectionStatus(4, 1);
    s = Smp(fw, kAddrA, {0x40, 0, 0, 0});
    EXPECT_EQ(SmpConnection(s), 4);
    EXPECT_EQ(s.ReturnCode(), sim::kCsmiStatusFailed);
    EXPECT_EQ(SmpResponseBytes(Smp(fw, kAddrA, {0x40, 0, 0, 0})), 28u);
}

// The header Length at 24 is set to the whole buffer size, so header plus payload overruns the
// buffer.
TEST_F(HostSimTopology, MalformedRequests) {
    std::vector<uint8_t> facts(12, 0);
    facts[3] = sim::kFnIocFacts;
    // Header Length beyond the buffer, unknown signature, unknown driver code, bad flags.
    auto b = Message(facts, 0, 0);
    Put32le(&b[24], uint32_t(b.size()));
    EXPECT_EQ(Send(fw, b).result.outcome, IoctlOutcome::InvalidParameter);
    EXPECT_EQ(Send(fw, Srb("NOSUCH", 1, 100)).result.outcome, IoctlOutcome::InvalidFunction);
    EXPECT_EQ(Send(fw, Srb(sim::kDriverSignature, 0x1234, 100)).result.outcome, IoctlOutcome::InvalidFunction);
    EXPECT_EQ(Send(fw, Message(facts, 0x0002, 0)).result.outcome, IoctlOutcome::InvalidParameter);
    // Data in that does not fit behind the reply frame.
    EXPECT_EQ(Send(fw, Message(facts, 0, 400, 300)).result.outcome, IoctlOutcome::InvalidParameter);
    // CSMI: a code under the wrong signature, and a payload shorter than its structure.
    EXPECT_EQ(Send(fw, Srb("CSMIALL", sim::kCsmiSmpPassThrough, sim::kSmpPtSize)).ReturnCode(),
              sim::kCsmiStatusBadControlCode);
    // Get Phy Info needs 2052 payload bytes, as in the table below, so 2000 is too short.
    EXPECT_EQ(Send(fw, Srb("CSMISAS", sim::kCsmiGetPhyInfo, 2000)).ReturnCode(), sim::kCsmiStatusInvalidParameter);
}

// Each case gives the signature, control code, payload length and expected CSMI code. Every call
// completes with an Ok outcome and returns the 28-byte header plus the full payload.
TEST_F(HostSimTopology, CsmiRequestsAnswer) {
    struct Case { const char* sig; uint32_t code; uint32_t length; uint32_t rc; };
    const Case cases[] = {
        {"CSMIALL", sim::kCsmiGetDriverInfo, 174, 0},
        {"CSMIALL", sim::kCsmiGetControllerConfig, 180, 0},
        {"CSMIALL", sim::kCsmiGetControllerStatus, 36, 0},
        {"CSMIARY", sim::kCsmiGetRaidInfo, 100, 0},
        {"CSMIARY", sim::kCsmiGetRaidConfig, 172, sim::kCsmiRaidSetOutOfRange},   // no volumes
        {"CSMISAS", sim::kCsmiGetPhyInfo, 2052, 0},
        {"CSMISAS", sim::kCsmiSetPhyInfo, 8, 0},
        {"CSMISAS", sim::kCsmiGetLinkErrors, 20, 0},
        {"CSMISAS", sim::kCsmiGetSataSignature, 24, sim::kCsmiNoSataDevice},
        {"CSMISAS", sim::kCsmiGetScsiAddress, 20, sim::kCsmiNoScsiAddress},
        {"CSMISAS", sim::kCsmiGetDeviceAddress, 20, 0},     // target 1: B's enclosure device
        {"CSMISAS", sim::kCsmiTaskManagement, 296, sim::kCsmiStatusFailed},
        {"CSMISAS", sim::kCsmiGetConnectorInfo, 1152, 0},
        {"CSMISAS", sim::kCsmiGetLocation, 104, sim::kCsmiNoDeviceAddress},
        {"CSMISAS", sim::kCsmiPhyControl, 312, 0},
        {"CSMIALL", sim::kCsmiStpPassThrough, 136, sim::kCsmiStatusFailed},
    };
    for (const Case& c : cases) {
        auto b = Srb(c.sig, c.code, c.length);
        // Payload byte 2 holds the target. Target 9 has no device, which explains the failures
        // expected for task management and location.
        if (c.code == sim::kCsmiGetDeviceAddress) b[28 + 2] = 1;   // target 1: B's enclosure device
        if (c.code == sim::kCsmiTaskManagement || c.code == sim::kCsmiGetLocation) b[28 + 2] = 9;
        Sent s = Send(fw, b);
        EXPECT_EQ(s.result.outcome, IoctlOutcome::Ok) << c.code;
        EXPECT_EQ(s.ReturnCode(), c.rc) << c.code;
        EXPECT_EQ(s.result.bytesReturned, 28 + c.length) << c.code;
    }
    // Phy information lists the adapter's 8 phys; phy 0 sees expander A.
    Sent phy = Send(fw, Srb("CSMISAS", sim::kCsmiGetPhyInfo, 2052));
    EXPECT_EQ(phy.buffer[28], 8);
    // The phy count is at payload byte 0, and phy 0's attached address is read 52 bytes into the
    // payload.
    EXPECT_EQ(Get64be(&phy.buffer[28 + 4 + 36 + 12]), kAddrA);
    // Device address of bus 0 target 1 is B's enclosure device (B's address + 1).
    auto b = Srb("CSMISAS", sim::kCsmiGetDeviceAddress, 20);
    b[28 + 2] = 1;
    EXPECT_EQ(Get64be(&Send(fw, b).buffer[28 + 4]), kAddrB + 1);
    // SSP INQUIRY to that device through CSMI.
    auto ssp = Srb("CSMIALL", sim::kCsmiSspPassThrough, 340 + 64);
    // The destination goes at payload 4, the CDB length at 20 and the 6-byte INQUIRY CDB at 24,
    // with 36 as its allocation length. Payload 40 holds the flag and payload 68 the 64-byte data
    // length.
    Put64be(&ssp[28 + 4], kAddrB + 1);
    ssp[28 + 20] = 6;
    ssp[28 + 24] = 0x12;
    ssp[28 + 24 + 4] = 36;
    Put32le(&ssp[28 + 40], 1);
    Put32le(&ssp[28 + 68], 64);
    Sent si = Send(fw, ssp);
    EXPECT_EQ(si.ReturnCode(), 0u);
    EXPECT_EQ(si.buffer[368], 0x0D);
    // The byte count at 364 reports the 36 bytes the INQUIRY returned.
    EXPECT_EQ(Get32le(&si.buffer[100 + 264]), 36u);
    // Firmware download keeps the image.
    auto fwd = Srb("CSMIALL", sim::kCsmiFirmwareDownload, 44 + 8);
    // Payload byte 28 gives the image length of 8, and the image bytes start at buffer offset 72.
    Put32le(&fwd[28], 8);
    std::memcpy(&fwd[72], "IMAGE123", 8);
    Put32le(&fwd[24], 44);
    EXPECT_EQ(Send(fw, fwd).ReturnCode(), 0u);
    EXPECT_EQ(fw.LastFirmwareImage(), (std::vector<uint8_t>{'I', 'M', 'A', 'G', 'E', '1', '2', '3'}));
}

}  // namespace
