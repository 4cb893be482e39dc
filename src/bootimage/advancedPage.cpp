#include "src/bootimage/advancedPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "src/device/PhyBlocks.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"

namespace {

// A number as at least two decimal digits ("%02d").
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Bit ranges of the bytes of a big-endian field, most significant byte first.
const char* const kRanges64[8] = {"[63: 56]", "[55: 48]", "[47: 40]", "[39: 32]",
                                  "[31: 24]", "[23: 16]", "[15: 08]", "[07: 00]"};
const char* const kRanges128[8] = {"[127: 120]", "[119: 112]", "[111: 104]", "[103: 96]",
                                   "[95: 88]",   "[87: 80]",   "[79: 72]",   "[71: 64]"};
const char* const kRanges64Tight[8] = {"[63:56]", "[55:48]", "[47:40]", "[39:32]",
                                       "[31:24]", "[23:16]", "[15:08]", "[07:00]"};
const char* const kWord[4] = {"[31:24]", "[23:16]", "[15:08]", "[07:00]"};
const char* const kWordSpaced[4] = {"[31: 24]", "[23: 16]", "[15: 08]", "[07: 00]"};

// A 32-bit phy word: four labelled bytes.
std::string PhyWord(const char* name, int k) { return std::string(name) + " " + kWord[k]; }
// The second phy word: three ignored bytes, then phys 38-32.
std::string PhyHighWord(const char* name, int k, const char* tail) {
    return k < 3 ? std::string("Ignored") : std::string(name) + " [38:32]" + tail;
}

// Number of data words that follow header item i: as many as the header says, bounded by
// the list and by the items of the header's own record.
size_t DataWords(const OptionItems& items, size_t i) {
    if (!items[i].PtrWord) return 0;
    const size_t n = size_t(OptionDataWordCount(*items[i].PtrWord));
    size_t k = 0;
    while (k < n && i + 1 + k < items.size() && items[i + 1 + k].RecordIndex == items[i].RecordIndex) ++k;
    return k;
}

uint32_t Word(const OptionItem& item) { return item.PtrWord ? *item.PtrWord : 0; }

void SetWord(OptionItem& item, uint32_t word) {
    if (item.PtrWord) *item.PtrWord = word;
    else item.PtrWord = std::make_unique<uint32_t>(word);
}

// Whether the option-record reader takes a base address, and a write header's target
// under it (a header without data words has none to check).
bool ReaderTakesBase(uint32_t base) { return IsValidExpanderAddress(base) == 0; }
bool ReaderTakesWrite(uint32_t base, uint32_t header) {
    return OptionDataWordCount(header) == 0 || IsValidExpanderAddress(OptionWriteTarget(base, header)) == 0;
}

void ShowAddressRefusal(kx::UserInterface* ui, uint32_t address) {
    ShowMessageBox(ui, MSG_ERROR, "Invalid Address %08x\nAn option record can not write to this Address\n", address);
}

// The phy and the mask (0 or 1) of a zone-mask register's address; false for any other.
bool ZoneMaskAt(uint32_t address, int* phy, int* which) {
    if (address < PHY_REGS_BASE) return false;
    const uint32_t rel = address - PHY_REGS_BASE;
    if (rel / PHY_REGS_STRIDE >= uint32_t(PHY_COUNT)) return false;
    const uint32_t offset = rel % PHY_REGS_STRIDE;
    if (offset != ZONE_MASK0 && offset != ZONE_MASK1) return false;
    *phy = int(rel / PHY_REGS_STRIDE);
    *which = offset == ZONE_MASK0 ? 0 : 1;
    return true;
}

}  // namespace

