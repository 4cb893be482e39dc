/*
 * Models the route table's register window. SetEntry and Entry edit the stored entries directly.
 * On the bus, the index register selects an entry, and writing the load command snapshots it into
 * loaded_, which the read-only data registers expose. One mutex guards the entries, index,
 * snapshot and load count.
 */
#include "sim/RouteTable.h"

namespace sim {

namespace {
constexpr uint32_t kIndexMask = kRouteTableEntries - 1;
constexpr uint32_t kMask1Bits = 0xF;

// The dword after a write of size bytes at offset into old.
uint32_t Merge(uint32_t old, uint32_t offset, unsigned size, uint32_t value) {
    if (size == 4) return value;
    const unsigned shift = 8 * (offset & 3);
    return (old & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
}
}  // namespace

RouteTable::RouteTable() : entries_(kRouteTableEntries) {}

void RouteTable::MapOnto(Expander& expander, std::shared_ptr<RouteTable> table) {
    expander.Map(kRouteTableBase, kRouteTableSize, std::move(table));
}

void RouteTable::SetEntry(unsigned index, const RouteEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out-of-range indexes are ignored here and read back as an all-zero entry from Entry.
    if (index >= kRouteTableEntries) return;
    entries_[index] = entry;
    entries_[index].phyMask1 &= kMask1Bits;
}

RouteEntry RouteTable::Entry(unsigned index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < kRouteTableEntries ? entries_[index] : RouteEntry{};
}

void RouteTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the entries are reset; index_, the loaded snapshot and the load count keep their
    // values.
    for (RouteEntry& e : entries_) e = RouteEntry{};
}

unsigned RouteTable::Loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

uint32_t RouteTable::Word(uint32_t offset) const {
    switch (offset & ~3u) {
    case kRouteTableIndexOffset: return index_;
    case kRouteTableSasLowOffset: return uint32_t(loaded_.sasAddress);
    case kRouteTableSasHighOffset: return uint32_t(loaded_.sasAddress >> 32);
    case kRouteTableMask0Offset: return loaded_.phyMask0;
    case kRouteTableMask1Offset: return loaded_.phyMask1;
    default: return 0;
    }
}

bool RouteTable::Read(uint32_t offset, unsigned size, uint32_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t word = Word(offset);
    // A byte read returns its lane of the dword, selected by offset & 3.
    value = size == 4 ? word : (word >> (8 * (offset & 3))) & 0xFF;
    return true;
}

bool RouteTable::Write(uint32_t offset, unsigned size, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (offset & ~3u) {
    case kRouteTableIndexOffset:
        // Bits above 9:0 are dropped, so the example above leaves index 0x1FF.
        index_ = Merge(index_, offset, size, value) & kIndexMask;
        break;
    case kRouteTableCommandOffset:
        // Merging into 0 makes only a byte 4 in lane 0, or a dword 4, count as a load; a byte 4 in
        // lane 1 gives 0x400 and does nothing.
        if (Merge(0, offset, size, value) == kRouteCommandLoad) {
            // This is a copy, so later SetEntry calls do not show in the data registers until the
            // next load.
            loaded_ = entries_[index_];
            ++loads_;
        }
        break;
    default:
        break;   // the data registers are read-only
    }
    return true;
}

std::shared_ptr<RouteTable> MakeDefaultRouteTable() {
    auto table = std::make_shared<RouteTable>();
    // Three end devices behind a wide port on phys 4-7, two behind phys 32 and 33.
    table->SetEntry(0, {0x5000C5001A2B3C01ULL, 0x000000F0, 0});
    table->SetEntry(1, {0x5000C5001A2B3C02ULL, 0x000000F0, 0});
    table->SetEntry(2, {0x5000C5001A2B3C03ULL, 0x000000F0, 0});
    table->SetEntry(64, {0x5001B4D00C0FFEE0ULL, 0, 0x3});
    table->SetEntry(65, {0x5001B4D00C0FFEE1ULL, 0, 0x3});
    return table;
}

}  // namespace sim
