// The main window's in-band SSP operations without the toolkit: the in-band access object,
// the controller discovery behind the tree, the two whole-buffer transfers to the expander
// selected in the tree, and the expander reset through the host-adapter library.
#include "src/device/inBandOperations.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "src/device/FirmwareImage.h"
#include "src/device/CInband.h"
#include "src/device/SMPUtility.h"
#include "src/device/kalvexCore.h"
#include "src/device/smpTree.h"

namespace {

// These are little-endian reads from a byte pointer, matching the device page and adapter record
// fields. GetLe16 of the bytes 0x34 0x12 gives 0x1234.
uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Copies at most N-1 characters and always terminates, so a longer id is cut short. A null source
// leaves an empty string.
template <size_t N>
void CopyId(char (&to)[N], const char* from) {
    size_t n = 0;
    while (from && n + 1 < N && from[n] != 0) {
        to[n] = from[n];
        ++n;
    }
    to[n] = 0;
}

// Pages the reset reads (extended header included, fields little-endian).
constexpr uint32_t kSasDevicePageSize = 64;
constexpr size_t kDevicePageParentHandle = 20;
constexpr uint32_t kDevicePageFormBusTarget = 1;

constexpr const char* kChooseExpanderRead = "Please Choose an expander from the left side expander list";
constexpr const char* kChooseExpanderWrite = "Please Choose an expander from the left\nside expander list";
constexpr const char* kResetFailed = "Reset operation failed !";

}  // namespace

// ---- tree model ----

CDevHandleTreeItem::CDevHandleTreeItem(const char* deviceInstanceId) : PtrDeviceInstanceId(deviceInstanceId) {
    // The raw pointer still refers to the caller's text, while DeviceInstanceId holds a bounded
    // copy of it.
    CopyId(DeviceInstanceId, deviceInstanceId);
}

CDevHandleTreeItem::CDevHandleTreeItem(uint32_t targetId, uint32_t pathId, uint32_t controllerIndex)
    : TargetId(targetId), PathId(pathId), ControllerIndex(controllerIndex) {}

std::string InbandExpanderLabel(uint32_t targetId, uint32_t pathId) {
    char text[80];
    std::snprintf(text, sizeof text, "Tavrin SAS Expander at (TargetId = %d, PathId = %d)", int(targetId),
                  int(pathId));
    return text;
}

// Each controller is pushed before its SES targets, so every expander's Parent is the index its
// controller took just before. Selected ends on the first expander pushed. Example: controller 0
// has no targets and controller 1 has one; the nodes are c0, c1, e, e's Parent is 1, and Selected
// is 2.
InbandTree BuildInbandTreeModel(const CInband& inband) {
    InbandTree tree;
    for (size_t i = 0; i < inband.ControllerCount(); ++i) {
        const ControllerInfo* c = inband.Controller(i);
        CDevHandleTreeItem controller(c->DeviceInstanceId);
        controller.ControllerIndex = uint32_t(i);
        controller.ControllerId = c->ControllerNumber;
        const int parent = int(tree.Nodes.size());
        tree.Nodes.push_back({controller, std::string(c->Description), -1});
        for (const auto& t : c->SesTargets) {
            CDevHandleTreeItem expander(t->TargetId, t->PathId, uint32_t(i));
            expander.ControllerId = c->ControllerNumber;
            // Each expander carries its controller's instance id, because the SAS card type's
            // transfers address the adapter by that id together with the target and path.
            CopyId(expander.DeviceInstanceId, c->DeviceInstanceId);
            expander.ExpanderFlag = 1;
            if (tree.Selected < 0) tree.Selected = int(tree.Nodes.size());
            tree.Nodes.push_back({expander, InbandExpanderLabel(t->TargetId, t->PathId), parent});
        }
    }
    return tree;
}

// The event-log buffers and any other id fall through to 0.
int InbandDefaultReadLength(uint8_t bufferId) {
    switch (bufferId) {
    case INBAND_BUFFER_CURRENT_FIRMWARE:
    case INBAND_BUFFER_BACKUP_FIRMWARE: return INBAND_FIRMWARE_READ_LENGTH;
    case INBAND_BUFFER_MFG: return INBAND_MFG_READ_LENGTH;
    case INBAND_BUFFER_SEEPROM: return INBAND_SEEPROM_READ_LENGTH;
    default: return 0;
    }
}

// ---- the main window's side ----

void kalvexCore::InbandDeleter::operator()(CInband* inband) const { delete inband; }

// The owner holds the object; PtrInbandConnection is a non-owning alias that is valid only while
// InbandOwner holds it.
void kalvexCore::InitInbandAccess() {
    InbandOwner.reset(new CInband(ui_));
    PtrInbandConnection = InbandOwner.get();
    // Option records over the in-band link: reads of buffer 10. A read of nothing asks
    // for nothing (a zero length would mean the buffer's whole default length).
    InbandSeepromReader = [this](uint8_t* buffer, uint32_t offset, uint32_t count) -> int {
        if (count == 0) return STATUS_OK;
        // InbandReadBuffer takes the length as an int, so a count that does not fit is refused
        // rather than turned negative.
        if (count > uint32_t(INT_MAX)) return STATUS_FAILED;
        int length = int(count);
        return InbandReadBuffer(buffer, INBAND_BUFFER_SEEPROM, offset, &length);
    };
}

