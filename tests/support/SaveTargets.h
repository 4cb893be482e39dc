// Save targets that a plain write-a-temporary-and-rename gets wrong: a symbolic link to a
// file in another folder (the file must get the content, the link must stay) and a
// read-only file (refused, also for root).
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct LinkedTarget {
    std::filesystem::path link;     // what the user saves to
    std::filesystem::path target;   // the file it names
    std::filesystem::path linkText;

    bool LinkKept() const {
        return std::filesystem::is_symlink(link) && std::filesystem::read_symlink(link) == linkText;
    }
    std::string Content() const {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// folder/name links to folder/real/name, which holds old.
inline LinkedTarget MakeLinkedTarget(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& old = "old") {
    LinkedTarget t;
    std::filesystem::create_directories(folder / "real");
    t.target = folder / "real" / name;
    std::ofstream(t.target, std::ios::binary) << old;
    t.linkText = std::filesystem::path("real") / name;
    t.link = folder / name;
    std::filesystem::create_symlink(t.linkText, t.link);
    return t;
}

// A file holding old with mode 0444.
inline void PutReadOnly(const std::filesystem::path& path, const std::string& old = "old") {
    std::ofstream(path, std::ios::binary) << old;
    ::chmod(path.c_str(), 0444);
}
