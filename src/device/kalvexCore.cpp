/*
 * Holds the device logic shared by every link: bounded text formatting, message boxes whose
 * caption and buttons follow the kind, the page log, the ARM processor's run, halt and reset with
 * read-back, the flash reset, the ISTWI address read, the connection check against the reset
 * vector, and hex entry parsing. Operations go through PtrConnHandle and the interface given at
 * construction. ConnVerified caches a passed connection check until ConsoleStillAnswers clears it.
 * The processor and flash operations report a failure both in a box and in the log.
 */
#include "src/device/kalvexCore.h"

#include "platform/Clock.h"
#include "src/device/FlashDriver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string CardType = "SAS";

// vsnprintf returns the length the full text would have, so the string is cut to the smaller of
// that length and limit. With limit 511, a 600-character result keeps 511 characters; an encoding
// error gives an empty string.
std::string FormatText(int limit, const char* format, va_list args) {
    std::string text(static_cast<size_t>(limit) + 1, '\0');
    int n = std::vsnprintf(text.data(), text.size(), format, args);
    if (n < 0) n = 0;
    text.resize(static_cast<size_t>(n < limit ? n : limit));
    return text;
}

kx::BoxRequest MessageBoxRequest(int kind, const std::string& text) {
    kx::BoxRequest r;
    r.text = text;
    r.centre = true;
    switch (kind) {
    case MSG_ERROR:
        r.caption = "Application Error"; r.buttons = kx::BoxButtons::Ok; r.icon = kx::BoxIcon::Error;
        break;
    case MSG_WARNING:
        r.caption = "Application Warning"; r.buttons = kx::BoxButtons::OkCancel;
        r.icon = kx::BoxIcon::Exclamation;
        break;
    case MSG_CONFIRM:
        r.caption = "Confirm Operation"; r.buttons = kx::BoxButtons::YesNo; r.icon = kx::BoxIcon::Question;
        break;
    case MSG_INFO:
        r.caption = "Kalvex"; r.buttons = kx::BoxButtons::Ok; r.icon = kx::BoxIcon::Information;
        break;
    case MSG_ERROR_CONFIRM:
        r.caption = "Application Error"; r.buttons = kx::BoxButtons::YesNo; r.icon = kx::BoxIcon::Error;
        break;
    case MSG_SUCCESS_CONFIRM:
        r.caption = "Operation Successful"; r.buttons = kx::BoxButtons::YesNo;
        r.icon = kx::BoxIcon::Question;
        break;
    default:
        r.caption = "Kalvex"; r.buttons = kx::BoxButtons::Ok; r.icon = kx::BoxIcon::None;
        r.centre = false;
        break;
    }
    return r;
}

int ShowMessageBox(kx::UserInterface* parent, int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(MESSAGE_TEXT_LIMIT, format, args);
    va_end(args);
    // With no interface nothing is shown, and every kind answers as if OK were pressed, even a
    // confirmation.
    if (!parent) return MSGBOX_OK;
    kx::BoxRequest r = MessageBoxRequest(kind, text);
    // Caption and text are translated after formatting, so a catalogue entry must match the
    // finished text, not the format.
    r.caption = parent->Translate(r.caption);
    r.text = parent->Translate(r.text);
    kx::BoxAnswer a = parent->ShowBox(r);
    // Only a warning can be cancelled; the three yes/no kinds give MSGBOX_NO for any answer but
    // Yes.
    switch (kind) {
    case MSG_WARNING:
        return a == kx::BoxAnswer::Cancel ? MSGBOX_CANCEL : MSGBOX_OK;
    case MSG_CONFIRM:
    case MSG_ERROR_CONFIRM:
    case MSG_SUCCESS_CONFIRM:
        return a == kx::BoxAnswer::Yes ? MSGBOX_YES : MSGBOX_NO;
    default:
        return MSGBOX_OK;
    }
}

// A missing interface ends the program here, so ui_ is never null once the object exists.
kalvexCore::kalvexCore(kx::UserInterface* ui) : ui_(ui) { KX_ASSERT_NOT_NULL(ui_); }

kalvexCore::~kalvexCore() {
    // The flash driver must not keep a link that goes with this object.
    if (PtrConnHandle && FlashConnection == PtrConnHandle.get()) FlashSetConnection(nullptr);
    // In the same way, the flash driver's log reference is dropped only if it still points at this
    // object's text window.
    if (FlashLogCtrlRef == &PtrTextCtrl) FlashLogCtrlRef = nullptr;
}

