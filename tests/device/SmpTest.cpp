// The SMP request layer, the SMP link and the SMP device tree against the simulated host
// system: a SAS host adapter whose expanders answer SMP.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "sim/Expander.h"
#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/device/SMPConnection.h"
#include "src/device/SMPUtility.h"
#include "src/device/kalvexCore.h"
#include "src/device/smpTree.h"
#include "support/ScriptedUi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The expander's SAS address as the tests attach it; kHigh and kLow are its upper and lower 32
// bits, the form the request functions take (0x5000D00D00010000 splits into 0x5000D00D and
// 0x00010000).
constexpr uint64_t kAddress = 0x5000D00D00010000ULL;
constexpr uint32_t kHigh = 0x5000D00D, kLow = 0x00010000;

// Reads four bytes least significant first, so bytes 01 02 03 04 give 0x04030201. The last byte is
// widened before its shift by 24 so the shift does not run into the sign bit of int. It reads the
// adapter id from the start of the info record and the length field of the pass-through block.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The tree's form of an address: SAS Expander Page 0 bytes 12-19.
Bytes PageAddress(uint64_t address) {
    // Eight bytes, least significant first: 0x1122334455667788 becomes 88 77 66 55 44 33 22 11.
    // The link test at TakesTheTreeAddressMostSignificantByteFirst shows the link turning this
    // order round.
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(address >> (8 * i));
    return b;
}

// One adapter with its expanders, installed as the platform's host system.
struct Host {
    // Each adapter gets a default identity whose SAS address is moved up by 0x1000 per index, so
    // two adapters never share one. The firmware objects only reach the system in Install.
    explicit Host(size_t adapters = 1) {
        system = std::make_shared<sim::HostSystem>();
        for (size_t i = 0; i < adapters; ++i) {
            sim::AdapterIdentity id;
            id.sasAddress += 0x1000 * i;
            firmware.push_back(std::make_shared<sim::AdapterFirmware>(id));
        }
    }
    // Runs NexoLibInit while this system is still installed and then clears the platform's host
    // system, so no later test finds this one's system in place.
    ~Host() {
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    // Every target made here wraps the one shared expander model, so memory written through
    // host.expander is what any attached address answers with. A handle, parent handle and parent
    // phy of 0 and adapter 0 are the defaults; sesTarget is set to -1. Every test here attaches
    // before Install.
    std::shared_ptr<sim::SmpTarget> Attach(uint64_t address, uint16_t handle = 0, uint16_t parent = 0,
                                           uint8_t parentPhy = 0, size_t adapter = 0) {
        auto smp = std::make_shared<sim::SmpTarget>(expander, address);
        sim::ExpanderAttachment a;
        a.smp = smp;
        a.handle = handle;
        a.parentHandle = parent;
        a.parentPhy = parentPhy;
        a.sesTarget = -1;
        firmware[adapter]->AttachExpander(a);
        return smp;
    }
    // Adds every firmware to the system and installs it. Discover calls this itself, so each test
    // calls Discover or Install, never both, or the adapters would be added twice.
    void Install() {
        for (auto& f : firmware) system->AddSasAdapter(f);
        sim::InstallHostSystem(system);
    }
    // Discovery, and the first adapter's id.
    uint32_t Discover() {
        // The system must be installed before NexoLibInit so the library finds the adapters.
        Install();
        EXPECT_EQ(NexoLibInit(), NEXOLIB_OK);
        uint32_t count = 0;
        EXPECT_EQ(NexoLibGetAdapterCount(&count, SMP_DISCOVERY_FLAGS), NEXOLIB_OK);
        // The first adapter's info record; its first four bytes, read little-endian, are the
        // adapter id returned below.
        uint8_t record[600] = {};
        uint32_t length = sizeof record;
        EXPECT_EQ(NexoLibGetAdapterInfo(0, nullptr, record, &length), NEXOLIB_OK);
        // Discovery's own requests are dropped here, so a test that counts firmware requests (one
        // in PassThroughBlockAndResponse, none in the refusal test) sees only its own.
        for (auto& f : firmware) f->ClearRequests();
        return Le32(record);
    }
    // The one memory model behind every attached target.
    sim::Expander expander;
    std::shared_ptr<sim::HostSystem> system;
    std::vector<std::shared_ptr<sim::AdapterFirmware>> firmware;
};

// ---- frames ----

struct FrameCase {
    const char* name;
    uint8_t function;
    void (*fill)(SmpRequestParams&);
    // Empty where BuildSmpRequest is expected to refuse the request and return length 0.
    Bytes frame;          // empty: not built
    // What SmpResponseLength must give for the function and parameters, also for refused frames.
    size_t responseLength;
};

// Each built frame starts with 0x40, the SMP request frame type, then the function code;
// multi-byte fields such as the route index 0x0123 and the memory address 0x12345678 appear most
// significant byte first. The last four rows ask for more data than the frame can carry (or an
// unknown function), so no frame is built, yet a response length is still given for the three
// writes.
const FrameCase kFrames[] = {
    {"report general", 0x00, [](SmpRequestParams&) {}, {0x40, 0x00, 0, 0}, 28},
    {"manufacturer information", 0x01, [](SmpRequestParams&) {}, {0x40, 0x01, 0, 0}, 60},
    {"read gpio", 0x02,
     [](SmpRequestParams& p) { p.GpioRegisterType = 1; p.GpioRegisterIndex = 2; p.GpioRegisterCount = 3; },
     {0x40, 0x02, 1, 2, 3, 0, 0, 0}, 16},
    {"discover", 0x10, [](SmpRequestParams& p) { p.PhyIdentifier = 7; p.RouteIndex = 0xFFFF; },
     {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}, 52},
    {"phy error log", 0x11, [](SmpRequestParams& p) { p.PhyIdentifier = 35; },
     {0x40, 0x11, 0, 0, 0, 0, 0, 0, 0, 35, 0, 0}, 28},
    {"phy sata", 0x12, [](SmpRequestParams& p) { p.PhyIdentifier = 1; },
     {0x40, 0x12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 40},
    {"report route information", 0x13, [](SmpRequestParams& p) { p.RouteIndex = 0x0123; p.PhyIdentifier = 5; },
     {0x40, 0x13, 0, 0, 0, 0, 0x01, 0x23, 0, 5, 0, 0}, 40},
    {"read qwords", 0x40,
     [](SmpRequestParams& p) { p.Count = 2; p.RegisterIndex[0] = 0x12; p.RegisterIndex[1] = 0x34; },
     {0x40, 0x40, 0, 2, 0x12, 0x34, 0, 0}, 20},
    {"vendor discover", 0x41, [](SmpRequestParams& p) { p.PhyIdentifier = 9; },
     {0x40, 0x41, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0}, 60},
    {"read memory", 0x42, [](SmpRequestParams& p) { p.Count = 3; p.MemoryAddress = 0x12345678; },
     {0x40, 0x42, 0, 3, 0x12, 0x34, 0x56, 0x78}, 16},
    {"write gpio", 0x82,
     [](SmpRequestParams& p) {
         // Two GPIO registers of data; each dword goes into the frame big-endian after the
         // eight-byte header, 0x01020304 as bytes 1 2 3 4.
         p.GpioRegisterType = 4; p.GpioRegisterIndex = 1; p.GpioRegisterCount = 2;
         p.Data[0] = 0x01020304; p.Data[1] = 0xA0B0C0D0;
     },
     {0x40, 0x82, 4, 1, 2, 0, 0, 0, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}, 4},
    {"write qwords", 0xC0,
     [](SmpRequestParams& p) {
         // One eight-byte unit at register index 0x40 (byte 5 of the frame) with both masks 0x0F;
         // Data[0] fills frame bytes 8-11 as 00 00 DE AD and the unit's other four bytes stay
         // zero.
         p.Count = 1; p.RegisterIndex[1] = 0x40; p.FirstByteMask = 0x0F; p.LastByteMask = 0x0F;
         p.Data[0] = 0x0000DEAD;
     },
     {0x40, 0xC0, 0, 1, 0x00, 0x40, 0x0F, 0x0F, 0, 0, 0xDE, 0xAD, 0, 0, 0, 0}, 4},
    {"write memory", 0xC2, [](SmpRequestParams& p) { p.Count = 1; p.MemoryAddress = 0xC0000200; p.Data[0] = 0x12345678; },
     {0x40, 0xC2, 0, 1, 0xC0, 0, 2, 0, 0x12, 0x34, 0x56, 0x78}, 4},
    {"unknown function", 0x55, [](SmpRequestParams&) {}, {}, 0},
    {"memory write past the area", 0xC2, [](SmpRequestParams& p) { p.Count = 9; }, {}, 4},
    {"qword write past the area", 0xC0, [](SmpRequestParams& p) { p.Count = 5; }, {}, 4},
    {"gpio write past the area", 0x82, [](SmpRequestParams& p) { p.GpioRegisterCount = 9; }, {}, 4},
};

TEST(SmpFrames, EachFunctionFramedAndSizedByTheTable) {
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.name);
        SmpRequestParams p;
        c.fill(p);
        SmpRequestFrame frame;
        // The frame is pre-filled with 0xEE, so any byte inside the built length that the builder
        // leaves unwritten shows up as 0xEE instead of passing as zero. Bytes past the length are
        // not compared.
        frame.fill(0xEE);
        const size_t length = BuildSmpRequest(c.function, p, frame);
        ASSERT_EQ(length, c.frame.size());
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + long(length)), c.frame);
        EXPECT_EQ(SmpResponseLength(c.function, p), c.responseLength);
    }
}

