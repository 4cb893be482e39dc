// A SCSI disk (peripheral device type 0, or any type given) as a logical unit: TEST UNIT
// READY, REQUEST SENSE (no sense), INQUIRY (standard data and the vital product data
// pages 0x00 and 0x80), READ CAPACITY(10) and REPORT LUNS. Other commands are refused
// with ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/host/ScsiUnit.h"

namespace sim {

struct ScsiDiskIdentity {
    uint8_t peripheralType = 0x00;
    std::string vendor = "TAVRIN";
    std::string product = "SIM DISK";
    std::string revision = "0001";
    std::string serial = "SD000001";
    uint32_t lastLba = 0x00FFFFFF;   // READ CAPACITY(10)
    uint32_t blockLength = 512;
};

class ScsiDisk : public ScsiUnit {
public:
    explicit ScsiDisk(ScsiDiskIdentity identity = {});

    uint8_t Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                    uint32_t& moved, std::vector<uint8_t>& sense) override;

    const ScsiDiskIdentity& Identity() const { return identity_; }
    // The standard INQUIRY data (36 bytes).
    std::vector<uint8_t> InquiryData() const;

    // Switch: the next `times` commands (-1 for ever) end with CHECK CONDITION and this
    // sense key / ASC (key 0 clears it).
    void ForceCheckCondition(uint8_t key, uint8_t asc, int times = -1);
    unsigned Commands() const;   // commands seen

private:
    ScsiDiskIdentity identity_;
    mutable std::mutex mutex_;
    uint8_t forcedKey_ = 0, forcedAsc_ = 0;
    int forcedTimes_ = 0;
    unsigned commands_ = 0;
};

}  // namespace sim
