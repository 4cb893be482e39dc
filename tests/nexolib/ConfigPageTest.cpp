// IOC facts, configuration pages and the RAID action.
#include <cstring>
#include <functional>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Each test starts with one scripted adapter discovered, its id in hand and an empty call log, so
// recorded calls are only the test's own.
class ConfigTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        adapter = &AddAdapter();
        ASSERT_EQ(Discover(), 1u);
        id = nexolib::Context()->adapters->head.id;
        host.calls.clear();
    }
    // The message of the i-th recorded miniport request.
    std::vector<uint8_t> Message(size_t i) const {
        const auto& b = host.calls.at(i).in;
        // Bytes 30–31 of the request hold the message length in 32-bit words; the message itself
        // starts at byte 36. Seven words give a 28-byte message.
        const size_t words = Le16(&b[30]);
        return std::vector<uint8_t>(b.begin() + 36, b.begin() + 36 + words * 4);
    }
    ScriptedAdapter* adapter = nullptr;
    uint32_t id = 0;
};

struct AddressCase {
    const char* name;
    // Called with the adapter id and length, always as a size query (no buffer, mode 0).
    std::function<int(uint32_t*, uint32_t*)> call;   // size query with the page-address arguments
    uint8_t type, number, extType;
    // Expected page-address word. The cases show the forms: FC raw keeps the low 24 bits
    // (0xAB123456 → 0x00123456). Bus/target becomes 0x01000000 | bus << 8 | target (0x12, 0x34 →
    // 0x01001234). A volume by id takes bus 3, target 9 from ioc2Entry (→ 0x0309). A phys disk by
    // number keeps the low byte (0x1FF → 0xFF).
    uint32_t address;
};

