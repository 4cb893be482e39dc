#include "platform/Profile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileWriter.h"

namespace plat {

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// [b, e) with blanks cut off both ends.
void Trim(const std::string& s, size_t& b, size_t& e) {
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
}

struct Line {
    size_t begin;  // first byte
    size_t end;    // end of the text, before the line end
    size_t next;   // start of the next line (after "\r\n", "\n" or "\r")
};

struct Key {
    std::string name;
    std::string value;  // trimmed, quotes still on
    bool hasValue;      // the line has an '='
    size_t line;
};

struct Section {
    std::string name;
    size_t header;       // line index of "[name]"
    size_t endLine;      // first line after the section (the next header or the end)
    size_t lastKeyLine;  // last key line of the section, npos when none
    std::vector<Key> keys;
    std::unordered_map<std::string, size_t> keyIndex;  // lower-case name -> first key
};

}  // namespace

// A file as read: its text, its lines and its sections. The text is the file's bytes, or
// for a UTF-16LE file (one that starts with its mark) its characters, each outside
// Latin-1 as '?'; at[i] is then where character i starts in raw, the file's bytes.
struct ProfileData {
    std::string bytes;
    bool utf16 = false;
    std::string raw;
    std::vector<size_t> at;  // text size + 1 entries; the last: the end of the last character
    std::vector<Line> lines;
    std::vector<Section> sections;
    std::unordered_map<std::string, size_t> sectionIndex;  // lower-case name -> first
    std::vector<size_t> sectionOrder;                      // first of each distinct name
    std::string eol = "\r\n";                              // the file's own line end

    const Section* FindSection(const char* name) const {
        auto it = sectionIndex.find(Lower(name));
        return it == sectionIndex.end() ? nullptr : &sections[it->second];
    }
    const std::string& FileBytes() const { return utf16 ? raw : bytes; }
};

namespace {

// The characters of UTF-16LE bytes after the mark, into p's text and offsets. A pair of
// surrogates is one character; a last odd byte is no character.
void DecodeUtf16(const std::string& raw, ProfileData& p) {
    p.utf16 = true;
    p.raw = raw;
    p.bytes.reserve(raw.size() / 2);
    p.at.reserve(raw.size() / 2 + 1);
    auto unit = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(raw[i])) |
               static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8;
    };
    size_t i = 2;
    while (i + 1 < raw.size()) {
        const unsigned u = unit(i);
        p.at.push_back(i);
        p.bytes += u < 0x100 ? static_cast<char>(u) : '?';
        const bool pair = u >= 0xD800 && u < 0xDC00 && i + 3 < raw.size() && unit(i + 2) >= 0xDC00 &&
                          unit(i + 2) < 0xE000;
        i += pair ? 4 : 2;
    }
    p.at.push_back(i);
}

