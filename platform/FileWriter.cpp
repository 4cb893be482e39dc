#include "platform/FileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file that path names once the links in its last part are followed; false (errno
// set) for a link that cannot be read or a loop.
bool FollowLinks(const std::string& path, std::string& file) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            file = at;
            return true;
        }
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == to.size()) {
            errno = ENAMETOOLONG;   // the link changed while it was read
            return false;
        }
        to.resize(static_cast<size_t>(n));
        if (to.empty()) {
            errno = ENOENT;
            return false;
        }
        at = to[0] == '/' ? to : FolderOf(at) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

// The user may write a file when it carries a write bit (none is read-only, also for
// root) and the access rules of the effective user allow it.
bool MayWrite(const std::string& path, const struct stat& st) {
    return (st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// A folder takes a new file when the access rules allow it (root's in any folder).
bool MayCreateIn(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Opens path for writing when it is a plain file; never waits (a pipe without a reader).
// Anything else is closed again: -1 with EISDIR or EINVAL.
int OpenPlainFile(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int e = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reserves room for size bytes from the start of the file, so that a full disk (or a
// file-size limit) fails here and not halfway through the old content. The old bytes do
// not change; a size grown by a failed reservation is cut back. True also where the file
// system cannot reserve.
bool Reserve(int fd, size_t size) {
    if (size == 0) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    int r;
    do r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (r == EINTR);
    if (r == 0 || r == EOPNOTSUPP || r == EINVAL) return true;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_size > st.st_size && ::ftruncate(fd, st.st_size) != 0) {
        // Only zeros past the old end remain.
    }
    errno = r;
    return false;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The replacement takes the old file's owner where the user may give it, and its mode.
void KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    mode_t mode = old.st_mode & 07777;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // The group stays the user's own.
            }
            mode &= 0777;   // no set-id bits on a file of another owner
        }
    }
    if (::fchmod(fd, mode) != 0) {
        // The temporary is the user's own; a failure here leaves the usual mode.
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileWriter::~FileWriter() { Abandon(); }

bool FileWriter::Open(const std::string& path) {
    Abandon();
    target_.clear();
    exists_ = inPlace_ = created_ = false;
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string target;
    if (!FollowLinks(path, target)) return false;
    if (::stat(target.c_str(), &old_) == 0) {
        if (S_ISDIR(old_.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A pipe, device or socket is not a file to save to (and a pipe's open waits).
        if (!S_ISREG(old_.st_mode)) {
            errno = EINVAL;
            return false;
        }
        if (!MayWrite(target, old_)) {
            errno = EACCES;
            return false;
        }
        exists_ = true;
    } else if (errno != ENOENT) {
        return false;
    }
    const std::string folder = FolderOf(target);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return false;
    target_ = target;

    if (MayCreateIn(folder)) {
        const size_t slash = target.find_last_of('/');
        const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1, 200);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temp = folder + "/" + name + ".~" + std::to_string(::getpid()) + "." +
                               std::to_string(g_tempCounter.fetch_add(1));
            // A new file gets the usual mode (the umask applies); a replacement starts
            // private and takes the old mode at the end.
            fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists_ ? 0600 : 0666);
            if (fd_ >= 0) {
                temp_ = temp;
                return true;
            }
            if (errno != EEXIST) break;
        }
        // A name too long for the temporary (a path near the limit) is written in place too.
        if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ENAMETOOLONG) {
            const int e = errno;
            target_.clear();
            errno = e;
            return false;
        }
    }

    // No temporary in this folder: the file itself, created when missing.
    fd_ = OpenPlainFile(target_, O_WRONLY);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = OpenPlainFile(target_, O_WRONLY | O_CREAT | O_EXCL, 0666);
        created_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        const int e = errno;
        target_.clear();
        errno = e;
        return false;
    }
    inPlace_ = true;
    return true;
}

bool FileWriter::Commit(const void* data, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!data && size != 0) {
        Abandon();
        errno = EINVAL;
        return false;
    }
    if (inPlace_) return CommitInPlace(data, size);

    bool ok = WriteAll(fd_, data, size);
    if (ok && exists_) KeepOwnerAndMode(fd_, old_);
    ok = ok && ::fsync(fd_) == 0;
    int e = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    fd_ = -1;
    if (!ok) {
        Abandon();
        errno = e;
        return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        e = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        // A folder where only a file's owner may replace it (sticky): the file is
        // written into, as the user may write it.
        if ((e == EPERM || e == EACCES) && exists_) {
            fd_ = OpenPlainFile(target_, O_WRONLY);
            if (fd_ >= 0) {
                inPlace_ = true;
                return CommitInPlace(data, size);
            }
        }
        errno = e;
        return false;
    }
    temp_.clear();
    SyncFolder(FolderOf(target_));
    return true;
}

bool FileWriter::CommitInPlace(const void* data, size_t size) {
    // Room first, then written over the old bytes and cut to the new length.
    bool ok = Reserve(fd_, size) && WriteAll(fd_, data, size) &&
              ::ftruncate(fd_, static_cast<off_t>(size)) == 0 && ::fsync(fd_) == 0;
    int e = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    fd_ = -1;
    // A file made for this write goes again when the write fails.
    if (!ok && created_) ::unlink(target_.c_str());
    created_ = false;
    errno = e;
    return ok;
}

void FileWriter::Abandon() {
    const int e = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (created_) ::unlink(target_.c_str());
    created_ = false;
    errno = e;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    FileWriter file;
    return file.Open(path) && file.Commit(data, size);
}

}  // namespace plat
