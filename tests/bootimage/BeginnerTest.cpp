/*
 * Checks the Beginner page's conversions between a boot record and the page's values: the field
 * table and choice lists, the identity fields, the packed spin-up word, the per-phy bit words and
 * route groups, and the overlap check when a route-group mask is set. Most tests call
 * RecordToBeginnerValues and BeginnerValuesToRecord directly, on a local record and a local
 * phy-settings array. One test drives the core's ReadBootRecordFromPanel and ShowBootRecordInPanel
 * through a subclass whose page is a plain value set. Route-group and phy-detail helpers are
 * tested on their own, with a scripted user interface catching message boxes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/device/BootRecord.h"
#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/phySettings.h"
#include "src/device/Seeprom.h"
#include "support/ScriptedUi.h"

namespace {

using Record = std::vector<uint8_t>;

// A core whose Beginner page is a set of values; StorePhyDetails stores a chosen detail.
class PageCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    // Reports failure while shown is false, which makes the core's page-to-record conversion
    // return -1 at the end of CoreConversionsUseImageBufferAndBootRecord.
    bool ReadBeginnerControls(BeginnerPageValues& values) override {
        if (!shown) return false;
        values = page;
        return true;
    }
    void ShowBeginnerControls(const BeginnerPageValues& values) override { page = values; }
    // Logs each phy the core asks to store, so a test can check which phy was stored and how
    // often; with detail set, the choice is also written into that phy's entry of the core's own
    // PhySettingsTable.
    void StorePhyDetails(int phy) override {
        stored.push_back(phy);
        if (detail) StorePhyDetailChoice(PhySettingsTable[phy], *detail);
    }
    bool shown = true;
    BeginnerPageValues page;
    std::vector<int> stored;
    // Null means StorePhyDetails only logs the phy.
    const PhyDetailChoice* detail = nullptr;
};

// Keeps a record, all zero at first, and a phy array apart from the core; Show and Store convert
// between them with the free functions, so the core's tables take no part.
struct BeginnerFixture : ::testing::Test {
    ScriptedUi ui;
    PageCore core{&ui};
    Record record = Record(BOOT_RECORD_SIZE, 0);
    // Filled by Show from the record and read back by Store; SetUp numbers each entry by its
    // index.
    PhySettingsRecord phys[kalvexCore::PHY_SETTINGS_COUNT];

    void SetUp() override {
        core.ResetPhySettings();
        for (int i = 0; i < kalvexCore::PHY_SETTINGS_COUNT; ++i) phys[i].PhyNumber = uint8_t(i);
    }
    BeginnerPageValues Show() {
        BeginnerPageValues v;
        RecordToBeginnerValues(record.data(), v, phys);
        return v;
    }
    // The bytes the page does not own come from bootRecord; without one they come from an all-zero
    // record, so a test sees only what the page itself writes.
    void Store(const BeginnerPageValues& v, const uint8_t* bootRecord = nullptr) {
        Record zeros(BOOT_RECORD_SIZE, 0);
        BeginnerValuesToRecord(v, phys, bootRecord ? bootRecord : zeros.data(), record.data());
    }
};

// Each row pins the label, byte size, control kind, format and maximum entry length of one field,
// in table order; the length follows the format: format 1 allows two characters per byte (8 bytes
// give 16), format 0 one per byte, and format 2 five whatever the size.
TEST(BeginnerTable, RowsAndChoices) {
    struct Row { const char* label; int size, kind, format, maxLength; } rows[] = {
        {"Safety Byte [07:00]", 1, 0, 1, 2},
        {"WWN Base Address [63: 00]", 8, 0, 1, 16},
        {"Vendor ID [8 Ascii Chars]", 8, 0, 0, 8},
        {"Product ID [16 Ascii Chars]", 16, 0, 0, 16},
        {"Product Revision [4 Ascii Chars]", 4, 0, 0, 4},
        {"SpinUp Delay [ms]", 2, 0, 2, 5},
        {"Spin Num", 1, 1, 2, 5},
        {"Spin Mode", 1, 1, 2, 5},
        {"High Priority Requests", 1, 1, 2, 5},
        {"On Loss of SpinUpRequest", 1, 1, 2, 5},
        {"SMP Targ, STP Targ, PhyE [11:0]", 2, 2, 1, 4},
    };
    for (int i = 0; i < BEGINNER_FIELD_COUNT; ++i) {
        const SimpleFieldDesc& f = BeginnerFieldTable[i];
        EXPECT_STREQ(f.Label, rows[i].label);
        EXPECT_EQ(f.ByteSize, rows[i].size) << i;
        EXPECT_EQ(f.ControlKind, rows[i].kind) << i;
        EXPECT_EQ(f.Format, rows[i].format) << i;
        EXPECT_EQ(SimpleFieldMaxLength(f), rows[i].maxLength) << i;
    }
    // Only the kind 1 rows have choice lists; the spin number offers 0 through 35 as text.
    auto spin = SimpleChoiceEntries(ROW_SPIN_NUM);
    ASSERT_EQ(spin.size(), 36u);
    EXPECT_EQ(spin.front(), "0");
    EXPECT_EQ(spin.back(), "35");
    EXPECT_EQ(SimpleChoiceEntries(ROW_SPIN_MODE),
              (std::vector<std::string>{"Immediate Mode", "Host-Notify Mode", "Self Time Mode"}));
    EXPECT_EQ(SimpleChoiceEntries(ROW_HIGH_PRIORITY), (std::vector<std::string>{"Enable", "Disable"}));
    EXPECT_EQ(SimpleChoiceEntries(ROW_LOSS_OF_SPINUP), (std::vector<std::string>{"Clear Timer", "Do Not Clear Timer"}));
    EXPECT_TRUE(SimpleChoiceEntries(ROW_WWN).empty());
    // Entries 0-35 are phys; entries from 36 up carry target-enable labels instead.
    EXPECT_EQ(PhyEnableLabel(0), "Phy 0 Enable");
    EXPECT_EQ(PhyEnableLabel(35), "Phy 35 Enable");
    EXPECT_EQ(PhyEnableLabel(36), "SSP Targ Enable:");
    EXPECT_EQ(PhyEnableLabel(38), "SMP Targ Enable:");
}

TEST_F(BeginnerFixture, IdentityFields) {
    BeginnerPageValues v;
    v.Text[ROW_WWN] = "0123456789abcdef";
    v.Text[ROW_VENDOR] = "AB";
    v.Text[ROW_PRODUCT] = "Product-Name-16c";
    v.Text[ROW_REVISION] = "R1234567";   // longer than the field: cut to 4
    Store(v);
    // The 16 hex digits fill bytes 4-11 with the first digit pair first; the vendor text starts at
    // byte 20 and is zero-padded to its 8 bytes, and the revision takes bytes 44-47.
    EXPECT_EQ(Record(record.begin() + 4, record.begin() + 12),
              (Record{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
    EXPECT_EQ(Record(record.begin() + 20, record.begin() + 28), (Record{'A', 'B', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(record.begin() + 44, record.begin() + 48), "R123");

    // Show reverses each step: the WWN back to lower-case hex digits, each text up to its first
    // zero byte or the end of its field.
    BeginnerPageValues shown = Show();
    EXPECT_EQ(shown.Text[ROW_WWN], "0123456789abcdef");
    EXPECT_EQ(shown.Text[ROW_VENDOR], "AB");
    EXPECT_EQ(shown.Text[ROW_PRODUCT], "Product-Name-16c");   // 16 bytes without a zero
    EXPECT_EQ(shown.Text[ROW_REVISION], "R123");

    // Fewer than two hex runs leave the missing words as they were; bytes show literally.
    v.Text[ROW_WWN] = "  aabbccdd zz";
    // One hex run writes only the high word at offset 4; the low word at 8 keeps 0x89ABCDEF from
    // the first store, because Store writes into the record as it stands.
    Store(v);
    EXPECT_EQ(BootRecordGetU32(record.data(), 4), 0xAABBCCDDu);
    EXPECT_EQ(BootRecordGetU32(record.data(), 8), 0x89ABCDEFu);
    // An empty WWN text writes neither word.
    v.Text[ROW_WWN] = "";
    v.Text[ROW_VENDOR] = "%s%n";
    Store(v);
    EXPECT_EQ(BootRecordGetU32(record.data(), 4), 0xAABBCCDDu);
    EXPECT_EQ(Show().Text[ROW_VENDOR], "%s%n");
    // A zero first byte ends the vendor text at once, so it shows as empty.
    record[20] = 0;
    EXPECT_EQ(Show().Text[ROW_VENDOR], "");
}

TEST_F(BeginnerFixture, SpinupControl) {
    BeginnerPageValues v;
    v.Text[ROW_SPINUP_DELAY] = "1000";
    v.Choice[ROW_SPIN_NUM] = "12";
    v.Choice[ROW_SPIN_MODE] = "Host-Notify Mode";
    v.Choice[ROW_HIGH_PRIORITY] = "Disable";
    v.Choice[ROW_LOSS_OF_SPINUP] = "Do Not Clear Timer";
    Store(v);
    // The word packs the delay from bit 16, the spin number in bits 8-15 and the choices in the
    // low byte: 1000 ms is stored as 62 (1000 / 16, remainder dropped), Disable with Do Not Clear
    // Timer gives 0x10, and Host-Notify Mode gives 2.
    uint32_t word = BootRecordGetU32(record.data(), BR_SPINUP_CONTROL);
    EXPECT_EQ(word, (62u << 16) | (12u << 8) | 0x10u | 2u);
    BeginnerPageValues shown = Show();
    // Shown back as 62 × 16 = 992, so a delay that is not a multiple of 16 does not survive the
    // round trip.
    EXPECT_EQ(shown.Text[ROW_SPINUP_DELAY], "992");
    EXPECT_EQ(shown.Choice[ROW_SPIN_NUM], "12");
    EXPECT_EQ(shown.Choice[ROW_SPIN_MODE], "Host-Notify Mode");
    EXPECT_EQ(shown.Choice[ROW_HIGH_PRIORITY], "Disable");
    EXPECT_EQ(shown.Choice[ROW_LOSS_OF_SPINUP], "Do Not Clear Timer");

    // Nothing chosen: spin 0, self time mode, priority enabled, timer cleared; a delay
    // beyond the 10-bit field is held at its largest value and touches no other bit.
    BeginnerPageValues empty;
    empty.Text[ROW_SPINUP_DELAY] = "99999";
    Store(empty);
    // 99999 is held at 0x3FF; with no choices the low byte is 0x43, 3 for Self Time Mode and 0x40
    // for Clear Timer, while Enable sets no bit, as the last block confirms.
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_SPINUP_CONTROL), (0x3FFu << 16) | 0x40u | 3u);
    // Text with no leading digit stores a delay of 0.
    empty.Text[ROW_SPINUP_DELAY] = "ms";
    Store(empty);
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_SPINUP_CONTROL) >> 16, 0u);

    // A spin number above 35 names no entry of the choice.
    BootRecordSetU32(record.data(), BR_SPINUP_CONTROL, (40u << 8) | 1u);
    // Spin 40 still shows as its number; mode 1 reads as Immediate Mode, and with bits 4 and 6
    // clear the priority reads Enable and the timer Do Not Clear Timer.
    shown = Show();
    EXPECT_EQ(shown.Choice[ROW_SPIN_NUM], "40");
    EXPECT_EQ(shown.Choice[ROW_SPIN_MODE], "Immediate Mode");
    EXPECT_EQ(shown.Choice[ROW_HIGH_PRIORITY], "Enable");
    EXPECT_EQ(shown.Choice[ROW_LOSS_OF_SPINUP], "Do Not Clear Timer");
}

TEST_F(BeginnerFixture, PhyBitsAndRouteGroups) {
    // The second words' bits 4-31 survive; the enables' bits 7-31 do not.
    for (int off : {BR_TX_POLARITY, BR_RX_POLARITY, BR_SUB_ROUTE, BR_TAB_ROUTE})
        BootRecordSetU32(record.data(), off + 4, 0xABCD0000u | 0xFu);
    // All bits of the second enable word set, so entries 32-38 read as enabled.
    BootRecordSetU32(record.data(), BR_PHY_ENABLES + 4, 0xFFFFFFFFu);
    // Group g's two-byte descriptor is 0x400 × g + g, e.g. 0x2409 for group 9.
    for (int g = 0; g < 10; ++g) BootRecordSetU16(record.data(), BR_ROUTE_GROUP_DESCRIPTOR + 2 * g, uint16_t(0x400 * g + g));
    // One byte per phy, counted from BR_ROUTE_GROUP, holds that phy's associated group.
    record[BR_ROUTE_GROUP + 33] = 7;

    BeginnerPageValues v = Show();
    // Entry 38 is bit 6 of the second enable word.
    EXPECT_TRUE(v.PhyEnable[38]);
    // Phy 33 is bit 1 of each second word, which the 0xF low nibble sets.
    EXPECT_EQ(phys[33].SubtractiveRoute, 1);
    EXPECT_EQ(phys[33].TableRoute, 1);
    EXPECT_EQ(phys[33].AssociatedRouteGroup, 7);
    // Each line prints its descriptor in hex, padded to four characters.
    EXPECT_EQ(v.RouteGroupLines[0], "Group 0, Mask    0");
    EXPECT_EQ(v.RouteGroupLines[9], "Group 9, Mask 2409");

    phys[33].SubtractiveRoute = 0;
    phys[33].TableRoute = 0;
    phys[0].TxInverted = 1;
    phys[35].RxInverted = 1;
    // Only entries 5 and 37 are enabled: 37 is bit 5 of the second word, and that word's bits
    // 7-31, all ones above, are cleared.
    for (int n = 0; n < 39; ++n) v.PhyEnable[n] = n == 5 || n == 37;
    Record boot(BOOT_RECORD_SIZE, 0);
    BootRecordSetU16(boot.data(), BR_ROUTE_GROUP_DESCRIPTOR + 2, 0x1234);
    Store(v, boot.data());
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_PHY_ENABLES), 1u << 5);
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_PHY_ENABLES + 4), 1u << 5);
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_SUB_ROUTE + 4), 0xABCD0000u | 0xDu);   // bit 1 (phy 33) clear
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_TAB_ROUTE + 4), 0xABCD0000u | 0xDu);
    // Phy 0's Tx inversion sets bit 0; phys 1-31 were read from a zero word by Show, so no other
    // bit is set.
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_TX_POLARITY), 1u);
    // Phy 35 is bit 3 of the second Rx word, already set, so that word is unchanged.
    EXPECT_EQ(BootRecordGetU32(record.data(), BR_RX_POLARITY + 4), 0xABCD0000u | 0xFu);
    // Phy 33's group byte comes back from phys unchanged.
    EXPECT_EQ(record[BR_ROUTE_GROUP + 33], 7);
    // The descriptors come from the BootRecord copy, where the route-group editor keeps them.
    EXPECT_EQ(BootRecordGetU16(record.data(), BR_ROUTE_GROUP_DESCRIPTOR + 2), 0x1234);
    // Group 2's descriptor comes from the zero boot copy, not from the 0x802 written into the
    // record above.
    EXPECT_EQ(BootRecordGetU16(record.data(), BR_ROUTE_GROUP_DESCRIPTOR + 4), 0);
    // Gives the first enabled entry in index order, or -1 when none is enabled.
    EXPECT_EQ(FirstEnabledPhy(v), 5);
    BeginnerPageValues none;
    EXPECT_EQ(FirstEnabledPhy(none), -1);
}

TEST_F(BeginnerFixture, CoreConversionsUseImageBufferAndBootRecord) {
    // Page to record stores the shown phy's details first, then copies into BootRecord.
    core.LastPhy = 4;
    PhyDetailChoice subtractive{"Tx Inverted", "Rx Straight", "Subtractive", 3};
    core.detail = &subtractive;
    core.page.Text[ROW_VENDOR] = "VEND";
    std::memset(ImageBuffer, 0xEE, BOOT_RECORD_SIZE);   // left there by some other operation
    core.BootRecord[BR_ROUTE_GROUP_DESCRIPTOR] = 0x55;
    core.BootRecord[BR_RESERVED] = 0x5A;
    ASSERT_EQ(core.ReadBootRecordFromPanel(), 0);
    EXPECT_EQ(core.stored, std::vector<int>{4});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ImageBuffer) + 20, 4), "VEND");
    EXPECT_EQ(ImageBuffer[BR_ROUTE_GROUP + 4], 3);
    // Phy 4's subtractive route lands as bit 4 of the first word.
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_SUB_ROUTE), 1u << 4);
    EXPECT_EQ(ImageBuffer[BR_ROUTE_GROUP_DESCRIPTOR], 0x55);
    EXPECT_EQ(ImageBuffer[BR_RESERVED], 0x5A);   // bytes the page does not own: BootRecord's
    EXPECT_EQ(0, std::memcmp(core.BootRecord, ImageBuffer, BOOT_RECORD_SIZE));

    // Record to page: the record's settings replace pending edits.
    core.PhySettingsTable[4].Changed = 1;
    // Showing a record reloads PhySettingsTable from it, dropping the Changed flag and the
    // subtractive route stored above; enable word 0x10 turns on entry 4.
    Record shown(BOOT_RECORD_SIZE, 0);
    BootRecordSetU32(shown.data(), BR_PHY_ENABLES, 0x10);
    core.ShowBootRecordInPanel(shown.data());
    EXPECT_EQ(core.PhySettingsTable[4].Changed, 0);
    EXPECT_EQ(core.PhySettingsTable[4].SubtractiveRoute, 0);
    EXPECT_TRUE(core.page.PhyEnable[4]);

    // A page that reports failure makes the conversion return -1.
    core.shown = false;
    EXPECT_EQ(core.ReadBootRecordFromPanel(), -1);
}

TEST(PhySettings, DetailsChoicesAndReset) {
    ScriptedUi ui;
    kalvexCore core(&ui);
    core.PhySettingsTable[7].TxInverted = 1;
    // Reset numbers each entry by index and clears TxInverted, as set on phy 7 above.
    core.ResetPhySettings();
    for (int i = 0; i < kalvexCore::PHY_SETTINGS_COUNT; ++i) {
        EXPECT_EQ(core.PhySettingsTable[i].PhyNumber, i);
        EXPECT_EQ(core.PhySettingsTable[i].TxInverted, 0);
    }

    PhySettingsRecord r;
    r.TableRoute = 1;
    r.SubtractiveRoute = 1;
    r.AssociatedRouteGroup = 12;
    PhyDetailChoice shown = PhyDetailsOf(r);
    EXPECT_EQ(shown.Tx, "Tx Straight");
    EXPECT_EQ(shown.Route, "Subtractive");   // the later one wins
    EXPECT_EQ(shown.RouteGroup, -1);         // above 9: nothing selected
    r.SubtractiveRoute = 0;
    EXPECT_EQ(PhyDetailsOf(r).Route, "Table/Direct");
    r.TableRoute = 0;
    EXPECT_EQ(PhyDetailsOf(r).Route, "");

    // Choosing "Subtractive" for a table-routed phy.
    PhySettingsRecord table;
    table.TableRoute = 1;
    table.Changed = 1;
    // Storing a choice sets each flag from its text and the group from the number, and clears
    // Changed.
    StorePhyDetailChoice(table, {"Tx Inverted", "Rx Straight", "Subtractive", 2});
    EXPECT_EQ(table.SubtractiveRoute, 1);
    EXPECT_EQ(table.TableRoute, 0);
    EXPECT_EQ(table.TxInverted, 1);
    EXPECT_EQ(table.RxInverted, 0);
    EXPECT_EQ(table.AssociatedRouteGroup, 2);
    EXPECT_EQ(table.Changed, 0);
    // No routing entry and no group: both kept.
    StorePhyDetailChoice(table, {"Tx Straight", "", "", -1});
    EXPECT_EQ(table.SubtractiveRoute, 1);
    EXPECT_EQ(table.AssociatedRouteGroup, 2);
    EXPECT_EQ(table.RxInverted, 1);   // anything but "Rx Straight" is inverted

    // Selection entries read "Phy n"; parsing accepts 0-38 and rejects anything else, including
    // trailing non-digits.
    EXPECT_EQ(PhySelectionEntry(4), "Phy 4");
    EXPECT_EQ(PhyOfSelectionEntry("Phy 38"), 38);
    EXPECT_EQ(PhyOfSelectionEntry("Phy 39"), -1);
    EXPECT_EQ(PhyOfSelectionEntry("Phy 3x"), -1);
    EXPECT_EQ(RouteGroupEntry(9), "Route Group 9");
}

TEST(RouteGroups, LinesAndFields) {
    int group = -1;
    uint16_t d = 0;
    // A line gives back its group and descriptor; for 0x2805 the start is the low 10 bits (5) and
    // the size the bits from 10 up (10).
    ASSERT_TRUE(ParseRouteGroupLine(RouteGroupLine(3, 0x2805), group, d));
    EXPECT_EQ(group, 3);
    EXPECT_EQ(d, 0x2805);
    EXPECT_EQ(RouteGroupStartText(d), "05");
    EXPECT_EQ(RouteGroupSizeText(d), "10");
    // Group 12 lies outside 0-9.
    EXPECT_FALSE(ParseRouteGroupLine("Group 12, Mask 1", group, d));
    EXPECT_FALSE(ParseRouteGroupLine("nonsense", group, d));
    // Decimal parsing skips leading blanks, stops at the first non-digit, gives 0 when no digit
    // leads and saturates at 0xFFFFFFFF.
    EXPECT_EQ(ParseDecimalEntry(" 42x"), 42u);
    EXPECT_EQ(ParseDecimalEntry("x42"), 0u);
    EXPECT_EQ(ParseDecimalEntry("99999999999"), 0xFFFFFFFFu);
}

TEST(RouteGroups, SetMaskRefusesOverlaps) {
    ScriptedUi ui;
    kalvexCore core(&ui);
    // The start sits in the low 10 bits and the size from bit 10, with 64 entries per size unit:
    // (1 << 10) | 32 covers [32, 96).
    BootRecordSetU16(core.BootRecord, BR_ROUTE_GROUP_DESCRIPTOR, uint16_t((1 << 10) | 32));       // [32, 96)
    BootRecordSetU16(core.BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 4, uint16_t((2 << 10) | 200));  // [200, 328)
    // A refused case must leave group 1 at this value.
    const uint16_t group1 = 0x0C00;
    BootRecordSetU16(core.BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2, group1);
    std::string line;

    struct Case { const char* size; const char* start; int result; int boxes; } cases[] = {
        {"1", "40", -1, 1},     // start inside group 0
        {"4", "0", -1, 2},      // covers groups 0 and 2
        {"1", "32", -1, 1},     // same start
        {"1", "136", 0, 0},     // ends where group 2 starts
        {"64", "0", -1, 1},     // size beyond its field
        {"1", "1024", -1, 1},   // start beyond its field
        {"0", "40", 0, 0},      // size 0 is never tested
        {"1", "96", 0, 0},      // just after group 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + "@" + c.start);
        ui.boxes.clear();
        // Restored so that each case starts from the same group 1.
        BootRecordSetU16(core.BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2, group1);
        EXPECT_EQ(core.SetRouteGroupMask(1, c.size, c.start, line), c.result);
        // One box per overlapped group; a size or start beyond its field also gives one box.
        EXPECT_EQ(int(ui.boxes.size()), c.boxes);
        for (const auto& box : ui.boxes) {
            EXPECT_EQ(box.text, "Route Table Information is inconsistant; Could not set.");
            EXPECT_EQ(box.caption, box.text);
            EXPECT_EQ(box.icon, kx::BoxIcon::Information);
        }
        uint16_t now = BootRecordGetU16(core.BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2);
        if (c.result != 0) {
            EXPECT_EQ(now, group1);
        } else {
            const uint16_t expected = uint16_t((std::stoi(c.size) << 10) | std::stoi(c.start));
            EXPECT_EQ(now, expected);
            EXPECT_EQ(core.BootRecord[BR_ROUTE_GROUP_DESCRIPTOR + 2], expected >> 8);   // most significant first
            EXPECT_EQ(line, RouteGroupLine(1, expected));
        }
    }
    // Group numbers run 0-9, so 10 is refused.
    EXPECT_EQ(core.SetRouteGroupMask(10, "1", "0", line), -1);
}

}  // namespace
