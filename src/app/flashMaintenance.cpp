/*
 * Implements kalvexCore's flash-maintenance buttons, with the file and flash helpers they share:
 * firmware and manufacturing-image downloads and uploads, whole-chip erase and the
 * firmware-version display. The buttons clear ConnVerified and, where they apply, ask the serial
 * link's long-operation question and check the link and target expander before asking for a file.
 * Downloads over the in-band SSP link send the file in one write-buffer command. On the other
 * links DownloadImageToFlash writes through the flash window: it halts the processor on EPP and
 * serial, erases, writes, reads back and compares, then resets the processor. Results go to the
 * log, and most failures to boxes as well.
 */
#include "src/app/flashMaintenance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "platform/Clock.h"
#include "platform/FileWriter.h"
#include "src/device/FirmwareImage.h"
#include "src/bootimage/beginnerPage.h"
#include "src/device/FlashDriver.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"

namespace {

// Asked only on the serial link, before any connection work.
constexpr const char* kSerialFirmwareWarning =
    "This operation may take upto 18 HOURS to complete !\n Do you want to continue\n";
constexpr const char* kSerialMfgWarning =
    "This operation may take upto 8 HOURS to complete !\n Do you want to continue\n";
constexpr const char* kFirmwareOpenWildcard = "Flash File (*.fw)|*.fw|(*.bin)|*.bin|\nAll Files (*.*)|*.*";
constexpr const char* kFirmwareSaveWildcard = "Flash File (*.fw)|*.fw|(*.bin)|*.bin|All Files (*.*)|*.*";
constexpr const char* kMfgOpenWildcard = "Flash File (*.bin)|*.bin|\nAll Files (*.*)|*.*";
constexpr const char* kMfgSaveWildcard = "Flash File (*.bin)|*.bin|All Files (*.*)|*.*";
constexpr const char* kMfgCanceled = "Download MFG canceled by user\n";
constexpr const char* kEraseWarning =
    "All contents of the flash will be erased.There will be no Firmware and no MFG image on the board."
    "Hence the board may not function properly until you reload all relevant images in relevant areas "
    "of the flash";

// The AMD chip-erase command cycles (flash offset, byte).
constexpr std::pair<uint32_t, uint8_t> kChipEraseSequence[6] = {
    {0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x10}};
// The status bits EraseFlash polls: DQ7 set reads as done, and DQ5 set ends the wait as a failure.
constexpr uint8_t kDQ7 = 0x80;
constexpr uint8_t kDQ5 = 0x20;

// Links that reach the flash through the window at FLASH_WINDOW_BASE; the in-band SSP link is not
// one of them.
bool ThroughFlashWindow(uint8_t kind) {
    return kind == LINK_EPP || kind == LINK_SERIAL || kind == LINK_INBAND_SMP;
}

// Only these two links halt, start and reset the processor here, so the halt-erase-reset steps
// apply to them alone.
bool HasArmControl(uint8_t kind) { return kind == LINK_EPP || kind == LINK_SERIAL; }

// The long-operation question of the serial link; false when the user says No.
bool SerialWarningAccepted(kalvexCore& core, const char* text) {
    // Links other than serial proceed without asking.
    if (core.LinkKind != LINK_SERIAL) return true;
    if (ShowMessageBox(core.Ui(), MSG_CONFIRM, "%s", text) == MSGBOX_YES) return true;
    core.LogMessage(LOG_ERROR, "Operation canceled by USER\n");
    return false;
}

// The link check of the EPP and serial links.
bool LinkChecked(kalvexCore& core) { return !HasArmControl(core.LinkKind) || core.CheckConnection(); }

// Target selection: the SMP link takes the selected expander; the downloads make the same
// test on the in-band SSP link.
bool TargetSelected(kalvexCore& core, bool inbandToo) {
    // On the SMP link the selection call alone decides. With inbandToo, the SSP link also needs a
    // chosen expander; the downloads pass it, while the uploads, erase and version do not.
    if (core.LinkKind == LINK_INBAND_SMP) return core.SelectSmpTarget();
    if (inbandToo && core.LinkKind == LINK_INBAND_SSP && !core.InbandExpanderSelected()) {
        kx::ShowPlainMessage(*core.Ui(), "No target expander selected");
        return false;
    }
    return true;
}

std::string AskForFile(kalvexCore& core, const char* title, const char* wildcard, bool save) {
    kx::FileRequest request;
    request.message = title;
    request.wildcard = wildcard;
    request.save = save;
    std::string path;
    // An empty result stands for a cancelled dialog in every caller.
    if (!core.Ui()->AskFile(request, path)) path.clear();
    return path;
}

// Pairs the nothrow new[] below with delete[].
struct FreeBuffer {
    void operator()(uint8_t* p) const { delete[] p; }
};
using ImageBytes = std::unique_ptr<uint8_t[], FreeBuffer>;

// nothrow new gives null instead of throwing, which the download reports as out of memory. The
// trailing () zero-fills the whole buffer, so bytes past a short file are zero when the MFG patch
// sees all FIRMWARE_MAX_IMAGE bytes.
ImageBytes NewZeroedImage() { return ImageBytes(new (std::nothrow) uint8_t[FIRMWARE_MAX_IMAGE]()); }

// Shown only after a failed download that left an EPP or serial processor halted.
constexpr const char* kStaysHalted =
    "The ARM processor stays halted: the flash region holds no complete image.\n"
    "Repeat the download before resetting the expander.\n\n";
constexpr const char* kStaysHaltedEraseCommandFailed =
    "The ARM processor stays halted: the erase command failed; the flash region may not hold a complete image.\n"
    "Repeat the download before resetting the expander.\n\n";

// A download's halted processor from the erase on: a failure leaves it halted, since the
// region may hold no whole image, and tells the user so. An erase command that did not go
// out may have left the image as it was, or may have started on it.
void ReportStaysHalted(kalvexCore& core, bool eraseBegan) {
    // The text is chosen by eraseBegan, which EraseFlashImageRegion reports through its pointer.
    const char* text = eraseBegan ? kStaysHalted : kStaysHaltedEraseCommandFailed;
    ShowMessageBox(core.Ui(), MSG_ERROR, "%s", text);
    core.LogMessage(LOG_ERROR, "%s", text);
}

}  // namespace

