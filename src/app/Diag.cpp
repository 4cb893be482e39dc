// The diagnostics suite: flash, RAM, I2C buses, SEEPROM, phy wrap, firmware validity and
// boot-record checksum, each 0 (passed) or -1 (failed), all reported in the page's log.
#include "src/app/Diag.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileWriter.h"
#include "src/app/flashMaintenance.h"
#include "src/device/FirmwareImage.h"
#include "src/device/FlashDriver.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"

const char* const DiagTestLabels[DIAG_TEST_COUNT] = {
    "Flash Diagnostic", "Ram Diagnostic", "IIC Diagnostics(Bus Idle test)", "Seeprom Diagnostic",
    "Phy Test", "Firmware Validity Test", "Seeprom Checksum Test"};

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Logs "%d   " each time the integer percentage of done / total rises.
class PercentShown {
public:
    explicit PercentShown(kalvexCore& core) : core_(core) {}
    // True when a new percentage was shown.
    bool Update(uint64_t done, uint64_t total) {
        if (total == 0) return false;
        int p = int(done * 100 / total);
        if (p <= last_) return false;
        last_ = p;
        core_.LogMessage(LOG_PLAIN, "%d   ", p);
        return true;
    }
private:
    kalvexCore& core_;
    int last_ = 0;
};

// Bases of the flash regions 0-7 that the flash test backs up, tests and restores.
constexpr uint32_t kRegionBases[DIAG_FLASH_REGIONS] = {0x000000, 0x040000, 0x080000, 0x0C0000,
                                                       0x0D0000, 0x0E0000, 0x0F0000, 0x100000};
// Pattern-tested bytes per region: half of each 256 KB region, all of each 64 KB one.
constexpr uint32_t PatternTestSize(int region) { return region < 3 ? 0x20000 : 0x10000; }

struct DiagRow {
    const char* start;
    int (kalvexCore::*test)();
    const char* passed;
    const char* failed;
};
const DiagRow kRows[DIAG_TEST_COUNT] = {
    {"Performing Flash Test...\n", &kalvexCore::FlashTest, "Flash Diagnostic successful...\n",
     "Flash Diagnostic failed !!...\n"},
    {"Performing RAM Test...\n", &kalvexCore::RamTest, "RAM Diagnostic successful...\n",
     "RAM Diagnostic failed !!...\n"},
    {"Performing IIC bus test...\n", &kalvexCore::I2cBusTest, "IIC Bus Diagnostic successful...\n",
     "IIC Bus Diagnostic failed !!...\n"},
    {"Performing Seeprom test...\n", &kalvexCore::SeepromPatternTest, "SEEPROM Diagnostic successful...\n",
     "SEEPROM Diagnostic failed !!...\n"},
    {"Performing Phy Test...\n", &kalvexCore::PhyTest, "PHY Diagnostic successful...\n",
     "PHY Diagnostic failed !!...\n"},
    {"Performing Firmware Validity Test...\n", &kalvexCore::FirmwareValidityTest,
     "Firmware validity test successful...\n", "Firmware validity test failed !!...\n"},
    {"Performing Seeprom Checksum Test...\n", &kalvexCore::SeepromChecksumTest,
     "SEEPROM Checksum test successful...\n", "SEEPROM Checksum test failed !!...\n"},
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, size_t expected) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data.assign(expected, 0);
    size_t got = std::fread(data.data(), 1, expected, f);
    bool more = std::fgetc(f) != EOF;
    std::fclose(f);
    return got == expected && !more;
}

// The flash backup: saved as every file is (plat::FileWriter), then read back, so that
// the flash is only erased with a backup that can be restored.
class BackupFile {
public:
    BackupFile() : final_(DIAG_FLASH_BACKUP_FILE) { open_ = file_.Open(final_); }
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    bool IsOpen() const { return open_; }
    bool Commit(const std::vector<uint8_t>& data) {
        if (!open_ || !file_.Commit(data.data(), data.size())) return false;
        std::vector<uint8_t> check;
        return ReadWholeFile(final_, check, data.size()) && check == data;
    }

private:
    std::string final_;
    plat::FileWriter file_;
    bool open_ = false;
};

