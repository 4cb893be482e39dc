#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Profile.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kx_profile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/test.ini";
    }
    void TearDown() override {
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") unlink((dir_ + "/" + n).c_str());
            }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    void Put(const std::string& bytes) {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string Bytes() const {
        std::ifstream f(path_, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool Exists() const { return access(path_.c_str(), F_OK) == 0; }
    int Entries() const {
        int n = 0;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string dir_, path_;
};

const char kSample[] =
    "top=before any section\r\n"
    "[Sect]\r\n"
    "  Key1 =  value one  \r\n"
    "key2=second\n"
    "; comment=no\n"
    "Dup=first\n"
    "dup=second\n"
    "DQ=\"quoted  \"\n"
    "SQ='single'\n"
    "Mixed=\"open'\n"
    "Empty=\n"
    "[Empty Section]\n"
    "[ Other ]\n"
    "long=abcdefghij\n"
    "[sect]\n"
    "late=in the second Sect\n"
    "Key1=second section value\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    uint32_t size;
    const char* want;
};

const ReadCase kReadCases[] = {
    {"SECT", "KEY1", "d", 80, "value one"},         // case-blind, trimmed, CRLF
    {"sect", "key2", "d", 80, "second"},            // LF
    {"Sect", "top", "d", 80, "d"},                  // before the first section
    {"Sect", "; comment", "d", 80, "d"},            // comment line
    {"Sect", "DUP", "d", 80, "first"},              // first of duplicates
    {"Sect", "DQ", "d", 80, "quoted  "},            // quotes removed, inside kept
    {"Sect", "SQ", "d", 80, "single"},
    {"Sect", "Mixed", "d", 80, "\"open'"},          // unmatched quotes stay
    {"Sect", "Empty", "d", 80, ""},                 // empty value, not the default
    {"Sect", "missing", "dflt  ", 80, "dflt"},      // default loses trailing blanks
    {"Nope", "Key1", "d", 80, "d"},
    {"Sect", "late", "d", 80, "d"},                 // only the first [Sect] is searched
    {"Sect", "Key1", "d", 80, "value one"},
    {"other", "long", "d", 5, "abcd"},              // cut to size - 1
    {"other", "long", "d", 1, ""},
    {"Nope", "x", "abcdef", 4, "abc"},              // default cut as well
    {"Nope", "x", nullptr, 80, ""},
};

TEST_F(ProfileTest, ReadRules) {
    Put(kSample);
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char buf[80];
        memset(buf, 'X', sizeof buf);
        uint32_t n = plat::GetPrivateProfileString(c.section, c.key, c.def, buf, c.size,
                                                   path_.c_str());
        EXPECT_EQ(std::string(buf), c.want);
        EXPECT_EQ(n, strlen(c.want));
    }
    EXPECT_EQ(plat::GetProfileString("Other", "long", "", path_.c_str(), 4), "abc");
}

// A snapshot answers by the same rules, from the file as it was read; a rewrite in the
// same second and of the same size is seen by every other lookup at once.
TEST_F(ProfileTest, ASnapshotKeepsTheFileAsReadAndOthersSeeItChange) {
    Put(kSample);
    const plat::ProfileSnapshot snap(path_.c_str());
    Put(std::string(sizeof kSample - 1, ';'));
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char buf[80];
        memset(buf, 'X', sizeof buf);
        uint32_t n = snap.GetString(c.section, c.key, c.def, buf, c.size);
        EXPECT_EQ(std::string(buf), c.want);
        EXPECT_EQ(n, strlen(c.want));
    }
    char buf[200];
    uint32_t n = snap.GetSectionNames(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n + 1), std::string("Sect\0Empty Section\0Other\0\0", 26));
    n = snap.GetString("SECT", nullptr, "", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n + 1), std::string("Key1\0key2\0Dup\0DQ\0SQ\0Mixed\0Empty\0\0", 33));
    EXPECT_EQ(plat::GetProfileString("Sect", "Key1", "gone", path_.c_str()), "gone");
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf, sizeof buf, path_.c_str()), 0u);

    for (int i = 0; i < 3; ++i) {
        Put("[S]\nk=" + std::to_string(i) + "\n");
        const plat::ProfileSnapshot now(path_.c_str());
        Put("[S]\nk=" + std::to_string(i + 5) + "\n");
        EXPECT_EQ(plat::GetProfileString("S", "k", "", path_.c_str()), std::to_string(i + 5));
        now.GetString("S", "k", "", buf, sizeof buf);
        EXPECT_EQ(std::string(buf), std::to_string(i));
    }
    const plat::ProfileSnapshot missing((dir_ + "/none.ini").c_str());
    EXPECT_EQ(missing.GetString("A", "b", "def  ", buf, sizeof buf), 3u);
    EXPECT_EQ(std::string(buf), "def");
    EXPECT_EQ(missing.GetSectionNames(buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
    Put(kSample);
    char buf[200];
    uint32_t n = plat::GetPrivateProfileSectionNames(buf, sizeof buf, path_.c_str());
    const std::string names("Sect\0Empty Section\0Other\0\0", 26);
    EXPECT_EQ(n, 25u);
    EXPECT_EQ(std::string(buf, n + 1), names);

    // Too small: the list is cut and still ends in two NULs; the result is size - 2.
    memset(buf, 'X', sizeof buf);
    n = plat::GetPrivateProfileString(nullptr, nullptr, "", buf, 10, path_.c_str());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(buf, 10), std::string("Sect\0Emp\0\0", 10));
    EXPECT_EQ(buf[10], 'X');

    n = plat::GetPrivateProfileString("SECT", nullptr, "", buf, sizeof buf, path_.c_str());
    const std::string keys("Key1\0key2\0Dup\0DQ\0SQ\0Mixed\0Empty\0\0", 33);
    EXPECT_EQ(std::string(buf, n + 1), keys);

    memset(buf, 'X', sizeof buf);
    n = plat::GetPrivateProfileString("Empty Section", nullptr, "", buf, sizeof buf,
                                      path_.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '\0');

    // A missing file: defaults and empty lists.
    const std::string missing = dir_ + "/none.ini";
    EXPECT_EQ(plat::GetProfileString("A", "b", "def", missing.c_str()), "def");
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf, sizeof buf, missing.c_str()), 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(ProfileTest, SeesFileRewrittenByOthers) {
    // Same size, same second: a cache keyed on the time stamp alone would miss this.
    for (int i = 0; i < 5; ++i) {
        Put("[S]\nk=" + std::to_string(i) + "\n");
        EXPECT_EQ(plat::GetProfileString("S", "k", "", path_.c_str()), std::to_string(i));
    }
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST_F(ProfileTest, WriteRules) {
    const char* base = "; head\r\n[A]\r\nx = 1  \r\ny=2\r\n\r\n[B]\nz=3\n";
    const WriteCase cases[] = {
        {"replace in place", base, "a", "X", "9",
         "; head\r\n[A]\r\nx = 9\r\ny=2\r\n\r\n[B]\nz=3\n"},
        {"append to section", base, "A", "new", "n",
         "; head\r\n[A]\r\nx = 1  \r\ny=2\r\nnew=n\r\n\r\n[B]\nz=3\n"},
        {"append section", base, "C", "k", "v",
         "; head\r\n[A]\r\nx = 1  \r\ny=2\r\n\r\n[B]\nz=3\n[C]\r\nk=v\r\n"},
        {"last line without line end", "[B]\nz=3", "B", "w", "1", "[B]\nz=3\nw=1\n"},
        {"append section after unterminated line", "[B]\nz=3", "C", "k", "v",
         "[B]\nz=3\n[C]\nk=v\n"},
        {"empty section", "[E]\r\n[F]\r\n", "e", "k", "v", "[E]\r\nk=v\r\n[F]\r\n"},
        {"key without '='", "[A]\nflag\n", "A", "FLAG", "on", "[A]\nflag=on\n"},
        {"delete key", base, "A", "Y", nullptr, "; head\r\n[A]\r\nx = 1  \r\n\r\n[B]\nz=3\n"},
        {"delete section", base, "a", nullptr, nullptr, "; head\r\n[B]\nz=3\n"},
        {"delete missing key", base, "B", "q", nullptr, base},
        {"new file", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            Put(c.before);
        else
            unlink(path_.c_str());
        EXPECT_TRUE(plat::WritePrivateProfileString(c.section, c.key, c.value, path_.c_str()));
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(Entries(), 1);  // no temporary file left behind
        if (c.key && c.value) {
            EXPECT_EQ(plat::GetProfileString(c.section, c.key, "", path_.c_str()), c.value);
        } else if (c.key) {
            EXPECT_EQ(plat::GetProfileString(c.section, c.key, "gone", path_.c_str()), "gone");
        }
    }
}

TEST_F(ProfileTest, WriteRefusals) {
    unlink(path_.c_str());
    EXPECT_TRUE(plat::WritePrivateProfileString("S", "k", nullptr, path_.c_str()));
    EXPECT_FALSE(Exists());  // deleting from a missing file makes no file

    Put("[S]\nk=v\n");
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "a\nb=c", path_.c_str()));
    EXPECT_FALSE(plat::WritePrivateProfileString(nullptr, "k", "v", path_.c_str()));
    EXPECT_EQ(Bytes(), "[S]\nk=v\n");
    const std::string noDir = dir_ + "/no/such/dir.ini";
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "v", noDir.c_str()));
}

