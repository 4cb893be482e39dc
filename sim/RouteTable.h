// The expander's route table behind its register window: 1024 entries, each a routed SAS
// address and the phys (0-35) that route to it.
//
//   0xA0000008  index register: the entry the next command works on (bits 9:0 kept;
//               reads back)
//   0xA000000C  command register: kRouteCommandLoad copies the indexed entry into the
//               data registers; other values do nothing (reads 0)
//   0xA0000020  loaded entry's SAS address, low dword (read-only)
//   0xA0000024  loaded entry's SAS address, high dword (read-only)
//   0xA0000030  loaded entry's phy mask, bit p for phy p 0-31 (read-only)
//   0xA0000034  loaded entry's phy mask, bits 0-3 for phys 32-35 (read-only)
// The data registers keep what was loaded last (0 from power-on) until the next load.
// Every other word of the window reads 0 and ignores writes. Byte accesses read and write
// their lane of the dword.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/Expander.h"

namespace sim {

inline constexpr uint32_t kRouteTableBase = 0xA0000000;
inline constexpr uint32_t kRouteTableSize = 0x40;
inline constexpr uint32_t kRouteTableIndexOffset = 0x08;
inline constexpr uint32_t kRouteTableCommandOffset = 0x0C;
inline constexpr uint32_t kRouteTableSasLowOffset = 0x20;
inline constexpr uint32_t kRouteTableSasHighOffset = 0x24;
inline constexpr uint32_t kRouteTableMask0Offset = 0x30;
inline constexpr uint32_t kRouteTableMask1Offset = 0x34;
inline constexpr uint32_t kRouteCommandLoad = 4;
inline constexpr unsigned kRouteTableEntries = 1024;

struct RouteEntry {
    uint64_t sasAddress = 0;
    uint32_t phyMask0 = 0;   // phys 0-31
    uint32_t phyMask1 = 0;   // bits 0-3: phys 32-35 (other bits are not kept)
};

class RouteTable : public BusDevice {
public:
    RouteTable();

    // Maps the table at its window.
    static void MapOnto(Expander& expander, std::shared_ptr<RouteTable> table);

    void SetEntry(unsigned index, const RouteEntry& entry);
    RouteEntry Entry(unsigned index) const;
    void Clear();
    unsigned Loads() const;   // load commands since construction

    bool Read(uint32_t offset, unsigned size, uint32_t& value) override;
    bool Write(uint32_t offset, unsigned size, uint32_t value) override;

private:
    uint32_t Word(uint32_t offset) const;

    mutable std::mutex mutex_;
    std::vector<RouteEntry> entries_;
    uint32_t index_ = 0;
    RouteEntry loaded_;
    unsigned loads_ = 0;
};

// A table with a few entries in use: entries 0-2 route over phys 4-7, entries 64 and 65
// over phys 32 and 33.
std::shared_ptr<RouteTable> MakeDefaultRouteTable();

}  // namespace sim
