// Erases that must be seen to have happened. Over the serial console a write that got no
// answer on the expander is lost without a word: a lost cycle of an erase command leaves
// the part in read-array mode, where its "status" is the old bytes. And over the console
// every read is four bus cycles, so the toggle bit toggles an even number of times between
// two reads. Downloads and Erase Flash end with a reported failure or with the flash
// exactly as a clean run leaves it, on every link and with erases that take as long as a
// real part's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "src/app/flashMaintenance.h"
#include "src/bootimage/beginnerPage.h"
#include "support/LinkRig.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

Bytes FirmwareFile() {
    sim::FirmwareImageOptions o;
    o.length = 0x400;
    o.seed = 9;
    o.version = {3, 1, 4, 1};
    return sim::BuildFirmwareImage(o);
}

// A manufacturing image of the test data with a serial-number page for the download to fill.
Bytes MfgFile() {
    Bytes image = ReadWholeFile(std::string(KX_TEST_DATA_DIR) + "/mfg/several_pages.bin");
    const Bytes serialPage = {0x08, 0x00, 0x0E, 0xFF, '0', '0', '0', '0'};
    uint8_t sum = 0;
    for (uint8_t b : serialPage) sum = uint8_t(sum + b);
    image.insert(image.end(), {0xF9, sum, 0xFF, 0xFF});
    image.insert(image.end(), serialPage.begin(), serialPage.end());
    return image;
}

struct Operation {
    const char* name;
    std::function<void(LinkRig&)> run;
    const char* success;   // the log line of a success
};

std::vector<Operation> Operations() {
    return {
        {"firmware download",
         [](LinkRig& r) {
             // Old bytes in the middle of each of the region's sectors (the first also holds
             // the backup firmware at its start): a sector whose first and last bytes read
             // erased need not be.
             for (uint32_t sector = 0; sector < 4; ++sector)
                 r.devices.flash->Load(FLASH_FIRMWARE_BASE + sector * 0x10000 + 0x9000, Bytes(64, 0x3C));
             WriteWholeFile(r.Path("fw.bin"), FirmwareFile());
             r.ui.files = {r.Path("fw.bin")};
             // The download question, no reset after it; the serial warning first.
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
             if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
             r.core.DownloadFirmware(REGION_FIRMWARE);
         },
         " Download Firmware operation Completed..."},
        {"manufacturing download",
         [](LinkRig& r) {
             WriteWholeFile(r.Path("mfg.bin"), MfgFile());
             r.ui.files = {r.Path("mfg.bin")};
             r.ui.answers = {kx::BoxAnswer::Ok};
             if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
             r.core.DownloadMfg();
         },
         " Download MFG page operation Completed..."},
        {"Erase Flash",
         [](LinkRig& r) {
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};
             r.core.EraseFlash();
         },
         "Chip Erase operation completed successfully"},
        // Its status is read in the current firmware's region: erased, it reads done.
        {"Erase Flash, current firmware region erased",
         [](LinkRig& r) {
             r.devices.flash->Load(FLASH_CURRENT_FIRMWARE_BASE, Bytes(0x40000, 0xFF));
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};
             r.core.EraseFlash();
         },
         "Chip Erase operation completed successfully"},
    };
}

// Busy as long as a real part: a sector erase polls, then ms; a chip erase a few seconds.
void EraseTakes(LinkRig& r, uint32_t sectorMs) {
    r.devices.flash->SetBusyTime({1, 0}, {2, sectorMs}, {4, 3000});
}

struct Outcome {
    bool succeeded = false;
    uint64_t ms = 0;   // virtual time the operation took
    Bytes flash;
    std::vector<sim::BusAccess> accesses;
    std::string log;
};

// Runs op on a fresh bench; at > 0 leaves that bus access (1-based) without an answer.
Outcome RunOperation(uint8_t link, const Operation& op, uint32_t sectorMs, uint64_t at) {
    LinkRig r(link);
    EraseTakes(r, sectorMs);
    sim::Expander& e = r.bench.expander();
    e.ClearAccesses();
    if (at > 0) e.FailAccess(unsigned(at));
    const uint64_t startMs = r.clock.NowMs();
    op.run(r);
    Outcome run;
    run.ms = r.clock.NowMs() - startMs;
    run.log = r.Log();
    run.succeeded = Has(run.log, op.success);
    run.flash = r.Flash();
    run.accesses = e.Accesses();
    return run;
}

// The writes of every erase command among a run's accesses (AMD sector and chip erase:
// two unlock cycles, the erase set-up, two unlock cycles, the erase), as positions.
std::vector<uint64_t> EraseCommandWrites(const std::vector<sim::BusAccess>& accesses) {
    static const uint8_t cycles[5] = {0xAA, 0x55, 0x80, 0xAA, 0x55};
    std::vector<size_t> writes;
    for (size_t i = 0; i < accesses.size(); ++i)
        if (accesses[i].kind == sim::BusAccess::Write && accesses[i].address >= FLASH_WINDOW_BASE &&
            accesses[i].address < FLASH_WINDOW_BASE + 0x01000000)
            writes.push_back(i);
    std::vector<uint64_t> picked;
    for (size_t w = 5; w < writes.size(); ++w) {
        const uint8_t last = uint8_t(accesses[writes[w]].value);
        if (last != 0x30 && last != 0x10) continue;
        bool command = true;
        for (size_t k = 0; k < 5; ++k) command = command && uint8_t(accesses[writes[w - 5 + k]].value) == cycles[k];
        if (!command) continue;
        for (size_t k = 0; k < 6; ++k) picked.push_back(writes[w - 5 + k] + 1);
    }
    return picked;
}

