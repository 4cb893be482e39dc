// Helpers shared by the manufacturing converters: formatting, standard output and files
// that are replaced only once their new content is complete.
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

// A file written through a temporary beside it and renamed over the target at the end.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    // Creates the temporary; false (errno set) when it cannot be created.
    bool Create(const std::string& path);
    // Writes the content and puts it in place; false (errno set) on failure.
    bool Commit(const void* data, size_t size);
    void Abandon();

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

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
