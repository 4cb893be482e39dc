/*
 * Tests a NOR flash driver against simulated parts: identification by CFI query or JEDEC ids, the
 * ten-region layout, range checks, the exact program and erase command traces, the waits for
 * completion, the handling of erased (0xFF) data bytes, and recovery from lost or corrupted link
 * cycles. Each case builds a fresh DriverRig around a simulated flash and, in most tests, calls
 * FlashInit before the region read, write and erase functions. Wrapper links installed with
 * FlashSetConnection sit between the driver and the simulated expander to record, corrupt or drop
 * accesses. The driver keeps its state in globals (FlashReady, FlashCommandSet, FlashRegionTable,
 * FlashWaitPollLimit, FlashLogCtrlRef), which the tests read and set directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DriverRig.h"
#include "sim/Bench.h"
#include "src/device/parallelConnection.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint8_t>>;

// Builds a simulated part from its JEDEC ids, command set, address spacing, CFI presence and
// erase-block regions; primary is the CFI primary command set code, left 0 when a case does not
// name one.
sim::NorFlashConfig Part(uint8_t mfr, uint16_t dev, sim::FlashCommandSet set, unsigned spacing, bool cfi,
                         std::vector<sim::EraseBlockRegion> regions, uint16_t primary = 0) {
    sim::NorFlashConfig c;
    c.manufacturerId = mfr;
    c.deviceId = dev;
    c.commandSet = set;
    c.spacing = spacing;
    c.cfi = cfi;
    c.regions = std::move(regions);
    c.cfiPrimaryCommandSet = primary;
    return c;
}

constexpr auto AMD = sim::FlashCommandSet::Amd;
constexpr auto INTEL = sim::FlashCommandSet::Intel;

// One identification case: cfiPatches are (query address, value) pairs written into the simulated
// CFI table before FlashInit, and result is FlashInit's expected return. sizeMB and sectors are
// compared when result is 0 or FLASH_BAD_ALIGNMENT.
struct IdCase {
    const char* name;
    sim::NorFlashConfig config;
    std::vector<std::pair<uint8_t, uint8_t>> cfiPatches;
    int result;
    uint32_t commandSet;   // checked when the part was identified
    uint8_t sizeMB;
    unsigned sectors;      // checked for result 0
};

TEST(FlashIdentification, Table) {
    // Sector counts follow from the regions, e.g. the 4 MB part has 8 × 8 KB + 63 × 64 KB = 64 KB
    // + 4032 KB = 4 MB in 71 sectors. In "region pushed off 64 KB", one leading 8 KB sector shifts
    // every later 64 KB sector off a 64 KB boundary, while the total stays 8 + 1984 + 56 = 2048 KB
    // in 39 sectors.
    const IdCase cases[] = {
        {"cfi spacing 2 amd", sim::NorFlashConfig::AmdBottomBoot2MB(), {}, 0, 0, 2, 35},
        {"cfi spacing 1 intel", sim::NorFlashConfig::Intel2MB(), {}, 0, 1, 2, 32},
        {"cfi command set 3 is intel", Part(0x20, 0x11, INTEL, 1, true, {{0x10000, 32}}, 3), {}, 0, 1, 2, 32},
        {"cfi command set 4 is amd", Part(0x20, 0x11, AMD, 1, true, {{0x10000, 32}}, 4), {}, 0, 0, 2, 32},
        {"cfi command set 5 falls back to jedec", Part(0x89, 0xAA, INTEL, 1, true, {{0x10000, 32}}, 5), {}, 0, 1,
         2, 32},
        {"jedec intel 2 MB", Part(0x89, 0xAA, INTEL, 1, false, {{0x10000, 32}}), {}, 0, 1, 2, 32},
        {"jedec intel 1 MB", Part(0x89, 0xA6, INTEL, 1, false, {{0x10000, 16}}), {}, 10, 1, 0, 0},
        {"jedec amd 0x01 1 MB", Part(0x01, 0x5B, AMD, 2, false, {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 15}}),
         {}, 10, 0, 0, 0},
        {"jedec amd 0x04 1 MB", Part(0x04, 0x5B, AMD, 2, false, {{0x4000, 1}, {0x2000, 2}, {0x8000, 1}, {0x10000, 15}}),
         {}, 10, 0, 0, 0},
        {"unknown ids", Part(0x20, 0x22, AMD, 2, false, {{0x10000, 32}}), {}, 3, 0, 0, 0},
        {"4 MB with eight 8 KB boot sectors", Part(0x01, 0x7E, AMD, 2, true, {{0x2000, 8}, {0x10000, 63}}), {}, 0, 0,
         4, 71},
        {"80 or more sectors", Part(0x01, 0x7E, AMD, 2, true, {{0x8000, 128}}), {}, 10, 0, 4, 0},
        {"region pushed off 64 KB", Part(0x01, 0x7E, AMD, 2, true, {{0x2000, 1}, {0x10000, 31}, {0x2000, 7}}), {}, 11,
         0, 2, 39},
        // Impossible query data is refused, and the JEDEC ids do not name the part.
        {"size exponent beyond 32 bits", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x27, 40}}, 3, 0, 0, 0},
        {"zero block size", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x2F, 0}, {0x30, 0}}, 3, 0, 0, 0},
        {"no erase-block groups", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x2C, 0}}, 3, 0, 0, 0},
        {"nine erase-block groups", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x2C, 9}}, 3, 0, 0, 0},
        // Sectors that cannot hold the ten regions, or that lie beyond the part.
        {"sectors too few for the regions", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x2C, 1}, {0x2D, 15}, {0x2E, 0}},
         10, 0, 2, 0},
        {"sectors beyond the part", sim::NorFlashConfig::AmdBottomBoot2MB(), {{0x31, 40}}, 10, 0, 2, 0},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        auto flash = rig.AddFlash(c.config);
        // Patches go in before FlashInit so that identification reads the altered query data.
        for (auto [addr, value] : c.cfiPatches) flash->PatchCfi(addr, value);
        EXPECT_EQ(FlashInit(), c.result);
        // FlashReady must be set exactly when FlashInit returns 0, never on a failure.
        EXPECT_EQ(FlashReady, c.result == 0);
        if (c.result != FLASH_NOT_IDENTIFIED) {
            EXPECT_EQ(FlashCommandSet, c.commandSet);
        }
        if (c.result == 0 || c.result == FLASH_BAD_ALIGNMENT) {
            EXPECT_EQ(FlashSizeMB, c.sizeMB);
            EXPECT_EQ(FlashSectorCount, c.sectors);
        }
        // Whatever the outcome, identification must leave the part in read-array mode.
        EXPECT_TRUE(flash->InReadArray());
        if (c.result == 0) {
            // On success every region must begin on a 64 KB boundary.
            for (const FlashRegion& r : FlashRegionTable) EXPECT_EQ(FlashSectorOffset(r.FirstSector) % 0x10000, 0u);
        } else {
            uint8_t b;
            EXPECT_EQ(FlashReadRegion(&b, 0, 0, 1), FLASH_NO_REGION);   // no region usable
        }
    }
}

TEST(FlashIdentification, FourMegabytePartWithBootSectors) {
    DriverRig rig;
    rig.AddFlash(Part(0x01, 0x7E, AMD, 2, true, {{0x2000, 8}, {0x10000, 63}}));
    ASSERT_EQ(FlashInit(), 0);
    EXPECT_EQ(FlashRegionTable[0].FirstSector, 0);
    // The eight 8 KB sectors and three 64 KB sectors span 64 KB + 192 KB = 256 KB, which is why
    // region 1 starts at 0x40000.
    EXPECT_EQ(FlashRegionTable[0].SectorCount, 11);   // eight 8 KB and three 64 KB sectors
    EXPECT_EQ(FlashSectorOffset(FlashRegionTable[1].FirstSector), 0x40000u);
}

// A link that answers the k-th byte read with all ones and no error, without reaching the
// expander: the serial console's answer to a read that got none.
class AllOnesReadLink : public CIOConnection {
public:
    // k is a 1-based index into the ReadByte calls; since reads is incremented before the
    // comparison, k of 0 never matches, so that link only counts reads.
    AllOnesReadLink(CIOConnection& inner, unsigned k) : inner_(inner), k_(k) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override { return inner_.ReadDword(a, v); }
    int WriteDword(uint32_t a, uint32_t v) override { return inner_.WriteDword(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override {
        // Only the k-th byte read is replaced, and it reports success; dword reads and all writes
        // pass through unchanged.
        if (++reads != k_) return inner_.ReadByte(a, v);
        *v = 0xFF;
        return 0;
    }
    int WriteByte(uint32_t a, uint8_t v) override { return inner_.WriteByte(a, v); }
    int Open() override { return 0; }
    void Close() override {}
    // Counts every ReadByte call, including the replaced one.
    unsigned reads = 0;

private:
    CIOConnection& inner_;
    unsigned k_;
};

// What the identification found: command set, size, sectors and regions.
std::vector<uint32_t> FlashLayout() {
    // Flattens the identification globals into one vector so that two runs can be compared with a
    // single EXPECT_EQ.
    std::vector<uint32_t> l = {FlashCommandSet, FlashSizeMB, FlashSectorCount};
    l.insert(l.end(), FlashSectorShift, FlashSectorShift + FLASH_MAX_SECTORS);
    for (const FlashRegion& r : FlashRegionTable) l.insert(l.end(), {r.Size, r.Id, r.FirstSector, r.SectorCount});
    return l;
}

// One query or identifier read of all ones (an unanswered read over the serial console)
// never makes another part of the flash: the identification fails or finds the same one.
TEST(FlashIdentification, OneReadOfAllOnesFailsOrFindsTheSameLayout) {
    const std::pair<const char*, sim::NorFlashConfig> parts[] = {
        {"cfi amd", sim::NorFlashConfig::AmdBottomBoot2MB()},
        {"cfi intel", sim::NorFlashConfig::Intel2MB()},
        {"jedec intel", Part(0x89, 0xAA, INTEL, 1, false, {{0x10000, 32}})},
        {"cfi amd 4 MB", Part(0x01, 0x7E, AMD, 2, true, {{0x2000, 8}, {0x10000, 63}})},
    };
    for (const auto& [name, config] : parts) {
        // A first run with k of 0 gives the number of byte reads of a clean identification and the
        // layout it finds.
        unsigned reads = 0;
        std::vector<uint32_t> clean;
        {
            DriverRig rig;
            rig.AddFlash(config);
            AllOnesReadLink link(*rig.rec, 0);
            FlashSetConnection(&link);
            ASSERT_EQ(FlashInit(), 0) << name;
            reads = link.reads;
            clean = FlashLayout();
        }
        // Each later run replaces a different single read, from the first to the last of the clean
        // run.
        for (unsigned k = 1; k <= reads; ++k) {
            SCOPED_TRACE(std::string(name) + ", read " + std::to_string(k) + " of " + std::to_string(reads));
            DriverRig rig;
            rig.AddFlash(config);
            AllOnesReadLink link(*rig.rec, k);
            FlashSetConnection(&link);
            const int result = FlashInit();
            // A failed identification is allowed, but FlashReady must agree with the result, and
            // any success must reproduce the clean layout.
            EXPECT_EQ(FlashReady, result == 0);
            if (result == 0) {
                EXPECT_EQ(FlashLayout(), clean);
            }
        }
    }
}

TEST(FlashRegions, TenRecordsOfTheBottomBootPart) {
    DriverRig rig;
    rig.AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
    ASSERT_EQ(FlashInit(), 0);
    struct Expect {
        uint32_t size, base;
        uint8_t first, count;
    };
    // Each base is the previous base plus the previous size, e.g. 0x80000 + 0x40000 = 0xC0000 for
    // region 3; regions 0–2 are 256 KB, and regions 3–9 are single 64 KB sectors ending at
    // 0x130000.
    const Expect expect[FLASH_REGION_COUNT] = {
        {0x40000, 0x000000, 0, 7},   {0x40000, 0x040000, 7, 4},   {0x40000, 0x080000, 11, 4},
        {0x10000, 0x0C0000, 15, 1},  {0x10000, 0x0D0000, 16, 1},  {0x10000, 0x0E0000, 17, 1},
        {0x10000, 0x0F0000, 18, 1},  {0x10000, 0x100000, 19, 1},  {0x10000, 0x110000, 20, 1},
        {0x10000, 0x120000, 21, 1},
    };
    for (uint32_t r = 0; r < FLASH_REGION_COUNT; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(FlashRegionTable[r].Id, r);
        EXPECT_EQ(FlashRegionTable[r].Size, expect[r].size);
        EXPECT_EQ(FlashRegionTable[r].FirstSector, expect[r].first);
        EXPECT_EQ(FlashRegionTable[r].SectorCount, expect[r].count);
        EXPECT_EQ(FlashSectorOffset(FlashRegionTable[r].FirstSector), expect[r].base);
    }
}

// An empty operation record shows that the refused calls made before FlashInit never sent a
// command to the part.
TEST(FlashRegions, RangeChecks) {
    DriverRig rig;
    rig.AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
    uint8_t buf[2] = {};
    // Before a successful identification no region is usable.
    EXPECT_EQ(FlashReadRegion(buf, 0, 0, 1), FLASH_NO_REGION);
    EXPECT_EQ(FlashWriteRegion(buf, 0, 0, 1), FLASH_NO_REGION);
    EXPECT_EQ(FlashEraseRegion(0), FLASH_ERASE_FAILED);
    EXPECT_TRUE(rig.flash->Operations().empty());

    ASSERT_EQ(FlashInit(), 0);
    // Region 3 is 0x10000 bytes, so offset 0xFFFF with count 1 ends exactly at its end and is
    // accepted, while count 2 runs one byte past it.
    EXPECT_EQ(FlashReadRegion(buf, 3, 0xFFFF, 1), 0);
    EXPECT_EQ(FlashReadRegion(buf, 3, 0xFFFF, 2), FLASH_BAD_RANGE);
    EXPECT_EQ(FlashReadRegion(buf, 3, 0xFFFFFFFF, 2), FLASH_BAD_RANGE);   // no 32-bit wrap
    // A read of zero bytes is refused rather than treated as a no-op.
    EXPECT_EQ(FlashReadRegion(buf, 0, 0, 0), FLASH_BAD_RANGE);
    // Region numbers run 0 to 9, so 10 is the first invalid one for read, write and erase alike.
    EXPECT_EQ(FlashReadRegion(buf, 10, 0, 1), FLASH_NO_REGION);
    EXPECT_EQ(FlashWriteRegion(buf, 10, 0, 1), FLASH_NO_REGION);
    EXPECT_EQ(FlashEraseRegion(10), FLASH_ERASE_FAILED);
    // None of the refused calls printed progress text.
    EXPECT_EQ(rig.Log(), "");
    EXPECT_EQ(FlashWriteRegion(buf, 2, 0, 0), FLASH_BAD_RANGE);
    EXPECT_EQ(rig.Log(), "");   // count 0 writes no progress text
}

TEST(FlashRegions, ReadOverAFailingLinkFails) {
    DriverRig rig;
    rig.AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
    ASSERT_EQ(FlashInit(), 0);
    // The link's access counter is reset so that failAt counts from the start of this read; the
    // failure falls within the eight byte reads and must surface as a link error.
    rig.link->accesses = 0;
    rig.link->failAt = 3;
    uint8_t buf[8];
    EXPECT_EQ(FlashReadRegion(buf, 3, 0, 8), FLASH_LINK_ERROR);
}

struct TraceCase {
    const char* name;
    sim::NorFlashConfig config;
    Writes program;   // for a byte 0x5A at flash offset 0x80010
    Writes erase;     // region 3, one sector at 0xC0000
};

TEST(FlashCommands, ExactProgramAndEraseTraces) {
    // 0x80010 is offset 0x10 in region 2, which starts at 0x80000.
    const uint32_t a = 0x80010;
    const TraceCase cases[] = {
        {"amd", sim::NorFlashConfig::AmdBottomBoot2MB(),
         {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0xA0}, {a, 0x5A}, {a, 0xFF}, {0, 0xF0}},
         {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x555, 0x55}, {0xC0000, 0x30}, {0, 0xF0},
          {0, 0xF0}}},
        {"intel", sim::NorFlashConfig::Intel2MB(),
         {{0, 0xFF}, {0, 0x50}, {0, 0xFF}, {a, 0x40}, {a, 0x5A}, {a, 0xFF}, {a, 0x70}, {a, 0xFF}, {0, 0xFF}},
         {{0, 0xFF}, {0, 0x50}, {0, 0xFF}, {0xC0000, 0x20}, {0xC0000, 0xD0}, {0xC0000, 0x70}, {0, 0xFF}, {0, 0xFF}}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        auto flash = rig.AddFlash(c.config);
        // RecordingLink wraps the rig's link and logs every access, so FlashWrites can return the
        // flash offsets and values written.
        RecordingLink rec(*rig.link);
        FlashSetConnection(&rec);
        ASSERT_EQ(FlashInit(), 0);

        // Clearing the log leaves only the program cycles in the trace, not the identification.
        rec.log.clear();
        const uint8_t byte = 0x5A;
        ASSERT_EQ(FlashWriteRegion(&byte, 2, 0x10, 1), 0);
        EXPECT_EQ(rec.FlashWrites(), c.program);
        for (const auto& acc : rec.log)
            if (acc.kind == 'b') { EXPECT_EQ(acc.address, FLASH_WINDOW_BASE + a); }   // status reads at the byte
        EXPECT_EQ(flash->At(a), 0x5A);

        rec.log.clear();
        ASSERT_EQ(FlashEraseRegion(3), 0);
        EXPECT_EQ(rec.FlashWrites(), c.erase);
        ASSERT_FALSE(flash->Operations().empty());
        // The simulator must have seen a sector erase at 0xC0000, the single sector of region 3.
        EXPECT_EQ(flash->Operations().back().kind, sim::FlashOperation::SectorErase);
        EXPECT_EQ(flash->Operations().back().offset, 0xC0000u);
        EXPECT_TRUE(flash->InReadArray());
    }
}

TEST(FlashCommands, EraseCoversEverySectorOfTheRegion) {
    DriverRig rig;
    auto flash = rig.AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
    // 0x50000 zero bytes cover region 0 (0x40000 bytes) and the first 64 KB of region 1, so an
    // erase that spilled over would show.
    flash->Load(0, std::vector<uint8_t>(0x50000, 0x00));
    ASSERT_EQ(FlashInit(), 0);
    ASSERT_EQ(FlashEraseRegion(0), 0);
    // Region 0 has seven sectors, so exactly seven sector erases are expected.
    EXPECT_EQ(flash->Operations().size(), 7u);
    for (uint8_t b : flash->Contents(0, 0x40000)) ASSERT_EQ(b, 0xFF);
    EXPECT_EQ(flash->At(0x40000), 0x00);   // region 1 untouched
}

TEST(FlashProgress, TextForOneAndFor256Bytes) {
    DriverRig rig;
    rig.AddFlash(sim::NorFlashConfig::AmdBottomBoot2MB());
    ASSERT_EQ(FlashInit(), 0);
    const uint8_t one = 0x12;
    ASSERT_EQ(FlashWriteRegion(&one, 2, 0, 1), 0);
    EXPECT_EQ(rig.Log(), "Writing 1 Bytes\n\tPercent Done: 100 ");

    rig.log->Clear();
    std::vector<uint8_t> data(256, 0x34);
    ASSERT_EQ(FlashWriteRegion(data.data(), 2, 0x100, 256), 0);
    std::string expect = "Writing 256 Bytes\n\tPercent Done: ";
    int last = 0;
    // Rebuilds the expected text: a percent i × 100 / 256 is printed when it rises above the
    // largest so far, and "100 " closes the line. For example, i = 3 gives 1 and i = 6 gives 2;
    // for a single byte, i = 0 gives 0, so only "100 " is printed.
    for (int i = 0; i < 256; ++i) {
        int p = i * 100 / 256;
        if (p > last) expect += std::to_string(p) + " ";
        last = std::max(last, p);
    }
    expect += "100 ";
    EXPECT_EQ(rig.Log(), expect);
    // Consecutive values at both ends show that no percent is skipped.
    EXPECT_NE(expect.find(" 1 2 "), std::string::npos);
    EXPECT_NE(expect.find(" 99 100 "), std::string::npos);

    // No log window: programming goes on without text.
    FlashLogCtrlRef = nullptr;
    EXPECT_EQ(FlashWriteRegion(data.data(), 2, 0x200, 16), 0);
}

struct WaitCase {
    const char* name;
    sim::NorFlashConfig config;
    // Number of status reads each simulated operation stays busy.
    uint32_t busyPolls;
    sim::FlashFault fault;
    bool vppLow;
    int result;
};

TEST(FlashWaits, FinishFailOrNeverFinish) {
    const WaitCase cases[] = {
        {"amd after 1 poll", sim::NorFlashConfig::AmdBottomBoot2MB(), 1, sim::FlashFault::None, false, 0},
        {"amd after 40 polls", sim::NorFlashConfig::AmdBottomBoot2MB(), 40, sim::FlashFault::None, false, 0},
        {"amd DQ5", sim::NorFlashConfig::AmdBottomBoot2MB(), 3, sim::FlashFault::Fail, false, FLASH_AMD_FAILED},
        {"amd never", sim::NorFlashConfig::AmdBottomBoot2MB(), 1, sim::FlashFault::NeverFinish, false,
         FLASH_AMD_FAILED},
        {"intel after 40 polls", sim::NorFlashConfig::Intel2MB(), 40, sim::FlashFault::None, false, 0},
        {"intel error bits", sim::NorFlashConfig::Intel2MB(), 3, sim::FlashFault::Fail, false, FLASH_INTEL_FAILED},
        {"intel vpp low", sim::NorFlashConfig::Intel2MB(), 1, sim::FlashFault::None, true, FLASH_INTEL_FAILED},
        {"intel never", sim::NorFlashConfig::Intel2MB(), 1, sim::FlashFault::NeverFinish, false,
         FLASH_INTEL_FAILED},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        auto flash = rig.AddFlash(c.config);
        ASSERT_EQ(FlashInit(), 0);
        // A low poll limit keeps the never-finishing cases short.
        FlashWaitPollLimit = 5000;
        // The same busy time is given to all three operation kinds the simulator takes, so the
        // erase at the end is affected too.
        flash->SetBusyTime({c.busyPolls, 0}, {c.busyPolls, 0}, {c.busyPolls, 0});
        flash->SetProgramFault(c.fault);
        flash->SetEraseFault(c.fault);
        flash->SetVppLow(c.vppLow);
        // Clears the simulator's record so that StatusReads counts only the reads from this write.
        flash->ClearRecord();

        // These two bytes land at 0x80020 and 0x80021 in region 2.
        const uint8_t data[2] = {0x00, 0x11};
        EXPECT_EQ(FlashWriteRegion(data, 2, 0x20, 2), c.result);
        if (c.result == 0) {
            // Each of the two bytes stays busy for busyPolls reads, so at least twice that many
            // status reads are expected.
            EXPECT_GE(flash->StatusReads(), 2 * uint64_t(c.busyPolls));
            EXPECT_EQ(flash->At(0x80021), 0x11);
        } else {
            EXPECT_EQ(flash->At(0x80021), 0xFF);   // stopped at the failing byte
            // A part that never ends gets its attempts, each wait up to the poll limit.
            EXPECT_LE(flash->StatusReads(), FLASH_PROGRAM_ATTEMPTS * (5000u + 2));
        }
        // The same fault applies to erase, which reports the generic erase failure code.
        EXPECT_EQ(FlashEraseRegion(3), c.result == 0 ? 0 : FLASH_ERASE_FAILED);
    }
}

TEST(FlashWaits, FailedStatusReadIsAFailedWait) {
    for (auto config : {sim::NorFlashConfig::AmdBottomBoot2MB(), sim::NorFlashConfig::Intel2MB()}) {
        DriverRig rig;
        rig.AddFlash(config);
        ASSERT_EQ(FlashInit(), 0);
        const bool intel = FlashCommandSet == FLASH_COMMAND_SET_INTEL;
        rig.link->accesses = 0;
        // Only the single access at failAt fails; later accesses succeed.
        rig.link->failAllFrom = false;
        // Intel sends seven writes before its first status read (0xFF, 0x50, 0xFF, 0x40, data,
        // 0xFF, 0x70), so that read is access 8. AMD sends three unlock and set-up cycles plus the
        // data, so its first read is access 5.
        rig.link->failAt = intel ? 8 : 5;   // the first status read
        const uint8_t b = 0x42;
        EXPECT_EQ(FlashWriteRegion(&b, 2, 0, 1), intel ? FLASH_INTEL_FAILED : FLASH_AMD_FAILED);
    }
}

// A part that never completes: DQ6 toggles on every read (AMD) or bit 7 never sets (Intel).
class BusyLink : public CIOConnection {
public:
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t, uint32_t*) override { return 0; }
    int WriteDword(uint32_t, uint32_t) override { return 0; }
    // Every read succeeds, so the wait can end only by running out of polls.
    int ReadByte(uint32_t, uint8_t* v) override {
        ++reads;
        *v = intel ? 0x00 : ((reads & 1) ? 0x40 : 0x00);
        return 0;
    }
    int WriteByte(uint32_t, uint8_t) override { return 0; }
    int Open() override { return 0; }
    void Close() override {}
    bool intel = false;
    uint64_t reads = 0;
};

// Without a rig, the driver is pointed straight at BusyLink with the command set forced;
// FlashWaitDone must stop after exactly 0x400000 reads and return that command set's failure code.
TEST(FlashWaits, GiveUpAfter0x400000StatusReads) {
    for (bool intel : {false, true}) {
        BusyLink link;
        link.intel = intel;
        FlashSetConnection(&link);
        FlashCommandSet = intel ? FLASH_COMMAND_SET_INTEL : FLASH_COMMAND_SET_AMD;
        EXPECT_EQ(FlashWaitDone(0x1234), intel ? FLASH_INTEL_FAILED : FLASH_AMD_FAILED);
        EXPECT_EQ(link.reads, 0x400000u);
        // Detaches the link before the local BusyLink goes out of scope.
        FlashSetConnection(nullptr);
    }
}

// A byte whose data is 0xFF is left as the erase made it (programming cannot set a bit):
// no program command goes out for it, it is only read, and it must read erased; on an
// Intel part the first of a run of them is read after a read-array command.
TEST(FlashErasedBytes, GetNoProgramCommandAndMustReadErased) {
    for (auto config : {sim::NorFlashConfig::AmdBottomBoot2MB(), sim::NorFlashConfig::Intel2MB()}) {
        DriverRig rig;
        auto flash = rig.AddFlash(config);
        ASSERT_EQ(FlashInit(), 0);
        const bool intel = FlashCommandSet == FLASH_COMMAND_SET_INTEL;
        SCOPED_TRACE(intel ? "intel" : "amd");
        RecordingLink rec(*rig.link);
        FlashSetConnection(&rec);

        // 0xFF first, last and between two bytes.
        const std::vector<uint8_t> data = {0xFF, 0x12, 0xFF, 0xFF, 0x00, 0xFF};
        // The six bytes go to 0x80030–0x80035; only 0x12 at 0x80031 and 0x00 at 0x80034 need
        // programming.
        ASSERT_EQ(FlashWriteRegion(data.data(), 2, 0x30, uint32_t(data.size())), 0);
        EXPECT_EQ(flash->Contents(0x80030, 6), data);
        // Six bytes give percents 1 × 100 / 6 = 16, then 33, 50, 66 and 83, followed by 100.
        EXPECT_EQ(rig.Log(), "Writing 6 Bytes\n\tPercent Done: 16 33 50 66 83 100 ");
        std::vector<uint32_t> programmed;   // the bytes a data cycle went to
        const Writes writes = rec.FlashWrites();
        for (size_t i = 1; i < writes.size(); ++i)
            if (writes[i - 1].second == (intel ? 0x40 : 0xA0)) programmed.push_back(writes[i].first);
        EXPECT_EQ(programmed, (std::vector<uint32_t>{0x80031, 0x80034}));
        for (const auto& [offset, value] : writes) {
            // On Intel, a read-array write is allowed at the first byte of each 0xFF run: 0x80030,
            // 0x80032 and 0x80035.
            const bool readArray = intel && value == 0xFF && (offset == 0x80030 || offset == 0x80032 || offset == 0x80035);
            EXPECT_TRUE(readArray || offset == 0 || offset == 0x555 || offset == 0xAAA || offset == 0x80031 ||
                        offset == 0x80034)
                << std::hex << offset << " " << unsigned(value);
        }
        EXPECT_TRUE(flash->InReadArray());

        // All 0xFF: read, nothing written but the read-array commands (Intel: before the
        // first byte too).
        rec.log.clear();
        rig.log->Clear();
        const std::vector<uint8_t> erased(256, 0xFF);
        ASSERT_EQ(FlashWriteRegion(erased.data(), 2, 0x100, 256), 0);
        // On Intel, the only writes are the read-array command before the first byte at 0x80100
        // and the final one at offset 0; on AMD, only the closing reset is written.
        EXPECT_EQ(rec.FlashWrites(), intel ? (Writes{{0x80100, 0xFF}, {0, 0xFF}}) : (Writes{{0, 0xF0}}));
        size_t reads = 0;
        for (const auto& a : rec.log) reads += a.kind == 'b';
        // Each of the 256 bytes is checked by exactly one byte read.
        EXPECT_EQ(reads, 256u);
        EXPECT_NE(rig.Log().find(" 99 100 "), std::string::npos);

        // A byte that is not erased where the data is 0xFF fails the write there.
        flash->Load(0x80202, {0x3C});
        const std::vector<uint8_t> three = {0x21, 0x22, 0xFF, 0x24};
        EXPECT_EQ(FlashWriteRegion(three.data(), 2, 0x200, 4), intel ? FLASH_INTEL_FAILED : FLASH_AMD_FAILED);
        // 0x21 and 0x22 are programmed, the bad byte keeps 0x3C, and 0x80203 stays erased because
        // the write stops there.
        EXPECT_EQ(flash->Contents(0x80200, 4), (std::vector<uint8_t>{0x21, 0x22, 0x3C, 0xFF}));
        EXPECT_TRUE(flash->InReadArray());
        FlashSetConnection(nullptr);
    }
}

// A link that loses one write without a word, as the serial console does: the n-th write
// of a value to a flash offset.
class LosingLink : public CIOConnection {
public:
    // nth is how many matching writes to count, the last of which is dropped; the dropped write
    // still reports success.
    LosingLink(CIOConnection& inner, uint32_t offset, uint8_t value, int nth)
        : inner_(inner), offset_(offset), value_(value), left_(nth) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override { return inner_.ReadDword(a, v); }
    int WriteDword(uint32_t a, uint32_t v) override { return inner_.WriteDword(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override { return inner_.ReadByte(a, v); }
    int WriteByte(uint32_t a, uint8_t v) override {
        // left_ counts down only on writes of value_ to the window address of offset_; once it
        // reaches zero, every later write passes through.
        if (a == FLASH_WINDOW_BASE + offset_ && v == value_ && left_ > 0 && --left_ == 0) return 0;
        return inner_.WriteByte(a, v);
    }
    int Open() override { return 0; }
    void Close() override {}
    bool Lost() const { return left_ == 0; }

private:
    CIOConnection& inner_;
    uint32_t offset_;
    uint8_t value_;
    int left_;
};

struct LostCycleCase {
    const char* name;
    sim::NorFlashConfig config;
    uint32_t at;                 // flash offset of the data
    std::vector<uint8_t> data;
    uint32_t lostOffset;         // the lost write
    uint8_t lostValue;
    // False when the driver never issues that write, as for a 0xFF data byte, which gets no
    // program command.
    bool lost;                   // the write is made (and lost)
};

// A lost cycle that makes the data byte a command (the CFI query, autoselect), or the lost
// data cycle of a byte 0xFF before a byte 0x00: the byte is programmed again and reads
// its data, nothing else changes, the part ends in read-array mode.
TEST(FlashRepeat, ALostCycleThatMadeTheDataACommandIsProgrammedAgain) {
    // In each case, one unlock or set-up cycle is dropped, so the data byte reaches the part as a
    // command instead (e.g. 0x98 at an address ending 0xAA on a spacing-2 part). The driver must
    // notice, program the byte again, and return 0.
    const LostCycleCase cases[] = {
        {"amd 0x98 at a query address, first unlock lost", sim::NorFlashConfig::AmdBottomBoot2MB(), 0x800AA, {0x98},
         0xAAA, 0xAA, true},
        {"amd 0x98 at a query address, second unlock lost", sim::NorFlashConfig::AmdBottomBoot2MB(), 0x802AB, {0x98},
         0x555, 0x55, true},
        {"amd 0x90 at the unlock address, set-up lost", sim::NorFlashConfig::AmdBottomBoot2MB(), 0x80AAA, {0x90},
         0xAAA, 0xA0, true},
        {"amd 0xFF then 0x00, data of 0xFF lost", sim::NorFlashConfig::AmdBottomBoot2MB(), 0x8003F, {0xFF, 0x00},
         0x8003F, 0xFF, false},
        {"intel 0x98, set-up lost", sim::NorFlashConfig::Intel2MB(), 0x80010, {0x98}, 0x80010, 0x40, true},
        {"intel 0x90, set-up lost", sim::NorFlashConfig::Intel2MB(), 0x80AAA, {0x90}, 0x80AAA, 0x40, true},
    };
    for (const LostCycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        auto flash = rig.AddFlash(c.config);
        ASSERT_EQ(FlashInit(), 0);
        FlashWaitPollLimit = 2000;   // the wait for a part in the query or autoselect runs out
        // Snapshot of the whole part, to show that nothing but the data bytes changed.
        const std::vector<uint8_t> before = flash->Contents(0, flash->Size());
        LosingLink link(*rig.link, c.lostOffset, c.lostValue, 1);
        FlashSetConnection(&link);
        // c.at minus 0x80000 is the offset within region 2.
        EXPECT_EQ(FlashWriteRegion(c.data.data(), 2, c.at - 0x80000, uint32_t(c.data.size())), 0);
        EXPECT_EQ(link.Lost(), c.lost);
        std::vector<uint8_t> expected = before;
        std::copy(c.data.begin(), c.data.end(), expected.begin() + c.at);
        // Whole-part comparison: no byte outside the data was programmed or erased.
        EXPECT_TRUE(flash->Contents(0, flash->Size()) == expected);
        EXPECT_EQ(flash->Contents(c.at, uint32_t(c.data.size())), c.data);
        EXPECT_TRUE(flash->InReadArray());
        FlashSetConnection(nullptr);
    }
}

TEST(FlashEpp, IdentifyEraseProgramAndReadBackOverTheBench) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    // The flash is mapped into the bench's expander and reached through a parallel-port connection
    // at base 0x378, instead of through the rig's link.
    auto flash = std::make_shared<sim::NorFlash>(sim::NorFlashConfig::AmdBottomBoot2MB());
    // Region 2 is first filled with 0xA5, so the erase must clear it before the new pattern can be
    // programmed.
    flash->Load(0x80000, std::vector<uint8_t>(0x1000, 0xA5));
    bench.expander().Map(FLASH_WINDOW_BASE, 0x01000000, flash);
    parallelConnection link(0x378);
    ASSERT_EQ(link.Open(), 0);
    FlashSetConnection(&link);

    ASSERT_EQ(FlashInit(), 0);
    ASSERT_EQ(FlashEraseRegion(2), 0);
    std::vector<uint8_t> data(0x1000);
    // The pattern varies per byte and per 256-byte page, e.g. i = 0x101 gives 257 × 13 + 1 = 3342,
    // which truncates to 14.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 8));
    ASSERT_EQ(FlashWriteRegion(data.data(), 2, 0, uint32_t(data.size())), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(FlashReadRegion(back.data(), 2, 0, uint32_t(back.size())), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(flash->Contents(0x80000, 0x1000), data);
    FlashSetConnection(nullptr);
}

}  // namespace
