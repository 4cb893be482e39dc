/*
 * Formats printf-style text into a std::string, checks whether the unread rest of an image file is
 * erased flash (all 0xFF), and decides whether two paths name the same file. The reader's check
 * leaves the stream's position unchanged, so reads in order can go on after it.
 */
#include "src/mfg/MfgUtil.h"

#include <cstdarg>
#include <filesystem>
#include <system_error>

namespace mfg {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A va_list can be walked only once, so the length is measured on a copy; n excludes the
    // terminator, and on an encoding error (negative) or empty output the result stays empty.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // One extra byte gives vsnprintf room for its terminator; the resize after it drops that
        // byte again.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

bool ImageReader::RestIsErased() {
    long at = std::ftell(f_);
    if (at < 0) return false;
    bool any = false;
    bool erased = true;
    uint8_t buf[4096];
    size_t n;
    while (erased && (n = std::fread(buf, 1, sizeof buf, f_)) > 0) {
        any = true;
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] != 0xFF) {
                erased = false;
                break;
            }
        }
    }
    // Reaching the end sets the EOF flag, so it is cleared before seeking back to the saved
    // position.
    std::clearerr(f_);
    std::fseek(f_, at, SEEK_SET);
    return any && erased;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // equivalent fails when either path does not exist. weakly_canonical still resolves such
    // paths. If even that errors, the raw strings are compared.
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(a, ea);
    auto cb = std::filesystem::weakly_canonical(b, eb);
    if (ea || eb) return a == b;
    return ca == cb;
}

}  // namespace mfg
