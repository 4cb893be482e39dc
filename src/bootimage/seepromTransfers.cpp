/*
 * Reads and writes the expander's SEEPROM image for the Beginner and Advanced pages and moves it
 * to and from image files, always staging it in the shared ImageBuffer with its length in
 * ImageLength. In-band SSP links go through in-band buffer INBAND_BUFFER_SEEPROM at
 * SEEPROM_INBAND_OFFSET. Every other link first gets the ISTWI address and calls ReadSeepromImage
 * or WriteSeepromImage; an in-band SMP link selects its target first. Over the console links (EPP,
 * serial) the ARM processor is halted around the access, then started after a read or reset after
 * a write, even when the access failed. Writes rebuild the option-record stream behind the record
 * with BuildImage and set the checksums last. Reads hold the page's option records in a
 * PageOptionRecords guard and keep the newly read list only when the read succeeds.
 */
#include "src/bootimage/seepromTransfers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Clock.h"
#include "platform/FileWriter.h"
#include "src/bootimage/advancedPage.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "src/mfg/MfgUtil.h"

// Bytes of an image whose option-record stream is streamLength long: the boot record, the stream
// trailer, then the stream. With no stream and recordAloneWhenEmpty the trailer is dropped and the
// image is the record alone; without the flag an empty stream still gives BOOT_RECORD_SIZE +
// SEEPROM_STREAM_TRAILER.
int SeepromImageLength(int streamLength, bool recordAloneWhenEmpty) {
    if (streamLength == 0 && recordAloneWhenEmpty) return BOOT_RECORD_SIZE;
    return BOOT_RECORD_SIZE + SEEPROM_STREAM_TRAILER + streamLength;
}

// Gives the file size in size and the bytes read in length; a file larger than capacity is not
// read (length 0, STATUS_OK), so the caller must compare size to refuse it.
int ReadImageFile(const std::string& path, uint8_t* buffer, int capacity, long long* size, int* length) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return STATUS_FAILED;
    // The deleter closes the file on every return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return STATUS_FAILED;
    *size = st.st_size < 0 ? 0 : static_cast<long long>(st.st_size);
    *length = 0;
    // Refused here only by leaving length 0, so nothing partial reaches buffer; an empty file
    // skips fread and also gives length 0.
    if (*size > capacity) return STATUS_OK;
    const size_t got = *size ? std::fread(buffer, 1, size_t(*size), f.get()) : 0;
    // A short read without a stream error is accepted: length is what fread got, which can be less
    // than size.
    if (std::ferror(f.get())) return STATUS_FAILED;
    *length = int(got);
    return STATUS_OK;
}

