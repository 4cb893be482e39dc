/*
 * Parses the hexadecimal address and data entries of the option-record dialogs into signed 32-bit
 * values and formats 32-bit values back as eight lower-case hex digits.
 */
#include "src/bootimage/optionCmdEntry.h"

#include <cstdio>

#include "src/device/kalvexCore.h"

bool ParseOptionCmdEntry(const std::string& text, int32_t* value) {
    uint32_t v = 0;
    if (!ParseHexDwordEntry(text, &v)) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool TakeOptionCmdEntries(const std::string& addressText, const std::string& dataText, int32_t* address,
                          int32_t* data, std::string* refusal) {
    // Both values start as the caller's, so a refusal of either field leaves both outputs
    // unchanged.
    int32_t a = *address, d = *data;
    if (!ParseOptionCmdEntry(addressText, &a)) {
        *refusal = HexEntryRefusal("Address");
        return false;
    }
    if (!ParseOptionCmdEntry(dataText, &d)) {
        *refusal = HexEntryRefusal("Data");
        return false;
    }
    *address = a;
    *data = d;
    return true;
}

std::string FormatOptionCmdEntry(uint32_t value) {
    char buf[16];
    // A buffer of 16 bytes holds the eight digits plus the terminator; 0x1F formats as "0000001f".
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned int>(value));
    return buf;
}
