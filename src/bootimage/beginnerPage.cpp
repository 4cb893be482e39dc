/*
 * Maps the Beginner page's control values to and from the boot record: the WWN, the identity
 * strings, the packed SpinupControl word, the phy enable bits, four per-phy bit maps and the route
 * groups. BeginnerValuesToRecord writes into a record that already holds the old bytes and
 * replaces only these fields. RecordToBeginnerValues fills both the page values and the phy
 * settings table, clearing each phy's Changed flag. kalvexCore drives the two:
 * ReadBootRecordFromPanel stores the shown phy's details, reads the controls and rebuilds
 * BootRecord through ImageBuffer, while RefreshBootImagePage resets the panel and phy settings
 * before showing BootRecord.
 */
#include "src/bootimage/beginnerPage.h"

#include <cstdio>
#include <cstring>

#include "src/bootimage/phySettings.h"
#include "src/device/Seeprom.h"

// clang-format off
const SimpleFieldDesc BeginnerFieldTable[BEGINNER_FIELD_COUNT] = {
    {"Safety Byte [07:00]",               1, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_HEX},
    {"WWN Base Address [63: 00]",         8, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_HEX},
    {"Vendor ID [8 Ascii Chars]",         8, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_ASCII},
    {"Product ID [16 Ascii Chars]",      16, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_ASCII},
    {"Product Revision [4 Ascii Chars]",  4, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_ASCII},
    {"SpinUp Delay [ms]",                 2, SIMPLE_CONTROL_TEXT,       SIMPLE_FORMAT_DECIMAL},
    {"Spin Num",                          1, SIMPLE_CONTROL_CHOICE,     SIMPLE_FORMAT_DECIMAL},
    {"Spin Mode",                         1, SIMPLE_CONTROL_CHOICE,     SIMPLE_FORMAT_DECIMAL},
    {"High Priority Requests",            1, SIMPLE_CONTROL_CHOICE,     SIMPLE_FORMAT_DECIMAL},
    {"On Loss of SpinUpRequest",          1, SIMPLE_CONTROL_CHOICE,     SIMPLE_FORMAT_DECIMAL},
    {"SMP Targ, STP Targ, PhyE [11:0]",   2, SIMPLE_CONTROL_PHY_ENABLES, SIMPLE_FORMAT_HEX},
};
// clang-format on

namespace {

// SpinupControl fields.
constexpr int kSpinupDelayShift = 16;
// From the shifts and masks, SpinupDelay takes bits 16-25 in 16 ms units, SpinNum bits 8-13 and
// the spin mode bits 0-1.
constexpr uint32_t kSpinupDelayMask = 0x3FF;
constexpr int kSpinNumShift = 8;
constexpr uint32_t kSpinNumMask = 0x3F;
constexpr uint32_t kSpinModeMask = 0x3;
constexpr uint32_t kHighPriorityDisabled = 1u << 4;
constexpr uint32_t kClearTimerOnLoss = 1u << 6;
constexpr uint32_t kSpinupUnitMs = 16;

// Entries are picked by index in both directions. The mode codes for these three are 0, 2 and 3,
// and a stored code 1 shows as Immediate Mode.
constexpr const char* kSpinModes[3] = {"Immediate Mode", "Host-Notify Mode", "Self Time Mode"};
constexpr const char* kHighPriority[2] = {"Enable", "Disable"};
constexpr const char* kLossOfSpinup[2] = {"Clear Timer", "Do Not Clear Timer"};

// The per-phy bit maps the page edits, by field offset.
constexpr int kPhyFlagFields[4] = {BR_TX_POLARITY, BR_RX_POLARITY, BR_SUB_ROUTE, BR_TAB_ROUTE};

// Index f of kPhyFlagFields pairs with case f here and in SetPhyFlag; any index above 2 reaches
// TableRoute.
uint8_t PhyFlag(const PhySettingsRecord& r, int field) {
    switch (field) {
    case 0: return r.TxInverted;
    case 1: return r.RxInverted;
    case 2: return r.SubtractiveRoute;
    default: return r.TableRoute;
    }
}

void SetPhyFlag(PhySettingsRecord& r, int field, uint8_t v) {
    switch (field) {
    case 0: r.TxInverted = v; break;
    case 1: r.RxInverted = v; break;
    case 2: r.SubtractiveRoute = v; break;
    default: r.TableRoute = v; break;
    }
}

// Gives -1 for a character that is not a hex digit, which ends HexRun's run.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// After blanks, a run of up to 8 hex digits at pos; false when there is none.
bool HexRun(const std::string& text, size_t& pos, uint32_t& value) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // pos is left past the blanks and digits read, so a second call continues after the first.
    // Because at most 8 digits are taken, "0123456789abcdef" yields 0x01234567 and then
    // 0x89abcdef. On false, value is untouched.
    size_t digits = 0;
    uint32_t v = 0;
    while (pos < text.size() && digits < 8 && HexDigit(text[pos]) >= 0) {
        v = (v << 4) | uint32_t(HexDigit(text[pos]));
        ++pos;
        ++digits;
    }
    if (digits == 0) return false;
    value = v;
    return true;
}

