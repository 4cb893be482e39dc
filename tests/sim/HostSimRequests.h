// Request builders for the host-side tests: miniport buffers byte by byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/host/AdapterFirmware.h"
#include "sim/host/HostBytes.h"

namespace hostsim {
using namespace sim::hostbytes;

// SRB_IO_CONTROL header + zeroed payload.
inline std::vector<uint8_t> Srb(const char* signature, uint32_t code, uint32_t payload) {
    std::vector<uint8_t> b(28 + payload, 0);
    Put32le(&b[0], 28);
    std::memcpy(&b[4], signature, std::strlen(signature) < 8 ? std::strlen(signature) : 8);
    Put32le(&b[12], 30);
    Put32le(&b[16], code);
    Put32le(&b[24], payload);
    return b;
}

// Message pass-through buffer: message at 36, data out behind it, room for the reply
// frame (128) and data in behind byte 28.
inline std::vector<uint8_t> Message(const std::vector<uint8_t>& msg, uint16_t flags, uint32_t dataLength,
                                    uint32_t extra = 512) {
    auto b = Srb(sim::kDriverSignature, sim::kCtlMessagePassThrough, uint32_t(8 + msg.size()) + extra);
    Put16le(&b[28], flags);
    Put16le(&b[30], uint16_t(msg.size() / 4));
    Put32le(&b[32], dataLength);
    std::memcpy(&b[36], msg.data(), msg.size());
    return b;
}

inline std::vector<uint8_t> ConfigRequest(uint8_t action, uint8_t type, uint8_t number, uint8_t extType,
                                          uint32_t address, uint8_t hdrLength = 0, uint16_t extLength = 0) {
    std::vector<uint8_t> m(28, 0);
    m[0] = action;
    m[3] = sim::kFnConfig;
    Put16le(&m[4], extLength);
    m[6] = extType;
    m[21] = hdrLength;
    m[22] = number;
    m[23] = type;
    Put32le(&m[24], address);
    return m;
}

struct Sent {
    sim::MiniportResult result;
    std::vector<uint8_t> buffer;
    const uint8_t* Reply() const { return &buffer[28]; }
    uint16_t IocStatus() const { return Get16le(&buffer[28 + 14]); }
    uint32_t ReturnCode() const { return Get32le(&buffer[20]); }
};

// The same buffer in and out, as the library sends miniport requests.
inline Sent Send(sim::AdapterFirmware& fw, std::vector<uint8_t> buffer) {
    Sent s;
    s.result = fw.MiniportIoctl(buffer.data(), uint32_t(buffer.size()), buffer.data(), uint32_t(buffer.size()));
    s.buffer = std::move(buffer);
    return s;
}

// Header query then read of a configuration page (current values); the page bytes, or
// empty with the failing IOCStatus in status.
inline std::vector<uint8_t> ReadPage(sim::AdapterFirmware& fw, uint8_t type, uint8_t number, uint8_t extType,
                                     uint32_t address, uint16_t* status = nullptr) {
    Sent h = Send(fw, Message(ConfigRequest(0, type, number, extType, address), 0, 0));
    if (status) *status = h.IocStatus();
    if (h.result.outcome != sim::IoctlOutcome::Ok || h.IocStatus() != 0) return {};
    const uint16_t extLength = Get16le(h.Reply() + 4);
    const uint8_t hdrLength = h.Reply()[21];
    const uint32_t size = type == sim::kPageExtended ? extLength * 4u : hdrLength * 4u;
    Sent r = Send(fw, Message(ConfigRequest(1, type, number, extType, address, hdrLength, extLength), 0, size,
                              128 + size + 64));
    if (status) *status = r.IocStatus();
    if (r.result.outcome != sim::IoctlOutcome::Ok || r.IocStatus() != 0) return {};
    return std::vector<uint8_t>(r.buffer.begin() + 28 + 128, r.buffer.begin() + 28 + 128 + size);
}

// CSMI SMP pass-through of one frame to a SAS address.
inline Sent Smp(sim::AdapterFirmware& fw, uint64_t address, const std::vector<uint8_t>& frame) {
    auto b = Srb("CSMISAS", sim::kCsmiSmpPassThrough, sim::kSmpPtSize);
    uint8_t* p = &b[28];
    p[0] = 0xFF;
    Put64be(p + sim::kSmpPtDestination, address);
    Put32le(p + sim::kSmpPtRequestLength, uint32_t(frame.size()));
    std::memcpy(p + sim::kSmpPtRequest, frame.data(), frame.size());
    return Send(fw, std::move(b));
}
inline const uint8_t* SmpResponse(const Sent& s) { return &s.buffer[28 + sim::kSmpPtResponse]; }
inline uint32_t SmpResponseBytes(const Sent& s) { return Get32le(&s.buffer[28 + sim::kSmpPtResponseBytes]); }
inline uint8_t SmpConnection(const Sent& s) { return s.buffer[28 + sim::kSmpPtConnectionStatus]; }

}  // namespace hostsim
