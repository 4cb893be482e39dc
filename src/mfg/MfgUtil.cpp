#include "src/mfg/MfgUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <system_error>

namespace mfg {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

ReplacedFile::~ReplacedFile() { Abandon(); }

bool ReplacedFile::Create(const std::string& path) {
    Abandon();
    path_ = path;
    std::string pattern = path + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return false;
    temp_ = pattern;
    return true;
}

bool ReplacedFile::Commit(const void* data, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            Abandon();
            errno = e;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    // The temporary is private (mkstemp): the result keeps the mode of the file it
    // replaces, or gets the usual one.
    struct stat st;
    ::fchmod(fd_, ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    if (::close(fd_) != 0) {
        fd_ = -1;
        int e = errno;
        Abandon();
        errno = e;
        return false;
    }
    fd_ = -1;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        Abandon();
        errno = e;
        return false;
    }
    temp_.clear();
    return true;
}

void ReplacedFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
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
    std::clearerr(f_);
    std::fseek(f_, at, SEEK_SET);
    return any && erased;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(a, ea);
    auto cb = std::filesystem::weakly_canonical(b, eb);
    if (ea || eb) return a == b;
    return ca == cb;
}

}  // namespace mfg
