// Route-table view: the entries over the route-table register window and in band over
// SMP, and the boot-record read that gives the register view its route groups.
#include "src/bootimage/routeTable.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "NexoLib/NexoLib.h"
#include "src/device/BootRecord.h"
#include "src/device/CIOConnection.h"
#include "src/device/SMPUtility.h"
#include "src/device/Seeprom.h"
#include "src/device/inBandOperations.h"
#include "src/device/kalvexCore.h"
#include "src/device/smpTree.h"

namespace {

// Cell texts: "%d" between the blanks the columns use.
std::string Padded(const char* before, int value, const char* after) {
    return before + std::to_string(value) + after;
}

const char* kColumnHeaders5[5] = {"Serial No. ", "SAS Address", "Route Group No.", "Route Group Index",
                                  "   Phy List"};
const char* kColumnHeaders3[3] = {"Serial No. ", "SAS Address", "   Phy List"};

uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// SAS Device Page 0 as the library returns it (extended header included).
constexpr uint32_t kSasDevicePageSize = 64;
constexpr size_t kDevicePageParentHandle = 20;
constexpr uint32_t kDevicePageFormBusTarget = 1;

// Plain box of the in-band view: "Message", OK, information icon, centred, no parent.
void ShowInbandMessage(kx::UserInterface& ui, const char* text) {
    kx::BoxRequest r;
    r.caption = "Message";
    r.text = text;
    r.buttons = kx::BoxButtons::Ok;
    r.icon = kx::BoxIcon::Information;
    r.centre = true;
    r.hasParent = false;
    ui.ShowBox(r);
}

}  // namespace

std::string RouteTableTitle(uint8_t linkKind) {
    switch (linkKind) {
    case LINK_EPP: return "&Route Table Phy Details: EPP Interface";
    case LINK_SERIAL: return "&Route Table Phy Details: Serial Interface";
    case LINK_INBAND_SSP: return "&Route Table Phy Details: Inband Interface";
    default: return "&Route Table Phy Details";
    }
}

std::vector<std::string> RouteTableFirstRow(int columns) { return std::vector<std::string>(size_t(columns), " "); }

std::vector<std::string> RouteTableHeaderRow(int columns) {
    if (columns == 5) return {std::begin(kColumnHeaders5), std::end(kColumnHeaders5)};
    return {std::begin(kColumnHeaders3), std::end(kColumnHeaders3)};
}

std::vector<std::string> RouteTableCells(const RouteTableRow& row, int columns) {
    if (columns == 5) return {row.Index, row.Address, row.RouteGroup, row.RouteGroupIndex, row.PhyList};
    return {row.Index, row.Address, row.PhyList};
}

std::string RouteAddressText(uint32_t sasHigh, uint32_t sasLow) {
    char text[24];
    std::snprintf(text, sizeof text, "%08x%08x", unsigned(sasHigh), unsigned(sasLow));
    return text;
}

int RouteTableReader::Select(int index) {
    // The index register reads back what it holds: over the console a lost write goes
    // unseen, and the load would give the entry the register still names. The whole
    // register is compared: its all ones over the console is no answer, not index 1023.
    for (int write = 0; write < ROUTE_TABLE_INDEX_WRITES; ++write) {
        if (int st = link_.WriteDword(ROUTE_TABLE_INDEX_REG, uint32_t(index))) return st;
        uint32_t held = 0;
        if (int st = link_.ReadDword(ROUTE_TABLE_INDEX_REG, &held)) return st;
        if (held == uint32_t(index)) return 0;
    }
    return STATUS_FAILED;
}

