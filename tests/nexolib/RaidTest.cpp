// RAID volumes, member disks and hot spares: discovery, the public records, settings,
// member-disk SCSI I/O and the preparation of drives for a new volume.
#include <cstring>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Tests RAID support against a scripted adapter whose configuration pages describe two volumes,
// four physical disks and one hot spare. Ioc2, Ioc5, Volume0 and PhysDisk0 build the page bytes
// the library parses. SetUp files them under their page keys and installs a raidScsiIo handler
// that answers READ CAPACITY and INQUIRY, or a CHECK CONDITION while scsiStatus is set. Tests run
// Discover, read records through the public calls, and inspect the miniport messages sent, picked
// out by function with Messages. Le64 joins two little-endian 32-bit reads.
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// One entry as Ioc2 writes it: volume id, bus and owning IOC number.
struct VolumeEntry {
    uint8_t id, bus, ioc;
};

std::vector<uint8_t> Ioc2(const std::vector<VolumeEntry>& volumes) {
    // The page has a 12-byte header with the count at byte 8, then 8 bytes per volume with id, bus
    // and IOC first, so two volumes make 28 bytes.
    std::vector<uint8_t> p(12 + 8 * volumes.size(), 0);
    p[3] = 1;
    p[8] = uint8_t(volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        p[12 + 8 * i] = volumes[i].id;
        p[13 + 8 * i] = volumes[i].bus;
        p[14 + 8 * i] = volumes[i].ioc;
    }
    return p;
}

std::vector<uint8_t> Ioc5(const std::vector<uint8_t>& spares) {
    // The page has a 12-byte header with the count at byte 8, then 4 bytes per spare holding its
    // disk number, so SetUp's single spare makes 16 bytes.
    std::vector<uint8_t> p(12 + 4 * spares.size(), 0);
    p[8] = uint8_t(spares.size());
    for (size_t i = 0; i < spares.size(); ++i) p[12 + 4 * i] = spares[i];
    return p;
}

// Volume page 0: pattern bytes under the fields the tests set.
std::vector<uint8_t> Volume0(const VolumeEntry& v, uint8_t type, const std::vector<std::pair<uint8_t, uint8_t>>& members) {
    // The page has 40 header bytes, then 4 per member with the map byte at offset 2 and the disk
    // number at 3, so two members make 48 bytes, the second at 44-47.
    std::vector<uint8_t> p = PatternPage(40 + 4 * members.size(), 0x10);
    p[4] = v.id;
    p[5] = v.bus;
    p[6] = v.ioc;
    p[7] = type;
    p[8] = 0x0A;   // status flags: bits 3 and 1
    p[9] = 1;      // state
    SetLe16(&p[12], 0xFFFF);
    p[14] = 3;     // hot-spare pool
    p[36] = uint8_t(members.size());
    p[39] = 4;     // inactive status
    for (size_t i = 0; i < members.size(); ++i) {
        p[40 + 4 * i + 2] = members[i].second;
        p[40 + 4 * i + 3] = members[i].first;
    }
    return p;
}

std::vector<uint8_t> PhysDisk0(uint8_t number) {
    std::vector<uint8_t> p = PatternPage(120, 0x20);
    // Disk 11 thus has target 0x2B, the address MemberDiskRecordThroughRaidScsiIo keys its SAS
    // page by.
    p[4] = uint8_t(0x20 + number);   // target id
    p[5] = 1;                        // bus
    p[6] = 0;                        // IOC number
    p[7] = number;
    p[10] = 2;                       // hot-spare pool
    p[11] = 1;
    p[100] = 0x05;                   // status flags: bits 0 and 2
    p[101] = 7;                      // state out of range
    return p;
}

class RaidTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        fw = &AddAdapter();
        fw->pages[{15, 0, 0x12}] = PatternPage(36, 0x60);
        // The OS device that presents volume 1 of bus 0 (target 1, LUN 0).
        auto& disk = AddOsDevice("SCSI\\Disk&Ven_TAVRIN&Prod_VOLUME\\1", {plat::GUID_DEVINTERFACE_DISK});
        disk.target = 1;
        disk.layoutEx = MbrLayoutEx({});
        // Volume a (id 1, bus 0, IOC 0) has disks 10 and 11, volume b (id 2, IOC 5) has disk 12,
        // and disk 13 is the one hot spare.
        fw->pages[{1, 2, 0}] = Ioc2({a, b});
        fw->pages[{1, 5, 0}] = Ioc5({13});
        fw->addressedPages[{{8, 0, 0}, 0x0001}] = Volume0(a, 1, {{10, 0}, {11, 1}});
        fw->addressedPages[{{8, 0, 0}, 0x0002}] = Volume0(b, 2, {{12, 0}});
        // Each volume's page 1 gets a distinct pattern so the record shows which one it copied.
        fw->addressedPages[{{8, 1, 0}, 0x0001}] = PatternPage(80, 0x40);
        fw->addressedPages[{{8, 1, 0}, 0x0002}] = PatternPage(80, 0x80);
        for (uint8_t n = 10; n <= 13; ++n) {
            // Disks 10 to 13 each answer physical-disk pages 0 and 1 by disk number.
            fw->addressedPages[{{10, 0, 0}, n}] = PhysDisk0(n);
            fw->addressedPages[{{10, 1, 0}, n}] = std::vector<uint8_t>{0, 0, 1, 10, 2, n, 0, 0};
        }
        // The message carries the CDB at byte 24. The reply takes scsiIoStatus at 14-15, the SCSI
        // status at 12, the sense count at 24 and the transferred count at 20.
        fw->raidScsiIo = [this](const std::vector<uint8_t>& m, std::vector<uint8_t>& reply, std::vector<uint8_t>& data,
                                std::vector<uint8_t>& sense) {
            SetLe16(&reply[14], scsiIoStatus);
            if (scsiStatus) {
                reply[12] = scsiStatus;
                sense = {0x70, 0, 5, 0, 0, 0, 0, 10};
                SetLe32(&reply[24], 8);
                return;
            }
            std::vector<uint8_t> answer;
            if (m[24] == 0x25) answer = {0, 0x01, 0xFF, 0xFF, 0, 0, 0x10, 0};   // last LBA 0x1FFFF, 4096
            if (m[24] == 0x12) answer = InquiryBytes(0, "TAVRIN", "MEMBER", "0003");
            // The answer is cut to the data buffer, so READ CAPACITY gets its 8 bytes and INQUIRY
            // fits within 255.
            const size_t n = std::min(answer.size(), data.size());
            std::copy(answer.begin(), answer.begin() + n, data.begin());
            SetLe32(&reply[20], uint32_t(n));
        };
    }
    uint32_t Adapter() const { return nexolib::Context()->adapters->head.id; }
    nexolib::RaidVolumeRecord* Volume(uint32_t index) {
        auto* v = nexolib::Context()->adapters->volumes;
        for (uint32_t i = 0; v && i < index; ++i) v = v->next;
        return v;
    }
    uint32_t Count(nexolib::RaidPhysDiskRecord* p) {
        uint32_t n = 0;
        for (; p; p = p->next) ++n;
        return n;
    }
    // The 128-byte volume record is filled with 0xEE to show unwritten bytes.
    std::vector<uint8_t> VolumeRecord(uint32_t id, int expect = NEXOLIB_OK) {
        std::vector<uint8_t> r(128, 0xEE);
        uint32_t length = 128;
        EXPECT_EQ(NexoLibGetRaidVolumeInfo(&id, 0, nullptr, 0, r.data(), &length), expect);
        return r;
    }
    std::vector<uint8_t> DiskRecord(uint32_t id, int expect = NEXOLIB_OK) {
        std::vector<uint8_t> r(464, 0xEE);
        uint32_t length = 464;
        EXPECT_EQ(NexoLibGetRaidPhysDiskInfo(&id, 0, nullptr, 0, r.data(), &length), expect);
        return r;
    }
    // The messages of a function sent since the last clear.
    std::vector<std::vector<uint8_t>> Messages(uint8_t function) {
        std::vector<std::vector<uint8_t>> v;
        for (auto& c : Miniport()) {
            // The word count sits at input byte 30 and the message starts at 36, 4 bytes a word,
            // with the function at message byte 3.
            const uint32_t words = Le16(&c.in[30]);
            std::vector<uint8_t> m(c.in.begin() + 36, c.in.begin() + 36 + 4 * words);
            if (m.size() > 3 && m[3] == function) v.push_back(m);
        }
        return v;
    }
    const VolumeEntry a{1, 0, 0}, b{2, 0, 5};   // b is owned by another IOC
    ScriptedAdapter* fw = nullptr;
    // scsiStatus turns the handler's answer into a CHECK CONDITION with sense, and scsiIoStatus is
    // reported in every reply.
    uint8_t scsiStatus = 0;
    uint16_t scsiIoStatus = 0;
};

