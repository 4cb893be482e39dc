/*
 * Moves expander registers one access at a time through the connection handle and runs a phy wrap
 * or loopback test. The per-phy blocks are mirrored in kalvexCore::PhyRegisterBlocks, read as one
 * contiguous range and written back phy by phy with a console check after each. PhyWrapTest stops
 * the ARM processor, enables the phys, clears and programs test registers through the broadcast
 * block, reads each phy's error counters, restores the boot record's enables and phy config, and
 * starts the processor again. It returns the number of phys with non-zero counters, or
 * STATUS_FAILED.
 */
#include "src/device/PhyBlocks.h"

#include "platform/Clock.h"
#include "src/device/BootRecord.h"
#include "src/device/kalvexCore.h"

const char* PhyPatternName(uint32_t pattern)
{
    // Codes step by 0x100; each name is padded to six characters for the log lines.
    switch (pattern) {
    case 0x000: return " ALIGN";
    case 0x100: return " JTPAT";
    case 0x200: return " LTDP ";
    case 0x300: return " HRQR ";
    case 0x400: return " LFSC ";
    case 0x500: return " SSOP ";
    case 0x600: return " COMP ";
    default: return "";
    }
}

int kalvexCore::ReadDwords(uint32_t address, int count, uint32_t* values)
{
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // Stops at the first failed access and returns its status; the words before it are already
    // filled in.
    for (int i = 0; i < count; ++i)
        if (int st = PtrConnHandle->ReadDword(address + 4 * uint32_t(i), &values[i])) return st;
    return STATUS_OK;
}

int kalvexCore::WriteDwords(uint32_t address, int count, const uint32_t* values)
{
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    for (int i = 0; i < count; ++i)
        if (int st = PtrConnHandle->WriteDword(address + 4 * uint32_t(i), values[i])) return st;
    return STATUS_OK;
}

int kalvexCore::WriteBytes(uint32_t address, int count, const uint8_t* bytes)
{
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // One address per byte, rather than four per dword.
    for (int i = 0; i < count; ++i)
        if (int st = PtrConnHandle->WriteByte(address + uint32_t(i), bytes[i])) return st;
    return STATUS_OK;
}

int kalvexCore::ReadPhyRegisterBlocks()
{
    kx::BusyCursor busy(*ui_);
    // One read covers all 36 blocks because blocks lie PHY_REGS_STRIDE apart, which equals 256
    // dwords; the busy cursor lasts the whole read.
    return ReadDwords(PHY_REGS_BASE, PHY_BLOCK_WORDS, PhyRegisterBlocks);
}

int kalvexCore::WritePhyRegisterBlocks()
{
    // Over the console a write that got no answer is lost without a word: the link check
    // is made again after each phy's block (256 writes, under a minute there), so that a bus
    // that stopped answering fails the write-back soon after; the last check ends it.
    for (int p = 0; p < PHY_COUNT; ++p) {
        // Each phy's 256 dwords go to its own block, taken from the matching slice of the array.
        const uint32_t block = PHY_REGS_BASE + uint32_t(p) * PHY_REGS_STRIDE;
        if (int st = WriteDwords(block, PHY_BLOCK_DWORDS, PhyRegisterBlocks + p * PHY_BLOCK_DWORDS)) return st;
        if (!ConsoleStillAnswers()) return STATUS_FAILED;
    }
    return STATUS_OK;
}

namespace {

// A broadcast register write: four byte writes, least significant byte first.
int WriteBroadcast(kalvexCore& core, uint32_t reg, uint32_t value)
{
    // Byte i goes to address PHY_BROADCAST_REGS + reg + i.
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return core.WriteBytes(PHY_BROADCAST_REGS + reg, 4, bytes);
}

}  // namespace