namespace {

constexpr const char* kSerialWarning = "This operation may take upto 10 mins to complete !\n Do you want to continue\n";
constexpr const char* kNoTarget = "No target expander selected";
constexpr const char* kWriteFailedBox = "Write to SEEPROM failed\n";

// The two links whose accesses go through the console and need the ARM halted.
bool OverConsole(const kalvexCore& c) { return c.LinkKind == LINK_EPP || c.LinkKind == LINK_SERIAL; }

// The link check of the EPP and serial links.
bool LinkChecked(kalvexCore& c) {
    // In-band links have no console check and pass.
    if (!OverConsole(c)) return true;
    c.ConnVerified = false;
    return c.CheckConnection();
}

// The serial link's warning and, when asked, the link check.
bool Prologue(kalvexCore& c, bool checkLink) {
    // Only the serial link asks; any answer but yes cancels before the link is touched.
    if (c.LinkKind == LINK_SERIAL && ShowMessageBox(c.Ui(), MSG_CONFIRM, "%s", kSerialWarning) != MSGBOX_YES) {
        c.LogMessage(LOG_ERROR, "Operation canceled by USER\n");
        return false;
    }
    return !checkLink || LinkChecked(c);
}

void WriteCompleted(kalvexCore& c) {
    c.LogMessage(LOG_INFO, "Write image to SEEPROM completed successfully.\n");
    c.LogMessage(LOG_INFO, "Done...\n");
}

void ReadCompleted(kalvexCore& c) {
    c.LogMessage(LOG_INFO, "Read image from SEEPROM completed successfully.\n");
    c.LogMessage(LOG_INFO, "Done...\n");
}

// The option records a page shows, kept while a transfer reads a SEEPROM's stream into
// OptionItemList: they are put back unless the transfer takes the new list (a read that
// the page then shows).
class PageOptionRecords {
public:
    // The page's list is moved out and OptionItemList cleared, so a read starts from an empty list
    // rather than a moved-from one.
    explicit PageOptionRecords(kalvexCore& c)
        : c_(c), items_(std::move(c.OptionItemList)), seq_(c.OptionRecordSeq) {
        c.OptionItemList.clear();
    }
    // Runs on every return of the owning operation, so each early failure restores the page's list
    // and its sequence number.
    ~PageOptionRecords() {
        if (taken_) return;
        c_.OptionItemList = std::move(items_);
        c_.OptionRecordSeq = seq_;
    }
    // Copies are deleted: two guards would both put the same list back.
    PageOptionRecords(const PageOptionRecords&) = delete;
    PageOptionRecords& operator=(const PageOptionRecords&) = delete;
    void Take() { taken_ = true; }

private:
    kalvexCore& c_;
    OptionItems items_;
    uint8_t seq_;
    bool taken_ = false;
};

// The 220-byte record of in-band buffer 10 into the cleared image buffer, then the option
// records behind it: 0 or a failure. ImageLength changes only with a whole image read.
int ReadInbandImage(kalvexCore& c, bool withOptionRecords) {
    // Cleared so that no bytes of an earlier image lie behind the record.
    std::memset(ImageBuffer, 0, sizeof ImageBuffer);
    int length = BOOT_RECORD_SIZE;
    if (c.InbandReadBuffer(ImageBuffer, INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length) != 0)
        return STATUS_FAILED;
    // The option records are read from just past the record in the same buffer.
    if (withOptionRecords && c.ReadOptionRecords(SEEPROM_INBAND_OFFSET + BOOT_RECORD_SIZE) != 0) return STATUS_FAILED;
    // Set only after both reads succeed, so a failure keeps the previous length.
    c.ImageLength = BOOT_RECORD_SIZE;
    return STATUS_OK;
}

// The option-record stream behind the record in the image buffer, the marking and the
// length: 0, or -1 when the list does not make a stream.
int BuildImage(kalvexCore& c, bool recordAloneWhenEmpty, int* imageLength) {
    // n is the serialized stream length; a failed serialization leaves ImageBuffer's marking and
    // the caller's length untouched.
    int n = 0;
    if (c.SerializeOptionRecords(&n) != 0) return STATUS_FAILED;
    // The record's marking tracks whether any stream follows it.
    SetOptionRecordsPresent(ImageBuffer, n != 0);
    *imageLength = SeepromImageLength(n, recordAloneWhenEmpty);
    return STATUS_OK;
}

}  // namespace

int kalvexCore::InbandWriteSeepromImage(const uint8_t* image, int length) {
    if (!image || length < 0) return STATUS_FAILED;
    // The vectors as the other links take them: ones that the default vectors replace
    // there bound the image as the defaults would (they are not written here).
    uint8_t vectors[SEEPROM_VECTOR_COUNT] = {};
    // The vector area is read from offset 0 of the buffer, before the image's own offset.
    int read = SEEPROM_VECTOR_COUNT;
    if (InbandReadBuffer(vectors, INBAND_BUFFER_SEEPROM, 0, &read) != 0) return STATUS_FAILED;
    if (SeepromVectorsNeedDefaults(vectors))
        std::memcpy(vectors, SEEPROM_DEFAULT_VECTORS, SEEPROM_VECTOR_COUNT);
    // The slot ends at the SEEPROM's end at the latest, where buffer 10 ends: no longer
    // than what a WRITE BUFFER there takes.
    const int base = int(SEEPROM_INBAND_OFFSET);
    // Example: a slot ending further past base than SEEPROM_INBAND_IMAGE_MAX is still capped at
    // that maximum, and a shorter slot caps the image at its own end.
    const int space = std::min(SeepromSlotEnd(vectors, base) - base, SEEPROM_INBAND_IMAGE_MAX);
    if (length > space) {
        const std::string text = SeepromSlotRefusal(length, space);
        ShowMessageBox(ui_, MSG_ERROR, "%s", text.c_str());
        LogMessage(LOG_ERROR, "%s", text.c_str());
        return STATUS_FAILED;
    }
    return InbandWriteBuffer(image, uint32_t(length), INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET);
}

