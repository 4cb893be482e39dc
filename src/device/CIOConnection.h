// The link to one expander: reads and writes expander memory a dword or a byte at a time.
#pragma once
#include <cstdint>

#include "src/device/UserInterface.h"

class CIOConnection {
public:
    virtual ~CIOConnection() = default;
    virtual void SetAdapterHandle(const uint32_t* adapterHandle) = 0;
    virtual void SetSasAddress(const uint8_t* sasAddress) = 0;
    virtual int ReadDword(uint32_t address, uint32_t* value) = 0;
    virtual int WriteDword(uint32_t address, uint32_t value) = 0;
    virtual int ReadByte(uint32_t address, uint8_t* value) = 0;
    virtual int WriteByte(uint32_t address, uint8_t value) { (void)address; (void)value; return 0; }
    virtual int Open() = 0;
    virtual void Close() = 0;
    // Forgets what earlier reads told of the link (the console's run of all-ones values),
    // so that the link check reads the expander afresh. Nothing to forget on most links.
    virtual void ForgetEarlierReads() {}

    // The current page's log window; the link does not own it.
    void SetLogWindow(kx::TextWindowRef window) { PtrLogWindow = std::move(window); }

    kx::TextWindowRef PtrLogWindow;
};
