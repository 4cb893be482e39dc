/*
 * Keeps an in-memory registry: a map from lower-cased key name to an ordered list of values, all
 * behind one mutex in a store built on first use. Reads go through RegOpenKeyEx, RegEnumValue and
 * RegCloseKey, and the bench and tests change values through the setters. Every change to the
 * serial map reruns the naming of its ports. That naming picks COM numbers for the machine's ports
 * around the names held by other string values. It then pushes each name's device path to the
 * serial-port layer and withdraws names it had registered before that are no longer wanted.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "platform/SerialPort.h"

namespace plat {

// A handle remembers only the key's name; each RegEnumValue looks the key up again, so it sees the
// values as they are at that call.
struct RegKey {
    std::string name;  // lower case
};

namespace {

constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorInvalidParameter = 87;

// ASCII-only folding; every comparison of key and value names in this file goes through it.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// One value of a key, kept in insertion order. path, machine and natural matter only in the serial
// map; for a machine port, data is rewritten by NameSerialPorts, and for any other value it is
// whatever was set.
struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
    std::string path;        // serial map: the device the COM name opens ("" none)
    bool machine = false;    // serial map: one of the machine's ports
    unsigned natural = 0;    // machine port: the number it takes when free (0: any)
};

// String data carries its terminating NUL, so "COM3" is 5 bytes, and RegEnumValue reports it that
// way.
std::vector<uint8_t> StringData(const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    return d;
}

// Reads string data up to its first NUL, or all of it when there is none.
std::string StringOf(const Value& v) {
    std::string s(v.data.begin(), v.data.end());
    const size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

struct Store {
    std::mutex lock;
    std::map<std::string, std::vector<Value>> keys;
    // applied remembers the names last pushed to SetSerialDevicePath, so the next naming can
    // withdraw those that are gone.
    std::map<std::string, std::string> applied;   // COM name -> device path, as registered

    // Gives the machine's ports their names and registers the device of every listed
    // port; the caller holds the lock.
    void NameSerialPorts() {
        // Names held by non-machine string values are reserved first; the machine ports then take
        // what is left.
        auto& values = keys[Lower(SERIALCOMM_KEY)];
        std::set<std::string> taken;
        for (const Value& v : values) {
            if (!v.machine && v.type == REG_SZ) taken.insert(Upper(StringOf(v)));
        }
        for (Value& v : values) {
            if (!v.machine) continue;
            // Example: with a bench port listed as COM1, ttyS0 (natural 1) tries COM1, finds it
            // taken and becomes COM2, while a ttyUSB port (natural 0) starts at COM1 and takes the
            // lowest free number. Each chosen name is reserved at once, so no two machine ports
            // share one.
            unsigned n = v.natural ? v.natural : 1;
            while (taken.count("COM" + std::to_string(n))) ++n;
            const std::string com = "COM" + std::to_string(n);
            taken.insert(com);
            v.data = StringData(com);
        }
        // Every value with a device path, machine or added, maps its upper-cased name to that
        // path; when two share a name, the later one in the list wins.
        std::map<std::string, std::string> wanted;
        for (const Value& v : values) {
            if (!v.path.empty() && v.type == REG_SZ) wanted[Upper(StringOf(v))] = v.path;
        }
        // A name whose device changed hands is withdrawn only while it still names the
        // device registered here.
        for (const auto& [com, path] : applied) {
            auto it = wanted.find(com);
            if ((it == wanted.end() || it->second != path) && SerialDevicePath(com) == path)
                SetSerialDevicePath(com, "");
        }
        // Every wanted name is registered again, even when its path has not changed.
        for (const auto& [com, path] : wanted) SetSerialDevicePath(com, path);
        applied = std::move(wanted);
    }

    // Replaces the first value whose name matches without regard to case, keeping its stored
    // spelling, or else appends a new value; the key is created when missing. The rebuilt value
    // has machine false and natural 0.
    void Set(const char* subKey, const std::string& name, uint32_t type,
             std::vector<uint8_t> data, std::string path = {}) {
        std::lock_guard<std::mutex> lk(lock);
        const std::string key = Lower(subKey ? subKey : "");
        auto& values = keys[key];
        const std::string lname = Lower(name);
        bool replaced = false;
        for (Value& v : values) {
            if (Lower(v.name) == lname) {
                v = Value{v.name, type, std::move(data), std::move(path)};
                replaced = true;
                break;
            }
        }
        if (!replaced) values.push_back(Value{name, type, std::move(data), std::move(path)});
        // Only the serial map needs its names recomputed after a change.
        if (key == Lower(SERIALCOMM_KEY)) NameSerialPorts();
    }
};

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A ttyS node counts when the kernel found a UART behind it.
bool IsRealUart(const std::string& sysTtyDir, const std::string& dev) {
    // Without a device entry under sysTtyDir there is no hardware. A type of 0 means no UART, and
    // an unreadable type file counts as a UART.
    const std::string sys = sysTtyDir + "/" + dev;
    if (!Exists(sys + "/device")) return false;
    std::ifstream type(sys + "/type");
    int t = -1;
    if (type >> t) return t != 0;
    return true;
}

struct Port {
    // group, then index, give the listing order: all ttyS nodes by number, then ttyUSB, then
    // ttyACM.
    int group;  // 0 ttyS, 1 ttyUSB, 2 ttyACM
    unsigned index;
    std::string dev;
};

// Replaces the machine's ports of SERIALCOMM, "\Device\<name>", by those found in devDir
// (ahead of the other values); the caller holds the lock and names them afterwards.
void ScanMachinePorts(Store& store, const std::string& devDir, const std::string& sysTtyDir) {
    static const char* const kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Port> ports;
    if (DIR* d = opendir(devDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            for (int g = 0; g < 3; ++g) {
                const size_t plen = std::strlen(kPrefixes[g]);
                // Accepts the prefix followed by one to four characters, all of which must be
                // digits; "ttyS" alone and "ttyS12345" are skipped.
                if (name.size() <= plen || name.size() > plen + 4 ||
                    name.compare(0, plen, kPrefixes[g]) != 0)
                    continue;
                unsigned n = 0;
                bool digits = true;
                for (size_t i = plen; i < name.size(); ++i) {
                    digits = digits && name[i] >= '0' && name[i] <= '9';
                    n = n * 10 + static_cast<unsigned>(name[i] - '0');
                }
                if (!digits) continue;
                // Only ttyS nodes are checked for a UART; ttyUSB and ttyACM nodes count whenever
                // they are listed.
                if (g == 0 && !IsRealUart(sysTtyDir, name)) continue;
                ports.push_back(Port{g, n, name});
            }
        }
        closedir(d);
    }
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return a.group != b.group ? a.group < b.group : a.index < b.index;
    });
    // Earlier machine ports are dropped and added ports stay. The new machine ports go in front
    // with empty data until NameSerialPorts fills in their COM names.
    auto& values = store.keys[Lower(SERIALCOMM_KEY)];
    values.erase(std::remove_if(values.begin(), values.end(), [](const Value& v) { return v.machine; }),
                 values.end());
    std::vector<Value> machine;
    for (const Port& p : ports) {
        // ttyS<n> wants COM<n+1>, so ttyS0 wants COM1; the other groups want no number in
        // particular.
        Value v{"\\Device\\" + p.dev, REG_SZ, {}, devDir + "/" + p.dev, true,
                p.group == 0 ? p.index + 1 : 0};
        machine.push_back(std::move(v));
    }
    values.insert(values.begin(), machine.begin(), machine.end());
}

// Built once on first use, with both device maps present and the machine ports scanned and named
// before any caller can reach the store, so no lock is taken here; the store is never freed.
Store& TheStore() {
    static Store* store = [] {
        auto* s = new Store;
        s->keys[Lower(SERIALCOMM_KEY)];
        s->keys[Lower(PARALLEL_PORTS_KEY)];
        ScanMachinePorts(*s, "/dev", "/sys/class/tty");
        s->NameSerialPorts();
        return s;
    }();
    return *store;
}

}  // namespace

// Only keys already in the store open. The handle is allocated here and goes back through
// RegCloseKey; a failed open leaves *result null.
long RegOpenKeyEx(const char* subKey, HKEY* result) {
    if (!result) return kErrorInvalidParameter;
    *result = nullptr;
    Store& store = TheStore();
    const std::string name = Lower(subKey ? subKey : "");
    std::lock_guard<std::mutex> lk(store.lock);
    if (!store.keys.count(name)) return ERROR_FILE_NOT_FOUND;
    *result = new RegKey{name};
    return ERROR_SUCCESS;
}

long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                  uint8_t* data, uint32_t* dataSize) {
    if (!key) return kErrorInvalidHandle;
    if (!name || !nameSize || (data && !dataSize)) return kErrorInvalidParameter;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lk(store.lock);
    auto it = store.keys.find(key->name);
    if (it == store.keys.end()) return kErrorInvalidHandle;  // key deleted meanwhile
    // Indexes follow list order, which puts the machine ports first in the serial map.
    if (index >= it->second.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = it->second[index];
    // The name needs room for its NUL; a short name buffer leaves every output untouched.
    if (v.name.size() + 1 > *nameSize) return ERROR_MORE_DATA;
    std::memcpy(name, v.name.data(), v.name.size());
    name[v.name.size()] = '\0';
    *nameSize = static_cast<uint32_t>(v.name.size());
    if (type) *type = v.type;
    // Without dataSize, the data is neither copied nor sized.
    if (!dataSize) return ERROR_SUCCESS;
    const uint32_t need = static_cast<uint32_t>(v.data.size());
    // A null data with a dataSize only reports the size needed. A short data buffer gets that size
    // and ERROR_MORE_DATA, with name and type already filled.
    if (data && need > *dataSize) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, v.data.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

// Frees only the handle; the key and its values stay.
long RegCloseKey(HKEY key) {
    if (!key) return kErrorInvalidHandle;
    delete key;
    return ERROR_SUCCESS;
}

void RegSetStringValue(const char* subKey, const std::string& name, const std::string& data) {
    TheStore().Set(subKey, name, REG_SZ, StringData(data));
}

void RegSetDwordValue(const char* subKey, const std::string& name, uint32_t data) {
    // Little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
    std::vector<uint8_t> d(4);
    for (int i = 0; i < 4; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(data >> (8 * i));
    TheStore().Set(subKey, name, REG_DWORD, std::move(d));
}

void RegDeleteValue(const char* subKey, const std::string& name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lk(store.lock);
    auto it = store.keys.find(Lower(subKey ? subKey : ""));
    if (it == store.keys.end()) return;
    const std::string lname = Lower(name);
    auto& values = it->second;
    // Removes every value of that name, machine ports included. A removal from the serial map
    // reruns naming, which withdraws the removed port's name while it still names that path.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const Value& v) { return Lower(v.name) == lname; }),
                 values.end());
    if (it->first == Lower(SERIALCOMM_KEY)) store.NameSerialPorts();
}

void RegClearKey(const char* subKey) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lk(store.lock);
    auto it = store.keys.find(Lower(subKey ? subKey : ""));
    if (it == store.keys.end()) return;
    // Empties the key but keeps it openable. In the serial map the machine ports go too, and they
    // return through RegScanSerialPorts.
    it->second.clear();
    if (it->first == Lower(SERIALCOMM_KEY)) store.NameSerialPorts();
}

void RegAddSerialPort(const std::string& deviceName, const std::string& comName,
                      const std::string& devicePath) {
    // The COM name becomes the data and devicePath the device it opens; an existing value of that
    // name is replaced, path included.
    TheStore().Set(SERIALCOMM_KEY, deviceName, REG_SZ, StringData(comName), devicePath);
}

void RegRemoveSerialPort(const std::string& deviceName, const std::string& devicePath) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lk(store.lock);
    auto& values = store.keys[Lower(SERIALCOMM_KEY)];
    const std::string lname = Lower(deviceName);
    // Only an added port with the same name and the same path goes, so a port re-added with
    // another path survives a removal that names its old path. Naming is rerun either way, and
    // machine ports pushed aside can take back their own numbers.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const Value& v) {
                                    return !v.machine && Lower(v.name) == lname && v.path == devicePath;
                                }),
                 values.end());
    store.NameSerialPorts();
}

void RegScanSerialPorts(const std::string& devDir, const std::string& sysTtyDir) {
    Store& store = TheStore();
    // The lock is held across the scan and the naming, so no reader sees machine ports without
    // their names.
    std::lock_guard<std::mutex> lk(store.lock);
    ScanMachinePorts(store, devDir, sysTtyDir);
    store.NameSerialPorts();
}

}  // namespace plat