TEST_F(ConfigTest, EachPageExportSendsItsPageAndAddressForm) {
    uint32_t volumeId = 0;
    nexolib::RaidVolumeRecord* vol = nullptr;
    ASSERT_EQ(nexolib::AddRaidVolume(id, &vol), NEXOLIB_OK);
    nexolib::AssignObjectId(vol->head, nexolib::kKindRaidVolume, 0, 3, 9, 0);
    vol->ioc2Entry[0] = 9;
    vol->ioc2Entry[1] = 3;
    volumeId = vol->head.id;
    nexolib::RaidPhysDiskRecord* disk = nullptr;
    ASSERT_EQ(nexolib::AddRaidPhysDisk(vol, &disk), NEXOLIB_OK);
    nexolib::AssignObjectId(disk->head, nexolib::kKindRaidPhysDisk, 0, 0, 6, 0);
    disk->physDiskNumber = 6;
    uint32_t diskId = disk->head.id;

    const AddressCase cases[] = {
        {"IocPage2", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetIocPage2(a, nullptr, l, 0); }, 1, 2, 0, 0},
        {"IocPage5", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetIocPage5(a, nullptr, l, 0); }, 1, 5, 0, 0},
        {"FcDevice raw", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetFcDevicePage0(a, nullptr, l, 0, 1, 0xAB123456, 1, 2); },
         6, 0, 0, 0x00123456},
        {"FcDevice bus/target", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetFcDevicePage0(a, nullptr, l, 0, 0, 0xAB123456, 0x12, 0x34); },
         6, 0, 0, 0x01001234},
        {"RaidVolume0 by id", [&](uint32_t* a, uint32_t* l) { return NexoLibConfigGetRaidVolumePage0(a, nullptr, l, 0, 1, &volumeId, 7, 8); },
         8, 0, 0, 0x0309},
        {"RaidVolume1 by number", [&](uint32_t* a, uint32_t* l) { return NexoLibConfigGetRaidVolumePage1(a, nullptr, l, 0, 0, &volumeId, 7, 8); },
         8, 1, 0, 0x0708},
        {"RaidPhysDisk0 by id", [&](uint32_t* a, uint32_t* l) { return NexoLibConfigGetRaidPhysDiskPage0(a, nullptr, l, 0, 1, &diskId, 0x1FF); },
         10, 0, 0, 6},
        {"RaidPhysDisk1 by number", [&](uint32_t* a, uint32_t* l) { return NexoLibConfigGetRaidPhysDiskPage1(a, nullptr, l, 0, 0, &diskId, 0x1FF); },
         10, 1, 0, 0xFF},
        {"SasIOUnit0", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasIOUnitPage0(a, nullptr, l, 0); }, 15, 0, 0x10, 0},
        {"SasExpander0 next", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasExpanderPage0(a, nullptr, l, 0, 1, 0x1FFFF); },
         15, 0, 0x11, 0xFFFF},
        {"SasExpander0 handle", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasExpanderPage0(a, nullptr, l, 0, 0, 0x0009); },
         15, 0, 0x11, 0x20000009},
        {"SasExpander1", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasExpanderPage1(a, nullptr, l, 0, 0x13, 0x0009); },
         15, 1, 0x11, 0x10130009},
        {"SasDevice0 next", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasDevicePage0(a, nullptr, l, 0, 0, 0x10005, 1, 2); },
         15, 0, 0x12, 0x0005},
        {"SasDevice0 bus/target", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasDevicePage0(a, nullptr, l, 0, 1, 5, 0x101, 0x202); },
         15, 0, 0x12, 0x10000102},
        {"SasDevice0 handle", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasDevicePage0(a, nullptr, l, 0, 2, 5, 1, 2); },
         15, 0, 0x12, 0x20000005},
        {"SasPhy0 handle", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasPhyPage0(a, nullptr, l, 0, 1, 0x0011, 3); },
         15, 0, 0x13, 0x10000011},
        {"SasPhy1 phy", [](uint32_t* a, uint32_t* l) { return NexoLibConfigGetSasPhyPage1(a, nullptr, l, 0, 0, 0x0011, 0x103); },
         15, 1, 0x13, 0x03},
    };
    for (const auto& c : cases) {
        // Each case installs a 24-byte page under its own type, number and extended type, so only
        // a correctly addressed request finds it.
        adapter->pages[{c.type, c.number, c.extType}] = PatternPage(24);
        host.calls.clear();
        uint32_t length = 0;
        EXPECT_EQ(c.call(&id, &length), NEXOLIB_OK) << c.name;
        EXPECT_EQ(length, 24u) << c.name;
        // A size query sends only the header request, so exactly one call.
        ASSERT_EQ(host.calls.size(), 1u) << c.name;
        const auto m = Message(0);
        ASSERT_EQ(m.size(), 28u);
        // Byte 0 is the action (0 for the header request), byte 6 the extended type, bytes 22 and
        // 23 the page number and type, and bytes 24–27 the address.
        EXPECT_EQ(m[0], 0) << c.name;   // header request
        EXPECT_EQ(m[3], 4);
        EXPECT_EQ(Le16(&m[4]), 0);
        EXPECT_EQ(m[6], c.extType) << c.name;
        EXPECT_EQ(Le32(&m[8]), 0u);
        EXPECT_EQ(m[20], 0);
        EXPECT_EQ(m[21], 0);
        EXPECT_EQ(m[22], c.number) << c.name;
        EXPECT_EQ(m[23], c.type) << c.name;
        EXPECT_EQ(Le32(&m[24]), c.address) << c.name;
        // Bytes 28–29 of the request hold the data length; 0 means no data phase.
        EXPECT_EQ(Le16(&host.calls[0].in[28]), 0) << c.name;   // no data phase
    }
    uint32_t length = 0;
    uint32_t missing = 0x10FFFFFF;
    EXPECT_EQ(NexoLibConfigGetRaidVolumePage0(&id, nullptr, &length, 0, 1, &missing, 0, 0), NEXOLIB_OBJECT_NOT_FOUND);
    host.calls.clear();
    // An unknown address form (3) fails before any request is sent.
    EXPECT_EQ(NexoLibConfigGetSasDevicePage0(&id, nullptr, &length, 1, 3, 0, 0, 0), NEXOLIB_INVALID_PAGE_ADDRESS_FORM);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(ConfigTest, ReadsWithTheModesActionAndReturnedHeader) {
    adapter->pages[{15, 0, 0x10}] = PatternPage(40, 1);
    // Read modes 1, 2 and 3 map to actions 1, 5 and 6.
    struct Case { uint32_t mode; uint8_t action; } cases[] = {{1, 1}, {2, 5}, {3, 6}};
    for (auto c : cases) {
        host.calls.clear();
        std::vector<uint8_t> page(40, 0xEE);
        uint32_t length = 40;
        ASSERT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, page.data(), &length, c.mode), NEXOLIB_OK);
        EXPECT_EQ(page, PatternPage(40, 1));
        // A read sends the header request first, then the page request that is checked here.
        ASSERT_EQ(host.calls.size(), 2u);
        const auto m = Message(1);
        EXPECT_EQ(m[0], c.action);
        // 10 is the page's 40 bytes in 4-byte words, copied from the header reply.
        EXPECT_EQ(Le16(&m[4]), 10);   // extended length returned by the header request
        EXPECT_EQ(m[23], 15);
        EXPECT_EQ(Le32(&host.calls[1].in[32]), 40u);   // data in of the page size
    }
}