// Zero-fills the field, then copies at most size bytes, so longer text is cut. A text that fills
// the field leaves no terminating zero, and "ABCD" in 8 bytes gives 41 42 43 44 00 00 00 00.
void PutText(uint8_t* field, int size, const std::string& text) {
    std::memset(field, 0, size_t(size));
    std::memcpy(field, text.data(), text.size() < size_t(size) ? text.size() : size_t(size));
}

// Reads up to the first zero byte or the field's end, so a full field without a zero comes back
// whole.
std::string GetText(const uint8_t* field, int size) {
    int n = 0;
    while (n < size && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), size_t(n));
}

}  // namespace

// For example, the WWN row (8 bytes, hex) takes 16 characters, the vendor row 8 and the delay row
// 5.
int SimpleFieldMaxLength(const SimpleFieldDesc& row) {
    switch (row.Format) {
    case SIMPLE_FORMAT_HEX: return 2 * row.ByteSize;
    case SIMPLE_FORMAT_DECIMAL: return 5;
    default: return row.ByteSize;
    }
}

// Spin Num offers 0-35 as decimal text, which BeginnerValuesToRecord parses back and masks to 6
// bits.
std::vector<std::string> SimpleChoiceEntries(int row) {
    std::vector<std::string> entries;
    switch (row) {
    case ROW_SPIN_NUM:
        for (int i = 0; i < 36; ++i) entries.push_back(std::to_string(i));
        break;
    case ROW_SPIN_MODE: entries.assign(std::begin(kSpinModes), std::end(kSpinModes)); break;
    case ROW_HIGH_PRIORITY: entries.assign(std::begin(kHighPriority), std::end(kHighPriority)); break;
    case ROW_LOSS_OF_SPINUP: entries.assign(std::begin(kLossOfSpinup), std::end(kLossOfSpinup)); break;
    default: break;
    }
    return entries;
}

// Boxes 36-38 get the target labels; every other number gets "Phy n Enable", including numbers
// past 38.
std::string PhyEnableLabel(int box) {
    static const char* const kTargets[3] = {"SSP Targ Enable:", "STP Targ Enable:", "SMP Targ Enable:"};
    if (box >= 36 && box < BEGINNER_PHY_BOXES) return kTargets[box - 36];
    char text[32];
    std::snprintf(text, sizeof text, "Phy %d Enable", box);
    return text;
}