// Reads the whole image for the Advanced page and shows it there; returns the read's status, or
// STATUS_ARM_ERROR when restarting the processor fails, which takes precedence.
int kalvexCore::ReadSeepromAdvanced() {
    if (!Prologue(*this, true)) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);
    // Not taken on failure, so the Advanced page keeps the option records it showed.
    PageOptionRecords pageRecords(*this);

    int read = STATUS_FAILED;
    if (LinkKind == LINK_INBAND_SSP) {
        if (!InbandExpanderSelected()) {
            kx::ShowPlainMessage(*ui_, kNoTarget);
            return STATUS_FAILED;
        }
        read = ReadInbandImage(*this, true);
        if (read != 0) {
            LogMessage(LOG_INFO, "Read from SEEPROM failed....");
            return read;
        }
    } else {
        // Failures up to the halt return directly: the processor has not been stopped yet.
        if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) return STATUS_FAILED;
        uint8_t istwi = 0;
        if (GetIstwiAddress(&istwi) != 0) {
            LogMessage(LOG_INFO, "Failed to retrieve ISTWI address....\n");
            return STATUS_ISTWI_ERROR;
        }
        if (OverConsole(*this)) {
            LogMessage(LOG_INFO, "\nHalting the ARM processor....");
            if (StopArmProcessor() != 0) {
                LogMessage(LOG_INFO, "\nHalting the ARM processor failed !!!....");
                return STATUS_ARM_ERROR;
            }
            LogMessage(LOG_INFO, "\nDone....");
        }
        // Reads straight into ImageLength, unlike the Beginner read, which uses a local length.
        read = ReadSeepromImage(ImageBuffer, &ImageLength);
        if (read != 0) LogMessage(LOG_INFO, "Read from SEEPROM failed....");
    }
    // Only a whole read replaces BootRecord and the page; the option records read with it are kept
    // from here on.
    if (read == 0) {
        pageRecords.Take();
        std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
        ShowImageInAdvancedPage();
    }
    // Reached after a failed read too, so the processor runs again before the error returns.
    if (OverConsole(*this)) {
        LogMessage(LOG_INFO, "\nStarting the ARM processor....");
        if (StartArmProcessor() != 0) {
            LogMessage(LOG_INFO, "\nStarting the ARM processor failed !!!....");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "\nDone....");
    }
    if (read != 0) return read;
    ReadCompleted(*this);
    return STATUS_OK;
}