// One load and the data registers: the phy masks too, or (masks false) only when the
// address is in use. masksRead tells which.
int RouteTableReader::Load(RouteTableEntry& e, bool masks, bool& masksRead) {
    e = RouteTableEntry();
    masksRead = false;
    if (int st = link_.WriteDword(ROUTE_TABLE_COMMAND_REG, ROUTE_TABLE_COMMAND_LOAD)) return st;
    if (int st = link_.ReadDword(ROUTE_TABLE_SAS_ADDR_REG, &e.SasLow)) return st;
    if (int st = link_.ReadDword(ROUTE_TABLE_SAS_ADDR_REG + 4, &e.SasHigh)) return st;
    if (!masks && !e.InUse()) return 0;
    if (int st = link_.ReadDword(ROUTE_TABLE_PHY_MASK_REG, &e.PhyMask0)) return st;
    if (int st = link_.ReadDword(ROUTE_TABLE_PHY_MASK_REG + 4, &e.PhyMask1)) return st;
    masksRead = true;
    return 0;
}

// A reading against what the registers held before its load (the phy masks when both
// have them).
bool RouteTableReader::Differs(const RouteTableEntry& e, bool masksRead) const {
    if (!known_) return false;
    if (e.SasLow != held_.SasLow || e.SasHigh != held_.SasHigh) return true;
    return masksRead && heldMasks_ && (e.PhyMask0 != held_.PhyMask0 || e.PhyMask1 != held_.PhyMask1);
}

// What the data registers hold before the first load, or after a read that failed (it may
// have made its load): the address, so that a reading can show its load.
int RouteTableReader::Learn() {
    RouteTableEntry e;
    if (int st = link_.ReadDword(ROUTE_TABLE_SAS_ADDR_REG, &e.SasLow)) return st;
    if (int st = link_.ReadDword(ROUTE_TABLE_SAS_ADDR_REG + 4, &e.SasHigh)) return st;
    held_ = e;
    heldMasks_ = false;
    known_ = true;
    return 0;
}

int RouteTableReader::Read(int index, RouteTableEntry& entry) {
    int st = Select(index);
    if (st == 0 && loadsMayBeLost_ && !known_) st = Learn();
    // Over the console the phy masks of an entry not in use, which no row shows, are not
    // read: a read there costs ten console commands.
    RouteTableEntry e;
    bool masksRead = false;
    if (st == 0) st = Load(e, !loadsMayBeLost_, masksRead);
    // Nothing shows that the load was made: the entry is loaded again.
    if (st == 0 && loadsMayBeLost_ && !Differs(e, masksRead)) st = Load(e, false, masksRead);
    known_ = st == 0;
    if (st) return st;
    held_ = e;
    heldMasks_ = masksRead;
    entry = e;
    return 0;
}

RouteTableRow RegisterViewRow(int index, const RouteTableEntry& entry, const uint8_t* bootRecord) {
    RouteTableRow row;
    row.Index = std::to_string(index);
    row.Address = RouteAddressText(entry.SasHigh, entry.SasLow);

    int lastPhy = -1;
    for (int p = 0; p < 32; ++p) {
        if ((entry.PhyMask0 >> p) & 1) {
            row.PhyList += Padded("   ", p, "  ");
            lastPhy = p;
        }
    }
    for (int b = 0; b < 4; ++b) {
        if ((entry.PhyMask1 >> b) & 1) {
            row.PhyList += Padded("", 32 + b, "  ");
            lastPhy = 32 + b;
        }
    }

    // The highest-numbered phy of the list names the route group. Without a boot record,
    // without phys, or for a group that has no descriptor there is nothing to show.
    row.RouteGroup = "    NA  ";
    row.RouteGroupIndex = " NA ";
    if (bootRecord == nullptr || lastPhy < 0) return row;
    const int group = bootRecord[BR_ROUTE_GROUP + lastPhy];
    row.RouteGroup = Padded("    ", group, "  ");
    if (group >= BR_ROUTE_GROUP_DESCRIPTOR_COUNT) return row;
    const int start = BootRecordGetU16(bootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2 * group) & ROUTE_GROUP_START_MASK;
    const int start0 = BootRecordGetU16(bootRecord, BR_ROUTE_GROUP_DESCRIPTOR) & ROUTE_GROUP_START_MASK;
    row.RouteGroupIndex = Padded(" ", index - (start - start0), " ");
    return row;
}

