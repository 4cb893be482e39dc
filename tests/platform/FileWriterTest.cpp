#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

bool Root() { return ::geteuid() == 0; }

// A folder under dir so deep that "out.bin" in it has a path a few characters short of
// the longest the system takes: no temporary name beside it fits.
fs::path DeepFolder(const fs::path& dir) {
    const size_t want = PATH_MAX - 2 - std::string("/out.bin").size();
    std::string at = dir.string();
    while (at.size() + 1 < want) {
        size_t part = std::min<size_t>(200, want - at.size() - 1);
        if (want - at.size() - 1 - part == 1) --part;   // leave room for a "/x" at least
        at += "/" + std::string(part, 'f');
    }
    fs::create_directories(at);
    return at;
}

// A write that blocks (an open that waits for a reader) is broken off after a while and
// fails with EINTR instead of stopping the test program.
class Watchdog {
public:
    Watchdog() {
        struct sigaction a {};
        a.sa_handler = [](int) {};
        sigemptyset(&a.sa_mask);
        a.sa_flags = 0;   // no restart: the blocked call returns
        ::sigaction(SIGALRM, &a, &old_);
        ::alarm(10);
    }
    ~Watchdog() {
        ::alarm(0);
        ::sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
};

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
    bool deep = false;    // the case's folder is a DeepFolder
    rlim_t limit = 0;     // file-size limit during the write; the content is then larger
    // What another program does in the folder between Open and Commit.
    std::function<void(const fs::path& dir)> meanwhile = nullptr;
    bool commit = true;   // false: the writer is dropped after Open, without an error
    int strays = 0;       // files named like a temporary that the other program made
    // Another file, as the other program left it, that must keep the old content, and
    // one that must not be there afterwards.
    const char* kept = "";
    const char* absent = "";
};

// Another program's steps: the file at name goes (unlinked or renamed to movedTo), and
// what put makes takes its place.
std::function<void(const fs::path&)> Replace(std::string name, std::function<void(const fs::path&)> put,
                                             std::string movedTo = "") {
    return [=](const fs::path& d) {
        if (movedTo.empty()) {
            fs::remove(d / name);
        } else {
            fs::rename(d / name, d / movedTo);
        }
        put(d / name);
    };
}

// The same for the writer's temporary, whatever its name.
std::function<void(const fs::path&)> ReplaceTemporary(std::function<void(const fs::path&)> put) {
    return [=](const fs::path& d) {
        for (const auto& e : fs::directory_iterator(d)) {
            if (e.path().filename().string().find(".~") != std::string::npos) {
                Replace(e.path().filename().string(), put)(d);
                return;
            }
        }
    };
}

struct Outcome {
    bool ok = false;
    int error = 0;
    bool inPlace = false;
    bool existed = false;   // the result was a file as the write found it
    struct stat before {};
    struct stat keptBefore {};
    bool ended = true;      // false: the save did not come back (the failure is added)
};

// Open, the other program's steps, then Commit or the drop. The result is looked at as
// the write finds it: before Open, or after what the other program did.
Outcome Save(const Case& c, const fs::path& d, const fs::path& path, const std::string& content) {
    Outcome o;
    const fs::path result = (d / c.result).lexically_normal();
    const auto look = [&] {
        o.existed = *c.result && ::stat(result.c_str(), &o.before) == 0 && S_ISREG(o.before.st_mode);
        if (*c.kept) ::stat((d / c.kept).c_str(), &o.keptBefore);
    };
    plat::FileWriter file;
    if (!c.meanwhile) look();
    errno = 0;
    const bool opened = file.Open(path.string());
    if (opened && c.meanwhile) {
        c.meanwhile(d);
        look();
    }
    if (opened && !c.commit) {
        o.inPlace = file.InPlace();
        return o;   // dropped here
    }
    o.ok = opened && file.Commit(content.data(), content.size());
    o.error = errno;
    o.inPlace = file.InPlace();
    return o;
}

