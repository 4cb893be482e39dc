/*
 * Converts a phy settings record to and from the text choices of its detail boxes, and builds and
 * parses the "Phy n" and route-group list texts. A route-group descriptor is one 16-bit word per
 * group in the boot record, with the size above ROUTE_GROUP_SIZE_SHIFT and the start in
 * ROUTE_GROUP_START_MASK. SetRouteGroupMask parses the decimal start and size texts, refuses
 * values that do not fit or whose range overlaps another group, and otherwise writes the
 * descriptor and returns its list line.
 */
#include "src/bootimage/phySettings.h"

#include <cstdio>

#include "src/device/BootRecord.h"

namespace {
constexpr const char* kInconsistent = "Route Table Information is inconsistant; Could not set.";
}  // namespace

std::string RouteGroupEntry(int group) {
    char text[32];
    std::snprintf(text, sizeof text, "Route Group %d", group);
    return text;
}

PhyDetailChoice PhyDetailsOf(const PhySettingsRecord& record) {
    PhyDetailChoice shown;
    // Any nonzero flag maps to entry 1 and zero maps to entry 0.
    shown.Tx = PHY_TX_ENTRIES[record.TxInverted != 0 ? 1 : 0];
    shown.Rx = PHY_RX_ENTRIES[record.RxInverted != 0 ? 1 : 0];
    // Table routing first, subtractive after it: the later one wins.
    if (record.TableRoute == 1) shown.Route = PHY_ROUTE_ENTRIES[0];
    if (record.SubtractiveRoute == 1) shown.Route = PHY_ROUTE_ENTRIES[1];
    // A group number at or above ROUTE_GROUP_COUNT becomes -1, meaning no selection.
    shown.RouteGroup = record.AssociatedRouteGroup < ROUTE_GROUP_COUNT ? record.AssociatedRouteGroup : -1;
    return shown;
}

void StorePhyDetailChoice(PhySettingsRecord& record, const PhyDetailChoice& shown) {
    // Any text other than entry 0 sets the flag to 1, the empty text of an unselected box
    // included.
    record.TxInverted = shown.Tx != PHY_TX_ENTRIES[0] ? 1 : 0;
    record.RxInverted = shown.Rx != PHY_RX_ENTRIES[0] ? 1 : 0;
    // A route text matching neither entry, such as "" from an unselected box, leaves both routing
    // flags as they were.
    if (shown.Route == PHY_ROUTE_ENTRIES[0]) {
        record.TableRoute = 1;
        record.SubtractiveRoute = 0;
    } else if (shown.Route == PHY_ROUTE_ENTRIES[1]) {
        record.TableRoute = 0;
        record.SubtractiveRoute = 1;
    }
    // A route-group choice with nothing selected keeps the group.
    if (shown.RouteGroup >= 0 && shown.RouteGroup < ROUTE_GROUP_COUNT)
        record.AssociatedRouteGroup = static_cast<uint8_t>(shown.RouteGroup);
    record.Changed = 0;
}

std::string PhySelectionEntry(int phy) {
    char text[32];
    std::snprintf(text, sizeof text, "Phy %d", phy);
    return text;
}

int PhyOfSelectionEntry(const std::string& entry) {
    int phy = -1;
    char rest = 0;
    // sscanf returns 1 only when nothing follows the number: "Phy 3" gives 3, while "Phy 3x" fills
    // rest, returns 2 and is refused.
    if (std::sscanf(entry.c_str(), "Phy %d%c", &phy, &rest) != 1) return -1;
    return phy >= 0 && phy < kalvexCore::PHY_SETTINGS_COUNT ? phy : -1;
}

std::string RouteGroupLine(int group, uint16_t descriptor) {
    char text[48];
    // %4x pads to width four with spaces, so group 1 with descriptor 0x12 reads "Group 1, Mask
    // 12".
    std::snprintf(text, sizeof text, "Group %d, Mask %4x", group, unsigned(descriptor));
    return text;
}

bool ParseRouteGroupLine(const std::string& line, int& group, uint16_t& descriptor) {
    int g = -1;
    unsigned d = 0;
    // %4x reads at most four hex digits, which is the range of a 16-bit descriptor.
    if (std::sscanf(line.c_str(), "Group %d, Mask %4x", &g, &d) != 2) return false;
    if (g < 0 || g >= ROUTE_GROUP_COUNT) return false;
    group = g;
    descriptor = static_cast<uint16_t>(d);
    return true;
}