void kalvexCore::LogMessage(int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(MESSAGE_TEXT_LIMIT, format, args);
    va_end(args);
    if (!PtrTextCtrl) {
        ShowMessageBox(ui_, MSG_ERROR, "Log can not be written !!");
        return;
    }
    const char* prefix = nullptr;
    const char* trailer = "";
    switch (kind) {
    case LOG_ERROR: prefix = "ERROR: "; trailer = "\nOperation terminated\n"; break;
    case LOG_WARNING: prefix = "WARNING: "; trailer = "\nPlease check the system\n"; break;
    case LOG_INFO: prefix = "INFO: "; break;
    default: break;
    }
    // Error, warning and info lines get their prefix as a separate append, then a newline and the
    // kind's trailer. The result is cut to MESSAGE_TEXT_LIMIT again because the trailer can push
    // it past. Plain lines go out as given.
    if (prefix) {
        text += '\n';
        text += trailer;
        if (text.size() > static_cast<size_t>(MESSAGE_TEXT_LIMIT)) text.resize(MESSAGE_TEXT_LIMIT);
        PtrTextCtrl->AppendText(prefix);
    }
    PtrTextCtrl->AppendText(text);
}

void kalvexCore::ClearLog() {
    if (!PtrTextCtrl) {
        ShowMessageBox(ui_, MSG_ERROR, "Log entries can't be cleared !!");
        return;
    }
    PtrTextCtrl->Clear();
}

void kalvexCore::ReportNoMemory(int bytes) {
    ShowMessageBox(ui_, MSG_ERROR, "Could not get %d bytes of memory.\n\n", bytes);
    LogMessage(LOG_ERROR, "Could not get %d bytes of memory.\n\n", bytes);
}

namespace {
constexpr const char* kStartFailed = "Failed to start the Expander on board ARM Processor.\n\n";
constexpr const char* kStopFailed = "Failed to stop the Expander on board ARM Processor.\n\n";
constexpr const char* kResetFailed = "Failed to Reset the Expander on board ARM Processor.\n\n";
constexpr const char* kFlashResetFailed = "Failed to reset on board Flash.\n\n";
}  // namespace

int kalvexCore::SetArmRunState(ArmRequest request) {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // The register-bridge links read the run-control byte back; the console gives no
    // status for a write. The SMP link's status is the expander's own answer to it.
    const bool readBack = LinkKind == LINK_EPP || LinkKind == LINK_SERIAL;
    // Only read-back links retry; the SMP link makes a single write and trusts its status.
    const int tries = readBack ? ARM_RUN_TRIES : 1;
    // A reset also expects the running state, 1, when the state is read back.
    const uint8_t wanted = request == ArmRequest::Halt ? 0 : 1;
    int seen = -1;   // the state last read back after the last write; -1 none
    for (int attempt = 0; attempt < tries; ++attempt) {
        seen = -1;
        const int st = request == ArmRequest::Reset ? PtrConnHandle->WriteDword(ARM_RESET_REG, ARM_RESET_KEY)
                                                    : PtrConnHandle->WriteByte(ARM_RUN_CONTROL_ADDR, wanted);
        // A failed write goes straight to the next attempt without any read-back.
        if (st != 0) continue;
        if (!readBack) return STATUS_OK;
        // 1 running, 0 halted: the other one means the write did not take. No answer (over
        // the console all ones): the processor may be restarting, so ask again a moment later.
        for (int read = 0; read < ARM_RUN_STATE_READS; ++read) {
            uint8_t state = 0xFF;
            // A state above 1 counts as no answer and is followed by a wait of
            // ARM_RUN_STATE_WAIT_MS. With three reads per write and three writes, there are at
            // most nine reads.
            if (PtrConnHandle->ReadByte(ARM_RUN_CONTROL_ADDR, &state) == 0 && state <= 1) {
                if (state == wanted) return STATUS_OK;
                seen = state;
                break;
            }
            plat::Sleep(ARM_RUN_STATE_WAIT_MS);
        }
    }
    // A halt not seen to fail may have taken: the processor is run again, so that the
    // operation that gives up here does not leave it halted.
    if (request == ArmRequest::Halt && readBack && seen != 1) SetArmRunState(ArmRequest::Run);
    return STATUS_ARM_ERROR;
}

// Start, stop and reset differ only in the request and the failure text; each turns any failure
// into STATUS_ARM_ERROR.
int kalvexCore::StartArmProcessor() {
    if (SetArmRunState(ArmRequest::Run) != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kStartFailed);
        LogMessage(LOG_ERROR, "%s", kStartFailed);
        return STATUS_ARM_ERROR;
    }
    return STATUS_OK;
}

int kalvexCore::StopArmProcessor() {
    if (SetArmRunState(ArmRequest::Halt) != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kStopFailed);
        LogMessage(LOG_ERROR, "%s", kStopFailed);
        return STATUS_ARM_ERROR;
    }
    return STATUS_OK;
}

int kalvexCore::ResetArmProcessor() {
    if (SetArmRunState(ArmRequest::Reset) != STATUS_OK) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kResetFailed);
        LogMessage(LOG_ERROR, "%s", kResetFailed);
        return STATUS_ARM_ERROR;
    }
    return STATUS_OK;
}