std::shared_ptr<ProfileData> Parse(const std::string& bytes) {
    auto p = std::make_shared<ProfileData>();
    if (bytes.compare(0, 2, "\xFF\xFE") == 0)
        DecodeUtf16(bytes, *p);
    else
        p->bytes = bytes;
    const std::string& s = p->bytes;
    // A line ends at "\r\n", "\n" or a lone "\r".
    auto findLf = [&s](size_t from) {
        const void* q = std::memchr(s.data() + from, '\n', s.size() - from);
        return q ? static_cast<size_t>(static_cast<const char*>(q) - s.data()) : s.size();
    };
    size_t pos = 0;
    size_t nl = findLf(0);  // the first '\n' at or after pos, or the end
    bool eolSeen = false;
    while (pos < s.size()) {
        if (nl < pos) nl = findLf(pos);
        Line ln;
        ln.begin = pos;
        const void* cr = std::memchr(s.data() + pos, '\r', nl - pos);
        if (cr) {
            ln.end = static_cast<size_t>(static_cast<const char*>(cr) - s.data());
            // "\r\n" only when an LF follows: a CR that ends the text ends its line there.
            ln.next = ln.end + 1 == nl && nl < s.size() ? nl + 1 : ln.end + 1;
        } else {
            ln.end = nl;
            ln.next = nl < s.size() ? nl + 1 : nl;
        }
        if (!eolSeen && ln.next > ln.end) {
            p->eol = s.substr(ln.end, ln.next - ln.end);
            eolSeen = true;
        }
        p->lines.push_back(ln);
        pos = ln.next;
    }

    Section* cur = nullptr;
    for (size_t i = 0; i < p->lines.size(); ++i) {
        size_t b = p->lines[i].begin, e = p->lines[i].end;
        if (i == 0 && s.compare(0, 3, "\xEF\xBB\xBF") == 0 && e >= 3) b = 3;
        Trim(s, b, e);
        if (b == e || s[b] == ';') continue;
        if (s[b] == '[') {
            size_t close = e - 1;
            while (close > b && s[close] != ']') --close;
            if (close == b) continue;  // no ']': not a header
            size_t nb = b + 1, ne = close;
            Trim(s, nb, ne);
            if (cur) cur->endLine = i;
            Section sec;
            sec.name = s.substr(nb, ne - nb);
            sec.header = i;
            sec.endLine = p->lines.size();
            sec.lastKeyLine = npos;
            p->sections.push_back(std::move(sec));
            cur = &p->sections.back();
            if (p->sectionIndex.emplace(Lower(cur->name), p->sections.size() - 1).second)
                p->sectionOrder.push_back(p->sections.size() - 1);
            continue;
        }
        if (!cur) continue;  // before the first section
        const void* q = std::memchr(s.data() + b, '=', e - b);
        const size_t eq = q ? static_cast<size_t>(static_cast<const char*>(q) - s.data()) : npos;
        size_t kb = b, ke = eq == npos ? e : eq;
        Trim(s, kb, ke);
        if (kb == ke) continue;
        Key k;
        k.name = s.substr(kb, ke - kb);
        k.hasValue = eq != npos;
        if (k.hasValue) {
            size_t vb = eq + 1, ve = e;
            Trim(s, vb, ve);
            k.value = s.substr(vb, ve - vb);
        }
        k.line = i;
        cur->lastKeyLine = i;
        cur->keys.push_back(std::move(k));
        cur->keyIndex.emplace(Lower(cur->keys.back().name), cur->keys.size() - 1);
    }
    return p;
}

// Parsed files, keyed by path. An entry is trusted on its stat data alone only when the
// file's modification time lies well before the moment it was read (a later write in
// the same time-stamp tick could not be seen otherwise); else the bytes are compared.
struct CacheEntry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    timespec readAt;
    std::shared_ptr<const ProfileData> parsed;
};

std::mutex g_cacheLock;
std::map<std::string, CacheEntry> g_cache;
constexpr size_t kCacheMax = 32;
constexpr time_t kTrustAfterSeconds = 2;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the whole file into out, whose capacity is kept between calls.
bool ReadAll(const std::string& path, size_t expected, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t len = 0;
    out.resize(expected + 1);
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, &out[len], out.size() - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(len);
    return true;
}

// The parsed file, or null when it cannot be read.
std::shared_ptr<const ProfileData> Load(const std::string& path) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat st {};
    std::lock_guard<std::mutex> lk(g_cacheLock);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        g_cache.erase(path);
        return nullptr;
    }
    auto it = g_cache.find(path);
    const bool statSame = it != g_cache.end() && it->second.dev == st.st_dev &&
                          it->second.ino == st.st_ino && it->second.size == st.st_size &&
                          SameTime(it->second.mtime, st.st_mtim) &&
                          SameTime(it->second.ctime, st.st_ctim);
    if (statSame && st.st_mtim.tv_sec + kTrustAfterSeconds < it->second.readAt.tv_sec)
        return it->second.parsed;

    static std::string bytes;  // under g_cacheLock
    if (!ReadAll(path, static_cast<size_t>(st.st_size), bytes)) return nullptr;
    std::shared_ptr<const ProfileData> parsed;
    if (it != g_cache.end() && it->second.parsed->FileBytes() == bytes)
        parsed = it->second.parsed;
    else
        parsed = Parse(bytes);
    if (it == g_cache.end() && g_cache.size() >= kCacheMax) g_cache.clear();
    g_cache[path] = CacheEntry{st.st_dev, st.st_ino, st.st_size, st.st_mtim,
                               st.st_ctim, now,       parsed};
    return parsed;
}

