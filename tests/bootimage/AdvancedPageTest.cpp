/*
 * Tests for the advanced page and the option-record list of kalvexCore. They check boot-record
 * byte labels, hex cell parsing and list line numbers, then add, delete and modify records on a
 * core driven by a scripted UI. The zone-mask tests save masks through a simulated bench
 * (BenchCore) and compare the SEEPROM bytes, the log and the processor reset. Words and Make
 * convert between OptionItems and plain (word, record index) pairs so lists can be compared whole.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "BenchCore.h"
#include "src/bootimage/advancedPage.h"
#include "src/device/PhyBlocks.h"

namespace {

TEST(AdvancedPage, ByteLabels) {
    // Labels are sampled at the first and last byte of each field; the RptMfg numbering jumps from
    // 39 at byte 47 to 48 at byte 48.
    const std::pair<int, const char*> cases[] = {
        {0, "Signature 0  'T'"},
        {3, "Signature 3  'm'"},
        {4, "WWN Base Address [63: 56]"},
        {11, "WWN Base Address [07: 00]"},
        {12, "RptMfg[04] Reserved"},
        {16, "RptMfg[08] [7:1]=Reserved, 0=SAS-1.1"},
        {19, "RptMfg[11] Reserved"},
        {20, "RptMfg[12] Vendor ID [63: 56]"},
        {27, "RptMfg[19] Vendor ID [07: 00]"},
        {28, "RptMfg[20] Product ID [127: 120]"},
        {31, "RptMfg[23] Product ID [103: 96]"},
        {36, "RptMfg[28] Product ID [63: 56]"},
        {43, "RptMfg[35] Product ID [07: 00]"},
        {44, "RptMfg[36] Product Rev [31: 24]"},
        {47, "RptMfg[39] Product Rev [07: 00]"},
        {48, "RptMfg[48] Ignored"},
        {51, "RptMfg[51] Reserved"},
        {59, "RptMfg[59] Vendor Specific"},
        {60, "RptGen[08] Reserved"},
        {62, "RptGen[10] Ignored"},
        {63, "RptGen[11] Reserved"},
        {64, "RptGen[12] Enclosure Logical ID [63:56]"},
        {71, "RptGen[19] Enclosure Logical ID [07:00]"},
        {79, "RptGen[27] Reserved"},
        {80, "SpinupControl[31:24] ( SpinupDelay[25:24], Reserved[31:26] )"},
        {82, "SpinupControl[15:8] ( Reserved[15:14], SpinNum[13:8] )"},
        {83, "SpinupControl[7:0] ( SpinMode[0:1], Reserved[2:3], ArbMode[4:7] )"},
        {85, "Phy Enable [23:16]"},
        {88, "Ignored"},
        {91, "Phy Enable [38:32] 38=SMP, 37=STP, 36=SXP"},
        {99, "ICL Enable [38:32] 38=SMP, 37=STP, 36=SXP"},
        {107, "Tx Polarity [38:32]"},
        {108, "Rx Polarity [31:24]"},
        {116, "Ignored"},
        {119, "Connector Physical Link"},
        {121, "GBConfig1 [23:16]"},
        {124, "GBConfig2 Rx [31: 24]"},
        {130, "GBConfig3 Tx (SAS) [15: 08]"},
        {135, "GBConfig4 Tx (SATA) [07: 00]"},
        {139, "Subtractive Routing [07:00]"},
        {143, "Subtractive Routing [38:32]"},
        {151, "Table Routing [38:32]"},
        {153, "SGPIO Clock Divider Low"},
        {155, "SGPIO Drive Count"},
        {156, "RouteGrp 0 [15:08]"},
        {175, "RouteGrp 9 [07:00]"},
        {176, "RouteGrp Phy[00]"},
        {211, "RouteGrp Phy[35]"},
        {215, "Reserved"},
        {218, "Boot Control[2] b0=optional, b1=heartbeat,b2:3=heartbeatgpionum"},
        {219, "CHECKSUM"},
    };
    for (const auto& [i, label] : cases) EXPECT_EQ(AdvancedByteLabel(i), label) << i;
    // Beyond the samples, every byte index below BOOT_RECORD_SIZE must have some label; the
    // streamed index names the failing byte.
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) EXPECT_FALSE(AdvancedByteLabel(i).empty()) << i;
}

TEST(AdvancedPage, CellBytesForTheWrite) {
    // The cell is read as hex and only its low byte kept: 0x1FF gives 0xFF. A leading space is
    // skipped, parsing stops at the first non-hex character ("7g" gives 7), and no digits at all
    // give 0.
    EXPECT_EQ(AdvancedCellByte("1FF"), 0xFF);   // low 8 bits of the number
    EXPECT_EQ(AdvancedCellByte(""), 0x00);
    EXPECT_EQ(AdvancedCellByte(" a"), 0x0A);
    EXPECT_EQ(AdvancedCellByte("zz"), 0x00);
    EXPECT_EQ(AdvancedCellByte("7g"), 0x07);
}

TEST(AdvancedPage, ListLineNumbers) {
    // n starts at -5 so that a successful parse visibly overwrites it.
    int n = -5;
    EXPECT_TRUE(OptionRecordNumberFromLine("OPTIONAL RECORD 12", &n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(OptionRecordNumberFromLine("OPTIONAL RECORD", &n));
    EXPECT_FALSE(OptionRecordNumberFromLine("", &n));
}

using Items = std::vector<std::pair<uint32_t, int>>;
// Each item holds its word through PtrWord, so the list is compared by the values it points at.
Items Words(const OptionItems& items) {
    Items w;
    for (const OptionItem& i : items) w.emplace_back(*i.PtrWord, i.RecordIndex);
    return w;
}
OptionItems Make(const Items& words) {
    OptionItems items;
    for (auto [w, r] : words) items.emplace_back(w, r);
    return items;
}

struct ListFixture : ::testing::Test {
    ScriptedUi ui;
    kalvexCore core{&ui};
};

TEST_F(ListFixture, AddBuildsASimpleRecord) {
    core.OptionRecordSeq = 0;
    // Address 0xC0040148 and data 0x12345678 become three words: a SET_ADDRESS header, a WR_DWORD
    // header and the data. The call returns the new record's index, 0, and OptionRecordSeq goes
    // from 0 to 2.
    EXPECT_EQ(core.AddOptionRecord(int32_t(0xC0040148), 0x12345678), 0);
    EXPECT_EQ(Words(core.OptionItemList), (Items{{0x0040005C, 0}, {0x00480FA1, 0}, {0x12345678, 0}}));
    EXPECT_EQ(core.OptionRecordSeq, 2);
    core.RefreshOptionRecordList();
    EXPECT_EQ(core.OptionListLines, std::vector<std::string>{"OPTIONAL RECORD 0"});
    OptionRecordView v = ViewOptionRecord(core.OptionItemList, 0);
    EXPECT_TRUE(v.found && v.hasWrite);
    EXPECT_EQ(v.address, 0xC0040148u);
    EXPECT_EQ(v.data, 0x12345678u);

    // The offset drops address bits 1-0; a cancelled dialog adds nothing; data -1 is stored.
    EXPECT_EQ(core.AddOptionRecord(0x10000003, -1), 1);
    EXPECT_EQ(ViewOptionRecord(core.OptionItemList, 1).address, 0x10000000u);
    EXPECT_EQ(ViewOptionRecord(core.OptionItemList, 1).data, 0xFFFFFFFFu);
    // Address -1 is the cancelled dialog: the call returns -1 and the list keeps its six words,
    // two records of three.
    EXPECT_EQ(core.AddOptionRecord(-1, 5), -1);
    EXPECT_EQ(core.OptionItemList.size(), 6u);
}

TEST_F(ListFixture, DeleteLeavesGapsAndNumbersGoOn) {
    // Records 0, 1 and 2 write data 0, 1 and 2 to 0xC0040000, 0xC0040004 and 0xC0040008.
    for (int i = 0; i < 3; ++i) core.AddOptionRecord(int32_t(0xC0040000 + 4 * i), i);
    EXPECT_TRUE(core.DeleteOptionRecord(1));
    EXPECT_FALSE(core.DeleteOptionRecord(1));
    core.RefreshOptionRecordList();
    EXPECT_EQ(core.OptionListLines, (std::vector<std::string>{"OPTIONAL RECORD 0", "OPTIONAL RECORD 2"}));
    // The new record gets 3, not the freed 1, so record numbers only grow.
    EXPECT_EQ(core.AddOptionRecord(0x0, 0), 3);
}

TEST_F(ListFixture, ModifyKeepsSequenceKindAndByteEnables) {
    core.OptionItemList = Make({{0x0010005C, 0}, {0x00480FA1, 0}, {0xFFFFFFFF, 0}});
    // The headers are rewritten for 0xC0041548 and the data becomes 3, while the fields named in
    // the test's title keep their values.
    EXPECT_TRUE(core.ModifyOptionRecord(0, int32_t(0xC0041548), 3));
    EXPECT_EQ(Words(core.OptionItemList), (Items{{0x0041005C, 0}, {0x00480FA5, 0}, {0x3, 0}}));
    // Address -1 again means cancelled. The call returns false, and the data read back below is
    // still 3.
    EXPECT_FALSE(core.ModifyOptionRecord(0, -1, 7));   // cancelled
    EXPECT_FALSE(core.ModifyOptionRecord(4, 0, 7));    // no such record
    EXPECT_EQ(Words(core.OptionItemList)[2].first, 0x3u);
}

// Records of other shapes (the bench's own stream): listed by their SET_ADDRESS headers,
// handled whole, never past the list's end or into another record.
TEST_F(ListFixture, OtherRecordShapes) {
    // Record 0 holds a SET_ADDRESS, a WR_DWORD with its data 0xFFFFFFFF, then a block header
    // 0x004802F1 with data words 0x10 and 0xF; record 1 holds three words.
    const Items bench = {{0x0010005C, 0}, {0x00480FA1, 0}, {0xFFFFFFFF, 0}, {0x004802F1, 0},
                         {0x00000010, 0}, {0x0000000F, 0}, {0x0040001C, 1}, {0x00340F63, 1},
                         {0x00000000, 1}};
    core.OptionItemList = Make(bench);
    core.RefreshOptionRecordList();
    // The block's data word 0x10 looks like a SET_ADDRESS header but is data.
    EXPECT_EQ(core.OptionListLines, (std::vector<std::string>{"OPTIONAL RECORD 0", "OPTIONAL RECORD 1"}));
    OptionRecordView v = ViewOptionRecord(core.OptionItemList, 0);
    // The view shows record 0's first write: address 0xC0010148, data 0xFFFFFFFF.
    EXPECT_EQ(v.address, 0xC0010148u);
    EXPECT_EQ(v.data, 0xFFFFFFFFu);
    EXPECT_TRUE(core.DeleteOptionRecord(0));
    // Deleting record 0 removes all six of its words, block included, leaving only record 1's
    // three.
    EXPECT_EQ(Words(core.OptionItemList), (Items(bench.begin() + 6, bench.end())));

    // A block that claims more words than the list holds, and a record without a write.
    core.OptionItemList = Make({{0x0040005C, 0}, {0x004805F1, 0}, {0x1, 0}, {0x0010005C, 1}});
    v = ViewOptionRecord(core.OptionItemList, 1);
    EXPECT_TRUE(v.found);
    EXPECT_FALSE(v.hasWrite);
    EXPECT_EQ(v.address, 0xC0010000u);
    // Record 1 has an address but no write, so there is nothing to modify.
    EXPECT_FALSE(core.ModifyOptionRecord(1, 0, 0));
    // Deleting record 0 stops at the end of its record and leaves record 1's header in place.
    EXPECT_TRUE(core.DeleteOptionRecord(0));
    EXPECT_EQ(Words(core.OptionItemList), (Items{{0x0010005C, 1}}));
    EXPECT_TRUE(core.DeleteOptionRecord(1));
    EXPECT_TRUE(core.OptionItemList.empty());
}

// Every phy's masks as the bench's own records load them (broadcast 0xFFFFFFFF and 0xF).
void SetBroadcastMasks(kalvexCore& core) {
    // With these masks no phy needs an extra record beyond what the bench's stream already loads.
    for (int p = 0; p < PHY_COUNT; ++p) core.SetZoneMasks(p, 0xFFFFFFFF, 0xF);
}

// The zone masks as option records, written to the bench's SEEPROM over EPP.
TEST(ZoneMasks, SavedAsOptionRecords) {
    BenchCore b;
    SetBroadcastMasks(b.core);
    // Phy 5 gets a new ZONE_MASK0 value; phy 7 gets new values in both masks.
    b.core.PhyRegisterBlocks[PhyBlockIndex(5, ZONE_MASK0)] = 0x3;
    b.core.PhyRegisterBlocks[PhyBlockIndex(7, ZONE_MASK0)] = 0x11;
    b.core.PhyRegisterBlocks[PhyBlockIndex(7, ZONE_MASK1)] = 0x22;
    b.core.SaveZoneMasksToOptionRecords();
    EXPECT_EQ(b.ui.busy, 0);
    EXPECT_EQ(b.Log().find("ERROR"), std::string::npos) << b.Log();
    EXPECT_NE(b.Log().find("INFO: \nDone....\n"), std::string::npos);
    // The processor is reset exactly once after the SEEPROM write.
    EXPECT_EQ(b.bench.expander().ResetCount(), 1u);

    // The SEEPROM holds the bench's stream, then one record per phy whose masks it does not
    // load already (sequence renumbered).
    std::vector<uint8_t> stream = sim::DefaultOptionRecordStream();
    // Phy 7's +0x14C write follows its +0x148 write without a second address header, so both masks
    // share one record.
    const std::vector<uint8_t> added = {
        0x9C, 0x00, 0x41, 0xE5, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x03,   // phy 5: 0xC0041400, +0x148
        0x1C, 0x00, 0x41, 0x6D, 0x0F, 0x48, 0x00, 0x00, 0x00, 0x11,   // phy 7: 0xC0041C00, +0x148
        0xAD, 0x0F, 0x4C, 0x00, 0x00, 0x00, 0x22,                     //        +0x14C
    };
    stream.insert(stream.end(), added.begin(), added.end());
    // Expected image: boot record, then the stream, a 0 byte and a checksum byte. That byte makes
    // the stream's byte sum 0 mod 256, e.g. a sum of 0x34 gives 0xCC, and a sum of 0 gives
    // uint8_t(0x100) = 0.
    std::vector<uint8_t> image = sim::DefaultBootRecord(0);
    image.insert(image.end(), stream.begin(), stream.end());
    uint8_t sum = 0;
    for (uint8_t x : stream) sum = uint8_t(sum + x);
    image.push_back(0);
    image.push_back(uint8_t(0x100 - sum));
    EXPECT_EQ(b.SeepromImage(uint32_t(image.size())), image);
    EXPECT_EQ(b.core.ImageLength, int(image.size()));
    // The two added records are numbered after the stream's records, the last one getting index 3.
    EXPECT_EQ(b.core.OptionItemList.back().RecordIndex, 3);
}

// The masks go into the writes the list already holds for their registers; a register
// gets a new write only when it has none, so a second run changes nothing.
TEST(ZoneMasks, PutIntoTheWritesOfTheirRegisters) {
    const uint32_t phy0 = PHY_REGS_BASE, phy1 = phy0 + PHY_REGS_STRIDE, phy2 = phy1 + PHY_REGS_STRIDE,
                   phy3 = phy2 + PHY_REGS_STRIDE, phy35 = PHY_REGS_BASE + 35 * PHY_REGS_STRIDE;
    auto set = [](uint32_t a) { return MakeSetAddressHeader(0, a); };
    auto dword = [](uint32_t a, uint8_t enables = 0x0F) { return MakeWrDwordHeader(0, a, enables); };
    // One WR_BLOCK header covers phy 2's +0x148 and the next word, so both of its masks live in
    // one write.
    const uint32_t block = OptionHeaderWord(uint8_t(WR_BLOCK << 4 | 0x9), 2, 0x48);   // phy 2 +0x148, two words
    const Items before = {
        {set(phy0), 0}, {dword(phy0 + ZONE_MASK0), 0}, {0x111, 0}, {dword(phy0 + 0x334), 0}, {7, 0},
        {set(phy1), 1}, {dword(phy1 + ZONE_MASK1), 1}, {0x5, 1},
        {set(phy0), 2}, {dword(phy0 + ZONE_MASK0), 2}, {0x222, 2},              // a second write: goes
        {set(phy2), 3}, {block, 3}, {0x1, 3}, {0x2, 3},                         // both masks of phy 2
        {set(phy3), 4}, {dword(phy3 + ZONE_MASK0, 0x1), 4}, {0x9, 4},          // one byte of it: goes
        {dword(phy3 + 0x200), 4}, {0x9, 4},
        {set(0x10000000), 5}, {dword(0x10000000 + ZONE_MASK0), 5}, {0x6, 5},   // no phy block
    };
    // Every other mask is 0. So phy 1's existing ZONE_MASK1 write is set to 0, and phy 1's 0x300
    // word, not being a mask, produces no record.
    uint32_t blocks[PHY_BLOCK_WORDS] = {};
    blocks[PhyBlockIndex(0, ZONE_MASK0)] = 0xA;
    blocks[PhyBlockIndex(2, ZONE_MASK0)] = 0x3;
    blocks[PhyBlockIndex(2, ZONE_MASK1)] = 0x4;
    blocks[PhyBlockIndex(3, ZONE_MASK0)] = 0x8;
    blocks[PhyBlockIndex(35, ZONE_MASK1)] = 0x1;
    blocks[PhyBlockIndex(1, 0x300)] = 0x77;   // not a mask

    OptionItems items = Make(before);
    uint8_t seq = 0;
    PutZoneMasksInOptionItems(items, blocks, &seq);
    // Record 2, a second write to phy 0's mask, is removed. So is phy 3's write with a single byte
    // enable; a new record 6 with full enables replaces it. Phy 35 had no write and gets record 7.
    // The 0x10000000 record is outside the phy blocks and is kept.
    const Items after = {
        {set(phy0), 0}, {dword(phy0 + ZONE_MASK0), 0}, {0xA, 0}, {dword(phy0 + 0x334), 0}, {7, 0},
        {set(phy1), 1}, {dword(phy1 + ZONE_MASK1), 1}, {0x0, 1},   // cleared, not left at 5
        {set(phy2), 3}, {block, 3}, {0x3, 3}, {0x4, 3},
        {set(phy3), 4}, {dword(phy3 + 0x200), 4}, {0x9, 4},
        {set(0x10000000), 5}, {dword(0x10000000 + ZONE_MASK0), 5}, {0x6, 5},
        {MakeSetAddressHeader(1, phy3), 6}, {MakeWrDwordHeader(2, phy3 + ZONE_MASK0, 0x0F), 6}, {0x8, 6},
        {MakeSetAddressHeader(3, phy35), 7}, {MakeWrDwordHeader(0, phy35 + ZONE_MASK1, 0x0F), 7}, {0x1, 7},
    };
    EXPECT_EQ(Words(items), after);
    // The four new headers carry sequence numbers 1, 2, 3, 0, wrapping after 3, so seq ends where
    // it began.
    EXPECT_EQ(seq, 0);
    // A second run finds a write for every mask and leaves the list unchanged.
    PutZoneMasksInOptionItems(items, blocks, &seq);
    EXPECT_EQ(Words(items), after);
}

// Masks the records load already add nothing.
TEST(ZoneMasks, NothingToAddWritesWhatWasRead) {
    BenchCore b;
    SetBroadcastMasks(b.core);
    b.core.SaveZoneMasksToOptionRecords();
    // The broadcast masks match what the records load, so the default SEEPROM image is written
    // back unchanged.
    EXPECT_EQ(b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size())), sim::DefaultSeepromImage(0));

    // A SEEPROM without option records is written back as the record alone, unmarked,
    // when every mask is 0.
    for (int p = 0; p < PHY_COUNT; ++p) b.core.SetZoneMasks(p, 0, 0);
    std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    record.push_back(0);
    record.push_back(0);
    // The boot record plus two zero bytes is placed at SEEPROM offset 64, where the image starts.
    b.devices.seeprom->Load(64, record);
    b.core.SaveZoneMasksToOptionRecords();
    EXPECT_EQ(b.core.ImageLength, BOOT_RECORD_SIZE);
    std::vector<uint8_t> back = b.SeepromImage(BOOT_RECORD_SIZE);
    // Bit 0 of byte 218, labelled optional in the byte labels, stays clear, and the record's
    // checksum still checks.
    EXPECT_EQ(back[218] & 1, 0);
    EXPECT_TRUE(BootRecordChecksumValid(back.data()));
}

// Every failure after the halt resets the processor, as the success path does.
TEST(ZoneMasks, FailuresAfterTheHaltResetTheProcessor) {
    // Each case injects one fault and names the log line the failure must produce.
    const struct {
        const char* name;
        std::function<void(BenchCore&)> fault;
        std::string line;
    } cases[] = {
        // The halt, its read-back, then the ISTWI address read.
        {"ISTWI address", [](BenchCore& b) { b.bench.expander().FailAccess(3); },
         "WARNING: Could not get ISTWI Address !!!....\n"},
        {"SEEPROM read", [](BenchCore& b) { b.devices.seeprom->SetBusy(true); },
         "ERROR: Could not read data from Expander....\n"},
        {"SEEPROM write",
         [](BenchCore& b) {
             b.core.PhyRegisterBlocks[PhyBlockIndex(5, ZONE_MASK0)] = 0x3;
             // The phy 5 change makes bytes past the old image get written. A byte stuck two bytes
             // past its end makes that write fail.
             b.devices.seeprom->SetStuckByte(64 + uint32_t(sim::DefaultSeepromImage(0).size()) + 2, 0x5A);
         },
         "ERROR: Could not write data from to Expander....\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchCore b;
        c.fault(b);
        b.core.SaveZoneMasksToOptionRecords();
        b.devices.seeprom->SetBusy(false);
        const std::string log = b.Log();
        const size_t failed = log.find(c.line);
        ASSERT_NE(failed, std::string::npos) << log;
        // The reset message is searched for only after the failure line, so it must follow the
        // failure.
        EXPECT_NE(log.find("INFO: \n Resetting the ARM processor....", failed), std::string::npos) << log;
        // 16 is the length of "INFO: \nDone....\n", which must end the log.
        EXPECT_TRUE(log.size() >= 16 && log.compare(log.size() - 16, 16, "INFO: \nDone....\n") == 0) << log;
        EXPECT_EQ(b.bench.expander().ResetCount(), 1u);
        // ArmRunControl reads 1 once the processor has been reset.
        EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);
        EXPECT_EQ(b.ui.busy, 0);
    }
}

TEST(ZoneMasks, AFailedHaltStopsBeforeTheSeeprom) {
    BenchCore b;
    // Access 1 is the halt itself, so its failure must stop the save before any SEEPROM access.
    b.bench.expander().FailAccess(1, true);
    b.core.SaveZoneMasksToOptionRecords();
    EXPECT_NE(b.Log().find("ERROR: Halting the ARM processor failed !!!....\n"), std::string::npos);
    // Even on this early exit the UI's busy count returns to 0.
    EXPECT_EQ(b.ui.busy, 0);
}

}  // namespace
