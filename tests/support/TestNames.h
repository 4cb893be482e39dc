// Names of parameterised tests from a case's words: "zone page read" -> "ZonePageRead".
#pragma once
#include <cctype>
#include <string>

inline std::string CamelName(const char* words) {
    std::string name;
    bool upper = true;
    for (const char* p = words; *p; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p))) {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}
