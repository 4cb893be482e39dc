// Per-phy register blocks, the broadcast block and the phy wrap/loopback test.
#pragma once
#include <cstdint>

#include "src/device/cmnUtil.h"

// kalvexCore::PhyRegisterBlocks: 256 dwords per phy, 36 phys.
inline constexpr int PHY_BLOCK_DWORDS = 256;
inline constexpr int PHY_BLOCK_WORDS = PHY_COUNT * PHY_BLOCK_DWORDS;   // 9216
static_assert(PHY_REGS_STRIDE == PHY_BLOCK_DWORDS * 4);

// Register offsets inside a per-phy block (and the broadcast block).
inline constexpr uint32_t ZONE_MASK0 = 0x148;
inline constexpr uint32_t ZONE_MASK1 = 0x14C;
inline constexpr uint32_t PHY_CONFIG_REG = 0x300;
inline constexpr uint32_t PHY_INV_DWORD_CNT = 0x318;
inline constexpr uint32_t PHY_DISP_ERROR_CNT = 0x31C;
inline constexpr uint32_t PHY_LOSS_OF_SYNC_CNT = 0x320;
inline constexpr uint32_t PHY_TEST_CLEAR_REG = 0x324;
inline constexpr uint32_t PHY_TEST_PATTERN_REG = 0x328;
inline constexpr uint32_t PHY_TEST_VALUE_REG = 0x334;
inline constexpr uint32_t PHY_TEST_PATTERN_ENABLE = 0x1890;   // ORed into the pattern code

// Global configuration registers.
inline constexpr int CONFIG_REGS_DWORDS = 71;
inline constexpr int CONFIG_PHY_ENABLE0 = 17;        // phys 0-31
inline constexpr int CONFIG_PHY_ENABLE1 = 18;        // phys 32-38
inline constexpr int CONFIG_PHY_COUNT_WORD = 65;     // bits 23-16: phys + 2

// Test modes and their control words (bit 16 set while the test is armed).
inline constexpr int PHY_TEST_EWRAP = 0;
inline constexpr int PHY_TEST_LOOPBACK = 1;
inline constexpr uint32_t PHY_TEST_CONTROL_EWRAP = 0x402100FC;
inline constexpr uint32_t PHY_TEST_CONTROL_LOOPBACK = 0x401160FC;
inline constexpr uint32_t PHY_TEST_CONTROL_ARM = 0x00010000;

// Word index in kalvexCore::PhyRegisterBlocks of a register of phy p.
constexpr int PhyBlockIndex(int phy, uint32_t regOffset) { return phy * PHY_BLOCK_DWORDS + int(regOffset / 4); }

// Message name of a test pattern code (" ALIGN", " JTPAT", ...); "" for an unknown code.
const char* PhyPatternName(uint32_t pattern);
