/*
 * Lists parallel and serial ports for the port-setup dialogs and maps between list entries and the
 * stored settings: LPT_BASE in section LPT and SERIAL_PORT_NAME in section SERIAL. Parallel ports
 * come from the registry's device map, where a value name's last character picks one of three
 * fixed entries. Serial ports come from GetSerialPortName and are ordered by COM number. Each
 * store function writes the settings file only when the choice is known and differs from what is
 * stored, and returns true without writing otherwise.
 */
#include "src/app/portDialogs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "src/device/kalvexCore.h"

namespace {
struct ParallelPort {
    char lastChar;        // last character of the device map's value name
    const char* entry;    // list entry
    const char* base;     // LPT_BASE written for it
};

// A value name ending in any character other than 0, 1 or 3 adds no entry.
constexpr ParallelPort kParallelPorts[] = {
    {'0', "LPT1 at 378", "0x378"},
    {'1', "LPT2 at 278", "0x278"},
    {'3', "LPT3 at 3BC", "0x3BC"},
};

constexpr uint32_t kValueNameChars = 79;
constexpr uint32_t kValueDataBytes = 100;
constexpr uint32_t kSerialNameChars = 127;

// The number of a port name "COM<n>"; INT_MAX for other names, which go after them.
int ComNumber(const std::string& name) {
    // For example, "COM12" gives 12, while "COM", "COMx" and "ttyS0" give INT_MAX.
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return INT_MAX;
    long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return INT_MAX;
        // The cap at INT_MAX - 1 keeps a very long digit string from overflowing, and keeps it
        // sorting before names that are not COM ports.
        n = std::min<long>(n * 10 + (name[i] - '0'), INT_MAX - 1);
    }
    return static_cast<int>(n);
}
}  // namespace

std::vector<std::string> ListParallelPorts() {
    std::vector<std::string> entries;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::PARALLEL_PORTS_KEY, &key) != plat::ERROR_SUCCESS) return entries;
    // Runs until the enumeration reports something other than success or too much data, which ends
    // the list.
    for (uint32_t index = 0;; ++index) {
        char name[kValueNameChars + 1] = {};
        uint8_t data[kValueDataBytes] = {};
        uint32_t nameSize = sizeof name;
        uint32_t dataSize = sizeof data;
        uint32_t type = 0;
        long rc = plat::RegEnumValue(key, index, name, &nameSize, &type, data, &dataSize);
        // A value too long for the buffers is passed over; the ones after it still count.
        if (rc == plat::ERROR_MORE_DATA) continue;
        if (rc != plat::ERROR_SUCCESS) break;
        size_t length = strnlen(name, sizeof name);
        // An empty name is skipped so that name[length - 1] never reads before the buffer.
        if (length == 0) continue;
        for (const ParallelPort& port : kParallelPorts)
            if (name[length - 1] == port.lastChar) entries.push_back(port.entry);
    }
    plat::RegCloseKey(key);
    return entries;
}

const char* LptBaseOfEntry(const std::string& entry) {
    for (const ParallelPort& port : kParallelPorts)
        if (entry == port.entry) return port.base;
    return nullptr;
}

bool ParseLptBase(const std::string& text, uint16_t* base) {
    const char* s = text.c_str();
    char* end = nullptr;
    // Base 16 accepts an optional 0x prefix and ignores trailing text. A negative input such as
    // "-1" wraps above 0xFFFF and is refused.
    const unsigned long v = std::strtoul(s, &end, 16);
    if (end == s || v > 0xFFFF) return false;
    *base = static_cast<uint16_t>(v);
    return true;
}

std::string StoredParallelPortEntry() {
    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    uint16_t stored = 0;
    // Comparing numbers rather than text lets "378" and "0x378" both find the entry "LPT1 at 378".
    // A missing or unparsable setting gives an empty entry.
    if (!ParseLptBase(plat::GetProfileString("LPT", "LPT_BASE", "", settings.c_str()), &stored)) return {};
    for (const ParallelPort& port : kParallelPorts) {
        uint16_t base = 0;
        if (ParseLptBase(port.base, &base) && base == stored) return port.entry;
    }
    return {};
}

bool StoreParallelPortChoice(const std::string& entry) {
    const char* base = LptBaseOfEntry(entry);
    if (!base || entry == StoredParallelPortEntry()) return true;
    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    return plat::WritePrivateProfileString("LPT", "LPT_BASE", base, settings.c_str());
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> names;
    char name[kSerialNameChars + 1];
    // Asks for indices 0, 1, 2 and so on until GetSerialPortName fails. strnlen bounds each name
    // even when it has no terminator.
    for (uint32_t index = 0; GetSerialPortName(name, sizeof name, index) == 0; ++index)
        names.emplace_back(name, strnlen(name, sizeof name));
    // COM2 sorts before COM10. The stable sort keeps names of equal rank, such as all names that
    // are not COM ports, in the order they were found.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return ComNumber(a) < ComNumber(b); });
    return names;
}

std::string StoredSerialPortName() {
    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    return plat::GetProfileString("SERIAL", "SERIAL_PORT_NAME", "", settings.c_str(), kSerialNameChars + 1);
}

bool StoreSerialPortChoice(const std::string& name) {
    if (name.empty() || name == StoredSerialPortName()) return true;
    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    return plat::WritePrivateProfileString("SERIAL", "SERIAL_PORT_NAME", name.c_str(), settings.c_str());
}

int StoredPortIndex(const std::vector<std::string>& entries, const std::string& stored) {
    // Returns -1 for an empty stored value or one that is not in the list, so the dialog starts
    // with no preselected entry.
    if (stored.empty()) return -1;
    const auto at = std::find(entries.begin(), entries.end(), stored);
    return at == entries.end() ? -1 : static_cast<int>(at - entries.begin());
}

void ReportSettingsNotSaved(kx::UserInterface& ui) {
    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    ShowMessageBox(&ui, MSG_ERROR, "Could not write the settings file %s\n", settings.c_str());
}