TEST_F(RaidTest, DiscoveryListsVolumesMembersAndSpares) {
    ASSERT_EQ(Discover(), 1u);
    uint32_t adapter = Adapter(), n = 0;
    ASSERT_EQ(NexoLibGetRaidVolumeCount(&adapter, &n), NEXOLIB_OK);
    ASSERT_EQ(n, 2u);
    auto* va = Volume(0);
    auto* vb = Volume(1);
    EXPECT_EQ(va->head.kind, 0x10000001u);
    EXPECT_EQ(va->head.target, 1);
    // Volume b's entry is kept as read, owning IOC 5 included.
    EXPECT_EQ(vb->ioc2Entry[2], 5);
    EXPECT_EQ(va->hotSparePool, 3);
    uint32_t vid = va->head.id;
    ASSERT_EQ(NexoLibGetRaidPhysDiskCount(&vid, &n), NEXOLIB_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Count(vb->members), 1u);
    const auto* m = va->members->next;
    EXPECT_EQ(m->head.kind, 0x08000001u);
    // The disk number and map byte come from the volume page, and the target, bus and pool from
    // PhysDisk0(11).
    EXPECT_EQ(m->physDiskNumber, 11);
    EXPECT_EQ(m->mapByte, 1);
    EXPECT_EQ(m->targetId, 0x20 + 11);
    EXPECT_EQ(m->bus, 1);
    EXPECT_EQ(m->hotSparePool, 2);
    // Disk 13 is the sole spare, with map byte 0.
    const auto* spare = nexolib::Context()->adapters->hotSpares;
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->physDiskNumber, 13);
    EXPECT_EQ(spare->mapByte, 0);
    EXPECT_EQ(spare->next, nullptr);

    // Only the adapter's own volume marks its OS device.
    std::vector<uint8_t> dev(856);
    uint32_t length = 856;
    ASSERT_EQ(NexoLibGetDeviceInfo(0, &adapter, nullptr, dev.data(), &length), NEXOLIB_OK);
    // The OS device at bus 0, target 1 presents volume a, so its record holds volume a's id at
    // offset 340.
    EXPECT_EQ(Le32(&dev[340]), va->head.id);

    uint32_t unknown = 0x01FFFFFF, noVolume = 0x10FFFFFF;
    EXPECT_EQ(NexoLibGetRaidVolumeCount(&unknown, &n), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(NexoLibGetRaidPhysDiskCount(&noVolume, &n), NEXOLIB_OBJECT_NOT_FOUND);
}

TEST_F(RaidTest, TopologyEdgesAndFailures) {
    // Each case edits the saved pages and checks the volumes, the first volume's members and the
    // spares. Counts beyond a page's entries are cut to what it holds (9 to 2 volumes, 40 to 2
    // members, 200 to 1 spare). A missing page (INVALID_PAGE) or a short one (FAILED) keeps what
    // was read before it and stops what follows.
    struct Case {
        const char* name;
        std::function<void(ScriptedAdapter&)> setup;
        uint32_t flags;
        int status;
        uint32_t volumes, membersOfFirst, spares;
    } cases[] = {
        {"no volumes, spares still listed", [&](ScriptedAdapter& f) { f.pages[{1, 2, 0}] = Ioc2({}); }, 0,
         NEXOLIB_OK, 0, 0, 1},
        {"no RAID pages at all", [](ScriptedAdapter& f) {
             f.pages.erase({1, 2, 0});
             f.pages.erase({1, 5, 0});
         }, 0,
         NEXOLIB_OK, 0, 0, 0},
        {"counts beyond the page are cut",
         [&](ScriptedAdapter& f) {
             f.pages[{1, 2, 0}][8] = 9;
             f.addressedPages[{{8, 0, 0}, 1}][36] = 40;
             f.pages[{1, 5, 0}][8] = 200;
         },
         0, NEXOLIB_OK, 2, 2, 1},
        {"second volume's page missing", [](ScriptedAdapter& f) { f.addressedPages.erase({{8, 0, 0}, 2}); }, 0,
         NEXOLIB_CONFIG_INVALID_PAGE, 1, 2, 0},
        {"member page missing", [](ScriptedAdapter& f) { f.addressedPages.erase({{10, 0, 0}, 11}); }, 0,
         NEXOLIB_CONFIG_INVALID_PAGE, 1, 1, 0},
        {"member page too short", [](ScriptedAdapter& f) { f.addressedPages[{{10, 0, 0}, 10}].resize(8); }, 0,
         NEXOLIB_FAILED, 1, 0, 0},
        {"OS devices skipped", [](ScriptedAdapter&) {}, NEXOLIB_DISCOVER_SKIP_OS_DEVICES, NEXOLIB_OK, 2, 2, 1},
        {"RAID skipped", [](ScriptedAdapter&) {}, NEXOLIB_DISCOVER_SKIP_RAID, NEXOLIB_OK, 0, 0, 0},
    };
    // This copy of the scripted state lets each case restore its pages.
    const auto saved = *fw;
    for (const auto& c : cases) {
        fw->pages = saved.pages;
        fw->addressedPages = saved.addressedPages;
        c.setup(*fw);
        // Each case passes its expected status to Discover.
        Discover(c.flags, c.status);
        uint32_t adapter = Adapter(), n = 0;
        ASSERT_EQ(NexoLibGetRaidVolumeCount(&adapter, &n), NEXOLIB_OK) << c.name;
        EXPECT_EQ(n, c.volumes) << c.name;
        if (n) {
            EXPECT_EQ(Count(Volume(0)->members), c.membersOfFirst) << c.name;
        }
        EXPECT_EQ(Count(nexolib::Context()->adapters->hotSpares), c.spares) << c.name;
    }
}

