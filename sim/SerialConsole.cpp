/*
 * Runs the expander's serial console on a pseudo-terminal. A thread started by the constructor
 * polls the master side, gathers 7-bit characters into lines and hands each line ended by a
 * carriage return to HandleLine. AnswerLocked records the command and parses a poke or peek of the
 * thirteen bridge registers; when bit 0 of the strobe register falls, Strobe turns registers 0-7
 * into an access on the Expander. Replies go out at once through Send, or through the ReplyQueue
 * when a latency applies or replies already wait; SendDueReplies drains that queue and
 * MsUntilNextReply times it. Every shared field lives under mutex_, and taking_ with the two
 * condition variables lets test threads wait for commands and answers.
 */
#include "sim/SerialConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "sim/Expander.h"

namespace sim {

namespace {

// Longest line kept. A longer one sets overflow in Run and is discarded whole at its carriage
// return, so a truncated command is never carried out.
constexpr size_t kMaxLine = 64;
// Index of the strobe register and also the highest valid register number, so register tokens
// above c are rejected.
constexpr unsigned kStrobeRegister = 12;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A token of 1 to maxDigits hex digits; -1 when it is not one.
int ParseHex(const std::string& token, size_t maxDigits) {
    if (token.empty() || token.size() > maxDigits) return -1;
    int v = 0;
    for (char c : token) {
        const int d = HexDigit(c);
        if (d < 0) return -1;
        // The callers here ask for at most two digits, so v stays at most 0xFF.
        v = v * 16 + d;
    }
    return v;
}

// Splits on blanks and tabs only, and runs of them give no empty tokens, so "p  3   a5" is three
// tokens.
std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tokens.push_back(cur);
    return tokens;
}

// Turns one nibble (0-15) into its lower-case hex digit, as the reply format requires.
char LowerHex(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)); }

// "\Device\KalvexBench<n-1>" for "COMn", else "\Device\KalvexBench0".
std::string DeviceMapNameFor(const std::string& comName) {
    // Worked: "COM3" gives n = 2. "COM0", "COMx", "COM" and "COM1234567" (v passes 100000 before
    // the last digit) all leave n at 0.
    unsigned n = 0;
    if (comName.size() > 3 && (comName.compare(0, 3, "COM") == 0 || comName.compare(0, 3, "com") == 0)) {
        unsigned v = 0;
        bool digits = true;
        for (size_t i = 3; i < comName.size() && digits; ++i) {
            if (comName[i] < '0' || comName[i] > '9' || v > 100000) digits = false;
            else v = v * 10 + static_cast<unsigned>(comName[i] - '0');
        }
        if (digits && v > 0) n = v - 1;
    }
    return "\\Device\\KalvexBench" + std::to_string(n);
}

// Closes the descriptor and marks it gone, so a later call on the same field does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

SerialConsole::SerialConsole(Expander& expander, const std::string& comName)
    : expander_(expander), comName_(comName), mapName_(DeviceMapNameFor(comName)) {
    int m = -1;
    int s = -1;
    // On failure master_ stays -1, so IsOpen reports false, no thread starts and the destructor
    // skips the join and the unregistering.
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) return;
    char name[256] = {};
    if (::ttyname_r(s, name, sizeof name) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(m);
        ::close(s);
        // Reset to -1 so the destructor's CloseFd calls skip them.
        stopPipe_[0] = stopPipe_[1] = -1;
        return;
    }
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    // Raw mode on the slave side keeps the line discipline from echoing, translating or buffering
    // bytes, so the console sees exactly what the program writes. The non-blocking master set
    // above lets Send give up instead of blocking when nobody reads.
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(s, TCSANOW, &t);
    }
    master_ = m;
    slave_ = s;
    slavePath_ = name;
    // The slave path is listed under the COM name only when a name was given; the destructor
    // withdraws it under the same condition.
    if (!comName_.empty()) plat::RegAddSerialPort(mapName_, comName_, slavePath_);
    // Started last, once master_, slave_ and the stop pipe are all valid, because Run uses them
    // without checks.
    thread_ = std::thread([this] { Run(); });
}