// This expander's slot at its image base (the rule WriteSeepromImage holds every image
// to): what the SEEPROM pattern test may write there and what an image put back may hold.
// 0 when the base or the vectors cannot be read.
int SeepromSlotLength(kalvexCore& core) {
    int end = 0;
    int base = core.GetSeepromImageSlot(&end);
    return IsSeepromImageBase(base) ? end - base : 0;
}

// The flash test's restore of region r read back and compared with the backup, as a
// download's verification does: the first differences are listed. true when it reads as
// the backup.
bool ReadsBackAsRestored(kalvexCore& core, int r, const std::vector<uint8_t>& backup) {
    const uint32_t base = kRegionBases[r];
    std::vector<uint8_t> back(DIAG_FLASH_PIECE);
    int failures = 0;
    for (uint32_t off = 0; off < FlashRegionSizes[r]; off += DIAG_FLASH_PIECE) {
        if (FlashReadRegion(back.data(), FlashRegionIndex(base), off, DIAG_FLASH_PIECE) != FLASH_OK) return false;
        for (uint32_t i = 0; i < DIAG_FLASH_PIECE; ++i) {
            const uint32_t a = base + off + i;
            if (back[i] == backup[a]) continue;
            core.LogMessage(LOG_WARNING, "VERIFICATION FAILED: Address: 0x%08X  Got: 0x%08X  Expecting: 0x%08X\n\n",
                            unsigned(a), unsigned(back[i]), unsigned(backup[a]));
            if (++failures == VERIFY_FAILURES_LISTED) {
                core.LogMessage(LOG_INFO, "%d failures in content verification\nshown here\n\n", failures);
                return false;
            }
        }
    }
    // Over the console a read that got no answer gives all ones, as erased bytes do.
    return failures == 0 && core.ConsoleStillAnswers();
}

// The end of a test that halted the processor: it runs again, started or (byReset)
// reset, with the test's end lines. false when that failed.
bool RunAfterTest(kalvexCore& core, bool byReset = false) {
    core.LogMessage(LOG_INFO, byReset ? "\n Resetting the ARM processor...." : "\nStarting the ARM processor....");
    if ((byReset ? core.ResetArmProcessor() : core.StartArmProcessor()) != 0) {
        core.LogMessage(LOG_INFO, byReset ? "\nResetting the ARM processor failed !!!...."
                                          : "\nStarting the ARM processor failed !!!....");
        return false;
    }
    core.LogMessage(LOG_INFO, "\nDone....");
    return true;
}

}  // namespace

// ---- the run ----

void kalvexCore::RunDiagnostics(unsigned ticked) {
    ConnVerified = false;
    ui_->EnablePageControls(false);
    {
        kx::BusyCursor busy(*ui_);
        for (int i = 0; i < DIAG_TEST_COUNT; ++i) {
            if (!(ticked & (1u << i))) continue;
            const DiagRow& row = kRows[i];
            LogMessage(LOG_INFO, "%s", row.start);
            int result = (this->*row.test)();
            LogMessage(LOG_INFO, "%s", result == 0 ? row.passed : row.failed);
        }
    }
    ui_->EnablePageControls(true);
}

uint32_t DiagnosticsThreadProc(kalvexCore* window, unsigned ticked) {
    KX_ASSERT_NOT_NULL(window);
    window->RunDiagnostics(ticked);
    return 0;
}

plat::ThreadHandle StartDiagnosticsThread(kalvexCore* window, unsigned ticked, std::function<void()> onEnd) {
    return plat::CreateThread([window, ticked, onEnd = std::move(onEnd)]() -> uint32_t {
        uint32_t code = DiagnosticsThreadProc(window, ticked);
        if (onEnd) onEnd();
        return code;
    });
}

