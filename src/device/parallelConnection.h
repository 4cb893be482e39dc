// The EPP parallel-port link: drives the expander board's register bridge by port I/O.
#pragma once
#include <cstdint>

#include "src/device/CIOConnection.h"

class parallelConnection : public CIOConnection {
public:
    // A base of 0 means 0x378. Pulses the printer-initialise line of the control port.
    explicit parallelConnection(uint16_t portBase);

    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t address, uint32_t* value) override;
    int WriteDword(uint32_t address, uint32_t value) override;
    int ReadByte(uint32_t address, uint8_t* value) override;
    int WriteByte(uint32_t address, uint8_t value) override;
    int Open() override;      // switches the port to EPP mode
    void Close() override {}

    uint16_t DataPort;
    uint16_t StatusPort;
    uint16_t ControlPort;
    uint16_t EppAddressPort;
    uint16_t EppDataPort;
    uint16_t EcrPort;

private:
    bool TimedOut();
    // Size register cycles, address cycles and the data register select; false on a time-out.
    bool StartAccess(uint32_t address, uint8_t sizeCode);
    bool Out(uint16_t port, uint8_t value);
    bool In(uint16_t port, uint8_t& value);
};