// Only the two card-type values named here are discovered; any other value fails after
// ClearControllers has already run. A nonzero result from either discovery becomes STATUS_FAILED.
int kalvexCore::DiscoverInbandControllers() {
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    PtrInbandConnection->ClearControllers();
    if (CardType == "SAS") return PtrInbandConnection->DiscoverSasAdapters() == 0 ? STATUS_OK : STATUS_FAILED;
    if (CardType == "Zorvat") return PtrInbandConnection->DiscoverZorvatControllers() == 0 ? STATUS_OK : STATUS_FAILED;
    return STATUS_FAILED;
}

bool kalvexCore::SelectedInbandExpander(CDevHandleTreeItem&) { return false; }

void kalvexCore::RefreshDeviceTree() {}

bool kalvexCore::InbandExpanderSelected() {
    CDevHandleTreeItem item;
    return SelectedInbandExpander(item) && item.IsExpander();
}

namespace {
// The text of a failed transfer, in a plain box.
void ReportTransferFailure(kx::UserInterface* ui, int status, const uint8_t* sense) {
    // Zeroed so that a status other than -1 leaves the text empty and falls through to the numeric
    // form below.
    char text[256] = {};
    // Only status -1 has its sense bytes decoded: byte 0 is the response code, byte 2 the sense
    // key, byte 12 the ASC. For example, status 4 shows " Error : ErrorCode 4".
    if (status == -1) DecodeSenseData(sense[0], sense[2], sense[12], text);
    // Sense bytes without a text of their own still say that the transfer failed.
    if (text[0] == 0) std::snprintf(text, sizeof text, " Error : ErrorCode %d", status);
    if (ui) kx::ShowPlainMessage(*ui, text);
}
}  // namespace

int kalvexCore::InbandWriteBuffer(const uint8_t* data, uint32_t length, uint8_t bufferId, uint32_t offset) {
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    CDevHandleTreeItem item;
    // The selection is checked before anything is sent: no selected node, or a controller node,
    // shows the write prompt and fails.
    if (!SelectedInbandExpander(item) || !item.IsExpander()) {
        if (ui_) kx::ShowPlainMessage(*ui_, kChooseExpanderWrite);
        return STATUS_FAILED;
    }
    uint8_t sense[INBAND_SENSE_COPY] = {};
    int status;
    // Each card type has its own library call: the SAS one addresses the adapter by instance id,
    // the other by controller number.
    if (CardType == "SAS")
        status = PtrInbandConnection->WriteBufferSas(item.DeviceInstanceId, item.TargetId, item.PathId, data, length,
                                                     offset, bufferId, sense);
    else if (CardType == "Zorvat")
        status = PtrInbandConnection->WriteBufferZorvat(item.ControllerId, item.TargetId, item.PathId, data, length,
                                                        offset, bufferId, sense);
    else
        return STATUS_FAILED;
    // Any nonzero status is reported with the sense bytes that the call filled in, and is returned
    // as STATUS_FAILED.
    if (status == 0) return STATUS_OK;
    ReportTransferFailure(ui_, status, sense);
    return STATUS_FAILED;
}

