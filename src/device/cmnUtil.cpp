/*
 * Implements the helpers declared with the device vocabulary: the program-ending report of a
 * failed pointer check, the check of option-record addresses against the expander map, the text
 * form of SCSI sense bytes built from fixed lookup texts, and the lookup of a serial port's name
 * in the system's serial device map. The functions keep no state between calls; GetSerialPortName
 * opens and closes its registry key within the one call.
 */
#include "src/device/cmnUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Registry.h"

namespace kx {
// The text is flushed before the abort so that the failed condition reaches the console even
// though the program ends without normal cleanup.
void AssertionFailed(const char* text) {
    std::fprintf(stderr, "Assertion failed: %s\n", text);
    std::fflush(stderr);
    std::abort();
}
}  // namespace kx

// The top four bits decide. Regions 0, 1, 8, A, B and C are valid throughout. Region 4 is valid
// except from 0x40500000 up to, but not including, 0x40F00000, so 0x40300000 passes and 0x40600000
// fails. Every other region fails.
int IsValidExpanderAddress(uint32_t address) {
    switch (address >> 28) {
    case 0x0: case 0x1: case 0x8: case 0xA: case 0xB: case 0xC:
        return 0;
    case 0x4:
        return (address >= 0x40500000u && address < 0x40F00000u) ? -1 : 0;
    default:
        return -1;
    }
}

namespace {
const char* ResponseCodeText(uint8_t code) {
    switch (code) {
    case 0x70: return "Error Code : SCSI3_ERRCODE_CURRENT_ERRORS \n";
    case 0x71: return "Error Code : SCSI3_ERRCODE_DEFERRED_ERRORS \n";
    case 0x7F: return "Error Code : SD_Error_Code_MASK \n";
    case 0x80: return "Error Code : SCSI3_ERRCODE_VALID_BIT \n";
    default: return nullptr;
    }
}

const char* const kSenseKeyTexts[16] = {
    "SenseKey : SCSI3_SENSEKEY_NO_SENSE \n",
    "SenseKey : SCSI3_SENSEKEY_RECOVERED_ERROR \n",
    "SenseKey : SCSI3_SENSEKEY_NOT_READY \n",
    "SenseKey : SCSI3_SENSEKEY_MEDIUM_ERROR \n",
    "SenseKey : SCSI3_SENSEKEY_HARDWARE_ERROR \n",
    "SenseKey : SCSI3_SENSEKEY_ILLEGAL_REQUEST \n",
    "SenseKey : SCSI3_SENSEKEY_UNIT_ATTENTION \n",
    "SenseKey : SCSI3_SENSEKEY_DATA_PROTECT \n",
    "SenseKey : SCSI3_SENSEKEY_BLANK_CHECK \n",
    "SenseKey : SCSI3_SENSEKEY_VENDOR_SPECIFIC \n",
    "SenseKey : SCSI3_SENSEKEY_COPY_ABORTED \n",
    "SenseKey : SCSI3_SENSEKEY_ABORTED_COMMAND \n",
    "SenseKey : SCSI3_SENSEKEY_OBSOLETE \n",
    "SenseKey : SCSI3_SENSEKEY_VOLUME_OVERFLOW \n",
    "SenseKey : SCSI3_SENSEKEY_MISCOMPARE \n",
    "SenseKey : SCSI3_SENSEKEY_RESERVED \n",
};

// Additional sense codes with a text of their own. Qualifier names and codes that are
// not these conditions get no text.
const char* AscText(uint8_t asc) {
    switch (asc) {
    case 0x00: return "ASC : SCSI3_ASC_NO_SENSE";
    case 0x04: return "ASC : SCSI3_ASC_LOGICAL_UNIT_NOT_READY";
    case 0x20: return "ASC : SCSI3_ASC_INVALID_COMMAND_OP_CODE";
    case 0x22: return "ASC : SCSI3_ASC_ILLEGAL_FUNCTION";
    case 0x24: return "ASC : SCSI3_ASC_INVALID_FIELD_IN_CDB";
    case 0x25: return "ASC : SCSI3_ASC_LOGICAL_UNIT_NOT_SUPPORTED";
    case 0x26: return "ASC : SCSI3_ASC_INVALID_FIELD_IN_PARAM_LIST";
    case 0x29: return "ASC : SCSI3_ASC_POWER_ON_OR_BUS_RESET";
    default: return nullptr;
    }
}
}  // namespace

// Texts are appended in the order response code, sense key, ASC, and each only when it has one, so
// out may stay empty. A sense key of 16 or more adds nothing.
void DecodeSenseData(uint8_t responseCode, uint8_t senseKey, uint8_t asc, char* out) {
    out[0] = '\0';
    if (const char* t = ResponseCodeText(responseCode)) std::strcat(out, t);
    if (senseKey < 16) std::strcat(out, kSenseKeyTexts[senseKey]);
    if (const char* t = AscText(asc)) std::strcat(out, t);
}

int GetSerialPortName(char* name, uint32_t size, uint32_t index) {
    if (name && size > 0) name[0] = '\0';
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::SERIALCOMM_KEY, &key) != plat::ERROR_SUCCESS) return -1;
    char valueName[256];
    uint32_t valueNameSize = sizeof valueName;
    uint32_t type = 0;
    uint32_t dataSize = size;
    long rc = plat::RegEnumValue(key, index, valueName, &valueNameSize, &type,
                                 reinterpret_cast<uint8_t*>(name), &dataSize);
    plat::RegCloseKey(key);
    // A value that is not a string counts as a failure, and the name is emptied again because the
    // enumeration may already have written into it.
    if (rc != plat::ERROR_SUCCESS || type != plat::REG_SZ) {
        if (name && size > 0) name[0] = '\0';
        return -1;
    }
    // The last byte is forced to zero because the stored value need not be terminated within size
    // bytes.
    if (size > 0) name[size - 1] = '\0';
    return 0;
}
