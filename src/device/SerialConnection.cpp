#include "src/device/SerialConnection.h"

#include <functional>

#include "platform/Clock.h"
#include "src/device/Seeprom.h"
#include "src/device/cmnUtil.h"

namespace {
constexpr int kConfigureTries = 20;
constexpr uint32_t kConfigurePauseMs = 500;
constexpr uint32_t kSendPauseMs = 15;
constexpr uint32_t kResendPauseMs = 30;
constexpr int kMaxPolls = 70;
constexpr int kMaxResends = 10;
constexpr uint8_t kStrobeRegister = 12;
constexpr size_t kMaxPortName = 63;
constexpr int kAllOnesRunChecked = 64;
constexpr uint32_t kClearStepMs = 5;
// The console answers a command within this time; a reply not there by then was lost.
constexpr uint64_t kLongestAnswerMs = 3000;

char HexDigit(unsigned v) { return static_cast<char>(v < 10 ? v + 0x30 : v + 0x57); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

SerialConnection::SerialConnection(const std::string& portName, kx::UserInterface* ui,
                                   std::unique_ptr<plat::SerialPort> port)
    : PortName(portName.substr(0, kMaxPortName)), ui_(ui), port_(std::move(port)) {
    if (!port_) port_ = std::make_unique<plat::SerialPort>();
}

SerialConnection::~SerialConnection() { Close(); }

void SerialConnection::ShowError(const std::string& text) {
    if (ui_) kx::ShowPlainMessage(*ui_, text, "Application Error");
}

int SerialConnection::Open() {
    if (IsOpen) return STATUS_OK;
    allOnesRun_ = 0;
    busSilent_ = false;
    if (!port_->Open(PortName)) {
        ShowError("\nERROR: Failed opening serial connection.Try again\n");
        ShowError(port_->LastErrorText());
        return STATUS_FAILED;
    }
    plat::DCB dcb;
    auto readState = [&] { return port_->GetCommState(dcb); };
    auto writeState = [&] {
        dcb.BaudRate = 19200;
        dcb.ByteSize = 7;
        dcb.Parity = plat::MARKPARITY;
        dcb.StopBits = plat::ONESTOPBIT;
        dcb.EofChar = '%';
        dcb.XonLim = 80;
        dcb.XoffLim = 200;
        return port_->SetCommState(dcb);
    };
    auto buffers = [&] { return port_->SetupComm(8192, 8192); };
    auto mask = [&] { return port_->SetCommMask(plat::EV_RXCHAR | plat::EV_TXEMPTY); };
    auto timeouts = [&] {
        plat::COMMTIMEOUTS t;
        t.ReadIntervalTimeout = plat::MAXDWORD;
        return port_->SetCommTimeouts(t);
    };
    auto purge = [&] {
        IsOpen = true;
        return port_->PurgeComm(plat::PURGE_RXCLEAR | plat::PURGE_TXCLEAR);
    };
    std::function<bool()> steps[] = {readState, writeState, buffers, mask, timeouts, purge};
    for (auto& step : steps) {
        bool done = false;
        for (int attempt = 0; attempt < kConfigureTries && !done; ++attempt) {
            done = step();
            if (!done) plat::Sleep(kConfigurePauseMs);
        }
        if (!done) {
            ShowError("\nERROR: Failed to configure serial connection\n");
            ShowError(port_->LastErrorText());
            IsOpen = false;
            port_->Close();
            return STATUS_FAILED;
        }
    }
    return STATUS_OK;
}

void SerialConnection::Close() {
    if (IsOpen || port_->IsOpen()) port_->Close();
    IsOpen = false;
}

void SerialConnection::AppendLog(const std::string& text) {
    if (PtrLogWindow) PtrLogWindow->AppendText(text);
}

void SerialConnection::SendCommand(const char* command, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t put = 0;
        port_->WriteFile(&command[i], 1, &put);
        BytesTransferred = put;
    }
    ++owed_;
    lastSendMs_ = plat::CurrentClock().NowMs();
}

// One character of what the console sends. A reply is "=", a blank, the byte as two hex
// digits, CR, LF, the prompt "%" and a blank; an echo or noise before the "=" is passed
// over. Each reply is counted where it begins: at its "=", or at a "%" that comes alone,
// so that a reply cut short or garbled is counted once as well.
SerialConnection::Arrival SerialConnection::Take(char c, uint8_t* byte) {
    constexpr size_t kReplyText = 5;   // " dd\r\n"
    if (c == '=') {
        if (owed_ > 0) --owed_;
        const bool cutShort = inReply_;
        inReply_ = true;
        replyText_.clear();
        return cutShort ? Arrival::BadReply : Arrival::None;
    }
    if (!inReply_) {
        if (c != '%') return Arrival::None;
        if (owed_ > 0) --owed_;
        return Arrival::BadReply;
    }
    if (c != '%') {
        replyText_ += c;
        if (replyText_.size() <= kReplyText) return Arrival::None;
        inReply_ = false;
        return Arrival::BadReply;
    }
    inReply_ = false;
    const int hi = replyText_.size() == kReplyText ? HexValue(replyText_[1]) : -1;
    const int lo = replyText_.size() == kReplyText ? HexValue(replyText_[2]) : -1;
    if (hi < 0 || lo < 0) return Arrival::BadReply;
    if (byte) *byte = static_cast<uint8_t>(hi << 4 | lo);
    return Arrival::Reply;
}

// Reads what has arrived up to the first whole reply (or one that is not a reply).
SerialConnection::Arrival SerialConnection::NextArrival(uint8_t* byte) {
    for (;;) {
        char c = 0;
        uint32_t got = 0;
        if (!port_->ReadFile(&c, 1, &got) || got != 1) return Arrival::None;
        BytesTransferred = got;
        const Arrival a = Take(static_cast<char>(c & 0x7F), byte);
        if (a != Arrival::None) return a;
    }
}

// Reads away what has arrived, counting the replies in it; false when the port failed a read.
bool SerialConnection::ReadAway() {
    for (;;) {
        char buffer[64];
        uint32_t got = 0;
        if (!port_->ReadFile(buffer, sizeof buffer, &got)) return false;
        if (got == 0) return true;
        for (uint32_t i = 0; i < got; ++i) Take(static_cast<char>(buffer[i] & 0x7F), nullptr);
    }
}

// Waits until every reply owed to an earlier send has come, or can no longer come: the
// console answers a command within kLongestAnswerMs, so a reply not there by then after
// the latest send was lost. The line then carries nothing that a new command could take
// for its own reply. False when the port failed a read.
bool SerialConnection::ClearLine() {
    plat::Clock& clock = plat::CurrentClock();
    bool read = true;
    for (;;) {
        read = ReadAway() && read;
        const uint64_t now = clock.NowMs();
        if (owed_ == 0 || now > lastSendMs_ + kLongestAnswerMs) break;
        const uint64_t left = lastSendMs_ + kLongestAnswerMs + 1 - now;
        plat::Sleep(static_cast<uint32_t>(left < kClearStepMs ? left : kClearStepMs));
    }
    owed_ = 0;
    inReply_ = false;
    return read;
}

// One console transaction: send, then read the reply, resending when the reply is wrong
// or missing; the byte comes from the reply's digits. A reply does not say which send it
// answers, but the replies come in the order of the sends: once the line is clear of
// replies owed to earlier commands, every reply is one to this command's sends, and each
// gives the same byte. The replies owed to its other sends are waited for by the next
// transaction, as are those of a transaction that failed.
bool SerialConnection::Transaction(const char* command, size_t length, uint8_t* byte, bool reportLine) {
    if (!ClearLine() && reportLine) AppendLog(port_->LastErrorText());
    SendCommand(command, length);
    plat::Sleep(kSendPauseMs);
    port_->FlushFileBuffers();
    port_->PurgeComm(plat::PURGE_TXCLEAR);
    int resends = 0;
    int polls = 0;
    for (;;) {
        const Arrival a = NextArrival(byte);
        if (a == Arrival::Reply) {
            ReadAway();
            return true;
        }
        if (a == Arrival::BadReply || ++polls > kMaxPolls) {
            ++resends;
            SendCommand(command, length);
            plat::Sleep(kResendPauseMs);
            port_->FlushFileBuffers();
            port_->PurgeComm(plat::PURGE_TXCLEAR);
            polls = 0;
            // The last resend's reply is not waited for: the try ends with it.
            if (resends == kMaxResends) return false;
        }
    }
}

bool SerialConnection::PokeRegister(uint8_t reg, uint8_t value) {
    const char command[7] = {'p', ' ', HexDigit(reg & 0xF), ' ', HexDigit(value >> 4),
                             HexDigit(value & 0xF), '\r'};
    bool ok = Transaction(command, sizeof command, nullptr, true);
    if (!ok) AppendLog("\nSend did not find prompt\n");
    return ok;
}

uint8_t SerialConnection::PeekRegister(uint8_t reg) {
    ReadFailed = false;
    const char command[4] = {'d', ' ', HexDigit(reg & 0xF), '\r'};
    uint8_t value = 0;
    if (!Transaction(command, sizeof command, &value, false)) {
        ReadFailed = true;
        AppendLog("\nRead did not find prompt\n");
        return 0;
    }
    return value;
}

// The accesses. Each stops at its first failed transaction: a poke that got no reply may or
// may not have been carried out, and a strobe after it would make an access with whatever
// the bridge then holds. A resend within a transaction sets the same byte again, and a
// strobe poke of 0 resent finds register 12 at 0 already: no resend makes an access twice.
bool SerialConnection::SetAddress(uint32_t address) {
    for (uint8_t i = 0; i < 4; ++i)
        if (!PokeRegister(i, static_cast<uint8_t>(address >> (8 * i)))) return false;
    return true;
}

bool SerialConnection::Strobe() {
    return PokeRegister(kStrobeRegister, 1) && PokeRegister(kStrobeRegister, 0);
}

int SerialConnection::WriteDword(uint32_t address, uint32_t value) {
    if (!SetAddress(address | ADDR_FLAG_WRITE)) return STATUS_FAILED;
    for (uint8_t i = 0; i < 4; ++i)
        if (!PokeRegister(static_cast<uint8_t>(4 + i), static_cast<uint8_t>(value >> (8 * i))))
            return STATUS_FAILED;
    return Strobe() ? STATUS_OK : STATUS_FAILED;
}

int SerialConnection::PeekData(uint32_t* value) {
    uint32_t v = 0;
    for (int reg = 7; reg >= 4; --reg) {
        uint8_t b = PeekRegister(static_cast<uint8_t>(reg));
        if (ReadFailed) return STATUS_FAILED;
        v = (v << 8) | b;
    }
    *value = v;
    return STATUS_OK;
}

// The reset vector, which never reads all ones, read over the bridge (once more when it
// gives all ones). The bridge holds its address afterwards.
bool SerialConnection::BusAnswers() {
    uint32_t word = 0;
    if (!SetAddress(ARM_RESET_VECTOR_ADDR) || !Strobe() || PeekData(&word) != 0) return false;
    if (word == 0xFFFFFFFF && (!Strobe() || PeekData(&word) != 0)) return false;
    for (uint32_t w : ARM_RESET_VECTOR_WORDS)
        if (word == w) return true;
    return false;
}

// A value read twice as all ones: every 64th of a run is taken only once the bus answers
// the reset-vector read, and after a failed one every such value until one succeeds.
bool SerialConnection::AllOnesTaken() {
    if (!busSilent_ && ++allOnesRun_ < kAllOnesRunChecked) return true;
    allOnesRun_ = 0;
    busSilent_ = !BusAnswers();
    return !busSilent_;
}

void SerialConnection::Answered() {
    allOnesRun_ = 0;
    busSilent_ = false;
}

// A read once more needs no new address: the bridge still holds it, and a strobe makes the
// access again.
int SerialConnection::ReadDword(uint32_t address, uint32_t* value) {
    if (!SetAddress(address & ~ADDR_FLAG_WRITE) || !Strobe()) return STATUS_FAILED;
    uint32_t v = 0;
    if (int st = PeekData(&v)) return st;
    if (v == 0xFFFFFFFF && !ReadTakesData(address)) {
        if (!Strobe() || PeekData(&v) != 0) return STATUS_FAILED;
        if (v == 0xFFFFFFFF && !AllOnesTaken()) return STATUS_FAILED;
    }
    if (v != 0xFFFFFFFF) Answered();
    *value = v;
    return STATUS_OK;
}

int SerialConnection::WriteByte(uint32_t address, uint8_t value) {
    if (!SetAddress(address | ADDR_FLAG_WRITE | ADDR_FLAG_BYTE)) return STATUS_FAILED;
    if (!PokeRegister(4, value)) return STATUS_FAILED;
    return Strobe() ? STATUS_OK : STATUS_FAILED;
}

// The bridge reads the whole dword: all ones in the byte's lane may be no answer.
int SerialConnection::ReadByte(uint32_t address, uint8_t* value) {
    if (!SetAddress(address & ~ADDR_FLAG_WRITE) || !Strobe()) return STATUS_FAILED;
    const uint8_t lane = static_cast<uint8_t>(4 + (address & 3));
    uint8_t b = PeekRegister(lane);
    if (ReadFailed) return STATUS_FAILED;
    if (b == 0xFF && !ReadTakesData(address)) {
        if (!Strobe()) return STATUS_FAILED;
        b = PeekRegister(lane);
        if (ReadFailed) return STATUS_FAILED;
        if (b == 0xFF && !AllOnesTaken()) return STATUS_FAILED;
    }
    if (b != 0xFF) Answered();
    *value = b;
    return STATUS_OK;
}
