// The SEEPROM on I2C bus 1 and the image of this expander in it: boot record, option-record
// stream, a 0x00 end marker and the stream checksum (222 + n bytes). Four vector bytes at
// SEEPROM offset 0 give, per ISTWI address, the image base ((vector & 0x7F) * 64).
// The operations are kalvexCore methods (see kalvexCore.h); this header holds the layout.
#pragma once
#include <cstdint>
#include <string>

// The process-wide image buffer: the SEEPROM image (boot record from byte 0, option-record
// stream from byte 220), and scratch for flash uploads and the firmware-version read.
inline constexpr int IMAGE_BUFFER_SIZE = 0x40000;
extern uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];

inline constexpr int SEEPROM_SIZE = 8192;
inline constexpr int SEEPROM_PAGE_SIZE = 32;
inline constexpr int SEEPROM_IMAGE_ALIGN = 64;
inline constexpr int SEEPROM_VECTOR_COUNT = 4;
inline constexpr uint8_t SEEPROM_DEFAULT_VECTORS[SEEPROM_VECTOR_COUNT] = {0x81, 0xA1, 0xC1, 0xE1};
inline constexpr uint8_t SEEPROM_WRITE_ADDRESS = 0xA0;
inline constexpr uint8_t SEEPROM_READ_ADDRESS = 0xA1;
inline constexpr uint32_t SEEPROM_WRITE_CYCLE_MS = 1000;
// Bytes of an image beyond the stream: the end marker and the checksum.
inline constexpr int SEEPROM_STREAM_TRAILER = 2;

// I2C controller registers (offsets from the bus base).
inline constexpr uint32_t I2C_REG_ENABLE = 0x00;
inline constexpr uint32_t I2C_REG_DONE = 0x04;
inline constexpr uint32_t I2C_REG_CONFIG08 = 0x08;
inline constexpr uint32_t I2C_REG_CONFIG1C = 0x1C;
inline constexpr uint32_t I2C_REG_LINES = 0x20;
inline constexpr uint32_t I2C_REG_RESET = 0x24;
inline constexpr uint32_t I2C_REG_CONTROL = 0x28;
inline constexpr uint32_t I2C_REG_RX_COUNT = 0x2C;
inline constexpr uint32_t I2C_REG_TX_COUNT = 0x30;
inline constexpr uint32_t I2C_REG_SLAVE = 0x34;
inline constexpr uint32_t I2C_REG_FIFO = 0x3C;
inline constexpr uint32_t I2C_REG_TX_LEVEL = 0x40;
inline constexpr uint32_t I2C_REG_RX_LEVEL = 0x44;
inline constexpr uint32_t I2C_REG_CONFIG48 = 0x48;
inline constexpr uint32_t I2C_REG_STATUS = 0x4C;
inline constexpr uint32_t I2C_REG_TIMING = 0x80;   // 0x80-0x90
inline constexpr uint32_t I2C_TX_FIFO_DEPTH = 8;
inline constexpr uint32_t I2C_RX_FIFO_DEPTH = 8;
inline constexpr uint32_t I2C_CONTROL_BUSY = 0x08;
// Transaction status: ended with every byte acknowledged (done), ended early (NAK).
inline constexpr uint32_t I2C_STATUS_DONE = 1u << 10;
inline constexpr uint32_t I2C_STATUS_NAK = 1u << 11;
inline constexpr uint32_t I2C_STATUS_ENDED = I2C_STATUS_DONE | I2C_STATUS_NAK;

// Results of the bus-idle test.
inline constexpr int I2C_BUS_IDLE = 0;
inline constexpr int I2C_BUS_NOT_IDLE = 66;
inline constexpr int I2C_LINE_STUCK_LOW = 134;
// Line pattern driven after the clock pulses.
inline constexpr uint8_t I2cStopPattern[12] = {6, 12, 9, 9, 3, 3, 6, 12, 9, 9, 3, 3};

// Register base of bus 1-3; 0 for any other number.
uint32_t I2cBusBase(int bus);
// True for an address whose read takes something away (a controller's receive FIFO): it
// cannot be read once more to see what it holds.
bool ReadTakesData(uint32_t address);

// True when value is an image base (a multiple of 64 in 64..8128), not a failure status.
bool IsSeepromImageBase(int value);

// End of the slot of the image at base: the lowest image base above it that the vectors
// name, or the end of the SEEPROM. No image of this expander runs past it.
int SeepromSlotEnd(const uint8_t* vectors, int base);

// True for vectors that the default vectors replace: one of them 0, or all four 0xFF (an
// erased part, as a new one comes).
bool SeepromVectorsNeedDefaults(const uint8_t* vectors);

// The refusal of an image longer than this expander's slot of space bytes.
std::string SeepromSlotRefusal(int length, int space);

// Fills in byte 219 (boot-record checksum) and, with p = max(220, length - 2), the end
// marker at byte p and the checksum of bytes 220 .. p-1 at byte p+1. The buffer holds at
// least max(222, length) bytes.
void SetSeepromImageChecksums(uint8_t* image, int length);