// Route configuration (0x90) builds a 40-byte frame: route index 0x0102 big-endian in bytes 6-7,
// the phy in byte 9, RouteFlags 1 as 0x80 in byte 12 and the routed address copied as given into
// bytes 16-23.
TEST(SmpFrames, RouteConfigurationAndPhyControl) {
    SmpRequestParams p;
    p.RouteIndex = 0x0102;
    p.PhyIdentifier = 3;
    p.RouteFlags = 1;
    const uint8_t routed[8] = {0x50, 0x00, 0xD0, 0x0D, 0x11, 0x22, 0x33, 0x44};
    std::copy(routed, routed + 8, p.RoutedSasAddress);
    SmpRequestFrame f;
    ASSERT_EQ(BuildSmpRequest(0x90, p, f), 40u);
    Bytes want(40, 0);
    want[0] = 0x40; want[1] = 0x90; want[6] = 0x01; want[7] = 0x02; want[9] = 3; want[12] = 0x80;
    std::copy(routed, routed + 8, want.begin() + 16);
    EXPECT_EQ(Bytes(f.begin(), f.end()), want);

    SmpRequestParams c;
    c.PhyIdentifier = 4;
    c.PhyOperation = 2;
    // Packs four fields into one word: bit 0 is 1, bits 1-4 hold 9, bits 5-8 hold 10 and bits from
    // 9 hold 7. The frame below carries them apart: 1 in byte 11, 9 as the high nibble of byte 32
    // (0x90), 10 as the high nibble of byte 33 (0xA0) and 7 in byte 36.
    c.PhyControlSettings = 1 | (9u << 1) | (10u << 5) | (7u << 9);
    ASSERT_EQ(BuildSmpRequest(0x91, c, f), 40u);
    want.assign(40, 0);
    want[0] = 0x40; want[1] = 0x91; want[9] = 4; want[10] = 2; want[11] = 1; want[32] = 0x90; want[33] = 0xA0;
    want[36] = 0x07;
    EXPECT_EQ(Bytes(f.begin(), f.end()), want);

    // Reuses the phy-control parameters to show that InitSmpRouteParams zeroes the phy, the
    // control settings and the route index.
    InitSmpRouteParams(c);
    EXPECT_EQ(c.PhyIdentifier, 0);
    EXPECT_EQ(c.PhyControlSettings, 0u);
    EXPECT_EQ(c.RouteIndex, 0);
}

