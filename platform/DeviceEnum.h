// Device enumeration shaped like the setup and configuration-manager calls the programs
// make: device-information sets of a setup class or of an interface class, their members
// and interfaces, interface details (the device path that CreateFile opens), device
// instance ids, registry properties, the child/sibling walk of device nodes, removal and
// re-enumeration.
//
// The platform layer holds no device behaviour: it keeps the sets and answers the
// Windows-shaped calls from what the installed DeviceEnumBackend reports about the
// system's device nodes. With no backend installed the system has no devices (class
// queries give empty sets, node queries CR_NO_SUCH_DEVNODE).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"

namespace plat {

struct Guid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};
// "{4D36E97B-E325-11CE-BFC1-08002BE10318}" form (upper-case hex).
std::string GuidToString(const Guid& guid);

// Setup class of SCSI adapters.
inline constexpr Guid GUID_DEVCLASS_SCSIADAPTER{
    0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Interface classes.
inline constexpr Guid GUID_DEVINTERFACE_STORAGEPORT{
    0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_DISK{
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_CDROM{
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_PARTITION{
    0x53F5630A, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_TAPE{
    0x53F5630B, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_WRITEONCEDISK{
    0x53F5630C, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_MEDIUMCHANGER{
    0x53F56310, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid GUID_DEVINTERFACE_CDCHANGER{
    0x53F56312, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A device node of the configuration manager; 0 is no node.
using DEVINST = uint32_t;

// Configuration-manager return codes.
inline constexpr uint32_t CR_SUCCESS = 0x00;
inline constexpr uint32_t CR_INVALID_DEVNODE = 0x05;
inline constexpr uint32_t CR_NO_SUCH_DEVNODE = 0x0D;   // no child / no further sibling
inline constexpr uint32_t CR_FAILURE = 0x13;
inline constexpr uint32_t CR_BUFFER_SMALL = 0x1A;
inline constexpr uint32_t CR_NO_SUCH_VALUE = 0x25;
inline constexpr uint32_t CR_REMOVE_VETOED = 0x17;

// SetupDiGetClassDevs flags.
inline constexpr uint32_t DIGCF_DEFAULT = 0x01;
inline constexpr uint32_t DIGCF_PRESENT = 0x02;
inline constexpr uint32_t DIGCF_ALLCLASSES = 0x04;
inline constexpr uint32_t DIGCF_PROFILE = 0x08;
inline constexpr uint32_t DIGCF_DEVICEINTERFACE = 0x10;

// Registry properties (SetupDiGetDeviceRegistryProperty); values are REG_SZ strings.
inline constexpr uint32_t SPDRP_DEVICEDESC = 0x00;
inline constexpr uint32_t SPDRP_HARDWAREID = 0x01;
inline constexpr uint32_t SPDRP_FRIENDLYNAME = 0x0C;

// CM_Reenumerate_DevNode flags.
inline constexpr uint32_t CM_REENUMERATE_NORMAL = 0x0;
inline constexpr uint32_t CM_REENUMERATE_SYNCHRONOUS = 0x1;
inline constexpr uint32_t CM_REENUMERATE_ASYNCHRONOUS = 0x4;

// A device-information set; nullptr is the failure value of SetupDiGetClassDevs (the
// INVALID_HANDLE_VALUE of this layer).
using HDEVINFO = struct DevInfoSet*;

struct SP_DEVINFO_DATA {
    uint32_t cbSize = sizeof(SP_DEVINFO_DATA);
    Guid ClassGuid;
    DEVINST DevInst = 0;
    uintptr_t Reserved = 0;
};

struct SP_DEVICE_INTERFACE_DATA {
    uint32_t cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    Guid InterfaceClassGuid;
    uint32_t Flags = 0;   // SPINT_ACTIVE
    uintptr_t Reserved = 0;
};
inline constexpr uint32_t SPINT_ACTIVE = 0x1;

struct SP_DEVINSTALL_PARAMS {
    uint32_t cbSize = sizeof(SP_DEVINSTALL_PARAMS);
    uint32_t Flags = 0;
    uint32_t FlagsEx = 0;
};

// ---- the backend: the system's device nodes ----
// Each method answers one question about the system and returns 0 or an error (Win32
// error for the Setup* questions, CR_ code for the node questions); the platform passes
// the error on as the failing call's answer. A backend may fail any question for any
// node to produce the failure paths of its callers.
struct DeviceInterfaceInfo {
    std::string path;      // the interface's device path; CreateFile opens it (DeviceIo.h)
    DEVINST node = 0;      // the device node that exposes the interface
};

class DeviceEnumBackend {
public:
    virtual ~DeviceEnumBackend() = default;

    // SetupDiGetClassDevs(setupClass, nullptr, DIGCF_PRESENT): the present device nodes of
    // a setup class, in the system's order.
    virtual uint32_t ClassDevices(const Guid& setupClass, std::vector<DEVINST>& nodes) = 0;
    // SetupDiGetClassDevs(interfaceClass, instanceId, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE):
    // the present interfaces of an interface class, in the system's order; with a non-empty
    // instanceId only those of the node with that device-instance id (compare without
    // regard to case).
    virtual uint32_t ClassInterfaces(const Guid& interfaceClass, const std::string& instanceId,
                                     std::vector<DeviceInterfaceInfo>& interfaces) = 0;
    // The setup class of a node (SP_DEVINFO_DATA::ClassGuid); the default gives a zero GUID.
    virtual Guid NodeClass(DEVINST node) { (void)node; return Guid{}; }
    // CM_Get_Device_ID: the node's device-instance id, e.g.
    // "PCI\VEN_1F0C&DEV_0A40&SUBSYS_30101F0C&REV_01\4&1A2B3C4D&0&0020".
    virtual uint32_t DeviceInstanceId(DEVINST node, std::string& id) = 0;
    // CM_Get_Child / CM_Get_Sibling: CR_NO_SUCH_DEVNODE when there is none.
    virtual uint32_t Child(DEVINST node, DEVINST& child) = 0;
    virtual uint32_t Sibling(DEVINST node, DEVINST& sibling) = 0;
    // SetupDiGetDeviceRegistryProperty for SPDRP_* (string values): ERROR_INVALID_DATA
    // when the node has no such property.
    virtual uint32_t RegistryProperty(DEVINST node, uint32_t property, std::string& value) = 0;
    // SetupDiGetDeviceInstallParams: 0 unless the backend fails it.
    virtual uint32_t InstallParams(DEVINST node, SP_DEVINSTALL_PARAMS& params) {
        (void)node; (void)params; return 0;
    }
    // SetupDiRemoveDevice: removes the node (and its interfaces) from the system.
    virtual uint32_t RemoveDevice(DEVINST node) = 0;
    // CM_Reenumerate_DevNode: the node's bus is scanned again (children may appear or go).
    virtual uint32_t Reenumerate(DEVINST node, uint32_t flags) { (void)node; (void)flags; return 0; }
};

// The simulated host system implements both the enumeration and the device handles.
class DeviceSystemBackend : public DeviceEnumBackend, public DeviceIoBackend {};

// Process-wide; nullptr removes it. The caller keeps ownership.
void SetDeviceEnumBackend(DeviceEnumBackend* backend);
DeviceEnumBackend* GetDeviceEnumBackend();
// Installs one backend for DeviceEnum.h and DeviceIo.h (nullptr removes both).
void SetDeviceSystemBackend(DeviceSystemBackend* backend);
// True when a backend is installed for both enumeration and device handles.
bool HaveDeviceSystemBackend();

// ---- the calls ----
// classGuid: a setup class (flags without DIGCF_DEVICEINTERFACE; enumerator must be null)
// or an interface class (with DIGCF_DEVICEINTERFACE; enumerator null or a device-instance
// id). The set is a snapshot taken at this call. nullptr and the last error on failure.
HDEVINFO SetupDiGetClassDevs(const Guid* classGuid, const char* enumerator, uint32_t flags);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);
// Member index of the set (for an interface set: the distinct nodes of its interfaces, in
// order). Past the end: false, ERROR_NO_MORE_ITEMS.
bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* info);
bool SetupDiGetDeviceInstallParams(HDEVINFO set, SP_DEVINFO_DATA* info, SP_DEVINSTALL_PARAMS* params);
// Interface index of class interfaceClass in the set, of the member info when info is
// non-null. Past the end: false, ERROR_NO_MORE_ITEMS.
bool SetupDiEnumDeviceInterfaces(HDEVINFO set, const SP_DEVINFO_DATA* info, const Guid* interfaceClass,
                                 uint32_t index, SP_DEVICE_INTERFACE_DATA* data);
// The interface's device path as a zero-terminated string. With devicePath null or
// pathSize below the path's length + 1: false, ERROR_INSUFFICIENT_BUFFER, *requiredSize
// = length + 1 (the size query). info, when non-null, receives the interface's member.
bool SetupDiGetDeviceInterfaceDetail(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data,
                                     char* devicePath, uint32_t pathSize, uint32_t* requiredSize,
                                     SP_DEVINFO_DATA* info);
// The property as REG_SZ bytes with the terminating zero. A buffer below that size: false,
// ERROR_INSUFFICIENT_BUFFER, *requiredSize set. regType and requiredSize may be null.
bool SetupDiGetDeviceRegistryProperty(HDEVINFO set, const SP_DEVINFO_DATA* info, uint32_t property,
                                      uint32_t* regType, uint8_t* buffer, uint32_t size,
                                      uint32_t* requiredSize);
bool SetupDiRemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* info);

// Configuration manager: CR_ codes. CM_Get_Device_ID writes at most bufferLen characters
// including the terminating zero (CR_BUFFER_SMALL when the id does not fit).
uint32_t CM_Get_Device_ID(DEVINST node, char* buffer, uint32_t bufferLen, uint32_t flags);
uint32_t CM_Get_Child(DEVINST* child, DEVINST node, uint32_t flags);
uint32_t CM_Get_Sibling(DEVINST* sibling, DEVINST node, uint32_t flags);
uint32_t CM_Reenumerate_DevNode(DEVINST node, uint32_t flags);

// Device-information sets alive right now (tests check that every path destroys its sets).
size_t OpenDeviceInfoSetCount();

}  // namespace plat
