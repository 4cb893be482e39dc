// The route-table view's logic: the bench's route-table registers, the rows of the
// register view over EPP with and without the boot record, and the in-band view over SMP
// against the default host system.
#include <gtest/gtest.h>

#include <cstring>

#include "BenchCore.h"
#include "NexoLib/NexoLib.h"
#include "sim/DefaultDevices.h"
#include "sim/RouteTable.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/bootimage/routeTable.h"
#include "src/bootimage/phySettings.h"   // both headers in one file
#include "src/device/CInband.h"
#include "src/device/SMPUtility.h"
#include "src/device/inBandOperations.h"
#include "support/LinkRig.h"
#include "support/SelectedInbandCore.h"

namespace {

// ---- the bench's register window ----

TEST(RouteTableDevice, LoadCommandFillsTheDataRegisters) {
    sim::Expander expander;
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(expander, table);
    table->SetEntry(1023, {0x1122334455667788ULL, 0x80000001, 0xFFFFFFFF});
    table->SetEntry(5, {0xAABBCCDD00000001ULL, 0x20, 0});
    uint32_t v = 0;
    auto read = [&](uint32_t a) {
        EXPECT_TRUE(expander.Read32(a, v));
        return v;
    };

    ASSERT_TRUE(expander.Write32(0xA0000008, 1023));
    EXPECT_EQ(read(0xA0000020), 0u);   // nothing loaded yet
    ASSERT_TRUE(expander.Write32(0xA000000C, 4));
    EXPECT_EQ(read(0xA0000020), 0x55667788u);
    EXPECT_EQ(read(0xA0000024), 0x11223344u);
    EXPECT_EQ(read(0xA0000030), 0x80000001u);
    EXPECT_EQ(read(0xA0000034), 0xFu);   // phys 32-35 only
    EXPECT_EQ(read(0xA0000008), 1023u);

    // Another command, or an index alone, leaves the loaded entry; the data registers
    // ignore writes; the index keeps its ten bits.
    ASSERT_TRUE(expander.Write32(0xA0000008, 5));
    ASSERT_TRUE(expander.Write32(0xA000000C, 2));
    ASSERT_TRUE(expander.Write32(0xA0000020, 0));
    EXPECT_EQ(read(0xA0000020), 0x55667788u);
    ASSERT_TRUE(expander.Write8(0xA000000C, 4));
    EXPECT_EQ(read(0xA0000024), 0xAABBCCDDu);
    uint8_t lane = 0;
    ASSERT_TRUE(expander.Read8(0xA0000027, lane));
    EXPECT_EQ(lane, 0xAA);
    ASSERT_TRUE(expander.Write32(0xA0000008, 0x400 + 5));
    EXPECT_EQ(read(0xA0000008), 5u);
    EXPECT_EQ(table->Loads(), 2u);
}

// ---- rows ----

std::vector<uint8_t> RecordWithGroups(std::initializer_list<std::pair<int, int>> phyGroups,
                                      std::initializer_list<std::pair<int, uint16_t>> descriptors) {
    std::vector<uint8_t> r(BOOT_RECORD_SIZE, 0);
    for (auto [phy, group] : phyGroups) r[size_t(BR_ROUTE_GROUP + phy)] = uint8_t(group);
    for (auto [group, d] : descriptors) BootRecordSetU16(r.data(), BR_ROUTE_GROUP_DESCRIPTOR + 2 * group, d);
    return r;
}

TEST(RouteTableRows, RegisterViewCells) {
    RouteTableEntry e{0x89ABCDEF, 0x01234567, (1u << 3), 0x2};
    RouteTableRow row = RegisterViewRow(7, e, nullptr);
    EXPECT_EQ(row.Index, "7");
    EXPECT_EQ(row.Address, "0123456789abcdef");
    EXPECT_EQ(row.PhyList, "   3  33  ");
    EXPECT_EQ(row.RouteGroup, "    NA  ");
    EXPECT_EQ(row.RouteGroupIndex, " NA ");
    EXPECT_EQ(RouteTableCells(row, 5),
              (std::vector<std::string>{"7", "0123456789abcdef", "    NA  ", " NA ", "   3  33  "}));
    EXPECT_EQ(RouteTableCells(row, 3), (std::vector<std::string>{"7", "0123456789abcdef", "   3  33  "}));
    EXPECT_EQ(RouteTableHeaderRow(5), (std::vector<std::string>{"Serial No. ", "SAS Address", "Route Group No.",
                                                                "Route Group Index", "   Phy List"}));
    EXPECT_EQ(RouteTableFirstRow(3), (std::vector<std::string>{" ", " ", " "}));
    EXPECT_EQ(RouteTableTitle(LINK_EPP), "&Route Table Phy Details: EPP Interface");
    EXPECT_EQ(RouteTableTitle(LINK_SERIAL), "&Route Table Phy Details: Serial Interface");
    EXPECT_EQ(RouteTableTitle(LINK_INBAND_SSP), "&Route Table Phy Details: Inband Interface");
}

TEST(RouteTableRows, RouteGroupOfTheLastPhy) {
    struct Case {
        const char* what;
        int index;
        uint32_t mask0, mask1;
        std::vector<uint8_t> record;
        const char* group;
        const char* groupIndex;
    } cases[] = {
        {"same sizes", 100, 1u << 5, 0, RecordWithGroups({{5, 2}}, {{0, 0x1000}, {2, 0x1040}}), "    2  ", " 36 "},
        // Only the start bits count: group 2 starts at 64 whatever the sizes.
        {"different sizes", 100, 1u << 5, 0, RecordWithGroups({{5, 2}}, {{0, 0x1000}, {2, 0x0840}}), "    2  ",
         " 36 "},
        {"highest phy wins", 10, (1u << 1) | (1u << 2), 0,
         RecordWithGroups({{1, 0}, {2, 1}}, {{0, 0x0400}, {1, 0x0408}}), "    1  ", " 2 "},
        {"phy 35", 3, 1u << 1, 0x8, RecordWithGroups({{1, 0}, {35, 3}}, {{3, 0x0402}}), "    3  ", " 1 "},
        {"no descriptor", 3, 1u << 4, 0, RecordWithGroups({{4, 12}}, {}), "    12  ", " NA "},
        {"no phys", 3, 0, 0, RecordWithGroups({}, {}), "    NA  ", " NA "},
    };
    for (const Case& c : cases) {
        RouteTableRow row = RegisterViewRow(c.index, {1, 0, c.mask0, c.mask1}, c.record.data());
        EXPECT_EQ(row.RouteGroup, c.group) << c.what;
        EXPECT_EQ(row.RouteGroupIndex, c.groupIndex) << c.what;
    }
}

TEST(RouteTableRows, InbandRowShowsTheLastAddress) {
    InbandRouteAccumulator row;
    EXPECT_FALSE(row.InUse());
    row.Add(0, 0x11111111, 0x22222222);
    row.Add(7, 0x33333333, 0x44444444);
    row.Add(33, 0x33333333, 0x44444444);
    EXPECT_TRUE(row.InUse());
    EXPECT_EQ(row.Row.Address, "3333333344444444");
    EXPECT_EQ(row.Row.PhyList, "   0     7     33  ");
}

// ---- the register view over EPP ----

struct RegisterView : ::testing::Test {
    BenchCore b;
    std::shared_ptr<sim::RouteTable> table = std::make_shared<sim::RouteTable>();

