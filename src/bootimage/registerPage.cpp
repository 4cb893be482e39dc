// Register read/write page: one ReadDword or WriteDword of the current link per button.
#include <cstdio>

#include "src/device/kalvexCore.h"

namespace {
std::string Hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}
}  // namespace

void kalvexCore::ReadRegister(const std::string& addressText) {
    ConnVerified = false;
    uint32_t address = 0;
    if (!ParseHexDwordEntry(addressText, &address)) {
        kx::ShowPlainMessage(*ui_, HexEntryRefusal("Address"));
        return;
    }
    if (address % 4 != 0) {
        kx::ShowPlainMessage(*ui_, "Invalid Hex Address\nThe Hex Address should be divisible by 4\n");
        return;
    }
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    uint32_t value = 0;
    if (PtrConnHandle->ReadDword(address, &value) != 0 || !ConsoleStillAnswers()) {
        if (PtrTextCtrl) PtrTextCtrl->AppendText("COMMUNICATION ERROR\n");
        return;
    }
    if (PtrResult) PtrResult->AppendText(addressText + ": " + Hex8(value) + "\n");
}

void kalvexCore::WriteRegister(const std::string& addressText, const std::string& valueText) {
    ConnVerified = false;
    uint32_t address = 0, value = 0;
    if (!ParseHexDwordEntry(addressText, &address)) {
        kx::ShowPlainMessage(*ui_, HexEntryRefusal("Address"));
        return;
    }
    if (!ParseHexDwordEntry(valueText, &value)) {
        kx::ShowPlainMessage(*ui_, HexEntryRefusal("Value"));
        return;
    }
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    auto log = [this](const char* text) {
        if (PtrTextCtrl) PtrTextCtrl->AppendText(text);
    };
    bool written = PtrConnHandle->WriteDword(address, value) == 0;
    log("Value Written, Reading back\n");
    uint32_t readBack = 0;
    // Over the console a read-back that got no answer gives all ones, which a write of all
    // ones would take for verified: the link is checked again before it counts.
    bool read = PtrConnHandle->ReadDword(address, &readBack) == 0 && ConsoleStillAnswers();
    log(read && readBack == value ? "Value Written is verified OK\n" : "Verification failed\n");
    if (!written || !read) {
        log("COMMUNICATION ERROR\n");
        return;
    }
    if (PtrResult) PtrResult->AppendText(addressText + ": New Value " + Hex8(readBack) + "\n");
}
