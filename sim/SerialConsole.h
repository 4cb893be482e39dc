// The expander's serial console on a pseudo-terminal: the program opens the terminal's
// slave side (registered as a COM port and listed in the serial device map), the
// console answers on the master side from its own thread.
//
// Commands (bytes are taken as 7-bit characters; a carriage return ends a command):
//   "p r vv"  poke: bridge register r (one hex digit, 0-c) := byte vv (two hex digits)
//   "d r"     peek: read bridge register r
// Both are answered "=", a blank, the register's byte as two lower-case hex digits, CR,
// LF, the prompt "%" and a blank. Lines that are not a well-formed command are ignored
// without a reply.
// Bridge registers: 0-3 the address (least significant byte in 0), 4-7 the data dword
// (least significant byte in 4), 12 the strobe: writing 1 then 0 makes the access. Bit 0
// of register 3 (address bit 24) marks a write, bit 3 (address bit 27) with it a byte
// write of register 4; the bus address has both bits cleared. A read loads the dword at
// the address with bits 1:0 cleared into registers 4-7; a read that gets no answer loads
// 0xFFFFFFFF.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Replies on their way from a slow console: each leaves latencyMs after its command came
// in, never before the reply ahead of it.
class ReplyQueue {
public:
    void Push(uint64_t nowMs, uint32_t latencyMs, std::string reply) {
        uint64_t due = nowMs + latencyMs;
        if (!queue_.empty() && queue_.back().dueMs > due) due = queue_.back().dueMs;
        queue_.push_back({due, std::move(reply)});
    }
    // The replies due by nowMs, in order, taken from the queue ("" when none is).
    std::string TakeDue(uint64_t nowMs) {
        std::string due;
        while (!queue_.empty() && queue_.front().dueMs <= nowMs) {
            due += queue_.front().reply;
            queue_.pop_front();
        }
        return due;
    }
    bool Empty() const { return queue_.empty(); }
    uint64_t NextDueMs() const { return queue_.front().dueMs; }   // not Empty()
    void Clear() { queue_.clear(); }

private:
    struct Pending {
        uint64_t dueMs;
        std::string reply;
    };
    std::deque<Pending> queue_;
};

class Expander;

class SerialConsole {
public:
    static constexpr unsigned kEvery = ~0u;
    static constexpr uint32_t kAddrFlagWrite = 0x01000000;
    static constexpr uint32_t kAddrFlagByte = 0x08000000;

    // Opens the pseudo-terminal and starts the console. A non-empty comName lists the
    // slave path under that name in the serial device map (plat::RegAddSerialPort, which
    // moves a machine port holding the name to a free one); the destructor withdraws it.
    explicit SerialConsole(Expander& expander, const std::string& comName = "COM1");
    ~SerialConsole();
    SerialConsole(const SerialConsole&) = delete;
    SerialConsole& operator=(const SerialConsole&) = delete;

    bool IsOpen() const { return master_ >= 0; }   // false: no pseudo-terminal
    const std::string& SlavePath() const { return slavePath_; }
    const std::string& ComName() const { return comName_; }
    const std::string& DeviceMapName() const { return mapName_; }

    uint8_t Register(unsigned number) const;   // 0-12
    unsigned Strobes() const;                  // accesses made

    // Commands received (without the carriage return, 7-bit), oldest first: the last
    // kMaxRecorded since construction or ClearCommands.
    static constexpr size_t kMaxRecorded = 1000000;
    std::vector<std::string> Commands() const;
    size_t CommandCount() const;   // received since construction or ClearCommands
    void ClearCommands();
    // Blocks until CommandCount() reaches count, or realTimeoutMs of real time passed (a
    // guard against hanging on the console thread, not a timing).
    bool WaitForCommands(size_t count, unsigned realTimeoutMs) const;
    // Blocks until the console has taken in every byte that was written to the slave side
    // before the call and answered each command among them (a reply is then there to read
    // on the slave side, also one that waited for its latency), or realTimeoutMs of real time passed (a guard against hanging,
    // not a timing). True when it was answered.
    bool WaitUntilAnswered(unsigned realTimeoutMs) const;

