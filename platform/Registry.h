// The parts of the registry the program reads: the device maps of serial and parallel
// ports (HKEY_LOCAL_MACHINE "HARDWARE\DEVICEMAP\SERIALCOMM" and
// "HARDWARE\DEVICEMAP\PARALLEL PORTS"). Keys hold ordered values of a name, a type and
// data. The serial map lists the serial ports of this machine and any the bench adds.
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

}  // namespace plat