void BeginnerValuesToRecord(const BeginnerPageValues& values, const PhySettingsRecord* phys,
                            const uint8_t* bootRecord, uint8_t* record) {
    // The second words keep bits 4-31; the bits of phys 32-35 are rebuilt.
    uint32_t words[4][2] = {};
    // The first words start at zero and are rebuilt whole from the phy records below.
    for (int f = 0; f < 4; ++f) words[f][1] = BootRecordGetU32(record, kPhyFlagFields[f] + 4) & ~0xFu;

    size_t pos = 0;
    uint32_t word = 0;
    // The high word comes from the first eight hex digits and the low word from the next run. With
    // no digits the record's WWN is kept, and with one run only the low word is kept.
    if (HexRun(values.Text[ROW_WWN], pos, word)) {
        BootRecordSetU32(record, BR_EXPANDER_WWN_HIGH, word);
        if (HexRun(values.Text[ROW_WWN], pos, word)) BootRecordSetU32(record, BR_EXPANDER_WWN_LOW, word);
    }

    PutText(record + BR_VENDOR_IDENT, 8, values.Text[ROW_VENDOR]);
    PutText(record + BR_PRODUCT_IDENT, 16, values.Text[ROW_PRODUCT]);
    PutText(record + BR_PRODUCT_REV_LEVEL, 4, values.Text[ROW_REVISION]);

    // A delay beyond the 10-bit field is held at its largest value.
    uint32_t delayMs = ParseDecimalEntry(values.Text[ROW_SPINUP_DELAY]);
    // Example: 1000 ms becomes 62 units (1000 / 16, rounded down), which reads back as 992 ms.
    // 20000 ms is held at 16368 ms, which is 1023 units.
    if (delayMs > SPINUP_DELAY_MAX_MS) delayMs = SPINUP_DELAY_MAX_MS;
    uint32_t spinup = (delayMs / kSpinupUnitMs) << kSpinupDelayShift;
    spinup |= (ParseDecimalEntry(values.Choice[ROW_SPIN_NUM]) & kSpinNumMask) << kSpinNumShift;
    const std::string& mode = values.Choice[ROW_SPIN_MODE];
    // Mode text maps to a code: Immediate gives 0, Host-Notify gives 2, and any other text, an
    // empty choice included, gives 3.
    spinup |= mode == kSpinModes[0] ? 0u : mode == kSpinModes[1] ? 2u : 3u;
    if (values.Choice[ROW_HIGH_PRIORITY] == kHighPriority[1]) spinup |= kHighPriorityDisabled;
    // Any entry but "Do Not Clear Timer", an empty one included, sets the clear-timer bit.
    if (values.Choice[ROW_LOSS_OF_SPINUP] != kLossOfSpinup[1]) spinup |= kClearTimerOnLoss;
    BootRecordSetU32(record, BR_SPINUP_CONTROL, spinup);

    uint32_t enables[2] = {};
    // Box n goes to bit n % 32 of word n / 32. Phys 0-31 fill the first word; phys 32-35 and the
    // SSP, STP and SMP boxes fill bits 0-6 of the second, whose other bits end as zero.
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n) {
        if (!values.PhyEnable[n]) continue;
        enables[n / 32] |= 1u << (n % 32);
    }
    for (int n = 0; n < PHY_SETTINGS_PHYSICAL; ++n)
        for (int f = 0; f < 4; ++f)
            if (PhyFlag(phys[n], f) != 0) words[f][n / 32] |= 1u << (n % 32);

    // Both enable words are written whole, unlike the flag maps, whose second words keep their
    // upper bits.
    BootRecordSetU32(record, BR_PHY_ENABLES, enables[0]);
    BootRecordSetU32(record, BR_PHY_ENABLES + 4, enables[1]);
    for (int f = 0; f < 4; ++f) {
        BootRecordSetU32(record, kPhyFlagFields[f], words[f][0]);
        BootRecordSetU32(record, kPhyFlagFields[f] + 4, words[f][1]);
    }
    // Route descriptors are taken from bootRecord unchanged, since the page only shows them as
    // list lines.
    for (int n = 0; n < PHY_SETTINGS_PHYSICAL; ++n) record[BR_ROUTE_GROUP + n] = phys[n].AssociatedRouteGroup;
    std::memcpy(record + BR_ROUTE_GROUP_DESCRIPTOR, bootRecord + BR_ROUTE_GROUP_DESCRIPTOR,
                2 * BR_ROUTE_GROUP_DESCRIPTOR_COUNT);
}

