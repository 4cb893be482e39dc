/*
 * These tests drive a SerialConsole through the slave side of its pseudo-terminal and check its
 * state through its own accessors. A line "p r vv" writes console register r, and "d r" reads it.
 * Both are answered "= vv\r\n% ". Registers 0 to 3 hold a bus address with the write and byte
 * flags in its top byte, and registers 4 to 7 hold the data. A fall of register 12 from 1 to 0
 * makes one Expander access. The tests also cover malformed lines, reply faults, a dead console,
 * reply latency on the virtual clock, seeded latency spreads and plans, echo, and the port's
 * listing in the serial-comm registry key.
 */
#include "sim/SerialConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "sim/Expander.h"

namespace {

using sim::BusAccess;
using sim::Expander;
using sim::SerialConsole;

// The program's end of the line: the pseudo-terminal's slave side, raw.
class Terminal {
public:
    explicit Terminal(const std::string& path) {
        // Non-blocking, so reads return at once and Receive does the waiting. O_NOCTTY keeps the
        // pty from becoming a controlling terminal. Raw mode passes bytes unchanged, including
        // '\r' and the high-bit characters one test sends.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Terminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void Send(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            // Partial writes are continued. EINTR and EAGAIN are retried, and any other error ends
            // the send silently.
            const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) return;
        }
    }
    // Reads until `count` characters arrived; gives up after a few seconds of real time
    // (a guard against hanging, not a timing).
    std::string Receive(size_t count) {
        std::string out;
        // Only 100 ms polls that found nothing count as waits, so the guard is about 5 s. Reads
        // are capped at the missing count, so later replies stay on the line.
        for (int waits = 0; out.size() < count && waits < 50;) {
            char buf[64];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) ++waits;
        }
        return out;
    }

    // What is there to read now, without waiting.
    std::string ReadNow() {
        std::string out;
        char buf[64];
        // The loop stops when read returns 0 or fails with EAGAIN, meaning nothing is left.
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int fd_ = -1;
};

// Ok(0x3c) gives "= 3c\r\n% ", always 8 characters with lowercase hex.
std::string Ok(uint8_t v) {
    const char* hex = "0123456789abcdef";
    return std::string("= ") + hex[v >> 4] + hex[v & 0xF] + "\r\n% ";
}

class SerialConsoleTest : public ::testing::Test {
protected:
    // term is declared after console and opens console.SlavePath(), so the console's pty must
    // exist first.
    void SetUp() override {
        ASSERT_TRUE(console.IsOpen());
        ASSERT_TRUE(term.ok());
    }
    // Sends a command and returns the reply of a well-formed command (8 characters).
    std::string Command(const std::string& cmd) {
        term.Send(cmd + "\r");
        // A line that gets no reply makes this return "" after Receive's guard runs out.
        return term.Receive(8);
    }
    void Poke(unsigned reg, uint8_t v) {
        char cmd[16];
        // Register and value are lowercase hex; Poke(12, 1) sends "p c 01".
        std::snprintf(cmd, sizeof cmd, "p %x %02x", reg, v);
        ASSERT_EQ(Command(cmd), Ok(v)) << cmd;
    }
    uint8_t Peek(unsigned reg) {
        char cmd[8];
        std::snprintf(cmd, sizeof cmd, "d %x", reg);
        const std::string r = Command(cmd);
        EXPECT_EQ(r.size(), 8u);
        // The reply's hex digits are characters 2 and 3; a short reply yields 0 after the failed
        // check.
        return r.size() == 8 ? static_cast<uint8_t>(std::stoul(r.substr(2, 2), nullptr, 16)) : 0;
    }
    void SetAddress(uint32_t a) {
        // Least significant byte first, into registers 0 to 3.
        for (unsigned i = 0; i < 4; ++i) Poke(i, static_cast<uint8_t>(a >> (8 * i)));
    }
    void Strobe() {
        Poke(12, 1);
        Poke(12, 0);
    }

    Expander expander;
    SerialConsole console{expander, ""};
    Terminal term{console.SlavePath()};
};

