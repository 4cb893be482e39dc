// Over the serial console a bus read that got no answer gives all ones and no error, and
// the link notices a bus that stopped only after a run of such values. An operation that
// takes what it read makes the link check again before it does; and the check at an
// operation's start reads the reset vector afresh, whatever an earlier operation left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/FirmwareImages.h"
#include "sim/RouteTable.h"
#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/routeTable.h"
#include "src/device/PhyBlocks.h"
#include "support/LateStop.h"

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr const char* kWrongTarget = "Wrong Target\nConnection to the Expander could not be established\n";

// A firmware image of 4 KB whose last 32 bytes are erased flash (all ones), its sum kept:
// a read-back of all ones there is the image.
std::vector<uint8_t> ImageEndingErased() {
    sim::FirmwareImageOptions o;
    o.length = 0x1000;
    o.seed = 11;
    std::vector<uint8_t> image = sim::BuildFirmwareImage(o);
    std::fill(image.end() - 32, image.end(), 0xFF);
    sim::BalanceFirmwareImage(image);
    return image;
}

std::vector<LateStop> LateStops() {
    const uint32_t flash = FLASH_WINDOW_BASE;
    return {
        {"firmware version", flash + FLASH_CURRENT_FIRMWARE_BASE + FIRMWARE_HEADER_SIZE - 16, 1, 16, nullptr, nullptr,
         [](LinkRig& r) {
             r.core.FirmwareVersion();
             return Has(r.Log(), "Firmware Version retrieval failed");
         }},
        // The image ends erased: a read-back of all ones there compares equal.
        {"firmware download read-back", flash + FLASH_FIRMWARE_BASE + 0x1000 - 16, 1, 16,
         "Reading back from the FLASH",
         [](LinkRig& r) {
             WriteWholeFile(r.Path("image.fw"), ImageEndingErased());
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Yes};   // the warning, the download
             r.ui.files = {r.Path("image.fw")};
         },
         [](LinkRig& r) {
             r.core.DownloadFirmware(REGION_FIRMWARE);
             return Has(r.Log(), "Firmware Download failed");
         }},
        {"zone page read", PHY_REGS_BASE + PHY_COUNT * PHY_REGS_STRIDE - 4 * 16, 1, 16, nullptr, nullptr,
         [](LinkRig& r) {
             r.core.ReadZoneMasks();
             return !r.core.ZoneBlocksValid;
         }},
        // The last entry's four data reads, after its index read back right. Every entry of
        // the table is in use and differs from the one before, so that each is loaded once
        // but the first (nothing is known of the registers before it).
        {"route table view", ROUTE_TABLE_SAS_ADDR_REG, ROUTE_TABLE_ENTRIES + 1, 4, nullptr,
         [](LinkRig& r) {
             auto table = std::make_shared<sim::RouteTable>();
             sim::RouteTable::MapOnto(r.bench.expander(), table);
             for (unsigned i = 0; i < sim::kRouteTableEntries; ++i)
                 table->SetEntry(i, {0x5000C50000000000ULL + i, 1u << (i % 32), 0});
         },
         [](LinkRig& r) {
             std::vector<RouteTableRow> rows;
             return r.core.ReadRouteTableRows(false, rows) != 0;
         }},
        {"register read", PHY_REGS_BASE, 1, 1, nullptr, nullptr,
         [](LinkRig& r) {
             r.core.ReadRegister("c0040000");
             return Has(r.Log(), "COMMUNICATION ERROR");
         }},
        // All ones written: a read-back of all ones compares equal.
        {"register write read-back", 0x2000, 1, 1, nullptr, nullptr,
         [](LinkRig& r) {
             r.core.WriteRegister("2000", "ffffffff");
             return Has(r.Log(), "COMMUNICATION ERROR");
         }},
    };
}

class LateStopOverTheConsole : public ::testing::TestWithParam<LateStop> {};

// The bus stops answering a little before the end of the operation's reads, too few values
// for the link to notice, and answers again once the link check would have read the reset
// vector: the operation reports its failure, where it would take all ones as the expander's.
// (The uploads and the event log read too long for a quick test over the console: they are
// in tests/sweep/ConsoleCheckLongReadTest.cpp.)
TEST_P(LateStopOverTheConsole, TheCheckBeforeTheResultFailsTheOperation) { ExpectTheCheckFailsIt(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Operations, LateStopOverTheConsole, ::testing::ValuesIn(LateStops()), LateStopName);

// A read that failed once the bus had stopped leaves the link's run of all ones behind. The
// next operation's link check reads the reset vector afresh: the console answers and the
// bus gives all ones, a wrong target, not a missing cable.
TEST(ConsoleCheckAtStart, AfterAnOperationThatMetADeadBusItSaysWrongTarget) {
    uint64_t headerRead = 0;
    {
        LinkRig clean(LINK_SERIAL);
        clean.bench.expander().ClearAccesses();
        clean.core.FirmwareVersion();
        ASSERT_TRUE(Has(clean.Log(), "...DONE")) << clean.Log();
        const std::vector<sim::BusAccess> accesses = clean.bench.expander().Accesses();
        for (size_t i = 0; i < accesses.size() && headerRead == 0; ++i)
            if (accesses[i].address == FLASH_WINDOW_BASE + FLASH_CURRENT_FIRMWARE_BASE) headerRead = i + 1;
    }
    ASSERT_NE(headerRead, 0u);
    LinkRig r(LINK_SERIAL);
    r.bench.expander().ClearAccesses();
    r.bench.expander().FailAccess(unsigned(headerRead), true);
    // The 64th value of all ones in a row fails the header's read; the link stays open.
    r.core.FirmwareVersion();
    ASSERT_TRUE(Has(r.Log(), "Firmware Version retrieval failed")) << r.Log();
    ASSERT_TRUE(r.ui.boxes.empty()) << r.ui.boxes.front().text;

    r.core.FirmwareVersion();
    EXPECT_EQ(r.ui.BoxTexts(), std::vector<std::string>{kWrongTarget});
    r.ui.boxes.clear();
    // The check closed the link: an operation after it finds the port closed.
    r.core.FirmwareVersion();
    ASSERT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.ui.boxes[0].text.rfind("Could not connect to the Expander\n", 0), 0u) << r.ui.boxes[0].text;
}

}  // namespace
