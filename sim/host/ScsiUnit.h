// A SCSI logical unit behind the host adapter (for example an expander's
// enclosure-services target), as the adapter's SCSI pass-through reaches it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;
inline constexpr uint8_t kScsiBusy = 0x08;

// Sense keys and additional sense codes the bench's units report.
inline constexpr uint8_t kSenseNoSense = 0x00;
inline constexpr uint8_t kSenseNotReady = 0x02;
inline constexpr uint8_t kSenseMediumError = 0x03;
inline constexpr uint8_t kSenseHardwareError = 0x04;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kSenseUnitAttention = 0x06;
inline constexpr uint8_t kSenseAbortedCommand = 0x0B;

inline constexpr uint8_t kAscWriteError = 0x0C;
inline constexpr uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscInvalidFieldInParameterList = 0x26;
inline constexpr uint8_t kAscInternalTargetFailure = 0x44;
inline constexpr uint8_t kAscDataPhaseError = 0x4B;
inline constexpr uint8_t kAscEraseFailure = 0x51;

// Fixed-format sense data (18 bytes): 0x70, the sense key in byte 2, additional length
// 10, ASC and ASCQ in bytes 12 and 13.
inline std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key & 0x0F;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// ILLEGAL REQUEST, INVALID FIELD IN CDB with the sense-key specific field pointer
// (SKSV, C/D set, BPV and the bit) at the CDB byte that holds the bad field.
inline std::vector<uint8_t> InvalidCdbFieldSense(uint16_t byte, uint8_t bit) {
    std::vector<uint8_t> s = FixedSense(kSenseIllegalRequest, kAscInvalidFieldInCdb);
    s[15] = uint8_t(0x80 | 0x40 | 0x08 | (bit & 7));
    s[16] = uint8_t(byte >> 8);
    s[17] = uint8_t(byte);
    return s;
}

class ScsiUnit {
public:
    virtual ~ScsiUnit() = default;
    // One command. dataIn: the unit fills up to length bytes of data and sets moved;
    // else data holds length bytes for the unit. On CHECK CONDITION the unit fills sense.
    // Returns the SCSI status.
    virtual uint8_t Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                            uint32_t& moved, std::vector<uint8_t>& sense) = 0;
};

}  // namespace sim
