#include "src/bootimage/optionCmdEntry.h"

#include <cstdio>

bool ParseOptionCmdEntry(const std::string& text, int32_t* value) {
    unsigned int v = 0;
    if (std::sscanf(text.c_str(), "%x", &v) != 1) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

std::string FormatOptionCmdEntry(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned int>(value));
    return buf;
}
