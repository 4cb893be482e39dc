/*
 * Builds the SMP device tree from the host-adapter library. DiscoverSmpTree reads each SAS
 * adapter's record and walks that adapter's SAS Expander Page 0 list with WalkExpanders.
 * PlaceExpanders then decides which node each expander goes under, and nodes are appended so every
 * parent comes before its children. CHandleTreeItem carries the adapter id and the expander's 8
 * address bytes, which SelectSmpTarget hands to the connection. FindExpanderByHandle walks the
 * same list to look up one expander's address. Both walks restart the caller's cursor at 0xFFFF
 * and leave it at the last handle read.
 */
#include "src/device/smpTree.h"

#include <algorithm>
#include <cstdio>

#include "NexoLib/NexoLib.h"
#include "src/device/kalvexCore.h"

namespace {
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The zero-terminated description of a public adapter record, within its field.
std::string AdapterDescription(const uint8_t* record) {
    const uint8_t* text = record + NEXOLIB_ADAPTER_DESCRIPTION_OFFSET;
    size_t n = 0;
    while (n < NEXOLIB_ADAPTER_DESCRIPTION_SIZE && text[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

// The adapter's SAS Expander Page 0 list, walked by the next-handle form from 0xFFFF;
// the first failed read ends it. A handle seen before ends it too (a list that loops).
std::vector<ExpanderListNode> WalkExpanders(uint32_t adapterId, uint16_t& cursor) {
    std::vector<ExpanderListNode> list;
    std::vector<uint16_t> seen;
    // Each page read moves the cursor to the handle it returned, so the next read asks for the
    // expander after it.
    cursor = 0xFFFF;
    for (;;) {
        ExpanderListNode node;
        uint32_t length = SAS_EXPANDER_PAGE0_SIZE;
        // The id is passed by pointer, so each round gets a fresh copy and adapterId itself stays
        // unchanged.
        uint32_t id = adapterId;
        if (NexoLibConfigGetSasExpanderPage0(&id, node.Page, &length, NEXOLIB_PAGE_CURRENT, 1, cursor) !=
            NEXOLIB_OK)
            break;
        // Fewer than 28 bytes cannot hold both the device handle (bytes 24-25) and the parent
        // handle (bytes 26-27).
        if (length < SAS_EXPANDER_PAGE0_PARENT + 2) break;   // no handles in it
        const uint16_t handle = node.DeviceHandle();
        // Stopping at a repeated handle keeps a list that loops back on itself from making the
        // walk endless.
        if (std::find(seen.begin(), seen.end(), handle) != seen.end()) break;
        seen.push_back(handle);
        list.push_back(node);
        cursor = handle;
    }
    return list;
}
}  // namespace

// A null adapter pointer gives id 0.
CHandleTreeItem::CHandleTreeItem(const uint32_t* adapterHandle)
    : AdapterHandle(adapterHandle ? *adapterHandle : 0), ExpanderFlag(false) {}

CHandleTreeItem::CHandleTreeItem(const uint32_t* adapterHandle, uint16_t)
    : AdapterHandle(adapterHandle ? *adapterHandle : 0), ExpanderFlag(true) {}

void CHandleTreeItem::SetSasAddress(const uint8_t* pageAddress) {
    // Copies the bytes as they sit in the page. SasLow reads bytes 0-3 and SasHigh bytes 4-7, both
    // little-endian.
    for (int i = 0; i < 8; ++i) SasAddress[i] = pageAddress[i];
}

uint32_t CHandleTreeItem::SasLow() const { return GetLe32(&SasAddress[0]); }

uint32_t CHandleTreeItem::SasHigh() const { return GetLe32(&SasAddress[4]); }

uint16_t ExpanderListNode::DeviceHandle() const { return GetLe16(&Page[SAS_EXPANDER_PAGE0_HANDLE]); }

uint16_t ExpanderListNode::ParentHandle() const { return GetLe16(&Page[SAS_EXPANDER_PAGE0_PARENT]); }

std::string SmpExpanderLabel(const CHandleTreeItem& item) {
    char text[48];
    // Address bytes 01 02 03 04 05 06 07 08 give "SAS Expander: 0x08070605 04030201", which fits
    // the 48-byte buffer.
    std::snprintf(text, sizeof text, "SAS Expander: 0x%08x %08x", item.SasHigh(), item.SasLow());
    return text;
}

ExpanderPlacement PlaceExpanders(const std::vector<ExpanderListNode>& list) {
    // A Parent value of 0 or more is the list index of the parent expander.
    constexpr int kNotPlaced = -3, kLeftOut = -2, kAdapter = -1;
    ExpanderPlacement p;
    p.Parent.assign(list.size(), kNotPlaced);
    // Attached to the adapter: placed at once, in list order.
    for (size_t i = 0; i < list.size(); ++i) {
        // Parent handles 0 to 8 are the adapter's own phys, so such an expander goes straight
        // under the adapter.
        if (list[i].ParentHandle() > SMP_ADAPTER_PARENT_MAX) continue;
        p.Parent[i] = kAdapter;
        p.Order.push_back(i);
    }
    // Cascaded: under the first listed expander with the parent's handle, once that one
    // has its place; rounds until nothing more can be placed.
    for (bool placed = true; placed;) {
        placed = false;
        for (size_t i = 0; i < list.size(); ++i) {
            if (p.Parent[i] != kNotPlaced) continue;
            const uint16_t parent = list[i].ParentHandle();
            for (size_t j = 0; j < list.size(); ++j) {
                // Only the first entry with the parent's handle counts. If it is unplaced, or is
                // the entry itself, the search stops and the entry waits.
                if (list[j].DeviceHandle() != parent) continue;
                if (j != i && p.Parent[j] >= kAdapter) {
                    p.Parent[i] = int(j);
                    p.Order.push_back(i);
                    placed = true;
                }
                break;
            }
        }
    }
    // Entries still waiting have a parent that is missing, is themselves, or lies in a cycle or
    // under such an entry. They are marked left out and are absent from Order.
    for (int& parent : p.Parent)
        if (parent == kNotPlaced) parent = kLeftOut;
    return p;
}

int DiscoverSmpTree(SmpTree& tree, uint16_t& cursor) {
    int status = NexoLibInit();
    // A failure here returns the library status before anything is built, leaving tree as it was.
    if (status != NEXOLIB_OK) return status;
    uint32_t count = 0;
    status = NexoLibGetAdapterCount(&count, SMP_DISCOVERY_FLAGS);
    if (status != NEXOLIB_OK) return status;

    SmpTree result;
    for (uint32_t index = 0; index < count; ++index) {
        uint8_t record[NEXOLIB_ADAPTER_RECORD_SIZE] = {};
        uint32_t length = sizeof record;
        // An adapter whose record cannot be read gets no node.
        if (NexoLibGetAdapterInfo(index, nullptr, record, &length) != NEXOLIB_OK) continue;
        // The record's first four bytes, little-endian, are the adapter id used for the page
        // reads.
        const uint32_t adapterId = GetLe32(record);
        const int adapterNode = int(result.Nodes.size());
        result.Nodes.push_back({CHandleTreeItem(&adapterId), AdapterDescription(record), -1});

        const std::vector<ExpanderListNode> list = WalkExpanders(adapterId, cursor);
        const ExpanderPlacement placement = PlaceExpanders(list);
        // Order puts parents first, so nodeOf[parent] is already set when its child is appended.
        std::vector<int> nodeOf(list.size(), -1);
        for (size_t i : placement.Order) {
            CHandleTreeItem item(&adapterId, list[i].DeviceHandle());
            item.SetSasAddress(&list[i].Page[SAS_EXPANDER_PAGE0_ADDRESS]);
            const int parent = placement.Parent[i];
            nodeOf[i] = int(result.Nodes.size());
            // Selected becomes the first expander attached directly to any adapter. Left-out
            // entries are not in Order, so a tree with no such expander keeps -1.
            if (parent < 0 && result.Selected < 0) result.Selected = nodeOf[i];
            result.Nodes.push_back({item, SmpExpanderLabel(item), parent < 0 ? adapterNode : nodeOf[size_t(parent)]});
        }
    }
    // The tree is built aside and moved in whole. The result is 0 even when some adapter records
    // were skipped.
    tree = std::move(result);
    return 0;
}

// ---- the main window's side of the SMP target ----

void kalvexCore::ClearInbandControllers() {
    // The in-band SSP access object (CInband) owns the controller list that an SMP tree
    // rebuild empties; until that object exists there is nothing to empty.
}

const CHandleTreeItem* kalvexCore::SelectedSmpExpander() { return nullptr; }

bool kalvexCore::SelectSmpTarget() {
    const CHandleTreeItem* item = SelectedSmpExpander();
    // An adapter node is refused as well as no selection; the message needs ui_.
    if (!item || !item->IsExpander()) {
        if (ui_) kx::ShowPlainMessage(*ui_, "No target expander selected");
        return false;
    }
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // What the connection does with these depends on its class; parallelConnection ignores both.
    PtrConnHandle->SetAdapterHandle(item->GetAdapterHandle());
    PtrConnHandle->SetSasAddress(item->GetSasAddress());
    return true;
}

bool FindExpanderByHandle(uint32_t adapterId, uint16_t wanted, uint16_t& cursor, uint32_t& sasLow,
                          uint32_t& sasHigh) {
    // The same next-handle form that WalkExpanders uses.
    constexpr uint32_t kFormNextHandle = 1;
    std::vector<uint16_t> seen;
    cursor = 0xFFFF;
    for (;;) {
        uint8_t page[SAS_EXPANDER_PAGE0_SIZE] = {};
        uint32_t length = sizeof page;
        // A failed read, a page too short for the handle, or a repeated handle ends the search
        // with false, leaving sasLow and sasHigh unchanged.
        if (NexoLibConfigGetSasExpanderPage0(&adapterId, page, &length, NEXOLIB_PAGE_CURRENT,
                                             kFormNextHandle, cursor) != NEXOLIB_OK ||
            length < SAS_EXPANDER_PAGE0_HANDLE + 2)
            return false;
        const uint16_t handle = GetLe16(page + SAS_EXPANDER_PAGE0_HANDLE);
        if (std::find(seen.begin(), seen.end(), handle) != seen.end()) return false;
        seen.push_back(handle);
        cursor = handle;
        if (handle == wanted) {
            sasLow = GetLe32(page + SAS_EXPANDER_PAGE0_ADDRESS);
            sasHigh = GetLe32(page + SAS_EXPANDER_PAGE0_ADDRESS + 4);
            return true;
        }
    }
}
