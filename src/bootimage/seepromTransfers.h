// SEEPROM image transfers between the expander, the two boot-image pages and .rxp image
// files (the handlers are kalvexCore methods, see kalvexCore.h).
//
// A .rxp file holds the image bytes exactly, nothing before or after them: the 220-byte
// boot record alone, or 222 + n bytes with an n-byte option-record stream, its 0x00 end
// marker and checksum. Both checksums are set when the program saves one.
#pragma once
#include <cstdint>
#include <string>

// Bytes of a .rxp file that a load takes.
inline constexpr int RXP_LOAD_LIMIT = 1000;

// Length of an image whose stream has n bytes: 222 + n, or the record alone (220) when n
// is 0 and the path saves it so.
int SeepromImageLength(int streamLength, bool recordAloneWhenEmpty);

// Reads the first min(size, limit) bytes of a file into buffer: 0 and the count, or -1
// when the file cannot be sized, opened or read.
int ReadImageFilePrefix(const std::string& path, uint8_t* buffer, int limit, int* length);
