#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/device/Seeprom.h"
#include "src/device/cmnUtil.h"
#include "src/device/SerialConnection.h"
#include "support/ConsoleRig.h"
#include "support/ScriptedUi.h"

namespace {

// A serial port whose far end answers each complete command at once.
class ScriptedPort : public plat::SerialPort {
public:
    bool Open(const std::string& name) override {
        ++openCalls;
        openedName = name;
        open = openSucceeds;
        return open;
    }
    bool IsOpen() const override { return open; }
    void Close() override { open = false; ++closeCalls; }
    bool GetCommState(plat::DCB& d) override { d = dcb; return true; }
    bool SetCommState(const plat::DCB& d) override {
        ++setStateCalls;
        if (setStateFailures > 0) { --setStateFailures; return false; }
        dcb = d;
        return true;
    }
    bool SetupComm(uint32_t, uint32_t) override { return true; }
    bool SetCommMask(uint32_t) override { return true; }
    bool SetCommTimeouts(const plat::COMMTIMEOUTS& t) override { timeouts = t; return true; }
    bool PurgeComm(uint32_t flags) override {
        if (flags & plat::PURGE_RXCLEAR) rx.clear();
        return true;
    }
    bool ReadFile(void* buf, uint32_t size, uint32_t* got) override {
        *got = 0;
        if (readFails) return false;
        if (size == 0 || rx.empty()) return true;
        *static_cast<char*>(buf) = rx.front();
        rx.pop_front();
        *got = 1;
        return true;
    }
    bool WriteFile(const void* buf, uint32_t size, uint32_t* put) override {
        const char* c = static_cast<const char*>(buf);
        for (uint32_t i = 0; i < size; ++i) {
            ++writeCalls;
            line += c[i];
            if (c[i] == '\r') {
                commands.push_back(line);
                std::string reply = respond ? respond(line) : Reply(0);
                rx.insert(rx.end(), reply.begin(), reply.end());
                line.clear();
            }
        }
        *put = size;
        return true;
    }
    bool FlushFileBuffers() override { return true; }
    std::string LastErrorText() const override { return "The system cannot find the file specified."; }

    static std::string Reply(uint8_t v) {
        const char* hex = "0123456789abcdef";
        return std::string("= ") + hex[v >> 4] + hex[v & 15] + "\r\n% ";
    }

    bool openSucceeds = true;
    bool readFails = false;
    bool open = false;
    int openCalls = 0, closeCalls = 0, setStateCalls = 0, setStateFailures = 0, writeCalls = 0;
    std::string openedName;
    plat::DCB dcb;
    plat::COMMTIMEOUTS timeouts;
    std::deque<char> rx;
    std::string line;
    std::vector<std::string> commands;
    std::function<std::string(const std::string&)> respond;
};

struct SerialFixture : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    ScriptedUi ui;
    ScriptedPort* port = nullptr;
    std::unique_ptr<SerialConnection> link;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();

    void Make(const std::string& name = "COM1") {
        auto p = std::make_unique<ScriptedPort>();
        port = p.get();
        link = std::make_unique<SerialConnection>(name, &ui, std::move(p));
        link->SetLogWindow(log);
    }
    void SetUp() override { Make(); }
};

