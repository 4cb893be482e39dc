// Saving a whole file the way every writer of the program does it.
//
// The path is followed through symbolic links to the file they name; that file gets the
// new content and the links stay. Only a plain file is saved to: a folder, pipe, device
// or socket is refused before it is opened. A file the user may not write is refused: it
// must carry a write permission bit (a file without one is read-only, for root as well,
// as a read-only file is for every user on Windows) and the access rules must allow the
// write.
//
// The new content goes to a temporary in the file's folder, is flushed to disk and then
// renamed over the file; the old file survives any failure before the rename. The new
// file keeps the old one's permission bits (and owner and group, where the user may give
// them); it does not keep ACLs or extended attributes, and a file with other hard links
// is split: the other names keep the old content.
//
// Where the folder takes no new file (by its access rules, because the temporary cannot
// be made there, as when its name would be too long, or because only a file's owner may
// replace it), the file itself is created or written into, as a plain program does, and
// keeps everything but its content. Room for the new content is reserved first, so a
// full disk fails before an old byte changes (where the file system can reserve); a later
// failure can leave it half-written. A file this write created is removed when the write
// fails.
//
// Another program may change the folder between Open and Commit. The writer removes only
// files it made itself (the temporary, a file it created), never one put at their name
// meanwhile, and puts only its own temporary in place. It holds the folder from Open on,
// so that its files go also from a folder moved away meanwhile. A write is done only
// when the path still names the file written: one renamed away, with something else made
// at the path, fails (ENOENT, EISDIR or EINVAL as Open would say, ESTALE for another
// file). So does a path that leads elsewhere since Open (a link on it re-pointed, also
// to a folder, or the folder moved away), before the old file changes. No rename checks
// where a path leads: a link re-pointed in the moment between the writer's last look and
// its rename still has the old file replaced, and the write reports the failure.
//
// A write past the file-size limit fails with EFBIG, as on a full disk: the writer has
// the process ignore SIGXFSZ, whose default action would end the program.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat {

class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Prepares the write of path: the file is not changed yet. False (errno set: EACCES
    // for a file the user may not write, EISDIR for a folder, EINVAL for anything else
    // that is not a plain file) when it cannot be written.
    bool Open(const std::string& path);
    // Writes the whole content and puts it in place; false (errno set) on failure.
    bool Commit(const void* data, size_t size);
    // Drops the write: the file stays as it was (one that Open created is removed, when
    // the path still names it).
    void Abandon();

    // The file the content goes to (links followed), once opened.
    const std::string& Target() const { return target_; }
    // True when the file itself is written instead of a temporary.
    bool InPlace() const { return inPlace_; }

private:
    bool CommitInPlace(const void* data, size_t size);
    // Removes the file this writer made and closes the one open; the folder stays held.
    void DropFile();

    std::string path_;     // as given to Open
    std::string target_;
    std::string name_;     // the target's name in its folder
    std::string temp_;
    std::string tempName_;   // the temporary's name in the folder
    int dir_ = -1;           // the target's folder, held since Open
    struct stat old_ {};
    bool exists_ = false;
    bool inPlace_ = false;
    bool created_ = false;   // Open created the file itself (in place)
    int fd_ = -1;
};

// Open and Commit in one call.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace plat