int kalvexCore::InbandReadBuffer(uint8_t* buffer, uint8_t bufferId, uint32_t offset, int* length) {
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    KX_ASSERT_NOT_NULL(length);
    CDevHandleTreeItem item;
    if (!SelectedInbandExpander(item) || !item.IsExpander()) {
        if (ui_) kx::ShowPlainMessage(*ui_, kChooseExpanderRead);
        return STATUS_FAILED;
    }
    // A length below 1 means the buffer's default: 81920 for either firmware buffer, 65536 for
    // manufacturing data, 8192 for the SEEPROM, and 0 otherwise.
    if (*length < 1) *length = InbandDefaultReadLength(bufferId);
    const uint32_t wanted = uint32_t(*length);
    // Used for both the first read and the firmware tail read; each failure shows its own sense
    // text before returning false.
    auto read = [&](uint8_t* to, uint32_t count, uint32_t at) {
        uint8_t sense[INBAND_SENSE_COPY] = {};
        int status;
        if (CardType == "SAS")
            status = PtrInbandConnection->ReadBufferSas(item.DeviceInstanceId, item.TargetId, item.PathId, to, count,
                                                        at, bufferId, sense);
        else
            status = PtrInbandConnection->ReadBufferZorvat(item.ControllerId, item.TargetId, item.PathId, to, count,
                                                           at, bufferId, sense);
        if (status != 0) ReportTransferFailure(ui_, status, sense);
        return status == 0;
    };
    // Checked before the first read because the lambda's else branch would otherwise send any
    // unknown card type down the second library call.
    if (CardType != "SAS" && CardType != "Zorvat") return STATUS_FAILED;
    if (!read(buffer, wanted, offset)) return STATUS_FAILED;

    // A firmware read of the default length gives back the image's own length. An image
    // longer than that first read has the rest read behind it (the caller's buffer holds
    // FIRMWARE_MAX_IMAGE bytes for such a read); a length no image can have is not taken.
    if ((bufferId == INBAND_BUFFER_CURRENT_FIRMWARE || bufferId == INBAND_BUFFER_BACKUP_FIRMWARE) &&
        wanted == uint32_t(INBAND_FIRMWARE_READ_LENGTH)) {
        // Example: a default read of 81920 bytes whose header gives 100000, if that is within
        // FIRMWARE_MAX_IMAGE, reads the last 18080 bytes at offset plus 81920 and reports 100000.
        // A valid length below 81920 needs no second read and is reported as it is.
        const uint32_t imageLength = GetLe32(buffer + FW_IMAGE_LENGTH_OFFSET);
        // An implausible length leaves *length at the default and still succeeds, so the caller
        // gets the 81920 bytes as read.
        if (imageLength < FIRMWARE_HEADER_SIZE || imageLength > FIRMWARE_MAX_IMAGE) return STATUS_OK;
        if (imageLength > wanted && !read(buffer + wanted, imageLength - wanted, offset + wanted))
            return STATUS_FAILED;
        *length = int(imageLength);
    }
    return STATUS_OK;
}

int kalvexCore::EventLogInbandRead(uint8_t* buffer, uint8_t bufferId, int* length) {
    KX_ASSERT_NOT_NULL(length);
    // An event-log buffer has no default length: nothing asked, nothing read.
    if (*length < 1) {
        *length = 0;
        return STATUS_OK;
    }
    return InbandReadBuffer(buffer, bufferId, 0, length);
}

int kalvexCore::ResetExpanderInband() {
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    uint32_t count = 0;
    // The host-adapter library must initialise and list its adapters before any adapter is
    // queried; either failure is shown as no adapters.
    if (NexoLibInit() != NEXOLIB_OK || NexoLibGetAdapterCount(&count, 0) != NEXOLIB_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "No Tavrin adapters available !");
        return STATUS_FAILED;
    }
    CDevHandleTreeItem item;
    if (!SelectedInbandExpander(item) || !item.IsExpander()) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "No target expander selected for reset operation");
        return STATUS_FAILED;
    }
    uint8_t record[NEXOLIB_ADAPTER_RECORD_SIZE] = {};
    uint32_t length = sizeof record;
    // The adapter record is looked up by the tree node's controller index. Its first four bytes,
    // read little-endian, give the adapter id that the later calls take.
    if (NexoLibGetAdapterInfo(item.ControllerIndex, nullptr, record, &length) != NEXOLIB_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "Failure in adapter information retrieval !");
        return STATUS_FAILED;
    }
    uint32_t adapterId = GetLe32(record);

    // The SES target's own device page names its parent: the expander.
    uint8_t devicePage[kSasDevicePageSize] = {};
    length = sizeof devicePage;
    // The page is requested by target id. It must come back long enough to hold the two-byte
    // parent handle at offset 20, which means at least 22 bytes.
    if (NexoLibConfigGetSasDevicePage0(&adapterId, devicePage, &length, NEXOLIB_PAGE_CURRENT, kDevicePageFormBusTarget,
                                       ExpanderHandleCursor, 0, item.TargetId) != NEXOLIB_OK ||
        length < kDevicePageParentHandle + 2) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "Problem in parent device handle identification !");
        return STATUS_FAILED;
    }
    const uint16_t parentHandle = GetLe16(devicePage + kDevicePageParentHandle);

    // The expander whose device handle is that parent.
    uint32_t sasLow = 0, sasHigh = 0;
    // The parent handle is matched against the adapter's expanders to fill sasLow and sasHigh, the
    // address the SMP write is sent to.
    const bool found = FindExpanderByHandle(adapterId, parentHandle, ExpanderHandleCursor, sasLow, sasHigh);
    if (!found) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kResetFailed);
        return STATUS_FAILED;
    }

    SmpRequestParams params;
    SmpResponseBuffer response{};
    const uint32_t key = ARM_RESET_KEY;
    // The reset key is written to the ARM reset register with a count of 1; any nonzero result
    // counts as a failure.
    if (SmpWriteQwords(ARM_RESET_REG, &key, 1, params, sasHigh, sasLow, response, &adapterId) != 0) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kResetFailed);
        return STATUS_FAILED;
    }
    ShowMessageBox(ui_, MSG_INFO, "%s", "Reset successful \nWaiting for the host adapter to detect target expander.\n");
    // The tree is refreshed only after the success box has been shown.
    RefreshDeviceTree();
    return STATUS_OK;
}