    RegisterView() {
        sim::RouteTable::MapOnto(b.bench.expander(), table);
        table->SetEntry(3, {0x5000C50000000003ULL, 1u << 3, 0x2});
        table->SetEntry(100, {0x5000C50000000064ULL, 1u << 5, 0});
        table->SetEntry(200, {0, 0xFF, 0xF});   // mask without an address: not in use
        table->SetEntry(1023, {0x0000000100000000ULL, 0, 0x8});
    }
    // The boot record of the bench's SEEPROM with phy 5 in route group 2 (start 64).
    void SetSeepromRouteGroups() {
        std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
        image[size_t(BR_ROUTE_GROUP + 5)] = 2;
        image[size_t(BR_ROUTE_GROUP + 33)] = 0;
        BootRecordSetU16(image.data(), BR_ROUTE_GROUP_DESCRIPTOR, 0x1000);
        BootRecordSetU16(image.data(), BR_ROUTE_GROUP_DESCRIPTOR + 4, 0x0840);
        SetBootRecordChecksum(image.data());
        b.devices.seeprom->Load(64, image);
    }
    bool SeepromTouched() {
        for (const sim::BusAccess& a : b.bench.expander().Accesses())
            if (a.address >= I2C_BUS1_BASE && a.address < I2C_BUS1_BASE + 0x100000) return true;
        return false;
    }
};

TEST_F(RegisterView, AnswerNoShowsNoRouteGroups) {
    b.bench.expander().ClearAccesses();
    b.ui.answers = {kx::BoxAnswer::No};
    bool read = true;
    ASSERT_TRUE(b.core.PrepareRouteTableView(&read));
    EXPECT_FALSE(read);
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0].caption, "Message");
    EXPECT_EQ(b.ui.boxes[0].text, "Do you want to read boot record ?");
    EXPECT_EQ(b.ui.boxes[0].buttons, kx::BoxButtons::YesNo);

    std::vector<RouteTableRow> rows;
    ASSERT_EQ(b.core.ReadRouteTableRows(read, rows), 0);
    EXPECT_FALSE(SeepromTouched());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(RouteTableCells(rows[0], 5),
              (std::vector<std::string>{"3", "5000c50000000003", "    NA  ", " NA ", "   3  33  "}));
    EXPECT_EQ(rows[1].Index, "100");
    EXPECT_EQ(RouteTableCells(rows[2], 5),
              (std::vector<std::string>{"1023", "0000000100000000", "    NA  ", " NA ", "35  "}));
    EXPECT_EQ(table->Loads(), 1024u);
    // Per entry: the index written and read back, the load, the four data registers.
    EXPECT_EQ(b.bench.expander().Accesses().size(), 7u * 1024);
}

