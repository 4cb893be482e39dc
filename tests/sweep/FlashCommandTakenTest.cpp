// Flash commands that must be seen to have been taken. Over the serial console a write
// that got no answer on the expander is lost without a word: a lost cycle of an erase
// command leaves the part in read-array mode, where its "status" is the old bytes; a lost
// cycle of a program command leaves the byte as it was, and a lost data cycle leaves the
// part waiting for its data, which its next write gives, whatever the address. And over
// the console every read is four bus cycles, so the toggle bit toggles an even number of
// times between two reads. Downloads and Erase Flash end with a reported failure or with
// the flash exactly as a clean run leaves it, on every link, with erases that take as
// long as a real part's and on parts of either command set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "src/app/Diag.h"
#include "src/app/flashMaintenance.h"
#include "src/bootimage/beginnerPage.h"
#include "support/LinkRig.h"
#include "support/MfgFiles.h"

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

struct Operation {
    const char* name;
    std::function<void(LinkRig&)> run;
    const char* success;   // the log line of a success
    uint32_t regionBase = 0, regionSize = 0;   // what it may change (0, 0: the whole part)
    bool amdOnly = false;                      // a command only an AMD part takes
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
         " Download Firmware operation Completed...", FLASH_FIRMWARE_BASE, 0x40000},
        {"manufacturing download",
         [](LinkRig& r) {
             WriteWholeFile(r.Path("mfg.bin"), MfgFileWithSerialPage());
             r.ui.files = {r.Path("mfg.bin")};
             r.ui.answers = {kx::BoxAnswer::Ok};
             if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
             r.core.DownloadMfg();
         },
         " Download MFG page operation Completed...", FLASH_MFG_BASE, 0x10000},
        {"Erase Flash",
         [](LinkRig& r) {
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};
             r.core.EraseFlash();
         },
         "Chip Erase operation completed successfully", 0, 0, true},
        // Its status is read in the current firmware's region: erased, it reads done.
        {"Erase Flash, current firmware region erased",
         [](LinkRig& r) {
             r.devices.flash->Load(FLASH_CURRENT_FIRMWARE_BASE, Bytes(0x40000, 0xFF));
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};
             r.core.EraseFlash();
         },
         "Chip Erase operation completed successfully", 0, 0, true},
    };
}

enum class Part { Amd, Intel };

// Busy as long as a real part: a sector erase polls, then ms; a chip erase a few seconds.
void EraseTakes(LinkRig& r, uint32_t sectorMs) {
    r.devices.flash->SetBusyTime({1, 0}, {2, sectorMs}, {4, 3000});
}

struct Outcome {
    bool succeeded = false;
    bool ended = false;   // the program was ended
    uint64_t ms = 0;   // virtual time the operation took
    Bytes flash;
    std::vector<sim::BusAccess> accesses;
    std::string log;
};

// Runs op on a fresh bench; at > 0 leaves that bus access (1-based) without an answer.
Outcome RunOperation(uint8_t link, const Operation& op, uint32_t sectorMs, uint64_t at, Part part = Part::Amd) {
    LinkRig r(link);
    if (part == Part::Intel) r.UseIntelPart();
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
    run.ended = !r.core.endCodes.empty();
    run.flash = r.Flash();
    run.accesses = e.Accesses();
    return run;
}

// A flash command among a run's accesses: the positions (1-based) of its cycles and of the
// writes that follow it before the next read (the status command of its wait).
struct Command {
    std::vector<uint64_t> writes;
    uint32_t offset = 0;   // flash offset and value of its last cycle
    uint8_t data = 0;
};

bool IsFlashWrite(const sim::BusAccess& a) {
    return a.kind == sim::BusAccess::Write && a.address >= FLASH_WINDOW_BASE &&
           a.address < FLASH_WINDOW_BASE + sim::kFlashWindowSize;
}