TEST_F(SerialConsoleTest, DwordWriteByPokesAndStrobe) {
    SetAddress(0xC0040020 | SerialConsole::kAddrFlagWrite);
    // The write flag sits in the address's top byte, so register 3 reads 0xC1, while the bus
    // address excludes it.
    EXPECT_EQ(console.Register(3), 0xC1);
    const uint32_t value = 0x12345678;
    for (unsigned i = 0; i < 4; ++i) Poke(4 + i, static_cast<uint8_t>(value >> (8 * i)));
    EXPECT_TRUE(expander.Accesses().empty()) << "nothing before the strobe";
    Strobe();
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Write);
    EXPECT_EQ(acc[0].address, 0xC0040020u) << "the flag bit is not part of the bus address";
    EXPECT_EQ(acc[0].size, 4u);
    EXPECT_EQ(acc[0].value, value);
    EXPECT_EQ(console.Strobes(), 1u);
    const auto cmds = console.Commands();
    // 4 address pokes + 4 data pokes + 2 strobe pokes = 10 commands.
    ASSERT_EQ(cmds.size(), 10u);
    EXPECT_EQ(cmds[3], "p 3 c1");
    EXPECT_EQ(cmds[9], "p c 00");
}

TEST_F(SerialConsoleTest, ReadLoadsTheAlignedDwordIntoTheDataRegisters) {
    ASSERT_TRUE(expander.Write32(0xC0000100, 0xA1B2C3D4));
    expander.ClearAccesses();
    SetAddress(0xC0000103);   // a byte read at lane 3 reads the whole dword
    Strobe();
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Read);
    EXPECT_EQ(acc[0].address, 0xC0000100u);
    EXPECT_EQ(acc[0].size, 4u);
    // Register 7 gets the dword's top byte. Register 3 still holds the address byte, because the
    // read leaves the address registers alone.
    EXPECT_EQ(Peek(7), 0xA1);
    EXPECT_EQ(Peek(6), 0xB2);
    EXPECT_EQ(Peek(5), 0xC3);
    EXPECT_EQ(Peek(4), 0xD4);
    EXPECT_EQ(Peek(3), 0xC0);

    SetAddress(0);
    Strobe();
    EXPECT_EQ(Peek(7), 0xE3) << "reset vector word";
    EXPECT_EQ(Peek(4), 0x20);

    // The next bus access gets no answer.
    expander.FailAccess(1);
    Strobe();
    EXPECT_EQ(Peek(4), 0xFF) << "a read without answer loads all ones";
}

TEST_F(SerialConsoleTest, ByteWriteFlagsWriteRegisterFour) {
    SetAddress(0x40F00000 | SerialConsole::kAddrFlagWrite | SerialConsole::kAddrFlagByte);
    // Both flags sit in the top address byte with 0x40.
    EXPECT_EQ(console.Register(3), 0x49);
    Poke(4, 0x00);
    Poke(5, 0x01);
    Strobe();
    // A byte write takes its value from register 4 only; register 5's 0x01 is not used.
    EXPECT_EQ(expander.ArmRunControl(), 0);
    auto acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Write);
    EXPECT_EQ(acc[0].address, 0x40F00000u);
    EXPECT_EQ(acc[0].size, 1u);
    EXPECT_EQ(acc[0].value, 0u);

    // Byte flag without the write flag is a read.
    expander.ClearAccesses();
    SetAddress(0xC0000200 | SerialConsole::kAddrFlagByte);
    Strobe();
    acc = expander.Accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].kind, BusAccess::Read);
    EXPECT_EQ(acc[0].address, 0xC0000200u);
}

TEST_F(SerialConsoleTest, StrobeActsOnAFallFromOneToZeroOnly) {
    SetAddress(0xC0000200 | SerialConsole::kAddrFlagWrite);
    for (unsigned i = 0; i < 4; ++i) Poke(4 + i, static_cast<uint8_t>(sim::kArmResetKey >> (8 * i)));
    // A 0 written while register 12 is already 0 is no fall, so nothing happens.
    Poke(12, 0);
    EXPECT_EQ(expander.ResetCount(), 0u);
    Poke(12, 1);
    Poke(12, 1);
    EXPECT_EQ(expander.ResetCount(), 0u);
    // Only this 1-to-0 fall makes the access; the repeated 1 before it and the repeated 0 after it
    // do nothing.
    Poke(12, 0);
    EXPECT_EQ(expander.ResetCount(), 1u);
    Poke(12, 0);
    EXPECT_EQ(expander.ResetCount(), 1u);
    EXPECT_EQ(Peek(12), 0);
}

