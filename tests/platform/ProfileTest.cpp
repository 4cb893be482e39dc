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
public:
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
    // A lookup's answer: a value as copied, a list (section or key nullptr) with its final
    // NUL. A snapshot of the file gives the same.
    std::string Answer(const char* section, const char* key) const {
        char buf[200], snapBuf[200];
        memset(buf, 'X', sizeof buf);
        memset(snapBuf, 'X', sizeof snapBuf);
        const uint32_t n = plat::GetPrivateProfileString(section, key, "d", buf, sizeof buf, path_.c_str());
        const plat::ProfileSnapshot snap(path_.c_str());
        EXPECT_EQ(snap.GetString(section, key, "d", snapBuf, sizeof snapBuf), n);
        EXPECT_EQ(memcmp(buf, snapBuf, sizeof buf), 0);
        return std::string(buf, section && key ? n : n + 1);
    }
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

// Bytes of a file saved as UTF-16LE with its byte-order mark.
std::string Utf16(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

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

struct Lookup {
    const char* section = nullptr;  // nullptr: none
    const char* key = nullptr;
    const char* value = nullptr;
};

struct WriteCase {
    const char* name;
    std::string before;  // "": no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
    std::string readBack = {};  // the value read after the write, when it is not value
    Lookup kept = {};           // another key that reads as before
};

// Each write on its file as it was before: the bytes after, no temporary left, and the
// value (or the default, after a delete; an empty key list after a section's delete) read
// back.
template <size_t N>
void CheckWrites(ProfileTest& t, const WriteCase (&cases)[N]) {
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty())
            t.Put(c.before);
        else
            unlink(t.path_.c_str());
        EXPECT_TRUE(plat::WritePrivateProfileString(c.section, c.key, c.value, t.path_.c_str()));
        EXPECT_EQ(t.Bytes(), c.after);
        EXPECT_EQ(t.Entries(), 1);  // no temporary file left behind
        if (c.key && c.value) {
            const std::string want = c.readBack.empty() ? c.value : c.readBack;
            EXPECT_EQ(plat::GetProfileString(c.section, c.key, "", t.path_.c_str()), want);
        } else if (c.key) {
            EXPECT_EQ(plat::GetProfileString(c.section, c.key, "gone", t.path_.c_str()), "gone");
        } else {
            EXPECT_EQ(t.Answer(c.section, nullptr), std::string(1, '\0'));
        }
        if (c.kept.section) {
            EXPECT_EQ(plat::GetProfileString(c.kept.section, c.kept.key, "", t.path_.c_str()), c.kept.value);
        }
    }
}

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
        {"new file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
    };
    CheckWrites(*this, cases);
}

struct FileReadCase {
    const std::string* file;
    const char* section;
    const char* key;  // nullptr (or section nullptr): the list
    std::string want;
};

// A lone CR ends a line as CRLF and LF do. A write keeps each line with its own ending; a
// new line takes the ending of the line it follows, else the file's first.
TEST_F(ProfileTest, ALoneCrEndsALine) {
    const std::string cr = "[S]\rk = v \rj=w\r[T]\rx=1\r";
    const std::string mixed = "[S]\r\nk=1\ra=2\n\r[T]\rx=3";
    const FileReadCase reads[] = {
        {&cr, "S", "k", "v"},
        {&cr, "s", "J", "w"},
        {&cr, "T", "x", "1"},
        {&cr, nullptr, nullptr, std::string("S\0T\0\0", 5)},
        {&cr, "S", nullptr, std::string("k\0j\0\0", 5)},
        {&mixed, "S", "k", "1"},
        {&mixed, "S", "a", "2"},
        {&mixed, "T", "x", "3"},
        {&mixed, nullptr, nullptr, std::string("S\0T\0\0", 5)},
    };
    for (const FileReadCase& c : reads) {
        SCOPED_TRACE(*c.file + " " + (c.section ? c.section : "-") + "/" + (c.key ? c.key : "-"));
        Put(*c.file);
        EXPECT_EQ(Answer(c.section, c.key), c.want);
    }
    const WriteCase writes[] = {
        {"replace", cr, "S", "j", "9", "[S]\rk = v \rj=9\r[T]\rx=1\r"},
        {"append to section", cr, "s", "n", "1", "[S]\rk = v \rj=w\rn=1\r[T]\rx=1\r"},
        {"append section", cr, "U", "n", "1", cr + "[U]\rn=1\r"},
        {"delete key", cr, "S", "k", nullptr, "[S]\rj=w\r[T]\rx=1\r"},
        {"delete section", cr, "T", nullptr, nullptr, "[S]\rk = v \rj=w\r"},
        // The CR that ends the text ends its last line.
        {"append after the last line", cr, "T", "y", "5", "[S]\rk = v \rj=w\r[T]\rx=1\ry=5\r", "",
         {"T", "x", "1"}},
        {"delete key, the last line kept", cr, "S", "j", nullptr, "[S]\rk = v \r[T]\rx=1\r", "",
         {"T", "x", "1"}},
        {"delete section, the last line kept", cr, "s", nullptr, nullptr, "[T]\rx=1\r", "", {"T", "x", "1"}},
        {"mixed: replace", mixed, "T", "x", "4", "[S]\r\nk=1\ra=2\n\r[T]\rx=4"},
        {"mixed: append after LF", mixed, "S", "n", "1", "[S]\r\nk=1\ra=2\nn=1\n\r[T]\rx=3"},
        {"mixed: append after CR", mixed, "T", "y", "5", "[S]\r\nk=1\ra=2\n\r[T]\rx=3\r\ny=5\r\n"},
        {"mixed: append section", mixed, "U", "n", "1", mixed + "\r\n[U]\r\nn=1\r\n"},
    };
    CheckWrites(*this, writes);
}