int kalvexCore::ResetFlash(uint32_t flashOffset) {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // A single byte write at the flash window base plus the offset. There is no read-back, so only
    // the link's write status is checked.
    if (PtrConnHandle->WriteByte(FLASH_WINDOW_BASE + flashOffset, 0xF0) != 0) {
        ShowMessageBox(ui_, MSG_ERROR, "%s", kFlashResetFailed);
        LogMessage(LOG_ERROR, "%s", kFlashResetFailed);
        return STATUS_FLASH_ERROR;
    }
    return STATUS_OK;
}

int kalvexCore::GetIstwiAddress(uint8_t* address) {
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // Only the address bits 3:2 of the register can be set. A word with any other bit set
    // got no answer (all ones over the serial console): it is read again, a few times.
    constexpr uint32_t kAddressBits = 0x0C;
    constexpr int kReads = 5;
    // Example: a word of 0x08 gives address 2. A word of 0xFFFFFFFF has bits outside 0x0C and is
    // read again, up to five reads, after which the read fails. A link error stops the loop at
    // once.
    for (int read = 0; read < kReads; ++read) {
        uint32_t word = 0;
        if (PtrConnHandle->ReadDword(ISTWI_ADDRESS_REG, &word) != 0) return STATUS_ISTWI_ERROR;
        if ((word & ~kAddressBits) != 0) continue;
        *address = static_cast<uint8_t>((word >> 2) & 3);
        return STATUS_OK;
    }
    return STATUS_ISTWI_ERROR;
}

bool kalvexCore::CheckConnection() {
    // A connection once verified is not checked again until ConsoleStillAnswers clears the flag.
    if (ConnVerified) return true;
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    // The console's link may still hold the silence of a bus that stopped answering in an
    // earlier read: the check reads the reset vector afresh, so that a bus that gives all
    // ones behind a console that answers is a wrong target, not a missing cable.
    PtrConnHandle->ForgetEarlierReads();
    uint32_t word = 0;
    bool read = false;
    // Up to five reads, stopping at the first that succeeds; only the last word read is compared.
    for (int i = 0; i < 5 && !read; ++i) read = PtrConnHandle->ReadDword(ARM_RESET_VECTOR_ADDR, &word) == 0;
    bool ok = false;
    // A link that never read counts as a cabling fault, with advice that depends on the link kind.
    // A read that matches none of the three reset-vector words counts as a wrong target.
    if (!read) {
        if (LinkKind == LINK_EPP)
            ShowMessageBox(ui_, MSG_ERROR, "%s",
                           "Could not connect to the Expander\n\n1. Check Parallel Port is in EPP mode\n"
                           "2. Your LPT port is connected to the Expander via straight cable\n"
                           "3. Parallel cable is disconnected\n");
        else
            ShowMessageBox(ui_, MSG_ERROR, "%s",
                           "Could not connect to the Expander\n\n1. Check Serial Port device configuration\n"
                           "2. Your Serial port is connected to the Expander via straight cable\n"
                           "3. Serial cable is disconnected\n");
        LogMessage(LOG_ERROR, "No connection to Expander!!!....\n");
    } else {
        for (uint32_t w : ARM_RESET_VECTOR_WORDS) ok = ok || w == word;
        if (!ok) {
            ShowMessageBox(ui_, MSG_ERROR, "%s",
                           "Wrong Target\nConnection to the Expander could not be established\n");
            LogMessage(LOG_ERROR, "No connection to Expander!!!....\n");
        }
    }
    if (ok) {
        ConnVerified = true;
    } else {
        // Any failed check closes the link.
        PtrConnHandle->Close();
    }
    return ok;
}

bool kalvexCore::ConsoleStillAnswers() {
    // Other links are not checked again. For the console, the cached result is dropped and the
    // reset vector is read afresh.
    if (LinkKind != LINK_SERIAL) return true;
    ConnVerified = false;
    return CheckConnection();
}

// Leading blanks and one 0x prefix are skipped, then hex digits are read until the first other
// character, and nothing is refused. With more than eight digits only the last eight remain:
// "123456789" gives 0x23456789, and "zz" gives 0.
uint32_t ParseHexEntry(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return value;
}

// Stricter than ParseHexEntry: blanks are trimmed at both ends, the digits after an optional 0x
// must number 1 to 8 and all be hex, and value is written only on success. " 0x1F " gives 0x1F,
// while "0x" and "12 34" are refused.
bool ParseHexDwordEntry(const std::string& text, uint32_t* value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    if (end - begin >= 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) begin += 2;
    if (end == begin || end - begin > 8) return false;
    uint32_t v = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return false;
        v = (v << 4) | d;
    }
    if (value) *value = v;
    return true;
}

std::string HexEntryRefusal(const std::string& name) {
    return "Invalid Hex " + name + "\nThe Hex " + name + " should be 1 to 8 hex digits\n";
}