TEST_F(SerialFixture, OpenConfiguresTheConsoleSettings) {
    ASSERT_EQ(link->Open(), 0);
    EXPECT_TRUE(link->IsOpen);
    EXPECT_EQ(port->dcb.BaudRate, 19200u);
    EXPECT_EQ(port->dcb.ByteSize, 7);
    EXPECT_EQ(port->dcb.Parity, plat::MARKPARITY);
    EXPECT_EQ(port->dcb.StopBits, plat::ONESTOPBIT);
    EXPECT_EQ(port->dcb.EofChar, '%');
    EXPECT_EQ(port->timeouts.ReadIntervalTimeout, plat::MAXDWORD);
    EXPECT_EQ(port->timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(link->Open(), 0);
    EXPECT_EQ(port->openCalls, 1);   // already open: the port is not touched
    link->Close();
    EXPECT_FALSE(link->IsOpen);
    EXPECT_EQ(link->Open(), 0);
    EXPECT_EQ(port->openCalls, 2);
}

TEST_F(SerialFixture, OpenFailureShowsTwoBoxes) {
    port->openSucceeds = false;
    EXPECT_EQ(link->Open(), -1);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "\nERROR: Failed opening serial connection.Try again\n");
    EXPECT_EQ(ui.boxes[0].caption, "Application Error");
    EXPECT_FALSE(ui.boxes[0].hasParent);
    EXPECT_EQ(ui.boxes[1].text, "The system cannot find the file specified.");
}

TEST_F(SerialFixture, ConfigurationRetriesTwentyTimesThenClosesThePort) {
    port->setStateFailures = 100;
    EXPECT_EQ(link->Open(), -1);
    EXPECT_EQ(port->setStateCalls, 20);
    EXPECT_EQ(clock.SleptMs(), 20u * 500u);
    EXPECT_EQ(ui.BoxTexts().at(0), "\nERROR: Failed to configure serial connection\n");
    EXPECT_FALSE(port->open);
    EXPECT_FALSE(link->IsOpen);

    Make();
    port->setStateFailures = 19;
    EXPECT_EQ(link->Open(), 0);
}

TEST_F(SerialFixture, FullLengthPortNameIsUsedWhole) {
    std::string name(63, 'S');
    Make(name + "tail");
    link->Open();
    EXPECT_EQ(port->openedName, name);
}

TEST_F(SerialFixture, WriteDwordCommands) {
    link->Open();
    EXPECT_EQ(link->WriteDword(0x40F00000, 0x12345678), 0);
    EXPECT_EQ(port->commands,
              (std::vector<std::string>{"p 0 00\r", "p 1 00\r", "p 2 f0\r", "p 3 41\r", "p 4 78\r", "p 5 56\r",
                                        "p 6 34\r", "p 7 12\r", "p c 01\r", "p c 00\r"}));
    EXPECT_EQ(port->writeCalls, 70);   // one character per write call
    EXPECT_EQ(clock.SleptMs(), 10u * 15u);
}

TEST_F(SerialFixture, ByteAccessCommands) {
    link->Open();
    EXPECT_EQ(link->WriteByte(0x10000AAA, 0x5A), 0);
    EXPECT_EQ(port->commands,
              (std::vector<std::string>{"p 0 aa\r", "p 1 0a\r", "p 2 00\r", "p 3 19\r", "p 4 5a\r", "p c 01\r",
                                        "p c 00\r"}));
    port->commands.clear();
    port->respond = [](const std::string& cmd) { return ScriptedPort::Reply(cmd == "d 7\r" ? 0xC3 : 0); };
    uint8_t b = 0;
    EXPECT_EQ(link->ReadByte(0xC0000203, &b), 0);
    EXPECT_EQ(b, 0xC3);
    ASSERT_EQ(port->commands.size(), 7u);
    EXPECT_EQ(port->commands[3], "p 3 c0\r");
    EXPECT_EQ(port->commands[6], "d 7\r");
}

TEST_F(SerialFixture, ReadDwordPeeksHighByteFirst) {
    link->Open();
    port->respond = [](const std::string& cmd) {
        if (cmd[0] != 'd') return ScriptedPort::Reply(0);
        return ScriptedPort::Reply(static_cast<uint8_t>(0x10 * (cmd[2] - '0')));
    };
    uint32_t v = 0;
    EXPECT_EQ(link->ReadDword(0x01000004, &v), 0);
    EXPECT_EQ(v, 0x70605040u);
    ASSERT_EQ(port->commands.size(), 10u);
    EXPECT_EQ(port->commands[3], "p 3 00\r");   // the write flag is cleared for reads
    EXPECT_EQ(port->commands[6], "d 7\r");
    EXPECT_EQ(port->commands[9], "d 4\r");
}

