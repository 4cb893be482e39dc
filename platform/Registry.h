// The parts of the registry the program reads: the device maps of serial and parallel
// ports (HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM" and
// "HARDWARE\DEVICEMAP\PARALLEL PORTS"). Keys hold ordered values of a name, a type and
// data. The serial map lists the serial ports of this machine and any the bench adds.
//
// The machine's serial ports are found by a scan of /dev on first use: ttyS nodes with a
// UART behind them, then ttyUSB and ttyACM nodes, listed as "\Device\<node>" = "COMn".
// A ttyS node takes COM<node number + 1>, the others the lowest free numbers. A port
// added with RegAddSerialPort (and any other string value of the map) keeps its name;
// while it is listed, a machine port whose number it takes moves to the next free one.
// Every machine port and every added port is registered under its name as the device
// to open (SetSerialDevicePath).
#pragma once
#include <cstdint>
#include <string>

namespace plat {

using HKEY = struct RegKey*;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;

inline constexpr const char* SERIALCOMM_KEY = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr const char* PARALLEL_PORTS_KEY = "HARDWARE\\DEVICEMAP\\PARALLEL PORTS";

// Opens a key of HKEY_LOCAL_MACHINE for reading (name compared without regard to case).
long RegOpenKeyEx(const char* subKey, HKEY* result);
// Value at index: its name into name (size in/out, characters without the NUL), its
// type, and its data into data (size in/out, bytes including a string's NUL).
long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                  uint8_t* data, uint32_t* dataSize);
long RegCloseKey(HKEY key);

// Bench and tests: add or remove a string value of a key (the key is made when missing).
void RegSetStringValue(const char* subKey, const std::string& name, const std::string& data);
void RegSetDwordValue(const char* subKey, const std::string& name, uint32_t data);
void RegDeleteValue(const char* subKey, const std::string& name);
void RegClearKey(const char* subKey);

// Bench: lists a port under SERIALCOMM (deviceName = comName) with devicePath as the
// device that comName opens. RegRemoveSerialPort withdraws it, while it still names
// devicePath; RegDeleteValue and RegClearKey withdraw it as well.
void RegAddSerialPort(const std::string& deviceName, const std::string& comName,
                      const std::string& devicePath);
void RegRemoveSerialPort(const std::string& deviceName, const std::string& devicePath);
// Tests: replaces the machine's ports by a scan of devDir, a UART being recognised by
// sysTtyDir/<node>/device and sysTtyDir/<node>/type (the first scan reads /dev and
// /sys/class/tty).
void RegScanSerialPorts(const std::string& devDir, const std::string& sysTtyDir);

}  // namespace plat
