// NOR flash driver: flash byte k is expander byte FLASH_WINDOW_BASE + k, one link access
// per flash bus cycle. Identifies the part (CFI query, else known JEDEC ids), lays the ten
// regions over its sectors and erases, programs and reads them with the AMD or Intel
// command set. A procedural module with process-wide state.
#pragma once
#include <cstdint>

#include "src/device/CIOConnection.h"
#include "src/device/UserInterface.h"

// Driver result codes.
inline constexpr int FLASH_OK = 0;
inline constexpr int FLASH_INTEL_FAILED = 1;        // status error bits, no ready, failed access
inline constexpr int FLASH_NOT_IDENTIFIED = 3;
inline constexpr int FLASH_ERASE_FAILED = 4;        // a sector not erased, or no such region
inline constexpr int FLASH_BAD_RANGE = 6;           // count 0 or beyond the region
inline constexpr int FLASH_NO_REGION = 7;
inline constexpr int FLASH_AMD_FAILED = 8;          // DQ5 while DQ6 toggles, no completion, failed access
inline constexpr int FLASH_BAD_LAYOUT = 10;         // size not 2/4 MB, 80 or more sectors, regions do not fit
inline constexpr int FLASH_BAD_ALIGNMENT = 11;      // a region off a 64 KB boundary
inline constexpr int FLASH_LINK_ERROR = 12;         // a read of the region failed on the link

inline constexpr int FLASH_REGION_COUNT = 10;
inline constexpr int FLASH_MAX_SECTORS = 80;
inline constexpr uint32_t FLASH_COMMAND_SET_AMD = 0;
inline constexpr uint32_t FLASH_COMMAND_SET_INTEL = 1;
// Region number that names no region.
inline constexpr uint32_t FLASH_REGION_NONE = 10;

// Fixed region sizes by id.
inline constexpr uint32_t FlashRegionSizes[FLASH_REGION_COUNT] = {
    0x40000, 0x40000, 0x40000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000};

struct FlashRegion {
    uint32_t Size = 0;
    uint32_t Id = 0;
    uint8_t FirstSector = 0;
    uint8_t SectorCount = 0;
};

// Erase-block layout of a part.
struct FlashBlockGroup {
    uint32_t BlockSize;
    uint32_t BlockCount;
};
struct FlashPartDesc {
    uint32_t Size = 0;
    uint16_t GroupCount = 0;
    uint16_t CommandSet = 0;   // 1 Intel, 0 AMD
    FlashBlockGroup Groups[8] = {};
};

struct FlashKnownPart {
    uint8_t ManufacturerId;
    uint8_t DeviceId;
    FlashPartDesc Part;
};
inline constexpr int FLASH_KNOWN_PART_COUNT = 4;
extern const FlashKnownPart FlashKnownParts[FLASH_KNOWN_PART_COUNT];

// Module state.
extern CIOConnection* FlashConnection;           // not owned
extern kx::TextWindowRef* FlashLogCtrlRef;       // the main window's log-window member
extern uint32_t FlashCommandSet;
extern uint8_t FlashSizeMB;
extern uint8_t FlashSectorShift[FLASH_MAX_SECTORS];
extern uint8_t FlashSectorCount;                 // sectors of the identified part
extern FlashRegion FlashRegionTable[FLASH_REGION_COUNT];
extern bool FlashReady;                          // the last FlashInit succeeded
// Status reads a completion wait makes before it gives up.
extern uint32_t FlashWaitPollLimit;              // 0x400000
// ... and the time after which it gives up (platform clock).
inline constexpr uint64_t FLASH_WAIT_TIMEOUT_MS = 30000;
// Erase commands a sector gets before its erase counts as failed, and program commands a
// byte gets.
inline constexpr int FLASH_ERASE_ATTEMPTS = 3;
inline constexpr int FLASH_PROGRAM_ATTEMPTS = 3;

void FlashSetConnection(CIOConnection* connection);
int FlashInit();
int FlashReadRegion(uint8_t* buffer, uint32_t region, uint32_t offset, uint32_t count);
// Programs the bytes; one whose data is 0xFF gets no command and must read erased.
int FlashWriteRegion(const uint8_t* data, uint32_t region, uint32_t offset, uint32_t count);
// began, when given, says whether a sector erase command went out in full (before that
// the flash is as it was).
int FlashEraseRegion(uint32_t region, bool* began = nullptr);

// One flash byte; the link status is not examined (a failed read gives 0xFF).
uint8_t FlashReadByte(uint32_t offset);
void FlashWriteByte(uint32_t offset, uint8_t value);
// The same with the link status: 0 or the link's failure.
int FlashReadByteStatus(uint32_t offset, uint8_t* value);
int FlashWriteByteStatus(uint32_t offset, uint8_t value);
int FlashReadDwordStatus(uint32_t offset, uint32_t* value);

// Byte offset of sector n of the identified part.
uint32_t FlashSectorOffset(uint32_t sector);
// Region lookup and range check: 0, 6 or 7; base out on success.
int FlashCheckRange(uint32_t region, uint32_t offset, uint32_t count, uint32_t* base);
// Leaves any command mode.
void FlashReadArrayMode();
// Completion wait of the current command set at flash offset a, for a program of data or
// an erase (data 0xFF): 0, 1 (Intel) or 8 (AMD); an AMD part is done once the byte reads
// data. sawBusy, when given, says whether a status read showed the part still at work.
int FlashWaitDone(uint32_t a, uint8_t data = 0xFF, bool* sawBusy = nullptr);
// Identification steps; true when the part was described.
bool FlashCfiQuery(FlashPartDesc& part);
bool FlashJedecIdQuery(FlashPartDesc& part);
