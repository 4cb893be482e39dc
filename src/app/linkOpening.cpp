/*
 * Opens the device link for a request number: 0 parallel, 1 serial, 2 SMP. OpenConnection maps the
 * request to a link kind and does nothing when that kind is none or is already current. Otherwise
 * it reads the port setting for that link from the settings file, builds the connection, and
 * replaces the one held. It then records the kind and hands the new link to the flash driver
 * before opening it, and returns whatever the open returns.
 */
#include <cstdlib>
#include <cstring>

#include "platform/Profile.h"
#include "src/app/portDialogs.h"
#include "src/device/FlashDriver.h"
#include "src/device/SMPConnection.h"
#include "src/device/SerialConnection.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"

namespace {
constexpr uint16_t kDefaultLptBase = 0x378;

// "0x378", "278", "0x3BC": hexadecimal with or without the prefix; anything else 0x378.
uint16_t LptBaseOrDefault(const std::string& text) {
    // For example, "0x3BC" gives 0x3BC, while "zz" and "12345" (larger than 0xFFFF) both give
    // 0x378.
    uint16_t base = kDefaultLptBase;
    return ParseLptBase(text, &base) ? base : kDefaultLptBase;
}

uint8_t KindOfRequest(int request) {
    switch (request) {
    case 0: return LINK_EPP;
    case 1: return LINK_SERIAL;
    case 2: return LINK_INBAND_SMP;
    default: return LINK_NONE;
    }
}
}  // namespace

std::unique_ptr<CIOConnection> kalvexCore::MakeConnection(int request, uint16_t lptBase,
                                                          const std::string& portName) {
    switch (request) {
    case 0: return std::make_unique<parallelConnection>(lptBase);
    case 1: return std::make_unique<SerialConnection>(portName, ui_);
    case 2: return std::make_unique<SMPConnection>(ui_);
    default: return nullptr;
    }
}

int kalvexCore::OpenConnection(int request) {
    uint8_t kind = KindOfRequest(request);
    // Any request other than 0 to 2 returns success without opening anything.
    if (kind == LINK_NONE) return STATUS_OK;
    if (LinkKind == kind) return STATUS_OK;

    const std::string settings = plat::LocalPath(SETTINGS_FILE);
    uint16_t lptBase = kDefaultLptBase;
    std::string portName;
    // Only the setting for the requested link is read. The serial name is limited to 64
    // characters.
    if (request == 0)
        lptBase = LptBaseOrDefault(plat::GetProfileString("LPT", "LPT_BASE", "0x378", settings.c_str()));
    else if (request == 1)
        portName = plat::GetProfileString("SERIAL", "SERIAL_PORT_NAME", "COM1", settings.c_str(), 64);

    std::unique_ptr<CIOConnection> link = MakeConnection(request, lptBase, portName);
    if (!link) return STATUS_FAILED;
    // The previous connection is released here, before the new one has been opened.
    PtrConnHandle = std::move(link);
    LinkKind = kind;
    OnConnectionChanged(PtrConnHandle.get());
    return PtrConnHandle->Open();
}

void kalvexCore::OnConnectionChanged(CIOConnection* link) { FlashSetConnection(link); }
