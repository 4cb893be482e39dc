// The SMP device tree without the toolkit: the host adapters the host-adapter library
// finds and the expanders of each adapter's SAS Expander Page 0 list, as a plain list of
// nodes that the window's tree control is filled from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Data of one SMP tree node: the host-adapter id and, on expander nodes, the SAS address.
struct CHandleTreeItem {
    // Adapter node.
    explicit CHandleTreeItem(const uint32_t* adapterHandle);
    // Expander node (the device handle is not kept).
    CHandleTreeItem(const uint32_t* adapterHandle, uint16_t deviceHandle);

    const uint32_t* GetAdapterHandle() const { return &AdapterHandle; }
    // The 8 address bytes of SAS Expander Page 0 (bytes 12-19: low dword, then high dword,
    // each little-endian).
    void SetSasAddress(const uint8_t* pageAddress);
    // The same 8 bytes, as the link's SetSasAddress takes them.
    const uint8_t* GetSasAddress() const { return SasAddress; }
    bool IsExpander() const { return ExpanderFlag; }
    uint32_t SasLow() const;
    uint32_t SasHigh() const;

    uint32_t AdapterHandle = 0;
    bool ExpanderFlag = false;
    uint8_t SasAddress[8] = {};
};

// SAS Expander Page 0 (36 bytes) as the discovery reads it.
inline constexpr uint32_t SAS_EXPANDER_PAGE0_SIZE = 36;
inline constexpr size_t SAS_EXPANDER_PAGE0_ADDRESS = 12;
inline constexpr size_t SAS_EXPANDER_PAGE0_HANDLE = 24;
inline constexpr size_t SAS_EXPANDER_PAGE0_PARENT = 26;
// Parent device handles up to this value are the adapter's own phys.
inline constexpr uint16_t SMP_ADAPTER_PARENT_MAX = 8;
// Discovery flags of the SMP tree: SAS adapters (family 4) only.
inline constexpr uint32_t SMP_DISCOVERY_FLAGS = 0x81000000;

inline constexpr const char* SMP_TREE_ROOT_LABEL = "Tavrin Corvane-Nexo Controllers";

struct SmpTreeNode {
    CHandleTreeItem Item;
    std::string Label;   // bytes (Latin-1)
    int Parent;          // index of the parent node in SmpTree::Nodes; -1: under the root
};

struct SmpTree {
    std::vector<SmpTreeNode> Nodes;   // every parent comes before its children
    int Selected = -1;                // the first expander attached to an adapter, or -1
};

// One expander of an adapter's page list during a discovery.
struct ExpanderListNode {
    uint8_t Page[SAS_EXPANDER_PAGE0_SIZE] = {};
    uint16_t DeviceHandle() const;
    uint16_t ParentHandle() const;
};

// "SAS Expander: 0x%08x %08x" with the high and then the low dword of the address.
std::string SmpExpanderLabel(const CHandleTreeItem& item);

// Asks the library for the adapters (SAS family only) and each adapter's expanders and
// lays them out as a tree. cursor is the expander walk's device-handle cursor.
// 0 and the tree, or the library's discovery status with tree untouched.
int DiscoverSmpTree(SmpTree& tree, uint16_t& cursor);

// Walks the adapter's SAS expander pages 0 (by next handle, from cursor 0xFFFF) for the
// expander whose device handle is handle; a list that repeats a handle ends the walk.
// true with that expander's SAS address (low and high dword); cursor is left at the last
// handle read.
bool FindExpanderByHandle(uint32_t adapterId, uint16_t handle, uint16_t& cursor, uint32_t& sasLow,
                          uint32_t& sasHigh);

// Where one adapter's expanders go, in list order: under the adapter (parent handle up to
// 8) or under the listed expander whose device handle is the parent handle, once that one
// is placed (also when it is listed later); an expander whose parent is not listed is
// left out. Parent holds per list entry -1 (the adapter), -2 (left out) or the list index
// of its parent; Order the placed entries in placing order (parents before children).
struct ExpanderPlacement {
    std::vector<int> Parent;
    std::vector<size_t> Order;
};
ExpanderPlacement PlaceExpanders(const std::vector<ExpanderListNode>& list);