TEST_F(ProfileTest, WritesThroughALinkAndRefusesAReadOnlyFile) {
    const std::string target = dir_ + "/target.ini";
    std::ofstream(target, std::ios::binary) << "[S]\nk=old\n";
    ASSERT_EQ(symlink("target.ini", path_.c_str()), 0);
    EXPECT_TRUE(plat::WritePrivateProfileString("S", "k", "new", path_.c_str()));
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));   // the link stays, its file has the new value
    EXPECT_EQ(Bytes(), "[S]\nk=new\n");
    EXPECT_EQ(Entries(), 2);

    unlink(path_.c_str());
    Put("[S]\nk=old\n");
    chmod(path_.c_str(), 0444);
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "new", path_.c_str()));
    EXPECT_EQ(Bytes(), "[S]\nk=old\n");
    EXPECT_EQ(plat::GetProfileString("S", "k", "", path_.c_str()), "old");
}

TEST_F(ProfileTest, LocalPathAndWindowsNames) {
    EXPECT_EQ(plat::LocalPath(".\\vorlune.ini"), "./vorlune.ini");
    EXPECT_EQ(plat::LocalPath("a\\b/c.ini"), "a/b/c.ini");
    Put("[SERIAL]\r\nSERIAL_PORT_NAME=COM3\r\n");
    std::string win = dir_ + "\\test.ini";
    EXPECT_EQ(plat::GetProfileString("serial", "serial_port_name", "COM1", win.c_str()), "COM3");
}

}  // namespace