// Reverses BeginnerValuesToRecord for the same fields; the WWN is shown as 16 hex digits, the
// record's eight bytes in order.
void RecordToBeginnerValues(const uint8_t* record, BeginnerPageValues& values, PhySettingsRecord* phys) {
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", unsigned(record[BR_EXPANDER_WWN_HIGH + i]));
    values.Text[ROW_WWN] = hex;
    values.Text[ROW_VENDOR] = GetText(record + BR_VENDOR_IDENT, 8);
    values.Text[ROW_PRODUCT] = GetText(record + BR_PRODUCT_IDENT, 16);
    values.Text[ROW_REVISION] = GetText(record + BR_PRODUCT_REV_LEVEL, 4);

    const uint32_t spinup = BootRecordGetU32(record, BR_SPINUP_CONTROL);
    // Example: a delay field of 62 units shows as "992".
    values.Text[ROW_SPINUP_DELAY] = std::to_string(((spinup >> kSpinupDelayShift) & kSpinupDelayMask) * kSpinupUnitMs);
    values.Choice[ROW_SPIN_NUM] = std::to_string((spinup >> kSpinNumShift) & kSpinNumMask);
    const uint32_t mode = spinup & kSpinModeMask;
    // Codes 0 and 1 both show Immediate Mode, so saving the page turns a stored 1 into 0.
    values.Choice[ROW_SPIN_MODE] = kSpinModes[mode == 3 ? 2 : mode == 2 ? 1 : 0];
    values.Choice[ROW_HIGH_PRIORITY] = kHighPriority[(spinup & kHighPriorityDisabled) ? 1 : 0];
    values.Choice[ROW_LOSS_OF_SPINUP] = kLossOfSpinup[(spinup & kClearTimerOnLoss) ? 0 : 1];

    const uint32_t enables[2] = {BootRecordGetU32(record, BR_PHY_ENABLES), BootRecordGetU32(record, BR_PHY_ENABLES + 4)};
    // Box n reads bit n % 32 of word n / 32, the same layout BeginnerValuesToRecord writes.
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n) values.PhyEnable[n] = (enables[n / 32] >> (n % 32)) & 1;
    for (int n = 0; n < PHY_SETTINGS_PHYSICAL; ++n) {
        PhySettingsRecord& phy = phys[n];
        phy.AssociatedRouteGroup = record[BR_ROUTE_GROUP + n];
        for (int f = 0; f < 4; ++f) {
            // Phys 32-35 read bits 0-3 of each map's second word.
            uint32_t w = BootRecordGetU32(record, kPhyFlagFields[f] + 4 * (n / 32));
            SetPhyFlag(phy, f, uint8_t((w >> (n % 32)) & 1));
        }
        // The record is what the page shows now: nothing edited is pending.
        phy.Changed = 0;
    }
    // Each descriptor is a 16-bit value at two-byte steps from BR_ROUTE_GROUP_DESCRIPTOR, turned
    // into its list line by RouteGroupLine.
    for (int g = 0; g < BR_ROUTE_GROUP_DESCRIPTOR_COUNT; ++g)
        values.RouteGroupLines[g] = RouteGroupLine(g, BootRecordGetU16(record, BR_ROUTE_GROUP_DESCRIPTOR + 2 * g));
}

// Boxes 36-38 count as well, so with only a target box ticked the result is 36, 37 or 38.
int FirstEnabledPhy(const BeginnerPageValues& values) {
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n)
        if (values.PhyEnable[n]) return n;
    return -1;
}

// ---- kalvexCore ----

int kalvexCore::ReadBootRecordFromPanel() {
    // The shown phy's detail controls first, so that its settings are current.
    StorePhyDetails(LastPhy);
    // When the controls cannot be read, BootRecord and ImageBuffer stay as they are.
    BeginnerPageValues values;
    if (!ReadBeginnerControls(values)) return STATUS_FAILED;
    // The page's values go over the record it shows (ImageBuffer may hold flash bytes since).
    std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
    // ImageBuffer starts as a copy of BootRecord so that bytes the page does not edit, such as the
    // safety byte, keep their values.
    BeginnerValuesToRecord(values, PhySettingsTable, BootRecord, ImageBuffer);
    std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
    return STATUS_OK;
}

// After a SEEPROM read or a text-file load: the Beginner page shows the new record (the
// controls' own overrides do nothing while another page is shown).
void kalvexCore::RefreshBootImagePage() {
    // The panel and phy settings are reset first; RecordToBeginnerValues then sets phys 0-35 from
    // the record.
    ClearBeginnerPanel();
    ResetPhySettings();
    ShowBootRecordInPanel(BootRecord);
}

void kalvexCore::ShowBootRecordInPanel(const uint8_t* record) {
    // A null record leaves the panel and the phy settings as they are.
    if (!record) return;
    BeginnerPageValues values;
    RecordToBeginnerValues(record, values, PhySettingsTable);
    ShowBeginnerControls(values);
}

bool kalvexCore::ReadBeginnerControls(BeginnerPageValues&) { return false; }

void kalvexCore::ShowBeginnerControls(const BeginnerPageValues&) {}

void kalvexCore::ClearBeginnerPanel() {}
