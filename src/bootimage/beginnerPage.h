// The Beginner page without the toolkit: its field table, the entries of its choices and
// the mapping between the page's values and the 220-byte boot record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "src/device/BootRecord.h"
#include "src/device/kalvexCore.h"

using PhySettingsRecord = kalvexCore::PhySettingsRecord;

inline constexpr int BEGINNER_FIELD_COUNT = 11;
// Phy enable boxes: phys 0-35, then the SSP, STP and SMP target enables.
inline constexpr int BEGINNER_PHY_BOXES = 39;

// Control kinds and display formats of the field table.
inline constexpr uint8_t SIMPLE_CONTROL_TEXT = 0;
inline constexpr uint8_t SIMPLE_CONTROL_CHOICE = 1;
inline constexpr uint8_t SIMPLE_CONTROL_PHY_ENABLES = 2;
inline constexpr uint8_t SIMPLE_FORMAT_ASCII = 0;
inline constexpr uint8_t SIMPLE_FORMAT_HEX = 1;
inline constexpr uint8_t SIMPLE_FORMAT_DECIMAL = 2;

struct SimpleFieldDesc {
    char Label[35];
    uint8_t ByteSize;      // of the field in the boot record
    uint8_t ControlKind;
    uint8_t Format;
};
extern const SimpleFieldDesc BeginnerFieldTable[BEGINNER_FIELD_COUNT];

// Rows of the table (row 0, the safety byte, has no control on the page).
inline constexpr int ROW_WWN = 1;
inline constexpr int ROW_VENDOR = 2;
inline constexpr int ROW_PRODUCT = 3;
inline constexpr int ROW_REVISION = 4;
inline constexpr int ROW_SPINUP_DELAY = 5;
inline constexpr int ROW_SPIN_NUM = 6;
inline constexpr int ROW_SPIN_MODE = 7;
inline constexpr int ROW_HIGH_PRIORITY = 8;
inline constexpr int ROW_LOSS_OF_SPINUP = 9;
inline constexpr int ROW_PHY_ENABLES = 10;

// Characters a text row takes: two per byte (hex), 5 (decimal) or the byte size (ASCII).
int SimpleFieldMaxLength(const SimpleFieldDesc& row);
// Entries of the choice rows 6-9, in order; empty for the other rows.
std::vector<std::string> SimpleChoiceEntries(int row);
// Labels of the phy enable boxes ("Phy %d Enable", then the three target enables).
std::string PhyEnableLabel(int box);

// Flash region choice.
inline constexpr const char* REGION_BOOT_LOADER = "BOOT LOADER REGION";
inline constexpr const char* REGION_FIRMWARE = "FIRMWARE REGION";

// The values of the page's controls.
struct BeginnerPageValues {
    std::string Text[BEGINNER_FIELD_COUNT];     // text rows 1-5
    std::string Choice[BEGINNER_FIELD_COUNT];   // choice rows 6-9: the entry shown ("" none)
    bool PhyEnable[BEGINNER_PHY_BOXES] = {};
    // Record to page only: the ten route-group list lines.
    std::string RouteGroupLines[BR_ROUTE_GROUP_DESCRIPTOR_COUNT];
};

// The largest delay the 10-bit SpinupDelay field holds, in ms (1023 units of 16 ms).
inline constexpr uint32_t SPINUP_DELAY_MAX_MS = 1023 * 16;

// Page to record: writes the page's fields and the phy settings of phys 0-35 into record
// (220 bytes, changed in place); the route-group descriptors come from bootRecord.
void BeginnerValuesToRecord(const BeginnerPageValues& values, const PhySettingsRecord* phys,
                            const uint8_t* bootRecord, uint8_t* record);
// Record to page: the values to show and the phy settings of phys 0-35.
void RecordToBeginnerValues(const uint8_t* record, BeginnerPageValues& values, PhySettingsRecord* phys);
// The lowest phy whose box is ticked; -1 for none.
int FirstEnabledPhy(const BeginnerPageValues& values);

