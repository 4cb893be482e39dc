/*
 * Checks a firmware or boot-loader image before it goes to flash, and reads a stored image back.
 * CheckFirmwareImage parses the little-endian header and refuses a file shorter than the header.
 * On bad signatures it stops outright when not asked, or asks the user. When signature word 1 is
 * present it refuses header lengths that are implausible or run past the file. It then forces both
 * check words to all ones in the caller's buffer and sums the dwords. ReadFlashImage reads a
 * region by its base and trims the length to the stored image length for the boot-loader and
 * firmware regions.
 */
#include "src/device/FirmwareImage.h"

#include "src/device/FlashDriver.h"
#include "src/device/kalvexCore.h"

namespace {

uint32_t Le32(const uint8_t* p)
{
    // Least significant byte first: bytes 01 02 03 04 give 0x04030201.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

constexpr const char* kSignatureFailed = "Signature test failed. This may be ROM image.\n\n";
constexpr const char* kChecksumFailed = "Checksum test failed. Firmware Checksum is not zero.\n\n";
constexpr const char* kTooShort =
    "The file is too short to be a firmware image: %d bytes, less than the %u-byte header.\n\n";
constexpr const char* kBadLength =
    "The firmware header gives an image length of 0x%X bytes; a firmware image is 0x%X to 0x%X bytes long.\n"
    "The image can not be verified after writing: nothing is written.\n\n";
constexpr const char* kLengthBeyondFile =
    "The firmware header gives an image length of 0x%X bytes, more than the 0x%X bytes of the file.\n"
    "The file is not a whole image: nothing is written.\n\n";

}  // namespace

bool FirmwareImageHeader::Parse(const uint8_t* image, size_t length)
{
    // Every field read below ends by byte 64, inside the 0x88-byte header, so this one check
    // covers all of them.
    if (!image || length < FIRMWARE_HEADER_SIZE) return false;
    Signature[0] = Le32(image + FW_SIGNATURE1_OFFSET);
    Signature[1] = Le32(image + FW_SIGNATURE2_OFFSET);
    Signature[2] = Le32(image + FW_SIGNATURE3_OFFSET);
    // Kept in stored order; the version log line prints byte 39 first.
    for (int i = 0; i < 4; ++i) Version[i] = image[FW_VERSION_OFFSET + i];
    ImageLength = Le32(image + FW_IMAGE_LENGTH_OFFSET);
    CheckWordA = Le32(image + FW_CHECK_WORD_A_OFFSET);
    CheckWordB = Le32(image + FW_CHECK_WORD_B_OFFSET);
    return true;
}

bool FirmwareImageHeader::SignaturesValid() const
{
    return Signature[0] == FW_SIGNATURE1 && Signature[1] == FW_SIGNATURE2 && Signature[2] == FW_SIGNATURE3;
}

bool FirmwareImageHeader::LengthValid() const
{
    // Both bounds are inclusive: 0x88 and 0x40000 both pass.
    return ImageLength >= FIRMWARE_HEADER_SIZE && ImageLength <= FIRMWARE_MAX_IMAGE;
}

uint32_t SumDwords(const uint8_t* data, uint32_t length)
{
    uint32_t sum = 0;
    // Trailing bytes short of a dword are not summed: a length of 10 adds bytes 0-7 only. The sum
    // wraps modulo 2^32.
    for (uint32_t i = 0; i + 4 <= length; i += 4) sum += Le32(data + i);
    return sum;
}

uint32_t FlashRegionIndex(uint32_t base)
{
    // Only exact region bases map. An address inside a region gives FLASH_REGION_NONE, which no
    // table entry has as its Id, so FlashCheckRange answers FLASH_NO_REGION.
    switch (base) {
    case 0x000000: return 0;
    case 0x040000: return 1;
    case 0x080000: return 2;
    case 0x0C0000: return 3;
    case 0x0D0000: return 4;
    case 0x0E0000: return 5;
    case 0x0F0000: return 6;
    case 0x100000: return 7;
    default: return FLASH_REGION_NONE;
    }
}

int kalvexCore::CheckFirmwareImage(uint8_t* image, int length, bool askUser)
{
    FirmwareImageHeader header;
    // length is cast to size_t only once it is known to be positive; a failed Parse here means
    // fewer bytes than the header.
    if (!image || length <= 0 || !header.Parse(image, size_t(length))) {
        // A negative length is reported as 0.
        ShowMessageBox(ui_, MSG_ERROR, kTooShort, length > 0 ? length : 0, unsigned(FIRMWARE_HEADER_SIZE));
        LogMessage(LOG_ERROR, kTooShort, length > 0 ? length : 0, unsigned(FIRMWARE_HEADER_SIZE));
        return STATUS_FAILED;
    }
    if (!header.SignaturesValid()) {
        LogMessage(LOG_WARNING, "%s", kSignatureFailed);
        // Without asking, a signature mismatch ends the check. When asking, only a cancel stops
        // it, and any other answer goes on.
        if (!askUser) {
            ShowMessageBox(ui_, MSG_INFO, "%s", kSignatureFailed);
            return STATUS_FAILED;
        }
        if (ShowMessageBox(ui_, MSG_WARNING, "%s", kSignatureFailed) == MSGBOX_CANCEL) {
            LogMessage(LOG_ERROR, "%s", kSignatureFailed);
            return STATUS_DECLINED;
        }
    }
    // With signature word 1 in place the read-back takes its length from the header: a
    // length no image can have would fail there, after the region was erased.
    if (header.Signature[0] == FW_SIGNATURE1 && !header.LengthValid()) {
        ShowMessageBox(ui_, MSG_ERROR, kBadLength, unsigned(header.ImageLength), unsigned(FIRMWARE_HEADER_SIZE),
                       unsigned(FIRMWARE_MAX_IMAGE));
        LogMessage(LOG_ERROR, kBadLength, unsigned(header.ImageLength), unsigned(FIRMWARE_HEADER_SIZE),
                   unsigned(FIRMWARE_MAX_IMAGE));
        return STATUS_FAILED;
    }
    // A file cut short, or a header that claims more than the file holds: what the image
    // would need past the file's end is never written.
    if (header.Signature[0] == FW_SIGNATURE1 && header.ImageLength > uint32_t(length)) {
        ShowMessageBox(ui_, MSG_ERROR, kLengthBeyondFile, unsigned(header.ImageLength), unsigned(length));
        LogMessage(LOG_ERROR, kLengthBeyondFile, unsigned(header.ImageLength), unsigned(length));
        return STATUS_FAILED;
    }

    // These writes change the caller's buffer, so the checksum below, and any later write of this
    // buffer, see the forced words.
    if (header.CheckWordA != FW_CHECK_WORD_FORCED || header.CheckWordB != FW_CHECK_WORD_FORCED) {
        PutLe32(image + FW_CHECK_WORD_A_OFFSET, FW_CHECK_WORD_FORCED);
        PutLe32(image + FW_CHECK_WORD_B_OFFSET, FW_CHECK_WORD_FORCED);
    }

    // Sums the whole file length, not the header's image length. A nonzero sum only warns: without
    // asking, or when the user does not cancel, the result is still STATUS_OK.
    if (SumDwords(image, uint32_t(length)) != 0) {
        LogMessage(LOG_INFO, "%s", kChecksumFailed);
        if (askUser && ShowMessageBox(ui_, MSG_WARNING, "%s", kChecksumFailed) == MSGBOX_CANCEL) {
            LogMessage(LOG_ERROR, "%s", kChecksumFailed);
            return STATUS_DECLINED;
        }
        return STATUS_OK;
    }
    LogMessage(LOG_INFO, "Verified checksum. Checksum is 0 ...ok.\n\n");
    LogMessage(LOG_INFO, "\nFirmware Version is %2d.%2d.%2d.%2d\n\n", header.Version[3], header.Version[2],
               header.Version[1], header.Version[0]);
    return STATUS_OK;
}

int kalvexCore::ReadFlashImage(uint32_t base, uint8_t* buffer, int* length)
{
    // The connection check is made only for EPP and serial links.
    if ((LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) && !CheckConnection()) return STATUS_FAILED;
    if (!buffer || !length || *length <= 0) return STATUS_FAILED;
    // Reads *length bytes from the region start. A length larger than the region fails the range
    // check.
    if (FlashReadRegion(buffer, FlashRegionIndex(base), 0, uint32_t(*length)) != FLASH_OK ||
        !ConsoleStillAnswers())
        return STATUS_FAILED;
    if (base == FLASH_BOOT_LOADER_BASE || base == FLASH_FIRMWARE_BASE) {
        // Only signature word 1 marks a header; a length outside header size .. 256 KB is none.
        FirmwareImageHeader header;
        // Only the 48 bytes up to the end of the length field are required, not the full 0x88-byte
        // header.
        bool hasHeader = *length >= int(FW_IMAGE_LENGTH_OFFSET + 4) &&
                         Le32(buffer + FW_SIGNATURE1_OFFSET) == FW_SIGNATURE1;
        if (hasHeader) {
            header.ImageLength = Le32(buffer + FW_IMAGE_LENGTH_OFFSET);
            hasHeader = header.LengthValid();
        }
        if (!hasHeader) {
            LogMessage(LOG_INFO, " No Header Info available in Flash !!\n ");
            return STATUS_FAILED;
        }
        *length = int(header.ImageLength);
    }
    return STATUS_OK;
}
