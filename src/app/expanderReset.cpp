// Expander reset by link: the dispatch by link kind, the serial and EPP resets, and the
// Reset Expander commands of the Parallel and Serial menus.
#include "src/device/kalvexCore.h"

namespace {
constexpr const char* kResetFailed = "Reset operation failed !";
constexpr const char* kResetDone = "Reset operation Successful \n";
}  // namespace

int kalvexCore::DispatchReset() {
    switch (LinkKind) {
    case LINK_SERIAL: return ResetExpanderSerial();
    case LINK_INBAND_SSP: return ResetExpanderInband();
    case LINK_EPP: return ResetExpanderEpp();
    case LINK_INBAND_SMP: return ResetExpanderSmp();
    default: return STATUS_FAILED;
    }
}

int kalvexCore::ResetExpanderSerial() {
    int status = ResetArmProcessor();
    if (status != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kResetFailed);
        return status;
    }
    ShowMessageBox(ui_, MSG_INFO, "%s", kResetDone);
    return STATUS_OK;
}

// The key goes to the reset register twice over the parallel port.
int kalvexCore::ResetExpanderEpp() {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    int status = ResetArmProcessor();
    if (status != STATUS_OK) return status;   // already reported
    if (RunArmProcessor(true) != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kResetFailed);
        return STATUS_ARM_ERROR;
    }
    ShowMessageBox(ui_, MSG_INFO, "%s", kResetDone);
    return STATUS_OK;
}

int kalvexCore::ResetOverParallel() {
    ConnVerified = false;
    int status = OpenConnection(0);
    if (status != STATUS_OK) return status;
    if (!CheckConnection()) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", "No Connection Found");
        return STATUS_FAILED;
    }
    return DispatchReset();
}

int kalvexCore::ResetOverSerial() {
    ConnVerified = false;
    int status = OpenConnection(1);
    if (status != STATUS_OK) return status;
    // A link closed by an earlier failed check is opened again; a port that will not
    // open has shown its boxes, and nothing is sent to it.
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    status = PtrConnHandle->Open();
    if (status != STATUS_OK) return status;
    return DispatchReset();
}
