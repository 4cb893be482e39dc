// Little- and big-endian field access for the host side's byte buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace sim::hostbytes {

// Little-endian readers put the byte at the lowest address in the least significant position, so
// bytes 34 12 give 0x1234. The 64-bit forms join two 32-bit reads with the half at p as the low
// half.
inline uint16_t Get16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64le(const uint8_t* p) { return uint64_t(Get32le(p)) | (uint64_t(Get32le(p + 4)) << 32); }
// Big-endian readers put the first byte in the most significant position, so bytes 12 34 give
// 0x1234.
inline uint16_t Get16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Get32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Get64be(const uint8_t* p) { return (uint64_t(Get32be(p)) << 32) | Get32be(p + 4); }

// Each writer stores exactly as many bytes as its width, in the same byte order as the matching
// reader.
inline void Put16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Put32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void Put64le(uint8_t* p, uint64_t v) { Put32le(p, uint32_t(v)); Put32le(p + 4, uint32_t(v >> 32)); }
inline void Put16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Put32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void Put64be(uint8_t* p, uint64_t v) { Put32be(p, uint32_t(v >> 32)); Put32be(p + 4, uint32_t(v)); }

// Copies text into a fixed field, cut to the field and padded with fill.
inline void PutText(uint8_t* p, size_t width, const std::string& text, uint8_t fill = 0) {
    // The whole field is filled first, so a short text is padded: width 8, "ABC", fill ' ' gives
    // "ABC     ". A text of width or more is cut with no terminator.
    std::memset(p, fill, width);
    std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace sim::hostbytes
