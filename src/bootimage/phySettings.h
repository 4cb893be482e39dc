// Phy settings and route groups of the Beginner page without the toolkit: the texts of
// the phy detail choices, the route-group list lines and the route-group range rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "src/device/kalvexCore.h"

using PhySettingsRecord = kalvexCore::PhySettingsRecord;

// Phys with polarity, routing and route-group settings (the others have an enable only).
inline constexpr int PHY_SETTINGS_PHYSICAL = 36;
inline constexpr int ROUTE_GROUP_COUNT = 10;

inline constexpr const char* PHY_TX_ENTRIES[2] = {"Tx Straight", "Tx Inverted"};
inline constexpr const char* PHY_RX_ENTRIES[2] = {"Rx Straight", "Rx Inverted"};
inline constexpr const char* PHY_ROUTE_ENTRIES[2] = {"Table/Direct", "Subtractive"};
// "Route Group %d" for 0-9.
std::string RouteGroupEntry(int group);

// What the detail choices of a phy show: entry texts ("" none) and the route-group index
// (-1 none).
struct PhyDetailChoice {
    std::string Tx;
    std::string Rx;
    std::string Route;
    int RouteGroup = -1;
};
// The selections the detail area shows for a record.
PhyDetailChoice PhyDetailsOf(const PhySettingsRecord& record);
// Takes shown selections into a record and clears its Changed flag.
void StorePhyDetailChoice(PhySettingsRecord& record, const PhyDetailChoice& shown);

// "Phy %d", and back (-1 for any other text).
std::string PhySelectionEntry(int phy);
int PhyOfSelectionEntry(const std::string& entry);

// "Group %d, Mask %4x", and back: false when the line does not parse.
std::string RouteGroupLine(int group, uint16_t descriptor);
bool ParseRouteGroupLine(const std::string& line, int& group, uint16_t& descriptor);
// The "Table Offset" ("%02d" of the start) and "Table Size" (decimal) texts.
std::string RouteGroupStartText(uint16_t descriptor);
std::string RouteGroupSizeText(uint16_t descriptor);
// Leading decimal digits after blanks; no digits gives 0; saturates at 0xFFFFFFFF.
uint32_t ParseDecimalEntry(const std::string& text);
// The other groups (sizes not 0, descriptors big-endian in bootRecord) whose ranges
// overlap [start, start + 64 * size); none when size is 0.
std::vector<int> RouteGroupConflicts(const uint8_t* bootRecord, int group, uint32_t start, uint32_t size);
