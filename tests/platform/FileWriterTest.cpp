#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/FileWriter.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void Put(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

mode_t UsualMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Temporaries left behind anywhere under the folder.
int Leftovers(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.path().filename().string().find(".~") != std::string::npos;
    return n;
}

class FileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kx_writer_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

struct Case {
    const char* name;
    // Builds the case in its folder; returns the path that is saved to.
    std::function<fs::path(const fs::path& dir)> setup;
    const char* result;   // the file (in the case's folder) that must hold the outcome
    bool written;         // false: refused, with error
    int error;
    bool inPlace;
    mode_t mode;          // of the result afterwards; 0: the usual mode of a new file
};

TEST_F(FileWriterTest, Cases) {
    const std::string kOld = "old content, longer than the new";
    const std::string kNew = "new";
    const Case cases[] = {
        {"plain new file", [](const fs::path& d) { return d / "out.bin"; }, "out.bin", true, 0, false, 0},
        {"existing file", [&](const fs::path& d) { Put(d / "out.bin", kOld); return d / "out.bin"; },
         "out.bin", true, 0, false, 0644},
        {"permissions kept", [&](const fs::path& d) { Put(d / "out.bin", kOld, 0640); return d / "out.bin"; },
         "out.bin", true, 0, false, 0640},
        {"symlink to a file in another folder",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             Put(d / "real" / "target.bin", kOld, 0600);
             fs::create_directory(d / "links");
             fs::create_symlink("../real/target.bin", d / "links" / "out.bin");
             return d / "links" / "out.bin";
         },
         "real/target.bin", true, 0, false, 0600},
        {"link to a link",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld);
             fs::create_symlink("target.bin", d / "first");
             fs::create_symlink(d / "first", d / "out.bin");
             return d / "out.bin";
         },
         "target.bin", true, 0, false, 0644},
        {"dangling link creates its target",
         [](const fs::path& d) {
             fs::create_symlink("made.bin", d / "out.bin");
             return d / "out.bin";
         },
         "made.bin", true, 0, false, 0},
        {"read-only file refused", [&](const fs::path& d) { Put(d / "out.bin", kOld, 0444); return d / "out.bin"; },
         "out.bin", false, EACCES, false, 0444},
        {"link to a read-only file refused",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld, 0444);
             fs::create_symlink("target.bin", d / "out.bin");
             return d / "out.bin";
         },
         "target.bin", false, EACCES, false, 0444},
        {"read-only folder, writable file: written in place",
         [&](const fs::path& d) {
             fs::create_directory(d / "locked");
             Put(d / "locked" / "out.bin", kOld, 0664);
             ::chmod((d / "locked").c_str(), 0555);
             return d / "locked" / "out.bin";
         },
         "locked/out.bin", true, 0, true, 0664},
        {"read-only folder, read-only file refused",
         [&](const fs::path& d) {
             fs::create_directory(d / "locked");
             Put(d / "locked" / "out.bin", kOld, 0444);
             ::chmod((d / "locked").c_str(), 0555);
             return d / "locked" / "out.bin";
         },
         "locked/out.bin", false, EACCES, false, 0444},
        {"a folder is not a file", [](const fs::path& d) { fs::create_directory(d / "out.bin"); return d / "out.bin"; },
         "", false, EISDIR, false, 0},
        {"missing folder", [](const fs::path& d) { return d / "none" / "out.bin"; }, "", false, ENOENT, false, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = dir_ / std::to_string(index++);
        fs::create_directory(d);
        const fs::path path = c.setup(d);
        const fs::path result = d / c.result;
        struct stat before {};
        const bool existed = *c.result && ::stat(result.c_str(), &before) == 0 && S_ISREG(before.st_mode);
        const bool link = fs::is_symlink(path);
        const fs::path linkTo = link ? fs::read_symlink(path) : fs::path();

        plat::FileWriter file;
        errno = 0;
        const bool ok = file.Open(path.string()) && file.Commit(kNew.data(), kNew.size());
        const int error = errno;
        EXPECT_EQ(ok, c.written);
        if (!c.written) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(Leftovers(d), 0);
        if (link) {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path), linkTo);
        }
        if (!*c.result) continue;
        struct stat after {};
        ASSERT_EQ(::stat(result.c_str(), &after), 0);
        EXPECT_EQ(Bytes(result), c.written ? kNew : kOld);
        EXPECT_EQ(after.st_mode & 07777, c.mode ? c.mode : UsualMode());
        if (c.written && existed) {
            EXPECT_EQ(file.InPlace(), c.inPlace);
            // Replaced by the renamed temporary, or the same file written into.
            EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        }
    }
}

TEST_F(FileWriterTest, AbandonedWriteLeavesTheOldFile) {
    const fs::path path = dir_ / "out.bin";
    Put(path, "old");
    {
        plat::FileWriter file;
        ASSERT_TRUE(file.Open(path.string()));
        EXPECT_EQ(Leftovers(dir_), 1);   // the temporary, until the content is complete
        EXPECT_EQ(Bytes(path), "old");
    }   // dropped unwritten, as when the data cannot be read
    EXPECT_EQ(Bytes(path), "old");
    EXPECT_EQ(Leftovers(dir_), 0);

    // The one-call form, and a second Open of the same writer.
    ASSERT_TRUE(plat::WriteWholeFile(path.string(), "12345", 5));
    EXPECT_EQ(Bytes(path), "12345");
    plat::FileWriter file;
    ASSERT_TRUE(file.Open((dir_ / "a.bin").string()));
    ASSERT_TRUE(file.Open(path.string()));
    ASSERT_TRUE(file.Commit("", 0));
    EXPECT_EQ(Bytes(path), "");
    EXPECT_FALSE(fs::exists(dir_ / "a.bin"));
    EXPECT_EQ(Leftovers(dir_), 0);
}

}  // namespace
