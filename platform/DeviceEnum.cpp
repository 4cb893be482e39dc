/*
 * Keeps device-information sets as heap objects, filled from a backend snapshot at
 * SetupDiGetClassDevs and registered in a mutex-guarded table of live handles. Every Setup* call
 * checks its handle against that table before using it, and destroying a set erases it there and
 * frees it. Each call checks its arguments first, then asks TakeDeviceCallFault for an injected
 * error, then answers from the set or the backend. Setup* calls report failure through
 * SetLastError, and configuration-manager calls report it as a CR_ code. Positions handed out in
 * Reserved fields are 1-based, so 0 marks a structure this layer never filled.
 */
#include "platform/DeviceEnum.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace plat {

struct DevInfoSet {
    struct Interface {
        std::string path;
        DEVINST node;
    };
    // Null when no backend was installed at creation: the set stays empty, and the property and
    // removal calls fail with ERROR_INVALID_DATA.
    DeviceEnumBackend* backend = nullptr;
    bool interfaceSet = false;
    Guid classGuid;
    // For an interface set: the distinct nodes of its interfaces, in first-seen order.
    std::vector<DEVINST> members;
    std::vector<Interface> interfaces;
};

namespace {

std::atomic<DeviceEnumBackend*> g_backend{nullptr};
std::mutex g_setsMutex;
std::unordered_set<DevInfoSet*> g_sets;

// Looks the pointer up in the live table, so a destroyed or foreign handle gets
// ERROR_INVALID_HANDLE instead of being dereferenced.
bool IsLive(HDEVINFO set) {
    std::lock_guard<std::mutex> lk(g_setsMutex);
    return set != nullptr && g_sets.count(set) != 0;
}

bool Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

// The member the caller's SP_DEVINFO_DATA names, or nullptr.
bool ValidMember(HDEVINFO set, const SP_DEVINFO_DATA* info) {
    // Matches on DevInst alone, so a caller-filled structure naming a member is accepted; DevInst
    // 0 is always rejected.
    if (info == nullptr || info->DevInst == 0) return false;
    for (DEVINST n : set->members)
        if (n == info->DevInst) return true;
    return false;
}

}  // namespace

std::string GuidToString(const Guid& g) {
    char text[40];
    // Data1 is cast so that %08X gets an unsigned int; the narrower fields promote on their own.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

void SetDeviceEnumBackend(DeviceEnumBackend* backend) { g_backend.store(backend); }
DeviceEnumBackend* GetDeviceEnumBackend() { return g_backend.load(); }

void SetDeviceSystemBackend(DeviceSystemBackend* backend) {
    SetDeviceEnumBackend(backend);
    SetDeviceIoBackend(backend);
}

bool HaveDeviceSystemBackend() {
    return GetDeviceEnumBackend() != nullptr && GetDeviceIoBackend() != nullptr;
}

HDEVINFO SetupDiGetClassDevs(const Guid* classGuid, const char* enumerator, uint32_t flags) {
    const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    // An enumerator filter is allowed only for interface sets, where it is passed to
    // ClassInterfaces.
    if (classGuid == nullptr || (!interfaces && enumerator != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiGetClassDevs)) {
        SetLastError(e);
        return nullptr;
    }
    // The set is registered only after the backend succeeds; on a backend error it is deleted
    // below, so no partly filled set stays alive.
    auto set = new DevInfoSet;
    set->backend = GetDeviceEnumBackend();
    set->interfaceSet = interfaces;
    set->classGuid = *classGuid;
    if (set->backend != nullptr) {
        uint32_t e = 0;
        if (interfaces) {
            std::vector<DeviceInterfaceInfo> list;
            e = set->backend->ClassInterfaces(*classGuid, enumerator ? enumerator : "", list);
            for (auto& i : list) {
                set->interfaces.push_back({i.path, i.node});
                bool known = false;
                // Linear duplicate check: interfaces on nodes 7, 7 and 9 give members 7 and 9.
                for (DEVINST n : set->members) known = known || n == i.node;
                if (!known) set->members.push_back(i.node);
            }
        } else {
            e = set->backend->ClassDevices(*classGuid, set->members);
        }
        if (e != 0) {
            delete set;
            SetLastError(e);
            return nullptr;
        }
    }
    // With no backend the empty set is still registered and returned, so enumerating it reports
    // ERROR_NO_MORE_ITEMS at index 0.
    std::lock_guard<std::mutex> lk(g_setsMutex);
    g_sets.insert(set);
    return set;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    {
        std::lock_guard<std::mutex> lk(g_setsMutex);
        // Erasing under the lock before the delete makes a second destroy of the same handle fail
        // with ERROR_INVALID_HANDLE.
        if (set == nullptr || g_sets.erase(set) == 0) return Fail(ERROR_INVALID_HANDLE);
    }
    delete set;
    return true;
}

bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* info) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    if (info == nullptr || info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiEnumDeviceInfo)) return Fail(e);
    if (index >= set->members.size()) return Fail(ERROR_NO_MORE_ITEMS);
    info->DevInst = set->members[index];
    info->ClassGuid = set->backend ? set->backend->NodeClass(info->DevInst) : Guid{};
    // Only a setup set falls back to its own class when the backend reports a zero GUID; interface
    // sets keep the zero GUID.
    if (!set->interfaceSet && info->ClassGuid == Guid{}) info->ClassGuid = set->classGuid;
    // Stored 1-based: index 2 stores 3.
    info->Reserved = index + 1;
    return true;
}