void InbandRouteAccumulator::Add(int phy, uint32_t sasHigh, uint32_t sasLow) {
    Row.PhyList += Padded("   ", phy, "  ");
    Row.Address = RouteAddressText(sasHigh, sasLow);
}

// ---- the main window's operations ----

int kalvexCore::ReadBootRecord() {
    ConnVerified = false;
    if (LinkKind == LINK_INBAND_SSP) {
        int length = BOOT_RECORD_SIZE;
        if (InbandReadBuffer(ImageBuffer, INBAND_BUFFER_SEEPROM, SEEPROM_INBAND_OFFSET, &length) != 0)
            return STATUS_FAILED;
        ImageLength = BOOT_RECORD_SIZE;
        std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
        return STATUS_OK;
    }
    if (LinkKind != LINK_EPP && LinkKind != LINK_SERIAL) return STATUS_FAILED;

    KX_ASSERT_NOT_NULL(PtrConnHandle);
    if (!CheckConnection()) return STATUS_FAILED;
    if (StopArmProcessor() != 0) return STATUS_FAILED;
    uint8_t istwi = 0;
    int length = 0;
    if (GetIstwiAddress(&istwi) != 0 || ReadSeepromImage(ImageBuffer, &length) != 0) {
        StartArmProcessor();
        return STATUS_FAILED;
    }
    ImageLength = length;
    std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
    return StartArmProcessor() != 0 ? STATUS_FAILED : STATUS_OK;
}

bool kalvexCore::PrepareRouteTableView(bool* bootRecordRead) {
    KX_ASSERT_NOT_NULL(bootRecordRead);
    kx::BoxRequest question;
    question.caption = "Message";
    question.text = ROUTE_BOOT_RECORD_QUESTION;
    question.buttons = kx::BoxButtons::YesNo;
    question.icon = kx::BoxIcon::Question;
    *bootRecordRead = ui_->ShowBox(question) == kx::BoxAnswer::Yes;
    return !*bootRecordRead || ReadBootRecord() == 0;
}

int kalvexCore::ReadRouteTableRows(bool bootRecordRead, std::vector<RouteTableRow>& rows) {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    rows.clear();
    auto failed = [this](int index) {
        ShowMessageBox(ui_, MSG_ERROR, "Could not read route table entry %d from the Expander....\n", index);
        LogMessage(LOG_ERROR, "Could not read route table entry %d from the Expander....\n", index);
    };
    // Over the console a read that got no answer gives all ones and no error: an entry's
    // row is taken only once a later read answered, the next entry's index read-back or,
    // after the last entry, the link check. Over the other links a read says so itself.
    const bool confirmedLater = LinkKind == LINK_SERIAL;
    std::optional<RouteTableRow> pending;
    RouteTableReader reader(*PtrConnHandle, LinkKind == LINK_SERIAL);
    for (int i = 0; i < ROUTE_TABLE_ENTRIES; ++i) {
        RouteTableEntry entry;
        if (int st = reader.Read(i, entry)) {
            // What a failed access leaves behind is no entry: stop, keep the rows read
            // before it (over the console, those that a later read confirmed).
            failed(i);
            return st;
        }
        if (pending) rows.push_back(std::move(*pending));
        pending.reset();
        if (!entry.InUse()) continue;
        RouteTableRow row = RegisterViewRow(i, entry, bootRecordRead ? BootRecord : nullptr);
        if (confirmedLater) pending = std::move(row);
        else rows.push_back(std::move(row));
    }
    // Over the console the last entry's all ones may have been no answer.
    if (!ConsoleStillAnswers()) {
        failed(ROUTE_TABLE_ENTRIES - 1);
        return STATUS_FAILED;
    }
    if (pending) rows.push_back(std::move(*pending));
    return STATUS_OK;
}

