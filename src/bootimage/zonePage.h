// Zone-mask page: each phy's two zone-mask registers (ZONE_MASK0, ZONE_MASK1 of its
// register block) together form a 36-bit mask, one bit per phy. A set bit p turns zone
// enable off for phy p, so box p of the page shows the bit cleared.
#pragma once
#include <cstdint>
#include <string>

#include "src/device/cmnUtil.h"

// Check-box slots of the page (phys 0-35 are used).
inline constexpr int ZONE_CHECK_BOX_SLOTS = 38;
// Bits of ZONE_MASK1 that stand for phys 32-35.
inline constexpr uint32_t ZONE_MASK1_PHY_BITS = 0xF;

inline constexpr const char* ZONE_GROUP_TITLE = "Global Expander Settings";
inline constexpr const char* ZONE_COMMIT_LABEL = "Commit All Changes";
inline constexpr const char* ZONE_SAVE_QUESTION = "Save zone mask for all phys to option records in SEEPROM?";
inline constexpr const char* ZONE_SAVE_CAPTION = "Save zone mask to SEEPROM?";

// checked: PHY_COUNT boxes. A box left unchecked sets its phy's bit; bits 4-31 of mask1
// come out 0.
void ZoneMasksFromBoxes(const bool* checked, uint32_t& mask0, uint32_t& mask1);
// Box p is checked exactly when the mask bit of phy p is clear.
void ZoneBoxesFromMasks(uint32_t mask0, uint32_t mask1, bool* checked);

// Text form of a mask: "%8x" (lower-case hex, right-aligned in eight characters).
std::string ZoneMaskText(uint32_t mask);

// "Phy %d" (combo items) and "Phy %d Zone Enable" (check-box labels).
std::string ZonePhyItem(int phy);
std::string ZoneCheckBoxLabel(int phy);
