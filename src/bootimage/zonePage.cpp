// Zone-mask page: the masks of the per-phy register blocks, their text and check-box
// forms, and the page's read and commit.
#include "src/bootimage/zonePage.h"

#include <cstdio>

#include "src/device/PhyBlocks.h"
#include "src/device/kalvexCore.h"

// Phys below 32 map to bit p of mask0, and higher phys map to bit p - 32 of mask1. For example,
// with only box 33 unchecked, mask0 comes out 0 and mask1 comes out 0x2.
void ZoneMasksFromBoxes(const bool* checked, uint32_t& mask0, uint32_t& mask1) {
    mask0 = 0;
    mask1 = 0;
    for (int p = 0; p < PHY_COUNT; ++p) {
        if (checked[p]) continue;
        if (p < 32) mask0 |= 1u << p;
        else mask1 |= 1u << (p - 32);
    }
}

void ZoneBoxesFromMasks(uint32_t mask0, uint32_t mask1, bool* checked) {
    for (int p = 0; p < PHY_COUNT; ++p) {
        // This inverts ZoneMasksFromBoxes. A clear bit means a checked box, and mask1 bits above
        // the last phy are never read.
        const uint32_t bit = p < 32 ? (mask0 >> p) & 1 : (mask1 >> (p - 32)) & 1;
        checked[p] = bit == 0;
    }
}

std::string ZoneMaskText(uint32_t mask) {
    char text[16];
    // "%8x" pads with spaces rather than zeros, so 0x1F becomes "      1f". The 16-byte buffer
    // holds the 8 characters and the terminator.
    std::snprintf(text, sizeof text, "%8x", unsigned(mask));
    return text;
}

std::string ZonePhyItem(int phy) {
    char text[24];
    std::snprintf(text, sizeof text, "Phy %d", phy);
    return text;
}

std::string ZoneCheckBoxLabel(int phy) {
    char text[32];
    std::snprintf(text, sizeof text, "Phy %d Zone Enable", phy);
    return text;
}

// ---- the page's operations ----

namespace {
// ZoneMask answers 0 for a phy outside this range, and SetZoneMasks ignores such a phy.
bool IsPhy(int phy) { return phy >= 0 && phy < PHY_COUNT; }
}  // namespace

void kalvexCore::ReadZoneMasks() {
    // The read is done before ConsoleStillAnswers and runs in every case. The blocks count as
    // valid only when the read returned 0 and the console still answers.
    const bool read = ReadPhyRegisterBlocks() == 0;
    ZoneBlocksValid = ConsoleStillAnswers() && read;
    if (!ZoneBlocksValid) LogMessage(LOG_ERROR, "Could not read the phy registers from the Expander....\n");
}

void kalvexCore::CheckZoneLink() {
    // Only the EPP link is rechecked here. A failed check marks the blocks invalid, so a later
    // CommitZoneMasks refuses to write them.
    if (LinkKind == LINK_EPP && !CheckConnection()) ZoneBlocksValid = false;
}

uint32_t kalvexCore::ZoneMask(int phy, int which) const {
    if (!IsPhy(phy)) return 0;
    // A which of 0 selects ZONE_MASK0, and any other value selects ZONE_MASK1.
    return PhyRegisterBlocks[PhyBlockIndex(phy, which == 0 ? ZONE_MASK0 : ZONE_MASK1)];
}

void kalvexCore::SetZoneMasks(int phy, uint32_t mask0, uint32_t mask1) {
    if (!IsPhy(phy)) return;
    PhyRegisterBlocks[PhyBlockIndex(phy, ZONE_MASK0)] = mask0;
    PhyRegisterBlocks[PhyBlockIndex(phy, ZONE_MASK1)] = mask1;
}

bool kalvexCore::StoreZoneMaskTexts(int phy, const std::string& mask0, const std::string& mask1) {
    uint32_t value0 = 0, value1 = 0;
    // If Mask 0 fails to parse, Mask 1 is not parsed, and the message names Mask 0. Nothing is
    // stored unless both texts parse.
    const char* refused = !ParseHexDwordEntry(mask0, &value0) ? "Mask 0"
                          : !ParseHexDwordEntry(mask1, &value1) ? "Mask 1"
                                                                : nullptr;
    if (refused) {
        kx::ShowPlainMessage(*ui_, HexEntryRefusal(refused));
        return false;
    }
    SetZoneMasks(phy, value0, value1);
    return true;
}

void kalvexCore::StoreZoneMasksFromBoxes(int phy, const bool* checked) {
    uint32_t mask0 = 0, mask1 = 0;
    ZoneMasksFromBoxes(checked, mask0, mask1);
    SetZoneMasks(phy, mask0, mask1);
}

void kalvexCore::ZoneBoxesOfPhy(int phy, bool* checked) const {
    ZoneBoxesFromMasks(ZoneMask(phy, 0), ZoneMask(phy, 1), checked);
}

int kalvexCore::CommitZoneMasks(int phy, const std::string& mask0Text, const std::string& mask1Text) {
    // This flag is cleared before anything else, so it stays false on every return path.
    ConnVerified = false;
    // The typed masks go into the copy before the validity check, so they remain there even when
    // the write is refused below.
    if (!StoreZoneMaskTexts(phy, mask0Text, mask1Text)) return STATUS_FAILED;
    // Blocks that were not read from a checked expander would overwrite its phy registers
    // with what this copy happens to hold.
    if (!ZoneBlocksValid) {
        const char* text = "Zone masks not written: the phy registers were not read from the Expander.\n";
        ShowMessageBox(ui_, MSG_ERROR, "%s", text);
        LogMessage(LOG_ERROR, "%s", text);
        return STATUS_FAILED;
    }

    kx::BoxRequest question;
    question.caption = ZONE_SAVE_CAPTION;
    question.text = ZONE_SAVE_QUESTION;
    question.buttons = kx::BoxButtons::YesNo;
    question.icon = kx::BoxIcon::Question;
    // The question is asked before the write, but its answer is used only after the write
    // succeeds.
    const bool save = ui_->ShowBox(question) == kx::BoxAnswer::Yes;

    // A nonzero status from the write is returned unchanged, and the option records are then not
    // saved.
    if (int st = WritePhyRegisterBlocks()) {
        const char* text = "Could not write the phy registers to the Expander....\n";
        ShowMessageBox(ui_, MSG_ERROR, "%s", text);
        LogMessage(LOG_ERROR, "%s", text);
        return st;
    }
    // The result of the save is not checked, so the commit returns STATUS_OK whether or not the
    // save succeeded.
    if (save) SaveZoneMasksToOptionRecords();
    return STATUS_OK;
}