uint32_t FirmwareRegionBase(const std::string& regionText) {
    // Any text other than REGION_BOOT_LOADER selects the firmware region.
    return regionText == REGION_BOOT_LOADER ? FLASH_BOOT_LOADER_BASE : FLASH_FIRMWARE_BASE;
}

// ---- kalvexCore: building blocks ----

int kalvexCore::ReadFileToBuffer(const std::string& path, uint8_t* buffer, int* length, uint32_t limit) {
    // Reads a whole regular file into buffer when it fits the limit. A null buffer or length, a
    // missing path and a non-regular file all give the same open-failure box.
    std::error_code ec;
    std::FILE* file = nullptr;
    if (buffer && length && std::filesystem::is_regular_file(path, ec)) file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ShowMessageBox(ui_, MSG_ERROR, "Could not open file %s.\n\n", path.c_str());
        LogMessage(LOG_ERROR, "Could not open file %s.\n\n", path.c_str());
        return STATUS_FILE_ERROR;
    }
    long size = -1;
    // A failed seek or tell leaves -1, which counts as unreadable.
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    bool readable = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    // The limit is capped at the buffer size, so a region larger than FIRMWARE_MAX_IMAGE still
    // accepts at most FIRMWARE_MAX_IMAGE bytes.
    limit = std::min(limit, FIRMWARE_MAX_IMAGE);
    // A file too long is refused before any byte is read; for example, a file of limit+1 bytes
    // gets the size box.
    if (readable && size > long(limit)) {
        std::fclose(file);
        constexpr const char* kTooLong = "Image of %ld bytes does not fit in this Expander's flash region of %u bytes.\n\n";
        ShowMessageBox(ui_, MSG_ERROR, kTooLong, size, unsigned(limit));
        LogMessage(LOG_ERROR, kTooLong, size, unsigned(limit));
        return STATUS_FILE_ERROR;
    }
    // A short read counts as failure. An empty file reads zero bytes and succeeds with length 0.
    if (readable) readable = std::fread(buffer, 1, size_t(size), file) == size_t(size);
    std::fclose(file);
    if (!readable) {
        ShowMessageBox(ui_, MSG_ERROR, "Could not read from file %s.\n\n", path.c_str());
        LogMessage(LOG_ERROR, "Could not read from file %s.\n\n", path.c_str());
        return STATUS_FILE_ERROR;
    }
    *length = int(size);
    return STATUS_OK;
}