SerialConsole::~SerialConsole() {
    if (thread_.joinable()) {
        // One byte on the stop pipe wakes Run's poll, which then returns. The write is retried
        // while a signal interrupts it, and the thread is joined before any descriptor closes.
        const char stop = 's';
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (master_ >= 0 && !comName_.empty()) plat::RegRemoveSerialPort(mapName_, slavePath_);
    CloseFd(master_);
    CloseFd(slave_);
    CloseFd(stopPipe_[0]);
    CloseFd(stopPipe_[1]);
}

void SerialConsole::Run() {
    std::string line;
    bool overflow = false;
    // Each pass first sends the replies whose time has come, then sleeps in poll until input
    // arrives, a stop is requested or the next reply falls due; the time-out is -1, no limit, when
    // no reply waits.
    for (;;) {
        SendDueReplies();
        pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, MsUntilNextReply());
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A time-out only means a queued reply may be due, and the top of the loop sends it.
        if (r == 0) continue;
        // A stop request wins over pending input, and bytes not yet read stay unanswered.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            // A hang-up with nothing to read; wait for the stop request a little while
            // instead of spinning.
            pollfd stop{stopPipe_[0], POLLIN, 0};
            if (::poll(&stop, 1, 10) > 0) return;
            continue;
        }
        {
            // taking_ is raised before the read, so WaitUntilAnswered, which may then find the
            // master empty, cannot mistake the bytes this read removes for bytes already answered.
            std::lock_guard<std::mutex> lock(mutex_);
            taking_ = true;
        }
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            // The high bit is dropped, so every byte is handled as a 7-bit character.
            const char c = static_cast<char>(buf[i] & 0x7F);
            if (c == '\r') {
                // A line that overflowed is discarded, and the flag is cleared for the next line.
                if (!overflow) HandleLine(line);
                line.clear();
                overflow = false;
            } else if (c == '\n') {
                // A line feed after the carriage return is nothing.
            } else if (line.size() < kMaxLine) {
                line += c;
            } else {
                overflow = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            taking_ = false;
        }
        // Wakes WaitUntilAnswered so it checks again now that taking_ has dropped.
        doneTaking_.notify_all();
    }
}

// A reply held back is queued with the command taken in, so that a caller who saw the
// command counted knows its reply's time.
void SerialConsole::HandleLine(const std::string& line) {
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t latency = 0;
        reply = AnswerLocked(line, &latency);
        // While any reply waits, even one with no latency is queued behind it, so replies never
        // overtake each other. An empty reply (ignored line, dropped reply, dead console) is not
        // queued at all.
        if (latency > 0 || !pending_.Empty()) {
            if (!reply.empty()) pending_.Push(plat::CurrentClock().NowMs(), latency, std::move(reply));
            return;
        }
    }
    // Sent outside the mutex, so a slow write does not hold up callers of the accessors.
    Send(reply);
}

// Called by the console thread only, which alone sends; taking_ stays set until the replies
// taken from the queue are on the line.
void SerialConsole::SendDueReplies() {
    std::string due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.Empty()) return;
        // Every reply due now comes back as one string and is sent in one go.
        due = pending_.TakeDue(plat::CurrentClock().NowMs());
        if (due.empty()) return;
        taking_ = true;
    }
    Send(due);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taking_ = false;
    }
    doneTaking_.notify_all();
}

// Under a virtual clock time moves with the program's pauses, not with the poll: the queue
// is looked at every millisecond of real time.
int SerialConsole::MsUntilNextReply() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.Empty()) return -1;
    plat::Clock& clock = plat::CurrentClock();
    const uint64_t now = clock.NowMs();
    const uint64_t due = pending_.NextDueMs();
    if (due <= now) return 0;
    if (clock.IsVirtual()) return 1;
    // A real-time wait is capped at 60000 ms, which also keeps the value inside an int; a reply
    // due 250 ms ahead gives 250.
    return due - now > 60000 ? 60000 : static_cast<int>(due - now);
}

std::string SerialConsole::Answer(const std::string& line) { return Answer(line, nullptr); }

// Records, executes and applies faults just as for a line from the thread, but returns the reply
// instead of queueing or sending it.
std::string SerialConsole::Answer(const std::string& line, uint32_t* latencyMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t latency = 0;
    std::string reply = AnswerLocked(line, &latency);
    if (latencyMs) *latencyMs = latency;
    return reply;
}

