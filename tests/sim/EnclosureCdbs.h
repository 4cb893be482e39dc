// CDB builders and a small runner for the enclosure-target tests.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/host/ScsiUnit.h"

namespace enctest {

// Builds a 10-byte buffer CDB: opcode, mode, buffer id, then offset and length each as 24
// big-endian bits, and a zero control byte; any higher bits of either are dropped.
inline std::vector<uint8_t> BufferCdb(uint8_t op, uint8_t mode, uint8_t id, uint32_t offset, uint32_t length) {
    return {op,
            mode,
            id,
            uint8_t(offset >> 16),
            uint8_t(offset >> 8),
            uint8_t(offset),
            uint8_t(length >> 16),
            uint8_t(length >> 8),
            uint8_t(length),
            0};
}
inline std::vector<uint8_t> ReadBufferCdb(uint8_t id, uint32_t offset, uint32_t length, uint8_t mode = 2) {
    return BufferCdb(0x3C, mode, id, offset, length);
}
inline std::vector<uint8_t> WriteBufferCdb(uint8_t id, uint32_t offset, uint32_t length, uint8_t mode = 2) {
    return BufferCdb(0x3B, mode, id, offset, length);
}

// status stays 0xFF unless Execute sets it; Key and Asc read fixed-format sense bytes 2 and 12 and
// give 0xFF when the sense is too short to hold them.
struct Answer {
    uint8_t status = 0xFF;
    uint32_t moved = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sense;
    uint8_t Key() const { return sense.size() > 2 ? sense[2] : 0xFF; }
    uint8_t Asc() const { return sense.size() > 12 ? sense[12] : 0xFF; }
};

inline Answer In(sim::ScsiUnit& unit, const std::vector<uint8_t>& cdb, uint32_t length) {
    Answer a;
    // The buffer is prefilled with 0xEE and then cut to the moved count, so a 64-byte buffer that
    // receives 36 bytes leaves data with exactly 36.
    a.data.assign(length, 0xEE);
    a.status = unit.Execute(cdb.data(), cdb.size(), true, a.data.data(), length, a.moved, a.sense);
    a.data.resize(a.moved);
    return a;
}

inline Answer Out(sim::ScsiUnit& unit, const std::vector<uint8_t>& cdb, std::vector<uint8_t> data) {
    Answer a;
    a.status = unit.Execute(cdb.data(), cdb.size(), false, data.data(), uint32_t(data.size()), a.moved, a.sense);
    return a;
}

}  // namespace enctest
