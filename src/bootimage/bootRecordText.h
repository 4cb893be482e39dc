// The boot-record text file (.dat, "Expander ROM File"): one SEEPROM image as editable
// text, the BOOT_RECORD as one section of named fields and every option-record word as a
// section of its own. Field names, types and order come from the boot field table.
#pragma once
#include <cstdint>
#include <string>

#include "src/device/BootRecord.h"
#include "src/device/OptionRecords.h"

// Characters taken by one line read; a longer line is read as several.
inline constexpr int BOOT_TEXT_LINE_MAX = 255;

// Section names of the option-record words.
inline constexpr const char* BOOT_TEXT_RECORD_SECTION = "BOOT_RECORD";
inline constexpr const char* BOOT_TEXT_SET_ADDRESS = "SET_ADDRESS";
inline constexpr const char* BOOT_TEXT_WR_DWORD = "WR_DWORD";
inline constexpr const char* BOOT_TEXT_WR_DWORD_DATA = "WR_DWORD_DATA";
inline constexpr const char* BOOT_TEXT_WR_BLOCK = "WR_BLOCK";
inline constexpr const char* BOOT_TEXT_WR_BLOCK_DATA = "WR_BLOCK_DATA";

// Appends one section: its name, "{", one field line per table entry of the structure
// (record fields from record, option-record fields from the 4 bytes of optionWord), "}".
void WriteTextSection(std::string& out, const BootFieldMap& table, const std::string& structName,
                      const uint8_t* record, const uint8_t* optionWord);

// The whole file: the comment head, the BOOT_RECORD section of record (220 bytes) and a
// section per option-record word of items.
std::string FormatBootRecordText(const BootFieldMap& table, const uint8_t* record,
                                 const OptionItems& items);

// Reads the text piece by piece, as the lines come from the file. Record fields go into
// record (220 bytes; fields the text does not name keep their bytes), option-record fields
// into optionWord (4 bytes); each option-record section appends an item to items.
class BootTextReader {
public:
    BootTextReader(const BootFieldMap& table, uint8_t* record, uint8_t* optionWord, OptionItems& items,
                   uint8_t& optionRecordSeq);
    // One piece of at most BOOT_TEXT_LINE_MAX characters, with its line feed when it has
    // one. false at a format error; the reader takes nothing after it.
    bool Line(const std::string& piece);
    // The end of the text; a section still open counts as closed.
    bool Finish();

private:
    enum class State { Outside, ExpectOpen, Inside, Failed };
    bool FieldLine(const std::string& rest);
    bool CloseSection();

    const BootFieldMap& table_;
    uint8_t* record_;
    uint8_t* word_;
    OptionItems& items_;
    uint8_t& seq_;
    State state_ = State::Outside;
    std::string section_;
    int recordIndex_ = -1;
};

// Most option-record items a text may give: the most a stream behind the boot record in
// the image buffer can hold.
size_t BootTextMaxOptionItems();

// Reads a whole text: 0, or -1 at a format error.
int ParseBootRecordText(const std::string& text, const BootFieldMap& table, uint8_t* record,
                        uint8_t* optionWord, OptionItems& items, uint8_t& optionRecordSeq);

// A value token: hexadecimal digits, with or without 0x; the low 32 bits of the longest run
// of digits. false when the token does not start with a digit (after the prefix).
bool ParseHexValueToken(const std::string& token, uint32_t* value);
