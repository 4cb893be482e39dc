// The in-band SSP link's device tree without the toolkit (controllers and their SES
// targets as a plain list of nodes) and its buffer vocabulary: which READ/WRITE BUFFER
// buffer holds what and how much a read takes when no length is given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CInband;

// Data of one in-band SSP tree node.
struct CDevHandleTreeItem {
    // Controller node.
    explicit CDevHandleTreeItem(const char* deviceInstanceId = nullptr);
    // Expander node; the tree builder sets ExpanderFlag and the instance id.
    CDevHandleTreeItem(uint32_t targetId, uint32_t pathId, uint32_t controllerIndex);

    bool IsExpander() const { return ExpanderFlag != 0; }

    const char* PtrDeviceInstanceId = nullptr;   // controller nodes: held by the ControllerInfo
    uint32_t TargetId = 0;                       // "Zorvat": the library's device id
    uint32_t PathId = 0;
    uint32_t ControllerIndex = 0;                // position in the CInband list
    uint32_t ControllerId = 0;                   // the controller number CInband reported
    char DeviceInstanceId[128] = {};             // copy of the adapter's device-instance id
    uint8_t ExpanderFlag = 0;
};

inline constexpr const char* INBAND_TREE_ROOT_LABEL = "List Of Controllers";

struct InbandTreeNode {
    CDevHandleTreeItem Item;
    std::string Label;   // bytes (Latin-1)
    int Parent;          // index of the parent node in InbandTree::Nodes; -1: under the root
};

struct InbandTree {
    std::vector<InbandTreeNode> Nodes;   // every controller before its expanders
    int Selected = -1;                   // the first expander, or -1
};

// "Tavrin SAS Expander at (TargetId = %d, PathId = %d)".
std::string InbandExpanderLabel(uint32_t targetId, uint32_t pathId);
// The controllers of the list in order, each followed by its SES targets.
InbandTree BuildInbandTreeModel(const CInband& inband);

// Bytes a read of a buffer takes when the caller gives no length (0 for the event logs).
// A firmware read of the default length then goes on to the header's image length, up to
// FIRMWARE_MAX_IMAGE bytes: its buffer must hold that many.
inline constexpr int INBAND_FIRMWARE_READ_LENGTH = 81920;
inline constexpr int INBAND_MFG_READ_LENGTH = 65536;
inline constexpr int INBAND_SEEPROM_READ_LENGTH = 8192;
int InbandDefaultReadLength(uint8_t bufferId);