// A 64-bit generator (splitmix64) for the drawn latencies: the same seed gives the same
// latencies on every machine.
uint32_t SerialConsole::DrawLatencyLocked() {
    auto unit = [this] {
        uint64_t z = (rngState_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // z >> 11 keeps 53 bits, and dividing by 2^53 maps them into [0, 1).
        return static_cast<double>(z >> 11) / 9007199254740992.0;   // [0, 1)
    };
    double ms = timing_.ms;
    switch (timing_.spread) {
    case ReplyTiming::Spread::Steady:
        break;
    case ReplyTiming::Spread::Exponential:
        // Inverse-transform draw: -mean * ln(1 - u) with u in [0, 1) is exponential and finite,
        // since 1 - u > 0. With ms 100, mean 50 and u 0.5, 100 + 50 * 0.693 rounds to 135.
        ms += -static_cast<double>(timing_.meanMs) * std::log(1.0 - unit());
        break;
    case ReplyTiming::Spread::Uniform:
        // Percent 20 on ms 100 scales by a factor in [0.8, 1.2], giving 80 to 120 ms. A percent
        // above 100 can give a negative value, which the clamp below sets to 0.
        ms *= 1.0 + timing_.percent / 100.0 * (2.0 * unit() - 1.0);
        break;
    }
    if (ms < 0) ms = 0;
    // Clamped to kLongestAnswerMs; only a plan's own latency can go past it.
    if (ms > kLongestAnswerMs) ms = kLongestAnswerMs;
    return static_cast<uint32_t>(std::lround(ms));
}

std::string SerialConsole::AnswerLocked(const std::string& line, uint32_t* latencyMs) {
    // The number is taken before received_ counts the command, so the first command is 0.
    const size_t number = received_;
    *latencyMs = 0;
    // Only the last kMaxRecorded lines are kept, while received_ counts every one.
    if (commands_.size() == kMaxRecorded) commands_.pop_front();
    commands_.push_back(line);
    ++received_;
    commandSeen_.notify_all();
    // A dead console returns neither echo nor reply, but the command has already been recorded and
    // counted above.
    if (dead_) return {};
    ReplyPlan plan;
    if (planner_) plan = planner_(number, line);
    const uint32_t drawn = DrawLatencyLocked();   // drawn for every reply: a plan shifts no other
    *latencyMs = plan.latencyMs >= 0 ? static_cast<uint32_t>(plan.latencyMs) : drawn;
    const std::string echo = echo_ ? line + "\r\n" : std::string();

    const std::vector<std::string> tokens = SplitBlanks(line);
    // Blank lines, unknown commands and bad operands return only the echo, which is empty unless
    // echo is on.
    if (tokens.empty()) return echo;
    int reg = -1;
    int value = -1;
    if (tokens[0] == "p" && tokens.size() == 3) {
        reg = ParseHex(tokens[1], 1);
        value = ParseHex(tokens[2], 2);
        // A poke's value is checked here; a bad register in either command is caught below.
        if (value < 0) return echo;
    } else if (tokens[0] == "d" && tokens.size() == 2) {
        reg = ParseHex(tokens[1], 1);
    } else {
        return echo;
    }
    // reg is -1 on a bad digit, and the digits d through f name registers beyond 12.
    if (reg < 0 || reg > static_cast<int>(kStrobeRegister)) return echo;

    // A poke stores its value before the reply is built, so the reply shows the value just
    // written.
    if (value >= 0) {
        const uint8_t previous = regs_[reg];
        regs_[reg] = static_cast<uint8_t>(value);
        // Only a falling bit 0 of register 12 makes an access: writing 1 then 0 strobes once, and
        // writing 0 again does nothing.
        if (reg == static_cast<int>(kStrobeRegister) && (previous & 1) && !(value & 1)) Strobe();
    }
    return echo + ReplyText(regs_[reg], plan.fault);
}

// Worked: registers 0-3 holding 10 00 00 09 give 0x09000010 with both flags set, so register 4 is
// written as a byte to 0x00000010. With 10 00 00 01 the dword in registers 4-7 is written there,
// and with 10 00 00 00 the dword read from 0x10 lands in registers 4-7.
void SerialConsole::Strobe() {
    ++strobes_;
    uint32_t address = static_cast<uint32_t>(regs_[0]) | (static_cast<uint32_t>(regs_[1]) << 8) |
                       (static_cast<uint32_t>(regs_[2]) << 16) | (static_cast<uint32_t>(regs_[3]) << 24);
    const bool write = (address & kAddrFlagWrite) != 0;
    const bool byte = (address & kAddrFlagByte) != 0;
    address &= ~(kAddrFlagWrite | kAddrFlagByte);
    if (write && byte) {
        expander_.Write8(address, regs_[4]);
    } else if (write) {
        const uint32_t v = static_cast<uint32_t>(regs_[4]) | (static_cast<uint32_t>(regs_[5]) << 8) |
                           (static_cast<uint32_t>(regs_[6]) << 16) | (static_cast<uint32_t>(regs_[7]) << 24);
        expander_.Write32(address, v);
    } else {
        uint32_t v = 0;
        // Bits 1:0 are cleared for the read, and a failed read loads 0xFFFFFFFF; the least
        // significant byte goes into register 4.
        if (!expander_.Read32(address & ~3u, v)) v = 0xFFFFFFFFu;
        for (unsigned i = 0; i < 4; ++i) regs_[4 + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::string SerialConsole::ReplyText(uint8_t value, ReplyFault planned) {
    ReplyFault fault = ReplyFault::None;
    // The switched fault applies while faultCount_ is above zero. kEvery is never counted down,
    // and a finite count is spent even when a plan's fault replaces it for this reply.
    if (faultCount_ > 0) {
        fault = fault_;
        if (faultCount_ != kEvery && --faultCount_ == 0) fault_ = ReplyFault::None;
    }
    if (planned != ReplyFault::None) fault = planned;
    switch (fault) {
    case ReplyFault::Drop:
        return {};
    case ReplyFault::PromptOnly:
        return "%";
    case ReplyFault::NoPrompt:
        return {'=', ' ', LowerHex(value >> 4), LowerHex(value & 0xF), '\r', '\n'};
    case ReplyFault::JunkDigits:
        return "= xz\r\n% ";
    case ReplyFault::None:
        break;
    }
    // Value 0xA5 gives "= a5", CR, LF, "% ".
    return {'=', ' ', LowerHex(value >> 4), LowerHex(value & 0xF), '\r', '\n', '%', ' '};
}

void SerialConsole::Send(const std::string& reply) {
    size_t sent = 0;
    while (sent < reply.size()) {
        // Loops over partial writes, since the master is non-blocking and may take only part of
        // the reply.
        const ssize_t n = ::write(master_, reply.data() + sent, reply.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // Nobody reads the other side and its queue is full: the rest is lost, as
            // on a line with no listener.
            pollfd out{master_, POLLOUT, 0};
            if (::poll(&out, 1, 100) <= 0) return;
        } else {
            return;
        }
    }
}

uint8_t SerialConsole::Register(unsigned number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers above 12 read as 0 instead of indexing past regs_.
    return number <= kStrobeRegister ? regs_[number] : 0;
}

unsigned SerialConsole::Strobes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return strobes_;
}

std::vector<std::string> SerialConsole::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

size_t SerialConsole::CommandCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void SerialConsole::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    // The record and the counter both restart, so the command numbers given to the planner begin
    // at 0 again.
    received_ = 0;
}

bool SerialConsole::WaitForCommands(size_t count, unsigned realTimeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups. AnswerLocked notifies commandSeen_ for every
    // command, whether it came from the thread or from Answer.
    return commandSeen_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                 [&] { return received_ >= count; });
}

bool SerialConsole::WaitUntilAnswered(unsigned realTimeoutMs) const {
    // Without a pseudo-terminal nothing can arrive, so the console counts as answered at once.
    if (master_ < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!taking_ && pending_.Empty()) {
            // A poll of the master side sees every byte whose write to the slave side has
            // returned; the console thread reads it only after it has said so in taking_.
            pollfd in{master_, POLLIN, 0};
            // A zero-time poll: if nothing is readable, taken or queued, every command written so
            // far has been answered. Otherwise it waits for doneTaking_ and checks again until the
            // deadline.
            if (::poll(&in, 1, 0) >= 0 && !(in.revents & POLLIN)) return true;
        }
        if (doneTaking_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
}

void SerialConsole::SetReplyFault(ReplyFault fault, unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    // Setting None clears the count, so ReplyText's faultCount_ test switches the fault off.
    faultCount_ = fault == ReplyFault::None ? 0 : count;
}

void SerialConsole::SetDead(bool dead) {
    std::lock_guard<std::mutex> lock(mutex_);
    dead_ = dead;
}

void SerialConsole::SetReplyLatency(uint32_t ms) {
    ReplyTiming timing;
    timing.ms = ms;
    // The other fields keep their defaults: a Steady spread and seed 1.
    SetReplyTiming(timing);
}

void SerialConsole::SetReplyTiming(const ReplyTiming& timing) {
    std::lock_guard<std::mutex> lock(mutex_);
    timing_ = timing;
    // The generator restarts from the seed, so the same timing gives the same latencies from here
    // on.
    rngState_ = timing.seed;
}

void SerialConsole::SetReplyPlanner(ReplyPlanner planner) {
    std::lock_guard<std::mutex> lock(mutex_);
    planner_ = std::move(planner);
}

void SerialConsole::SetEcho(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}

uint32_t SerialConsole::ReplyLatency() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns ms, the base that the spreads vary around.
    return timing_.ms;
}

}  // namespace sim