// ---- steps borrowed from the flash maintenance and the SEEPROM transfers ----

void kalvexCore::DiagChipErase() { EraseFlash(); }

int kalvexCore::DiagSaveSeepromImage() { return SaveSeepromToBinaryFile(); }

int kalvexCore::DiagLoadSeepromImage() { return DownloadBinaryFileToSeeprom(); }

int kalvexCore::DiagWriteFlashRegion(uint32_t base, uint32_t offset, const uint8_t* data, uint32_t count) {
    if (!data) return STATUS_FAILED;
    return FlashWriteRegion(data, FlashRegionIndex(base), offset, count) == FLASH_OK ? STATUS_OK : STATUS_FAILED;
}

// ---- the tests ----

int kalvexCore::FlashTest() {
    LogMessage(LOG_INFO, "Halting the ARM processor....\n");
    if (StopArmProcessor() != 0) {
        LogMessage(LOG_INFO, "Halting the ARM processor failed !!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Done....\n");

    if (FlashInit() != FLASH_OK) {
        LogMessage(LOG_INFO, "Flash Initialization failed\n");
        RunAfterTest(*this, true);   // nothing was touched
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Size of flash = %d MB \n", int(FlashSizeMB));

    // Back up regions 0-7; without a complete backup the flash is left alone.
    LogMessage(LOG_INFO, "Reading the first 8 regions of flash into a file...\n");
    std::vector<uint8_t> backup(DIAG_FLASH_BACKUP_SIZE);
    bool backedUp = true;
    {
        BackupFile file;
        if (!file.IsOpen()) {
            LogMessage(LOG_ERROR, "Could not write the flash backup file %s\n", DIAG_FLASH_BACKUP_FILE);
            backedUp = false;
        } else {
            LogMessage(LOG_INFO, "Percent Done: \n");
            kx::BusyCursor busy(*ui_);
            PercentShown percent(*this);
            for (uint32_t i = 0; i < DIAG_FLASH_BACKUP_SIZE; ++i) {
                // A byte the link did not deliver would make a backup that restores garbage.
                if (FlashReadByteStatus(i, &backup[i]) != 0) {
                    LogMessage(LOG_ERROR, "Could not read flash byte 0x%06X\n", unsigned(i));
                    backedUp = false;
                    break;
                }
                percent.Update(i + 1, DIAG_FLASH_BACKUP_SIZE);
            }
            if (backedUp && !file.Commit(backup)) {
                LogMessage(LOG_ERROR, "Could not write the flash backup file %s\n", DIAG_FLASH_BACKUP_FILE);
                backedUp = false;
            }
            LogMessage(LOG_INFO, "\n\n");
        }
    }

    bool faults = false;
    bool restoreFailed = false;
    if (backedUp) {
        DiagChipErase();
        // The chip erase resets the processor: halted again, it does not run from the
        // erased flash while the test programs it. One that does not halt gets nothing
        // programmed: the flash stays erased, its regions kept in the backup file.
        if ((LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) && StopArmProcessor() != 0) {
            LogMessage(LOG_INFO, "Halting the ARM processor failed !!!....\n");
            LogMessage(LOG_ERROR, "The flash was not written back. Its first 8 regions are saved in %s\n",
                       DIAG_FLASH_BACKUP_FILE);
            return STATUS_FAILED;
        }

        kx::BoxRequest question;
        question.caption = ui_->Translate("Flash Diagnostic");
        question.text = "Do you want to do a Pattern Test (the test will be very slow and time taking)?";
        question.buttons = kx::BoxButtons::YesNo;
        question.icon = kx::BoxIcon::Question;
        if (ui_->ShowBox(question) == kx::BoxAnswer::Yes) {
            uint8_t pattern[4];
            PutLe32(pattern, DIAG_FLASH_PATTERN);
            for (int r = 0; r < DIAG_FLASH_REGIONS; ++r) {
                LogMessage(LOG_INFO, "Pattern Test for region %d\n", r + 1);
                int regionFaults = 0;
                {
                    kx::BusyCursor busy(*ui_);
                    const uint32_t base = kRegionBases[r];
                    const uint32_t dwords = PatternTestSize(r) / 4;
                    EraseFlashImageRegion(base);
                    LogMessage(LOG_INFO, "Writing Pattern 1\n\tPercent Done: ");
                    PercentShown written(*this);
                    for (uint32_t d = 0; d < dwords; ++d) {
                        DiagWriteFlashRegion(base, d * 4, pattern, 4);
                        written.Update(d + 1, dwords);
                    }
                    LogMessage(LOG_INFO, "\nReading back the whole region\n\nPercent Done: ");
                    PercentShown read(*this);
                    for (uint32_t d = 0; d < dwords; ++d) {
                        uint8_t got[4];
                        if (FlashReadRegion(got, FlashRegionIndex(base), d * 4, 4) != FLASH_OK ||
                            Le32(got) != DIAG_FLASH_PATTERN)
                            ++regionFaults;
                        read.Update(d + 1, dwords);
                    }
                }
                LogMessage(LOG_INFO, "Pattern Test: Faults found = %d in Region %d\n", regionFaults, r + 1);
                if (regionFaults) faults = true;
                char more[96];
                std::snprintf(more, sizeof more, "Pattern Test for Region %d Complete. Do you want to continue?",
                              r + 1);
                question.text = more;
                if (ui_->ShowBox(question) != kx::BoxAnswer::Yes) break;
            }
        }

        // Restore regions 0-7 from the backup file (the copy in memory if the file has gone).
        LogMessage(LOG_INFO, "\nWriting Back to the Flash");
        std::vector<uint8_t> restore;
        if (!ReadWholeFile(DIAG_FLASH_BACKUP_FILE, restore, DIAG_FLASH_BACKUP_SIZE)) {
            LogMessage(LOG_WARNING, "Could not read %s; restoring the copy taken before the test\n",
                       DIAG_FLASH_BACKUP_FILE);
            restore = backup;
        }
        {
            kx::BusyCursor busy(*ui_);
            LogMessage(LOG_INFO, "Sleeping 5 seconds\n");
            plat::Sleep(5000);
            for (int r = 0; r < DIAG_FLASH_REGIONS; ++r) {
                const uint32_t base = kRegionBases[r];
                bool ok = EraseFlashImageRegion(base) == 0;
                for (uint32_t off = 0; ok && off < FlashRegionSizes[r]; off += DIAG_FLASH_PIECE)
                    ok = DiagWriteFlashRegion(base, off, restore.data() + base + off, DIAG_FLASH_PIECE) == 0;
                if (ok) ok = ReadsBackAsRestored(*this, r, restore);
                if (!ok) {
                    LogMessage(LOG_ERROR, "Could not restore flash region %d from %s\n", r + 1,
                               DIAG_FLASH_BACKUP_FILE);
                    restoreFailed = true;
                }
            }
            LogMessage(LOG_INFO, "\n\n");
        }
    }

    if (!RunAfterTest(*this, true)) return STATUS_FAILED;
    return backedUp && !faults && !restoreFailed ? STATUS_OK : STATUS_FAILED;
}

int kalvexCore::RamTest() {
    LogMessage(LOG_INFO, "\nHalting the ARM processor....");
    if (StopArmProcessor() != 0) {
        LogMessage(LOG_INFO, "\nHalting the ARM processor failed !!!...");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "\nDone....");

    KX_ASSERT_NOT_NULL(PtrConnHandle);
    bool faults = false;
    for (int i = 0; i < DIAG_PATTERN_COUNT; ++i) {
        const uint32_t p = DiagPatterns[i];
        // A word whose write or read failed counts as a fault, like one that reads wrong.
        std::vector<bool> failed((DIAG_RAM_END - DIAG_RAM_FIRST) / 4, false);
        LogMessage(LOG_INFO, "\nWriting Pattern %d \n\tPercent Done:", i + 1);
        PercentShown written(*this);
        for (uint32_t a = DIAG_RAM_FIRST; a < DIAG_RAM_END; a += 4) {
            if (PtrConnHandle->WriteDword(a, p) != 0) failed[(a - DIAG_RAM_FIRST) / 4] = true;
            if (written.Update(a, DIAG_RAM_END)) plat::Sleep(DIAG_RAM_PROGRESS_WAIT_MS);
        }
        LogMessage(LOG_INFO, "\nReading back the Ram\n\tPercent Done: ");
        PercentShown read(*this);
        int count = 0;
        for (uint32_t a = DIAG_RAM_FIRST; a < DIAG_RAM_END; a += 4) {
            uint32_t v = 0;
            bool bad = PtrConnHandle->ReadDword(a, &v) != 0 || v != p || failed[(a - DIAG_RAM_FIRST) / 4];
            if (bad) ++count;
            if (read.Update(a, DIAG_RAM_END)) plat::Sleep(DIAG_RAM_PROGRESS_WAIT_MS);
        }
        LogMessage(LOG_INFO, "\nPattern %d(%08x): %d Faults", i + 1, p, count);
        if (count > 0) faults = true;
    }

    LogMessage(LOG_INFO, "\n Resetting the ARM processor....");
    if (ResetArmProcessor() != 0) {
        LogMessage(LOG_INFO, "\nResetting the ARM processor failed !!!....");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "\nDone....");
    return faults ? STATUS_FAILED : STATUS_OK;
}

int kalvexCore::SeepromPatternTest() {
    auto halt = [this] {
        LogMessage(LOG_INFO, "\nHalting the ARM processor....");
        if (StopArmProcessor() != 0) {
            LogMessage(LOG_INFO, "\nHalting the ARM processor failed !!!....");
            return false;
        }
        LogMessage(LOG_INFO, "\nDone....");
        return true;
    };
    if (!halt()) return STATUS_FAILED;

    // The patterns overwrite the image: without a backup to restore they are not written,
    // and the processor runs on with the SEEPROM as it was.
    if (DiagSaveSeepromImage() != 0) {
        LogMessage(LOG_ERROR, "The SEEPROM image was not saved to a file. Pattern test not done\n");
        RunAfterTest(*this);
        return STATUS_FAILED;
    }
    // The save runs the processor again at its end: halted once more, it does not run
    // while the patterns overwrite its image.
    if ((LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) && !halt()) return STATUS_FAILED;

    // The patterns take the image's place in this expander's slot: an image that could not
    // go back whole after them is not overwritten at all. One that fits the slot fits what
    // the in-band link writes as well (a slot is at most 8128 bytes).
    const int slot = SeepromSlotLength(*this);
    if (slot > 0 && ImageLength > slot) {
        const std::string text = SeepromSlotRefusal(ImageLength, slot) +
                                 "The saved image could not be put back after the patterns: no pattern is written.\n";
        ShowMessageBox(ui_, MSG_ERROR, "%s", text.c_str());
        LogMessage(LOG_ERROR, "%s", text.c_str());
        RunAfterTest(*this);
        return STATUS_FAILED;
    }

    int result = STATUS_OK;
    {
        kx::BusyCursor busy(*ui_);
        const int length = slot < DIAG_SEEPROM_PATTERN_SIZE ? slot : DIAG_SEEPROM_PATTERN_SIZE;
        if (length < BOOT_RECORD_SIZE) {
            LogMessage(LOG_ERROR, "Pattern Write to SEEPROM failed\n");
            result = STATUS_FAILED;
        } else {
            std::vector<uint8_t> pattern(static_cast<size_t>(length)), readBack(pattern.size());
            for (int i = 0; i < DIAG_PATTERN_COUNT; ++i) {
                const uint32_t p = DiagPatterns[i];
                LogMessage(LOG_INFO, "\nWriting pattern %d(%08x) on the SEEPROM", i + 1, p);
                for (size_t k = 0; k + 4 <= pattern.size(); k += 4) PutLe32(&pattern[k], p);
                // The write sets the image checksums in the buffer and verifies what it wrote.
                int st = WriteSeepromImage(pattern.data(), length);
                if (st != 0) {
                    LogMessage(LOG_ERROR, "Pattern Write to SEEPROM failed\n");
                    result = STATUS_FAILED;
                    if (st == STATUS_FAILED) break;
                    continue;
                }
                // Read the bytes back as written, without parsing them as an image.
                int base = GetSeepromImageBase();
                if (!IsSeepromImageBase(base) || SeepromReadBytes(readBack.data(), uint32_t(base), length) != 0) {
                    result = STATUS_FAILED;
                    break;
                }
                int differing = 0;
                for (size_t k = 0; k < pattern.size(); ++k)
                    if (pattern[k] != readBack[k]) ++differing;
                if (differing) {
                    LogMessage(LOG_INFO, "nPattern %d(%08x): %d Faults", i + 1, p, differing);
                    result = STATUS_FAILED;
                }
            }
        }
    }
    if (DiagLoadSeepromImage() != 0) result = STATUS_FAILED;
    return result;
}

int kalvexCore::PhyTest() {
    if ((LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) && !CheckConnection()) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);
    ReadPhyRegisterBlocks();
    // The option records may fail to parse; the boot record is what the test needs.
    int length = 0;
    ReadSeepromImage(ImageBuffer, &length);
    if (length != BOOT_RECORD_SIZE) {
        LogMessage(LOG_ERROR, "Could not read the boot record from the SEEPROM\n");
        return STATUS_FAILED;
    }
    uint8_t record[BOOT_RECORD_SIZE];
    std::memcpy(record, ImageBuffer, BOOT_RECORD_SIZE);

    int result = STATUS_OK;
    for (uint32_t pattern = 0x000; pattern <= 0x600; pattern += 0x100) {
        if (PhyWrapTest(record, PHY_TEST_LOOPBACK, pattern, 0) != 0) result = STATUS_FAILED;
        if (PhyWrapTest(record, PHY_TEST_EWRAP, pattern, 0) != 0) result = STATUS_FAILED;
    }
    return result;
}

int kalvexCore::FirmwareValidityTest() {
    LogMessage(LOG_INFO, "Halting the ARM processor....\n");
    if (StopArmProcessor() != 0) {
        LogMessage(LOG_INFO, "Halting the ARM processor failed !!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Done....\n");
    if (FlashInit() != FLASH_OK) {
        LogMessage(LOG_INFO, "Flash Initialization failed !! \n");
        RunAfterTest(*this);   // nothing was read
        return STATUS_FAILED;
    }

    static const char* const banners[3] = {"\n#############\nBOOT LOADER Region\n",
                                           "\n#############\nCURRENT Region\n",
                                           "\n#############\nBACKUP Region\n"};
    int result = STATUS_OK;
    bool readFailed = false;   // after a failed read, regions are read no further than their header
    auto failRead = [&] {
        LogMessage(LOG_INFO, "\nFlash Read failed\n");
        result = STATUS_FAILED;
        readFailed = true;
    };
    // Over the console a bus that stopped answering reads as all ones: a region is found
    // at fault only once the link check passes again, else its read failed.
    auto consoleLost = [&] {
        if (ConsoleStillAnswers()) return false;
        failRead();
        return true;
    };
    for (uint32_t region = 0; region < 3; ++region) {
        LogMessage(LOG_INFO, "%s", banners[region]);
        LogMessage(LOG_INFO, "\nReading Header ....\n");
        uint8_t header[FIRMWARE_HEADER_SIZE];
        if (FlashReadRegion(header, region, 0, FIRMWARE_HEADER_SIZE) != FLASH_OK) {
            failRead();
            continue;
        }
        if (Le32(header + FW_SIGNATURE1_OFFSET) != FW_SIGNATURE1 ||
            Le32(header + FW_SIGNATURE2_OFFSET) != FW_SIGNATURE2 ||
            Le32(header + FW_SIGNATURE3_OFFSET) != FW_SIGNATURE3) {
            if (consoleLost()) continue;
            LogMessage(LOG_INFO, "\nSignature Test Failed !!\n");
            result = STATUS_FAILED;
            continue;
        }
        LogMessage(LOG_INFO, "\nSignature Test Successful\n");
        if (readFailed) continue;

        // The image checksum takes both check words as 0xFFFFFFFF.
        PutLe32(header + FW_CHECK_WORD_A_OFFSET, FW_CHECK_WORD_FORCED);
        PutLe32(header + FW_CHECK_WORD_B_OFFSET, FW_CHECK_WORD_FORCED);
        uint32_t sum = SumDwords(header, FIRMWARE_HEADER_SIZE);
        // Every length a download takes for the region is summed; one below the header or
        // beyond the region is no image, whatever the sum.
        const uint32_t imageLength = Le32(header + FW_IMAGE_LENGTH_OFFSET);
        const bool lengthValid = imageLength >= FIRMWARE_HEADER_SIZE && imageLength <= FlashRegionSizes[region];
        const uint32_t dwords = lengthValid ? (imageLength - FIRMWARE_HEADER_SIZE) / 4 : 0;

        LogMessage(LOG_INFO, "\nReading rest of firmware\n\tPercent Done:");
        PercentShown percent(*this);
        // A failed read ends the region's reads: over a link that stopped answering each
        // further one would only fail in its turn (over the console after a reset-vector
        // read each), hours for a whole image.
        bool failedHere = false;
        for (uint32_t k = 0; k < dwords; ++k) {
            uint8_t word[4];
            failedHere = FlashReadRegion(word, region, FIRMWARE_HEADER_SIZE + 4 * k, 4) != FLASH_OK;
            if (failedHere) break;
            sum += Le32(word);
            percent.Update(k + 1, dwords);
        }
        if (failedHere) {
            failRead();
            continue;
        }
        if (sum == 0 && lengthValid) {
            LogMessage(LOG_INFO, "\nCheckSum Success\n");
        } else if (!consoleLost()) {
            LogMessage(LOG_INFO, "\nCheckSum Failed !!\n");
            result = STATUS_FAILED;
        }
    }

    if (!RunAfterTest(*this)) return STATUS_FAILED;
    return result;
}

int kalvexCore::SeepromChecksumTest() {
    LogMessage(LOG_INFO, "Halting the ARM processor....\n");
    if (StopArmProcessor() != 0) {
        LogMessage(LOG_INFO, "Halting the ARM processor failed !!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Done....\n");

    // Only a boot record actually read is summed (the option records may fail to parse).
    int length = 0;
    ReadSeepromImage(ImageBuffer, &length);
    bool read = length == BOOT_RECORD_SIZE;
    if (!read) LogMessage(LOG_ERROR, "Could not read the boot record from the SEEPROM\n");
    uint8_t sum = 0;
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) sum = uint8_t(sum + ImageBuffer[i]);

    LogMessage(LOG_INFO, "Starting the ARM processor....\n");
    if (StartArmProcessor() != 0) {
        LogMessage(LOG_INFO, "Starting the ARM processor failed !!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Done....\n");
    return read && sum == 0 ? STATUS_OK : STATUS_FAILED;
}