bool SetupDiGetDeviceInstallParams(HDEVINFO set, SP_DEVINFO_DATA* info, SP_DEVINSTALL_PARAMS* params) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    if (params == nullptr || !ValidMember(set, info)) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiGetDeviceInstallParams)) return Fail(e);
    if (set->backend) {
        if (uint32_t e = set->backend->InstallParams(info->DevInst, *params)) return Fail(e);
    }
    return true;
}

bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const SP_DEVINFO_DATA* info, const Guid* interfaceClass,
                                 uint32_t index, SP_DEVICE_INTERFACE_DATA* data) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    if (interfaceClass == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    if (info != nullptr && !ValidMember(set, info)) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiEnumDeviceInterfaces)) return Fail(e);
    // Only an interface set asked for its own class has interfaces; any other query is answered as
    // an empty list.
    if (!set->interfaceSet || !(*interfaceClass == set->classGuid)) return Fail(ERROR_NO_MORE_ITEMS);
    uint32_t seen = 0;
    // seen counts only the interfaces of the requested member: with interfaces on nodes 7, 9 and
    // 7, info naming 7 and index 1 select i = 2 and store Reserved = 3.
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        if (info != nullptr && set->interfaces[i].node != info->DevInst) continue;
        if (seen++ == index) {
            data->InterfaceClassGuid = set->classGuid;
            data->Flags = SPINT_ACTIVE;
            data->Reserved = i + 1;
            return true;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data, char* devicePath,
                                     uint32_t pathSize, uint32_t* requiredSize, SP_DEVINFO_DATA* info) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    // Reserved must be a 1-based interface position that SetupDiEnumDeviceInterfaces stored for
    // this set.
    if (data == nullptr || data->Reserved == 0 || data->Reserved > set->interfaces.size())
        return Fail(ERROR_INVALID_PARAMETER);
    if (info != nullptr && info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
    const auto& iface = set->interfaces[data->Reserved - 1];
    const uint32_t need = static_cast<uint32_t>(iface.path.size() + 1);
    if (requiredSize) *requiredSize = need;
    // The size checks come before the fault check, so a size query always gets
    // ERROR_INSUFFICIENT_BUFFER with requiredSize set, and an injected fault reaches only a call
    // whose buffer is big enough.
    if (devicePath == nullptr || pathSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiGetDeviceInterfaceDetail)) return Fail(e);
    std::memcpy(devicePath, iface.path.c_str(), need);
    if (info != nullptr) {
        info->DevInst = iface.node;
        info->ClassGuid = set->backend ? set->backend->NodeClass(iface.node) : Guid{};
        info->Reserved = 0;
        // Every interface node was added to members at creation, so Reserved ends as that member's
        // 1-based index.
        for (size_t m = 0; m < set->members.size(); ++m)
            if (set->members[m] == iface.node) info->Reserved = m + 1;
    }
    return true;
}

bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA* info, uint32_t property,
                                      uint32_t* regType, uint8_t* buffer, uint32_t size,
                                      uint32_t* requiredSize) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidMember(set, info)) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiGetDeviceRegistryProperty)) return Fail(e);
    if (set->backend == nullptr) return Fail(ERROR_INVALID_DATA);
    std::string value;
    if (uint32_t e = set->backend->RegistryProperty(info->DevInst, property, value)) return Fail(e);
    const uint32_t need = static_cast<uint32_t>(value.size() + 1);
    // requiredSize and regType are written even when the buffer is too small: a 5-character value
    // reports 6.
    if (requiredSize) *requiredSize = need;
    if (regType) *regType = REG_SZ;
    if (buffer == nullptr || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, value.c_str(), need);
    return true;
}

bool SetupDiRemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* info) {
    if (!IsLive(set)) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidMember(set, info)) return Fail(ERROR_INVALID_PARAMETER);
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::SetupDiRemoveDevice)) return Fail(e);
    if (set->backend == nullptr) return Fail(ERROR_INVALID_DATA);
    if (uint32_t e = set->backend->RemoveDevice(info->DevInst)) return Fail(e);
    return true;
}

uint32_t CM_Get_Device_ID(DEVINST node, char* buffer, uint32_t bufferLen, uint32_t flags) {
    (void)flags;
    // flags are ignored; a null buffer fails before the node or the fault is checked.
    if (buffer == nullptr) return CR_FAILURE;
    if (node == 0) return CR_INVALID_DEVNODE;
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::CM_Get_Device_ID)) return e;
    DeviceEnumBackend* b = GetDeviceEnumBackend();
    if (b == nullptr) return CR_NO_SUCH_DEVNODE;
    std::string id;
    if (uint32_t e = b->DeviceInstanceId(node, id)) return e;
    // An id of 10 characters needs bufferLen 11; nothing is written when it does not fit.
    if (id.size() + 1 > bufferLen) return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return CR_SUCCESS;
}

uint32_t CM_Get_Child(DEVINST* child, DEVINST node, uint32_t flags) {
    (void)flags;
    if (child == nullptr) return CR_FAILURE;
    *child = 0;
    // The output was cleared before this check, so each later failure leaves 0 in *child.
    if (node == 0) return CR_INVALID_DEVNODE;
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::CM_Get_Child)) return e;
    DeviceEnumBackend* b = GetDeviceEnumBackend();
    if (b == nullptr) return CR_NO_SUCH_DEVNODE;
    return b->Child(node, *child);
}

uint32_t CM_Get_Sibling(DEVINST* sibling, DEVINST node, uint32_t flags) {
    (void)flags;
    if (sibling == nullptr) return CR_FAILURE;
    *sibling = 0;
    // As in CM_Get_Child, *sibling is already 0 for every failure from here on.
    if (node == 0) return CR_INVALID_DEVNODE;
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::CM_Get_Sibling)) return e;
    DeviceEnumBackend* b = GetDeviceEnumBackend();
    if (b == nullptr) return CR_NO_SUCH_DEVNODE;
    return b->Sibling(node, *sibling);
}

uint32_t CM_Reenumerate_DevNode(DEVINST node, uint32_t flags) {
    if (node == 0) return CR_INVALID_DEVNODE;
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::CM_Reenumerate_DevNode)) return e;
    DeviceEnumBackend* b = GetDeviceEnumBackend();
    if (b == nullptr) return CR_NO_SUCH_DEVNODE;
    // flags go to the backend unchanged; their meaning is left to it.
    return b->Reenumerate(node, flags);
}

// Counts registered sets only; destroyed sets were erased from the table.
size_t OpenDeviceInfoSetCount() {
    std::lock_guard<std::mutex> lk(g_setsMutex);
    return g_sets.size();
}

}  // namespace plat