TEST_F(RaidTest, VolumeRecordAndStatus) {
    ASSERT_EQ(Discover(), 1u);
    const uint32_t vid = Volume(0)->head.id;
    host.calls.clear();
    auto r = VolumeRecord(vid);
    const auto p0 = Volume0(a, 1, {{10, 0}, {11, 1}});
    const auto p1 = PatternPage(80, 0x40);
    EXPECT_EQ(Le32(&r[0]), vid);
    const uint8_t* info = &r[4];
    // The info block is 96 bytes at offset 4, so the status block starts at 4 + 96 = 100 and runs
    // 28 bytes to the record's end, 128.
    EXPECT_EQ(Le32(info), 96u);
    EXPECT_EQ(info[4], 0);      // IOC number
    EXPECT_EQ(info[5], 0);      // bus
    EXPECT_EQ(info[6], 1);      // volume id
    // Page type 1 is reported as 3, and the cases below give the rest of the mapping.
    EXPECT_EQ(Le32(info + 8), 3u);
    EXPECT_EQ(info[12], 3);
    // The page holds 0xFFFF here, while the record reports 0x801F.
    EXPECT_EQ(Le16(info + 14), 0x801F);
    EXPECT_EQ(Le32(info + 16), Le32(&p0[16]));
    EXPECT_EQ(Le32(info + 20), Le32(&p0[24]));
    EXPECT_EQ(info[24], 2);
    EXPECT_EQ(info[25], p0[37]);
    EXPECT_EQ(info[26], p0[38]);
    EXPECT_EQ(Le32(info + 28), 4u);
    // 64 bytes of volume page 1, bytes 8-71, follow at info offset 32.
    EXPECT_TRUE(std::equal(p1.begin() + 8, p1.begin() + 72, info + 32));
    const uint8_t* status = &r[100];
    EXPECT_EQ(Le32(status), 28u);
    EXPECT_EQ(Le32(status + 4), 1u);
    // Status flag bits 3 and 1 of page byte 8 come out as separate bytes.
    EXPECT_EQ(status[8], 1);    // bit 3
    EXPECT_EQ(status[9], 0);
    EXPECT_EQ(status[10], 1);   // bit 1
    EXPECT_EQ(status[11], 0);
    // Bytes 12-27 carry the 16 data bytes of the RAID action's reply.
    EXPECT_EQ(status[12], 0x40);
    EXPECT_EQ(status[27], 0x4F);
    const auto actions = Messages(0x15);
    ASSERT_EQ(actions.size(), 1u);
    // One RAID action, function 0x15, with action byte 1 and zero action data, is sent for the
    // record.
    EXPECT_EQ(actions[0][0], 1);
    EXPECT_EQ(Le32(&actions[0][16]), 0u);
    const auto reads = Messages(4);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(Le32(&reads[0][24]), 0x0001u);   // bus 0, volume 1

    // Page values that map.
    struct Case { uint8_t type, state, inactive; uint32_t reportedType, reportedState, reportedInactive; } cases[] = {
        {0, 0, 5, 1, 0, 5}, {1, 2, 0, 3, 2, 0}, {2, 3, 6, 2, 0, 0}, {7, 0xFF, 0xFF, 0, 0, 0},
    };
    // Unmapped values report 0. Type 0 gives 1, 1 gives 3, 2 gives 2 and 7 gives 0. State 2 stays
    // 2 while 3 and 0xFF give 0. Inactive status 5 and 0 pass, while 6 and 0xFF give 0.
    for (const auto& c : cases) {
        auto& page = fw->addressedPages[{{8, 0, 0}, 1}];
        page[7] = c.type;
        page[9] = c.state;
        page[39] = c.inactive;
        r = VolumeRecord(vid);
        EXPECT_EQ(Le32(&r[4 + 8]), c.reportedType) << int(c.type);
        EXPECT_EQ(Le32(&r[100 + 4]), c.reportedState) << int(c.state);
        EXPECT_EQ(Le32(&r[4 + 28]), c.reportedInactive) << int(c.inactive);
    }

    // A refused RAID action leaves its action data zero; the query still succeeds.
    fw->raidActionStatus = 0x0007;
    uint8_t st[28];
    std::memset(st, 0xEE, sizeof st);
    uint32_t id = vid;
    ASSERT_EQ(NexoLibGetRaidVolumeStatus(&id, st, sizeof st), NEXOLIB_OK);
    EXPECT_EQ(Le32(st), 28u);
    EXPECT_EQ(st[12], 0);
    // A 16-byte buffer is less than the 28 the status needs.
    EXPECT_EQ(NexoLibGetRaidVolumeStatus(&id, st, 16), NEXOLIB_BUFFER_TOO_SMALL);

    // By index, lookups and lengths.
    uint32_t adapter = Adapter(), length = 50;
    std::vector<uint8_t> part(128, 0xEE);
    // With the adapter id given, index 1 selects the second volume, and length 50 copies 50 bytes.
    ASSERT_EQ(NexoLibGetRaidVolumeInfo(nullptr, 1, &adapter, 1, part.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(Le32(&part[0]), Volume(1)->head.id);
    EXPECT_EQ(part[50], 0xEE);
    EXPECT_EQ(length, 50u);
    // Only two volumes exist.
    EXPECT_EQ(NexoLibGetRaidVolumeInfo(nullptr, 2, &adapter, 1, part.data(), &length), NEXOLIB_OBJECT_NOT_FOUND);
    uint32_t noAdapter = 0x01FFFFFF;
    EXPECT_EQ(NexoLibGetRaidVolumeInfo(nullptr, 0, &noAdapter, 1, part.data(), &length), NEXOLIB_ADAPTER_NOT_FOUND);
    VolumeRecord(0x10FFFFFF, NEXOLIB_OBJECT_NOT_FOUND);
    // 64 bytes no longer cover bytes 8-71, which the record copies, so the query fails.
    fw->addressedPages[{{8, 1, 0}, 1}].resize(64);   // page 1 without its WWID
    VolumeRecord(vid, NEXOLIB_FAILED);
}

TEST_F(RaidTest, SettingsTravelAsThreeRaidActions) {
    ASSERT_EQ(Discover(), 1u);
    uint32_t vid = Volume(1)->head.id;
    std::vector<uint8_t> settings(96, 0);
    // 0xFFFF at 14 and pool 5 at 12 travel together as 0x0005801F in action 8.
    SetLe16(&settings[14], 0xFFFF);
    settings[12] = 0x05;   // hot-spare pool
    settings[25] = 0x22;   // data scrub rate
    settings[26] = 0x11;   // resync rate
    // 95 bytes are one short of the 96-byte settings block.
    EXPECT_EQ(NexoLibSetRaidVolumeConfig(&vid, settings.data(), 95), NEXOLIB_BUFFER_TOO_SMALL);
    host.calls.clear();
    ASSERT_EQ(NexoLibSetRaidVolumeConfig(&vid, settings.data(), 96), NEXOLIB_OK);
    const auto m = Messages(0x15);
    ASSERT_EQ(m.size(), 3u);
    // Action 8 carries the pool and the 0x801F value, action 19 the resync rate and action 20 the
    // scrub rate, in that order.
    const uint32_t expect[3][2] = {{8, 0x0005801F}, {19, 0x11}, {20, 0x22}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m[i][0], expect[i][0]);
        // Volume b's id 2 and bus 0 sit at message bytes 4 and 5.
        EXPECT_EQ(m[i][4], 2);   // volume id
        EXPECT_EQ(m[i][5], 0);   // volume bus
        EXPECT_EQ(Le32(&m[i][16]), expect[i][1]);
    }
    // The firmware refusing the change is a failure, and nothing more is sent.
    fw->raidActionStatus = 0x0007;
    host.calls.clear();
    EXPECT_EQ(NexoLibSetRaidVolumeConfig(&vid, settings.data(), 96), NEXOLIB_FAILED);
    // The first refused action stops the other two.
    EXPECT_EQ(Messages(0x15).size(), 1u);
    uint32_t unknown = 0x10FFFFFF;
    EXPECT_EQ(NexoLibSetRaidVolumeConfig(&unknown, settings.data(), 96), NEXOLIB_OBJECT_NOT_FOUND);
}

TEST_F(RaidTest, MemberDiskRecordThroughRaidScsiIo) {
    std::vector<uint8_t> sasPage = PatternPage(36, 0x70);
    fw->addressedPages[{{15, 0, 0x12}, 0x1000012B}] = sasPage;   // bus 1, target 0x2B
    ASSERT_EQ(Discover(), 1u);
    const auto* member = Volume(0)->members->next;   // disk 11
    host.calls.clear();
    const auto r = DiskRecord(member->head.id);
    const auto p0 = PhysDisk0(11);
    EXPECT_EQ(Le32(&r[0]), member->head.id);
    const uint8_t* info = &r[4];
    // The record holds 112 bytes of info at offset 4, 24 of status at 116 and a zero word at 140.
    // From 144 comes a 320-byte block laid out as the OS device record's address block.
    EXPECT_EQ(Le32(info), 112u);
    EXPECT_EQ(info[4], 11);
    EXPECT_EQ(info[5], 0);
    EXPECT_EQ(info[6], 1);
    // Target 0x2B is 0x20 + 11, from PhysDisk0.
    EXPECT_EQ(info[7], 0x2B);
    EXPECT_EQ(info[8], 2);
    EXPECT_EQ(Le32(info + 12), 1u);
    // Page bytes 8 and 9 arrive swapped.
    EXPECT_EQ(info[16], p0[9]);
    EXPECT_EQ(info[17], p0[8]);
    EXPECT_TRUE(std::equal(p0.begin() + 16, p0.begin() + 100, info + 18));
    EXPECT_EQ(Le32(info + 104), Le32(&p0[104]));
    EXPECT_EQ(info[108], 2);   // paths
    const uint8_t* status = &r[116];
    EXPECT_EQ(Le32(status), 24u);
    // State 7 is out of range and reports 0xFF.
    EXPECT_EQ(Le32(status + 4), 0xFFu);
    // Flag bits 0 and 2 of page byte 100 become bytes 8 and 10.
    EXPECT_EQ(status[8], 1);
    EXPECT_EQ(status[9], 0);
    EXPECT_EQ(status[10], 1);
    EXPECT_TRUE(std::equal(p0.begin() + 108, p0.begin() + 120, status + 12));
    EXPECT_EQ(Le32(&r[140]), 0u);
    const uint8_t* block = &r[144];
    for (int i = 0; i < 20; ++i) ASSERT_EQ(block[i], 0) << i;
    // The SAS address comes from the page addressed by this disk's bus and target.
    EXPECT_EQ(Le64(block + 20), Le64(&sasPage[12]));
    EXPECT_EQ(Le32(block + 36), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 56), 6), "MEMBER");
    // These come from the handler's READ CAPACITY answer: last LBA 0x1FFFF, 4096-byte blocks, and
    // capacity 0x1FFFF * 4096 = 0x1FFFF000.
    EXPECT_EQ(Le32(block + 296), 0x1FFFFu);
    EXPECT_EQ(Le32(block + 304), 4096u);
    EXPECT_EQ(Le64(block + 312), 0x1FFFFull * 4096);

    // Both commands travel as RAID SCSI I/O messages, function 0x16: READ CAPACITY, then INQUIRY
    // with 255 bytes.
    const auto io = Messages(0x16);
    ASSERT_EQ(io.size(), 2u);
    const auto& rc = io[0];
    ASSERT_EQ(rc.size(), 48u);
    // Byte 0 names physical disk 11 and byte 4 the CDB length 10; the CDB starts at 24 and byte 40
    // holds the data length.
    EXPECT_EQ(rc[0], 11);
    EXPECT_EQ(rc[4], 10);
    EXPECT_EQ(rc[5], 32);
    EXPECT_EQ(std::string(rc.begin() + 8, rc.begin() + 12), std::string("TPR\0", 4));
    // 0x02000000 is the read direction, while the write case below has 0x01000000.
    EXPECT_EQ(Le32(&rc[20]), 0x02000000u);
    EXPECT_EQ(rc[24], 0x25);
    EXPECT_EQ(Le32(&rc[40]), 8u);
    EXPECT_EQ(io[1][24], 0x12);
    EXPECT_EQ(Le32(&io[1][40]), 255u);

    // By index; the hot spare is not a member.
    uint32_t vid = Volume(0)->head.id, length = 464;
    std::vector<uint8_t> byIndex(464);
    ASSERT_EQ(NexoLibGetRaidPhysDiskInfo(nullptr, 1, &vid, 1, byIndex.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(Le32(&byIndex[0]), member->head.id);
    EXPECT_EQ(NexoLibGetRaidPhysDiskInfo(nullptr, 2, &vid, 1, byIndex.data(), &length), NEXOLIB_OBJECT_NOT_FOUND);
    DiskRecord(nexolib::Context()->adapters->hotSpares->head.id, NEXOLIB_OBJECT_NOT_FOUND);
    scsiStatus = 2;
    // The CHECK CONDITION from the handler fails the record.
    DiskRecord(member->head.id, NEXOLIB_FAILED);
}

TEST_F(RaidTest, ScsiPassthruToAMemberDisk) {
    ASSERT_EQ(Discover(), 1u);
    uint32_t id = Volume(0)->members->head.id;
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    ScsiPassthruRequest r{};
    r.size = sizeof r;
    r.cdbLength = 10;
    r.cdb[0] = 0x25;
    r.dataLength = sizeof data;
    r.data = data;
    r.timeout = 7;
    host.calls.clear();
    // The time-out and direction travel in the miniport input, and the READ CAPACITY answer lands
    // in data.
    ASSERT_EQ(NexoLibScsiPassthru(&id, &r), NEXOLIB_OK);
    EXPECT_EQ(data[1], 0x01);
    const auto sent = Miniport();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Le32(&sent[0].in[12]), 7u);         // time-out
    EXPECT_EQ(Le16(&sent[0].in[28]), 0x4000);     // data in with sense

    // CHECK CONDITION: the sense comes back, the data buffer stays.
    scsiStatus = 2;
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(NexoLibScsiPassthru(&id, &r), NEXOLIB_FAILED);
    // Sense is copied back as the handler gave it, 8 bytes, so sense byte 8 stays 0.
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2], 5);
    EXPECT_EQ(r.sense[8], 0);
    EXPECT_EQ(data[0], 0xEE);
    scsiStatus = 0;
    // A non-zero scsiIoStatus fails the call even with good SCSI status.
    scsiIoStatus = 0x0043;
    EXPECT_EQ(NexoLibScsiPassthru(&id, &r), NEXOLIB_FAILED);
    scsiIoStatus = 0;

    // Data to the disk.
    uint8_t out[4] = {1, 2, 3, 4};
    ScsiPassthruRequest w = r;
    w.cdb[0] = 0x00;
    w.direction = 1;
    w.dataLength = sizeof out;
    w.data = out;
    host.calls.clear();
    EXPECT_EQ(NexoLibScsiPassthru(&id, &w), NEXOLIB_OK);
    const auto m = Messages(0x16);
    ASSERT_EQ(m.size(), 1u);
    // Direction 1 sends 0x01000000 in the message and 0x4001 in the miniport input.
    EXPECT_EQ(Le32(&m[0][20]), 0x01000000u);
    EXPECT_EQ(Le16(&Miniport()[0].in[28]), 0x4001);
    EXPECT_EQ(Miniport()[0].in[36 + 48 + 2], 3);   // data out behind the request
    // A 17-byte CDB is refused as an invalid parameter.
    w.cdbLength = 17;
    EXPECT_EQ(NexoLibScsiPassthru(&id, &w), NEXOLIB_INVALID_PARAMETER);
}