// The erase or the program commands of a part among a run's accesses, found by the values
// of their cycles. AMD: two unlock cycles, the set-up (erase: and two more unlock
// cycles), then the erase at a sector or the whole part, or the data. Intel: read array,
// clear status, read array, the set-up, then the confirmation or the data.
std::vector<Command> Commands(const std::vector<sim::BusAccess>& accesses, Part part, bool erase) {
    const std::vector<uint8_t> prefix = part == Part::Amd ? (erase ? std::vector<uint8_t>{0xAA, 0x55, 0x80, 0xAA, 0x55}
                                                                   : std::vector<uint8_t>{0xAA, 0x55, 0xA0})
                                                          : std::vector<uint8_t>{0xFF, 0x50, 0xFF, uint8_t(erase ? 0x20 : 0x40)};
    auto lastTaken = [&](uint8_t v) {
        if (!erase) return true;
        return part == Part::Amd ? v == 0x30 || v == 0x10 : v == 0xD0;
    };
    std::vector<size_t> writes;
    for (size_t i = 0; i < accesses.size(); ++i)
        if (IsFlashWrite(accesses[i])) writes.push_back(i);
    const size_t n = prefix.size();
    std::vector<Command> found;
    for (size_t w = n; w < writes.size(); ++w) {
        const sim::BusAccess& last = accesses[writes[w]];
        if (!lastTaken(uint8_t(last.value))) continue;
        bool command = true;
        for (size_t k = 0; k < n; ++k) command = command && uint8_t(accesses[writes[w - n + k]].value) == prefix[k];
        if (!command) continue;
        Command c;
        for (size_t k = 0; k <= n; ++k) c.writes.push_back(writes[w - n + k] + 1);
        for (size_t i = writes[w] + 1; i < accesses.size() && IsFlashWrite(accesses[i]); ++i) c.writes.push_back(i + 1);
        c.offset = last.address - FLASH_WINDOW_BASE;
        c.data = uint8_t(last.value);
        found.push_back(c);
    }
    return found;
}

