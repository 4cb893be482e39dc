// Little-endian access to the bytes of the manufacturing image.
#pragma once
#include <cstdint>
#include <string>

namespace mfg {

inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// Value of width bytes (1, 2 or 4).
inline uint32_t GetLe(const uint8_t* p, int width) {
    return width == 4 ? GetLe32(p) : width == 2 ? GetLe16(p) : p[0];
}
inline void PutLe(uint8_t* p, int width, uint32_t v) {
    if (width == 4) PutLe32(p, v);
    else if (width == 2) PutLe16(p, static_cast<uint16_t>(v));
    else p[0] = static_cast<uint8_t>(v);
}

// Bytes of a scalar type "U8", "U16", "U32" (or of an array's element with "*"); 0 for
// anything else.
inline int TypeWidth(const std::string& type) {
    std::string t = type;
    if (!t.empty() && t.back() == '*') t.pop_back();
    if (t == "U8") return 1;
    if (t == "U16") return 2;
    if (t == "U32") return 4;
    return 0;
}
inline bool IsScalarType(const std::string& t) { return t == "U8" || t == "U16" || t == "U32"; }
inline bool IsArrayType(const std::string& t) { return t == "U8*" || t == "U16*" || t == "U32*"; }
inline bool Contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

}  // namespace mfg
