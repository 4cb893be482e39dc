// The entries of the two option-record dialogs: an expander address and a data word, each
// as hexadecimal text of at most 8 characters.
#pragma once
#include <cstdint>
#include <string>

inline constexpr int OPTION_CMD_ENTRY_MAX = 8;

// "%x": leading blanks skipped, an optional 0x, the longest run of hex digits. false, and
// value as it was, when the text does not start with such a run.
bool ParseOptionCmdEntry(const std::string& text, int32_t* value);

// "%08x": 8 lower-case hex digits.
std::string FormatOptionCmdEntry(uint32_t value);