TEST_F(ConfigTest, SizeQueryShortBufferAndBadMode) {
    adapter->pages[{15, 0, 0x10}] = PatternPage(64);
    uint32_t length = 0;
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &length, 0), NEXOLIB_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(host.calls.size(), 1u);

    uint8_t small[10];
    std::memset(small, 0xEE, sizeof small);
    length = 6;
    // A buffer with room for only 6 bytes still succeeds. It receives the first 6 bytes, byte 6
    // stays 0xEE, and the length reports the full 64.
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, small, &length, 1), NEXOLIB_OK);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(small[5], 5);
    EXPECT_EQ(small[6], 0xEE);

    length = 0;
    // A zero length with a buffer, or a null buffer with a non-zero mode, both fail as too small,
    // yet still report 64.
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, small, &length, 1), NEXOLIB_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    length = 10;
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &length, 1), NEXOLIB_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);

    host.calls.clear();
    length = 10;
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, small, &length, 4), NEXOLIB_INVALID_PARAMETER);
    // Mode 4 is rejected only after the header request has gone out.
    EXPECT_EQ(host.calls.size(), 1u);   // after the header request
    EXPECT_EQ(nexolib::ReadConfigPage(id, 0, 15, 0, 0, 0, nullptr, &length), NEXOLIB_INVALID_PARAMETER);

    // A non-extended page takes its size from the header's length byte.
    adapter->pages[{1, 2, 0}] = PatternPage(12);
    EXPECT_EQ(NexoLibConfigGetIocPage2(&id, nullptr, &length, 0), NEXOLIB_OK);
    EXPECT_EQ(length, 12u);
}

// The cases show the mapping: 0x0020–0x0022 map to their own statuses, and any other non-zero
// value maps to FAILED. 0x8022 still maps to INVALID_PAGE, so the top bit is ignored. On failure
// the page stays untouched and the length keeps 16.
TEST_F(ConfigTest, IocStatusMapsToStatuses) {
    adapter->pages[{15, 0, 0x10}] = PatternPage(16);
    struct Case { uint16_t ioc; int status; } cases[] = {
        {0x0020, NEXOLIB_CONFIG_INVALID_ACTION}, {0x0021, NEXOLIB_CONFIG_INVALID_TYPE},
        {0x0022, NEXOLIB_CONFIG_INVALID_PAGE},   {0x0023, NEXOLIB_FAILED},
        {0x0001, NEXOLIB_FAILED},                {0x8022, NEXOLIB_CONFIG_INVALID_PAGE},
    };
    for (auto c : cases) {
        adapter->configStatus = c.ioc;
        uint8_t page[16];
        std::memset(page, 0xEE, sizeof page);
        uint32_t length = sizeof page;
        EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, page, &length, 1), c.status) << c.ioc;
        EXPECT_EQ(page[0], 0xEE);
        EXPECT_EQ(length, 16u);
    }
}