// ---- requests through the adapter ----

class SmpRequests : public ::testing::Test {
protected:
    // The target is attached before Discover installs the system; its exchange log is then cleared
    // so LastRequest sees only what the test sends.
    void SetUp() override {
        smp = host.Attach(kAddress);
        id = host.Discover();
        smp->ClearExchanges();
    }
    // Gives an empty frame when nothing reached the target, which the refusal test relies on.
    Bytes LastRequest() const {
        auto x = smp->Exchanges();
        return x.empty() ? Bytes{} : x.back().request;
    }
    Host host;
    std::shared_ptr<sim::SmpTarget> smp;
    uint32_t id = 0;
    // One parameter set reused across all the calls of a test; each request function fills in what
    // it needs.
    SmpRequestParams params;
    SmpResponseBuffer response{};
};

// A zero status comes with a response that starts 0x41 (the response frame type), echoes the
// function and has function result 0; byte 9 is the expander's phy count, 36 here.
TEST_F(SmpRequests, PassThroughBlockAndResponse) {
    ASSERT_EQ(SendSmpRequest(0x00, params, kHigh, kLow, response, &id), 0);
    EXPECT_EQ(response[0], 0x41);
    EXPECT_EQ(response[1], 0x00);
    EXPECT_EQ(response[2], 0x00);
    EXPECT_EQ(response[9], 36);   // phys of the expander

    // The request is the single SMP pass-through control call: a 28-byte header and a 2064-byte
    // pass-through area. Inside that area the target address sits in bytes 4-11 most significant
    // first, the request frame length (4 for report general) little-endian in bytes 12-15 and the
    // frame itself from byte 16.
    auto requests = host.firmware[0]->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ControlCode(), uint32_t(sim::kCsmiSmpPassThrough));
    const Bytes& b = requests[0].request;
    ASSERT_EQ(b.size(), 28u + 2064u);
    const uint8_t* pt = b.data() + 28;
    EXPECT_EQ(pt[0], 0xFF);
    EXPECT_EQ(pt[1], 0);
    EXPECT_EQ(pt[2], 0);
    EXPECT_EQ(Bytes(pt + 4, pt + 12), (Bytes{0x50, 0x00, 0xD0, 0x0D, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Le32(pt + 12), 4u);
    EXPECT_EQ(Bytes(pt + 16, pt + 20), (Bytes{0x40, 0x00, 0, 0}));
    EXPECT_EQ(pt[20], 0);

    // Route information: the frame of the table, the answer from the route registers.
    params.RouteIndex = 0x0123;
    params.PhyIdentifier = 5;
    ASSERT_EQ(SendSmpRequest(0x13, params, kHigh, kLow, response, &id), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0x13, 0, 0, 0, 0, 0x01, 0x23, 0, 5, 0, 0}));
    EXPECT_EQ(response[1], 0x13);
}

// A one-byte read still gets one dword back in out[0], and out[1] is left as it was. The address
// 0x18000001 goes out as 0x10000001, with bit 27 cleared.
TEST_F(SmpRequests, MemoryReadsAndWritesAsTheExpanderSeesThem) {
    // One byte: bit 27 cleared, one dword back.
    uint32_t out[2] = {0x11111111, 0x22222222};
    ASSERT_EQ(SmpReadMemory(0x18000001, 1, out, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0x42, 0, 1, 0x10, 0x00, 0x00, 0x01}));
    EXPECT_EQ(out[0], 0xFFFFFFFFu);   // erased flash
    EXPECT_EQ(out[1], 0x22222222u);

    // A byte into its lane.
    uint32_t byte = 0xAB;
    // A byte write sends the address with 0x09000000 ORed in (0x10000AAA becomes 0x19000AAA) and
    // moves the byte into its lane in the caller's own buffer: the address's low two bits are 2,
    // so 0xAB is shifted by 16 to 0x00AB0000.
    ASSERT_EQ(SmpWriteMemory(0x10000AAA, 1, &byte, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0xC2, 0, 1, 0x19, 0x00, 0x0A, 0xAA, 0x00, 0xAB, 0x00, 0x00}));
    EXPECT_EQ(byte, 0x00AB0000u);
    ASSERT_TRUE(host.expander.Write32(0x100, 0x11223344));
    byte = 0xAB;
    // The same lane rule at 0x102: only bits 23:16 of the dword at 0x100 change, so 0x11223344
    // becomes 0x11AB3344.
    ASSERT_EQ(SmpWriteMemory(0x102, 1, &byte, params, response, &id, kHigh, kLow), 0);
    uint32_t v = 0;
    ASSERT_TRUE(host.expander.Read32(0x100, v));
    EXPECT_EQ(v, 0x11AB3344u);

    // Dwords.
    uint32_t word = 0x12345678;
    // Lengths are in bytes: 4 bytes make a count of one dword, sent big-endian; the 12-byte write
    // and read below go out with a count of 3.
    ASSERT_EQ(SmpWriteMemory(0xC0000200, 4, &word, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0xC2, 0, 1, 0xC0, 0x00, 0x02, 0x00, 0x12, 0x34, 0x56, 0x78}));
    uint32_t words[3] = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4};
    ASSERT_EQ(SmpWriteMemory(0x2000, 12, words, params, response, &id, kHigh, kLow), 0);
    uint32_t back[3] = {};
    ASSERT_EQ(SmpReadMemory(0x2000, 12, back, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0x42, 0, 3, 0, 0, 0x20, 0x00}));
    EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(words, words + 3));
}

