// Route-table view: the expander's 1024 route-table entries, read through the route-table
// register window of a link or in band with SMP REPORT ROUTE INFORMATION, as the rows of
// the page's grid.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "src/device/BootRecord.h"

class CIOConnection;

inline constexpr int ROUTE_TABLE_ENTRIES = 1024;
// Written to ROUTE_TABLE_COMMAND_REG after the index: the data registers then hold the
// indexed entry.
inline constexpr uint32_t ROUTE_TABLE_COMMAND_LOAD = 4;
// The index register keeps bits 9:0 and reads the others as 0; an index write is made
// again while the register does not read back as the index, up to this many times.
inline constexpr int ROUTE_TABLE_INDEX_WRITES = 3;

// SMP REPORT ROUTE INFORMATION response: function result and the routed SAS address.
inline constexpr size_t ROUTE_RESPONSE_RESULT = 2;
inline constexpr size_t ROUTE_RESPONSE_SAS_HIGH = 16;
inline constexpr size_t ROUTE_RESPONSE_SAS_LOW = 20;

inline constexpr const char* ROUTE_BOOT_RECORD_QUESTION = "Do you want to read boot record ?";
inline constexpr const char* ROUTE_NOT_AVAILABLE = "NA";

// One entry as the register window shows it.
struct RouteTableEntry {
    uint32_t SasLow = 0;
    uint32_t SasHigh = 0;
    uint32_t PhyMask0 = 0;   // phys 0-31
    uint32_t PhyMask1 = 0;   // bits 0-3: phys 32-35
    bool InUse() const { return SasLow != 0 || SasHigh != 0; }
};

// The cells of one grid row (the in-band view leaves the route-group cells empty).
struct RouteTableRow {
    std::string Index;             // "%d"
    std::string Address;           // "%08x%08x", high dword first
    std::string RouteGroup;        // "    %d  " or "    NA  "
    std::string RouteGroupIndex;   // " %d " or " NA "
    std::string PhyList;
};

// Group-box title by link kind.
std::string RouteTableTitle(uint8_t linkKind);
// The first row (blanks) and the header row of a grid of 5 (register view) or 3 columns.
std::vector<std::string> RouteTableFirstRow(int columns);
std::vector<std::string> RouteTableHeaderRow(int columns);
// A row's cells in grid order: index, address, route group, route group index, phy list
// (5 columns), or index, address, phy list (3).
std::vector<std::string> RouteTableCells(const RouteTableRow& row, int columns);

// Reads entries through the register window of a link. The data registers change only
// with a load, so a reading that differs from what they held before shows that the load
// was made. Over a link that loses a write without a word (the console), what they hold
// is read before the first load and again after a read that failed; a reading that does
// not differ is loaded again and read once more, and that reading is taken: the entry
// then is what the registers held, or the second load was made. There an entry's phy
// masks are read only when its address is in use.
class RouteTableReader {
public:
    RouteTableReader(CIOConnection& link, bool loadsMayBeLost) : link_(link), loadsMayBeLost_(loadsMayBeLost) {}
    // Loads entry index and reads its data registers: 0, or the status of the first access
    // that failed (entry then untouched). Phy masks that were not read are 0.
    int Read(int index, RouteTableEntry& entry);

private:
    int Select(int index);
    int Learn();
    int Load(RouteTableEntry& e, bool masks, bool& masksRead);
    bool Differs(const RouteTableEntry& e, bool masksRead) const;

    CIOConnection& link_;
    bool loadsMayBeLost_;
    // What the data registers hold, as last read (nothing before the first read, nor after
    // a read that failed).
    bool known_ = false;
    bool heldMasks_ = false;   // the phy masks were read too
    RouteTableEntry held_;
};

// The register view's row of an entry in use. bootRecord: the boot record (SEEPROM form)
// whose route groups and descriptors give the route-group cells; null when it was not
// read. The cells show the route group of the highest-numbered phy of the entry.
RouteTableRow RegisterViewRow(int index, const RouteTableEntry& entry, const uint8_t* bootRecord);

// The in-band view's row of an index: the phys whose answers named an address, and the
// address of the highest-numbered one. Empty Index: no phy named an address.
struct InbandRouteAccumulator {
    void Add(int phy, uint32_t sasHigh, uint32_t sasLow);
    bool InUse() const { return !Row.Address.empty(); }
    RouteTableRow Row;
};
std::string RouteAddressText(uint32_t sasHigh, uint32_t sasLow);