int kalvexCore::WriteSeepromAdvanced() {
    // No link check yet: the serial warning comes first, the image check next, and only then the
    // console link check.
    if (!Prologue(*this, false)) return STATUS_FAILED;
    // As on the Beginner page: cells that show no image read or loaded are not written.
    if (!AdvancedImageShown) {
        ShowMessageBox(ui_, MSG_ERROR, "No image loaded");
        return STATUS_FAILED;
    }
    if (!LinkChecked(*this)) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);

    // The record is rebuilt from the Advanced page's cells, so edits there are what gets written.
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) ImageBuffer[i] = AdvancedCellByte(GetAdvancedCell(i));
    int length = 0;
    // recordAloneWhenEmpty false: the written image always carries the stream trailer, even with
    // no option records.
    if (BuildImage(*this, false, &length) != 0) {
        LogMessage(LOG_ERROR, "Could not write the image to SEEPROM.\n");
        ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
        return STATUS_FAILED;
    }
    // Checksums come after BuildImage because they depend on the final length and the marked
    // record.
    SetSeepromImageChecksums(ImageBuffer, length);

    if (LinkKind == LINK_INBAND_SSP) {
        if (InbandWriteSeepromImage(ImageBuffer, length) != 0) {
            ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
            return STATUS_FAILED;
        }
        WriteCompleted(*this);
        return STATUS_OK;
    }

    if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) return STATUS_FAILED;
    // Only the EPP link halts and resets the processor here; the serial link writes with it
    // running.
    const bool halts = LinkKind == LINK_EPP;
    if (halts) {
        LogMessage(LOG_INFO, "Halting the ARM processor....\n");
        if (StopArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "Failed to Halt the ARM processor.\n");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "done.\n");
    }
    int result = STATUS_FAILED;
    uint8_t istwi = 0;
    if (GetIstwiAddress(&istwi) != 0) {
        LogMessage(LOG_WARNING, "Could not get ISTWI address !!!...\n");
        result = STATUS_ISTWI_ERROR;
    } else if ((result = WriteSeepromImage(ImageBuffer, length)) != 0) {
        LogMessage(LOG_ERROR, "Could not write the image to SEEPROM.\n");
        ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
    }
    // Reset, not start, after the write; a reset failure replaces the write's result with
    // STATUS_ARM_ERROR.
    if (halts) {
        LogMessage(LOG_INFO, "\nResetting the ARM processor....");
        if (ResetArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "Failed to Reset the ARM processor.\n");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "Resetting Complete ....\n");
    }
    LogMessage(LOG_INFO, "DONE.\n");
    return result;
}

// Reads the SEEPROM and saves it as an image file; the page's records are always restored, since
// the guard is never taken.
int kalvexCore::SaveSeepromToBinaryFile() {
    if (!Prologue(*this, true)) return STATUS_FAILED;
    kx::FileRequest request;
    request.message = "Upload SEEPROM to Image File";
    request.wildcard = "SEEPROM RXP File (*.rxp)|*.rxp|All Files (*.*)|*.*";
    request.save = true;
    std::string path;
    if (!ui_->AskFile(request, path)) {
        LogMessage(LOG_INFO, "Operation canceled by user.\n");
        return STATUS_FAILED;
    }
    kx::BusyCursor busy(*ui_);
    // The file gets the SEEPROM's records; the page keeps the list it shows.
    PageOptionRecords pageRecords(*this);

    // The new content goes to a temporary beside the file and replaces it only once the
    // whole image is in hand; a failed read leaves the file as it was.
    plat::FileWriter file;
    if (!file.Open(path)) {
        LogMessage(LOG_ERROR, "Error in opening the File to write....\n");
        return STATUS_FILE_ERROR;
    }

    if (LinkKind == LINK_INBAND_SSP) {
        if (ReadInbandImage(*this, true) != 0) {
            LogMessage(LOG_INFO, "Read from SEEPROM failed....");
            return STATUS_FAILED;
        }
    } else {
        if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) return STATUS_FAILED;
        if (OverConsole(*this)) {
            LogMessage(LOG_INFO, "Halting the ARM processor....\n");
            if (StopArmProcessor() != 0) {
                LogMessage(LOG_ERROR, "Halting the ARM processor failed !!!....\n");
                return STATUS_ARM_ERROR;
            }
            LogMessage(LOG_INFO, "Done....\n");
        }
        int read = STATUS_FAILED;
        uint8_t istwi = 0;
        if (GetIstwiAddress(&istwi) != 0) {
            LogMessage(LOG_ERROR, "Could not get ISTWI address !!!....\n");
            read = STATUS_ISTWI_ERROR;
        } else if ((read = ReadSeepromImage(ImageBuffer, &ImageLength)) != 0) {
            LogMessage(LOG_ERROR, "Reading from SEEPROM failed....\n");
        }
        if (OverConsole(*this)) {
            LogMessage(LOG_INFO, "Starting the ARM processor....\n");
            if (StartArmProcessor() != 0) {
                LogMessage(LOG_WARNING, "\nStarting the ARM processor failed !!!....");
                return STATUS_ARM_ERROR;
            }
            LogMessage(LOG_INFO, "Done....\n");
        }
        if (read != 0) return read;
    }

    // The stream is rebuilt from the option records the read just put in OptionItemList;
    // recordAloneWhenEmpty true saves a record-only image when there are none.
    int length = 0;
    if (BuildImage(*this, true, &length) != 0) {
        LogMessage(LOG_ERROR, "The option records do not make an image.\n");
        return STATUS_FAILED;
    }
    ImageLength = length;
    // ImageLength and the checksums follow the rebuilt image, which may differ from the bytes
    // read.
    SetSeepromImageChecksums(ImageBuffer, length);
    if (!file.Commit(ImageBuffer, size_t(length))) {
        LogMessage(LOG_ERROR, "Error in writing the File....\n");
        return STATUS_FILE_ERROR;
    }
    LogMessage(LOG_INFO, "\nOperation Successful...\n");
    ReadCompleted(*this);
    return STATUS_OK;
}