int kalvexCore::ReadRouteTableInband(std::vector<RouteTableRow>& rows) {
    KX_ASSERT_NOT_NULL(PtrInbandConnection);
    rows.clear();
    uint32_t count = 0;
    if (NexoLibInit() != NEXOLIB_OK || NexoLibGetAdapterCount(&count, 0) != NEXOLIB_OK) {
        ShowInbandMessage(*ui_, "No Tavrin adapters available !");
        return STATUS_FAILED;
    }
    CDevHandleTreeItem item;
    if (!SelectedInbandExpander(item) || !item.IsExpander()) {
        ShowInbandMessage(*ui_, "No target expander selected ");
        return STATUS_FAILED;
    }
    uint8_t record[NEXOLIB_ADAPTER_RECORD_SIZE] = {};
    uint32_t length = sizeof record;
    if (NexoLibGetAdapterInfo(item.ControllerIndex, nullptr, record, &length) != NEXOLIB_OK) {
        ShowInbandMessage(*ui_, "Failure in adapter information retrieval !");
        return STATUS_FAILED;
    }
    uint32_t adapterId = GetLe32(record);

    // The SES target's own device page names its parent: the expander.
    uint8_t devicePage[kSasDevicePageSize] = {};
    length = sizeof devicePage;
    if (NexoLibConfigGetSasDevicePage0(&adapterId, devicePage, &length, NEXOLIB_PAGE_CURRENT, kDevicePageFormBusTarget,
                                       ExpanderHandleCursor, 0, item.TargetId & 0xFF) != NEXOLIB_OK ||
        length < kDevicePageParentHandle + 2) {
        ShowInbandMessage(*ui_, "Problem in parent device handle identification !");
        return STATUS_FAILED;
    }
    const uint16_t parentHandle = GetLe16(devicePage + kDevicePageParentHandle);

    // The expander whose device handle is that parent.
    uint32_t sasLow = 0, sasHigh = 0;
    const bool found = FindExpanderByHandle(adapterId, parentHandle, ExpanderHandleCursor, sasLow, sasHigh);
    // Without a matching expander there is no address to send the requests to.
    if (!found) {
        ShowInbandMessage(*ui_, "Problem in parent device handle identification !");
        return STATUS_FAILED;
    }

    ShowInbandMessage(*ui_, "Please wait. It may take some time ...");
    SmpRequestParams params;
    SmpResponseBuffer response{};
    for (int i = 0; i < ROUTE_TABLE_ENTRIES; ++i) {
        InbandRouteAccumulator row;
        for (int p = 0; p < PHY_COUNT; ++p) {
            InitSmpRouteParams(params);
            params.RouteIndex = uint16_t(i);
            params.PhyIdentifier = uint8_t(p);
            response.fill(0);
            const int st = SendSmpRequest(SMP_FN_REPORT_ROUTE_INFO, params, sasHigh, sasLow, response, &adapterId);
            // A function result other than "accepted" is the expander's answer that the
            // phy has no such entry; anything else is a request that did not get through.
            if (st != 0 && (st < SMP_STATUS_FUNCTION_RESULT || st > SMP_STATUS_FUNCTION_RESULT + 0xFF)) {
                ShowInbandMessage(*ui_, "Failure in route table retrieval !");
                return STATUS_FAILED;
            }
            if (st != 0 || response[ROUTE_RESPONSE_RESULT] != 0) continue;
            const uint32_t hi = SmpGetBe32(&response[ROUTE_RESPONSE_SAS_HIGH]);
            const uint32_t lo = SmpGetBe32(&response[ROUTE_RESPONSE_SAS_LOW]);
            if (hi != 0 || lo != 0) row.Add(p, hi, lo);
        }
        if (row.InUse()) {
            row.Row.Index = std::to_string(i);
            rows.push_back(row.Row);
        }
    }
    return STATUS_OK;
}
