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
constexpr uint32_t kSettleStepMs = 5;
constexpr uint64_t kSettleSpans = 4;
// A reply later than this after its command is taken for lost.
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

char SerialConnection::ReadChar() {
    char c = 0;
    uint32_t got = 0;
    if (port_->ReadFile(&c, 1, &got) && got == 1) lastChar_ = c;
    BytesTransferred = got;
    return lastChar_;
}

void SerialConnection::SendCommand(const char* command, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t put = 0;
        port_->WriteFile(&command[i], 1, &put);
        BytesTransferred = put;
    }
}

// One console transaction: send, then read the reply "=", x, d, d, x, x, "%", x,
// resending when the reply is wrong or missing. The byte comes from the reply's digits.
// Every send is owed a reply, and a reply does not say which command it answers. After a
// try won by a resend, replies to the other sends may still be on their way: the line is
// settled before the next command. After a failed try its replies may come at any time
// later: the next try that wins settles the line for as long as the console may have
// taken since that failed try, and, since the reply it took may have been one of those,
// is made once more on the quiet line.
bool SerialConnection::Transaction(const char* command, size_t length, uint8_t* byte) {
    plat::Clock& clock = plat::CurrentClock();
    for (;;) {
        const Try t = TryCommand(command, length, byte);
        if (!t.found) {
            if (!repliesOwed_) owedSinceMs_ = t.firstSendMs;
            repliesOwed_ = true;
            return false;
        }
        if (t.resends == 0 && !repliesOwed_) return true;
        const uint64_t from = repliesOwed_ ? owedSinceMs_ : t.firstSendMs;
        uint64_t quietMs = clock.NowMs() - from;
        if (quietMs > kLongestAnswerMs) quietMs = kLongestAnswerMs;
        if (!SettleLine(quietMs, t.lastSendMs)) {
            if (!repliesOwed_) owedSinceMs_ = t.firstSendMs;
            repliesOwed_ = true;
            return false;
        }
        if (!repliesOwed_) return true;
        repliesOwed_ = false;
    }
}

SerialConnection::Try SerialConnection::TryCommand(const char* command, size_t length, uint8_t* byte) {
    plat::Clock& clock = plat::CurrentClock();
    Try t;
    t.firstSendMs = t.lastSendMs = clock.NowMs();
    SendCommand(command, length);
    plat::Sleep(kSendPauseMs);
    port_->FlushFileBuffers();
    port_->PurgeComm(plat::PURGE_TXCLEAR);
    lastChar_ = 0;
    int polls = 0;
    do {
        char c = ReadChar();
        bool failed = false;
        if (c == '=') {
            ReadChar();
            char hi = ReadChar();
            char lo = ReadChar();
            ReadChar();
            ReadChar();
            char prompt = ReadChar();
            if (prompt == '%' && HexValue(hi) >= 0 && HexValue(lo) >= 0) {
                t.found = true;
                if (byte) *byte = static_cast<uint8_t>(HexValue(hi) << 4 | HexValue(lo));
                ReadChar();
                port_->PurgeComm(plat::PURGE_RXCLEAR | plat::PURGE_TXCLEAR);
            } else {
                failed = true;
            }
        } else if (c == '%' || polls > kMaxPolls) {
            failed = true;
        }
        if (failed && !t.found) {
            ++t.resends;
            port_->PurgeComm(plat::PURGE_RXCLEAR);
            t.lastSendMs = clock.NowMs();
            SendCommand(command, length);
            plat::Sleep(kResendPauseMs);
            port_->FlushFileBuffers();
            port_->PurgeComm(plat::PURGE_TXCLEAR);
            polls = 0;
            lastChar_ = 0;
        }
        ++polls;
    } while (!t.found && t.resends < kMaxResends);
    return t;
}

// Reads away what arrives until nothing has come for longer than quietMs after the last
// send and the last byte. False when the line does not fall quiet within a few such spans:
// what it carries cannot be told from the next command's reply.
bool SerialConnection::SettleLine(uint64_t quietMs, uint64_t lastSendMs) {
    plat::Clock& clock = plat::CurrentClock();
    uint64_t quietFrom = lastSendMs;
    const uint64_t giveUp = lastSendMs + kSettleSpans * quietMs;
    for (;;) {
        char buffer[64];
        uint32_t got = 0;
        bool arrived = false;
        while (port_->ReadFile(buffer, sizeof buffer, &got) && got > 0) arrived = true;
        const uint64_t now = clock.NowMs();
        if (arrived) quietFrom = now;
        if (now > quietFrom + quietMs) return true;
        if (now >= giveUp) return false;
        const uint64_t left = quietFrom + quietMs + 1 - now;
        plat::Sleep(static_cast<uint32_t>(left < kSettleStepMs ? left : kSettleStepMs));
    }
}

bool SerialConnection::PokeRegister(uint8_t reg, uint8_t value) {
    if (!port_->PurgeComm(plat::PURGE_RXCLEAR)) AppendLog(port_->LastErrorText());
    const char command[7] = {'p', ' ', HexDigit(reg & 0xF), ' ', HexDigit(value >> 4),
                             HexDigit(value & 0xF), '\r'};
    bool ok = Transaction(command, sizeof command, nullptr);
    if (!ok) AppendLog("\nSend did not find prompt\n");
    return ok;
}

uint8_t SerialConnection::PeekRegister(uint8_t reg) {
    ReadFailed = false;
    port_->PurgeComm(plat::PURGE_RXCLEAR);
    const char command[4] = {'d', ' ', HexDigit(reg & 0xF), '\r'};
    uint8_t value = 0;
    if (!Transaction(command, sizeof command, &value)) {
        ReadFailed = true;
        AppendLog("\nRead did not find prompt\n");
        return 0;
    }
    return value;
}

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