// Rejected before anything is sent: writes of 9 dwords, of 6 bytes (not a whole number of dwords)
// and of 0 bytes; reads of 2 bytes and of 255 or 256 dwords; qword writes of 9 dwords, of 8 dwords
// from an odd dword (five units), from an address that is not dword-aligned and of none; and the
// unknown function.
TEST_F(SmpRequests, CountsTheRequestCannotCarryAreRefusedUnsent) {
    uint32_t data[9] = {};
    uint32_t out[300] = {};
    EXPECT_EQ(SmpWriteMemory(0x2000, 36, data, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteMemory(0x2000, 6, data, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteMemory(0x2000, 0, data, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpReadMemory(0x2000, 2, out, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpReadMemory(0x2000, 4 * 255, out, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpReadMemory(0x2000, 4 * 256, out, params, response, &id, kHigh, kLow), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteQwords(0xC0001000, data, 9, params, kHigh, kLow, response, &id), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteQwords(0xC0001004, data, 8, params, kHigh, kLow, response, &id), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteQwords(0xC0001002, data, 1, params, kHigh, kLow, response, &id), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SmpWriteQwords(0xC0001000, data, 0, params, kHigh, kLow, response, &id), SMP_STATUS_BAD_REQUEST);
    EXPECT_EQ(SendSmpRequest(0x55, params, kHigh, kLow, response, &id), SMP_STATUS_BAD_REQUEST);
    // Neither the target nor the firmware saw any of the refused calls.
    EXPECT_TRUE(smp->Exchanges().empty());
    EXPECT_TRUE(host.firmware[0]->Requests().empty());
    // The largest read the response frame holds.
    ASSERT_EQ(SmpReadMemory(0x2000, 4 * 254, out, params, response, &id, kHigh, kLow), 0);
}

// units is the number of eight-byte units in the frame, index0 and index1 its bytes 4-5, firstMask
// and lastMask its bytes 6-7.
struct QwordCase {
    uint32_t address;
    int dwords;
    uint8_t units, index0, index1, firstMask, lastMask;
    std::vector<uint32_t> written;   // addresses that take data, from the first
};

// The register index is the address's low part over 8: 0x1000 / 8 = 0x200 gives index bytes 02 00,
// 0x1804 / 8 = 0x300 gives 03 00 and 0x200 / 8 = 0x40 gives 00 40. A write starting on an odd
// dword covers only the second half of its first unit, hence first mask 0xF0. The last two rows
// check only the frame, at the largest size of four units.
TEST_F(SmpRequests, QwordWritesMaskWhatIsNotTheirs) {
    const QwordCase cases[] = {
        {0xC0000200, 1, 1, 0x00, 0x40, 0x0F, 0x0F, {0xC0000200}},
        {0xC0001000, 2, 1, 0x02, 0x00, 0xFF, 0xFF, {0xC0001000, 0xC0001004}},
        {0xC0001000, 3, 2, 0x02, 0x00, 0xFF, 0x0F, {0xC0001000, 0xC0001004, 0xC0001008}},
        {0xC0001804, 1, 1, 0x03, 0x00, 0xF0, 0xFF, {0xC0001804}},
        {0xC0001804, 2, 2, 0x03, 0x00, 0xF0, 0x0F, {0xC0001804, 0xC0001808}},
        {0xC0001804, 3, 2, 0x03, 0x00, 0xF0, 0xFF, {0xC0001804, 0xC0001808, 0xC000180C}},
        {0xC0001000, 8, 4, 0x02, 0x00, 0xFF, 0xFF, {}},
        {0xC0001804, 7, 4, 0x03, 0x00, 0xF0, 0xFF, {}},
    };
    for (const QwordCase& c : cases) {
        // The trace label is address plus dword count, different for every row.
        SCOPED_TRACE(c.address + c.dwords);
        const uint32_t base = c.address & ~7u;
        // Ten dwords of 0x5A5A5A5A from the unit's start, so any dword the write must not touch
        // still reads that pattern afterwards.
        for (uint32_t a = base; a < base + 40; a += 4) ASSERT_TRUE(host.expander.Write32(a, 0x5A5A5A5A));
        uint32_t data[8];
        for (int i = 0; i < 8; ++i) data[i] = 0x10203040u + uint32_t(i);
        smp->ClearExchanges();
        ASSERT_EQ(SmpWriteQwords(c.address, data, c.dwords, params, kHigh, kLow, response, &id), 0);
        const Bytes req = LastRequest();
        ASSERT_EQ(req.size(), 8u + 8u * c.units);
        EXPECT_EQ(Bytes(req.begin(), req.begin() + 8),
                  (Bytes{0x40, 0xC0, 0, c.units, c.index0, c.index1, c.firstMask, c.lastMask}));
        // When the address is an odd dword, data[0] sits in the second half of the first unit,
        // four bytes further into the frame.
        const size_t first = (c.address & 4) ? 1 : 0;
        EXPECT_EQ(SmpGetBe32(&req[8 + 4 * first]), data[0]);
        for (size_t i = 0; i < c.written.size(); ++i) {
            uint32_t v = 0;
            ASSERT_TRUE(host.expander.Read32(c.written[i], v));
            EXPECT_EQ(v, c.address == 0xC0000200 ? 0u : data[i]);   // the reset register reads 0
        }
        if (c.written.empty()) continue;
        uint32_t before = 0, after = 0;
        const uint32_t next = c.written.back() + 4;
        if (c.address != 0xC0000200) {
            ASSERT_TRUE(host.expander.Read32(next, after));
            EXPECT_EQ(after, 0x5A5A5A5Au) << "write ran past its data";
        }
        if (c.address & 4) {
            ASSERT_TRUE(host.expander.Read32(c.address - 4, before));
            EXPECT_EQ(before, 0x5A5A5A5Au) << "write touched the unit's first dword";
        }
    }
}

// A qword write of ARM_RESET_KEY to ARM_RESET_REG raises the expander's reset count by exactly
// one.
TEST_F(SmpRequests, QwordWriteOfTheResetKeyResetsTheProcessor) {
    const unsigned resets = host.expander.ResetCount();
    const uint32_t key = ARM_RESET_KEY;
    ASSERT_EQ(SmpWriteQwords(ARM_RESET_REG, &key, 1, params, kHigh, kLow, response, &id), 0);
    EXPECT_EQ(host.expander.ResetCount(), resets + 1);
}

// Each failure comes back as its own status and leaves out untouched. A failed function result
// gives SMP_STATUS_FUNCTION_RESULT plus that result, yet response is still copied; a refused
// connection is a failure even when the driver's return code is success, then as
// SMP_STATUS_CONNECTION plus the connection status.
TEST_F(SmpRequests, ExpanderAndAdapterFailuresAreFailures) {
    uint32_t out[2] = {0xCAFEF00D, 0xCAFEF00D};
    // Function result from the expander: the data are not passed on.
    smp->ForceFunctionResult(0x42, sim::kSmpFunctionFailed, 1);
    EXPECT_EQ(SmpReadMemory(0x2000, 8, out, params, response, &id, kHigh, kLow),
              SMP_STATUS_FUNCTION_RESULT + sim::kSmpFunctionFailed);
    EXPECT_EQ(out[0], 0xCAFEF00Du);
    EXPECT_EQ(response[2], sim::kSmpFunctionFailed);   // the response is still copied
    uint32_t word = 1;
    smp->ForceFunctionResult(0xC2, sim::kSmpFunctionFailed, 1);
    EXPECT_NE(SmpWriteMemory(0x2000, 4, &word, params, response, &id, kHigh, kLow), 0);

    // The expander refuses the connection.
    smp->ForceConnectionStatus(4, 1);
    EXPECT_NE(SmpReadMemory(0x2000, 4, out, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(out[0], 0xCAFEF00Du);
    // ... also when the driver calls that a success.
    host.firmware[0]->ForceReturnCode(sim::kCsmiSmpPassThrough, 0, 1);
    smp->ForceConnectionStatus(4, 1);
    EXPECT_EQ(SmpReadMemory(0x2000, 4, out, params, response, &id, kHigh, kLow), SMP_STATUS_CONNECTION + 4);
    EXPECT_EQ(out[0], 0xCAFEF00Du);

    // No expander at that address.
    host.firmware[0]->SetUnknownAddressAnswer(sim::kOpenRejectNoDestination, sim::kCsmiStatusFailed);
    EXPECT_NE(SmpReadMemory(0x2000, 4, out, params, response, &id, kHigh, kLow + 1), 0);
    // The driver returns the block without its response.
    host.firmware[0]->ForceBytesReturned(sim::kCsmiSmpPassThrough, 28 + 1040, 1);
    // A pass-through block returned without its response gives SMP_STATUS_NO_RESPONSE.
    EXPECT_EQ(SmpReadMemory(0x2000, 4, out, params, response, &id, kHigh, kLow), SMP_STATUS_NO_RESPONSE);
    // An id the library does not know.
    uint32_t stale = id + 100;
    // An id the library does not know is refused with NEXOLIB_ADAPTER_NOT_FOUND, and out stays as
    // it was.
    EXPECT_EQ(SmpReadMemory(0x2000, 4, out, params, response, &stale, kHigh, kLow), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(out[0], 0xCAFEF00Du);

    // And after all that the same request works.
    ASSERT_TRUE(host.expander.Write32(0x2000, 0x13572468));
    // The faults forced above do not stay: the plain read afterwards returns the expander's value.
    ASSERT_EQ(SmpReadMemory(0x2000, 4, out, params, response, &id, kHigh, kLow), 0);
    EXPECT_EQ(out[0], 0x13572468u);
}

TEST_F(SmpRequests, ShortResponseIsNoData) {
    // An expander whose memory read answers with the header only.
    host.firmware[0]->ForceBytesReturned(sim::kCsmiSmpPassThrough, 28 + 1044 + 4, 1);
    uint32_t out[4] = {7, 7, 7, 7};
    // Only the response header came back, so the call reports SMP_STATUS_NO_RESPONSE and out keeps
    // its 7s.
    EXPECT_EQ(SmpReadMemory(0x2000, 16, out, params, response, &id, kHigh, kLow), SMP_STATUS_NO_RESPONSE);
    EXPECT_EQ(out[0], 7u);
}

// ---- the link ----

class SmpLink : public SmpRequests {
protected:
    void SetUp() override {
        SmpRequests::SetUp();
        // The link is given the address in the tree's page order (least significant first), as a
        // tree item would pass it.
        const Bytes tree = PageAddress(kAddress);
        link.SetAdapterHandle(&id);
        link.SetSasAddress(tree.data());
    }
    ScriptedUi ui;
    SMPConnection link{&ui};
};

// The tree item splits the page bytes into SasLow 0x5566AABB and SasHigh 0x11223344; the link then
// holds all eight most significant first, and its handle equals the discovered id. Open returns 0.
TEST_F(SmpLink, TakesTheTreeAddressMostSignificantByteFirst) {
    SMPConnection l(nullptr);
    CHandleTreeItem item(&id, 0x0009);
    const Bytes page = PageAddress(0x112233445566AABBULL);
    item.SetSasAddress(page.data());
    EXPECT_EQ(item.SasLow(), 0x5566AABBu);
    EXPECT_EQ(item.SasHigh(), 0x11223344u);
    l.SetAdapterHandle(item.GetAdapterHandle());
    l.SetSasAddress(item.GetSasAddress());
    EXPECT_EQ(Bytes(l.SasAddress, l.SasAddress + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xBB}));
    EXPECT_EQ(l.AdapterHandle, id);
    EXPECT_EQ(l.Open(), 0);
}

// A byte read returns the byte at its lane: 0xA0000035 has low bits 1, so bits 15:8 of 0xCAFEBABE
// give 0xBA. The write to 0xA0000036 goes out as 0xA9000036 with 0x12 in lane 2, turning the dword
// into 0xCA12BABE. No box is shown and the processor is never halted.
TEST_F(SmpLink, DwordAndByteAccesses) {
    ASSERT_EQ(link.WriteDword(0xA0000034, 0xCAFEBABE), 0);
    uint32_t v = 0;
    ASSERT_EQ(link.ReadDword(0xA0000034, &v), 0);
    EXPECT_EQ(v, 0xCAFEBABEu);
    uint8_t b = 0;
    ASSERT_EQ(link.ReadByte(0xA0000035, &b), 0);
    EXPECT_EQ(b, 0xBA);   // bits 15:8
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0x42, 0, 1, 0xA0, 0x00, 0x00, 0x35}));
    ASSERT_EQ(link.WriteByte(0xA0000036, 0x12), 0);
    EXPECT_EQ(LastRequest(), (Bytes{0x40, 0xC2, 0, 1, 0xA9, 0x00, 0x00, 0x36, 0x00, 0x12, 0x00, 0x00}));
    ASSERT_EQ(link.ReadDword(0xA0000034, &v), 0);
    EXPECT_EQ(v, 0xCA12BABEu);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(host.expander.ArmRunControl(), 1);   // never halted
}

// Failed reads and writes both return -1, leave the caller's value alone and each show one box:
// four calls, four boxes, all captioned "Message", centred, without a parent and with an OK
// button.
TEST_F(SmpLink, FailuresShowTheirBoxAndGiveMinusOne) {
    uint32_t v = 0x77;
    uint8_t b = 0x77;
    smp->ForceFunctionResult(-1, sim::kSmpFunctionFailed, 2);
    EXPECT_EQ(link.ReadDword(0x2000, &v), -1);
    EXPECT_EQ(link.ReadByte(0x2000, &b), -1);
    EXPECT_EQ(v, 0x77u);
    EXPECT_EQ(b, 0x77);
    smp->ForceConnectionStatus(4, 2);
    EXPECT_EQ(link.WriteDword(0x2000, 1), -1);
    EXPECT_EQ(link.WriteByte(0x2000, 1), -1);
    ASSERT_EQ(ui.boxes.size(), 4u);
    // The expander's own refusal keeps the plain text; a failed pass-through names the
    // library's status and the connection status the driver reported.
    const char* texts[] = {"Read Failure Occured !!", "Read Failure Occured !!",
                           "Write Failure Occured !! (library status 514, connection status 4)",
                           "Write Failure Occured !! (library status 514, connection status 4)"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ui.boxes[i].text, texts[i]);
        EXPECT_EQ(ui.boxes[i].caption, "Message");
        EXPECT_FALSE(ui.boxes[i].hasParent);
        EXPECT_TRUE(ui.boxes[i].centre);
        EXPECT_EQ(ui.boxes[i].buttons, kx::BoxButtons::Ok);
    }
}

// Each case starts from no boxes and no forced faults; an adapter of 0 means the link's own id. A
// failing read shows exactly one box, whose text carries the library status, plus the connection
// status when the pass-through reported one; a cut-short response keeps the plain text.
TEST_F(SmpLink, FailureTextNamesWhatThePassThroughReported) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        uint32_t adapter;   // 0: the link's own
        uint64_t address;
        const char* text;
    } cases[] = {
        {"no expander at the address",
         [&] { host.firmware[0]->SetUnknownAddressAnswer(sim::kOpenRejectNoDestination, sim::kCsmiStatusFailed); },
         0, kAddress + 1, "Read Failure Occured !! (library status 514, connection status 3)"},
        {"refused, the driver calls it a success",
         [&] {
             host.firmware[0]->ForceReturnCode(sim::kCsmiSmpPassThrough, 0, 1);
             smp->ForceConnectionStatus(4, 1);
         },
         0, kAddress, "Read Failure Occured !! (library status 0, connection status 4)"},
        {"adapter gone", [&] { host.firmware[0]->SetDeviceGone(true); }, 0, kAddress,
         "Read Failure Occured !! (library status 53)"},
        {"adapter unknown", [] {}, 0x01FFFFFF, kAddress, "Read Failure Occured !! (library status 54)"},
        {"response cut short", [&] { host.firmware[0]->ForceBytesReturned(sim::kCsmiSmpPassThrough, 28 + 1040, 1); },
         0, kAddress, "Read Failure Occured !!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.boxes.clear();
        host.firmware[0]->ClearFaults();
        c.fault();
        // The handle is held in a local that lives through the read below.
        const uint32_t adapter = c.adapter ? c.adapter : id;
        link.SetAdapterHandle(&adapter);
        const Bytes tree = PageAddress(c.address);
        link.SetSasAddress(tree.data());
        uint32_t v = 0;
        EXPECT_EQ(link.ReadDword(0x2000, &v), -1);
        EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.text});
    }
    // No forced fault is left on the firmware once the loop ends.
    host.firmware[0]->ClearFaults();
}

