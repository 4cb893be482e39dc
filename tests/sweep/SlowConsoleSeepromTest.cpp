// The Beginner and Advanced SEEPROM writes over a console that answers each command a
// steady time late, up to the latest the link takes (285 ms): the controller's waits count
// its own progress, not the time the link takes to look, so every write goes through and
// reads back right.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/SeepromChip.h"
#include "src/bootimage/advancedPage.h"
#include "src/bootimage/seepromTransfers.h"
#include "support/TransferRig.h"

namespace {

struct SlowWrite {
    const char* name;
    bool advanced;
    uint32_t latencyMs;
};

void PrintTo(const SlowWrite& c, std::ostream* os) { *os << c.name << " at " << c.latencyMs << " ms"; }

class SlowConsoleSeepromWrite : public ::testing::TestWithParam<SlowWrite> {};

// The image read (at once), its vendor byte changed on the page, written on the slow console.
TEST_P(SlowConsoleSeepromWrite, IsWrittenAndReadBack) {
    const SlowWrite& c = GetParam();
    TransferRig rig(LINK_SERIAL);
    rig.core.BuildBootFieldTable();
    rig.core.UserMode = c.advanced ? 2 : 1;
    ASSERT_EQ(c.advanced ? rig.core.ReadSeepromAdvanced() : rig.core.ReadSeepromBeginner(), 0) << rig.Log();
    const uint32_t length = uint32_t(BOOT_RECORD_SIZE + sim::DefaultOptionRecordStream().size() + 2);
    std::vector<uint8_t> expected = rig.SeepromImage(length);
    expected[219] = uint8_t(expected[219] + expected[21] - 'X');
    expected[21] = 'X';
    if (c.advanced) rig.core.AdvancedCells[21] = "58";
    else rig.core.BootRecord[21] = 'X';
    rig.bench.console()->SetReplyLatency(c.latencyMs);
    rig.log->Clear();
    EXPECT_EQ(c.advanced ? rig.core.WriteSeepromAdvanced() : rig.core.WriteSeepromBeginner(), 0) << rig.Log();
    EXPECT_EQ(rig.Log().find("ERROR"), std::string::npos) << rig.Log();
    EXPECT_EQ(rig.SeepromImage(length), expected);
}

INSTANTIATE_TEST_SUITE_P(Latencies, SlowConsoleSeepromWrite,
                         ::testing::Values(SlowWrite{"Beginner", false, 50}, SlowWrite{"Beginner", false, 100},
                                           SlowWrite{"Beginner", false, 285}, SlowWrite{"Advanced", true, 50},
                                           SlowWrite{"Advanced", true, 100}, SlowWrite{"Advanced", true, 285}),
                         [](const ::testing::TestParamInfo<SlowWrite>& info) {
                             return std::string(info.param.name) + std::to_string(info.param.latencyMs) + "Ms";
                         });

}  // namespace