std::string AdvancedByteLabel(int i) {
    static const char* const kSignature[4] = {"Signature 0  'T'", "Signature 1  'o'", "Signature 2  'l'",
                                              "Signature 3  'm'"};
    static const char* const kSpinup[4] = {
        "SpinupControl[31:24] ( SpinupDelay[25:24], Reserved[31:26] )",
        "SpinupControl[23:16] ( SpinupDelay[23:16] )",
        "SpinupControl[15:8] ( Reserved[15:14], SpinNum[13:8] )",
        "SpinupControl[7:0] ( SpinMode[0:1], Reserved[2:3], ArbMode[4:7] )",
    };
    static const char* const kConnector[4] = {"Ignored", "Connector Type", "Connector Element Index",
                                              "Connector Physical Link"};
    static const char* const kSgpio[4] = {"SGPIO Clock Divider High", "SGPIO Clock Divider Low", "Ignored",
                                          "SGPIO Drive Count"};
    static const char* const kBootControl[4] = {
        "Boot Control[0]", "Boot Control[1]",
        "Boot Control[2] b0=optional, b1=heartbeat,b2:3=heartbeatgpionum", "CHECKSUM"};

    if (i < 0 || i >= BOOT_RECORD_SIZE) return "";
    if (i < 4) return kSignature[i];
    if (i < 12) return std::string("WWN Base Address ") + kRanges64[i - 4];
    if (i < 16) return "RptMfg[" + Two(i - 8) + "] Reserved";
    if (i == 16) return "RptMfg[08] [7:1]=Reserved, 0=SAS-1.1";
    if (i < 20) return "RptMfg[" + Two(i - 8) + "] Reserved";
    if (i < 28) return "RptMfg[" + Two(i - 8) + "] Vendor ID " + kRanges64[i - 20];
    if (i < 36) return "RptMfg[" + Two(i - 8) + "] Product ID " + kRanges128[i - 28];
    if (i < 44) return "RptMfg[" + Two(i - 8) + "] Product ID " + kRanges64[i - 36];
    if (i < 48) return "RptMfg[" + Two(i - 8) + "] Product Rev " + kWordSpaced[i - 44];
    if (i < 51) return "RptMfg[" + Two(i) + "] Ignored";
    if (i == 51) return "RptMfg[51] Reserved";
    if (i < 60) return "RptMfg[" + Two(i) + "] Vendor Specific";
    if (i < 64) return "RptGen[" + Two(i - 52) + ((i == 61 || i == 62) ? "] Ignored" : "] Reserved");
    if (i < 72) return "RptGen[" + Two(i - 52) + "] Enclosure Logical ID " + kRanges64Tight[i - 64];
    if (i < 80) return "RptGen[" + Two(i - 52) + "] Reserved";
    if (i < 84) return kSpinup[i - 80];
    if (i < 88) return PhyWord("Phy Enable", i - 84);
    if (i < 92) return PhyHighWord("Phy Enable", i - 88, " 38=SMP, 37=STP, 36=SXP");
    if (i < 96) return PhyWord("ICL Enable", i - 92);
    if (i < 100) return PhyHighWord("ICL Enable", i - 96, " 38=SMP, 37=STP, 36=SXP");
    if (i < 104) return PhyWord("Tx Polarity", i - 100);
    if (i < 108) return PhyHighWord("Tx Polarity", i - 104, "");
    if (i < 112) return PhyWord("Rx Polarity", i - 108);
    if (i < 116) return PhyHighWord("Rx Polarity", i - 112, "");
    if (i < 120) return kConnector[i - 116];
    if (i < 124) return std::string("GBConfig1 ") + kWord[i - 120];
    if (i < 128) return std::string("GBConfig2 Rx ") + kWordSpaced[i - 124];
    if (i < 132) return std::string("GBConfig3 Tx (SAS) ") + kWordSpaced[i - 128];
    if (i < 136) return std::string("GBConfig4 Tx (SATA) ") + kWordSpaced[i - 132];
    if (i < 140) return PhyWord("Subtractive Routing", i - 136);
    if (i < 144) return PhyHighWord("Subtractive Routing", i - 140, "");
    if (i < 148) return PhyWord("Table Routing", i - 144);
    if (i < 152) return PhyHighWord("Table Routing", i - 148, "");
    if (i < 156) return kSgpio[i - 152];
    if (i < 176) return "RouteGrp " + std::to_string((i - 156) / 2) + ((i - 156) % 2 ? " [07:00]" : " [15:08]");
    if (i < 212) return "RouteGrp Phy[" + Two(i - 176) + "]";
    if (i < 216) return "Reserved";
    return kBootControl[i - 216];
}

uint8_t AdvancedCellByte(const std::string& text) { return uint8_t(ParseHexEntry(text)); }

std::string OptionRecordLine(int record) { return "OPTIONAL RECORD " + std::to_string(record); }