TEST_F(SmpLink, WithoutTargetNothingIsSent) {
    // A link never given a handle or an address fails both calls with -1, shows the plain box
    // texts and sends the firmware nothing.
    SMPConnection fresh(&ui);
    uint32_t v = 0;
    EXPECT_EQ(fresh.ReadDword(0x2000, &v), -1);
    EXPECT_EQ(fresh.WriteDword(0x2000, 1), -1);
    EXPECT_TRUE(host.firmware[0]->Requests().empty());
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"Read Failure Occured !!", "Write Failure Occured !!"}));
}

// kalvexCore over the SMP link: link opening, target selection.
struct SmpCore : kalvexCore {
    // SelectedSmpExpander returns whatever item the test has set, null by default.
    explicit SmpCore(kx::UserInterface* ui) : kalvexCore(ui) {}
    const CHandleTreeItem* SelectedSmpExpander() override { return selected; }
    const CHandleTreeItem* selected = nullptr;
};

TEST_F(SmpLink, LinkOpeningAndTargetSelection) {
    SmpCore core(&ui);
    // Link kind 2 opens the in-band SMP link, which the core keeps as an SMPConnection in
    // PtrConnHandle.
    ASSERT_EQ(core.OpenConnection(2), 0);
    EXPECT_EQ(core.LinkKind, LINK_INBAND_SMP);
    auto* smpLink = dynamic_cast<SMPConnection*>(core.PtrConnHandle.get());
    ASSERT_TRUE(smpLink);

    // An adapter item (no expander handle) and no selection are both refused with a box, and the
    // link still has no adapter handle.
    CHandleTreeItem adapter(&id);
    core.selected = &adapter;
    EXPECT_FALSE(core.SelectSmpTarget());
    core.selected = nullptr;
    EXPECT_FALSE(core.SelectSmpTarget());
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"No target expander selected", "No target expander selected"}));
    EXPECT_FALSE(smpLink->HasAdapterHandle);

    // An item with handle 9 and a page address is taken: the link gets the adapter id, the
    // connection check passes and plain reads go through the link.
    CHandleTreeItem expander(&id, 9);
    const Bytes page = PageAddress(kAddress);
    expander.SetSasAddress(page.data());
    core.selected = &expander;
    ASSERT_TRUE(core.SelectSmpTarget());
    EXPECT_TRUE(smpLink->HasAdapterHandle);
    EXPECT_EQ(smpLink->AdapterHandle, id);
    EXPECT_TRUE(core.CheckConnection());   // the reset vector read in band
    ASSERT_TRUE(host.expander.Write32(0x3000, 0x600DF00D));
    uint32_t v = 0;
    ASSERT_EQ(core.PtrConnHandle->ReadDword(0x3000, &v), 0);
    EXPECT_EQ(v, 0x600DF00Du);
}