// Returns MSGBOX_OK with the file in ImageBuffer and ImageLength, or MSGBOX_CANCEL for a cancel, a
// read error or an oversized file; ImageLength is left as it was unless the whole file loads.
int kalvexCore::LoadBinaryImageFile() {
    kx::FileRequest request;
    request.message = "Select SEEPROM Image File";
    request.wildcard = "Image File (*.rxp)|*.rxp|\nAll Files (*.*)|*.*";
    std::string path;
    if (!ui_->AskFile(request, path)) {
        LogMessage(LOG_INFO, "Operation canceled by user.\n");
        // The warning asks for OK; any other answer cancels before the buffer is cleared.
        return MSGBOX_CANCEL;
    }
    if (ShowMessageBox(ui_, MSG_WARNING, "This file contents will be copied into SEEPROM.%s Continue ?",
                       path.c_str()) != MSGBOX_OK)
        return MSGBOX_CANCEL;

    kx::BusyCursor busy(*ui_);
    // Cleared so that a file shorter than the previous image leaves no old bytes behind it.
    std::memset(ImageBuffer, 0, sizeof ImageBuffer);
    long long size = 0;
    int length = 0;
    // Capacity is the whole image buffer; a larger file reports its size but is not read.
    if (ReadImageFile(path, ImageBuffer, IMAGE_BUFFER_SIZE, &size, &length) != 0) {
        kx::BoxRequest box;
        box.caption = " ";
        box.text = "Error occured during reading binary file.";
        box.buttons = kx::BoxButtons::Ok;
        ui_->ShowBox(box);
        return MSGBOX_CANCEL;
    }
    // The whole file or nothing: a part of an image is no image.
    if (size > IMAGE_BUFFER_SIZE) {
        // An oversized file is refused whole rather than truncated.
        char text[128];
        std::snprintf(text, sizeof text, "Image of %lld bytes does not fit in the SEEPROM of %d bytes.\n", size,
                      SEEPROM_SIZE);
        ShowMessageBox(ui_, MSG_ERROR, "%s", text);
        LogMessage(LOG_ERROR, "%s", text);
        return MSGBOX_CANCEL;
    }
    ImageLength = length;
    return MSGBOX_OK;
}