TEST_F(RegisterView, AnswerYesReadsTheBootRecordFirst) {
    SetSeepromRouteGroups();
    const uint8_t before[2] = {b.core.BootRecord[0], b.core.BootRecord[1]};
    bool read = false;
    ASSERT_TRUE(b.core.PrepareRouteTableView(&read));
    EXPECT_TRUE(read);
    EXPECT_NE(std::memcmp(before, b.core.BootRecord, 2), 0);
    EXPECT_EQ(b.core.BootRecord[BR_ROUTE_GROUP + 5], 2);
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);   // halted for the read, running again
    EXPECT_EQ(b.core.ImageLength, BOOT_RECORD_SIZE);

    std::vector<RouteTableRow> rows;
    ASSERT_EQ(b.core.ReadRouteTableRows(read, rows), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].RouteGroup, "    0  ");   // phy 33's group
    EXPECT_EQ(rows[0].RouteGroupIndex, " 3 ");
    EXPECT_EQ(rows[1].RouteGroup, "    2  ");
    EXPECT_EQ(rows[1].RouteGroupIndex, " 36 ");
}

TEST_F(RegisterView, FailedBootRecordReadsStopTheView) {
    // No expander: the link check fails and closes the link, nothing else happens.
    b.bench.epp()->SetNoExpander(true);
    bool read = false;
    EXPECT_FALSE(b.core.PrepareRouteTableView(&read));
    EXPECT_EQ(b.ui.boxes.size(), 2u);   // the question and the link-check box
    EXPECT_NE(b.Log().find("No connection to Expander"), std::string::npos);
    b.bench.epp()->SetNoExpander(false);

    // A SEEPROM that never answers: the processor runs again and the record stays.
    std::memset(b.core.BootRecord, 0x5A, BOOT_RECORD_SIZE);
    b.devices.seeprom->SetBusy(true);
    EXPECT_FALSE(b.core.PrepareRouteTableView(&read));
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);
    for (uint8_t x : b.core.BootRecord) ASSERT_EQ(x, 0x5A);
}

TEST_F(RegisterView, AFailedAccessEndsTheReadWithTheRowsBefore) {
    // Entry 100's third access is the 703rd of the read.
    b.bench.expander().FailAccess(7 * 100 + 3, true);
    std::vector<RouteTableRow> rows;
    EXPECT_EQ(b.core.ReadRouteTableRows(false, rows), STATUS_EPP_TIMEOUT);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Index, "3");
    EXPECT_EQ(b.ui.BoxTexts(), std::vector<std::string>{"Could not read route table entry 100 from the Expander....\n"});
    EXPECT_NE(b.Log().find("ERROR: Could not read route table entry 100 from the Expander....\n"), std::string::npos);
}

// Over the serial console a read that got no answer gives all ones, whose ten low bits
// name entry 1023: the index read-back of all ones is no index.
TEST(RouteTableSerial, AnIndexReadBackOfAllOnesIsNoIndex) {
    for (int index : {5, 1023}) {
        SCOPED_TRACE(index);
        LinkRig r(LINK_SERIAL);
        auto table = std::make_shared<sim::RouteTable>();
        sim::RouteTable::MapOnto(r.bench.expander(), table);
        table->SetEntry(unsigned(index), {0x5000C50000000001ULL, 1u << 3, 0});
        RouteTableEntry entry;
        ASSERT_EQ(RouteTableReader(*r.core.PtrConnHandle, true).Read(index, entry), 0);
        EXPECT_EQ(entry.SasLow, 1u);
        // The bus stops answering at the read-back, the entry read's second access.
        r.bench.expander().FailAccess(2, true);
        entry = RouteTableEntry();
        EXPECT_NE(RouteTableReader(*r.core.PtrConnHandle, true).Read(index, entry), 0);
        EXPECT_FALSE(entry.InUse());
    }
}