// ---- the tree ----

TEST(SmpTreeDiscovery, AdaptersAndTheirExpanders) {
    // Discovery gives one node for the adapter with parent -1, then its expander with parent 0,
    // the adapter node's index. The expander's label shows its address as two lowercase hex
    // halves, and Selected is 1, the first expander.
    Host host;
    host.Attach(kAddress);
    host.Install();
    SmpTree tree;
    uint16_t cursor = 0;
    ASSERT_EQ(DiscoverSmpTree(tree, cursor), 0);
    ASSERT_EQ(tree.Nodes.size(), 2u);
    EXPECT_EQ(tree.Nodes[0].Label, "Tavrin SAS Host Adapter");
    EXPECT_EQ(tree.Nodes[0].Parent, -1);
    EXPECT_FALSE(tree.Nodes[0].Item.IsExpander());
    EXPECT_EQ(NEXOLIB_ID_KIND(*tree.Nodes[0].Item.GetAdapterHandle()), NEXOLIB_KIND_ADAPTER);
    EXPECT_EQ(tree.Nodes[1].Label, "SAS Expander: 0x5000d00d 00010000");
    EXPECT_EQ(tree.Nodes[1].Parent, 0);
    EXPECT_TRUE(tree.Nodes[1].Item.IsExpander());
    EXPECT_EQ(*tree.Nodes[1].Item.GetAdapterHandle(), *tree.Nodes[0].Item.GetAdapterHandle());
    EXPECT_EQ(Bytes(tree.Nodes[1].Item.GetSasAddress(), tree.Nodes[1].Item.GetSasAddress() + 8), PageAddress(kAddress));
    EXPECT_EQ(tree.Selected, 1);

    // The node's data reach that expander over the link.
    SMPConnection link(nullptr);
    link.SetAdapterHandle(tree.Nodes[1].Item.GetAdapterHandle());
    link.SetSasAddress(tree.Nodes[1].Item.GetSasAddress());
    ASSERT_TRUE(host.expander.Write32(0x40, 0x0BADCAFE));
    uint32_t v = 0;
    ASSERT_EQ(link.ReadDword(0x40, &v), 0);
    EXPECT_EQ(v, 0x0BADCAFEu);
}