TEST_F(SerialFixture, ReplyFormat) {
    link->Open();
    port->respond = [](const std::string&) { return std::string("=x3fyz%w"); };
    EXPECT_EQ(link->PeekRegister(5), 0x3F);
    EXPECT_FALSE(link->ReadFailed);
    EXPECT_EQ(port->commands.size(), 1u);
}

TEST_F(SerialFixture, PromptWithoutReplyMakesTheLinkResend) {
    link->Open();
    int calls = 0;
    port->respond = [&](const std::string&) { return ++calls == 1 ? std::string("%") : ScriptedPort::Reply(0x42); };
    EXPECT_EQ(link->PeekRegister(4), 0x42);
    EXPECT_EQ(port->commands.size(), 2u);
    // The resend's pause; both sends got their replies, so nothing more is waited for.
    EXPECT_EQ(clock.SleptMs(), 15u + 30u);
}

TEST_F(SerialFixture, BadRepliesAreFailedTries) {
    const char* bad[] = {"= xz\r\n% ", "= 3f\r\nx "};   // junk digits; no prompt
    for (const char* reply : bad) {
        Make();
        link->Open();
        int calls = 0;
        port->respond = [&](const std::string&) { return ++calls < 3 ? std::string(reply) : ScriptedPort::Reply(0x3F); };
        EXPECT_EQ(link->PeekRegister(4), 0x3F) << reply;
        EXPECT_EQ(port->commands.size(), 3u) << reply;
    }
}

TEST_F(SerialFixture, DeadConsoleGivesUpAfterTenResends) {
    link->Open();
    port->respond = [](const std::string&) { return std::string(); };
    uint32_t v = 0xAAAAAAAA;
    EXPECT_EQ(link->ReadDword(0, &v), -1);
    EXPECT_EQ(v, 0xAAAAAAAAu);
    EXPECT_EQ(port->commands.size(), 11u);   // the address poke and its ten resends; no strobe follows
    EXPECT_EQ(clock.SleptMs(), 15u + 10u * 30u);
    EXPECT_EQ(log->Text(), "\nSend did not find prompt\n");

    port->commands.clear();
    EXPECT_EQ(link->PeekRegister(4), 0);
    EXPECT_TRUE(link->ReadFailed);
    EXPECT_EQ(port->commands.size(), 11u);
    EXPECT_EQ(log->Text(), "\nSend did not find prompt\n\nRead did not find prompt\n");
}

// A port that fails its reads: a poke logs the port's text for the line it could not read
// before its command, a peek does not; both then find no prompt.
TEST_F(SerialFixture, AFailedLineReadIsLoggedByAPoke) {
    link->Open();
    port->readFails = true;
    EXPECT_FALSE(link->PokeRegister(4, 0x3F));
    EXPECT_EQ(log->Text(), "The system cannot find the file specified.\nSend did not find prompt\n");
    log->Clear();
    link->PeekRegister(4);
    EXPECT_TRUE(link->ReadFailed);
    EXPECT_EQ(log->Text(), "\nRead did not find prompt\n");
}

TEST(SerialBench, ReadsAndWritesExpanderMemory) {
    sim::BenchOptions options;
    options.epp = false;
    options.comName = "COM7";
    sim::Bench bench(options);
    ASSERT_TRUE(bench.console() && bench.console()->IsOpen());
    ScriptedUi ui;
    SerialConnection link("COM7", &ui);
    ASSERT_EQ(link.Open(), 0) << (ui.boxes.empty() ? "" : ui.boxes.back().text);
    uint32_t word = 0;
    EXPECT_EQ(link.ReadDword(0, &word), 0);
    EXPECT_EQ(word, 0xE3A0F020u);
    EXPECT_EQ(link.WriteDword(0x00002000, 0x89ABCDEF), 0);
    EXPECT_EQ(link.ReadDword(0x00002000, &word), 0);
    EXPECT_EQ(word, 0x89ABCDEFu);
    EXPECT_EQ(link.WriteByte(0x00002002, 0x55), 0);
    uint8_t b = 0;
    EXPECT_EQ(link.ReadByte(0x00002002, &b), 0);
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(link.ReadDword(0x00002000, &word), 0);
    EXPECT_EQ(word, 0x8955CDEFu);

    bench.console()->SetDead(true);
    EXPECT_EQ(link.ReadDword(0, &word), -1);
}

