// Halting the ARM processor before a SEEPROM or flash operation, on the default bench over
// the EPP bridge and over the serial console (whose writes give no status of their own),
// with the halt write failing once, every time, or cutting the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "sim/SeepromChip.h"
#include "src/app/Diag.h"
#include "src/device/FirmwareImage.h"
#include "src/device/FlashDriver.h"
#include "src/device/PhyBlocks.h"
#include "src/device/Seeprom.h"
#include "src/device/SerialConnection.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "support/ConsolePort.h"
#include "support/ExpanderLink.h"
#include "support/ScriptedLink.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kStopFailed = "Failed to stop the Expander on board ARM Processor.\n\n";
constexpr uint32_t kFlashSize = 0x200000;

// A core whose Beginner page holds BootRecord, and which watches the program end.
class HaltCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    int BootImagePageToRecord() override {
        std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
        return 0;
    }
    void RefreshBootImagePage() override {}
    void EndProgram(int code) override { endCodes.push_back(code); }
    std::vector<int> endCodes;
};

// A link in front of another that counts the writes, other than to the run control and
// the reset register, made while the expander's processor runs.
class RunWatch : public CIOConnection {
public:
    RunWatch(std::unique_ptr<CIOConnection> inner, const sim::Expander& expander)
        : inner_(std::move(inner)), expander_(expander) {}
    void SetAdapterHandle(const uint32_t* h) override { inner_->SetAdapterHandle(h); }
    void SetSasAddress(const uint8_t* a) override { inner_->SetSasAddress(a); }
    int ReadDword(uint32_t a, uint32_t* v) override { return inner_->ReadDword(a, v); }
    int WriteDword(uint32_t a, uint32_t v) override { return Watch(a), inner_->WriteDword(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override { return inner_->ReadByte(a, v); }
    int WriteByte(uint32_t a, uint8_t v) override { return Watch(a), inner_->WriteByte(a, v); }
    int Open() override { return inner_->Open(); }
    void Close() override { inner_->Close(); }
    void ForgetEarlierReads() override { inner_->ForgetEarlierReads(); }
    size_t whileRunning = 0;

private:
    void Watch(uint32_t a) {
        if (a != ARM_RUN_CONTROL_ADDR && a != ARM_RESET_REG && expander_.ArmRunControl() != 0) ++whileRunning;
    }
    std::unique_ptr<CIOConnection> inner_;
    const sim::Expander& expander_;
};

// The default bench on the virtual clock, reached over the EPP bridge or the serial console.
struct HaltRig {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    TempFolder folder;   // the current folder: the flash test's backup goes there
    sim::Bench bench;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    HaltCore core{&ui};
    RunWatch* watch = nullptr;

    static sim::BenchOptions Options(uint8_t kind) {
        sim::BenchOptions o;
        o.defaultDevices = false;   // attached above, so that the rig holds the devices
        o.serial = kind == LINK_SERIAL;
        o.comName = "";             // reached through ConsolePort
        return o;
    }

    // direct: straight onto the bus (as fast as a test of hours of link time needs), with
    // the failures of the EPP link.
    explicit HaltRig(uint8_t kind, bool direct = false) : bench(Options(kind)) {
        core.PtrTextCtrl = log;
        core.LinkKind = kind;
        std::unique_ptr<CIOConnection> link;
        if (direct)
            link = std::make_unique<ExpanderLink>(bench.expander());
        else if (kind == LINK_EPP)
            link = std::make_unique<parallelConnection>(0x378);
        else
            link = std::make_unique<SerialConnection>("COM1", &ui, std::make_unique<ConsolePort>(*bench.console()));
        auto watch = std::make_unique<RunWatch>(std::move(link), bench.expander());
        this->watch = watch.get();
        core.PtrConnHandle = std::move(watch);
        core.PtrConnHandle->Open();
        bench.expander().SetRecording(false);
        FlashSetConnection(core.PtrConnHandle.get());
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;
        // The page's record differs from the SEEPROM's, so that a write shows.
        const Bytes record = sim::DefaultBootRecord(0);
        std::memcpy(core.BootRecord, record.data(), BOOT_RECORD_SIZE);
        core.BootRecord[100] ^= 0x5A;
        core.ImageLength = BOOT_RECORD_SIZE;
    }
    ~HaltRig() {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
    }
    HaltRig(const HaltRig&) = delete;
    HaltRig& operator=(const HaltRig&) = delete;

    std::string Log() const { return log->Text(); }
    std::string Path(const char* name) const { return (folder.Path() / name).string(); }
    bool Serial() const { return core.LinkKind == LINK_SERIAL; }
    Bytes Seeprom() const { return devices.seeprom->Contents(0, sim::kSeepromSize); }
    Bytes Flash() const { return devices.flash->Contents(0, kFlashSize); }
};

// A SEEPROM image for this expander's place: the page's record, no option records.
Bytes RxpImage(const HaltRig& r) {
    Bytes image(r.core.BootRecord, r.core.BootRecord + BOOT_RECORD_SIZE);
    image.resize(BOOT_RECORD_SIZE + SEEPROM_STREAM_TRAILER);
    SetSeepromImageChecksums(image.data(), int(image.size()));
    return image;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int ByLog(const HaltRig& r, const char* success) { return r.Log().find(success) != std::string::npos ? 0 : -1; }

struct Operation {
    const char* name;
    std::function<int(HaltRig&)> run;
    int failed;            // its result when the processor does not halt
    const char* halting;   // the line before the halt, "" for none
    bool serialToo;        // it halts on the serial link too
    // Links on which the case of a halt that takes on a later try runs it all (a few need
    // most of a minute of link time over the console).
    enum { BothLinks, EppOnly, Neither } wholeRun = BothLinks;
};

std::vector<Operation> Operations() {
    return {
        {"Beginner write", [](HaltRig& r) { return r.core.WriteSeepromBeginner(); }, STATUS_ARM_ERROR,
         "INFO: Halting the ARM processor....\n", true},
        {"Beginner read", [](HaltRig& r) { return r.core.ReadSeepromBeginner(); }, STATUS_ARM_ERROR,
         "INFO: Halting the ARM processor....\n", true},
        {"Advanced read", [](HaltRig& r) { return r.core.ReadSeepromAdvanced(); }, STATUS_ARM_ERROR,
         "INFO: \nHalting the ARM processor....", true},
        {"Advanced write",
         [](HaltRig& r) {
             char cell[4];
             for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
                 std::snprintf(cell, sizeof cell, "%02x", r.core.BootRecord[i]);
                 r.core.SetAdvancedCell(i, cell);
             }
             r.core.AdvancedImageShown = true;
             return r.core.WriteSeepromAdvanced();
         },
         STATUS_ARM_ERROR, "INFO: Halting the ARM processor....\n", false},
        {"SEEPROM to file",
         [](HaltRig& r) {
             r.ui.files = {r.Path("saved.rxp")};
             return r.core.SaveSeepromToBinaryFile();
         },
         STATUS_ARM_ERROR, "INFO: Halting the ARM processor....\n", true},
        {"file to SEEPROM",
         [](HaltRig& r) {
             WriteFile(r.Path("image.rxp"), RxpImage(r));
             r.ui.files = {r.Path("image.rxp")};
             return r.core.DownloadBinaryFileToSeeprom();
         },
         STATUS_ARM_ERROR, "INFO: \nHalting the ARM processor....", true},
        {"zone masks to SEEPROM",
         [](HaltRig& r) {
             r.core.PhyRegisterBlocks[PhyBlockIndex(3, ZONE_MASK0)] = 0x10;
             r.core.SaveZoneMasksToOptionRecords();
             return r.Log().find("ERROR") == std::string::npos ? 0 : -1;
         },
         -1, "INFO: Halting the ARM processor....\n", true},
        {"firmware download",
         [](HaltRig& r) {
             sim::FirmwareImageOptions o;
             o.length = 0x400;
             o.seed = 7;
             WriteFile(r.Path("fw.bin"), sim::BuildFirmwareImage(o));
             r.ui.files = {r.Path("fw.bin")};
             // The serial warning, the download question; no reset after it.
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
             if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
             r.core.DownloadFirmware("FIRMWARE REGION");
             return ByLog(r, " Download Firmware operation Completed...");
         },
         -1, "", true},
        {"boot-record read", [](HaltRig& r) { return r.core.ReadBootRecord(); }, STATUS_FAILED, "", true},
        {"bus test", [](HaltRig& r) { return r.core.I2cBusTest(); }, STATUS_ARM_ERROR,
         "INFO: Halting the ARM processor....\n", true},
        {"SEEPROM pattern test",
         [](HaltRig& r) {
             r.ui.files = {r.Path("backup.rxp"), r.Path("backup.rxp")};
             return r.core.SeepromPatternTest();
         },
         STATUS_FAILED, "INFO: \nHalting the ARM processor....", true},
        {"SEEPROM checksum test", [](HaltRig& r) { return r.core.SeepromChecksumTest(); }, STATUS_FAILED,
         "INFO: Halting the ARM processor....\n", true},
        {"firmware validity test", [](HaltRig& r) { return r.core.FirmwareValidityTest(); }, STATUS_FAILED,
         "INFO: Halting the ARM processor....\n", true, Operation::EppOnly},
        {"RAM test", [](HaltRig& r) { return r.core.RamTest(); }, STATUS_FAILED, "INFO: \nHalting the ARM processor....",
         true, Operation::EppOnly},
        {"flash test",
         [](HaltRig& r) {
             // The chip erase's question and its completion box; no pattern test.
             r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
             return r.core.FlashTest();
         },
         // Its whole run reads and programs 1 MB byte by byte: see the flash test's own test.
         STATUS_FAILED, "INFO: Halting the ARM processor....\n", true, Operation::Neither},
        {"phy wrap test",
         [](HaltRig& r) {
             const Bytes record = sim::DefaultBootRecord(0);
             return r.core.PhyWrapTest(record.data(), PHY_TEST_LOOPBACK, 0, 0);
         },
         STATUS_FAILED, "", true},
    };
}

enum class HaltFault { OnceThenTakes, Never, BusCut };

void Strike(sim::Expander& e, HaltFault fault) {
    switch (fault) {
    case HaltFault::OnceThenTakes: e.FailWriteTo(ARM_RUN_CONTROL_ADDR); break;
    case HaltFault::Never: e.FailWriteTo(ARM_RUN_CONTROL_ADDR, 1, false, 1000); break;
    case HaltFault::BusCut: e.FailWriteTo(ARM_RUN_CONTROL_ADDR, 1, true); break;
    }
}

// A halt is read back and made again: one that takes on a later try goes on as if nothing
// had happened; one that never takes ends the operation with its failure before anything
// is written, the processor still running, and no "done" after the halting line.
TEST(HaltReadBack, EveryOperationThatHaltsStopsWhenTheProcessorRunsOn) {
    const struct {
        HaltFault fault;
        const char* name;
    } faults[] = {{HaltFault::OnceThenTakes, "halt write lost once"},
                  {HaltFault::Never, "halt write never answered"},
                  {HaltFault::BusCut, "bus cut at the halt write"}};
    for (const Operation& op : Operations()) {
        for (uint8_t kind : {LINK_EPP, LINK_SERIAL}) {
            if (kind == LINK_SERIAL && !op.serialToo) continue;
            for (const auto& f : faults) {
                if (f.fault == HaltFault::OnceThenTakes &&
                    (op.wholeRun == Operation::Neither || (op.wholeRun == Operation::EppOnly && kind != LINK_EPP)))
                    continue;
                SCOPED_TRACE(std::string(op.name) + (kind == LINK_EPP ? ", EPP, " : ", serial, ") + f.name);
                HaltRig r(kind);
                const Bytes seeprom = r.Seeprom();
                const Bytes flash = r.Flash();
                Strike(r.bench.expander(), f.fault);
                const int result = op.run(r);
                const std::string log = r.Log();
                EXPECT_EQ(r.watch->whileRunning, 0u) << log;
                if (f.fault == HaltFault::OnceThenTakes) {
                    EXPECT_EQ(result, 0) << log;
                    EXPECT_EQ(r.bench.expander().ArmRunControl(), 1);
                    EXPECT_EQ(log.find(kStopFailed), std::string::npos) << log;
                    EXPECT_TRUE(r.core.endCodes.empty());
                    continue;
                }
                EXPECT_EQ(result, op.failed) << log;
                EXPECT_EQ(r.bench.expander().ArmRunControl(), 1);
                EXPECT_EQ(r.Seeprom(), seeprom);
                EXPECT_EQ(r.Flash(), flash);
                const std::vector<std::string> boxes = r.ui.BoxTexts();
                EXPECT_NE(std::find(boxes.begin(), boxes.end(), kStopFailed), boxes.end());
                // The halting line is followed by the failure, never by "done".
                const std::string failure = std::string("ERROR: ") + kStopFailed;
                if (*op.halting) {
                    const size_t at = log.rfind(op.halting);
                    ASSERT_NE(at, std::string::npos) << log;
                    EXPECT_EQ(log.substr(at + std::strlen(op.halting), failure.size() + 1), "\n" + failure) << log;
                } else {
                    EXPECT_NE(log.find(failure), std::string::npos) << log;
                }
            }
        }
    }
}

// The flash test halts again after its chip erase (which resets the processor). When that
// halt does not take, the flash is not programmed and stays erased, the backup kept; one
// that takes on a later try restores the flash.
TEST(HaltReadBack, FlashTestProgramsNothingWhileTheProcessorRuns) {
    for (bool never : {true, false}) {
        SCOPED_TRACE(never ? "never halts" : "halts on the second try");
        HaltRig r(LINK_EPP, true);
        const Bytes flash = r.Flash();
        // The first halt, then the one after the chip erase (the erase resets by its key).
        r.bench.expander().FailWriteTo(ARM_RUN_CONTROL_ADDR, 2, false, never ? 1000 : 1);
        r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
        const int result = r.core.FlashTest();
        const std::string log = r.Log();
        EXPECT_EQ(r.watch->whileRunning, 0u) << log;
        EXPECT_EQ(r.bench.expander().ArmRunControl(), 1);
        std::ifstream in(DIAG_FLASH_BACKUP_FILE, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), Bytes(flash.begin(), flash.begin() + DIAG_FLASH_BACKUP_SIZE));
        if (!never) {
            EXPECT_EQ(result, 0) << log;
            EXPECT_EQ(r.Flash(), flash);
            continue;
        }
        EXPECT_EQ(result, STATUS_FAILED);
        EXPECT_EQ(r.Flash(), Bytes(kFlashSize, 0xFF));
        EXPECT_NE(log.find("INFO: Halting the ARM processor failed !!!....\n\nERROR: The flash was not written back. "
                           "Its first 8 regions are saved in flashFile.bin\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Writing Back to the Flash"), std::string::npos);
    }
}

// A download that fails from the erase on keeps the processor halted and says why. When
// the erase command itself did not go out, the region may still hold its old image: the
// notice says only that it may not hold a complete one.
TEST(HaltReadBack, DownloadNoticeSaysWhatTheFailedEraseLeft) {
    constexpr const char* kNoImage =
        "The ARM processor stays halted: the flash region holds no complete image.\n"
        "Repeat the download before resetting the expander.\n\n";
    constexpr const char* kMayHoldNone =
        "The ARM processor stays halted: the erase command failed; the flash region may not hold a complete "
        "image.\nRepeat the download before resetting the expander.\n\n";
    constexpr uint32_t kSector = FLASH_WINDOW_BASE + FLASH_FIRMWARE_BASE;
    sim::FirmwareImageOptions o;
    o.length = 0x400;
    const Bytes image = sim::BuildFirmwareImage(o);
    auto download = [&](HaltRig& r) {
        WriteFile(r.Path("fw.bin"), image);
        r.ui.files = {r.Path("fw.bin")};
        r.ui.answers = {kx::BoxAnswer::Yes};
        r.core.DownloadFirmware("FIRMWARE REGION");
    };
    // The bus writes of a clean download: the region's first sector erase is the write of
    // 0x30 to it, after five unlock cycles.
    std::vector<sim::BusAccess> writes;
    {
        HaltRig clean(LINK_EPP);
        clean.bench.expander().SetRecording(true);
        download(clean);
        ASSERT_NE(clean.Log().find(" Download Firmware operation Completed..."), std::string::npos) << clean.Log();
        for (const sim::BusAccess& a : clean.bench.expander().Accesses())
            if (a.kind == sim::BusAccess::Write) writes.push_back(a);
    }
    size_t erase = 0;
    while (erase < writes.size() && !(writes[erase].address == kSector && writes[erase].value == 0x30)) ++erase;
    ASSERT_GE(erase, 5u);
    ASSERT_LT(erase, writes.size());
    // Which write to its dword the cycle at index i is, counted from the start.
    auto nth = [&](size_t i) {
        unsigned n = 0;
        for (size_t k = 0; k <= i; ++k) n += (writes[k].address & ~3u) == (writes[i].address & ~3u);
        return n;
    };

    struct Case {
        const char* name;
        std::function<void(HaltRig&)> fault;
        const char* notice;
    };
    const Case cases[] = {
        {"first cycle of the erase command lost",
         [&](HaltRig& r) { r.bench.expander().FailWriteTo(writes[erase - 5].address, nth(erase - 5)); },
         kMayHoldNone},
        {"last cycle of the erase command lost",
         [&](HaltRig& r) { r.bench.expander().FailWriteTo(kSector, nth(erase)); }, kMayHoldNone},
        {"sector erase fails", [](HaltRig& r) { r.devices.flash->SetEraseFault(sim::FlashFault::Fail); }, kNoImage},
        {"programming fails", [](HaltRig& r) { r.devices.flash->SetProgramFault(sim::FlashFault::Fail); }, kNoImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltRig r(LINK_EPP);
        const Bytes flash = r.Flash();
        c.fault(r);
        download(r);
        const std::string log = r.Log();
        EXPECT_NE(log.find(" Firmware Download failed"), std::string::npos) << log;
        EXPECT_EQ(r.bench.expander().ArmRunControl(), 0);
        const std::vector<std::string> boxes = r.ui.BoxTexts();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), c.notice), 1);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), c.notice == kNoImage ? kMayHoldNone : kNoImage), 0);
        EXPECT_NE(log.find(std::string("ERROR: ") + c.notice), std::string::npos) << log;
        if (c.notice == kMayHoldNone) {
            EXPECT_EQ(r.Flash(), flash);
        }
        EXPECT_EQ(r.core.endCodes, std::vector<int>{1});
    }
}