// A key list names the keys of lines with an '=' only (the first line of each name);
// comments and text lines are no keys. Lookups stay as they are.
TEST_F(ProfileTest, AKeyListHoldsOnlyLinesWithAnEquals) {
    const std::string file =
        "[S]\n#c1\n# c2 = x\n#a=b\ntext line\n;semi=1\nk=v\nflag\nDup=1\ndup=2\n  sp  = 3\nlast\nflag=on\n"
        "[T]\nonly text\n# note\n"
        "[U]\n=no name\nx\n";
    const FileReadCase cases[] = {
        {&file, "S", nullptr, std::string("# c2\0#a\0k\0Dup\0sp\0flag\0\0", 23)},
        {&file, "T", nullptr, std::string("\0", 1)},
        {&file, "U", nullptr, std::string("\0", 1)},
        {&file, "S", "#a", "b"},
        {&file, "S", "flag", "d"},  // the first line of the name has no value
        {&file, "S", "text line", "d"},
    };
    Put(file);
    for (const FileReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + (c.key ? c.key : "-"));
        EXPECT_EQ(Answer(c.section, c.key), c.want);
    }
}

// A list that does not fit with one byte to spare is cut: its last name shortened, two
// NULs at the end of the buffer, size - 2 returned. An empty section list is one NUL.
TEST_F(ProfileTest, AListThatFillsTheBufferIsCut) {
    struct Case {
        const char* section;  // nullptr: the section list
        uint32_t size;
        uint32_t ret;
        std::string bytes;  // buf[0 .. size], 'X' where nothing was written
    };
    const Case cases[] = {
        {nullptr, 10, 7, std::string("ab\0cde\0\0XXX", 11)},
        {nullptr, 9, 7, std::string("ab\0cde\0\0XX", 10)},
        {nullptr, 8, 6, std::string("ab\0cde\0\0X", 9)},  // an exact fit
        {nullptr, 7, 5, std::string("ab\0cd\0\0X", 8)},
        {nullptr, 5, 3, std::string("ab\0\0\0X", 6)},
        {nullptr, 3, 1, std::string("a\0\0X", 4)},
        {nullptr, 2, 0, std::string("\0\0X", 3)},
        {nullptr, 1, 0, std::string("\0X", 2)},
        {"AB", 9, 7, std::string("k1\0k22\0\0XX", 10)},
        {"AB", 8, 6, std::string("k1\0k22\0\0X", 9)},  // an exact fit
        {"AB", 7, 5, std::string("k1\0k2\0\0X", 8)},
    };
    Put("[ab]\r\nk1=v\r\nk22=v\r\n[cde]\r\n");
    const plat::ProfileSnapshot snap(path_.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "sections") + " " + std::to_string(c.size));
        char buf[16], snapBuf[16];
        memset(buf, 'X', sizeof buf);
        memset(snapBuf, 'X', sizeof snapBuf);
        EXPECT_EQ(plat::GetPrivateProfileString(c.section, nullptr, "", buf, c.size, path_.c_str()), c.ret);
        EXPECT_EQ(std::string(buf, c.size + 1), c.bytes);
        EXPECT_EQ(snap.GetString(c.section, nullptr, "", snapBuf, c.size), c.ret);
        EXPECT_EQ(std::string(snapBuf, c.size + 1), c.bytes);
    }

    const std::string missing = dir_ + "/none.ini";
    const char* const files[] = {"", "k=v\r\n", "; no section\r\n", nullptr};  // nullptr: none
    for (const char* file : files) {
        SCOPED_TRACE(file ? file : "missing");
        const std::string path = file ? path_ : missing;
        if (file) Put(file);
        const plat::ProfileSnapshot empty(path.c_str());
        for (uint32_t size : {1u, 2u, 80u}) {
            for (int way = 0; way < 3; ++way) {
                char buf[4];
                memset(buf, 'X', sizeof buf);
                const uint32_t n = way == 0   ? plat::GetPrivateProfileSectionNames(buf, size, path.c_str())
                                   : way == 1 ? plat::GetPrivateProfileString(nullptr, nullptr, "d", buf, size,
                                                                              path.c_str())
                                              : empty.GetSectionNames(buf, size);
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(std::string(buf, 2), std::string("\0X", 2)) << size << " " << way;
            }
        }
    }
}