std::vector<uint64_t> Writes(const std::vector<Command>& commands) {
    std::vector<uint64_t> all;
    for (const Command& c : commands) all.insert(all.end(), c.writes.begin(), c.writes.end());
    return all;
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

std::string What(const Outcome& clean, uint64_t at) {
    char what[96];
    std::snprintf(what, sizeof what, "write of 0x%02x to 0x%08x (access %llu) lost",
                  unsigned(clean.accesses[at - 1].value), unsigned(clean.accesses[at - 1].address),
                  static_cast<unsigned long long>(at));
    return what;
}

// A part and a link, each a test of its own.
struct PartLink {
    Part part;
    uint8_t link;
};

std::vector<PartLink> PartsAndLinks() {
    std::vector<PartLink> all;
    for (Part part : {Part::Amd, Part::Intel})
        for (uint8_t link : {LINK_SERIAL, LINK_EPP}) all.push_back({part, link});
    return all;
}

void PrintTo(Part part, std::ostream* os) { *os << (part == Part::Amd ? "AMD part" : "Intel part"); }

void PrintTo(const PartLink& c, std::ostream* os) {
    PrintTo(c.part, os);
    *os << (c.link == LINK_SERIAL ? ", serial" : ", EPP");
}

std::string PartLinkName(const ::testing::TestParamInfo<PartLink>& info) {
    return std::string(info.param.part == Part::Amd ? "Amd" : "Intel") + (info.param.link == LINK_SERIAL ? "Serial" : "Epp");
}

class LostEraseCycle : public ::testing::TestWithParam<PartLink> {};
class LostProgramCycle : public ::testing::TestWithParam<PartLink> {};

// A lost write at each cycle of each erase command: failure reported, or the flash as the
// clean run leaves it.
TEST_P(LostEraseCycle, OfAnEraseCommandIsReportedOrRepeated) {
    const auto [part, link] = GetParam();
    for (const Operation& op : Operations()) {
        if (part == Part::Intel && op.amdOnly) continue;
        SCOPED_TRACE(op.name);
        const Outcome clean = RunOperation(link, op, 700, 0, part);
        ASSERT_TRUE(clean.succeeded) << clean.log;
        const std::vector<Command> commands = Commands(clean.accesses, part, true);
        ASSERT_FALSE(commands.empty());
        for (uint64_t at : Writes(commands)) {
            const Outcome run = RunOperation(link, op, 700, at, part);
            if (!run.succeeded) continue;
            EXPECT_EQ(Difference(run.flash, clean.flash), "") << What(clean, at) << ": success\n" << run.log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FlashParts, LostEraseCycle, ::testing::ValuesIn(PartsAndLinks()), PartLinkName);

// The flash outside what an operation may change.
Bytes Outside(const Bytes& flash, const Operation& op) {
    if (op.regionSize == 0) return {};
    Bytes rest(flash.begin(), flash.begin() + long(op.regionBase));
    rest.insert(rest.end(), flash.begin() + long(op.regionBase + op.regionSize), flash.end());
    return rest;
}

// Program commands to lose a cycle of: the first two, the first two with bit 7 set among
// the image's header (the signature and length that the read-back takes), and two each of
// data with bit 7 clear and with bit 7 set, spread over the rest.
std::vector<Command> Sampled(const std::vector<Command>& all) {
    std::vector<Command> picked(all.begin(), all.begin() + long(std::min<size_t>(2, all.size())));
    size_t i = 2;
    for (size_t header = 0; i < all.size() && i < FIRMWARE_HEADER_SIZE && header < 2; ++i)
        if (all[i].data & 0x80) picked.push_back(all[i]), ++header;
    for (bool set : {false, true}) {
        std::vector<Command> kind;
        for (size_t k = i; k < all.size(); ++k)
            if (((all[k].data & 0x80) != 0) == set) kind.push_back(all[k]);
        for (size_t k = 1; k <= 2 && !kind.empty(); ++k) picked.push_back(kind[k * (kind.size() - 1) / 2]);
    }
    return picked;
}

// A lost write at each cycle of sampled program commands of the firmware and the
// manufacturing download. Over the console the byte then does not read its data: it is
// programmed again, and the download goes through with the flash as the clean run leaves
// it, or fails and the program goes on. Over EPP the link reports the lost write. No byte
// outside the region changes, whatever state the lost cycle left the part in.
TEST_P(LostProgramCycle, OfAProgramCommandIsSeenAndProgrammedAgain) {
    const auto [part, link] = GetParam();
    for (Operation op : Operations()) {
        if (op.regionSize == 0) continue;   // the downloads
        // Erased bytes where the commands' writes go outside the region, so that a write
        // that a part waiting for data takes for it shows there.
        op.run = [run = op.run](LinkRig& r) {
            for (uint32_t at : {0u, 0x555u, 0xAAAu}) r.devices.flash->Load(at, Bytes(4, 0xFF));
            run(r);
        };
        SCOPED_TRACE(op.name);
        const Outcome clean = RunOperation(link, op, 0, 0, part);
        ASSERT_TRUE(clean.succeeded) << clean.log;
        const std::vector<Command> commands = Sampled(Commands(clean.accesses, part, false));
        ASSERT_EQ(commands.size(), 8u);
        for (uint64_t at : Writes(commands)) {
            const Outcome run = RunOperation(link, op, 0, at, part);
            EXPECT_EQ(Difference(Outside(run.flash, op), Outside(clean.flash, op)), "")
                << What(clean, at) << ": a byte outside the region changed\n" << run.log;
            if (run.succeeded) {
                EXPECT_EQ(Difference(run.flash, clean.flash), "") << What(clean, at) << ": success\n" << run.log;
            } else if (link == LINK_SERIAL) {
                EXPECT_FALSE(run.ended) << What(clean, at) << ": the program was ended\n" << run.log;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FlashParts, LostProgramCycle, ::testing::ValuesIn(PartsAndLinks()), PartLinkName);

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
    const std::vector<uint64_t> picks = Writes(Commands(clean.accesses, Part::Amd, true));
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

// A protected sector of the region (the part shows itself at work on it for a moment, then
// leaves it as it was) whose first bytes read erased and whose last do not: its erase is
// not taken, and the download fails before it writes.
TEST(EraseTaken, AProtectedSectorIsNotTakenForErased) {
    for (uint8_t link : {LINK_SERIAL, LINK_EPP}) {
        SCOPED_TRACE(link == LINK_SERIAL ? "serial" : "EPP");
        LinkRig r(link);
        const uint32_t sector = FLASH_FIRMWARE_BASE + 0x30000;
        r.devices.flash->Load(sector, Bytes(0x10000, 0xFF));
        r.devices.flash->Load(sector + 0xFFF0, Bytes(16, 0x3C));
        r.devices.flash->SetBlockLocked(sector, true);
        Operations()[0].run(r);
        EXPECT_FALSE(Has(r.Log(), Operations()[0].success));
        EXPECT_TRUE(Has(r.Log(), "Failed to erase Flash region.")) << r.Log();
        EXPECT_FALSE(Has(r.Log(), "Writing Flash Region"));
        EXPECT_EQ(r.devices.flash->Contents(sector + 0xFFF0, 16), Bytes(16, 0x3C));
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
                const size_t written = MfgFileWithSerialPage().size();
                EXPECT_EQ(Bytes(mfg.begin() + long(written), mfg.end()), Bytes(mfg.size() - written, 0xFF));
            }
        }
    }
}

// Erase Flash on an Intel part, which takes the sequence's last cycle for a program set-up,
// with a lost write at each of its flash writes: it never reports an erase, and no byte
// changes (the byte where it reads its status holds bits that a program of the reset
// command would clear).
TEST(EraseTaken, EraseFlashOnAnIntelPartChangesNoByteWhateverWriteIsLost) {
    for (uint8_t link : {LINK_SERIAL, LINK_EPP}) {
        SCOPED_TRACE(link == LINK_SERIAL ? "serial" : "EPP");
        std::vector<sim::BusAccess> clean;
        auto run = [&](uint64_t at) {
            LinkRig r(link);
            r.UseIntelPart();
            r.devices.flash->Load(CHIP_ERASE_STATUS_OFFSET, {0x2F});
            const Bytes before = r.Flash();
            sim::Expander& e = r.bench.expander();
            e.ClearAccesses();
            if (at > 0) e.FailAccess(unsigned(at));
            r.ui.answers = {kx::BoxAnswer::Yes};
            r.core.EraseFlash();
            if (at == 0) clean = e.Accesses();
            e.FailAccess(0);
            EXPECT_FALSE(Has(r.Log(), "completed successfully")) << r.Log();
            ASSERT_EQ(FlashInit(), FLASH_OK);   // also ends what the part may still have at work
            EXPECT_EQ(Difference(r.Flash(), before), "");
        };
        run(0);
        Outcome recorded;
        recorded.accesses = clean;
        ASSERT_FALSE(clean.empty());
        for (uint64_t at = 1; at <= clean.size(); ++at) {
            if (!IsFlashWrite(clean[at - 1])) continue;
            SCOPED_TRACE(What(recorded, at));
            run(at);
        }
    }
}

// ---- data bytes that are commands, and erased bytes ----

// Over the console a lost unlock or set-up cycle of a program command makes its data
// cycle a write to a part in read-array mode or after the unlock cycles, and a data byte
// that is a command where it is written is then taken for that command: AMD, the CFI query
// (0x98) at a query address (0xAA or 0xAB modulo 0x200); after the unlock cycles, at the
// unlock address (0xAAA or 0xAAB modulo 0x1000), autoselect (0x90), a program (0xA0) or
// an erase set-up (0x80); there too the first unlock cycle (0xAA), the second (0x55) at
// 0x554 or 0x555, the reset (0xF0) anywhere. Intel: every command, anywhere. A lost data
// cycle of a byte 0xFF leaves the part waiting for its data while the byte reads erased,
// which its next write then gives; 0x00 or 0x40 after it is what a part at work on that
// reads as status (DQ6 toggles from read to read), at the first byte of a dword (over the
// console a byte is read as its dword, whose first bus cycle sees the part still at work).

struct Placed {
    uint32_t offset;   // in the image, which starts on a 0x1000 boundary of the flash
    uint8_t value;
};

const std::vector<Placed> kCommandBytes = {
    {0x02AA, 0x98}, {0x04AB, 0x98}, {0x0AAA, 0x90}, {0x1AAB, 0x90}, {0x2AAA, 0xA0}, {0x3AAB, 0x80},
    {0x1AAA, 0xAA}, {0x2AAB, 0x10}, {0x3AAA, 0x98}, {0x0555, 0x55}, {0x1554, 0x55}, {0x0600, 0xF0},
    {0x0601, 0x30}, {0x0700, 0x40}, {0x0701, 0x10}, {0x0702, 0x20}, {0x0703, 0xD0}, {0x0704, 0x70},
    {0x0705, 0x50}, {0x0706, 0x90}, {0x0707, 0x98}, {0x0904, 0x00}, {0x0B04, 0x40}, {0x3FFC, 0x00},
};
constexpr uint32_t kCommandImageLength = 0x4000;

// Data that reads as the status of a program ended well (ready, no error bit), each
// followed by 0xFF, the last at the image's last byte.
const std::vector<Placed> kStatusBytes = {{0x0800, 0x80}, {0x3AAB, 0x80}, {0x3FFE, 0x80}};

// A firmware image of erased bytes but for its header and the bytes above; its last byte
// is 0xFF, and so is the byte before each of them. Its sum is 0.
Bytes CommandBytesImage() {
    sim::FirmwareImageOptions o;
    o.length = kCommandImageLength;
    o.version = {4, 0, 9, 8};
    Bytes image = sim::BuildFirmwareImage(o);
    std::fill(image.begin() + FIRMWARE_HEADER_SIZE, image.end(), 0xFF);
    for (const Placed& p : kCommandBytes) image[p.offset] = p.value;
    for (const Placed& p : kStatusBytes) image[p.offset] = p.value;
    sim::BalanceFirmwareImage(image);
    return image;
}

// What a table of lost writes came to.
struct Tally {
    unsigned runs = 0, falseSuccesses = 0, failures = 0, programEnds = 0, outsideChanged = 0;
    uint64_t cleanMs = 0, longestMs = 0;   // virtual time of the clean run and the longest
};

void Print(const char* table, const Tally& t) {
    std::printf("%s: %u runs, %u false successes, %u reported failures, %u program ends, %u with bytes outside "
                "the region changed; %llu s clean, the longest %llu s\n",
                table, t.runs, t.falseSuccesses, t.failures, t.programEnds, t.outsideChanged,
                static_cast<unsigned long long>(t.cleanMs / 1000), static_cast<unsigned long long>(t.longestMs / 1000));
}

// The flash writes from the first cycle of each picked command up to the next command of
// all: those of its read-back and of the bytes 0xFF after it too.
std::vector<uint64_t> WritesUpToNext(const std::vector<sim::BusAccess>& accesses, const std::vector<Command>& picked,
                                     const std::vector<Command>& all) {
    std::vector<uint64_t> found;
    for (const Command& c : picked) {
        uint64_t end = accesses.size() + 1;
        for (const Command& next : all)
            if (next.writes.front() > c.writes.front()) end = std::min(end, next.writes.front());
        for (uint64_t at = c.writes.front(); at < end; ++at)
            if (IsFlashWrite(accesses[at - 1])) found.push_back(at);
    }
    return found;
}

// The program commands at these flash offsets.
std::vector<Command> At(const std::vector<Command>& all, const std::vector<uint32_t>& offsets) {
    std::vector<Command> picked;
    for (const Command& c : all)
        if (std::find(offsets.begin(), offsets.end(), c.offset) != offsets.end()) picked.push_back(c);
    return picked;
}

class LostCycleOverCommandBytes : public ::testing::TestWithParam<Part> {};

std::string PartName(const ::testing::TestParamInfo<Part>& info) { return info.param == Part::Amd ? "Amd" : "Intel"; }

// A firmware download over the console with a lost write at each cycle of the program
// commands of the command bytes, of the 0xFF bytes before them, of the header's last 0xFF
// and the 0x00 after it, and of the image's last byte, and at every write from the
// command of a byte that reads as a status to the next command: every run downloads the
// image, with the flash as the clean run leaves it.
TEST_P(LostCycleOverCommandBytes, OfADownloadIsProgrammedAgain) {
    const Part part = GetParam();
    Operation op = Operations()[0];
    op.run = [](LinkRig& r) {
        WriteWholeFile(r.Path("fw.bin"), CommandBytesImage());
        r.ui.files = {r.Path("fw.bin")};
        r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Yes, kx::BoxAnswer::No};
        r.core.DownloadFirmware(REGION_FIRMWARE);
    };
    const Outcome clean = RunOperation(LINK_SERIAL, op, 0, 0, part);
    ASSERT_TRUE(clean.succeeded) << clean.log;
    Bytes region = CommandBytesImage();
    region.resize(0x40000, 0xFF);
    ASSERT_EQ(Bytes(clean.flash.begin() + FLASH_FIRMWARE_BASE, clean.flash.begin() + FLASH_FIRMWARE_BASE + 0x40000),
              region);

    std::vector<uint32_t> offsets = {FW_CHECK_WORD_B_OFFSET + 3, FW_CHECK_WORD_B_OFFSET + 4, kCommandImageLength - 1};
    for (const Placed& p : kCommandBytes) offsets.insert(offsets.end(), {p.offset - 1, p.offset});
    for (uint32_t& o : offsets) o += FLASH_FIRMWARE_BASE;
    const std::vector<Command> all = Commands(clean.accesses, part, false);
    const std::vector<Command> commands = At(all, offsets);
    ASSERT_GE(commands.size(), kCommandBytes.size());
    std::vector<uint32_t> statusOffsets;
    for (const Placed& p : kStatusBytes) statusOffsets.push_back(FLASH_FIRMWARE_BASE + p.offset);
    const std::vector<Command> statusCommands = At(all, statusOffsets);
    ASSERT_EQ(statusCommands.size(), kStatusBytes.size());
    std::vector<uint64_t> lost = Writes(commands);
    for (uint64_t at : WritesUpToNext(clean.accesses, statusCommands, all))
        if (std::find(lost.begin(), lost.end(), at) == lost.end()) lost.push_back(at);

    Tally tally;
    tally.cleanMs = clean.ms;
    for (uint64_t at : lost) {
        const Outcome run = RunOperation(LINK_SERIAL, op, 0, at, part);
        ++tally.runs;
        tally.longestMs = std::max(tally.longestMs, run.ms);
        const std::string outside = Difference(Outside(run.flash, op), Outside(clean.flash, op));
        tally.outsideChanged += !outside.empty();
        tally.programEnds += run.ended;
        const std::string differs = Difference(run.flash, clean.flash);
        if (!run.succeeded) {
            ++tally.failures;
        } else if (!differs.empty()) {
            ++tally.falseSuccesses;
        }
        EXPECT_TRUE(run.succeeded && differs.empty() && outside.empty() && !run.ended)
            << What(clean, at) << ": " << (run.succeeded ? "success" : "failure") << ", " << differs
            << (run.ended ? ", the program was ended" : "") << "\n"
            << run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
        // A wait that runs out costs its time limit, not the poll limit's hours.
        EXPECT_LE(run.ms, clean.ms + 5 * 60 * 1000) << What(clean, at);
    }
    Print(part == Part::Amd ? "download, AMD part" : "download, Intel part", tally);
}

// The flash test over the console with firmware images of 4 KB, the rest of the first 8
// regions erased but for command bytes in the current firmware's region after its image:
// 0x98 at a query address, 0x90 at the unlock address, 0x40 and 0x00 after a byte 0xFF.
// The current firmware's header holds 0xFF then 0x00 at 0x4003F.
constexpr uint32_t kRestoreQuery = 0x410AA, kRestoreUnlock = 0x41AAA;
const std::vector<Placed> kRestoreStatusBytes = {{0x41104, 0x40}, {0x41208, 0x00}};
constexpr uint32_t kRestoreHeaderPair = FLASH_CURRENT_FIRMWARE_BASE + FW_CHECK_WORD_B_OFFSET + 3;

struct FlashTestRun {
    int result = 0;
    uint64_t ms = 0;   // virtual time of the test
    Bytes flash, before;
    std::string log;
    std::vector<sim::BusAccess> restore;   // the restore's from the current firmware on (clean run)
};

// at > 0: the at-th bus access (1-based) from the point where the restore has programmed
// the current firmware's first byte gets no answer.
FlashTestRun RunFlashTest(Part part, uint64_t at) {
    constexpr uint64_t kRecorded = 200000;
    LinkRig r(LINK_SERIAL);
    if (part == Part::Intel) r.UseIntelPart();
    r.SmallFirmwareImages();
    for (uint32_t base = FLASH_MFG_BASE; base < DIAG_FLASH_BACKUP_SIZE; base += 0x10000)
        r.devices.flash->Load(base, Bytes(0x10000, 0xFF));
    r.devices.flash->Load(kRestoreQuery, {0x98});
    r.devices.flash->Load(kRestoreUnlock, {0x90});
    for (const Placed& p : kRestoreStatusBytes) r.devices.flash->Load(p.offset, {p.value});
    FlashTestRun run;
    run.before = r.Flash();
    sim::Expander& e = r.bench.expander();
    e.SetRecording(false);
    // The restore begins with the pause after the pattern-test question, its current
    // firmware once the region's first byte, erased, is programmed. (The chip erase leaves
    // an Intel part as it was.)
    enum { Backup, Restore, CurrentErased, Current, Over } phase = Backup;
    uint64_t start = 0;
    size_t boxes = 0;
    r.clock.beforeSleep = [&] {
        if (phase == Backup && r.ui.boxes.size() > boxes) {
            boxes = r.ui.boxes.size();
            if (r.ui.boxes.back().text.find("Pattern Test") != std::string::npos) phase = Restore;
        } else if (phase == Restore && r.devices.flash->At(FLASH_CURRENT_FIRMWARE_BASE) == 0xFF) {
            phase = CurrentErased;
        } else if (phase == CurrentErased && r.devices.flash->At(FLASH_CURRENT_FIRMWARE_BASE) != 0xFF) {
            phase = Current;
            start = e.TotalAccesses();
            if (at > 0) {
                e.FailAccess(unsigned(at));
            } else {
                e.ClearAccesses();
                e.SetRecording(true);
            }
        } else if (phase == Current && e.TotalAccesses() - start >= kRecorded) {
            phase = Over;
            e.SetRecording(false);
        }
    };
    // The chip erase's question and its end (an Intel part does not take the command), and
    // no pattern test.
    r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
    if (part == Part::Intel) r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    const uint64_t startMs = r.clock.NowMs();
    run.result = r.core.FlashTest();
    run.ms = r.clock.NowMs() - startMs;
    r.clock.beforeSleep = nullptr;
    run.flash = r.Flash();
    run.log = r.Log();
    if (at == 0) run.restore = e.Accesses();
    return run;
}

// The flash test's restore with a lost write, over the console, at sampled cycles of the
// program commands of the command bytes and of the bytes 0xFF before 0x00 or 0x40: the
// first unlock cycle of 0x98 (AMD; the first cycle of the Intel command), the set-up of
// 0x90, the data of the others. The test passes with the flash as it was.
TEST_P(LostCycleOverCommandBytes, OfTheFlashTestsRestoreIsProgrammedAgain) {
    const Part part = GetParam();
    const FlashTestRun clean = RunFlashTest(part, 0);
    ASSERT_EQ(clean.result, 0) << clean.log;
    ASSERT_EQ(Difference(clean.flash, clean.before), "");
    std::vector<uint32_t> offsets = {kRestoreHeaderPair, kRestoreHeaderPair + 1, kRestoreQuery, kRestoreUnlock};
    for (const Placed& p : kRestoreStatusBytes) offsets.insert(offsets.end(), {p.offset - 1, p.offset});
    const std::vector<Command> commands = At(Commands(clean.restore, part, false), offsets);
    ASSERT_GE(commands.size(), 5u);
    const size_t setUp = part == Part::Amd ? 2 : 3, data = setUp + 1;
    std::vector<uint64_t> lost;
    for (const Command& c : commands)
        lost.push_back(c.writes[c.data == 0x98 ? 0 : c.data == 0x90 ? setUp : data]);

    Tally tally;
    tally.cleanMs = clean.ms;
    for (uint64_t at : lost) {
        const FlashTestRun run = RunFlashTest(part, at);
        ++tally.runs;
        tally.longestMs = std::max(tally.longestMs, run.ms);
        const std::string differs = Difference(run.flash, clean.flash);
        if (run.result != 0) {
            ++tally.failures;
        } else if (!differs.empty()) {
            ++tally.falseSuccesses;
        }
        tally.outsideChanged += Difference(Bytes(run.flash.begin() + DIAG_FLASH_BACKUP_SIZE, run.flash.end()),
                                           Bytes(clean.flash.begin() + DIAG_FLASH_BACKUP_SIZE, clean.flash.end())) != "";
        EXPECT_TRUE(run.result == 0 && differs.empty())
            << "access " << at << " (a write of 0x" << std::hex << unsigned(clean.restore[at - 1].value) << " to 0x"
            << clean.restore[at - 1].address << std::dec << ") lost: result " << run.result << ", " << differs << "\n"
            << run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
    }
    Print(part == Part::Amd ? "flash test restore, AMD part" : "flash test restore, Intel part", tally);
}

INSTANTIATE_TEST_SUITE_P(FlashParts, LostCycleOverCommandBytes, ::testing::Values(Part::Amd, Part::Intel), PartName);

}  // namespace