TEST_F(ConfigTest, ShortRepliesAreFailures) {
    adapter->pages[{15, 0, 0x10}] = PatternPage(64);
    uint8_t page[64];
    uint32_t length = sizeof page;
    // 48 bytes returned is shorter than a configuration reply, so even the header request fails.
    adapter->forceReturned = 28 + 20;   // reply shorter than a configuration reply
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, page, &length, 0), NEXOLIB_FAILED);
    // −1 turns the forced length off again.
    adapter->forceReturned = -1;
    // The page read delivers half of the page.
    host.SetHandler(PathOf(0), [this, inner = adapter->Handler()](const IoctlCall& c, uint8_t* out, uint32_t n,
                                                                   uint32_t& r) {
        uint32_t e = inner(c, out, n, r);
        // Byte 36 is the message's action byte. For a read-current request (action 1) the reported
        // length is cut to 32 bytes of the 64-byte page, so the read fails and the page stays
        // untouched.
        if (c.in[36] == 1) r = 28 + adapter->replyFrameSize + 32;
        return e;
    });
    std::memset(page, 0xEE, sizeof page);
    EXPECT_EQ(NexoLibConfigGetSasIOUnitPage0(&id, page, &length, 1), NEXOLIB_FAILED);
    EXPECT_EQ(page[0], 0xEE);
}

TEST_F(ConfigTest, IocFactsCopyAndExtra) {
    uint8_t facts[80];
    uint8_t extra[8];
    std::memset(extra, 0xEE, sizeof extra);
    uint32_t length = 50;
    ASSERT_EQ(NexoLibGetIocFacts(&id, facts, &length, extra), NEXOLIB_OK);
    // A 50-byte buffer receives 50 bytes and the length stays 50. A 200-byte request is cut to the
    // 80 bytes available.
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(Le16(facts + 44), 128);
    EXPECT_EQ(Le16(facts + 30), 0x2010);
    // The extra output is written; its byte 7 is zeroed over the 0xEE fill.
    EXPECT_EQ(extra[7], 0);
    const auto m = Message(0);
    // The facts request is a 12-byte message with 3 at byte 3.
    ASSERT_EQ(m.size(), 12u);
    EXPECT_EQ(m[3], 3);
    length = 200;
    ASSERT_EQ(NexoLibGetIocFacts(&id, facts, &length, nullptr), NEXOLIB_OK);
    EXPECT_EQ(length, 80u);
    adapter->ioctlError = plat::ERROR_GEN_FAILURE;
    EXPECT_EQ(NexoLibGetIocFacts(&id, facts, &length, nullptr), NEXOLIB_IOCTL_FAILED);
    // An ioctl failure gives IOCTL_FAILED and sets the length to 0.
    EXPECT_EQ(length, 0u);
}

TEST_F(ConfigTest, RaidActionRequestAndOutputs) {
    nexolib::RaidVolumeRecord* vol = nullptr;
    ASSERT_EQ(nexolib::AddRaidVolume(id, &vol), NEXOLIB_OK);
    nexolib::AssignObjectId(vol->head, nexolib::kKindRaidVolume, 0, 2, 4, 0);
    vol->ioc2Entry[0] = 4;
    vol->ioc2Entry[1] = 2;
    uint32_t word = 0xCAFE0001, status = 0;
    uint8_t data[16] = {};
    // Action 2 is rejected and an unknown id is not found, both before any request is sent.
    EXPECT_EQ(nexolib::SendRaidAction(vol->head.id, 2, &word, &status, data), NEXOLIB_INVALID_RAID_ACTION);
    EXPECT_EQ(nexolib::SendRaidAction(0x10FFFFFF, 1, &word, &status, data), NEXOLIB_OBJECT_NOT_FOUND);
    EXPECT_TRUE(host.calls.empty());

    ASSERT_EQ(nexolib::SendRaidAction(vol->head.id, 1, &word, &status, data), NEXOLIB_OK);
    const auto m = Message(0);
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[3], 0x15);
    // Bytes 4 and 5 carry target 4 and bus 2 from the volume's ioc2Entry. Bytes 16–19 carry the
    // caller's action word.
    EXPECT_EQ(m[4], 4);
    EXPECT_EQ(m[5], 2);
    EXPECT_EQ(m[6], 0);
    EXPECT_EQ(Le32(&m[8]), 31261u);
    EXPECT_EQ(Le32(&m[16]), 0xCAFE0001u);
    // The status, the word and the 16 data bytes are all overwritten from the scripted reply.
    EXPECT_EQ(status, 0x11223344u);
    EXPECT_EQ(word, 0x43424140u);
    EXPECT_EQ(data[15], 0x4F);
}

}  // namespace
