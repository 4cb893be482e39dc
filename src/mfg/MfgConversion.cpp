// The conversion page's two conversions (file choices through the seam) and the
// serial-number patch that runs before a manufacturing download.
#include <cstring>

#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgUtil.h"

using mfg::GetLe16;

namespace {

void Append(kx::TextWindow* w, const std::string& text) {
    // A null window drops the text, so a conversion can run without a progress window.
    if (w) w->AppendText(text);
}

constexpr const char* kSameFile = "Input and output files must be different.\n";

// The unused rest of an uploaded region: erased bytes (at least one), then only the zeros
// that follow the file in the caller's buffer.
bool RestIsErased(const uint8_t* p, size_t n) {
    // For example, FF FF 00 gives true, 00 FF gives false (no erased byte first), and FF 00 FF
    // gives false, since the last FF stops the zero run short.
    size_t i = 0;
    while (i < n && p[i] == 0xFF) ++i;
    if (i == 0) return false;
    while (i < n && p[i] == 0) ++i;
    return i == n;
}

}  // namespace

// Returns 1 when any of the three questions is cancelled. It returns -1 without ui_, when the same
// file is chosen twice, or when parsing fails.
int MfgConverter::ConfigTextToBinaryImage(kx::TextWindow* result) {
    if (!ui_) return -1;
    kx::FileRequest open;
    open.message = "Select MFG Region Configuration ini File";
    open.wildcard = MendWildcard("Configuration File (*.ini)|*.ini|All Files (*.*)|*.*");
    std::string textPath;
    if (!ui_->AskFile(open, textPath)) return 1;

    kx::BoxRequest ask;
    ask.caption = "Generate MFG Image File";
    ask.text = mfg::Format("This will generate Image file from Configuration file %s ... Continue ?",
                           textPath.c_str());
    ask.buttons = kx::BoxButtons::OkCancel;
    ask.icon = kx::BoxIcon::Question;
    if (ui_->ShowBox(ask) != kx::BoxAnswer::Ok) return 1;

    kx::FileRequest save;
    save.message = "Save MFG Region Image File";
    save.wildcard = MendWildcard("MFG Region Image File (*.bin)|*.bin|All Files (*.*)|*.*");
    save.save = true;
    std::string imagePath;
    if (!ui_->AskFile(save, imagePath)) return 1;
    if (mfg::SameFile(textPath, imagePath)) {
        PlainBox(kSameFile);
        return -1;
    }

    kx::BusyCursor busy(*ui_);
    Append(result, "Parsing from Configuration Text ini file " + textPath + " .Please wait...\n");
    // The header is reset and the notes cleared first, so only this run's notes are shown.
    InitMfgRegionHeader();
    notes_.clear();
    const int parsed = ParseMfgIni(textPath, imagePath);
    // Notes are shown even when parsing then fails, ahead of the failure text.
    if (!notes_.empty()) Append(result, notes_);
    if (parsed != 0) {
        Append(result, lastFailure_);
        return -1;
    }
    Append(result, "Writing to image file " + imagePath + " .Please wait...\n");
    Append(result, "Done. \n");
    return 0;
}

int MfgConverter::BinaryImageToConfigText(kx::TextWindow* result) {
    if (!ui_) return -1;
    kx::FileRequest open;
    open.message = "Select MFG Region Image File";
    open.wildcard = MendWildcard("Flash File (*.bin)|*.bin|*.img|All Files (*.*)|*.*");
    std::string imagePath;
    if (!ui_->AskFile(open, imagePath)) return 1;

    kx::BoxRequest ask;
    ask.caption = "Generate MFG Config Text File";
    ask.text = mfg::Format("This will generate text file from image file %s ... Continue ?",
                           imagePath.c_str());
    ask.buttons = kx::BoxButtons::OkCancel;
    ask.icon = kx::BoxIcon::Question;
    if (ui_->ShowBox(ask) != kx::BoxAnswer::Ok) return 1;

    kx::FileRequest save;
    save.message = "Save MFG Region Config Text File";
    save.wildcard = MendWildcard("Config Text File (*.ini)|*.ini|*.ini|All Files (*.*)|*.*");
    save.save = true;
    std::string textPath;
    if (!ui_->AskFile(save, textPath)) return 1;
    if (mfg::SameFile(imagePath, textPath)) {
        PlainBox(kSameFile);
        return -1;
    }

    kx::BusyCursor busy(*ui_);
    Append(result, "Reading from Image file " + imagePath + " .Please wait...\n");
    // Success here is 1, not the 0 that ParseMfgIni returns.
    if (ConvertMfgImageToText(imagePath, textPath) != 1) {
        Append(result, lastFailure_);
        return -1;
    }
    Append(result, "Writing to text file " + textPath + " .Please wait...\n");
    Append(result, "Done. \n");
    return 0;
}

