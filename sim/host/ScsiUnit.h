// A SCSI logical unit behind the host adapter (for example an expander's
// enclosure-services target), as the adapter's SCSI pass-through reaches it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;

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
