// A serial port wired straight to a bench's console: each command line the program sends
// is carried out at once (sim::SerialConsole::Answer), so that a serial link on the virtual
// clock costs exactly the pauses the link makes, whatever the host's scheduling. The reply
// arrives after the latency the console gives it on the current clock (at once when it is
// 0), in order; as on a real port, a read takes and a purge clears only what has arrived,
// while the rest is still on its way. Like the program's port, a port that is not open
// fails every call but Open, with the system's text for an invalid handle; Close drops
// what had arrived, and what arrives while the port is closed is lost: a reply still on
// its way when the port opens again arrives then.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "sim/SerialConsole.h"

class ConsolePort : public plat::SerialPort {
public:
    explicit ConsolePort(sim::SerialConsole& console) : console_(console) {}
    bool Open(const std::string&) override {
        invalidHandle_ = false;
        inFlight_.TakeDue(plat::CurrentClock().NowMs());
        return open_ = true;
    }
    bool IsOpen() const override { return open_; }
    void Close() override {
        open_ = false;
        rx_.clear();
        line_.clear();
    }
    bool GetCommState(plat::DCB& dcb) override {
        if (!Usable()) return false;
        dcb = dcb_;
        return true;
    }
    bool SetCommState(const plat::DCB& dcb) override {
        if (!Usable()) return false;
        dcb_ = dcb;
        return true;
    }
    bool SetupComm(uint32_t, uint32_t) override { return Usable(); }
    bool SetCommMask(uint32_t) override { return Usable(); }
    bool SetCommTimeouts(const plat::COMMTIMEOUTS&) override { return Usable(); }
    bool PurgeComm(uint32_t flags) override {
        if (!Usable()) return false;
        if (flags & plat::PURGE_RXCLEAR) {
            Arrive();
            rx_.clear();
        }
        return true;
    }
    bool ReadFile(void* buffer, uint32_t size, uint32_t* read) override {
        if (read) *read = 0;
        if (!Usable()) return false;
        Arrive();
        uint32_t got = 0;
        for (auto* p = static_cast<char*>(buffer); got < size && !rx_.empty(); ++got) {
            p[got] = rx_.front();
            rx_.pop_front();
        }
        if (read) *read = got;
        return true;
    }
    bool WriteFile(const void* buffer, uint32_t size, uint32_t* written) override {
        if (written) *written = 0;
        if (!Usable()) return false;
        const auto* p = static_cast<const char*>(buffer);
        for (uint32_t i = 0; i < size; ++i) {
            const char c = char(p[i] & 0x7F);
            if (c != '\r') {
                line_ += c;
                continue;
            }
            uint32_t latency = 0;
            std::string reply = console_.Answer(line_, &latency);
            line_.clear();
            if (latency == 0 && inFlight_.Empty()) {
                rx_.insert(rx_.end(), reply.begin(), reply.end());
                continue;
            }
            inFlight_.Push(plat::CurrentClock().NowMs(), latency, std::move(reply));
        }
        if (written) *written = size;
        return true;
    }
    bool FlushFileBuffers() override { return Usable(); }
    std::string LastErrorText() const override {
        return invalidHandle_ ? "The handle is invalid." : "The operation completed successfully.";
    }

private:
    // A call on a port that is not open fails as the system fails it.
    bool Usable() {
        if (!open_) invalidHandle_ = true;
        return open_;
    }

    // Replies on their way move to the arrived bytes once their time has come.
    void Arrive() {
        if (inFlight_.Empty()) return;
        const std::string arrived = inFlight_.TakeDue(plat::CurrentClock().NowMs());
        rx_.insert(rx_.end(), arrived.begin(), arrived.end());
    }

    sim::SerialConsole& console_;
    bool open_ = false;
    bool invalidHandle_ = false;   // the last failed call's error
    plat::DCB dcb_;
    std::string line_;
    std::deque<char> rx_;   // arrived
    sim::ReplyQueue inFlight_;
};