TEST(SmpTreeDiscovery, CascadesPlacedUnderTheirParents) {
    Host host;
    // A on the adapter; B behind A; C behind B but listed first (lower handle); D behind
    // an expander nobody lists.
    host.Attach(0x5000D00D000000C0ULL, 9, 0x0D, 4);   // C, parent B
    host.Attach(0x5000D00D000000A0ULL, 11, 0, 0);    // A
    host.Attach(0x5000D00D000000D0ULL, 12, 0x30, 8); // D
    host.Attach(0x5000D00D000000B0ULL, 13, 11, 4);   // B, parent A
    host.Install();
    SmpTree tree;
    uint16_t cursor = 0;
    ASSERT_EQ(DiscoverSmpTree(tree, cursor), 0);
    std::vector<std::pair<std::string, int>> shape;
    for (const auto& n : tree.Nodes) shape.emplace_back(n.Label, n.Parent);
    // C is listed first but placed after B, its parent; D, whose parent 0x30 is no listed
    // expander, gets no node at all.
    EXPECT_EQ(shape, (std::vector<std::pair<std::string, int>>{
                         {"Tavrin SAS Host Adapter", -1},
                         {"SAS Expander: 0x5000d00d 000000a0", 0},
                         {"SAS Expander: 0x5000d00d 000000b0", 1},
                         {"SAS Expander: 0x5000d00d 000000c0", 2},
                     }));
    EXPECT_EQ(tree.Selected, 1);   // A
}

