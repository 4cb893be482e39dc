// SEEPROM image transfers between the expander, the two boot-image pages and .rxp image
// files (the handlers are kalvexCore methods, see kalvexCore.h).
//
// A .rxp file holds the image bytes exactly, nothing before or after them: the 220-byte
// boot record alone, or 222 + n bytes with an n-byte option-record stream, its 0x00 end
// marker and checksum. Both checksums are set when the program saves one.
#pragma once
#include <cstdint>
#include <string>

#include "src/device/Seeprom.h"
#include "src/device/cmnUtil.h"

// Longest image a WRITE BUFFER of the in-band link puts into the SEEPROM: buffer 10 from
// the image's offset to its end.
inline constexpr int SEEPROM_INBAND_IMAGE_MAX = SEEPROM_SIZE - int(SEEPROM_INBAND_OFFSET);

// Length of an image whose stream has n bytes: 222 + n, or the record alone (220) when n
// is 0 and the path saves it so.
int SeepromImageLength(int streamLength, bool recordAloneWhenEmpty);

// Reads a file into buffer (capacity bytes): 0, its size and the bytes read, or -1 when
// the file cannot be sized, opened or read. A file larger than capacity is not read: its
// size tells the caller to refuse it.
int ReadImageFile(const std::string& path, uint8_t* buffer, int capacity, long long* size, int* length);