std::vector<std::string> OptionRecordListLines(const OptionItems& items) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < items.size(); i += 1 + DataWords(items, i))
        if (OptionRecordKind(Word(items[i])) == SET_ADDRESS) lines.push_back(OptionRecordLine(items[i].RecordIndex));
    return lines;
}

bool OptionRecordNumberFromLine(const std::string& line, int* record) {
    char a[64], b[64];
    int n = 0;
    if (std::sscanf(line.c_str(), "%63s %63s %d", a, b, &n) != 3) return false;
    *record = n;
    return true;
}

bool FindOptionRecordSpan(const OptionItems& items, int record, size_t* first, size_t* end) {
    size_t i = 0;
    while (i < items.size()) {
        if (OptionRecordKind(Word(items[i])) == SET_ADDRESS && items[i].RecordIndex == record) break;
        i += 1 + DataWords(items, i);
    }
    if (i >= items.size()) return false;
    *first = i;
    size_t at = i + 1;
    while (at < items.size() && items[at].RecordIndex == record &&
           OptionRecordKind(Word(items[at])) != SET_ADDRESS)
        at += 1 + DataWords(items, at);
    *end = at;
    return true;
}

namespace {
// The first write of a record: its header index, when it has one with a data word.
bool FirstWrite(const OptionItems& items, size_t first, size_t end, size_t* header) {
    if (end - first < 3) return false;
    uint8_t kind = OptionRecordKind(Word(items[first + 1]));
    if (kind != WR_DWORD && kind != WR_BLOCK) return false;
    if (OptionDataWordCount(Word(items[first + 1])) < 1) return false;
    *header = first + 1;
    return true;
}
}  // namespace

OptionRecordView ViewOptionRecord(const OptionItems& items, int record) {
    OptionRecordView view;
    size_t first = 0, end = 0;
    if (!FindOptionRecordSpan(items, record, &first, &end)) return view;
    view.found = true;
    view.address = OptionSetAddressBase(Word(items[first]));
    size_t header = 0;
    if (FirstWrite(items, first, end, &header)) {
        view.hasWrite = true;
        view.address |= OptionWriteOffset(Word(items[header]));
        view.data = Word(items[header + 1]);
    }
    return view;
}

uint32_t MakeSetAddressHeader(uint8_t seq, uint32_t address) {
    uint8_t b0 = uint8_t(((seq & 3) << 6) | (SET_ADDRESS << 4) | ((address >> 28) & 0x0F));
    return OptionHeaderWord(b0, uint8_t(address >> 20), uint8_t(address >> 12));
}

uint32_t MakeWrDwordHeader(uint8_t seq, uint32_t address, uint8_t byteEnables) {
    uint8_t b0 = uint8_t(((seq & 3) << 6) | (WR_DWORD << 4) | ((address >> 8) & 0x0F));
    return OptionHeaderWord(b0, byteEnables, uint8_t(address & 0xFC));
}

namespace {

// A write of the list that reaches a zone-mask register, as the expander applies it: of
// one phy's register, or of that register of every phy through the broadcast block.
struct MaskTouch {
    size_t header;      // the write's header item (WR_DWORD or WR_BLOCK)
    size_t data;        // the data item it writes from: the list's order is the expander's
    bool broadcast;
    bool block;         // a WR_BLOCK word (it cannot go without moving the words after it)
    bool whole;         // all four bytes, at the register's own address
    bool masksOnly;     // a WR_DWORD that writes nothing but zone masks of phys
    uint32_t lanes;     // the bits it writes
    uint32_t bits;      // their values, in place
};

// The zone mask (0 or 1) of a broadcast register's address; false for any other.
bool BroadcastMaskAt(uint32_t dword, int* which) {
    if (dword != PHY_BROADCAST_REGS + ZONE_MASK0 && dword != PHY_BROADCAST_REGS + ZONE_MASK1) return false;
    *which = dword == PHY_BROADCAST_REGS + ZONE_MASK0 ? 0 : 1;
    return true;
}

// The dwords a WR_DWORD writes: all four bytes at target for the mask 0xF (the expander
// ignores address bits 1:0 there), else byte i of the data at target + i for each lane
// bit i.
template <typename Fn>
void ForEachWrittenDword(uint32_t target, uint8_t enables, uint32_t data, Fn fn) {
    if (enables == 0x0F) {
        fn(target & ~3u, 0xFFFFFFFFu, data, (target & 3) == 0);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        if (((enables >> i) & 1) == 0) continue;
        const uint32_t at = target + i, shift = 8 * (at & 3);
        fn(at & ~3u, 0xFFu << shift, ((data >> (8 * i)) & 0xFFu) << shift, false);
    }
}

}  // namespace