struct ConsoleBench : ConsoleRig {
    ConsoleBench() { EXPECT_EQ(opened, 0); }
};

// The console gives all ones, and no error, for a bus read that got no answer: such a value
// is read once more, except at a controller's receive FIFO, where a read takes a byte away.
TEST(SerialBench, AReadOfAllOnesIsMadeOnceMoreButNotAtAReceiveFifo) {
    ConsoleBench b;
    sim::Expander& e = b.e;
    SerialConnection& link = b.link;
    ASSERT_TRUE(e.Write32(0x2000, 0x12345678));
    ASSERT_TRUE(e.Write32(0x2004, 0xFFFFFFFF));
    const struct {
        const char* name;
        uint32_t address;
        bool byte;
        bool unanswered;
        uint32_t value;
        uint64_t accesses;
    } cases[] = {
        {"dword, unanswered", 0x2000, false, true, 0x12345678, 2},
        {"dword, answered", 0x2000, false, false, 0x12345678, 1},
        {"dword of all ones", 0x2004, false, false, 0xFFFFFFFF, 2},
        {"byte, unanswered", 0x2001, true, true, 0x56, 2},
        {"byte of all ones", 0x2006, true, false, 0xFF, 2},
        {"receive FIFO, unanswered", I2C_BUS1_BASE + I2C_REG_FIFO, false, true, 0xFFFFFFFF, 1},
        {"receive FIFO byte, unanswered", I2C_BUS3_BASE + I2C_REG_FIFO, true, true, 0xFF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = e.TotalAccesses();
        if (c.unanswered) e.FailAccess(1);
        uint32_t value = 0;
        uint8_t b = 0;
        EXPECT_EQ(c.byte ? link.ReadByte(c.address, &b) : link.ReadDword(c.address, &value), 0);
        EXPECT_EQ(c.byte ? b : value, c.value);
        EXPECT_EQ(e.TotalAccesses() - before, c.accesses);
        e.FailAccess(0);
    }
}

// A bus that stops answering for good gives all ones twice for every read. Of the values
// read twice as all ones in a row, each 64th is taken once the reset vector reads right;
// when it does not, that read fails, and so does every such read after it until the bus
// answers again. Receive-FIFO reads are still made once and taken as they come.
TEST(SerialBench, ARunOfAllOnesIsCheckedByTheResetVectorEvery64Values) {
    ConsoleBench b;
    sim::Expander& e = b.e;
    for (uint32_t i = 0; i < 200; ++i) ASSERT_TRUE(e.Write32(0x4000 + 4 * i, 0xFFFFFFFF));
    ASSERT_TRUE(e.Write32(0x5000, 0x12345678));
    auto dword = [&](uint32_t address, uint32_t* value) { return b.link.ReadDword(address, value); };
    auto resetVectorReads = [&](size_t from) {
        std::vector<size_t> at;
        const std::vector<sim::BusAccess> accesses = e.Accesses();
        for (size_t i = from; i < accesses.size(); ++i)
            if (accesses[i].address == ARM_RESET_VECTOR_ADDR) at.push_back(i + 1);
        return at;
    };

    // 200 dwords of all ones, two reads each: the reset vector after the 64th, 128th, 192nd.
    e.ClearAccesses();
    for (uint32_t i = 0; i < 200; ++i) {
        uint32_t v = 0;
        ASSERT_EQ(dword(0x4000 + 4 * i, &v), 0) << i;
        ASSERT_EQ(v, 0xFFFFFFFFu);
    }
    EXPECT_EQ(resetVectorReads(0), (std::vector<size_t>{129, 258, 387}));
    // The next read sets its own address again.
    uint32_t v = 0;
    EXPECT_EQ(dword(0x5000, &v), 0);
    EXPECT_EQ(v, 0x12345678u);

    // Another value ends a run; bytes count as values.
    e.ClearAccesses();
    for (uint32_t i = 0; i < 127; ++i) {
        uint8_t byte = 0;
        ASSERT_EQ(i == 63 ? dword(0x5000, &v) : b.link.ReadByte(0x4000 + i, &byte), 0) << i;
    }
    EXPECT_TRUE(resetVectorReads(0).empty());

    // Dead from here: 63 values of all ones pass as data, as the console gives them; the
    // 64th read fails, and so does every read of all ones after it.
    ASSERT_EQ(dword(0x5000, &v), 0);
    e.FailAccess(1, true);
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(dword(0x5000, &v), 0) << i;
        ASSERT_EQ(v, 0xFFFFFFFFu);
    }
    for (int i = 0; i < 5; ++i) {
        uint8_t byte = 0;
        EXPECT_NE(i % 2 ? b.link.ReadByte(0x5001, &byte) : dword(0x5000, &v), 0) << i;
    }
    e.ClearAccesses();
    for (int bus : {1, 3}) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(dword((bus == 1 ? I2C_BUS1_BASE : I2C_BUS3_BASE) + I2C_REG_FIFO, &v), 0);
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
    EXPECT_EQ(e.Accesses().size(), 2u);

    // The bus answers again: values of all ones are taken once more.
    e.FailAccess(0);
    EXPECT_EQ(dword(0x4000, &v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(dword(0x5000, &v), 0);
    EXPECT_EQ(v, 0x12345678u);
}

// Every send is owed a reply, and the replies come in the order of the sends. A command
// is sent only once every reply owed to an earlier send has come, or can no longer come
// (the console answers within 3 s), so that no command takes another's reply.
struct OwedReplies : ConsoleBench {
    struct Reply {
        int64_t ms;   // late by
        sim::SerialConsole::ReplyFault fault = sim::SerialConsole::ReplyFault::None;
    };
    std::vector<uint64_t> sentMs;   // when each command came in
    // The replies to the next commands, one a command.
    void Plan(std::vector<Reply> replies) {
        const size_t first = console.CommandCount();
        console.SetReplyPlanner([this, first, replies](size_t number, const std::string&) {
            sentMs.push_back(clock.NowMs());
            sim::SerialConsole::ReplyPlan plan;
            if (number >= first && number - first < replies.size()) {
                plan.latencyMs = replies[number - first].ms;
                plan.fault = replies[number - first].fault;
            }
            return plan;
        });
    }
};

// A dword read whose peek of register 5 is won by a resend: the first send's reply comes
// 40 ms after it, the resend's 60 ms after the resend, inside the next peek's try.
TEST(SerialOwedReplies, AResendsLateReplyIsNotTakenByTheNextCommand) {
    OwedReplies b;
    ASSERT_TRUE(b.e.Write32(0x2000, 0x1f1e1d1c));
    // Four address pokes, two strobe pokes, peek 7, peek 6, peek 5 and its resend.
    b.Plan({{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {40}, {60}});
    uint32_t v = 0;
    ASSERT_EQ(b.link.ReadDword(0x2000, &v), 0);
    EXPECT_EQ(v, 0x1f1e1d1cu);
}

// A peek of register 5 whose sends (at 0, 15, 45, ... ms) get the replies of the table;
// then a poke and a peek of register 6. The poke is sent once every reply owed to the
// peek's sends has come, garbled or not, or 3 s after the last of them; and the peek of
// register 6 gets its own reply.
TEST(SerialOwedReplies, TheNextCommandWaitsForTheOwedRepliesOrTheirLongestTime) {
    using F = sim::SerialConsole::ReplyFault;
    const struct {
        const char* name;
        std::vector<OwedReplies::Reply> replies;
        bool won;
        uint64_t nextSendMs;   // after the peek's first send, at most 5 ms later
    } cases[] = {
        {"every reply at once", {{0}}, true, 15},
        // Won at 75 ms by the first reply; the third send's comes with it.
        {"both other replies at once after the first", {{60}, {0}, {0}}, true, 75},
        {"a resend's reply lost", {{60}, {0, F::Drop}, {0}}, true, 45 + 3000},
        {"a resend's reply garbled and late", {{60}, {100, F::NoPrompt}, {0}}, true, 115},
        {"a resend's reply only a prompt, late", {{60}, {100, F::PromptOnly}, {0}}, true, 115},
        // Eleven sends, the last at 285 ms: none answered within the try.
        {"every reply 2.9 s late",
         std::vector<OwedReplies::Reply>(11, OwedReplies::Reply{2900}), false, 285 + 2900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwedReplies b;
        ASSERT_TRUE(b.link.PokeRegister(5, 0x3C));
        ASSERT_TRUE(b.link.PokeRegister(6, 0x11));
        b.Plan(c.replies);
        const uint64_t start = b.clock.NowMs();
        const uint8_t v5 = b.link.PeekRegister(5);
        EXPECT_EQ(!b.link.ReadFailed, c.won);
        if (c.won) {
            EXPECT_EQ(v5, 0x3C);
        }
        const size_t peekSends = b.sentMs.size();
        EXPECT_TRUE(b.link.PokeRegister(6, 0x5A));
        ASSERT_GT(b.sentMs.size(), peekSends);
        const uint64_t next = b.sentMs[peekSends] - start;
        EXPECT_GE(next, c.nextSendMs);
        EXPECT_LE(next, c.nextSendMs + 5);
        EXPECT_EQ(b.link.PeekRegister(6), 0x5A);
        EXPECT_FALSE(b.link.ReadFailed);
    }
}

// The console does not know that the port was closed: a reply on its way when the link
// closes and opens again is still owed, and the next command waits for it.
TEST(SerialOwedReplies, ARepliesOwedBeforeACloseAreWaitedForAfterTheOpening) {
    OwedReplies b;
    ASSERT_TRUE(b.link.PokeRegister(5, 0x3C));
    ASSERT_TRUE(b.link.PokeRegister(6, 0x11));
    b.Plan(std::vector<OwedReplies::Reply>(11, OwedReplies::Reply{700}));
    b.link.PeekRegister(5);
    EXPECT_TRUE(b.link.ReadFailed);
    b.link.Close();
    ASSERT_EQ(b.link.Open(), 0);
    EXPECT_EQ(b.link.PeekRegister(6), 0x11);
    EXPECT_FALSE(b.link.ReadFailed);
}

// An access stops at its first failed transaction: a poke that failed may or may not
// have been carried out, so no strobe may follow it. A dword write whose data poke gets
// no reply leaves the bus as it was and makes no strobe.
TEST(SerialOwedReplies, AnAccessStopsAtItsFirstFailedPoke) {
    OwedReplies b;
    ASSERT_TRUE(b.e.Write32(0x2000, 0x0BADCAFE));
    b.console.SetReplyPlanner([](size_t, const std::string& line) {
        sim::SerialConsole::ReplyPlan plan;
        if (line == "p 6 34") plan.fault = sim::SerialConsole::ReplyFault::Drop;
        return plan;
    });
    const unsigned strobes = b.console.Strobes();
    EXPECT_NE(b.link.WriteDword(0x2000, 0x12345678), 0);
    uint32_t bus = 0;
    b.e.Read32(0x2000, bus);
    EXPECT_EQ(bus, 0x0BADCAFEu);
    EXPECT_EQ(b.console.Strobes(), strobes);
    const std::vector<std::string> commands = b.console.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "p c 01"), 0);
}

}  // namespace
