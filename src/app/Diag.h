// The diagnostics suite: seven hardware tests of the expander behind the current link,
// run in box order on a page thread. The tests are kalvexCore methods (kalvexCore.h,
// section "diagnostics, event log"); this header holds their tables and the thread.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/Sync.h"

class kalvexCore;

inline constexpr int DIAG_TEST_COUNT = 7;
// Bit i of a ticked-box mask stands for box i.
inline constexpr unsigned DIAG_FLASH = 1u << 0;
inline constexpr unsigned DIAG_RAM = 1u << 1;
inline constexpr unsigned DIAG_IIC = 1u << 2;
inline constexpr unsigned DIAG_SEEPROM = 1u << 3;
inline constexpr unsigned DIAG_PHY = 1u << 4;
inline constexpr unsigned DIAG_FIRMWARE = 1u << 5;
inline constexpr unsigned DIAG_SEEPROM_CHECKSUM = 1u << 6;

// Check-box labels of the page, in test order.
extern const char* const DiagTestLabels[DIAG_TEST_COUNT];

// Patterns of the RAM and SEEPROM tests; the flash test uses the fifth.
inline constexpr int DIAG_PATTERN_COUNT = 6;
inline constexpr uint32_t DiagPatterns[DIAG_PATTERN_COUNT] = {0x00001FFF, 0xFFFFFFFF, 0x5A5A5A5A,
                                                              0xA5A5A5A5, 0x55FFAA00, 0x00000000};
inline constexpr uint32_t DIAG_FLASH_PATTERN = DiagPatterns[4];

// Flash backup of the flash test: flash offsets 0 .. 0x10FFFF (regions 0-7).
inline constexpr const char* DIAG_FLASH_BACKUP_FILE = "flashFile.bin";
inline constexpr uint32_t DIAG_FLASH_BACKUP_SIZE = 0x110000;
inline constexpr int DIAG_FLASH_REGIONS = 8;
inline constexpr uint32_t DIAG_FLASH_PIECE = 0x10000;   // restore piece

// RAM test range: expander addresses 4 .. 0x7FF8 (address 0 and 0x7FFC untouched).
inline constexpr uint32_t DIAG_RAM_FIRST = 4;
inline constexpr uint32_t DIAG_RAM_END = 0x7FFC;
inline constexpr uint32_t DIAG_RAM_PROGRESS_WAIT_MS = 100;

// SEEPROM pattern buffer (the whole SEEPROM at most).
inline constexpr int DIAG_SEEPROM_PATTERN_SIZE = 8192;

// The diagnostics thread's body: RunDiagnostics of the window with the ticked boxes.
uint32_t DiagnosticsThreadProc(kalvexCore* window, unsigned ticked);
// Starts it on a new page thread (never joined); onEnd, if given, runs on that thread
// once the run is over. Null when the thread could not be made.
plat::ThreadHandle StartDiagnosticsThread(kalvexCore* window, unsigned ticked, std::function<void()> onEnd);
