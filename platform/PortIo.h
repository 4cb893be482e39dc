// Port I/O: a byte read or write at a 16-bit I/O port number, the two calls of the
// port-I/O library. The bytes go to the installed backend (the simulated bench);
// with no backend a read gives 0xFF and a write is dropped, as on a bus with nothing on it.
#pragma once
#include <cstdint>

namespace plat {

class PortIoBackend {
public:
    virtual ~PortIoBackend() = default;
    virtual uint8_t Inp(uint16_t port) = 0;
    virtual void Out(uint16_t port, uint8_t value) = 0;
};

// Process-wide; nullptr removes the backend. The caller keeps ownership.
void SetPortIoBackend(PortIoBackend* backend);
PortIoBackend* GetPortIoBackend();

uint8_t Inp32(uint16_t port);              // ordinal 1
void Out32(uint16_t port, uint8_t value);  // ordinal 2

}  // namespace plat
