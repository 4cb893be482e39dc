/*
 * Drives the board's register bridge over a PC parallel port in EPP mode. Each board access first
 * does a read-modify-write of bridge register 0x0B to set the size code. It then writes the four
 * address bytes into registers 0 to 3, selects register 0x07 and moves the data bytes through the
 * EPP data port. Out and In wrap every single port cycle and check the status port's time-out bit
 * after it, so a time-out at any step aborts the access with STATUS_EPP_TIMEOUT.
 */
#include "src/device/parallelConnection.h"

#include "platform/Clock.h"
#include "platform/PortIo.h"
#include "src/device/cmnUtil.h"

namespace {
constexpr uint8_t kSizeRegister = 0x0B;
constexpr uint8_t kDataRegister = 0x07;
constexpr uint8_t kSizeDword = 4;
constexpr uint8_t kSizeByte = 1;
constexpr uint8_t kTimeoutBit = 0x01;
constexpr int kClearingWrites = 5;
}  // namespace

parallelConnection::parallelConnection(uint16_t portBase) {
    // The ports follow the standard layout. For base 0x378 they are status 0x379, control 0x37A,
    // EPP address 0x37B, EPP data 0x37C and the extended control register at base + 0x402 = 0x77A.
    uint16_t b = portBase == 0 ? 0x378 : portBase;
    DataPort = b;
    StatusPort = static_cast<uint16_t>(b + 1);
    ControlPort = static_cast<uint16_t>(b + 2);
    EppAddressPort = static_cast<uint16_t>(b + 3);
    EppDataPort = static_cast<uint16_t>(b + 4);
    EcrPort = static_cast<uint16_t>(b + 0x402);
    // Bit 2 of the control port is the active-low initialise line. Writing 0x00, then 0x04 after
    // the sleep, gives the device one initialise pulse.
    plat::Out32(ControlPort, 0x00);
    plat::Sleep(10);
    plat::Out32(ControlPort, 0x04);
}

int parallelConnection::Open() {
    uint8_t ecr = plat::Inp32(EcrPort);
    // Keeps the low five ECR bits and sets the mode field (bits 7-5) to 100, the EPP mode. Nothing
    // is read back, so the result is always STATUS_OK.
    plat::Out32(EcrPort, static_cast<uint8_t>((ecr & 0x1F) | 0x80));
    return STATUS_OK;
}

// Whether the port operation just made timed out. A flag that is still set after the
// clearing writes counts as a time-out too: the port cannot be trusted.
bool parallelConnection::TimedOut() {
    // Bit 0 of the status register is the EPP time-out flag; clear means the cycle finished.
    if ((plat::Inp32(StatusPort) & kTimeoutBit) == 0) return false;
    // The flag was set, so the cycle timed out; this second read only tells whether the flag has
    // already gone.
    if ((plat::Inp32(StatusPort) & kTimeoutBit) == 0) return true;
    // Otherwise writes 1 to the bit up to five times to clear it for later cycles. The result is a
    // time-out either way.
    for (int i = 0; i < kClearingWrites; ++i) {
        plat::Out32(StatusPort, kTimeoutBit);
        if ((plat::Inp32(StatusPort) & kTimeoutBit) == 0) break;
    }
    return true;
}

// Every cycle goes through Out or In, so a time-out is caught at the cycle that caused it.
bool parallelConnection::Out(uint16_t port, uint8_t value) {
    plat::Out32(port, value);
    return !TimedOut();
}

bool parallelConnection::In(uint16_t port, uint8_t& value) {
    value = plat::Inp32(port);
    return !TimedOut();
}

bool parallelConnection::StartAccess(uint32_t address, uint8_t sizeCode) {
    uint8_t size = 0;
    if (!Out(EppAddressPort, kSizeRegister)) return false;
    if (!In(EppAddressPort, size)) return false;
    // Only the low three bits take sizeCode. For example, a read of 0x2D with code 4 writes back
    // 0x2C.
    if (!Out(EppDataPort, static_cast<uint8_t>((size & 0xF8) | sizeCode))) return false;
    // The address goes least significant byte first: 0x12345678 writes 0x78, 0x56, 0x34, 0x12 into
    // registers 0 to 3.
    for (uint8_t i = 0; i < 4; ++i) {
        if (!Out(EppAddressPort, i)) return false;
        if (!Out(EppDataPort, static_cast<uint8_t>(address >> (8 * i)))) return false;
    }
    // Leaves register 0x07 selected, so the caller's following data-port cycles carry the value.
    return Out(EppAddressPort, kDataRegister);
}

int parallelConnection::ReadDword(uint32_t address, uint32_t* value) {
    if (!StartAccess(address, kSizeDword)) return STATUS_EPP_TIMEOUT;
    *value = 0;
    // Bytes arrive least significant first. A byte whose read timed out is still merged in, so
    // *value may hold a partial result on failure.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        bool ok = In(EppDataPort, b);
        *value |= static_cast<uint32_t>(b) << (8 * i);
        if (!ok) return STATUS_EPP_TIMEOUT;
    }
    return STATUS_OK;
}

int parallelConnection::WriteDword(uint32_t address, uint32_t value) {
    if (!StartAccess(address, kSizeDword)) return STATUS_EPP_TIMEOUT;
    for (int i = 0; i < 4; ++i)
        if (!Out(EppDataPort, static_cast<uint8_t>(value >> (8 * i)))) return STATUS_EPP_TIMEOUT;
    return STATUS_OK;
}

int parallelConnection::ReadByte(uint32_t address, uint8_t* value) {
    if (!StartAccess(address, kSizeByte)) return STATUS_EPP_TIMEOUT;
    return In(EppDataPort, *value) ? STATUS_OK : STATUS_EPP_TIMEOUT;
}

int parallelConnection::WriteByte(uint32_t address, uint8_t value) {
    if (!StartAccess(address, kSizeByte)) return STATUS_EPP_TIMEOUT;
    return Out(EppDataPort, value) ? STATUS_OK : STATUS_EPP_TIMEOUT;
}