// The same under a file-size limit, as on a nearly full disk, in a child process that has
// the signal's default action, as a program starts with: a write past the limit must fail
// (EFBIG) and not end the program.
Outcome SaveUnderLimit(const Case& c, const fs::path& d, const fs::path& path, const std::string& content) {
    Outcome o;
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe";
        return o;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit r {};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = c.limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
        const Outcome child = Save(c, d, path, content);
        const bool sent = ::write(channel[1], &child, sizeof child) == ssize_t(sizeof child);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {   // broken off by the watchdog
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ADD_FAILURE() << "the save did not end";
        o.ended = false;
    } else if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the save ended the program: " << ::strsignal(WTERMSIG(status));
        o.ended = false;
    } else if (::read(channel[0], &o, sizeof o) != ssize_t(sizeof o)) {
        ADD_FAILURE() << "no outcome";
        o.ended = false;
    }
    ::close(channel[0]);
    return o;
}

// The table: each case in a folder of its own under dir.
void RunCases(const fs::path& dir) {
    const std::string kOld = "old content, longer than the new";
    const std::string kNew = "new";
    const rlim_t kLimit = 4096;
    const std::string kLarge(3 * kLimit, 'n');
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
        // Root may make a file in any folder: its write replaces the file as usual.
        {"read-only folder, writable file: written in place",
         [&](const fs::path& d) {
             fs::create_directory(d / "locked");
             Put(d / "locked" / "out.bin", kOld, 0664);
             ::chmod((d / "locked").c_str(), 0555);
             return d / "locked" / "out.bin";
         },
         "locked/out.bin", true, 0, !Root(), 0664},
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
        {"a pipe is not opened",
         [](const fs::path& d) {
             ::mkfifo((d / "out.bin").c_str(), 0666);
             return d / "out.bin";
         },
         "", false, EINVAL, false, 0},
        {"link to a pipe",
         [](const fs::path& d) {
             ::mkfifo((d / "pipe").c_str(), 0666);
             fs::create_symlink("pipe", d / "out.bin");
             return d / "out.bin";
         },
         "", false, EINVAL, false, 0},
        {"path too long for a temporary: written in place",
         [&](const fs::path& d) { Put(d / "out.bin", kOld, 0640); return d / "out.bin"; },
         "out.bin", true, 0, true, 0640, true},
        {"path too long for a temporary, new file", [](const fs::path& d) { return d / "out.bin"; },
         "out.bin", true, 0, true, 0, true},
        {"full disk: the old file stays",
         [&](const fs::path& d) { Put(d / "out.bin", kOld); return d / "out.bin"; },
         "out.bin", false, EFBIG, false, 0644, false, kLimit},
        {"full disk, in place: the old file stays",
         [&](const fs::path& d) { Put(d / "out.bin", kOld); return d / "out.bin"; },
         "out.bin", false, EFBIG, true, 0644, true, kLimit},
        {"full disk, in place: a file made for the write is removed",
         [](const fs::path& d) { return d / "out.bin"; },
         "out.bin", false, EFBIG, true, 0, true, kLimit},
        // Another program at work in the folder between Open and Commit: what it put
        // there stays, and a write into a file that the path no longer names is refused.
        {"dropped: another program's file in place of the one made for the write stays",
         [](const fs::path& d) { return d / "out.bin"; },
         "out.bin", false, 0, true, 0644, true, 0, Replace("out.bin", [&](const fs::path& p) { Put(p, kOld); }),
         false},
        {"in place: the file made for the write replaced, refused",
         [](const fs::path& d) { return d / "out.bin"; },
         "out.bin", false, ESTALE, true, 0644, true, 0, Replace("out.bin", [&](const fs::path& p) { Put(p, kOld); })},
        {"in place: the file renamed away and a folder made at its path, refused",
         [&](const fs::path& d) { Put(d / "out.bin", kOld, 0640); return d / "out.bin"; },
         "old.bin", false, EISDIR, true, 0640, true, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_directory(p); }, "old.bin")},
        {"the file renamed away and a folder made at its path, refused",
         [&](const fs::path& d) { Put(d / "out.bin", kOld, 0640); return d / "out.bin"; },
         "old.bin", false, EISDIR, false, 0640, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_directory(p); }, "old.bin")},
        {"the temporary replaced: refused, the other file left where it is",
         [&](const fs::path& d) { Put(d / "out.bin", kOld); return d / "out.bin"; },
         "out.bin", false, ESTALE, false, 0644, false, 0, ReplaceTemporary([](const fs::path& p) { Put(p, "other"); }),
         true, 1},
        // A link re-pointed: the path now leads elsewhere, and neither the file it led to
        // nor the one it leads to now changes.
        {"the link re-pointed: refused",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld);
             Put(d / "other.bin", kOld);
             fs::create_symlink("target.bin", d / "out.bin");
             return d / "out.bin";
         },
         "other.bin", false, ESTALE, false, 0644, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("other.bin", p); }), true, 0, "target.bin"},
        {"the link re-pointed to nothing: refused, its old target kept",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld);
             fs::create_symlink("target.bin", d / "out.bin");
             return d / "out.bin";
         },
         "gone.bin", false, ENOENT, false, 0, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("gone.bin", p); }), true, 0, "target.bin"},
        {"the link re-pointed to another name of its file: refused",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld);
             fs::create_directory(d / "elsewhere");
             fs::create_hard_link(d / "target.bin", d / "elsewhere" / "target.bin");
             fs::create_symlink("target.bin", d / "out.bin");
             return d / "out.bin";
         },
         "target.bin", false, ESTALE, false, 0644, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("elsewhere/target.bin", p); })},
        {"the link re-pointed along another way to its file: written",
         [&](const fs::path& d) {
             Put(d / "target.bin", kOld);
             fs::create_directory(d / "sub");
             fs::create_symlink("target.bin", d / "out.bin");
             return d / "out.bin";
         },
         "target.bin", true, 0, false, 0644, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("sub/../target.bin", p); })},
        {"a dangling link re-pointed: refused, nothing made",
         [](const fs::path& d) {
             fs::create_symlink("made.bin", d / "out.bin");
             return d / "out.bin";
         },
         "made.bin", false, ENOENT, false, 0, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("gone.bin", p); })},
        {"a dangling link re-pointed to a file: refused, nothing made",
         [&](const fs::path& d) {
             Put(d / "other.bin", kOld);
             fs::create_symlink("made.bin", d / "out.bin");
             return d / "out.bin";
         },
         "made.bin", false, ESTALE, false, 0, false, 0,
         Replace("out.bin", [](const fs::path& p) { fs::create_symlink("other.bin", p); }), true, 0, "other.bin"},
        // The folder moved away, or a linked folder re-pointed: the file there stays and
        // the writer's own files go from it.
        {"the folder moved away: refused, the temporary removed from it",
         [&](const fs::path& d) {
             fs::create_directory(d / "sub");
             Put(d / "sub" / "out.bin", kOld);
             return d / "sub" / "out.bin";
         },
         "moved/out.bin", false, ENOENT, false, 0644, false, 0, Replace("sub", [](const fs::path&) {}, "moved")},
        {"the folder moved away, dropped: the temporary removed from it",
         [&](const fs::path& d) {
             fs::create_directory(d / "sub");
             Put(d / "sub" / "out.bin", kOld);
             return d / "sub" / "out.bin";
         },
         "moved/out.bin", false, 0, false, 0644, false, 0, Replace("sub", [](const fs::path&) {}, "moved"), false},
        {"a linked folder re-pointed: refused, the temporary removed",
         [&](const fs::path& d) {
             fs::create_directory(d / "a");
             fs::create_directory(d / "b");
             Put(d / "a" / "out.bin", kOld);
             Put(d / "b" / "out.bin", kOld);
             fs::create_directory_symlink("a", d / "links");
             return d / "links" / "out.bin";
         },
         "a/out.bin", false, ESTALE, false, 0644, false, 0,
         Replace("links", [](const fs::path& p) { fs::create_directory_symlink("b", p); }), true, 0, "b/out.bin"},
        {"a linked folder re-pointed, dropped: the temporary removed",
         [&](const fs::path& d) {
             fs::create_directory(d / "a");
             fs::create_directory(d / "b");
             Put(d / "a" / "out.bin", kOld);
             fs::create_directory_symlink("a", d / "links");
             return d / "links" / "out.bin";
         },
         "a/out.bin", false, 0, false, 0644, false, 0,
         Replace("links", [](const fs::path& p) { fs::create_directory_symlink("b", p); }), false},
        {"in place, the folder moved away: refused, the file made for the write removed",
         [](const fs::path& d) { return d / "out.bin"; },
         "", false, ENOENT, true, 0, true, 0,
         [](const fs::path& d) { fs::rename(d, d.parent_path() / "moved"); }, true, 0, "", "../moved/out.bin"},
        {"full disk, the temporary replaced: the other file left where it is",
         [&](const fs::path& d) { Put(d / "out.bin", kOld); return d / "out.bin"; },
         "out.bin", false, EFBIG, false, 0644, false, kLimit,
         ReplaceTemporary([](const fs::path& p) { Put(p, "other"); }), true, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path top = dir / std::to_string(index++);
        fs::path d = top;
        fs::create_directory(d);
        if (c.deep) d = DeepFolder(d);
        const fs::path path = c.setup(d);
        // A result outside the case's folder (one moved away) is named through "..".
        const fs::path result = (d / c.result).lexically_normal();
        const bool link = fs::is_symlink(path);
        const fs::path linkTo = link ? fs::read_symlink(path) : fs::path();

        const std::string& content = c.limit ? kLarge : kNew;
        Outcome o;
        {
            Watchdog watchdog;
            o = c.limit ? SaveUnderLimit(c, d, path, content) : Save(c, d, path, content);
        }
        if (!o.ended) continue;
        EXPECT_EQ(o.ok, c.written);
        if (!c.written) {
            EXPECT_EQ(o.error, c.error);
        }
        EXPECT_EQ(Leftovers(top), c.strays);
        if (link && !c.meanwhile) {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path), linkTo);
        }
        // The way the write went (also where it failed for want of room or was raced).
        if (c.written || c.limit || c.meanwhile) {
            EXPECT_EQ(o.inPlace, c.inPlace);
        }
        if (*c.kept) {
            struct stat now {};
            EXPECT_EQ(::stat((d / c.kept).c_str(), &now), 0) << c.kept;
            EXPECT_EQ(Bytes(d / c.kept), kOld) << c.kept;
            EXPECT_EQ(now.st_ino, o.keptBefore.st_ino) << c.kept;
        }
        if (*c.absent) {
            EXPECT_FALSE(fs::exists(fs::symlink_status((d / c.absent).lexically_normal()))) << c.absent;
        }
        if (!*c.result) continue;
        if (!o.existed && !c.written) {
            EXPECT_FALSE(fs::exists(result));
            continue;
        }
        struct stat after {};
        if (::stat(result.c_str(), &after) != 0) {
            ADD_FAILURE() << "no file " << c.result;
            continue;
        }
        EXPECT_EQ(Bytes(result), c.written ? content : kOld);
        EXPECT_EQ(after.st_mode & 07777, c.mode ? c.mode : UsualMode());
        if (c.written && o.existed) {
            // Replaced by the renamed temporary, or the same file written into.
            EXPECT_EQ(after.st_ino == o.before.st_ino, c.inPlace);
        } else if (o.existed) {
            EXPECT_EQ(after.st_ino, o.before.st_ino);
        }
    }
}