void PutZoneMasksInOptionItems(OptionItems& items, const uint32_t* phyBlocks, uint8_t* seq) {
    const uint32_t offsets[2] = {ZONE_MASK0, ZONE_MASK1};
    auto mask = [phyBlocks, &offsets](int phy, int which) { return phyBlocks[PhyBlockIndex(phy, offsets[which])]; };

    // Every write of a zone-mask register, in the order the expander applies them.
    std::vector<MaskTouch> ofPhy[PHY_COUNT][2];
    std::vector<MaskTouch> ofAll[2];
    auto touch = [&](uint32_t dword, MaskTouch t) {
        int phy = 0, which = 0;
        if (ZoneMaskAt(dword, &phy, &which)) {
            ofPhy[phy][which].push_back(t);
        } else if (BroadcastMaskAt(dword, &which)) {
            t.broadcast = true;
            ofAll[which].push_back(t);
        }
    };
    uint32_t base = 0;
    for (size_t i = 0; i < items.size();) {
        const uint32_t h = Word(items[i]);
        const size_t words = DataWords(items, i);
        const uint32_t target = base + OptionWriteOffset(h);
        switch (OptionRecordKind(h)) {
        case SET_ADDRESS: base = OptionSetAddressBase(h); break;
        case WR_DWORD: {
            if (words != 1) break;
            const uint8_t enables = OptionHeaderByte(h, 1) & 0x0F;
            const uint32_t data = Word(items[i + 1]);
            bool masksOnly = true;
            ForEachWrittenDword(target, enables, data, [&](uint32_t dword, uint32_t, uint32_t, bool) {
                int phy = 0, which = 0;
                masksOnly = masksOnly && ZoneMaskAt(dword, &phy, &which);
            });
            ForEachWrittenDword(target, enables, data, [&](uint32_t dword, uint32_t lanes, uint32_t bits, bool whole) {
                touch(dword, {i, i + 1, false, false, whole, masksOnly, lanes, bits});
            });
            break;
        }
        case WR_BLOCK:
            for (size_t k = 0; k < words; ++k) {
                const uint32_t at = target + 4 * uint32_t(k);
                touch(at & ~3u, {i, i + 1 + k, false, true, (at & 3) == 0, false, 0xFFFFFFFFu, Word(items[i + 1 + k])});
            }
            break;
        default: break;
        }
        i += 1 + words;
    }

    // A phy's register keeps one write of its own, the first whole one after the last write
    // that must stay (a broadcast write of the register, or a WR_DWORD that also writes a
    // register the save does not replace), which takes the mask; its other WR_DWORDs that
    // write only masks go (a write that stays after them hides them, or they would undo the
    // mask). Its WR_BLOCK words take the mask where they stand. Without such a write the
    // register gets one at the end when what the rest loads (from 0, the value at power-on)
    // is not the mask.
    std::vector<bool> drop(items.size(), false);
    bool add[PHY_COUNT][2] = {};
    for (int p = 0; p < PHY_COUNT; ++p)
        for (int k = 0; k < 2; ++k) {
            const uint32_t m = mask(p, k);
            const auto stays = [](const MaskTouch& t) { return t.broadcast || (!t.block && !t.masksOnly); };
            size_t hiddenUpTo = 0;
            for (const std::vector<MaskTouch>* touches : {&ofAll[k], &ofPhy[p][k]})
                for (const MaskTouch& t : *touches)
                    if (stays(t)) hiddenUpTo = std::max(hiddenUpTo, t.data + 1);
            bool kept = false;
            for (const MaskTouch& t : ofPhy[p][k]) {
                const bool slot = !kept && t.whole && t.data >= hiddenUpTo;
                if (t.block || slot) {
                    SetWord(items[t.data], m);
                    kept = kept || slot;
                } else if (t.masksOnly) {
                    drop[t.header] = drop[t.data] = true;
                }
            }
            if (kept) continue;
            // What the register loads without the WR_DWORDs that go: the writes that stay
            // and the block words (now the mask), in order.
            std::vector<MaskTouch> rest = ofAll[k];
            for (const MaskTouch& t : ofPhy[p][k])
                if (t.block || stays(t)) rest.push_back(t);
            std::stable_sort(rest.begin(), rest.end(),
                             [](const MaskTouch& a, const MaskTouch& b) { return a.data < b.data; });
            uint32_t loaded = 0;
            for (const MaskTouch& t : rest) {
                const uint32_t bits = t.block && !t.broadcast ? m : t.bits;
                loaded = (loaded & ~t.lanes) | (bits & t.lanes);
            }
            add[p][k] = loaded != m;
        }

    // A record left without any of its writes goes with them.
    for (size_t i = 0; i < items.size();) {
        if (OptionRecordKind(Word(items[i])) != SET_ADDRESS) {
            i += 1 + DataWords(items, i);
            continue;
        }
        size_t at = i + 1;
        int writes = 0, removed = 0;
        while (at < items.size() && items[at].RecordIndex == items[i].RecordIndex &&
               OptionRecordKind(Word(items[at])) != SET_ADDRESS) {
            const uint8_t kind = OptionRecordKind(Word(items[at]));
            if (kind == WR_DWORD || kind == WR_BLOCK) {
                ++writes;
                if (drop[at]) ++removed;
            }
            at += 1 + DataWords(items, at);
        }
        if (writes > 0 && removed == writes) drop[i] = true;
        i = at;
    }

    OptionItems kept;
    kept.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(items[i]));
    items = std::move(kept);

    int number = items.empty() ? 0 : items.back().RecordIndex + 1;
    for (int p = 0; p < PHY_COUNT; ++p) {
        if (!add[p][0] && !add[p][1]) continue;
        const uint32_t a = PHY_REGS_BASE + uint32_t(p) * PHY_REGS_STRIDE;
        *seq = uint8_t((*seq + 1) & 3);
        items.emplace_back(MakeSetAddressHeader(*seq, a), number);
        for (int k = 0; k < 2; ++k) {
            if (!add[p][k]) continue;
            *seq = uint8_t((*seq + 1) & 3);
            items.emplace_back(MakeWrDwordHeader(*seq, a + offsets[k], 0x0F), number);
            items.emplace_back(mask(p, k), number);
        }
        ++number;
    }
}

