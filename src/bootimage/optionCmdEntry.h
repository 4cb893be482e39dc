// The entries of the two option-record dialogs: an expander address and a data word, each
// as hexadecimal text of at most 8 characters.
#pragma once
#include <cstdint>
#include <string>

inline constexpr int OPTION_CMD_ENTRY_MAX = 8;

// The hex entry rule of addresses and values (blanks around, optional 0x, 1 to 8 hex
// digits, nothing else). false, and value as it was, for any other text.
bool ParseOptionCmdEntry(const std::string& text, int32_t* value);

// OK of both dialogs: both fields by that rule. false with the text of the box naming the
// first field that is refused; the values then stay as they were.
bool TakeOptionCmdEntries(const std::string& addressText, const std::string& dataText, int32_t* address,
                          int32_t* data, std::string* refusal);

// "%08x": 8 lower-case hex digits.
std::string FormatOptionCmdEntry(uint32_t value);