// As whoever runs the tests.
TEST_F(FileWriterTest, Cases) { RunCases(dir_); }

// Root may do what a user may not (make a file in a read-only folder, write another's
// file): run as root, the table runs once more as an unprivileged user, in this program
// started again as that user, with a folder of its own for temporaries.
TEST_F(FileWriterTest, CasesAsAUser) {
    if (!Root()) GTEST_SKIP() << "not root: Cases runs as this user";
    const uid_t kUser = 65534;   // nobody
    const gid_t kGroup = 65534;
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(tmp);
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(::chown(tmp.c_str(), kUser, kGroup), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 0700), 0);

    // A copy of this program in that folder: the user may not reach the build folder.
    std::string self = (tmp / "writer-test").string();
    std::error_code ec;
    fs::copy_file("/proc/self/exe", self, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(::chmod(self.c_str(), 0755), 0);
    std::string filter = "--gtest_filter=FileWriterTest.Cases";
    std::string color = "--gtest_color=no";
    char* argv[] = {self.data(), filter.data(), color.data(), nullptr};
    // The same environment, but for the folder for temporaries and a report file.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("GTEST_OUTPUT=", 0) != 0) env.push_back(v);
    }
    env.push_back("TMPDIR=" + tmp.string());
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        FAIL() << "fork: " << std::strerror(errno);
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        if (::setgroups(0, nullptr) == 0 && ::setgid(kGroup) == 0 && ::setuid(kUser) == 0 &&
            ::getuid() == kUser && ::geteuid() == kUser && ::chdir(tmp.c_str()) == 0)
            ::execve(self.c_str(), argv, envp.data());
        static const char msg[] = "cannot start the test program as the user\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(out[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        output.append(buf, static_cast<size_t>(r));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool passed = output.find("[       OK ] FileWriterTest.Cases (") != std::string::npos;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && passed) << "status " << status << ":\n" << output;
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