// ---- the list operations ----

std::string kalvexCore::GetAdvancedCell(int index) {
    if (index < 0 || size_t(index) >= AdvancedCells.size()) return "";
    return AdvancedCells[size_t(index)];
}

void kalvexCore::SetAdvancedCell(int index, const std::string& text) {
    if (AdvancedCells.size() < size_t(BOOT_RECORD_SIZE)) AdvancedCells.resize(BOOT_RECORD_SIZE);
    if (index >= 0 && index < BOOT_RECORD_SIZE) AdvancedCells[size_t(index)] = text;
}

void kalvexCore::RefreshOptionRecordList() { OptionListLines = OptionRecordListLines(OptionItemList); }

void kalvexCore::ShowImageInAdvancedPage() {
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x", ImageBuffer[i]);
        SetAdvancedCell(i, cell);
    }
    RefreshOptionRecordList();
    AdvancedImageShown = true;
}

void kalvexCore::BeginAdvancedPage() {
    ImageLength = 0;
    UserMode = 2;
    AdvancedImageShown = false;
    OptionItemList.clear();
    OptionRecordSeq = 0;
    AdvancedCells.assign(BOOT_RECORD_SIZE, std::string());
    OptionListLines.clear();
}

int kalvexCore::AddOptionRecord(int32_t address, int32_t data) {
    if (address == -1) return -1;
    const uint32_t a = uint32_t(address);
    // A record the reader would refuse makes the whole image unreadable once written.
    const uint32_t base = OptionSetAddressBase(MakeSetAddressHeader(0, a));
    if (!ReaderTakesBase(base) || !ReaderTakesWrite(base, MakeWrDwordHeader(0, a, 0x0F))) {
        ShowAddressRefusal(ui_, a);
        return -1;
    }
    const int record = OptionItemList.empty() ? 0 : OptionItemList.back().RecordIndex + 1;
    OptionRecordSeq = uint8_t((OptionRecordSeq + 1) & 3);
    OptionItemList.emplace_back(MakeSetAddressHeader(OptionRecordSeq, a), record);
    OptionRecordSeq = uint8_t((OptionRecordSeq + 1) & 3);
    OptionItemList.emplace_back(MakeWrDwordHeader(OptionRecordSeq, a, 0x0F), record);
    OptionItemList.emplace_back(uint32_t(data), record);
    return record;
}