int kalvexCore::EraseFlashImageRegion(uint32_t base, bool* began) {
    // began is passed on so the caller learns whether the erase started, even when it failed.
    if (FlashEraseRegion(FlashRegionIndex(base), began) != FLASH_OK) {
        LogMessage(LOG_INFO, "Flash Erase Failed....");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Flash Erase Successful....");
    return STATUS_OK;
}

int kalvexCore::WriteFlashImage(uint32_t base, const uint8_t* data, int length) {
    // On EPP and serial a link that stops answering refuses the write. The settle delay comes
    // before the write, and data goes in from offset 0 of the region.
    if (HasArmControl(LinkKind) && !CheckConnection()) return STATUS_FAILED;
    if (!data || length <= 0) return STATUS_FAILED;
    plat::Sleep(FLASH_WRITE_SETTLE_MS);
    if (FlashWriteRegion(data, FlashRegionIndex(base), 0, uint32_t(length)) != FLASH_OK) return STATUS_FAILED;
    return STATUS_OK;
}

int kalvexCore::DownloadImageToFlash(uint32_t base, const std::string& path) {
    // Either allocation failing ends the download before anything reaches the board.
    ImageBytes file = NewZeroedImage();
    ImageBytes readBack = NewZeroedImage();
    if (!file || !readBack) {
        ReportNoMemory(int(FIRMWARE_MAX_IMAGE));
        return STATUS_NO_MEMORY;
    }
    // A file longer than its region is refused here, before the serial-number patch and
    // before the processor is halted: the region keeps what it held.
    const uint32_t region = FlashRegionIndex(base);
    // A base that starts no region gives an index out of range, which is refused before
    // FlashRegionSizes is indexed.
    if (region >= FLASH_REGION_COUNT) {
        constexpr const char* kNoRegion = "Flash offset 0x%X is the base of no flash region.\n\n";
        ShowMessageBox(ui_, MSG_ERROR, kNoRegion, unsigned(base));
        LogMessage(LOG_ERROR, kNoRegion, unsigned(base));
        return STATUS_FAILED;
    }
    int length = 0;
    // The limit is the target region's own size. For example, a file that fits FIRMWARE_MAX_IMAGE
    // but not the MFG region is refused.
    int status = ReadFileToBuffer(path, file.get(), &length, FlashRegionSizes[region]);
    if (status != STATUS_OK) return status;

    const bool firmware = base == FLASH_BOOT_LOADER_BASE || base == FLASH_FIRMWARE_BASE;
    if (base == FLASH_MFG_BASE) {
        // The patch is given the whole zero-filled buffer, not just the file's length.
        status = PatchMfgSerialNumber(file.get(), FIRMWARE_MAX_IMAGE);
        if (status != STATUS_OK) return status;
    }
    if (firmware) {
        // Firmware is checked here against the file, and again after the write against the
        // read-back.
        status = CheckFirmwareImage(file.get(), length, true);
        if (status != STATUS_OK) return status;
    }

    // The in-band SSP link sends the image in one write-buffer command and skips every step below.
    // MFG images go to the MFG buffer; both firmware regions go to the backup-firmware buffer.
    if (LinkKind == LINK_INBAND_SSP) {
        kx::BusyCursor busy(*ui_);
        const uint8_t buffer = base == FLASH_MFG_BASE ? INBAND_BUFFER_MFG : INBAND_BUFFER_BACKUP_FIRMWARE;
        if (InbandWriteBuffer(file.get(), uint32_t(length), buffer, 0) != STATUS_OK) {
            kx::ShowPlainMessage(*ui_, base == FLASH_MFG_BASE ? "Mfg Image Download failed..\n"
                                                              : "Firmware Download failed..\n");
            return STATUS_FAILED;
        }
        return STATUS_OK;
    }
    // Any other link kind fails here without touching the processor.
    if (!ThroughFlashWindow(LinkKind)) return STATUS_FAILED;

    const bool armControl = HasArmControl(LinkKind);
    if (armControl) {
        status = StopArmProcessor();
        if (status != STATUS_OK) return status;
    }
    // Until the erase the flash holds what it held: a failure runs the processor again.
    auto restart = [&](int failure) {
        // If the restart fails, STATUS_ARM_ERROR replaces the original failure, and the firmware
        // button then ends the program. Without processor control the original status comes back.
        return armControl && StartArmProcessor() != STATUS_OK ? STATUS_ARM_ERROR : failure;
    };
    // Neither ResetFlash nor FlashInit erases anything, so their failures still restart the
    // processor.
    status = ResetFlash(base);
    if (status != STATUS_OK) return restart(status);
    LogMessage(LOG_INFO, "Erasing flash region...please wait...\n\n");
    if (FlashInit() != FLASH_OK) {
        LogMessage(LOG_INFO, "\nFlash Init Failed....");
        return restart(STATUS_FAILED);
    }
    // From the erase to the check of what was written.
    bool eraseBegan = true;
    auto program = [&]() -> int {
        if (EraseFlashImageRegion(base, &eraseBegan) != STATUS_OK) {
            ShowMessageBox(ui_, MSG_ERROR, "Failed to erase Flash region.\n\n");
            LogMessage(LOG_ERROR, "Failed to erase Flash region.\n\n");
            return STATUS_FLASH_ERROR;
        }
        LogMessage(LOG_INFO, "Writing Flash Region... \n\n");
        if (WriteFlashImage(base, file.get(), length) != STATUS_OK) {
            ShowMessageBox(ui_, MSG_ERROR, "Failed to write to Flash.\n\n");
            LogMessage(LOG_ERROR, "Failed to write to Flash.\n\n");
            return STATUS_FLASH_ERROR;
        }
        LogMessage(LOG_INFO, "\nReading back from the FLASH.\nPlease wait...\n\n");
        // Every byte written is read back and compared. For the firmware regions the read
        // also gives the header's image length: once the header compares equal, the file
        // check has kept it within what was written.
        int imageLength = length;
        // A read-back length of zero or one past the buffer counts as a read failure, just like a
        // failed read.
        if (ReadFlashImage(base, readBack.get(), &imageLength) != STATUS_OK || imageLength <= 0 ||
            imageLength > int(FIRMWARE_MAX_IMAGE)) {
            ShowMessageBox(ui_, MSG_ERROR, "Failed to read from Flash.\n\n");
            LogMessage(LOG_ERROR, "Failed to read from Flash.\n\n");
            return STATUS_FLASH_ERROR;
        }

        LogMessage(LOG_INFO, "Verifying content written to Flash\n\n");
        int failures = 0;
        // Only the written bytes are compared. A " # " marks every 500 bytes, for example at bytes
        // 0, 500 and 1000 of a 1200-byte image.
        for (int i = 0; i < length; ++i) {
            if (i % 500 == 0) LogMessage(LOG_PLAIN, " # ");
            if (readBack[i] == file[i]) continue;
            LogMessage(LOG_WARNING, "VERIFICATION FAILED: Address: 0x%08X  Got: 0x%08X  Expecting: 0x%08X\n\n",
                       unsigned(i), unsigned(readBack[i]), unsigned(file[i]));
            // Listing stops at VERIFY_FAILURES_LISTED mismatches. Fewer still fail the download
            // once the whole image has been compared.
            if (++failures == VERIFY_FAILURES_LISTED) {
                LogMessage(LOG_INFO, "%d failures in content verification\nshown here\n\n", VERIFY_FAILURES_LISTED);
                LogMessage(LOG_ERROR, "Verification failed\n\n");
                return STATUS_FAILED;
            }
        }
        if (failures != 0) return STATUS_FAILED;
        LogMessage(LOG_INFO, "\nVerification Successful\n\n");

        if (firmware) {
            // The header check runs on what the flash holds, with the length the read returned.
            status = CheckFirmwareImage(readBack.get(), imageLength, false);
            if (status != STATUS_OK) return status;
        }
        return STATUS_OK;
    };
    status = program();
    if (status != STATUS_OK) {
        // Every failure from the erase on leaves an EPP or serial processor halted and says so in
        // a box; other links only return the status.
        if (armControl) ReportStaysHalted(*this, eraseBegan);
        return status;
    }
    // Success ends with a processor reset, whose status becomes the download's.
    return armControl ? ResetArmProcessor() : STATUS_OK;
}

// ---- kalvexCore: the six buttons ----

void kalvexCore::DownloadFirmware(const std::string& regionText) {
    // The serial question comes before the connection check, so a No sends nothing to the board.
    ClearLog();
    ConnVerified = false;
    if (!SerialWarningAccepted(*this, kSerialFirmwareWarning)) return;
    if (HasArmControl(LinkKind) && !CheckConnection()) {
        constexpr const char* kNoConnection =
            "Can not proceed further. No connection to expander.\n\n Firmware Download Failed\n\n";
        ShowMessageBox(ui_, MSG_ERROR, "%s", kNoConnection);
        LogMessage(LOG_ERROR, "%s", kNoConnection);
        return;
    }
    // On the in-band SSP link the region text is dropped, so the log line and FirmwareRegionBase
    // take the firmware region.
    const std::string region = LinkKind == LINK_INBAND_SSP ? std::string() : regionText;
    if (!TargetSelected(*this, true)) return;
    if (region == REGION_BOOT_LOADER)
        LogMessage(LOG_INFO, "Start Downloading Firmware to Flash\nin BOOT LOADER Region\n\n");
    else
        LogMessage(LOG_INFO, "Start Downloading Firmware to Flash in Firmware Region\n\n");

    const std::string path = AskForFile(*this, "Select Firmware Image File", kFirmwareOpenWildcard, false);
    if (path.empty()) {
        LogMessage(LOG_ERROR, "canceled by user.\n\n");
        return;
    }
    if (ShowMessageBox(ui_, MSG_CONFIRM, "Download Firmware file %s\nto flash?", path.c_str()) != MSGBOX_YES) {
        LogMessage(LOG_ERROR, " Firmware Download canceled \n by user.\n\n");
        return;
    }

    // The busy cursor covers the download and any reset that follows, and ends when the function
    // returns.
    kx::BusyCursor busy(*ui_);
    const int status = DownloadImageToFlash(FirmwareRegionBase(region), path);
    if (status == STATUS_OK) {
        LogMessage(LOG_INFO, " Download Firmware operation Completed...\n\n");
        // The reset offer is made only on SAS cards; DispatchReset picks the reset for the current
        // link.
        if (CardType == "SAS" &&
            ShowMessageBox(ui_, MSG_SUCCESS_CONFIRM,
                           " Download Firmware operation successful.\n\nDo you want to reset expander?\n\n") ==
                MSGBOX_YES)
            DispatchReset();
        return;
    }
    LogMessage(LOG_ERROR, " Firmware Download failed\n\n");
    // Out of memory, processor errors and flash errors end the program with code 1. Other
    // failures, such as a refused file or a cancelled patch, are only logged.
    if (status == STATUS_NO_MEMORY) {
        ShowMessageBox(ui_, MSG_ERROR, "Not enough memory available for application to run.\nApplication will close now\n");
        EndProgram(1);
    } else if (status == STATUS_ARM_ERROR || status == STATUS_FLASH_ERROR) {
        ShowMessageBox(ui_, MSG_ERROR, "Expander board not responding.\nApplication will close now\n");
        EndProgram(1);
    }
}

void kalvexCore::DownloadMfg() {
    ConnVerified = false;
    if (!SerialWarningAccepted(*this, kSerialMfgWarning)) return;
    LogMessage(LOG_INFO, "\nDownloading Manufacturing Image to Flash\n");
    if (!LinkChecked(*this) || !TargetSelected(*this, true)) return;

    const std::string path = AskForFile(*this, "Select Manufacturing Image File", kMfgOpenWildcard, false);
    if (path.empty()) {
        LogMessage(LOG_INFO, "%s", kMfgCanceled);
        return;
    }
    kx::BoxRequest question;
    // The caption goes through the translation catalog. With OK and Cancel buttons, only an Ok
    // answer goes on.
    question.caption = ui_->Translate("Download Manufacturing Image");
    question.text = "Write " + path + " to flash manufacturing region... Continue ?";
    question.buttons = kx::BoxButtons::OkCancel;
    question.icon = kx::BoxIcon::Question;
    if (ui_->ShowBox(question) != kx::BoxAnswer::Ok) {
        LogMessage(LOG_INFO, "%s", kMfgCanceled);
        return;
    }

    kx::BusyCursor busy(*ui_);
    // A failed validation only warns; a Yes still downloads the image.
    if (ValidateMfgImage(path) != STATUS_OK) {
        LogMessage(LOG_INFO, "Invalid MFG Image\n");
        if (ShowMessageBox(ui_, MSG_CONFIRM,
                           "Invalid MFG Image. This can corrupt the board.\nStill would you like to download this "
                           "image?") != MSGBOX_YES) {
            LogMessage(LOG_ERROR, "Invalid MFG Image\n");
            return;
        }
    }
    // Only the log records the outcome here; any boxes come from the steps inside.
    if (DownloadImageToFlash(FLASH_MFG_BASE, path) != STATUS_OK)
        LogMessage(LOG_INFO, "MFG Image Download failed\n");
    else
        LogMessage(LOG_INFO, " Download MFG page operation Completed...\n\n");
}

void kalvexCore::UploadFirmware(const std::string& regionText) {
    ConnVerified = false;
    if (!SerialWarningAccepted(*this, kSerialFirmwareWarning)) return;
    if (!LinkChecked(*this) || !TargetSelected(*this, false)) return;

    kx::BusyCursor busy(*ui_);
    int length = 0;
    // Flash-window links read the chosen region, with the length starting at the buffer size. The
    // SSP link reads the backup-firmware buffer whatever region was chosen.
    if (ThroughFlashWindow(LinkKind)) {
        LogMessage(LOG_INFO, " \nStart uploading firmware ...PLEASE WAIT\n");
        length = int(FIRMWARE_MAX_IMAGE);
        if (FlashInit() != FLASH_OK) {
            LogMessage(LOG_WARNING, " \nFlash Init Failed !!\n");
            return;
        }
        // The length becomes the header's image length; the processor keeps running.
        if (ReadFlashImage(FirmwareRegionBase(regionText), ImageBuffer, &length) != STATUS_OK) {
            LogMessage(LOG_INFO, "Firmware Upload failed\n");
            return;
        }
    } else if (LinkKind == LINK_INBAND_SSP) {
        if (InbandReadBuffer(ImageBuffer, INBAND_BUFFER_BACKUP_FIRMWARE, 0, &length) != STATUS_OK) return;
    } else {
        return;
    }
    // The length from either read must fit ImageBuffer, which also refuses an empty result.
    if (length <= 0 || length > IMAGE_BUFFER_SIZE) {
        LogMessage(LOG_INFO, "Firmware Upload failed\n");
        return;
    }

    // The image's dwords must sum to zero. Any other sum stops the upload before the file dialog
    // opens.
    if (SumDwords(ImageBuffer, uint32_t(length)) != 0) {
        LogMessage(LOG_INFO, "Checksum test failed. Firmware Checksum is not zero.\n\n");
        return;
    }
    LogMessage(LOG_INFO, "Verified checksum. Checksum is 0 ...ok.\n\n");

    const std::string path =
        AskForFile(*this, "Select A FileName For Firmware Image File", kFirmwareSaveWildcard, true);
    if (path.empty()) {
        LogMessage(LOG_INFO, "Firmware Upload canceled by user\n");
        return;
    }
    // Only length bytes are saved, not the whole buffer.
    if (!plat::WriteWholeFile(path, ImageBuffer, size_t(length))) {
        LogMessage(LOG_INFO, "Firmware Upload failed: Could not open file to write\n");
        return;
    }
    LogMessage(LOG_INFO, "Uploaded Firmware Successfully\n");
}

void kalvexCore::UploadMfg() {
    ConnVerified = false;
    if (!SerialWarningAccepted(*this, kSerialMfgWarning)) return;
    if (!LinkChecked(*this) || !TargetSelected(*this, false)) return;

    kx::BusyCursor busy(*ui_);
    LogMessage(LOG_INFO, "\nStart uploading MFG Image...PLEASE WAIT\n");
    // The read asks for the whole MFG region.
    int length = MFG_REGION_SIZE;
    if (ThroughFlashWindow(LinkKind)) {
        if (FlashInit() != FLASH_OK) {
            LogMessage(LOG_WARNING, " \nFlash Init Failed !!\n");
            return;
        }
        if (ReadFlashImage(FLASH_MFG_BASE, ImageBuffer, &length) != STATUS_OK) {
            LogMessage(LOG_INFO, "MFG image Upload failed !!!\n");
            return;
        }
    } else if (LinkKind == LINK_INBAND_SSP) {
        // Cleared first, so bytes the in-band read does not fill are saved as zeros.
        std::memset(ImageBuffer, 0, sizeof ImageBuffer);
        if (InbandReadBuffer(ImageBuffer, INBAND_BUFFER_MFG, 0, &length) != STATUS_OK) {
            LogMessage(LOG_INFO, "MFG image Upload failed !!!\n");
            return;
        }
    } else {
        return;
    }

    const std::string path = AskForFile(*this, "Select A FileName For MFG Image File", kMfgSaveWildcard, true);
    if (path.empty()) {
        LogMessage(LOG_INFO, "MFG Upload cancelled by user\n");
        return;
    }
    // The file always gets MFG_REGION_SIZE bytes, whatever length the read returned.
    if (!plat::WriteWholeFile(path, ImageBuffer, size_t(MFG_REGION_SIZE))) {
        LogMessage(LOG_INFO, "MFG Image Upload failed: Could not open file to write!!!\n");
        return;
    }
    LogMessage(LOG_INFO, "Uploading MFG Image Successful\n");
}

void kalvexCore::EraseFlash() {
    // The question comes first, even on the in-band SSP link, where the erase then returns without
    // a word.
    if (ShowMessageBox(ui_, MSG_CONFIRM, "%s", kEraseWarning) != MSGBOX_YES) {
        LogMessage(LOG_INFO, "Operation canceled by user.\n");
        return;
    }
    ConnVerified = false;
    if (!ThroughFlashWindow(LinkKind)) return;   // not offered on the in-band SSP link
    if (!LinkChecked(*this) || !TargetSelected(*this, false)) return;
    KX_ASSERT_NOT_NULL(PtrConnHandle);

    kx::BusyCursor busy(*ui_);
    LogMessage(LOG_INFO, "Erasing ENTIRE FLASH...\n");
    LogMessage(LOG_INFO, "Please Wait (can take upto 5 minutes)...\n");
    // The same sequence whatever command set the part uses; the processor is not halted.
    bool sent = true;
    // Once one write fails, sent stays false and the remaining cycles are skipped by the
    // short-circuit.
    for (const auto& [offset, value] : kChipEraseSequence)
        sent = sent && PtrConnHandle->WriteByte(FLASH_WINDOW_BASE + offset, value) == 0;

    // elapsed counts only the sleeps, not the time the reads take.
    uint32_t elapsed = 0;
    bool busySeen = false;   // an end counts only after the part was seen at work
    for (;;) {
        if (elapsed > CHIP_ERASE_TIMEOUT_MS) {
            LogMessage(LOG_WARNING, "Chip Erase command has taken longer than expected\n");
            LogMessage(LOG_WARNING, "Please check the connection\n");
            LogMessage(LOG_WARNING, "Please check the on board flash\n");
            break;
        }
        uint8_t status = 0;
        // A command or a status read that got no answer is a failed erase, never a finished
        // one. (The end reads as erased data, all ones, which is also what the console gives
        // for a read that got no answer: the serial link reads all ones once more, and a bus
        // that stopped for good gives them every time, so the link is checked before an end
        // counts.)
        const bool read = sent && PtrConnHandle->ReadByte(FLASH_WINDOW_BASE + CHIP_ERASE_STATUS_OFFSET, &status) == 0 &&
                          (!(status & kDQ7) || ConsoleStillAnswers());
        // A set DQ7 counts as done only after an earlier poll saw it clear, with DQ5 clear as
        // well.
        if (read && (status & kDQ7) && busySeen) {
            LogMessage(LOG_PLAIN, "\n\n");
            LogMessage(LOG_INFO, "Chip Erase operation completed successfully\n");
            LogMessage(LOG_INFO, "%d seconds time taken to erase the flash", int(elapsed / 1000));
            ShowMessageBox(ui_, MSG_INFO, "Chip Erase operation completed successfully\n");
            break;
        }
        // A part that reads done before it was seen at work never took the command (over
        // the console a lost command write goes unseen).
        if (!read || (status & kDQ5) || (status & kDQ7)) {
            // Reached on an unsent command, a failed read, DQ5 set, or DQ7 set on the first poll.
            // A reading with both bits clear falls through to another wait instead.
            LogMessage(LOG_ERROR, "Chip Erase command failed\n");
            // A part of the Intel command set takes the sequence's last cycle for a program
            // set-up and the next write for its data: bytes 0xFF program no bit (two, in
            // case one is lost). To an AMD part they are no command.
            for (int i = 0; i < 2; ++i) PtrConnHandle->WriteByte(FLASH_WINDOW_BASE + CHIP_ERASE_STATUS_OFFSET, 0xFF);
            // The result of the flash reset decides between the not-responding warnings and the
            // retry hint.
            if (ResetFlash(CHIP_ERASE_STATUS_OFFSET) != STATUS_OK) {
                LogMessage(LOG_WARNING, "The flash chip is not responding !\n");
                LogMessage(LOG_WARNING, "Please check the connection\n");
                LogMessage(LOG_WARNING, "Please check the on board flash\n");
            } else {
                LogMessage(LOG_WARNING, "Please try erase flash again\n");
            }
            break;
        }
        busySeen = true;
        LogMessage(LOG_PLAIN, ". ");
        plat::Sleep(CHIP_ERASE_POLL_MS);
        elapsed += CHIP_ERASE_POLL_MS;
    }
    // Runs after every way out of the loop (done, failed or timed out), on EPP and serial only.
    if (HasArmControl(LinkKind) && ResetArmProcessor() != STATUS_OK) {
        LogMessage(LOG_WARNING, "Reset board ARM processor failed\n");
        LogMessage(LOG_WARNING, "Please do manual reset\n");
    }
}

void kalvexCore::FirmwareVersion() {
    ConnVerified = false;
    if (!LinkChecked(*this) || !TargetSelected(*this, false)) return;

    // Held in an optional so the busy cursor can end before the last messages on the success and
    // invalid-header paths; on the other returns it ends with the function.
    std::optional<kx::BusyCursor> busy(std::in_place, *ui_);
    auto append = [this](const char* text) {
        if (PtrTextCtrl) PtrTextCtrl->AppendText(text);
    };
    // Messages go to the page's text window rather than the log, and are dropped when there is
    // none.
    if (PtrTextCtrl) PtrTextCtrl->Clear();
    append("\n\nReading Firmware version from flash ... PLEASE WAIT");
    if (ThroughFlashWindow(LinkKind)) {
        if (FlashInit() != FLASH_OK) {
            LogMessage(LOG_INFO, "\nFlash Init Failed....");
            return;
        }
        // Only the header is read from the current-firmware region.
        int length = int(FIRMWARE_HEADER_SIZE);
        if (ReadFlashImage(FLASH_CURRENT_FIRMWARE_BASE, ImageBuffer, &length) != STATUS_OK) {
            append("\n Firmware Version retrieval failed ! \n");
            return;
        }
    } else if (LinkKind == LINK_INBAND_SSP) {
        std::memset(ImageBuffer, 0, sizeof ImageBuffer);
        int length = 0;
        uint8_t buffer = 0;
        // SAS cards read the current-firmware buffer with the header's length. Zorvat cards read
        // the backup-firmware buffer with length 0. Any other card type leaves buffer at 0 and
        // fails.
        if (CardType == "SAS") {
            buffer = INBAND_BUFFER_CURRENT_FIRMWARE;
            length = int(FIRMWARE_HEADER_SIZE);
        } else if (CardType == "Zorvat") {
            buffer = INBAND_BUFFER_BACKUP_FIRMWARE;
        }
        if (buffer == 0 || InbandReadBuffer(ImageBuffer, buffer, 0, &length) != STATUS_OK) {
            append("\n Firmware Version retrieval failed ! \n");
            return;
        }
    } else {
        return;
    }
    // Erased or foreign bytes have no version to show.
    FirmwareImageHeader header;
    if (!header.Parse(ImageBuffer, FIRMWARE_HEADER_SIZE) || !header.SignaturesValid()) {
        busy.reset();
        append("\n\n The firmware region holds no valid firmware image.");
        append("\n Firmware Version retrieval failed ! \n");
        return;
    }
    char text[96];
    // The version bytes print from index 3 down to 0, so bytes {4, 3, 2, 1} show as 1.2.3.4.
    std::snprintf(text, sizeof text, "\n\n Current Firmware Version is  %u.%u.%u.%u", unsigned(header.Version[3]),
                  unsigned(header.Version[2]), unsigned(header.Version[1]), unsigned(header.Version[0]));
    append(text);
    busy.reset();
    append("\n\n ...DONE");
}

// Ends the process at once through std::exit; the callers pass 1 after a fatal download failure.
void kalvexCore::EndProgram(int code) { std::exit(code); }