TEST_F(SerialConsoleTest, OnlyWellFormedCommandsAreAnswered) {
    // Each bad line gets no reply; the good peek after it shows nothing came before.
    Poke(5, 0x3f);
    // These lines are missing a value, have an unknown letter or are empty. Others have a register
    // 13 or 16, a value over two digits, non-hex digits or an extra field.
    for (const char* bad : {"p 4", "x", "", "p d 00", "d 10", "p 4 100", "p 4 zz", "d 4 5", "q 4"}) {
        term.Send(std::string(bad) + "\r");
        EXPECT_EQ(Command("d 5"), Ok(0x3f)) << "after \"" << bad << "\"";
    }
    // None of the bad lines touched register 4.
    EXPECT_EQ(console.Register(4), 0);
    // Characters are 7-bit: a set top bit (the mark parity bit) is dropped.
    term.Send(std::string{'\xf0', '\xa0', '\xb4', '\xa0', '\xb1', '\xe1', '\x8d'});   // "p 4 1a\r"
    EXPECT_EQ(term.Receive(8), Ok(0x1a));
    EXPECT_EQ(console.Commands().back(), "p 4 1a");
}

TEST_F(SerialConsoleTest, ReplyFaults) {
    struct Case {
        SerialConsole::ReplyFault fault;
        std::string reply;
    } cases[] = {
        {SerialConsole::ReplyFault::Drop, ""},
        {SerialConsole::ReplyFault::NoPrompt, "= 3f\r\n"},
        {SerialConsole::ReplyFault::JunkDigits, "= xz\r\n% "},
        {SerialConsole::ReplyFault::PromptOnly, "%"},
    };
    for (const Case& c : cases) {
        Poke(6, 0x00);
        // The fault hits the next 2 replies, so both pokes get the faulty reply and the peek a
        // normal one. Drop sends nothing, so only the peek's 8 characters arrive.
        console.SetReplyFault(c.fault, 2);
        term.Send("p 6 3f\r");
        term.Send("p 6 3f\r");
        term.Send("d 7\r");   // the fault is over by then
        EXPECT_EQ(term.Receive(2 * c.reply.size() + 8), c.reply + c.reply + Ok(0))
            << static_cast<int>(c.fault);
        EXPECT_EQ(console.Register(6), 0x3f) << "the command was carried out";
    }

    // Every reply: the console stays broken until the fault is cleared.
    console.SetReplyFault(SerialConsole::ReplyFault::PromptOnly);
    const size_t before = console.CommandCount();
    for (int i = 0; i < 3; ++i) term.Send("d 6\r");
    ASSERT_TRUE(console.WaitForCommands(before + 3, 5000));
    console.SetReplyFault(SerialConsole::ReplyFault::None);
    term.Send("d 6\r");
    EXPECT_EQ(term.Receive(3 + 8), "%%%" + Ok(0x3f));
}

TEST_F(SerialConsoleTest, DeadConsoleDoesNothing) {
    SetAddress(0x40F00000 | SerialConsole::kAddrFlagWrite | SerialConsole::kAddrFlagByte);
    // A dead console counts the lines it takes but neither carries them out nor replies. Nothing
    // reaches the bus, no strobe is counted, ArmRunControl keeps 1, and the only reply read is the
    // one to "d c".
    console.SetDead(true);
    const size_t before = console.CommandCount();
    term.Send("p 4 00\r");
    term.Send("p c 01\r");
    term.Send("p c 00\r");
    ASSERT_TRUE(console.WaitForCommands(before + 3, 5000));
    console.SetDead(false);
    EXPECT_EQ(Command("d c"), Ok(0)) << "no reply came from the dead console";
    EXPECT_EQ(console.Strobes(), 0u);
    EXPECT_EQ(expander.ArmRunControl(), 1);
    EXPECT_EQ(console.CommandCount(), before + 4);
}

