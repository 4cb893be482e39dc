// The RAID-controller storage library's one entry: takes a 36-byte command block and
// returns a 32-bit status, 0 for success. The bench installs the implementation.
#pragma once
#include <cstdint>
#include <functional>

namespace plat {

inline constexpr uint32_t RAID_LIBRARY_ABSENT = 0xFFFFFFFFu;

using RaidLibraryEntry = std::function<uint32_t(uint8_t* commandBlock)>;

// nullptr (an empty function) removes the library.
void SetRaidLibrary(RaidLibraryEntry entry);
// Calls the installed library; RAID_LIBRARY_ABSENT when none is installed.
uint32_t ProcessLibCommandCall(uint8_t* commandBlock);

}  // namespace plat