TEST_F(RaidTest, CreateRaidVolumeChecksAndPreparesDrives) {
    ASSERT_EQ(Discover(), 1u);
    // Devices are in this order: 0 is the volume's disk from SetUp, 1 and 2 are these disks, and 3
    // is a processor with no interface.
    auto& first = AddOsDevice("SCSI\\Disk&Ven_A\\2", {plat::GUID_DEVINTERFACE_DISK});
    first.target = 2;
    auto& second = AddOsDevice("SCSI\\Disk&Ven_A\\3", {plat::GUID_DEVINTERFACE_DISK});
    second.target = 3;
    AddOsDevice("SCSI\\Processor&Ven_A&Prod_B&Rev_C\\4", {});
    // Empty inquiry data leaves the processor without a matched unit.
    fw->inquiryData = BusInfo({});
    struct Case {
        const char* name;
        std::vector<uint64_t> firstLayout, secondLayout;
        uint8_t byte9;
        std::vector<int> drives;   // device indices; -1 an unknown id, -2 a drive of another adapter
        uint32_t removeError;
        int status;
        size_t removed;
        const char* trace;
    } cases[] = {
        {"a partition of zero length and one with data", {0, 0x100000}, {}, 0xFF, {1, 2}, 0,
         NEXOLIB_PARTITION_FOUND, 0, "Non-zero length partition found on drive "},
        {"no removal asked", {0}, {}, 0x00, {1, 2}, 0, NEXOLIB_OK, 0, nullptr},
        {"both drives removed", {0}, {}, 0xFF, {1, 2}, 0, NEXOLIB_OK, 2, nullptr},
        {"removal refused", {}, {}, 0xFF, {1, 2}, plat::ERROR_ACCESS_DENIED, NEXOLIB_REMOVE_FAILED, 0,
         "SetupDiRemoveDevice error: 5"},
        {"a device without a node element", {}, {}, 0xFF, {3}, 0, NEXOLIB_REMOVE_FAILED, 0,
         "SetupDiRemoveDevice error: 6"},
        {"an unknown drive", {}, {}, 0xFF, {1, -1}, 0, NEXOLIB_OBJECT_NOT_FOUND, 0, nullptr},
        {"a drive of another adapter", {}, {}, 0xFF, {-2}, 0, NEXOLIB_OBJECT_NOT_FOUND, 0, nullptr},
    };
    AddAdapter();   // its disk is no drive for the first adapter
    auto& foreign = AddOsDevice("SCSI\\Disk&Ven_A\\9", {plat::GUID_DEVINTERFACE_DISK}, 1);
    foreign.layoutEx = MbrLayoutEx({});
    // A partition of non-zero length refuses the set before any removal, while zero-length ones
    // pass. A removal error stops with REMOVE_FAILED, and an unknown or foreign id gives
    // OBJECT_NOT_FOUND.
    for (const auto& c : cases) {
        host.removed.clear();
        // Nodes are numbered from 1, and each case starts with none removed.
        for (plat::DEVINST n = 1; host.FindNode(n); ++n) host.FindNode(n)->removed = false;
        first.layoutEx = MbrLayoutEx(c.firstLayout);
        second.layoutEx = MbrLayoutEx(c.secondLayout);
        host.removeError = c.removeError;
        ASSERT_EQ(Discover(), 2u) << c.name;
        std::vector<uint32_t> ids;
        for (int d : c.drives) {
            if (d == -1) ids.push_back(0x02FFFFFF);
            else if (d == -2) ids.push_back(nexolib::Context()->adapters->next->devices->head.id);
            else {
                auto* dev = nexolib::Context()->adapters->devices;
                for (int i = 0; i < d; ++i) dev = dev->next;
                ids.push_back(dev->head.id);
            }
        }
        std::vector<uint32_t*> pointers;
        for (auto& id : ids) pointers.push_back(&id);
        uint8_t params[16] = {};
        // Byte 9 at 0xFF asks for the drives to be removed, while 0 leaves them in place.
        params[9] = c.byte9;
        uint32_t adapter = Adapter();
        debug.Clear();
        EXPECT_EQ(NexoLibCreateRaidVolume(&adapter, pointers.data(), uint32_t(pointers.size()), params), c.status)
            << c.name;
        EXPECT_EQ(host.removed.size(), c.removed) << c.name;
        if (c.trace) {
            EXPECT_TRUE(debug.Contains(std::string("NEXOLIB: ") + c.trace)) << c.name;
        }
    }
    uint32_t unknown = 0x01FFFFFF;
    uint8_t params[16] = {};
    EXPECT_EQ(NexoLibCreateRaidVolume(&unknown, nullptr, 0, params), NEXOLIB_ADAPTER_NOT_FOUND);
    uint32_t adapter = Adapter();
    // A null parameter block fails, while no drives at all succeed.
    EXPECT_EQ(NexoLibCreateRaidVolume(&adapter, nullptr, 0, nullptr), NEXOLIB_FAILED);
    EXPECT_EQ(NexoLibCreateRaidVolume(&adapter, nullptr, 0, params), NEXOLIB_OK);
}

}  // namespace
