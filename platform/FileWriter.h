// Saving a whole file the way every writer of the program does it.
//
// The path is followed through symbolic links to the file they name; that file gets the
// new content and the links stay. A file the user may not write is refused: it must
// carry a write permission bit (a file without one is read-only, for root as well, as a
// read-only file is for every user on Windows) and the access rules must allow the
// write. The new content goes to a temporary in the file's folder, is flushed to disk and
// then renamed over the file, which keeps its permissions (and owner, where allowed);
// the old file survives any failure before the rename. In a folder that takes no new
// file (by the same rules, or because the temporary cannot be made there), the file
// itself is created or truncated and written, as a plain program does.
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

    // Prepares the write of path: the file is not changed yet. False (errno set, EACCES
    // for a file the user may not write) when it cannot be written.
    bool Open(const std::string& path);
    // Writes the whole content and puts it in place; false (errno set) on failure.
    bool Commit(const void* data, size_t size);
    // Drops the write: the file stays as it was (one that Open created is removed).
    void Abandon();

    // The file the content goes to (links followed), once opened.
    const std::string& Target() const { return target_; }
    // True when the file itself is written instead of a temporary.
    bool InPlace() const { return inPlace_; }

private:
    bool CommitInPlace(const void* data, size_t size);

    std::string target_;
    std::string temp_;
    struct stat old_ {};
    bool exists_ = false;
    bool inPlace_ = false;
    bool created_ = false;   // Open created the file itself (in place)
    int fd_ = -1;
};

// Open and Commit in one call.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace plat