std::string RouteGroupStartText(uint16_t descriptor) {
    char text[16];
    // %02u pads the start to two digits: 5 shows as "05".
    std::snprintf(text, sizeof text, "%02u", unsigned(descriptor & ROUTE_GROUP_START_MASK));
    return text;
}

std::string RouteGroupSizeText(uint16_t descriptor) {
    return std::to_string(unsigned(descriptor >> ROUTE_GROUP_SIZE_SHIFT));
}

// Leading blanks and tabs are skipped and digits are read up to the first non-digit: "  12ab"
// gives 12, and empty or non-numeric text gives 0.
uint32_t ParseDecimalEntry(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        // Clamping on each step keeps value at or below 0xFFFFFFFF, so value * 10 never overflows
        // 64 bits, and very long numbers read as 0xFFFFFFFF.
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

std::vector<int> RouteGroupConflicts(const uint8_t* bootRecord, int group, uint32_t start, uint32_t size) {
    std::vector<int> conflicts;
    // Ranges are half-open, from start up to start + ROUTE_GROUP_UNIT * size. A zero size is an
    // empty range and conflicts with nothing, and other groups with size 0 are skipped the same
    // way.
    if (size == 0) return conflicts;
    const uint64_t end = uint64_t(start) + uint64_t(ROUTE_GROUP_UNIT) * size;
    for (int g = 0; g < ROUTE_GROUP_COUNT; ++g) {
        if (g == group) continue;
        // Descriptors are consecutive 16-bit words, group g at BR_ROUTE_GROUP_DESCRIPTOR + 2g; the
        // group being set is excluded from the check.
        uint16_t d = BootRecordGetU16(bootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2 * g);
        uint32_t otherSize = d >> ROUTE_GROUP_SIZE_SHIFT;
        if (otherSize == 0) continue;
        uint64_t otherStart = d & ROUTE_GROUP_START_MASK;
        uint64_t otherEnd = otherStart + uint64_t(ROUTE_GROUP_UNIT) * otherSize;
        // Any overlap: also the same start and one range inside the other.
        if (start < otherEnd && otherStart < end) conflicts.push_back(g);
    }
    return conflicts;
}

// ---- kalvexCore ----

void kalvexCore::ResetPhySettings() {
    // Every record is reset to its default and given its index as PhyNumber, which ShowPhyDetails
    // uses to index the controls.
    for (int i = 0; i < PHY_SETTINGS_COUNT; ++i) {
        PhySettingsTable[i] = PhySettingsRecord{};
        PhySettingsTable[i].PhyNumber = static_cast<uint8_t>(i);
    }
}

void kalvexCore::StorePhyDetails(int) {}

int kalvexCore::SetRouteGroupMask(int group, const std::string& sizeText, const std::string& startText,
                                  std::string& line) {
    // An out-of-range group fails at once, without showing a box.
    if (group < 0 || group >= ROUTE_GROUP_COUNT) return STATUS_FAILED;
    const uint32_t size = ParseDecimalEntry(sizeText);
    const uint32_t start = ParseDecimalEntry(startText);
    kx::BoxRequest box;
    box.caption = kInconsistent;
    box.text = kInconsistent;
    box.buttons = kx::BoxButtons::Ok;
    box.icon = kx::BoxIcon::Information;
    // Values the descriptor's fields cannot hold would land in the other field.
    if (start > ROUTE_GROUP_START_MASK || size > ROUTE_GROUP_SIZE_MAX) {
        // The start must fit under ROUTE_GROUP_START_MASK and the size under ROUTE_GROUP_SIZE_MAX;
        // a value above either is refused with the inconsistency box.
        ui_->ShowBox(box);
        return STATUS_FAILED;
    }
    std::vector<int> conflicts = RouteGroupConflicts(BootRecord, group, start, size);
    // The same box is shown once per conflicting group, so two overlaps show it twice; the
    // descriptor is not written.
    for (size_t i = 0; i < conflicts.size(); ++i) ui_->ShowBox(box);
    if (!conflicts.empty()) return STATUS_FAILED;
    // Both checks above keep start and size inside their own fields, so the OR does not mix them.
    const uint16_t descriptor = static_cast<uint16_t>((size << ROUTE_GROUP_SIZE_SHIFT) | start);
    BootRecordSetU16(BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2 * group, descriptor);
    // The returned line is in the form that ParseRouteGroupLine reads back.
    line = RouteGroupLine(group, descriptor);
    return STATUS_OK;
}
