// The main window's manufacturing-region methods: they hand the work to the converter.
#include "src/device/kalvexCore.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgCore.h"

// Stays null until the page's file installs RunMfgSerialDialog; while null, AskMfgSerialNumber
// returns -1 without asking.
MfgSerialDialogFn MfgSerialDialogHook = nullptr;

void kalvexCore::InitMfgTables() {
    // The converter is built once, on first use, and every later call reuses it. Its log callback
    // passes text through "%s", so any percent sign in the text prints as it is.
    if (Mfg) return;
    Mfg = std::make_shared<MfgConverter>(ui_, [this](int kind, const std::string& text) {
        LogMessage(kind, "%s", text.c_str());
    });
}

MfgConverter& kalvexCore::MfgCore() {
    InitMfgTables();
    return *Mfg;
}

int kalvexCore::ValidateMfgImage(const std::string& path) { return MfgCore().ValidateMfgImage(path); }

int kalvexCore::AskMfgSerialNumber(const std::string& current, int maxLen, std::string& serial) {
    if (!MfgSerialDialogHook) return -1;
    return MfgSerialDialogHook(*this, current, maxLen, serial);
}

int kalvexCore::PatchMfgSerialNumber(uint8_t* image, size_t size) {
    return MfgCore().PatchMfgSerialNumber(
        image, size, [this](const std::string&, const std::string& current, int maxLen, std::string& entered) {
            return AskMfgSerialNumber(current, maxLen, entered) == 0;
        });
}

void kalvexCore::MfgConfigTextToBinaryImage() {
    // Clears ConnVerified before each conversion, as ShowMfgRegionPage does.
    ConnVerified = false;
    MfgCore().ConfigTextToBinaryImage(PtrResult.get());
}

void kalvexCore::MfgBinaryImageToConfigText() {
    ConnVerified = false;
    MfgCore().BinaryImageToConfigText(PtrResult.get());
}
