// Little- and big-endian field access for the library's request and reply buffers.
#pragma once
#include <cstdint>

namespace nexolib {

// Byte 0 is least significant: bytes 34 12 read as 0x1234.
inline uint16_t Get16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Least significant byte first: 0x11223344 is stored as 44 33 22 11.
inline void Put32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// The low 32-bit word sits at p and the high word at p + 4.
inline uint64_t Get64le(const uint8_t* p) { return uint64_t(Get32le(p)) | (uint64_t(Get32le(p + 4)) << 32); }
inline void Put64le(uint8_t* p, uint64_t v) {
    Put32le(p, static_cast<uint32_t>(v));
    Put32le(p + 4, static_cast<uint32_t>(v >> 32));
}
// Most significant byte first: bytes 11 22 33 44 read as 0x11223344.
inline uint32_t Get32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The smaller of two sizes.
inline uint32_t Min32(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

}  // namespace nexolib
