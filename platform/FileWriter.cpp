#include "platform/FileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>

namespace plat {
namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// Opens name in the folder dir for writing when it is a plain file; never waits (a pipe
// without a reader). Anything else is closed again: -1 with EISDIR or EINVAL.
int OpenPlainFile(int dir, const std::string& name, int flags, mode_t mode = 0) {
    const int fd = ::openat(dir, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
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

// A write past the file-size limit raises SIGXFSZ, whose default action ends the program;
// ignored, the write fails with EFBIG and is reported as a full disk is. The disposition
// is the process's: it is set here, where every file of the program is written, and again
// at each save, should anything have put the default back. A handler someone installed
// stays (the write fails with EFBIG under it as well).
void IgnoreFileSizeSignal() {
    struct sigaction now {};
    if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
        now.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// True when name in the folder dir (AT_FDCWD: a path), links followed unless flags say
// AT_SYMLINK_NOFOLLOW, names the file open at fd. False otherwise, with errno: ENOENT
// when nothing is there, EISDIR for a folder, EINVAL for anything else that is not a
// plain file, ESTALE for another file.
bool NamesFile(int dir, const std::string& name, int fd, int flags = 0) {
    struct stat mine {};
    struct stat now {};
    if (::fstat(fd, &mine) != 0) return false;
    if (::fstatat(dir, name.c_str(), &now, flags) != 0) return false;
    if (now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) return true;
    errno = S_ISDIR(now.st_mode) ? EISDIR : S_ISREG(now.st_mode) ? ESTALE : EINVAL;
    return false;
}

// True when path, its links followed, still leads to name in the folder held at dir, as
// it did at Open: not when a link on the way was re-pointed (also to another name of the
// same file) or the folder was moved away. False otherwise, with errno as NamesFile
// gives it for what the path names now.
bool LeadsTo(const std::string& path, int dir, const std::string& name) {
    std::string file;
    if (!FollowLinks(path, file)) return false;
    struct stat held {};
    struct stat now {};
    if (NameOf(file) == name && ::fstat(dir, &held) == 0 && ::stat(FolderOf(file).c_str(), &now) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return true;
    if (::stat(path.c_str(), &now) != 0) return false;
    errno = S_ISDIR(now.st_mode) ? EISDIR : S_ISREG(now.st_mode) ? ESTALE : EINVAL;
    return false;
}

// Removes name from the folder dir when it still names the file open at fd, the one this
// writer made: a file another program put in its place stays. The open descriptor keeps
// the file in use, so no other file can carry its device and inode numbers meanwhile. The
// folder is the one the writer made the file in, wherever it is now. No call removes a
// name only if it names a given file: the look and the removal are two calls, and only a
// file put there between them would go.
void RemoveOwn(int dir, const std::string& name, int fd) {
    if (NamesFile(dir, name, fd, AT_SYMLINK_NOFOLLOW)) ::unlinkat(dir, name.c_str(), 0);
}

// Closes fd, with what the close reports (a network file system's late write errors), and
// leaves a copy in fd that still holds the file, to tell it from one put in its place.
bool CloseKeepingHold(int& fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    const int written = fd;
    fd = copy;
    return ::close(written) == 0;
}

void SyncFolder(int dir) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileWriter::~FileWriter() { Abandon(); }

bool FileWriter::Open(const std::string& path) {
    Abandon();
    IgnoreFileSizeSignal();
    path_ = path;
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
    // Every file the writer makes or removes is taken through this handle on the folder,
    // so that they are found again when the folder is moved away.
    const std::string folder = FolderOf(target);
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return false;
    target_ = target;
    name_ = NameOf(target);

    if (MayCreateIn(folder)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = name_.substr(0, 200) + ".~" + std::to_string(::getpid()) + "." +
                               std::to_string(g_tempCounter.fetch_add(1));
            // The temporary is put in place by its path (see Commit): it is made only where
            // that path is not too long.
            std::string temp = folder + "/" + name;
            if (temp.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                break;
            }
            // A new file gets the usual mode (the umask applies); a replacement starts
            // private and takes the old mode at the end.
            fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists_ ? 0600 : 0666);
            if (fd_ >= 0) {
                temp_ = std::move(temp);
                tempName_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) break;
        }
        // A name too long for the temporary (a path near the limit) is written in place too.
        if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ENAMETOOLONG) {
            target_.clear();
            Abandon();
            return false;
        }
    }

    // No temporary in this folder: the file itself, created when missing.
    fd_ = OpenPlainFile(dir_, name_, O_WRONLY);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = OpenPlainFile(dir_, name_, O_WRONLY | O_CREAT | O_EXCL, 0666);
        created_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        target_.clear();
        Abandon();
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
    // Only the temporary this writer made goes in place, not a file put at its name, and
    // only while the path leads to the file it replaces.
    ok = ok && ::fsync(fd_) == 0 && CloseKeepingHold(fd_) &&
         NamesFile(dir_, tempName_, fd_, AT_SYMLINK_NOFOLLOW) && LeadsTo(path_, dir_, name_);
    if (!ok) {
        Abandon();
        return false;
    }
    // No rename asks where a path leads, so the look above and the rename are two calls.
    // The temporary is named by its path, so that a folder moved away in between gives no
    // file to rename (ENOENT), and its new name by the folder held, so that both names are
    // in one folder. A link re-pointed in between is not seen: the old file is replaced,
    // and the check below reports the failure.
    if (::renameat(AT_FDCWD, temp_.c_str(), dir_, name_.c_str()) != 0) {
        const int e = errno;
        DropFile();
        // A folder where only a file's owner may replace it (sticky): the file is
        // written into, as the user may write it.
        if ((e == EPERM || e == EACCES) && exists_) {
            fd_ = OpenPlainFile(dir_, name_, O_WRONLY);
            if (fd_ >= 0) {
                inPlace_ = true;
                return CommitInPlace(data, size);
            }
        }
        Abandon();
        errno = e;
        return false;
    }
    temp_.clear();
    tempName_.clear();
    SyncFolder(dir_);
    ok = NamesFile(AT_FDCWD, path_, fd_);
    Abandon();   // only closes now
    return ok;
}

bool FileWriter::CommitInPlace(const void* data, size_t size) {
    // Written only while the path names the opened file (not one renamed away, with
    // something else made at the path), and checked again before the write is done. Room
    // first, then written over the old bytes and cut to the new length.
    const bool ok = NamesFile(AT_FDCWD, path_, fd_) && Reserve(fd_, size) && WriteAll(fd_, data, size) &&
                    ::ftruncate(fd_, static_cast<off_t>(size)) == 0 && ::fsync(fd_) == 0 &&
                    CloseKeepingHold(fd_) && NamesFile(AT_FDCWD, path_, fd_);
    // A file made for this write goes again when the write fails.
    if (ok) created_ = false;
    Abandon();
    return ok;
}

void FileWriter::Abandon() {
    const int e = errno;
    DropFile();
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
    errno = e;
}

void FileWriter::DropFile() {
    const int e = errno;
    if (fd_ >= 0) {
        if (!tempName_.empty()) RemoveOwn(dir_, tempName_, fd_);
        if (created_) RemoveOwn(dir_, name_, fd_);
        ::close(fd_);
    }
    fd_ = -1;
    temp_.clear();
    tempName_.clear();
    created_ = false;
    errno = e;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    FileWriter file;
    return file.Open(path) && file.Commit(data, size);
}

}  // namespace plat