// The halt itself: made again while the run-control byte does not read back 0; a halt that
// never took is reported; one that may have taken unseen is followed by a start; over SMP
// the link's status is the expander's answer.
TEST(HaltReadBack, HaltIsReadBackAndMadeAgain) {
    struct Case {
        const char* name;
        uint8_t kind;
        std::function<void(sim::Expander&)> fault;
        int result;
        uint8_t running;
        std::vector<uint8_t> writes;   // of the run control, in order
        size_t reads;
    };
    const uint32_t run = ARM_RUN_CONTROL_ADDR;
    const Case cases[] = {
        {"halt", LINK_EPP, [](sim::Expander&) {}, 0, 0, {0}, 1},
        {"write glitch", LINK_EPP, [&](sim::Expander& e) { e.FailWriteTo(run); }, 0, 0, {0, 0}, 1},
        {"read-back glitch", LINK_SERIAL, [](sim::Expander& e) { e.FailAccess(2); }, 0, 0, {0}, 2},
        {"never takes", LINK_EPP, [&](sim::Expander& e) { e.FailWriteTo(run, 1, false, 1000); }, STATUS_ARM_ERROR, 1,
         {0, 0, 0, 1, 1, 1}, 0},
        {"over SMP", LINK_INBAND_SMP, [](sim::Expander&) {}, 0, 0, {0}, 0},
        {"over SMP, refused", LINK_INBAND_SMP, [&](sim::Expander& e) { e.FailWriteTo(run); }, STATUS_ARM_ERROR, 1, {0},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::VirtualClock clock;
        plat::ScopedClock useClock(&clock);
        sim::Expander expander;
        ScriptedUi ui;
        kalvexCore core(&ui);
        core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
        core.PtrConnHandle = std::make_unique<ExpanderLink>(expander);
        core.LinkKind = c.kind;
        c.fault(expander);
        EXPECT_EQ(core.StopArmProcessor(), c.result);
        EXPECT_EQ(expander.ArmRunControl(), c.running);
        std::vector<uint8_t> writes;
        size_t reads = 0;
        for (const sim::BusAccess& a : expander.Accesses()) {
            EXPECT_EQ(a.address, run);
            if (a.kind == sim::BusAccess::Write) writes.push_back(uint8_t(a.value));
            else ++reads;
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(ui.BoxTexts(), c.result == 0 ? std::vector<std::string>{} : std::vector<std::string>{kStopFailed});
    }

    // Reads that never answer: the halt may have taken, so a start follows; a processor that
    // reads back running after every halt did not halt, and nothing more is sent.
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "reads running" : "reads unanswered");
        ScriptedUi ui;
        kalvexCore core(&ui);
        core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
        auto owned = std::make_unique<ScriptedLink>();
        ScriptedLink& link = *owned;
        core.PtrConnHandle = std::move(owned);
        core.LinkKind = LINK_EPP;
        link.fallback = 1;
        if (!answers) link.reads.assign(size_t(ARM_RUN_TRIES * ARM_RUN_STATE_READS), {1, 0});
        plat::VirtualClock clock;
        plat::ScopedClock useClock(&clock);
        EXPECT_EQ(core.StopArmProcessor(), STATUS_ARM_ERROR);
        std::string kinds;
        for (const ScriptedLink::Access& a : link.accesses) kinds += a.kind + std::to_string(a.value);
        EXPECT_EQ(kinds, answers ? "B0b1B0b1B0b1" : "B0b0b0b0B0b0b0b0B0b0b0b0B1b1");
        EXPECT_EQ(ui.BoxTexts(), std::vector<std::string>{kStopFailed});
    }
}

}  // namespace
