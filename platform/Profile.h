// Windows private-profile (INI) files, with the Windows rules: section and key names
// match without regard to case, values are trimmed, lines before the first section are
// ignored, a line ends at CRLF, LF or a lone CR. A file that starts with the UTF-16LE
// byte-order mark is read as its characters (each outside Latin-1 as '?') and written in
// that encoding; a UTF-8 mark is skipped. A Windows path such as ".\vorlune.ini" names
// "./vorlune.ini".
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

struct ProfileData;

// Copies the value of key in section (or the default when either is missing) into buf,
// cut to size - 1 characters and NUL-terminated; returns the characters copied.
// key == nullptr: copies the name of every key of the section that has an '=', each
// NUL-terminated, with a final extra NUL. section == nullptr: the same for every section
// name. A list that does not fit with a byte to spare is cut to size - 2 characters and
// ends in two NULs; size - 2 is returned. An empty section list is one NUL.
// The first of duplicate keys wins. A value enclosed in a matching pair of quotes
// is returned without them.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buf, uint32_t size, const char* file);

// Section names, as GetPrivateProfileString with section == nullptr.
uint32_t GetPrivateProfileSectionNames(char* buf, uint32_t size, const char* file);

// Replaces the key's value, else appends the key to its section, else appends the section
// with the key; every other line stays as it was, with its own line end. value == nullptr deletes the key;
// key == nullptr deletes the whole section. The file is created when missing and is
// saved as FileWriter.h saves files (through links, read-only refused). Returns false
// when it cannot be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);

// Convenience: the value as std::string, read through a buffer of bufSize characters.
std::string GetProfileString(const char* section, const char* key, const char* def,
                             const char* file, uint32_t bufSize = 80);

// The file as it was read once, for a run of many lookups (a whole conversion): each
// answers as GetPrivateProfileString would have at the moment of the read. Other callers
// still see the file as it is when they ask. A file that cannot be read gives defaults
// and empty lists, as a missing file does.
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(const char* file);
    ~ProfileSnapshot();
    ProfileSnapshot(const ProfileSnapshot&) = delete;
    ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;

    uint32_t GetString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size) const;
    uint32_t GetSectionNames(char* buf, uint32_t size) const;

private:
    std::shared_ptr<const ProfileData> data_;
};

// Maps a Windows-style path (backslashes, ".\" prefix) to the local form.
std::string LocalPath(const char* windowsPath);

}  // namespace plat