// Writes an image file to the SEEPROM as loaded, with no rebuilt stream and no new checksums.
int kalvexCore::DownloadBinaryFileToSeeprom() {
    if (!Prologue(*this, true)) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);

    // In-band needs no processor halt, so the file is asked for first.
    if (LinkKind == LINK_INBAND_SSP) {
        if (LoadBinaryImageFile() == MSGBOX_CANCEL) {
            LogMessage(LOG_ERROR, "%s", "");
            return STATUS_FAILED;
        }
        // As loaded, checksums and all; a file shorter than the boot record is no image.
        if (ImageLength < BOOT_RECORD_SIZE || InbandWriteSeepromImage(ImageBuffer, ImageLength) != 0) {
            kx::ShowPlainMessage(*ui_, "SEEPROM write failed..\n");
            return STATUS_FAILED;
        }
        WriteCompleted(*this);
        return STATUS_OK;
    }

    // Shared by the cancel and the normal path so the halted processor is always reset.
    auto reset = [this]() {
        LogMessage(LOG_INFO, "\nResetting the ARM processor....");
        if (ResetArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "Failed to Reset the ARM processor.\n");
            return false;
        }
        LogMessage(LOG_INFO, "Resetting Complete ....\n");
        return true;
    };
    if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) return STATUS_FAILED;
    // Over the console the processor is halted before the file dialog, so a cancel must reset it.
    if (OverConsole(*this)) {
        LogMessage(LOG_INFO, "\nHalting the ARM processor....");
        if (StopArmProcessor() != 0) {
            LogMessage(LOG_INFO, "\nHalting the ARM processor failed !!!....");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "\nDone....");
    }
    // A cancel reports STATUS_FAILED whatever the reset gave.
    if (LoadBinaryImageFile() == MSGBOX_CANCEL) {
        if (OverConsole(*this)) reset();
        LogMessage(LOG_ERROR, "%s", "");
        return STATUS_FAILED;
    }
    int result = STATUS_FAILED;
    uint8_t istwi = 0;
    if (GetIstwiAddress(&istwi) != 0) {
        LogMessage(LOG_INFO, "Failed to retrieve ISTWI address....\n");
        result = STATUS_ISTWI_ERROR;
    } else if ((result = WriteSeepromImage(ImageBuffer, ImageLength)) != 0) {
        LogMessage(LOG_ERROR, "Could not write the image to SEEPROM.\n");
        ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
    }
    // A reset failure takes precedence over the write's own result.
    if (OverConsole(*this) && !reset()) return STATUS_ARM_ERROR;
    if (result != 0) return result;
    WriteCompleted(*this);
    return STATUS_OK;
}

// Takes the Beginner page's settings into the record; a non-zero result refuses the write.
int kalvexCore::BootImagePageToRecord() { return ReadBootRecordFromPanel(); }

// Writes the Beginner page's settings into the loaded image and that image to the SEEPROM.
int kalvexCore::WriteSeepromBeginner() {
    if (!Prologue(*this, false)) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);
    // An ImageLength of 0 means no image has been read or loaded, so there is no stream to write
    // around the record.
    if (ImageLength == 0) {
        ShowMessageBox(ui_, MSG_ERROR, "No image loaded");
        return STATUS_FAILED;
    }
    if (ShowMessageBox(ui_, MSG_WARNING, "Save Phy Settings to EEPROM ?") != MSGBOX_OK) {
        LogMessage(LOG_ERROR, "canceled by user.\n\n");
        return STATUS_FAILED;
    }
    // The page is taken into the record only after the confirmation, so a cancel leaves the record
    // as it was.
    if (BootImagePageToRecord() != 0) {
        LogMessage(LOG_ERROR, "Invalid Image....\n");
        return STATUS_FAILED;
    }
    int length = 0;
    // recordAloneWhenEmpty true: with no option records only the boot record is written.
    if (BuildImage(*this, true, &length) != 0) {
        LogMessage(LOG_ERROR, "Invalid Image....\n");
        return STATUS_FAILED;
    }
    // ImageLength now follows the rebuilt image for later writes and saves.
    ImageLength = length;

    // In band the checksums are set right away; the other links set them only once the ISTWI
    // address is in hand.
    if (LinkKind == LINK_INBAND_SSP) {
        SetSeepromImageChecksums(ImageBuffer, length);
        if (InbandWriteSeepromImage(ImageBuffer, length) != 0) {
            ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
            return STATUS_FAILED;
        }
        WriteCompleted(*this);
        return STATUS_OK;
    }

    // Unlike the Advanced write, both console links are checked and halted here, and the check
    // comes after the confirmations.
    if (OverConsole(*this)) {
        ConnVerified = false;
        if (!CheckConnection()) return STATUS_FAILED;
        LogMessage(LOG_INFO, "Halting the ARM processor....\n");
        if (StopArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "Failed to Halt the ARM processor.\n");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "done.\n");
    } else if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) {
        return STATUS_FAILED;
    }
    int result = STATUS_FAILED;
    uint8_t istwi = 0;
    if (GetIstwiAddress(&istwi) != 0) {
        LogMessage(LOG_WARNING, "Could not get ISTWI address !!!...\n");
        result = STATUS_ISTWI_ERROR;
    } else {
        SetSeepromImageChecksums(ImageBuffer, length);
        if (LinkKind == LINK_INBAND_SMP) plat::Sleep(5000);
        if ((result = WriteSeepromImage(ImageBuffer, length)) != 0) {
            LogMessage(LOG_ERROR, "Could not write the image to SEEPROM.\n");
            ShowMessageBox(ui_, MSG_ERROR, "%s", kWriteFailedBox);
        }
    }
    // As in the other writes, a reset failure overrides the write's result.
    if (OverConsole(*this)) {
        LogMessage(LOG_INFO, "Resetting the ARM processor....\n");
        if (ResetArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "Failed to Reset the ARM processor.\n");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "Resetting Complete ....\n");
    }
    if (result != 0) return result;
    WriteCompleted(*this);
    return STATUS_OK;
}