// Once WaitUntilAnswered has returned, the replies to every command sent before it are
// there to read at once, however late the console thread got to run: a line sent in
// pieces, two lines in one write. With nothing sent it returns at once.
TEST_F(SerialConsoleTest, WaitUntilAnsweredLeavesEveryReplyOnTheLine) {
    EXPECT_TRUE(console.WaitUntilAnswered(5000));
    EXPECT_EQ(term.ReadNow(), "");
    for (unsigned v = 0; v < 256; ++v) {
        char poke[16];
        std::snprintf(poke, sizeof poke, "p 5 %02x\r", v);
        // The first write is "p 5 " alone, and the second ends that line and carries all of "d
        // 5\r". This gives a split line and two lines in one write.
        term.Send(std::string(poke, 4));
        term.Send(std::string(poke + 4) + "d 5\r");
        ASSERT_TRUE(console.WaitUntilAnswered(5000));
        ASSERT_EQ(term.ReadNow(), Ok(static_cast<uint8_t>(v)) + Ok(static_cast<uint8_t>(v))) << v;
    }
    EXPECT_TRUE(console.WaitUntilAnswered(5000));
    EXPECT_EQ(term.ReadNow(), "");
}

// A slow console carries a command out at once and sends its reply once the latency has
// passed on the current clock, replies in the order of their commands.
TEST_F(SerialConsoleTest, RepliesWaitForTheLatencyOnTheCurrentClock) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    // Replies fall due 40 ms after their command on the virtual clock. The poke is due at t = 40
    // and the peek, sent at t = 10, at t = 50. At t = 39 nothing has come, at 40 the poke's reply
    // comes, and at 50 the peek's. The real sleeps give the console thread time to send anything
    // early.
    console.SetReplyLatency(40);
    const size_t before = console.CommandCount();
    term.Send("p 5 3c\r");
    ASSERT_TRUE(console.WaitForCommands(before + 1, 5000));
    clock.Advance(10);
    term.Send("d 5\r");
    ASSERT_TRUE(console.WaitForCommands(before + 2, 5000));
    // The poke has been carried out before any reply has gone.
    EXPECT_EQ(console.Register(5), 0x3c);
    clock.Advance(29);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(term.ReadNow(), "");
    clock.Advance(1);
    EXPECT_EQ(term.Receive(8), Ok(0x3c));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(term.ReadNow(), "");
    clock.Advance(10);
    ASSERT_TRUE(console.WaitUntilAnswered(5000));
    EXPECT_EQ(term.ReadNow(), Ok(0x3c));
    console.SetReplyLatency(0);
    EXPECT_EQ(Command("d 5"), Ok(0x3c));
}

