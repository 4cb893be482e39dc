// Helpers shared by the manufacturing converters: formatting, image files read in order
// and file names.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define MFG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define MFG_PRINTF(f, a)
#endif

namespace mfg {

std::string Format(const char* format, ...) MFG_PRINTF(1, 2);

// An image file read in order, with a look at whether its rest is erased flash.
class ImageReader {
public:
    explicit ImageReader(std::FILE* f) : f_(f) {}
    size_t Read(uint8_t* buf, size_t n) { return n ? std::fread(buf, 1, n, f_) : 0; }
    // True when at least one byte is left and every byte left is 0xFF; the position
    // stays where it was.
    bool RestIsErased();

private:
    std::FILE* f_;
};

// True when both paths name the same file (existing or not).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace mfg