// A file saved as UTF-16LE with its mark reads as text, each character outside Latin-1 as
// '?'; a write keeps the encoding and every other line byte for byte. A UTF-8 mark is
// skipped and kept.
TEST_F(ProfileTest, AUtf16FileReadsAsTextAndKeepsItsEncoding) {
    const std::u16string text = u"[S]\r\nk=v\u00e9\u4e2d\U0001F600\xD800z\r\n\u4e2d=1\r\nq = \"a b\" \r\n[T]\r\n";
    const std::string u16 = Utf16(text);
    const std::string u16cr = Utf16(u"[A]\rx=1\r");
    const std::string u8 = "\xEF\xBB\xBF[S]\r\nk=v\r\n";
    const FileReadCase reads[] = {
        {&u16, "S", "k", "v\xE9???z"},
        {&u16, "s", "Q", "a b"},
        {&u16, "S", "none", "d"},
        {&u16, "S", nullptr, std::string("k\0?\0q\0\0", 7)},
        {&u16, nullptr, nullptr, std::string("S\0T\0\0", 5)},
        {&u16cr, "A", "x", "1"},
        {&u8, "S", "k", "v"},
        {&u8, nullptr, nullptr, std::string("S\0\0", 3)},
    };
    for (const FileReadCase& c : reads) {
        SCOPED_TRACE(std::string(c.section ? c.section : "-") + "/" + (c.key ? c.key : "-"));
        Put(*c.file);
        EXPECT_EQ(Answer(c.section, c.key), c.want);
    }
    const std::u16string kLine = u"k=v\u00e9\u4e2d\U0001F600\xD800z\r\n";
    const std::string crEnd = Utf16(u"[A]\rw=0\r[B]\rx=1\r");
    const WriteCase writes[] = {
        {"replace", u16, "S", "q", "n\xE9w",
         Utf16(u"[S]\r\n" + kLine + u"\u4e2d=1\r\nq = n\u00e9w\r\n[T]\r\n")},
        {"replace, the key as written", u16, "S", "?", "2",
         Utf16(u"[S]\r\n" + kLine + u"\u4e2d=2\r\nq = \"a b\" \r\n[T]\r\n")},
        {"append to section", u16, "T", "n", "1", Utf16(text + u"n=1\r\n")},
        {"append section", u16, "U", "k", "v", Utf16(text + u"[U]\r\nk=v\r\n")},
        {"delete key", u16, "S", "k", nullptr, Utf16(u"[S]\r\n\u4e2d=1\r\nq = \"a b\" \r\n[T]\r\n")},
        {"delete the last section", u16cr, "A", nullptr, nullptr, Utf16(u"")},
        {"lone CR", u16cr, "A", "y", "2", Utf16(u"[A]\rx=1\ry=2\r")},
        {"an odd last byte stays last", u16 + "\n", "T", "n", "1", Utf16(text + u"n=1\r\n") + "\n"},
        // The CR that ends the text ends its last line, before an odd byte or without one.
        {"lone CR at the end: append after the last line", crEnd, "B", "y", "2",
         Utf16(u"[A]\rw=0\r[B]\rx=1\ry=2\r"), "", {"B", "x", "1"}},
        {"lone CR at the end: delete key, the last line kept", crEnd, "A", "w", nullptr,
         Utf16(u"[A]\r[B]\rx=1\r"), "", {"B", "x", "1"}},
        {"lone CR at the end: delete section, the last line kept", crEnd, "A", nullptr, nullptr,
         Utf16(u"[B]\rx=1\r"), "", {"B", "x", "1"}},
        {"lone CR, odd byte: append after the last line", crEnd + "Z", "B", "y", "2",
         Utf16(u"[A]\rw=0\r[B]\rx=1\ry=2\r") + "Z", "", {"B", "x", "1"}},
        {"lone CR, odd byte: delete key, the last line kept", crEnd + "Z", "A", "w", nullptr,
         Utf16(u"[A]\r[B]\rx=1\r") + "Z", "", {"B", "x", "1"}},
        {"lone CR, odd byte: delete section, the last line kept", crEnd + "Z", "A", nullptr, nullptr,
         Utf16(u"[B]\rx=1\r") + "Z", "", {"B", "x", "1"}},
        {"lone CR, odd byte: replace the last key", crEnd + "Z", "b", "X", "7",
         Utf16(u"[A]\rw=0\r[B]\rx=7\r") + "Z", "", {"A", "w", "0"}},
        {"UTF-8 mark", u8, "S", "n", "1", "\xEF\xBB\xBF[S]\r\nk=v\r\nn=1\r\n"},
    };
    CheckWrites(*this, writes);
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