TEST(SmpTreeDiscovery, PlacementRules) {
    // A list entry carries its own handle in page bytes 24-25 and its parent's in bytes 26-27,
    // each little-endian.
    auto node = [](uint16_t handle, uint16_t parent) {
        ExpanderListNode n;
        n.Page[24] = uint8_t(handle);
        n.Page[25] = uint8_t(handle >> 8);
        n.Page[26] = uint8_t(parent);
        n.Page[27] = uint8_t(parent >> 8);
        return n;
    };
    // Parent handles 1 and 8 are adapter phys, 9 is an expander; one lists itself as parent;
    // the second entry with handle 20 is never a parent (the first one is).
    const std::vector<ExpanderListNode> list = {node(20, 8), node(21, 20), node(22, 22), node(20, 1), node(23, 9)};
    const ExpanderPlacement p = PlaceExpanders(list);
    // Parent gives -1 for a child of an adapter phy, a list index for a child of a listed expander
    // and -2 for an entry left out. Order lists the placed entries, here both roots before the
    // child of entry 0, and leaves out every -2 entry.
    EXPECT_EQ(p.Parent, (std::vector<int>{-1, 0, -2, -1, -2}));
    EXPECT_EQ(p.Order, (std::vector<size_t>{0, 3, 1}));
}

TEST(SmpTreeDiscovery, AdaptersThatFailOrHaveNoExpanders) {
    // Three adapters with the expander on the third; the first fails its driver-info request.
    Host host(3);
    host.Attach(kAddress, 0, 0, 0, 2);
    host.firmware[0]->ForceOutcome(sim::kCtlDriverInfo, sim::IoctlOutcome::InvalidFunction);
    // An adapter of another device family, which discovery filters out.
    sim::AdapterNode other;   // another family: filtered out
    other.instanceId = sim::PciInstanceId(sim::kMakerPciVendor, sim::kFamily1DeviceId, 1, 1);
    host.system->AddAdapter(other);
    host.Install();
    SmpTree tree;
    uint16_t cursor = 0;
    ASSERT_EQ(DiscoverSmpTree(tree, cursor), 0);
    std::vector<std::pair<std::string, int>> shape;
    for (const auto& n : tree.Nodes) shape.emplace_back(n.Label, n.Parent);
    // The failed adapter and the other family get no node; an adapter without expanders still gets
    // one, and Selected points at the expander, index 2.
    EXPECT_EQ(shape, (std::vector<std::pair<std::string, int>>{
                         {"Tavrin SAS Host Adapter", -1},   // adapter 1: no expanders
                         {"Tavrin SAS Host Adapter", -1},   // adapter 2
                         {"SAS Expander: 0x5000d00d 00010000", 1},
                     }));
    EXPECT_EQ(tree.Selected, 2);
}

TEST(SmpTreeDiscovery, LibraryFailureLeavesTheTree) {
    Host host;
    host.Attach(kAddress);
    // An instance id that is neither PCI nor legacy makes discovery fail.
    sim::AdapterNode odd;   // neither PCI nor legacy: discovery fails
    odd.instanceId = "XYZ\\SOMETHING\\0000";
    host.system->AddAdapter(odd);
    host.Install();
    SmpTree tree;
    tree.Nodes.push_back({CHandleTreeItem(nullptr), "old", -1});
    tree.Selected = 0;
    uint16_t cursor = 0;
    // A failed discovery returns non-zero and leaves the tree's nodes and selection as they were.
    EXPECT_NE(DiscoverSmpTree(tree, cursor), 0);
    ASSERT_EQ(tree.Nodes.size(), 1u);
    EXPECT_EQ(tree.Nodes[0].Label, "old");
    EXPECT_EQ(tree.Selected, 0);
}

}  // namespace
