// The Advanced page without the toolkit: the labels of its 220 byte cells, the rules by
// which cell texts become bytes, and the option-record list over OptionItemList.
//
// The list works on simple option records: a SET_ADDRESS header (the 4 KB base), a
// WR_DWORD header (offset and byte enables) and the data word, all with one RecordIndex.
// Records of other shapes are listed by their SET_ADDRESS header; the operations walk the
// items as the stream holds them (a header, then its data words), never past the end of
// the list or into another record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/device/OptionRecords.h"

// The static-text label of boot-record byte i (0-219).
std::string AdvancedByteLabel(int index);

// A cell's byte for the SEEPROM write: the hex number after leading blanks, low 8 bits;
// no digits gives 0.
uint8_t AdvancedCellByte(const std::string& text);

// The list line of a record, "OPTIONAL RECORD %d".
std::string OptionRecordLine(int record);
// The list lines for items: one per SET_ADDRESS header, in list order.
std::vector<std::string> OptionRecordListLines(const OptionItems& items);
// The record number of a list line ("%s %s %d"): false when the line has none.
bool OptionRecordNumberFromLine(const std::string& line, int* record);

// Items [first, end) of a record: its SET_ADDRESS header and what follows it with the
// same RecordIndex. false when no SET_ADDRESS header carries that number.
bool FindOptionRecordSpan(const OptionItems& items, int record, size_t* first, size_t* end);

// What the page shows of a record: the address of its first write (base | offset) and
// that write's first data word; a record without a write shows its base and no data.
struct OptionRecordView {
    bool found = false;
    bool hasWrite = false;
    uint32_t address = 0;
    uint32_t data = 0;
};
OptionRecordView ViewOptionRecord(const OptionItems& items, int record);

// Header words (b0 in the low byte) with sequence number seq.
uint32_t MakeSetAddressHeader(uint8_t seq, uint32_t address);
uint32_t MakeWrDwordHeader(uint8_t seq, uint32_t address, uint8_t byteEnables);

// The zone masks of the 36 phys (ZONE_MASK0 and ZONE_MASK1 of each block of phyBlocks)
// into items, so that the expander, applying the records in order (writes through the
// broadcast block reach every phy), loads each register's mask at start-up. Broadcast
// writes stay as they are, and so does a WR_DWORD whose byte lanes reach a register
// besides the zone masks of phys. A register's own writes: the first whole-dword WR_DWORD
// after the last write of that register that stays takes its mask in place, as does every
// WR_BLOCK word on it; any other WR_DWORD that writes nothing but masks is removed, and so
// is a record that this leaves without a write. A register that has no such write gets one
// at the end when what the rest loads (0 where nothing writes it) is not its mask: one
// record per phy, headers numbered on from seq. All other items stay as they are, in their
// order, so a second run with the same masks changes nothing.
void PutZoneMasksInOptionItems(OptionItems& items, const uint32_t* phyBlocks, uint8_t* seq);