// Over the console the first entry is loaded again only when its reading does not show
// its load: what the data registers hold before it (the power-on zeros, or an entry
// loaded earlier) is read first.
TEST(RouteTableSerial, TheFirstEntryIsLoadedAgainOnlyWhenItsReadingShowsNoLoad) {
    const struct {
        const char* name;
        bool inUse;     // entry 0
        int held;       // the entry the data registers hold; -1: none loaded since power-on
        unsigned loads;
    } cases[] = {
        {"in use, the power-on zeros held", true, -1, 1},
        {"not in use, the power-on zeros held", false, -1, 2},
        {"not in use, another entry held", false, 7, 1},
        {"in use, itself held", true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(LINK_SERIAL);
        auto table = std::make_shared<sim::RouteTable>();
        sim::RouteTable::MapOnto(r.bench.expander(), table);
        if (c.inUse) table->SetEntry(0, {0x5000C50000000001ULL, 1u << 3, 0});
        table->SetEntry(7, {0x5000C50000000007ULL, 1u << 4, 0});
        if (c.held >= 0) {
            ASSERT_TRUE(r.bench.expander().Write32(ROUTE_TABLE_INDEX_REG, uint32_t(c.held)));
            ASSERT_TRUE(r.bench.expander().Write32(ROUTE_TABLE_COMMAND_REG, ROUTE_TABLE_COMMAND_LOAD));
        }
        const unsigned before = table->Loads();
        RouteTableEntry entry;
        ASSERT_EQ(RouteTableReader(*r.core.PtrConnHandle, true).Read(0, entry), 0);
        EXPECT_EQ(table->Loads() - before, c.loads);
        EXPECT_EQ(entry.SasLow, c.inUse ? 1u : 0u);
        EXPECT_EQ(entry.PhyMask0, c.inUse ? 1u << 3 : 0u);
    }
}

// The bus as the console carries it: a write that gets no answer is lost without a word;
// the chosen dword read (1-based) fails with a status.
class ConsoleLikeBus : public CIOConnection {
public:
    explicit ConsoleLikeBus(sim::Expander& expander) : expander_(expander) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override {
        if (++reads == failRead) return STATUS_FAILED;
        return expander_.Read32(a, *v) ? 0 : STATUS_FAILED;
    }
    int WriteDword(uint32_t a, uint32_t v) override {
        expander_.Write32(a, v);
        return 0;
    }
    int ReadByte(uint32_t, uint8_t*) override { return STATUS_FAILED; }
    int WriteByte(uint32_t, uint8_t) override { return STATUS_FAILED; }
    int Open() override { return 0; }
    void Close() override {}
    unsigned failRead = 0;
    unsigned reads = 0;

private:
    sim::Expander& expander_;
};

// A read that fails after its load was made leaves the data registers holding that entry,
// not the one read before: the reader learns them again, so that a lost load of the next
// entry does not pass the failed entry's data off as that entry's.
TEST(RouteTableSerial, AfterAFailedReadALostLoadGivesNoOtherEntry) {
    sim::Expander expander;
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(expander, table);
    table->SetEntry(0, {0x5000C50000000100ULL, 1u << 1, 0});
    table->SetEntry(1, {0x5000C50000000101ULL, 1u << 2, 0});
    table->SetEntry(2, {0x5000C50000000102ULL, 1u << 3, 0});
    ConsoleLikeBus bus(expander);
    RouteTableReader reader(bus, true);
    RouteTableEntry entry;
    ASSERT_EQ(reader.Read(0, entry), 0);
    ASSERT_EQ(entry.SasLow, 0x100u);

    // Entry 1: the index read-back, then the address read after the load fails.
    const unsigned loads = table->Loads();
    bus.failRead = bus.reads + 2;
    ASSERT_NE(reader.Read(1, entry), 0);
    ASSERT_EQ(table->Loads(), loads + 1);

    // Entry 2's first load is lost.
    expander.FailWriteTo(ROUTE_TABLE_COMMAND_REG);
    entry = RouteTableEntry();
    ASSERT_EQ(reader.Read(2, entry), 0);
    EXPECT_EQ(entry.SasLow, 0x102u);
    EXPECT_EQ(entry.PhyMask0, 1u << 3);
}

// The bus stops for good at one of entry k's load commands: over the console the entry's
// data reads give all ones, too few for the link to notice, and the next index read-back
// (for the last entry the link check) fails. The rows shown are those read before entry
// k's index read-back, the last one that read right: none of all ones.
TEST(RouteTableSerial, ABusCutAtAnEntrysLoadShowsNoRowReadAfterIt) {
    auto rig = [](LinkRig& r) {
        auto table = std::make_shared<sim::RouteTable>();
        sim::RouteTable::MapOnto(r.bench.expander(), table);
        table->SetEntry(3, {0x5000C50000000003ULL, 1u << 3, 0});
        table->SetEntry(100, {0x5000C50000000064ULL, 1u << 5, 0});
        table->SetEntry(1023, {0x5000C500000003FFULL, 0, 0x8});
    };
    // The entry each load command of a clean view loads.
    std::vector<uint32_t> loaded;
    {
        LinkRig r(LINK_SERIAL);
        rig(r);
        r.bench.expander().ClearAccesses();
        std::vector<RouteTableRow> rows;
        ASSERT_EQ(r.core.ReadRouteTableRows(false, rows), 0);
        uint32_t selected = 0;
        for (const sim::BusAccess& a : r.bench.expander().Accesses()) {
            if (a.kind != sim::BusAccess::Write) continue;
            if (a.address == ROUTE_TABLE_INDEX_REG) selected = a.value;
            if (a.address == ROUTE_TABLE_COMMAND_REG) loaded.push_back(selected);
        }
    }
    const struct {
        int k;
        std::vector<std::string> rows;   // entry indexes shown
    } cases[] = {{0, {}}, {5, {"3"}}, {100, {"3"}}, {1023, {"3", "100"}}};
    for (const auto& c : cases) {
        for (size_t n = 0; n < loaded.size(); ++n) {
            if (loaded[n] != uint32_t(c.k)) continue;
            SCOPED_TRACE("entry " + std::to_string(c.k) + ", load command " + std::to_string(n + 1));
            LinkRig r(LINK_SERIAL);
            rig(r);
            r.bench.expander().FailWriteTo(ROUTE_TABLE_COMMAND_REG, unsigned(n + 1), true);
            std::vector<RouteTableRow> rows;
            EXPECT_NE(r.core.ReadRouteTableRows(false, rows), 0);
            std::vector<std::string> shown;
            for (const RouteTableRow& row : rows) {
                shown.push_back(row.Index);
                EXPECT_NE(row.Address, "ffffffffffffffff") << row.Index;
            }
            EXPECT_EQ(shown, c.rows);
            const int failedAt = c.k == 1023 ? 1023 : c.k + 1;
            ASSERT_FALSE(r.ui.boxes.empty());
            EXPECT_NE(r.ui.BoxTexts().back().find("Could not read route table entry " + std::to_string(failedAt) + " "),
                      std::string::npos)
                << r.ui.BoxTexts().back();
        }
    }
}

TEST(RouteTableBootRecord, InbandReadsBuffer10) {
    class Core : public kalvexCore {
    public:
        using kalvexCore::kalvexCore;
        int InbandReadBuffer(uint8_t* buffer, uint8_t id, uint32_t offset, int* length) override {
            calls.push_back({id, offset, *length});
            if (fail) return -1;
            for (int i = 0; i < *length; ++i) buffer[i] = uint8_t(i);
            return 0;
        }
        struct Call { int id; uint32_t offset; int length; };
        std::vector<Call> calls;
        bool fail = false;
    };
    ScriptedUi ui;
    Core core(&ui);
    core.LinkKind = LINK_INBAND_SSP;
    core.fail = true;
    EXPECT_EQ(core.ReadBootRecord(), -1);
    EXPECT_EQ(core.BootRecord[219], 0);
    core.fail = false;
    EXPECT_EQ(core.ReadBootRecord(), 0);
    ASSERT_EQ(core.calls.size(), 2u);
    EXPECT_EQ(core.calls[1].id, 10);
    EXPECT_EQ(core.calls[1].offset, 64u);
    EXPECT_EQ(core.calls[1].length, 220);
    EXPECT_EQ(core.BootRecord[219], 219);
    EXPECT_EQ(core.ImageLength, 220);
}

// ---- the in-band view over SMP ----

using InbandCore = SelectedInbandCore;

struct InbandView : ::testing::Test {
    ScriptedUi ui;
    InbandCore core{&ui};
    sim::Expander expander;
    sim::DefaultHost host;
    CDevHandleTreeItem item;

    InbandView() {
        sim::AttachDefaultDevices(expander);
        host = sim::BuildDefaultHostSystem(expander);
        sim::InstallHostSystem(host.host);
        core.InitInbandAccess();
        core.LinkKind = LINK_INBAND_SSP;
        EXPECT_TRUE(SelectTreeExpander(core, item));
    }
    ~InbandView() override {
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
};

TEST_F(InbandView, ReadsTheDefaultTable) {
    std::vector<RouteTableRow> rows;
    ASSERT_EQ(core.ReadRouteTableInband(rows), 0);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Please wait. It may take some time ..."});
    EXPECT_EQ(ui.boxes[0].icon, kx::BoxIcon::Information);
    EXPECT_FALSE(ui.boxes[0].hasParent);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(RouteTableCells(rows[0], 3),
              (std::vector<std::string>{"0", "5000c5001a2b3c01", "   4     5     6     7  "}));
    EXPECT_EQ(rows[2].Index, "2");
    EXPECT_EQ(RouteTableCells(rows[4], 3), (std::vector<std::string>{"65", "5001b4d00c0ffee1", "   32     33  "}));
    const auto exchanges = host.smp->Exchanges();
    ASSERT_EQ(exchanges.size(), 36u * 1024);
    // Index 0x123, phy 5.
    EXPECT_EQ(std::vector<uint8_t>(exchanges[0x123 * 36 + 5].request.begin(),
                                   exchanges[0x123 * 36 + 5].request.begin() + 12),
              (std::vector<uint8_t>{0x40, 0x13, 0, 0, 0, 0, 0x01, 0x23, 0, 0x05, 0, 0}));
}

TEST_F(InbandView, RefusedIndexesGiveNoRows) {
    host.smp->ForceFunctionResult(SMP_FN_REPORT_ROUTE_INFO, sim::kSmpIndexDoesNotExist);
    std::vector<RouteTableRow> rows;
    EXPECT_EQ(core.ReadRouteTableInband(rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(InbandView, ARequestThatDoesNotGetThroughEndsTheView) {
    host.smp->ForceConnectionStatus(0x04, 1);
    std::vector<RouteTableRow> rows;
    EXPECT_EQ(core.ReadRouteTableInband(rows), -1);
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"Please wait. It may take some time ...",
                                                        "Failure in route table retrieval !"}));
    EXPECT_EQ(host.smp->Exchanges().size(), 1u);
}

TEST_F(InbandView, SelectionAndLibraryFailures) {
    struct Case {
        const char* what;
        uint32_t target, controller;
        bool expander;
        const char* text;
    } cases[] = {
        {"controller node", 0, 0, false, "No target expander selected "},
        {"no such adapter", 0, 3, true, "Failure in adapter information retrieval !"},
        {"no such target", 9, 0, true, "Problem in parent device handle identification !"},
    };
    for (const Case& c : cases) {
        ui.boxes.clear();
        CDevHandleTreeItem chosen = item;
        chosen.TargetId = c.target;
        chosen.ControllerIndex = c.controller;
        chosen.ExpanderFlag = c.expander;
        core.selected = &chosen;
        std::vector<RouteTableRow> rows;
        EXPECT_EQ(core.ReadRouteTableInband(rows), -1) << c.what;
        EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{c.text}) << c.what;
        EXPECT_EQ(ui.boxes[0].caption, "Message");
    }
    core.selected = nullptr;
    std::vector<RouteTableRow> rows;
    EXPECT_EQ(core.ReadRouteTableInband(rows), -1);
    EXPECT_TRUE(host.smp->Exchanges().empty());
}

TEST_F(InbandView, AParentThatNoExpanderPageListsSendsNothing) {
    sim::SasDevice ses;
    ses.handle = 40;
    ses.parentHandle = 33;
    ses.bus = 0;
    ses.target = 6;
    ses.peripheralType = 0x0D;
    host.adapter->AddSasDevice(ses);
    item.TargetId = 6;
    std::vector<RouteTableRow> rows;
    EXPECT_EQ(core.ReadRouteTableInband(rows), -1);
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{"Problem in parent device handle identification !"});
    EXPECT_TRUE(host.smp->Exchanges().empty());
}

}  // namespace
