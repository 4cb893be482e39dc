// Vocabulary shared by every device operation: link kinds, status codes, log and message
// kinds, and the expander's address map.
#pragma once
#include <cstdint>

// Link kinds (kalvexCore::LinkKind).
inline constexpr uint8_t LINK_SERIAL = 0;
inline constexpr uint8_t LINK_INBAND_SSP = 1;
inline constexpr uint8_t LINK_EPP = 2;
inline constexpr uint8_t LINK_INBAND_SMP = 3;
inline constexpr uint8_t LINK_NONE = 255;

// Status codes of device operations.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = -1;
inline constexpr int STATUS_EPP_TIMEOUT = 1;
inline constexpr int STATUS_NO_MEMORY = 6;
inline constexpr int STATUS_FLASH_ERROR = 7;
inline constexpr int STATUS_ISTWI_ERROR = 8;
inline constexpr int STATUS_ARM_ERROR = 9;
inline constexpr int STATUS_FILE_ERROR = 10;
inline constexpr int STATUS_DECLINED = 11;

// Log kinds (LogMessage).
inline constexpr int LOG_ERROR = 0;
inline constexpr int LOG_WARNING = 1;
inline constexpr int LOG_INFO = 2;
inline constexpr int LOG_PLAIN = 3;

// Message kinds (ShowMessageBox) and results.
inline constexpr int MSG_ERROR = 0;
inline constexpr int MSG_WARNING = 1;
inline constexpr int MSG_CONFIRM = 2;
inline constexpr int MSG_INFO = 3;
inline constexpr int MSG_ERROR_CONFIRM = 4;
inline constexpr int MSG_SUCCESS_CONFIRM = 5;
inline constexpr int MSGBOX_OK = 12;
inline constexpr int MSGBOX_CANCEL = 13;
inline constexpr int MSGBOX_YES = 14;
inline constexpr int MSGBOX_NO = 15;

// Formatted log and box texts are cut to this many characters.
inline constexpr int MESSAGE_TEXT_LIMIT = 511;

// Expander address map.
inline constexpr uint32_t ARM_RESET_VECTOR_ADDR = 0x00000000;
inline constexpr uint32_t ARM_RESET_VECTOR_WORDS[3] = {0xE3A0F540, 0xE3A0FC80, 0xE3A0F020};
inline constexpr uint32_t FLASH_WINDOW_BASE = 0x10000000;
inline constexpr uint32_t ISTWI_ADDRESS_REG = 0x40000034;
inline constexpr uint32_t I2C_BUS1_BASE = 0x40300000;
inline constexpr uint32_t I2C_BUS2_BASE = 0x40400000;
inline constexpr uint32_t I2C_BUS3_BASE = 0xB001C000;
inline constexpr uint32_t ARM_RUN_CONTROL_ADDR = 0x40F00000;
inline constexpr uint32_t ROUTE_TABLE_INDEX_REG = 0xA0000008;
inline constexpr uint32_t ROUTE_TABLE_COMMAND_REG = 0xA000000C;
inline constexpr uint32_t ROUTE_TABLE_SAS_ADDR_REG = 0xA0000020;
inline constexpr uint32_t ROUTE_TABLE_PHY_MASK_REG = 0xA0000030;
inline constexpr uint32_t CONFIG_REGS_BASE = 0xC0000000;
inline constexpr uint32_t ARM_RESET_REG = 0xC0000200;
inline constexpr uint32_t PHY_BROADCAST_REGS = 0xC0010000;
inline constexpr uint32_t PHY_REGS_BASE = 0xC0040000;
inline constexpr uint32_t PHY_REGS_STRIDE = 0x400;
inline constexpr int PHY_COUNT = 36;
inline constexpr uint32_t ADDR_FLAG_WRITE = 0x01000000;
inline constexpr uint32_t ADDR_FLAG_BYTE = 0x08000000;
inline constexpr uint8_t SMP_FN_READ_QWORDS = 0x40;
inline constexpr uint8_t SMP_FN_READ_MEMORY = 0x42;
inline constexpr uint8_t SMP_FN_WRITE_QWORDS = 0xC0;
inline constexpr uint8_t SMP_FN_WRITE_MEMORY = 0xC2;
inline constexpr uint8_t INBAND_BUFFER_CURRENT_FIRMWARE = 1;
inline constexpr uint8_t INBAND_BUFFER_BACKUP_FIRMWARE = 2;
inline constexpr uint8_t INBAND_BUFFER_MFG = 3;
inline constexpr uint8_t INBAND_BUFFER_EVENT_LOG1 = 6;
inline constexpr uint8_t INBAND_BUFFER_EVENT_LOG2 = 7;
inline constexpr uint8_t INBAND_BUFFER_SEEPROM = 10;
inline constexpr uint32_t SEEPROM_INBAND_OFFSET = 64;

// The value the ARM reset register takes as the command to reset the processor.
inline constexpr uint32_t ARM_RESET_KEY = 0x0000DEAD;

// A start, reset or halt: writes made before giving up, and reads of the run state after each
// write, a pause apart while they get no answer.
inline constexpr int ARM_RUN_TRIES = 3;
inline constexpr int ARM_RUN_STATE_READS = 3;
inline constexpr uint32_t ARM_RUN_STATE_WAIT_MS = 10;

// Validity of an address named in an option record: 0 valid, -1 not.
int IsValidExpanderAddress(uint32_t address);

// Text form of SCSI sense bytes 0, 2 and 12 into out (at least 160 characters).
void DecodeSenseData(uint8_t responseCode, uint8_t senseKey, uint8_t asc, char* out);

// Name of the index-th serial port of the system's serial device map: 0, or -1.
int GetSerialPortName(char* name, uint32_t size, uint32_t index);

namespace kx {
// Ends the program after printing the failed condition's text ("PtrConnHandle != NULL").
[[noreturn]] void AssertionFailed(const char* text);
}  // namespace kx

// Program-ending check of a pointer member or control.
#define KX_ASSERT_NOT_NULL(p) \
    do { if (!(p)) ::kx::AssertionFailed(#p " != NULL"); } while (0)