// "" when equal, else where the flash first differs.
std::string Difference(const Bytes& got, const Bytes& clean) {
    if (got == clean) return "";
    size_t i = 0;
    while (i < got.size() && i < clean.size() && got[i] == clean[i]) ++i;
    const size_t differing = size_t(std::count_if(got.begin(), got.end(), [&](const uint8_t& b) {
        const size_t at = size_t(&b - got.data());
        return at < clean.size() && b != clean[at];
    }));
    char text[96];
    std::snprintf(text, sizeof text, "%zu bytes differ, the first at 0x%zx", differing, i);
    return text;
}

// A lost write at each cycle of each erase command: failure reported, or the flash as the
// clean run leaves it.
TEST(EraseTaken, ALostEraseCommandCycleIsReportedOrRepeated) {
    for (uint8_t link : {LINK_SERIAL, LINK_EPP}) {
        for (const Operation& op : Operations()) {
            SCOPED_TRACE(std::string(link == LINK_SERIAL ? "serial, " : "EPP, ") + op.name);
            const Outcome clean = RunOperation(link, op, 700, 0);
            ASSERT_TRUE(clean.succeeded) << clean.log;
            const std::vector<uint64_t> picks = EraseCommandWrites(clean.accesses);
            ASSERT_FALSE(picks.empty());
            EXPECT_EQ(picks.size() % 6, 0u);
            for (uint64_t at : picks) {
                const Outcome run = RunOperation(link, op, 700, at);
                if (!run.succeeded) continue;
                char what[96];
                std::snprintf(what, sizeof what, "write of 0x%02x to 0x%08x (access %llu) lost",
                              unsigned(clean.accesses[at - 1].value), unsigned(clean.accesses[at - 1].address),
                              static_cast<unsigned long long>(at));
                EXPECT_EQ(Difference(run.flash, clean.flash), "") << what << ": success\n" << run.log;
            }
        }
    }
}

// A sector whose first byte has bits 7 and 5 clear: after a lost command cycle its "status" (the
// old byte) never reads done. The wait gives up after its time limit and the erase is made
// again, so that the download ends soon (the poll limit alone is days over the console).
TEST(EraseTaken, ALostCycleOverAnOldByteEndsSoon) {
    const Operation download = Operations()[0];
    const Operation overOldBytes{"firmware download, sectors starting with old bytes",
                                 [&download](LinkRig& r) {
                                     for (uint32_t sector = 1; sector < 4; ++sector)
                                         r.devices.flash->Load(FLASH_FIRMWARE_BASE + sector * 0x10000, Bytes(8, 0x1C));
                                     download.run(r);
                                 },
                                 download.success};
    const Outcome clean = RunOperation(LINK_SERIAL, overOldBytes, 700, 0);
    ASSERT_TRUE(clean.succeeded) << clean.log;
    const std::vector<uint64_t> picks = EraseCommandWrites(clean.accesses);
    ASSERT_EQ(picks.size(), 24u);   // four sectors
    for (uint64_t at : picks) {
        SCOPED_TRACE("access " + std::to_string(at) + " lost");
        const Outcome run = RunOperation(LINK_SERIAL, overOldBytes, 700, at);
        EXPECT_LE(run.ms, clean.ms + 2 * 60 * 1000);
        if (run.succeeded) {
            EXPECT_EQ(Difference(run.flash, clean.flash), "");
        }
    }
}

// Fault-free downloads whose sector erases take 0, 100 and 700 ms (and two status polls):
// each goes through and leaves the region as the image followed by erased bytes (the
// backup firmware of 32 KB was there before).
TEST(EraseTaken, DownloadsWaitForTheEraseOnEveryLink) {
    const Bytes image = FirmwareFile();
    Bytes region = image;
    region.resize(0x40000, 0xFF);
    for (uint8_t link : {LINK_EPP, LINK_SERIAL, LINK_INBAND_SMP}) {
        for (uint32_t ms : {0u, 100u, 700u}) {
            char trace[48];
            std::snprintf(trace, sizeof trace, "link %u, erase %u ms", unsigned(link), ms);
            SCOPED_TRACE(trace);
            {
                LinkRig r(link);
                EraseTakes(r, ms);
                ASSERT_NE(r.devices.flash->Contents(FLASH_FIRMWARE_BASE + 0x400, 0x1000), Bytes(0x1000, 0xFF));
                Operations()[0].run(r);
                EXPECT_TRUE(Has(r.Log(), " Download Firmware operation Completed...")) << r.Log();
                EXPECT_EQ(Difference(r.devices.flash->Contents(FLASH_FIRMWARE_BASE, 0x40000), region), "");
                EXPECT_TRUE(r.core.endCodes.empty());
            }
            {
                LinkRig r(link);
                EraseTakes(r, ms);
                Operations()[1].run(r);
                EXPECT_TRUE(Has(r.Log(), " Download MFG page operation Completed...")) << r.Log();
                const Bytes mfg = r.devices.flash->Contents(FLASH_MFG_BASE, 0x10000);
                const size_t written = MfgFile().size();
                EXPECT_EQ(Bytes(mfg.begin() + long(written), mfg.end()), Bytes(mfg.size() - written, 0xFF));
            }
        }
    }
}

}  // namespace
