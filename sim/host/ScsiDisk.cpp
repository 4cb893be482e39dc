/*
 * Answers SCSI commands for one simulated logical unit from a fixed identity, with no medium
 * behind it. Execute holds the unit's mutex for the whole command and counts it. A condition set
 * by ForceCheckCondition then overrides any answer; otherwise Execute dispatches on the opcode.
 * Every data answer passes through one helper that trims it and copies it out. Commands and
 * ForceCheckCondition take the same mutex, so they act only between commands.
 */
#include "sim/host/ScsiDisk.h"

#include <algorithm>
#include <cstring>

#include "sim/host/HostBytes.h"

namespace sim {
using namespace hostbytes;

ScsiDisk::ScsiDisk(ScsiDiskIdentity identity) : identity_(std::move(identity)) {}

std::vector<uint8_t> ScsiDisk::InquiryData() const {
    std::vector<uint8_t> inq(36, 0);
    inq[0] = identity_.peripheralType;
    inq[2] = 0x05;
    inq[3] = 0x02;
    inq[4] = 31;
    inq[7] = 0x02;
    PutText(&inq[8], 8, identity_.vendor, ' ');
    PutText(&inq[16], 16, identity_.product, ' ');
    PutText(&inq[32], 4, identity_.revision, ' ');
    return inq;
}

void ScsiDisk::ForceCheckCondition(uint8_t key, uint8_t asc, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    forcedKey_ = key;
    forcedAsc_ = asc;
    // Key 0 clears the switch whatever times says. A negative times never runs out, because
    // Execute only decrements positive counts. Times 2 fails exactly the next two commands.
    forcedTimes_ = key ? times : 0;
}

unsigned ScsiDisk::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

uint8_t ScsiDisk::Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                          uint32_t& moved, std::vector<uint8_t>& sense) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++commands_;
    moved = 0;
    sense.clear();
    if (forcedTimes_ != 0) {
        if (forcedTimes_ > 0) --forcedTimes_;
        sense = FixedSense(forcedKey_, forcedAsc_);
        return kScsiCheckCondition;
    }
    auto give = [&](const std::vector<uint8_t>& out, uint32_t alloc) {
        // Moves the smallest of the allocation, the answer's size and the buffer length, so
        // INQUIRY allocating 255 into a 16-byte buffer moves 16. Zero bytes succeed without
        // touching data; a non-zero transfer on a data-out command or with no buffer ends in a
        // data phase error.
        const uint32_t n = std::min<uint32_t>({alloc, uint32_t(out.size()), length});
        if (n && (!dataIn || !data)) {
            sense = FixedSense(kSenseAbortedCommand, kAscDataPhaseError);
            return kScsiCheckCondition;
        }
        if (n) std::memcpy(data, out.data(), n);
        moved = n;
        return kScsiGood;
    };
    if (!cdb || cdbLength == 0) {
        sense = FixedSense(kSenseIllegalRequest, kAscInvalidOpcode);
        return kScsiCheckCondition;
    }
    switch (cdb[0]) {
    case 0x00: return kScsiGood;
    case 0x03:
        // A CDB shorter than its opcode's fixed size breaks out of the switch to the
        // invalid-opcode answer.
        if (cdbLength < 6) break;
        return give(FixedSense(kSenseNoSense, 0), cdb[4]);
    case 0x12: {
        if (cdbLength < 6) break;
        const uint32_t alloc = Get16be(cdb + 3);
        if (!(cdb[1] & 1)) {
            if (cdb[2] != 0) {
                sense = InvalidCdbFieldSense(2, 7);
                return kScsiCheckCondition;
            }
            return give(InquiryData(), alloc);
        }
        std::vector<uint8_t> page;
        if (cdb[2] == 0x00) {
            page = {identity_.peripheralType, 0x00, 0x00, 2, 0x00, 0x80};
        } else if (cdb[2] == 0x80) {
            // The serial is capped at 252 bytes so that its length fits byte 3 and the page stays
            // within 256 bytes; the default serial of 8 characters gives a 12-byte page with
            // length 8.
            const size_t n = std::min<size_t>(identity_.serial.size(), 252);
            page.assign(4 + n, 0);
            page[0] = identity_.peripheralType;
            page[1] = 0x80;
            page[3] = uint8_t(n);
            std::memcpy(&page[4], identity_.serial.data(), n);
        } else {
            sense = InvalidCdbFieldSense(2, 7);
            return kScsiCheckCondition;
        }
        return give(page, alloc);
    }
    case 0x25: {
        if (cdbLength < 10) break;
        std::vector<uint8_t> cap(8, 0);
        Put32be(&cap[0], identity_.lastLba);
        Put32be(&cap[4], identity_.blockLength);
        return give(cap, 8);
    }
    case 0xA0: {
        if (cdbLength < 12) break;
        std::vector<uint8_t> list(16, 0);
        Put32be(&list[0], 8);
        return give(list, Get32be(cdb + 6));
    }
    default: break;
    }
    sense = FixedSense(kSenseIllegalRequest, kAscInvalidOpcode);
    return kScsiCheckCondition;
}

}  // namespace sim
