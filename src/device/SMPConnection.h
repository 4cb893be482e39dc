// The in-band SMP link: every dword or byte access is one vendor SMP memory read or write
// to the target expander's SAS address through its host adapter. The target is the
// expander selected in the device tree; pages hand it over (SetAdapterHandle,
// SetSasAddress) before they work. The ARM processor is never halted over this link.
#pragma once
#include <cstdint>

#include "src/device/CIOConnection.h"

class SMPConnection : public CIOConnection {
public:
    // ui shows the access failures (a plain box captioned "Message"); may be null.
    explicit SMPConnection(kx::UserInterface* ui);
    ~SMPConnection() override;

    // Keeps a copy of the host-adapter id (the tree node it comes from may go with the
    // next tree rebuild); null forgets the target.
    void SetAdapterHandle(const uint32_t* adapterHandle) override;
    // The 8 bytes of the tree node's address (low dword first, little-endian), kept in
    // reverse order: most significant byte first.
    void SetSasAddress(const uint8_t* sasAddress) override;
    // 0, or -1 after the failure box.
    int ReadDword(uint32_t address, uint32_t* value) override;
    int WriteDword(uint32_t address, uint32_t value) override;
    int ReadByte(uint32_t address, uint8_t* value) override;
    int WriteByte(uint32_t address, uint8_t value) override;
    int Open() override { return 0; }
    void Close() override {}

    bool HasAdapterHandle = false;
    uint32_t AdapterHandle = 0;
    uint8_t SasAddress[8] = {};   // most significant byte first

private:
    int Read(uint32_t address, uint32_t* value);
    int Write(uint32_t address, uint32_t byteCount, uint32_t value);
    uint32_t SasHigh() const;
    uint32_t SasLow() const;

    kx::UserInterface* ui_;
};
