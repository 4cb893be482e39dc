// A bus that stops answering a little before the end of what an operation reads over the
// serial console. The console gives all ones, and no error, for a read that got no answer,
// and the link notices only a run of such values: an operation that takes what it read
// has to make the link check again before it does. The bus stays silent for the values
// read from a target address on and the check after them, then answers again.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/LinkRig.h"
#include "support/TestNames.h"

inline bool LateStopLogHas(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Data, none of it all ones, over a flash range [from, to), or over its last 64 bytes: the
// values read last are then no run of all ones, which the link counts by itself.
inline void FillWithData(LinkRig& r, uint32_t from, uint32_t to) {
    std::vector<uint8_t> data(to - from);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x40 | (i * 7 % 61));
    r.devices.flash->Load(from - FLASH_WINDOW_BASE, data);
}
inline void EndWithData(LinkRig& r, uint32_t end) { FillWithData(r, end - 64, end); }

// The page's log window, which notes when a text has been written to it (watched null: as
// if it had).
class WatchedLog : public kx::TextWindow {
public:
    WatchedLog(std::shared_ptr<MemoryTextWindow> log, const char* watched)
        : seen(watched == nullptr), log_(std::move(log)), watched_(watched) {}
    void AppendText(const std::string& text) override {
        log_->AppendText(text);
        seen = seen || text.find(watched_) != std::string::npos;
    }
    void Clear() override { log_->Clear(); }
    bool seen;

private:
    std::shared_ptr<MemoryTextWindow> log_;
    const char* watched_;
};

// An operation and where the bus stops: at the occurrence-th read set up at the target
// address (once the log showed the text `after`, when one is given), for `values` values.
struct LateStop {
    const char* name;
    uint32_t target;
    unsigned occurrence;
    unsigned values;
    const char* after;
    std::function<void(LinkRig&)> prepare;   // bench contents and the user's answers
    std::function<bool(LinkRig&)> run;       // true: the operation reported its failure
};

inline void PrintTo(const LateStop& c, std::ostream* os) { *os << c.name; }

inline std::string LateStopName(const ::testing::TestParamInfo<LateStop>& info) { return CamelName(info.param.name); }

struct LateStopRun {
    bool failed = false;
    bool stopped = false;   // the target's read was reached
    std::string log;
};

// The operation on a fresh bench (small firmware images), the bus stopping or not.
inline LateStopRun RunLateStop(const LateStop& c, bool stop) {
    LinkRig r(LINK_SERIAL);
    r.SmallFirmwareImages();
    if (c.prepare) c.prepare(r);
    auto watched = std::make_shared<WatchedLog>(r.log, c.after);
    r.core.PtrTextCtrl = watched;
    sim::Expander& e = r.bench.expander();
    e.SetRecording(false);   // nothing looks at the accesses
    const sim::SerialConsole& console = *r.bench.console();
    LateStopRun run;
    uint32_t setUp = ~0u;   // the address the bridge's registers name
    unsigned seen = 0;
    uint64_t answersAgain = 0;
    // The link pauses after every command: the bridge's registers then name the address of
    // the access that its strobe makes next.
    r.clock.beforeSleep = [&] {
        if (!stop) return;
        if (run.stopped) {
            if (answersAgain != 0 && e.TotalAccesses() >= answersAgain) {
                e.FailAccess(0);
                answersAgain = 0;
            }
            return;
        }
        uint32_t address = 0;
        for (unsigned i = 0; i < 4; ++i) address |= uint32_t(console.Register(i)) << (8 * i);
        if (address == setUp) return;
        setUp = address;
        if (address != c.target || !watched->seen || ++seen < c.occurrence) return;
        run.stopped = true;
        e.FailAccess(1, true);
        answersAgain = e.TotalAccesses() + 2 * c.values + 4;   // each value read twice, then the check
    };
    run.failed = c.run(r);
    r.clock.beforeSleep = nullptr;
    run.log = r.Log();
    return run;
}

// The operation reports its failure, and the link check is what failed it.
inline void ExpectTheCheckFailsIt(const LateStop& c) {
    const LateStopRun run = RunLateStop(c, true);
    ASSERT_TRUE(run.stopped) << run.log;
    EXPECT_TRUE(run.failed) << run.log;
    EXPECT_TRUE(LateStopLogHas(run.log, "No connection to Expander!!!")) << run.log;
    if (::testing::Test::HasFailure()) {
        const LateStopRun clean = RunLateStop(c, false);
        EXPECT_FALSE(clean.failed) << "without the stop too\n" << clean.log;
    }
}