bool kalvexCore::ModifyOptionRecord(int record, int32_t address, int32_t data) {
    if (address == -1) return false;
    size_t first = 0, end = 0, header = 0;
    if (!FindOptionRecordSpan(OptionItemList, record, &first, &end)) return false;
    if (!FirstWrite(OptionItemList, first, end, &header)) return false;
    const uint32_t a = uint32_t(address);
    const uint32_t set = (Word(OptionItemList[first]) & 0xF0u) | ((a >> 28) & 0x0Fu) | (((a >> 20) & 0xFFu) << 8) |
                         (((a >> 12) & 0xFFu) << 16);
    const uint32_t write = (Word(OptionItemList[header]) & 0x0000FFF0u) | ((a >> 8) & 0x0Fu) | ((a & 0xFCu) << 16);
    // The new base moves every write of the record: the reader must take them all.
    const uint32_t base = OptionSetAddressBase(set);
    bool taken = ReaderTakesBase(base);
    for (size_t i = first + 1; taken && i < end; i += 1 + DataWords(OptionItemList, i))
        taken = ReaderTakesWrite(base, i == header ? write : Word(OptionItemList[i]));
    if (!taken) {
        ShowAddressRefusal(ui_, a);
        return false;
    }
    SetWord(OptionItemList[first], set);
    SetWord(OptionItemList[header], write);
    SetWord(OptionItemList[header + 1], uint32_t(data));
    return true;
}

bool kalvexCore::DeleteOptionRecord(int record) {
    size_t first = 0, end = 0;
    if (!FindOptionRecordSpan(OptionItemList, record, &first, &end)) return false;
    OptionItemList.erase(OptionItemList.begin() + long(first), OptionItemList.begin() + long(end));
    return true;
}

void kalvexCore::SaveZoneMasksToOptionRecords() {
    kx::BusyCursor busy(*ui_);
    LogMessage(LOG_INFO, "Halting the ARM processor....\n");
    if (StopArmProcessor() != 0) {
        LogMessage(LOG_ERROR, "Halting the ARM processor failed !!!....\n");
        return;
    }
    LogMessage(LOG_INFO, "Done....\n");
    // From here on every way out resets the processor, as the end of the save does.
    auto reset = [this]() {
        LogMessage(LOG_INFO, "\n Resetting the ARM processor....");
        if (ResetArmProcessor() != 0) LogMessage(LOG_ERROR, "Resetting the ARM processor failed !!!....\n");
        else LogMessage(LOG_INFO, "\nDone....");
    };
    uint8_t istwi = 0;
    if (GetIstwiAddress(&istwi) != 0) {
        LogMessage(LOG_WARNING, "Could not get ISTWI Address !!!....\n");
        reset();
        return;
    }
    if (ReadSeepromImage(ImageBuffer, &ImageLength) != 0) {
        LogMessage(LOG_ERROR, "Could not read data from Expander....\n");
        reset();
        return;
    }

    // The records read take the masks where the expander loads them from: a commit after
    // the first leaves the image as long as it was.
    PutZoneMasksInOptionItems(OptionItemList, PhyRegisterBlocks, &OptionRecordSeq);

    int length = 0;
    if (SerializeOptionRecords(&length) != 0) {
        LogMessage(LOG_ERROR, "Could not write data from to Expander....\n");
        reset();
        return;
    }
    ImageLength = length != 0 ? BOOT_RECORD_SIZE + SEEPROM_STREAM_TRAILER + length : BOOT_RECORD_SIZE;
    SetOptionRecordsPresent(ImageBuffer, length != 0);
    SetSeepromImageChecksums(ImageBuffer, ImageLength);
    if (WriteSeepromImage(ImageBuffer, ImageLength) != 0)
        LogMessage(LOG_ERROR, "Could not write data from to Expander....\n");
    reset();
}