// Reads the SEEPROM image for the Beginner page, shows its record, and logs whether the record's
// checksum is zero.
int kalvexCore::ReadSeepromBeginner() {
    if (!Prologue(*this, true)) return STATUS_FAILED;
    kx::BusyCursor busy(*ui_);
    PageOptionRecords pageRecords(*this);

    // An in-band read needs a selected expander but no processor halt.
    if (LinkKind == LINK_INBAND_SSP) {
        if (!InbandExpanderSelected()) {
            kx::ShowPlainMessage(*ui_, "Please Choose an expander from the left side expander list");
            return STATUS_FAILED;
        }
        // The option records are read too: a later write sends the list it holds.
        if (ReadInbandImage(*this, true) != 0) {
            LogMessage(LOG_ERROR, "Reading from SEEPROM failed....\n");
            return STATUS_FAILED;
        }
        pageRecords.Take();
        std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
        RefreshBootImagePage();
        ReadCompleted(*this);
        return STATUS_OK;
    }

    // The serial warning and link check were done in Prologue; only the halt remains.
    if (OverConsole(*this)) {
        LogMessage(LOG_INFO, "Halting the ARM processor....\n");
        if (StopArmProcessor() != 0) {
            LogMessage(LOG_ERROR, "Halting the ARM processor failed !!!....\n");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "Done....\n");
    } else if (LinkKind == LINK_INBAND_SMP && !SelectSmpTarget()) {
        return STATUS_FAILED;
    }
    int read = STATUS_FAILED;
    uint8_t istwi = 0;
    int length = 0;   // ImageLength changes only with a whole image read
    if (GetIstwiAddress(&istwi) != 0) {
        LogMessage(LOG_WARNING, "Could not get ISTWI Address !!!....");
        read = STATUS_ISTWI_ERROR;
    } else if ((read = ReadSeepromImage(ImageBuffer, &length)) != 0) {
        LogMessage(LOG_ERROR, "Reading from SEEPROM failed....\n");
    } else {
        ImageLength = length;
        uint8_t sum = 0;
        // The checksum covers the boot record, or the whole image when it is shorter.
        const int n = ImageLength < BOOT_RECORD_SIZE ? ImageLength : BOOT_RECORD_SIZE;
        // Byte sum modulo 256: bytes 0x10 and 0xF0 give 0x100, which wraps to 0 and passes.
        for (int i = 0; i < n; ++i) sum = uint8_t(sum + ImageBuffer[i]);
        // A non-zero sum is only logged: the record is still taken and shown.
        if (sum != 0) LogMessage(LOG_ERROR, "Checksum test failed. Firmware Checksum is not zero.\n\n");
        else LogMessage(LOG_INFO, "Verified checksum. Checksum is 0 ...ok.\n\n");
        // The option records read with the image become the page's list only on this successful
        // path.
        pageRecords.Take();
        std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
        RefreshBootImagePage();
    }
    if (OverConsole(*this)) {
        LogMessage(LOG_INFO, "Starting the ARM processor....\n");
        if (StartArmProcessor() != 0) {
            LogMessage(LOG_WARNING, "\nStarting the ARM processor failed !!!....");
            return STATUS_ARM_ERROR;
        }
        LogMessage(LOG_INFO, "Done....\n");
    }
    if (read != 0) return read;
    ReadCompleted(*this);
    return STATUS_OK;
}
