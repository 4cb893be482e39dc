// BOOT_RECORD: the 220-byte record at the start of every SEEPROM image. Multi-byte fields
// are big-endian (most significant byte at the lowest offset); byte 219 is a checksum that
// makes the 220 bytes sum to 0 modulo 256.
#pragma once
#include <cstdint>
#include <map>
#include <string>

inline constexpr int BOOT_RECORD_SIZE = 220;

// Field offsets in the SEEPROM form.
inline constexpr int BR_SIGNATURE = 0;                  // "Tolm"
inline constexpr int BR_EXPANDER_WWN_HIGH = 4;
inline constexpr int BR_EXPANDER_WWN_LOW = 8;
inline constexpr int BR_SMP_RPT_MFG_FORMAT = 12;        // 2 words
inline constexpr int BR_VENDOR_IDENT = 20;              // 8 characters
inline constexpr int BR_PRODUCT_IDENT = 28;             // 16 characters
inline constexpr int BR_PRODUCT_REV_LEVEL = 44;         // 4 characters
inline constexpr int BR_COMPONENT_RESERVED = 48;
inline constexpr int BR_SMP_RPT_MFG_VENDOR = 52;        // 2 words
inline constexpr int BR_SMP_RPT_GENERAL_RSVD08 = 60;
inline constexpr int BR_ENCLOSURE_LOGICAL_ID = 64;      // 2 words
inline constexpr int BR_SMP_RPT_GENERAL_RSVD20 = 72;
inline constexpr int BR_SMP_RPT_GENERAL_RSVD24 = 76;
inline constexpr int BR_SPINUP_CONTROL = 80;
inline constexpr int BR_PHY_ENABLES = 84;               // 2 words, phy bit map
inline constexpr int BR_ICL_CONFIG = 92;                // 2 words
inline constexpr int BR_TX_POLARITY = 100;              // 2 words
inline constexpr int BR_RX_POLARITY = 108;              // 2 words
inline constexpr int BR_CONNECTOR_INFO = 116;
inline constexpr int BR_PHY_CONFIG = 120;
inline constexpr int BR_PHY_RX_CTL = 124;
inline constexpr int BR_PHY_TX_SAS_CTL = 128;
inline constexpr int BR_PHY_TX_SATA_CTL = 132;
inline constexpr int BR_SUB_ROUTE = 136;                // 2 words
inline constexpr int BR_TAB_ROUTE = 144;                // 2 words
inline constexpr int BR_SGPIO_CONTROL = 152;
inline constexpr int BR_ROUTE_GROUP_DESCRIPTOR = 156;   // 10 x 16-bit
inline constexpr int BR_ROUTE_GROUP_DESCRIPTOR_COUNT = 10;
// Route-group descriptor: bits 0-9 start index in the route table, bits 10-15 size in
// units of ROUTE_GROUP_UNIT entries.
inline constexpr uint32_t ROUTE_GROUP_START_MASK = 0x3FF;
inline constexpr int ROUTE_GROUP_SIZE_SHIFT = 10;
inline constexpr uint32_t ROUTE_GROUP_SIZE_MAX = 0x3F;
inline constexpr uint32_t ROUTE_GROUP_UNIT = 64;
inline constexpr int BR_ROUTE_GROUP = 176;              // 36 x 8-bit
inline constexpr int BR_ROUTE_GROUP_COUNT = 36;
inline constexpr int BR_RESERVED = 212;
inline constexpr int BR_BOOT_CONTROL = 216;
inline constexpr int BR_CHECKSUM = 219;                 // low byte of BootControl

// "Tolm" as the big-endian word at BR_SIGNATURE.
inline constexpr uint32_t BOOT_RECORD_SIGNATURE = 0x546F6C6D;

// BootControl bits (of its big-endian value).
inline constexpr uint32_t BOOT_CONTROL_CHECKSUM_MASK = 0x000000FF;
inline constexpr uint32_t BOOT_CONTROL_OPT_RECORD_PRESENT = 0x00000100;
inline constexpr uint32_t BOOT_CONTROL_ENABLE_HEARTBEAT = 0x00000200;
inline constexpr uint32_t BOOT_CONTROL_HEARTBEAT_GPIO_MASK = 0x00001C00;
inline constexpr int BOOT_CONTROL_HEARTBEAT_GPIO_SHIFT = 10;

// The checksum byte for bytes 0-218: the two's complement of their 8-bit sum.
uint8_t BootRecordChecksum(const uint8_t* record);
// Stores BootRecordChecksum in byte 219.
void SetBootRecordChecksum(uint8_t* record);
// True when the 220 bytes sum to 0 modulo 256.
bool BootRecordChecksumValid(const uint8_t* record);

// Big-endian field access in the SEEPROM form.
uint32_t BootRecordGetU32(const uint8_t* record, int offset);
void BootRecordSetU32(uint8_t* record, int offset, uint32_t value);
uint16_t BootRecordGetU16(const uint8_t* record, int offset);
void BootRecordSetU16(uint8_t* record, int offset, uint16_t value);

// One named field of the boot-record text file.
struct BootFieldDesc {
    uint8_t* Address = nullptr;   // first byte in the record copy or in the option-record word
    std::string Type;             // "U32", "U16*" or "U8*"
    uint32_t Size = 0;            // bytes
    int RecordOffset = -1;        // offset in the record; -1 for the option-record word
};

// Key ("BOOT_RECORD.Signature", "WR_DWORD.Bytes", ...) to descriptor, in byte-wise key order.
using BootFieldMap = std::map<std::string, BootFieldDesc>;

// The fields as a fixed list, in key order (offset -1: the option-record word).
struct BootFieldLayoutEntry {
    const char* Key;
    int Offset;
    const char* Type;
    uint32_t Size;
};
inline constexpr int BOOT_FIELD_COUNT = 47;
extern const BootFieldLayoutEntry BootFieldLayout[BOOT_FIELD_COUNT];

// Fills table with the 47 entries, pointing into bootRecord (220 bytes) and
// optionRecordWord (4 bytes).
void BuildBootFieldTable(BootFieldMap& table, uint8_t* bootRecord, uint8_t* optionRecordWord);
