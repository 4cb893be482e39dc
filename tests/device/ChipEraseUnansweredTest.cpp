// A chip erase over the serial console, with one bus access that gets no answer on the
// expander, or a bus that stops answering for good from one on (the console then gives all
// ones and no error, which is also what an erased part reads): "completed successfully"
// only once the part has really finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/NorFlash.h"
#include "support/TransferRig.h"

namespace {

struct EraseOutcome {
    bool reportedDone = false;
    bool reportedFailed = false;
    bool partErased = false;   // finished and every byte 0xFF
    uint64_t accesses = 0;
    std::string log;
};

EraseOutcome EraseWithUnansweredAccess(unsigned unanswered, bool forGood = false) {
    TransferRig r(LINK_SERIAL);
    sim::NorFlash& flash = *r.devices.flash;
    // Busy for a few polls (500 ms apart), as a real chip erase is for minutes.
    flash.SetBusyTime({1, 0}, {2, 0}, {4, 1500});
    const uint64_t before = r.link->accesses;
    if (unanswered > 0) r.bench.expander().FailAccess(unanswered, forGood);
    r.core.EraseFlash();
    EraseOutcome o;
    o.accesses = r.link->accesses - before;
    o.log = r.Log();
    o.reportedDone = o.log.find("Chip Erase operation completed successfully") != std::string::npos;
    o.reportedFailed = o.log.find("Chip Erase command failed") != std::string::npos ||
                       o.log.find("taken longer than expected") != std::string::npos;
    const std::vector<uint8_t> bytes = flash.Contents(0, flash.Size());
    o.partErased = flash.InReadArray() &&
                   std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
    return o;
}

}  // namespace

TEST(ChipEraseOverSerial, AnUnansweredReadIsNeverTakenForTheEnd) {
    const EraseOutcome clean = EraseWithUnansweredAccess(0);
    ASSERT_TRUE(clean.reportedDone) << clean.log;
    ASSERT_TRUE(clean.partErased);
    ASSERT_GT(clean.accesses, 10u);

    // Every access of the erase (link check, commands, status polls, the reset after it).
    for (bool forGood : {false, true}) {
        for (unsigned k = 1; k <= clean.accesses; ++k) {
            SCOPED_TRACE(std::string(forGood ? "bus stopped from access " : "access unanswered: ") + std::to_string(k));
            const EraseOutcome o = EraseWithUnansweredAccess(k, forGood);
            if (o.reportedDone) {
                EXPECT_TRUE(o.partErased) << "done reported while the part still erases\n" << o.log;
            }
            EXPECT_FALSE(o.reportedDone && o.reportedFailed) << o.log;
        }
    }
}