void Invalidate(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_cacheLock);
    g_cache.erase(path);
}

// Copies a list of names, each NUL-terminated, plus a final NUL. A list that does not
// fit with a byte to spare is cut so that it still ends in two NULs; the result is then
// size - 2. An empty list is one NUL, or two for a key list.
uint32_t CopyList(const std::vector<const std::string*>& names, char* buf, uint32_t size, bool keys) {
    if (!buf || size == 0) return 0;
    std::string all;
    for (const std::string* n : names) {
        all += *n;
        all += '\0';
    }
    if (all.empty()) {
        buf[0] = '\0';
        if (keys && size > 1) buf[1] = '\0';
        return 0;
    }
    if (all.size() + 1 < size) {
        std::memcpy(buf, all.data(), all.size());
        buf[all.size()] = '\0';
        return static_cast<uint32_t>(all.size());
    }
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, all.data(), size - 2);
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

uint32_t CopyValue(const std::string& v, char* buf, uint32_t size) {
    if (!buf || size == 0) return 0;
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    std::memcpy(buf, v.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
}

std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

bool HasLineBreak(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

std::mutex g_writeLock;
}  // namespace

std::string LocalPath(const char* windowsPath) {
    std::string p = windowsPath ? windowsPath : "";
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

namespace {

// A lookup in the parsed file p (null: a file that is missing or unreadable).
uint32_t Get(const ProfileData* p, const char* section, const char* key, const char* def, char* buf,
             uint32_t size) {
    if (!buf || size == 0) return 0;
    std::vector<const std::string*> names;
    if (!section) {
        if (p) {
            for (size_t i : p->sectionOrder) names.push_back(&p->sections[i].name);
        }
        return CopyList(names, buf, size, false);
    }
    const Section* sec = p ? p->FindSection(section) : nullptr;
    if (!key) {
        // The keys of lines with an '=', the first line of each name.
        if (sec) {
            std::unordered_set<std::string> listed;
            for (const Key& k : sec->keys) {
                if (k.hasValue && listed.insert(Lower(k.name)).second) names.push_back(&k.name);
            }
        }
        return CopyList(names, buf, size, true);
    }
    if (sec) {
        auto it = sec->keyIndex.find(Lower(key));
        if (it != sec->keyIndex.end() && sec->keys[it->second].hasValue)
            return CopyValue(Unquote(sec->keys[it->second].value), buf, size);
    }
    // The default loses its trailing blanks.
    std::string d = def ? def : "";
    while (!d.empty() && IsBlank(d.back())) d.pop_back();
    return CopyValue(d, buf, size);
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buf, uint32_t size, const char* file) {
    if (!buf || size == 0) return 0;
    std::shared_ptr<const ProfileData> p = file ? Load(LocalPath(file)) : nullptr;
    return Get(p.get(), section, key, def, buf, size);
}

uint32_t GetPrivateProfileSectionNames(char* buf, uint32_t size, const char* file) {
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buf, size, file);
}

ProfileSnapshot::ProfileSnapshot(const char* file) : data_(file ? Load(LocalPath(file)) : nullptr) {}

ProfileSnapshot::~ProfileSnapshot() = default;

uint32_t ProfileSnapshot::GetString(const char* section, const char* key, const char* def, char* buf,
                                    uint32_t size) const {
    return Get(data_.get(), section, key, def, buf, size);
}

uint32_t ProfileSnapshot::GetSectionNames(char* buf, uint32_t size) const {
    return Get(data_.get(), nullptr, nullptr, nullptr, buf, size);
}

namespace {

// The new content of a file, put together from ranges of its text and new text, in the
// file's encoding: ranges keep the file's own bytes; new text in a UTF-16LE file is one
// Latin-1 character a byte.
class Rewrite {
public:
    explicit Rewrite(const ProfileData& p) : p_(p) {
        if (p_.utf16) out_.assign(p_.raw, 0, p_.at[0]);  // the mark
    }
    void Copy(size_t b, size_t e) {
        if (b >= e) return;
        if (p_.utf16)
            out_.append(p_.raw, p_.at[b], p_.at[e] - p_.at[b]);
        else
            out_.append(p_.bytes, b, e - b);
    }
    void Add(const std::string& text) {
        if (!p_.utf16) {
            out_ += text;
            return;
        }
        for (char c : text) {
            out_ += c;
            out_ += '\0';
        }
    }
    // The content, with what follows the last character of a UTF-16LE file (an odd byte).
    const std::string& Done() {
        if (p_.utf16) out_.append(p_.raw, p_.at.back(), std::string::npos);
        return out_;
    }

private:
    const ProfileData& p_;
    std::string out_;
};

}  // namespace

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
    if (!section || !file) return false;
    // A line break would split the entry into lines of their own.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    const std::string path = LocalPath(file);
    std::lock_guard<std::mutex> wl(g_writeLock);

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::shared_ptr<const ProfileData> p = exists ? Load(path) : nullptr;
    if (exists && !p) return false;  // there but unreadable
    if (!p) {
        if (!key || !value) return true;  // nothing to delete
        p = Parse(std::string());
    }
    const std::string& s = p->bytes;
    const std::vector<Line>& lines = p->lines;
    auto eolOf = [&](size_t i) {
        return lines[i].next > lines[i].end ? s.substr(lines[i].end, lines[i].next - lines[i].end)
                                            : std::string();
    };

    const Section* sec = p->FindSection(section);
    Rewrite out(*p);
    if (!key || !value) {
        // Delete: every section of that name, or every line of the key in its section.
        std::vector<bool> drop(lines.size(), false);
        const std::string lsec = Lower(section);
        for (const Section& sc : p->sections) {
            if (!key) {
                if (Lower(sc.name) != lsec) continue;
                for (size_t i = sc.header; i < sc.endLine; ++i) drop[i] = true;
            }
        }
        if (key && sec) {
            const std::string lkey = Lower(key);
            for (const Key& k : sec->keys) {
                if (Lower(k.name) == lkey) drop[k.line] = true;
            }
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!drop[i]) out.Copy(lines[i].begin, lines[i].next);
        }
    } else {
        const std::string entry = std::string(key) + "=" + value;
        const Key* found = nullptr;
        if (sec) {
            auto it = sec->keyIndex.find(Lower(key));
            if (it != sec->keyIndex.end()) found = &sec->keys[it->second];
        }
        if (found) {
            // Keep the line's own spelling and spacing up to the value.
            const Line& ln = lines[found->line];
            const void* q = std::memchr(s.data() + ln.begin, '=', ln.end - ln.begin);
            const size_t eq = q ? static_cast<size_t>(static_cast<const char*>(q) - s.data()) : npos;
            if (found->hasValue && eq != npos) {
                size_t vb = eq + 1;
                while (vb < ln.end && IsBlank(s[vb])) ++vb;
                out.Copy(0, vb);
                out.Add(value);
            } else {
                size_t e = ln.end;
                while (e > ln.begin && IsBlank(s[e - 1])) --e;
                out.Copy(0, e);
                out.Add(std::string("=") + value);
            }
            out.Copy(ln.end, s.size());
        } else if (sec) {
            const size_t after = sec->lastKeyLine != npos ? sec->lastKeyLine : sec->header;
            std::string eol = eolOf(after);
            const bool lastHadEol = !eol.empty();
            if (!lastHadEol) eol = p->eol;
            out.Copy(0, lines[after].next);
            out.Add((lastHadEol ? "" : eol) + entry + eol);
            out.Copy(lines[after].next, s.size());
        } else {
            out.Copy(0, s.size());
            const bool lastHadEol = lines.empty() || lines.back().next > lines.back().end;
            out.Add((lastHadEol ? "" : p->eol) + "[" + section + "]" + p->eol + entry + p->eol);
        }
    }
    const std::string& bytes = out.Done();
    if (exists && bytes == p->FileBytes()) return true;
    const bool ok = WriteWholeFile(path, bytes.data(), bytes.size());
    Invalidate(path);
    return ok;
}

std::string GetProfileString(const char* section, const char* key, const char* def,
                             const char* file, uint32_t bufSize) {
    std::vector<char> buf(bufSize ? bufSize : 1);
    const uint32_t n = GetPrivateProfileString(section, key, def, buf.data(), bufSize, file);
    return std::string(buf.data(), n);
}

}  // namespace plat