int MfgConverter::PatchMfgSerialNumber(uint8_t* image, size_t size, const MfgSerialPrompt& prompt) {
    auto refuse = [this](const std::string& text) {
        PlainBox(text, kx::BoxIcon::Information);
        return -1;
    };
    constexpr const char* kBadPages = "Input Image file is corrupt.\nContains invalid Page(s).\n";
    if (!image || size < MFG_REGION_HEADER_SIZE || image[0] != MFG_REGION_SIGNATURE)
        return refuse("Input Image file is corrupt.\nContains invalid region(s).\n");
    if (image[2] != MFG_REGION_KIND)
        return refuse("Input Image file is corrupt.\nThis is not a manufacturing region configuration file.\n");

    // Each record is a 4-byte store header (signature, then checksum at byte 1) followed by the
    // page, whose header holds the length at page bytes 0-1 and the id at 2-3. Hence the length is
    // read at at+4, the id at at+6, and the next record starts at at + 4 + length.
    size_t at = MFG_REGION_HEADER_SIZE;
    uint16_t length = 0;
    for (;;) {
        // A zero byte or the buffer's end where a record would start means there is no serial
        // page, and the download goes on unpatched.
        if (at >= size || image[at] == 0) return 0;   // no serial-number page
        if (RestIsErased(image + at, size - at)) return 0;
        if (image[at] != MFG_PAGE_SIGNATURE) return refuse(kBadPages);
        if (at + MFG_STORE_HEADER_SIZE + MFG_PAGE_HEADER_SIZE > size) return refuse(kBadPages);
        length = GetLe16(image + at + 4);
        // A page shorter than its header, or one that runs past the buffer, is invalid.
        if (length < MFG_PAGE_HEADER_SIZE || at + MFG_STORE_HEADER_SIZE + length > size)
            return refuse(kBadPages);
        if (GetLe16(image + at + 6) == MFG_PAGE_SERIAL_NUMBER) break;
        at += MFG_STORE_HEADER_SIZE + length;
    }

    uint8_t* page = image + at + MFG_STORE_HEADER_SIZE;
    uint8_t* body = page + MFG_PAGE_HEADER_SIZE;
    // n is the room for the text; a page length of 20 leaves 16 bytes.
    const int n = length - MFG_PAGE_HEADER_SIZE;
    std::string current;
    // The current value is the body up to its first zero byte.
    for (int i = 0; i < n && body[i]; ++i) current += static_cast<char>(body[i]);

    std::string serial;
    // No prompt, or a cancelled one, stops the download.
    if (!prompt || !prompt("Enter Serial Number", current, n, serial))
        return refuse("No Serial Number Supplied. Quitting !!");
    for (char c : serial)
        if (c == '\0' || static_cast<unsigned char>(c) > 127)
            return refuse("Serial number must be ASCII text. Please try again...\n");
    // With n = 16 and "ABC", body bytes 13-15 take the text and bytes 0-12 keep their values.
    const int L = static_cast<int>(serial.size());
    // An empty entry keeps the image's serial, but the checksum is still rewritten below.
    if (L == 0) {
        PlainBox("No Serial Number Supplied. Proceeding with default value in image..",
                 kx::BoxIcon::Information);
    } else if (L > n) {
        return refuse(mfg::Format("Max %d characters allowed in serial no. Please try again...\n", n));
    } else {
        // Right-aligned; the bytes before it keep their values.
        std::memcpy(body + (n - L), serial.data(), static_cast<size_t>(L));
    }
    // The checksum byte at store-header byte 1 is recomputed over the page's length bytes on every
    // path that reaches here.
    image[at + 1] = ComputePageChecksum(page, length);
    return 0;
}