// Each reply's latency: drawn from a seeded spread (the same seed, the same latencies; none
// beyond the console's longest answer time), or set for one command by a plan, which also
// gives that reply a fault of its own and moves no other reply's latency.
TEST(SerialConsoleTiming, LatencyPerReplyFromASpreadOrAPlan) {
    Expander expander;
    SerialConsole console(expander, "");
    using Timing = SerialConsole::ReplyTiming;
    // Answer is called directly, without the terminal, and each reply's latency in ms is
    // collected.
    auto draw = [&](const Timing& timing, size_t count) {
        console.SetReplyTiming(timing);
        std::vector<uint32_t> drawn;
        for (size_t i = 0; i < count; ++i) {
            uint32_t ms = 0;
            EXPECT_EQ(console.Answer("d 5", &ms), Ok(0));
            drawn.push_back(ms);
        }
        return drawn;
    };
    const Timing exponential{Timing::Spread::Exponential, 2, 300, 0, 7};
    const std::vector<uint32_t> a = draw(exponential, 2000);
    // Setting the same timing again restarts the same sequence.
    EXPECT_EQ(draw(exponential, 2000), a);
    // With these values every latency is at least 2 and the mean is near 302. Changing the last
    // value from 7 to 8 gives a different sequence.
    EXPECT_EQ(*std::min_element(a.begin(), a.end()) >= 2, true);
    EXPECT_LT(*std::max_element(a.begin(), a.end()), SerialConsole::kLongestAnswerMs);
    const std::vector<uint32_t> slow = draw({Timing::Spread::Exponential, 2, 1500, 0, 7}, 200);
    // Drawn latencies stop at kLongestAnswerMs; with a mean of 1500 some reach it.
    EXPECT_EQ(*std::max_element(slow.begin(), slow.end()), SerialConsole::kLongestAnswerMs);
    double sum = 0;
    for (uint32_t ms : a) sum += ms;
    EXPECT_NEAR(sum / a.size(), 302, 30);
    EXPECT_NE(draw({Timing::Spread::Exponential, 2, 300, 0, 8}, 2000), a);

    const std::vector<uint32_t> u = draw({Timing::Spread::Uniform, 100, 0, 50, 3}, 500);
    // These uniform draws stay within 50 to 150 and come within 10 of both ends.
    EXPECT_GE(*std::min_element(u.begin(), u.end()), 50u);
    EXPECT_LE(*std::max_element(u.begin(), u.end()), 150u);
    EXPECT_LT(*std::min_element(u.begin(), u.end()), 60u);
    EXPECT_GT(*std::max_element(u.begin(), u.end()), 140u);

    console.SetReplyPlanner([](size_t number, const std::string& line) {
        SerialConsole::ReplyPlan plan;
        if (number % 4 == 1) plan.latencyMs = 5000;
        if (line == "p 4 11") plan.fault = SerialConsole::ReplyFault::Drop;
        return plan;
    });
    const std::vector<uint32_t> planned = draw(exponential, 8);
    // Replies 1 and 5 take the plan's 5000 ms, and every other reply keeps the latency it had in
    // a.
    for (size_t i = 0; i < planned.size(); ++i) EXPECT_EQ(planned[i], i % 4 == 1 ? 5000 : a[i]) << i;
    uint32_t ms = 0;
    // The Drop fault empties the reply, but the command is carried out.
    EXPECT_EQ(console.Answer("p 4 11", &ms), "");
    EXPECT_EQ(console.Register(4), 0x11) << "carried out, its reply lost";
}

// An echoing console sends the line back ahead of the reply, for every line it takes in.
TEST(SerialConsoleTiming, EchoComesAheadOfTheReply) {
    Expander expander;
    SerialConsole console(expander, "");
    console.SetEcho(true);
    EXPECT_EQ(console.Answer("p 5 3c"), "p 5 3c\r\n" + Ok(0x3c));
    // A line that is not understood gets only its echo; a dead console sends not even that.
    EXPECT_EQ(console.Answer("x"), "x\r\n");
    console.SetDead(true);
    EXPECT_EQ(console.Answer("d 5"), "");
}

TEST(SerialConsoleRegistration, ListsThePortUntilDestroyed) {
    Expander expander;
    // Returns the port name stored under the console's device-map name in the serial-comm key, or
    // "" when the value is missing or the key does not open.
    auto listed = [] {
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(plat::SERIALCOMM_KEY, &key) != plat::ERROR_SUCCESS) return std::string();
        std::string found;
        for (uint32_t i = 0;; ++i) {
            char name[128];
            uint8_t data[128];
            uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (plat::RegEnumValue(key, i, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
            if (std::string(name, nameSize) == "\\Device\\KalvexBench6") found = reinterpret_cast<char*>(data);
        }
        plat::RegCloseKey(key);
        return found;
    };
    std::string path;
    {
        // The console lives only in this block, so its registration and path mapping are gone
        // after the block ends at 1054.
        SerialConsole console(expander, "COM7");
        ASSERT_TRUE(console.IsOpen());
        path = console.SlavePath();
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(plat::SerialDevicePath("COM7"), path);
        EXPECT_EQ(console.DeviceMapName(), "\\Device\\KalvexBench6");
        EXPECT_EQ(listed(), "COM7");

        // The program's serial port reaches the console by its name.
        plat::SerialPort port;
        ASSERT_TRUE(port.Open("COM7"));
        uint32_t n = 0;
        // Bytes written through plat::SerialPort on "COM7" arrive as a console command.
        ASSERT_TRUE(port.WriteFile("d 0\r", 4, &n));
        ASSERT_TRUE(console.WaitForCommands(1, 5000));
        EXPECT_EQ(console.Commands().front(), "d 0");
    }
    EXPECT_EQ(plat::SerialDevicePath("COM7"), "");
    EXPECT_EQ(listed(), "");
}

}  // namespace