int kalvexCore::PhyWrapTest(const uint8_t* bootRecord, int mode, uint32_t pattern, uint32_t value)
{
    // The mode is checked before the processor is stopped, so a bad mode leaves it running.
    if (mode != PHY_TEST_EWRAP && mode != PHY_TEST_LOOPBACK) return STATUS_FAILED;
    if (StopArmProcessor() != 0) {
        kx::ShowPlainMessage(*ui_, "Failed to stop the ARM processor ..");
        return STATUS_FAILED;
    }
    const bool ewrap = mode == PHY_TEST_EWRAP;
    const char* patternName = PhyPatternName(pattern);
    LogMessage(LOG_INFO, "\n%s Test starts. The pattern selected is %s; ", ewrap ? "EWRAP" : "LOOPBACK", patternName);

    // Any failed access ends the test: counters read over a failing link mean nothing.
    uint32_t failedAt = 0;
    // step keeps the address of the first failed access only and turns a status into true or false
    // for the && chains.
    auto step = [&](int st, uint32_t address) {
        if (st != 0 && failedAt == 0) failedAt = address;
        return st == 0;
    };
    auto broadcast = [&](uint32_t reg, uint32_t v) {
        return step(WriteBroadcast(*this, reg, v), PHY_BROADCAST_REGS + reg);
    };

    uint32_t config[CONFIG_REGS_DWORDS] = {};
    uint32_t broadcastBlock[PHY_BLOCK_DWORDS] = {};
    const uint32_t control = ewrap ? PHY_TEST_CONTROL_EWRAP : PHY_TEST_CONTROL_LOOPBACK;
    int faulty = 0;
    // Both reads must succeed before config changes, since the whole 71-word config is written
    // back from this copy.
    bool ok = step(ReadDwords(CONFIG_REGS_BASE, CONFIG_REGS_DWORDS, config), CONFIG_REGS_BASE) &&
              step(ReadDwords(PHY_BROADCAST_REGS, PHY_BLOCK_DWORDS, broadcastBlock), PHY_BROADCAST_REGS);
    if (ok) {
        // All 32 bits of ENABLE0 and the low four of ENABLE1 enable phys 0-35.
        config[CONFIG_PHY_ENABLE0] = 0xFFFFFFFF;
        config[CONFIG_PHY_ENABLE1] = 0x0000000F;
        ok = step(WriteDwords(CONFIG_REGS_BASE, CONFIG_REGS_DWORDS, config), CONFIG_REGS_BASE);
    }
    // The device reports its phys plus 2; no more than the 36 physical phys are examined.
    int phys = int((config[CONFIG_PHY_COUNT_WORD] >> 16) & 0xFF) - 2;
    if (phys < 0) phys = 0;
    if (phys > PHY_COUNT) phys = PHY_COUNT;

    // Pattern, clear and the three error counters are zeroed on every phy, then the armed control
    // word is written.
    ok = ok && broadcast(PHY_TEST_PATTERN_REG, 0) && broadcast(PHY_TEST_CLEAR_REG, 0) &&
         broadcast(PHY_DISP_ERROR_CNT, 0) && broadcast(PHY_INV_DWORD_CNT, 0) &&
         broadcast(PHY_LOSS_OF_SYNC_CNT, 0) && broadcast(PHY_CONFIG_REG, control) &&
         broadcast(PHY_CONFIG_REG, control) && step(ReadPhyRegisterBlocks(), PHY_REGS_BASE);
    if (ok) {
        plat::Sleep(10);
        // Clearing bit 16 disarms the control word; then the pattern with its enable bits and the
        // test value are written.
        ok = broadcast(PHY_CONFIG_REG, control & ~PHY_TEST_CONTROL_ARM) &&
             broadcast(PHY_TEST_PATTERN_REG, pattern | PHY_TEST_PATTERN_ENABLE) &&
             broadcast(PHY_TEST_VALUE_REG, value);
    }
    if (ok) {
        plat::Sleep(10);
        // After 10 ms the counters of every phy are read back.
        ok = step(ReadPhyRegisterBlocks(), PHY_REGS_BASE);
    }
    if (ok) {
        for (int p = 0; p < phys; ++p) {
            uint32_t disp = PhyRegisterBlocks[PhyBlockIndex(p, PHY_DISP_ERROR_CNT)];
            uint32_t inv = PhyRegisterBlocks[PhyBlockIndex(p, PHY_INV_DWORD_CNT)];
            uint32_t sync = PhyRegisterBlocks[PhyBlockIndex(p, PHY_LOSS_OF_SYNC_CNT)];
            // A phy counts as faulty when any of its three counters is non-zero.
            if (disp == 0 && inv == 0 && sync == 0) continue;
            ++faulty;
            LogMessage(LOG_INFO,
                       "\nPhy %d failed for %s test. The pattern selected is %s;                 Error "
                       "counters are DispErrorCnt = %u InvDwordCnt = %u  LossOfSyncCnt = %u",
                       p, ewrap ? " EWRAP " : " LOOPBACK ", patternName, disp, inv, sync);
        }
        // Pattern 0 stops the test pattern on every phy.
        ok = broadcast(PHY_TEST_PATTERN_REG, 0);
    }
    // Reached only when every earlier step succeeded.
    if (ok) {
        // Restore the boot record's phy enables and control word.
        config[CONFIG_PHY_ENABLE0] = BootRecordGetU32(bootRecord, BR_PHY_ENABLES);
        config[CONFIG_PHY_ENABLE1] = BootRecordGetU32(bootRecord, BR_PHY_ENABLES + 4);
        ok = step(WriteDwords(CONFIG_REGS_BASE, CONFIG_REGS_DWORDS, config), CONFIG_REGS_BASE) &&
             broadcast(PHY_CONFIG_REG, BootRecordGetU32(bootRecord, BR_PHY_CONFIG));
    }
    if (!ok) LogMessage(LOG_ERROR, "Expander access failed near address 0x%08X; the phy test is stopped\n", failedAt);
    // The processor runs again on every way out, a stopped test included.
    if (StartArmProcessor() != 0) {
        kx::ShowPlainMessage(*ui_, "Failed to start the ARM processor ..");
        return STATUS_FAILED;
    }
    if (!ok) return STATUS_FAILED;
    if (faulty > 0) LogMessage(LOG_INFO, "Total Phys with Faults:  %d ", faulty);
    else LogMessage(LOG_INFO, "\n Test ends successfully\n");
    // 0 means every examined phy passed.
    return faulty;
}
