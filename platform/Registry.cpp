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

struct RegKey {
    std::string name;  // lower case
};

namespace {

constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorInvalidParameter = 87;

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

struct Store {
    std::mutex lock;
    std::map<std::string, std::vector<Value>> keys;

    void Set(const char* subKey, const std::string& name, uint32_t type,
             std::vector<uint8_t> data) {
        std::lock_guard<std::mutex> lk(lock);
        auto& values = keys[Lower(subKey ? subKey : "")];
        const std::string lname = Lower(name);
        for (Value& v : values) {
            if (Lower(v.name) == lname) {
                v.type = type;
                v.data = std::move(data);
                return;
            }
        }
        values.push_back(Value{name, type, std::move(data)});
    }
};

std::vector<uint8_t> StringData(const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    return d;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A /dev/ttyS node counts when the kernel found a UART behind it.
bool IsRealUart(const std::string& dev) {
    const std::string sys = "/sys/class/tty/" + dev;
    if (!Exists(sys + "/device")) return false;
    std::ifstream type(sys + "/type");
    int t = -1;
    if (type >> t) return t != 0;
    return true;
}

struct Port {
    int group;  // 0 ttyS, 1 ttyUSB, 2 ttyACM
    unsigned index;
    std::string dev;
};

// Lists the machine's serial ports under SERIALCOMM: "\Device\<name>" = "COMn".
void AddMachinePorts(Store& store) {
    static const char* const kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Port> ports;
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            for (int g = 0; g < 3; ++g) {
                const size_t plen = std::strlen(kPrefixes[g]);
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
                if (g == 0 && !IsRealUart(name)) continue;
                ports.push_back(Port{g, n, name});
            }
        }
        closedir(d);
    }
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return a.group != b.group ? a.group < b.group : a.index < b.index;
    });
    std::set<unsigned> used;
    for (const Port& p : ports) {
        if (p.group == 0) used.insert(p.index + 1);
    }
    unsigned next = 1;
    for (const Port& p : ports) {
        unsigned com;
        if (p.group == 0) {
            com = p.index + 1;
        } else {
            while (used.count(next)) ++next;
            com = next;
            used.insert(com);
        }
        const std::string comName = "COM" + std::to_string(com);
        SetSerialDevicePath(comName, "/dev/" + p.dev);
        store.keys[Lower(SERIALCOMM_KEY)].push_back(
            Value{"\\Device\\" + p.dev, REG_SZ, StringData(comName)});
    }
}

Store& TheStore() {
    static Store* store = [] {
        auto* s = new Store;
        s->keys[Lower(SERIALCOMM_KEY)];
        s->keys[Lower(PARALLEL_PORTS_KEY)];
        AddMachinePorts(*s);
        return s;
    }();
    return *store;
}

}  // namespace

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
    if (index >= it->second.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = it->second[index];
    // The name needs room for its NUL; a short name buffer leaves every output untouched.
    if (v.name.size() + 1 > *nameSize) return ERROR_MORE_DATA;
    std::memcpy(name, v.name.data(), v.name.size());
    name[v.name.size()] = '\0';
    *nameSize = static_cast<uint32_t>(v.name.size());
    if (type) *type = v.type;
    if (!dataSize) return ERROR_SUCCESS;
    const uint32_t need = static_cast<uint32_t>(v.data.size());
    if (data && need > *dataSize) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (data) std::memcpy(data, v.data.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

long RegCloseKey(HKEY key) {
    if (!key) return kErrorInvalidHandle;
    delete key;
    return ERROR_SUCCESS;
}

void RegSetStringValue(const char* subKey, const std::string& name, const std::string& data) {
    TheStore().Set(subKey, name, REG_SZ, StringData(data));
}

void RegSetDwordValue(const char* subKey, const std::string& name, uint32_t data) {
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
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const Value& v) { return Lower(v.name) == lname; }),
                 values.end());
}

void RegClearKey(const char* subKey) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lk(store.lock);
    auto it = store.keys.find(Lower(subKey ? subKey : ""));
    if (it != store.keys.end()) it->second.clear();
}

}  // namespace plat