    // Faults, applied to the next count replies (kEvery: every reply until changed).
    enum class ReplyFault {
        None,
        Drop,          // the command is carried out, its reply is lost
        NoPrompt,      // "=", blank, digits, CR, LF and nothing more
        JunkDigits,    // the digits are "xz"
        PromptOnly,    // "%" alone
    };
    void SetReplyFault(ReplyFault fault, unsigned count = kEvery);
    // A dead console carries out nothing and answers nothing (commands are still recorded).
    void SetDead(bool dead);
    // A slow console: each reply leaves it ms milliseconds of the current clock after the
    // command came in (the command is carried out at once), never before the reply ahead
    // of it. 0, the default, answers at once. A port model that calls Answer applies it.
    void SetReplyLatency(uint32_t ms);
    uint32_t ReplyLatency() const;   // the least latency of the timing

    // The console answers every command within this time; a drawn latency never exceeds it.
    static constexpr uint32_t kLongestAnswerMs = 3000;

    // A latency drawn for each reply from a seeded spread (SetReplyLatency: Steady).
    struct ReplyTiming {
        enum class Spread {
            Steady,        // ms
            Exponential,   // ms plus an exponential part of mean meanMs
            Uniform,       // uniform within ms +/- percent % of ms
        };
        Spread spread = Spread::Steady;
        uint32_t ms = 0;
        uint32_t meanMs = 0;
        uint32_t percent = 0;
        uint64_t seed = 1;
    };
    void SetReplyTiming(const ReplyTiming& timing);

    // A plan for single replies: called for each command with its number (counted from 0
    // like CommandCount) and its line; a latency of its own (which may exceed the longest
    // answer time) and a fault replace the timing's and the fault count's for that reply.
    struct ReplyPlan {
        int64_t latencyMs = -1;   // -1: the timing's
        ReplyFault fault = ReplyFault::None;
    };
    using ReplyPlanner = std::function<ReplyPlan(size_t number, const std::string& line)>;
    void SetReplyPlanner(ReplyPlanner planner);   // empty: none

    // An echoing console sends each line it takes in back, with CR LF, ahead of the reply
    // (with the reply's latency). A dead console echoes nothing.
    void SetEcho(bool echo);

    // Carries out one command line (without its carriage return) as if it had arrived on
    // the line, and returns the reply instead of sending it ("" when there is none): a
    // port model can answer each command at once, without the console thread.
    std::string Answer(const std::string& line);
    // The same, with the latency this reply has (0: at once).
    std::string Answer(const std::string& line, uint32_t* latencyMs);

private:
    void Run();
    void HandleLine(const std::string& line);
    std::string AnswerLocked(const std::string& line, uint32_t* latencyMs);   // mutex_ held
    uint32_t DrawLatencyLocked();
    void Strobe();
    std::string ReplyText(uint8_t value, ReplyFault planned);   // with the reply fault applied
    void Send(const std::string& reply);
    void SendDueReplies();
    int MsUntilNextReply();   // poll time-out: -1 when no reply waits

    Expander& expander_;
    std::string comName_;
    std::string mapName_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;          // kept open so the master never sees a hang-up
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable commandSeen_;
    mutable std::condition_variable doneTaking_;
    bool taking_ = false;   // the console thread reads the line or answers what it read
    uint8_t regs_[13] = {};
    unsigned strobes_ = 0;
    std::deque<std::string> commands_;
    size_t received_ = 0;
    ReplyFault fault_ = ReplyFault::None;
    unsigned faultCount_ = 0;
    bool dead_ = false;
    ReplyTiming timing_;
    uint64_t rngState_ = 1;
    ReplyPlanner planner_;
    bool echo_ = false;
    ReplyQueue pending_;   // replies that wait for their time (console thread)
};

}  // namespace sim
