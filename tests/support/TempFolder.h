// Runs a test in a fresh temporary folder as the current folder.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
    // mkdtemp fills in the XXXXXX of templ in place and creates the folder, which then becomes the
    // current folder.
    TempFolder() {
        previous_ = std::filesystem::current_path();
        std::string templ = (std::filesystem::temp_directory_path() / "kalvex-XXXXXX").string();
        path_ = mkdtemp(templ.data());
        std::filesystem::current_path(path_);
    }
    ~TempFolder() {
        // The previous folder is restored before the removal, and the error_code overload keeps a
        // failed removal from throwing out of the destructor.
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The file is written under path_, whatever the current folder is by then.
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
