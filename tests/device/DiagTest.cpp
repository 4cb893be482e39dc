// The diagnostics suite against a simulated expander with its default devices (flash with
// the default images, the I2C buses with the SEEPROM, the phy blocks), on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DriverRig.h"
#include "platform/Sync.h"
#include "sim/DefaultDevices.h"
#include "sim/FirmwareImages.h"
#include "sim/PhyRegisters.h"
#include "src/app/Diag.h"
#include "src/device/Seeprom.h"
#include "support/FirmwareFiles.h"
#include "support/LinkRig.h"
#include "support/SaveTargets.h"
#include "support/TempFolder.h"

namespace {

// A core whose borrowed steps (chip erase, .rxp save and load) a test can replace.
class DiagCore : public kalvexCore {
public:
    explicit DiagCore(kx::UserInterface* ui) : kalvexCore(ui) {}
    void DiagChipErase() override {
        ++chipErases;
        if (chipErase) chipErase(); else kalvexCore::DiagChipErase();
    }
    int DiagSaveSeepromImage() override {
        ++saves;
        return save ? save() : kalvexCore::DiagSaveSeepromImage();
    }
    int DiagLoadSeepromImage() override {
        ++loads;
        return load ? load() : kalvexCore::DiagLoadSeepromImage();
    }
    std::function<void()> chipErase;
    std::function<int()> save, load;
    int chipErases = 0, saves = 0, loads = 0;
};

class DiagRig {
public:
    explicit DiagRig(uint8_t linkKind = LINK_EPP) : core(&ui) {
        devices = sim::AttachDefaultDeviceSet(expander);
        auto r = std::make_unique<RecordingLink>(link);
        rec = r.get();
        rec->keep = false;
        core.PtrConnHandle = std::move(r);
        core.LinkKind = linkKind;
        core.PtrTextCtrl = log;
        FlashSetConnection(rec);
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;
    }
    ~DiagRig() {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
    }
    std::string Log() const { return log->Text(); }
    size_t Count(const std::string& what) const {
        std::string text = Log();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    plat::VirtualClock clock;
    plat::ScopedClock scopedClock{&clock};
    TempFolder folder;
    sim::Expander expander;
    sim::DefaultDeviceSet devices;
    ExpanderLink link{expander};
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    DiagCore core;
    RecordingLink* rec = nullptr;
};

// ---- the run ----

TEST(Diagnostics, PhyTestAloneRunsFourteenWrapTestsInOrder) {
    DiagRig rig;
    rig.core.RunDiagnostics(DIAG_PHY);
    std::string log = rig.Log();
    EXPECT_EQ(log.find("INFO: Performing Phy Test...\n\n"), 0u);
    EXPECT_EQ(rig.Count("Performing"), 1u);
    EXPECT_EQ(rig.Count("Test starts."), 14u);
    // LOOPBACK before EWRAP for each pattern, the patterns in code order.
    size_t at = 0;
    for (const char* name : {" ALIGN", " JTPAT", " LTDP ", " HRQR ", " LFSC ", " SSOP ", " COMP "}) {
        for (const char* mode : {"LOOPBACK", "EWRAP"}) {
            std::string line = std::string("\n") + mode + " Test starts. The pattern selected is " + name + "; ";
            size_t next = log.find(line, at);
            ASSERT_NE(next, std::string::npos) << line;
            at = next + line.size();
        }
    }
    EXPECT_EQ(rig.Count("PHY Diagnostic successful...\n"), 1u);
    EXPECT_EQ(rig.Count("failed !!"), 0u);
    EXPECT_TRUE(rig.core.ConnVerified);   // cleared by the run, then the test's own check passed
    EXPECT_EQ(rig.ui.controlsEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.ui.busy, 0);
}

TEST(Diagnostics, PhyFaultFailsThePhyTest) {
    DiagRig rig;
    rig.devices.phys->InjectTestErrors(3, {1, 0, 0});
    rig.core.RunDiagnostics(DIAG_PHY);
    EXPECT_EQ(rig.Count("Phy 3 failed for "), 14u);
    EXPECT_EQ(rig.Count("PHY Diagnostic failed !!...\n"), 1u);
}

TEST(Diagnostics, TicksRunInBoxOrderWithTheirLines) {
    DiagRig rig;
    rig.core.RunDiagnostics(DIAG_SEEPROM_CHECKSUM | DIAG_IIC | DIAG_FIRMWARE);
    std::string log = rig.Log();
    size_t iic = log.find("INFO: Performing IIC bus test...\n");
    size_t firmware = log.find("INFO: Performing Firmware Validity Test...\n");
    size_t checksum = log.find("INFO: Performing Seeprom Checksum Test...\n");
    ASSERT_NE(iic, std::string::npos);
    EXPECT_LT(iic, firmware);
    EXPECT_LT(firmware, checksum);
    EXPECT_NE(log.find("INFO: IIC Bus Diagnostic successful...\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: Firmware validity test successful...\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: SEEPROM Checksum test successful...\n"), std::string::npos);
    EXPECT_EQ(rig.Count("Performing"), 3u);
}

TEST(Diagnostics, ThreadRunsTheTicksAndSignalsItsEnd) {
    DiagRig rig;
    plat::EventHandle done = plat::CreateAutoResetEvent();
    plat::ThreadHandle thread = StartDiagnosticsThread(&rig.core, DIAG_SEEPROM_CHECKSUM, [done] { plat::SetEvent(done); });
    ASSERT_TRUE(thread);
    ASSERT_EQ(plat::WaitForEvent(done, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_NE(rig.Log().find("SEEPROM Checksum test successful"), std::string::npos);
}

// ---- RAM ----

TEST(RamTest, SixPatternsOverTheRangeWithProgressWaits) {
    DiagRig rig;
    rig.rec->keep = true;
    EXPECT_EQ(rig.core.RamTest(), 0);
    for (int i = 0; i < DIAG_PATTERN_COUNT; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\nPattern %d(%08x): 0 Faults\n", i + 1, DiagPatterns[i]);
        EXPECT_EQ(rig.Count(line), 1u) << line;
    }
    uint32_t lowest = 0xFFFFFFFF, highest = 0;
    size_t writes = 0;
    for (const auto& a : rig.rec->log) {
        if (a.kind != 'w' || a.address >= 0x8000) continue;
        lowest = std::min(lowest, a.address);
        highest = std::max(highest, a.address);
        ++writes;
    }
    EXPECT_EQ(lowest, 4u);
    EXPECT_EQ(highest, 0x7FF8u);
    EXPECT_EQ(writes, 6u * 0x1FFE);
    // 1 .. 99 percent, written and read back, six times; 100 ms at each.
    EXPECT_EQ(rig.clock.SleptMs(), 6u * 2 * 99 * 100);
    ASSERT_GE(rig.rec->log.size(), 2u);   // halted first, reset at the end and the run state read
    EXPECT_EQ(rig.rec->log.front(), (RecordingLink::Access{'B', ARM_RUN_CONTROL_ADDR, 0}));
    EXPECT_EQ(rig.rec->log.end()[-2], (RecordingLink::Access{'w', ARM_RESET_REG, ARM_RESET_KEY}));
    EXPECT_EQ(rig.rec->log.back(), (RecordingLink::Access{'b', ARM_RUN_CONTROL_ADDR, 1}));
    EXPECT_EQ(rig.expander.ResetCount(), 1u);
    EXPECT_NE(rig.Log().find("INFO: \nDone....\n"), std::string::npos);
}

TEST(RamTest, AWordThatCannotBeReadIsAFaultOfEveryPattern) {
    DiagRig rig;
    rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'r' && a == 0x100; };
    EXPECT_EQ(rig.core.RamTest(), -1);
    EXPECT_EQ(rig.Count("): 1 Faults"), 6u);
}

TEST(RamTest, HaltFailureEndsTheTest) {
    DiagRig rig;
    rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'B' && a == ARM_RUN_CONTROL_ADDR; };
    EXPECT_EQ(rig.core.RamTest(), -1);
    EXPECT_NE(rig.Log().find("INFO: \nHalting the ARM processor failed !!!...\n"), std::string::npos);
    EXPECT_EQ(rig.Count("Writing Pattern"), 0u);
}

// ---- firmware validity ----

void LoadImage(DiagRig& rig, uint32_t base, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> erased(0x40000, 0xFF);
    rig.devices.flash->Load(base, erased);
    rig.devices.flash->Load(base, image);
}

TEST(FirmwareValidityTest, DefaultImagesPass) {
    DiagRig rig;
    EXPECT_EQ(rig.core.FirmwareValidityTest(), 0);
    EXPECT_EQ(rig.Count("\nSignature Test Successful\n"), 3u);
    EXPECT_EQ(rig.Count("\nCheckSum Success\n"), 3u);
    EXPECT_EQ(rig.expander.ArmRunControl(), 1);
    std::string log = rig.Log();
    EXPECT_LT(log.find("BOOT LOADER Region"), log.find("CURRENT Region"));
    EXPECT_LT(log.find("CURRENT Region"), log.find("BACKUP Region"));
}

TEST(FirmwareValidityTest, BootLoaderWithoutSignatureFailsButTheOthersAreChecked) {
    DiagRig rig;
    LoadImage(rig, 0, {});
    EXPECT_EQ(rig.core.FirmwareValidityTest(), -1);
    EXPECT_EQ(rig.Count("\nSignature Test Failed !!\n"), 1u);
    EXPECT_EQ(rig.Count("\nCheckSum Success\n"), 2u);
}

TEST(FirmwareValidityTest, SumsTheHeaderLengthAndTakesCheckWordsAsTheChecksumRuleSays) {
    DiagRig rig;
    sim::FirmwareImageOptions options;
    options.length = 0x10000;
    options.checkWordA = 0x12345678;   // stored; the checksum takes it as 0xFFFFFFFF
    LoadImage(rig, 0x80000, sim::BuildFirmwareImage(options));
    rig.rec->keep = true;
    EXPECT_EQ(rig.core.FirmwareValidityTest(), 0);
    size_t backupReads = 0;
    for (const auto& a : rig.rec->log)
        if (a.kind == 'b' && a.address >= FLASH_WINDOW_BASE + 0x80000 && a.address < FLASH_WINDOW_BASE + 0xC0000)
            ++backupReads;
    EXPECT_EQ(backupReads, 136u + 16350u * 4);

    // A wrong body word shows in the sum.
    std::vector<uint8_t> image = sim::BuildFirmwareImage(options);
    image[0x1000] ^= 1;
    LoadImage(rig, 0x80000, image);
    rig.log->Clear();
    EXPECT_EQ(rig.core.FirmwareValidityTest(), -1);
    EXPECT_EQ(rig.Count("\nCheckSum Failed !!\n"), 1u);
}

// Every image length the download takes for a region is summed, up to the whole region;
// a header length beyond the region or below the header is no image, whatever the sums.
TEST(FirmwareValidityTest, SumsEveryLengthTheRegionHolds) {
    struct Case {
        const char* name;
        uint32_t bytes;          // of the image in the backup region
        uint32_t headerLength;   // its header's length
        bool valid;
    };
    const Case cases[] = {
        {"0x20000 bytes", 0x20000, 0x20000, true},
        {"0x30000 bytes", 0x30000, 0x30000, true},
        {"the whole region", 0x40000, 0x40000, true},
        {"a length beyond the region (the region's bytes sum to 0)", 0x40000, 0x40004, false},
        {"a length below the header (the header sums to 0)", FIRMWARE_HEADER_SIZE, 0x40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagRig rig;
        sim::FirmwareImageOptions options;
        options.length = c.bytes;
        options.seed = c.bytes + 5;
        std::vector<uint8_t> image = sim::BuildFirmwareImage(options);
        image = WithHeaderLength(std::move(image), c.headerLength);
        ASSERT_EQ(sim::FirmwareImageSum(image.data(), image.size()), 0u);
        LoadImage(rig, 0x80000, image);
        uint32_t backupReads = 0;
        rig.rec->failIf = [&](char kind, uint32_t a) {
            backupReads += kind == 'b' && a >= FLASH_WINDOW_BASE + 0x80000 && a < FLASH_WINDOW_BASE + 0xC0000;
            return false;
        };
        EXPECT_EQ(rig.core.FirmwareValidityTest(), c.valid ? 0 : -1);
        EXPECT_EQ(rig.Count("\nCheckSum Success\n"), c.valid ? 3u : 2u);
        EXPECT_EQ(rig.Count("\nCheckSum Failed !!\n"), c.valid ? 0u : 1u);
        if (c.valid) {
            EXPECT_EQ(backupReads, c.bytes);
            EXPECT_EQ(rig.Count("Firmware validity test failed"), 0u);
        }
    }
}

TEST(FirmwareValidityTest, ReadFailureStopsTheChecksumsFromThereOn) {
    constexpr uint32_t kFailed = FLASH_WINDOW_BASE + 0x40000 + 0x200;
    DiagRig rig;
    rig.rec->keep = true;
    rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'b' && a == kFailed; };
    EXPECT_EQ(rig.core.FirmwareValidityTest(), -1);
    EXPECT_EQ(rig.Count("\nFlash Read failed\n"), 1u);
    EXPECT_EQ(rig.Count("\nCheckSum Success\n"), 1u);    // the boot loader only
    EXPECT_EQ(rig.Count("Reading rest of firmware"), 2u);   // the backup region stops at its header
    EXPECT_EQ(rig.Count("\nSignature Test Successful\n"), 3u);
    // The region is read no further than its failed read.
    size_t readsAfter = 0;
    for (const auto& a : rig.rec->log)
        readsAfter += a.kind == 'b' && a.address > kFailed && a.address < FLASH_WINDOW_BASE + 0x80000;
    EXPECT_EQ(readsAfter, 0u);

    // Flash reads that fail from there on: one failed read in that region, and the
    // header's in the next.
    rig.log->Clear();
    rig.rec->failIf = [](char kind, uint32_t a) {
        return kind == 'b' && a >= kFailed && a < FLASH_WINDOW_BASE + 0x1000000;
    };
    EXPECT_EQ(rig.core.FirmwareValidityTest(), -1);
    EXPECT_EQ(rig.Count("\nFlash Read failed\n"), 2u);
}

// Over the console a bus that stops answering gives all ones, and when it stops near the
// end of a region's image too few of them for the link to notice: the test calls that a
// failed read, not a bad checksum.
TEST(FirmwareValidityOverSerial, ABusThatStopsNearAnImagesEndIsAFailedRead) {
    const uint32_t image = FLASH_WINDOW_BASE + FLASH_BOOT_LOADER_BASE;
    uint64_t lastRead = 0;   // of the boot loader's 4 KB image
    {
        LinkRig clean(LINK_SERIAL);
        clean.SmallFirmwareImages();
        clean.bench.expander().ClearAccesses();
        ASSERT_EQ(clean.core.FirmwareValidityTest(), 0) << clean.Log();
        const std::vector<sim::BusAccess> accesses = clean.bench.expander().Accesses();
        for (size_t i = 0; i < accesses.size(); ++i)
            if (accesses[i].address >= image && accesses[i].address < image + 0x1000) lastRead = i + 1;
    }
    ASSERT_GT(lastRead, 100u);
    for (uint64_t before : {0, 20}) {
        SCOPED_TRACE(before);
        LinkRig r(LINK_SERIAL);
        r.SmallFirmwareImages();
        r.bench.expander().ClearAccesses();
        r.bench.expander().FailAccess(unsigned(lastRead - before), true);
        EXPECT_NE(r.core.FirmwareValidityTest(), 0);
        EXPECT_NE(r.Log().find("\nFlash Read failed\n"), std::string::npos) << r.Log();
        EXPECT_EQ(r.Log().find("CheckSum Failed"), std::string::npos) << r.Log();
    }
}

// ---- SEEPROM checksum ----

TEST(SeepromChecksumTest, PassesOnTheDefaultImageAndFailsOnABadByte) {
    DiagRig rig;
    EXPECT_EQ(rig.core.SeepromChecksumTest(), 0);
    EXPECT_EQ(rig.expander.ArmRunControl(), 1);
    rig.devices.seeprom->Load(64 + 5, {uint8_t(rig.devices.seeprom->At(64 + 5) ^ 0x40)});
    EXPECT_EQ(rig.core.SeepromChecksumTest(), -1);
}

TEST(SeepromChecksumTest, AnUnreadableSeepromIsNotPassedOnOldBufferContents) {
    DiagRig rig;
    std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    std::copy(record.begin(), record.end(), ImageBuffer);   // a valid record from before
    rig.devices.seeprom->SetBusy(true);
    EXPECT_EQ(rig.core.SeepromChecksumTest(), -1);
    EXPECT_NE(rig.Log().find("Could not read the boot record from the SEEPROM"), std::string::npos);
}

// ---- SEEPROM patterns ----

std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}


TEST(SeepromPatternTest, WritesSixPatternsIntoThisImageOnlyBetweenBackupAndRestore) {
    DiagRig rig;
    std::vector<std::string> order;
    rig.core.save = [&] { order.push_back("save"); return 0; };
    rig.core.load = [&] { order.push_back("load"); return 0; };
    const std::vector<uint8_t> before = rig.devices.seeprom->Contents(0, sim::kSeepromSize);
    EXPECT_EQ(rig.core.SeepromPatternTest(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"save", "load"}));
    for (int i = 0; i < DIAG_PATTERN_COUNT; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\nWriting pattern %d(%08x) on the SEEPROM\n", i + 1, DiagPatterns[i]);
        EXPECT_EQ(rig.Count(line), 1u) << line;
    }
    EXPECT_EQ(rig.Count("Faults"), 0u);
    // ISTWI address 0: the image at 64 up to the next one at 2112; the vectors and the
    // other expanders' images are left alone.
    const std::vector<uint8_t> after = rig.devices.seeprom->Contents(0, sim::kSeepromSize);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 64, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 2112, before.end(), after.begin() + 2112));
    EXPECT_EQ(after[64], 0x00);   // the last pattern, 0x00000000
    EXPECT_EQ(rig.expander.ArmRunControl(), 0);   // left halted
}

TEST(SeepromPatternTest, BacksUpToAnRxpFileAndPutsItBack) {
    DiagRig rig;
    rig.ui.files = {"backup.rxp", "backup.rxp"};
    EXPECT_EQ(rig.core.SeepromPatternTest(), 0);
    ASSERT_EQ(rig.ui.fileRequests.size(), 2u);
    EXPECT_TRUE(rig.ui.fileRequests[0].save);
    EXPECT_FALSE(rig.ui.fileRequests[1].save);
    const std::vector<uint8_t> saved = FileBytes("backup.rxp");
    ASSERT_GE(saved.size(), size_t(BOOT_RECORD_SIZE));
    EXPECT_EQ(rig.devices.seeprom->Contents(64, uint32_t(saved.size())), saved);
    EXPECT_EQ(rig.Count("Writing pattern"), 6u);
    std::string log = rig.Log();
    EXPECT_LT(log.find("Writing pattern 1("), log.find("Write image to SEEPROM completed successfully."));
}

TEST(SeepromPatternTest, NoBackupNoPatterns) {
    DiagRig rig;
    rig.core.save = [] { return -1; };
    const std::vector<uint8_t> before = rig.devices.seeprom->Contents(0, sim::kSeepromSize);
    EXPECT_EQ(rig.core.SeepromPatternTest(), -1);
    EXPECT_EQ(rig.core.loads, 0);
    EXPECT_EQ(rig.devices.seeprom->Contents(0, sim::kSeepromSize), before);
    EXPECT_EQ(rig.Count("Writing pattern"), 0u);
}

TEST(SeepromPatternTest, StuckByteIsCountedAndTheRestoreStillRuns) {
    DiagRig rig;
    rig.core.save = [] { return 0; };
    rig.core.load = [] { return 0; };
    rig.devices.seeprom->SetStuckByte(64 + 300, 0x77);
    EXPECT_EQ(rig.core.SeepromPatternTest(), -1);
    // The write's own read-back sees it: a failed write (-1) ends the pattern loop.
    EXPECT_EQ(rig.Count("Pattern Write to SEEPROM failed\n"), 1u);
    EXPECT_EQ(rig.Count("Writing pattern"), 1u);
    EXPECT_EQ(rig.core.loads, 1);
}

// ---- flash ----

TEST(FlashTest, BacksUpErasesAndRestoresWithoutThePatternTest) {
    DiagRig rig;
    const std::vector<uint8_t> before = rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE);
    // The chip erase's confirmation and completion box, then the pattern-test question.
    rig.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
    EXPECT_EQ(rig.core.FlashTest(), 0);
    EXPECT_EQ(rig.core.chipErases, 1);
    bool chipErased = false;
    for (const auto& op : rig.devices.flash->Operations()) chipErased |= op.kind == sim::FlashOperation::ChipErase;
    EXPECT_TRUE(chipErased);
    EXPECT_EQ(FileBytes(DIAG_FLASH_BACKUP_FILE), before);
    EXPECT_FALSE(std::filesystem::exists(std::string(DIAG_FLASH_BACKUP_FILE) + ".tmp"));
    EXPECT_EQ(rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE), before);
    ASSERT_EQ(rig.ui.boxes.size(), 3u);
    EXPECT_EQ(rig.ui.boxes[0].caption, "Confirm Operation");
    EXPECT_EQ(rig.ui.boxes[1].text, "Chip Erase operation completed successfully\n");
    EXPECT_EQ(rig.ui.boxes[2].caption, "Flash Diagnostic");
    EXPECT_EQ(rig.ui.boxes[2].text, "Do you want to do a Pattern Test (the test will be very slow and time taking)?");
    EXPECT_EQ(rig.ui.boxes[2].buttons, kx::BoxButtons::YesNo);
    std::string log = rig.Log();
    EXPECT_NE(log.find("INFO: Size of flash = 2 MB \n\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: Percent Done: \n\n1   2   3   "), std::string::npos);
    EXPECT_NE(log.find("99   100   INFO: \n\n\n"), std::string::npos);
    EXPECT_LT(log.find("100   INFO: \n\n\n"), log.find("Erasing ENTIRE FLASH"));
    EXPECT_EQ(rig.Count("Pattern Test for region"), 0u);
    EXPECT_NE(log.find("INFO: \nWriting Back to the Flash\nINFO: Sleeping 5 seconds\n"), std::string::npos);
    EXPECT_EQ(rig.Count("Flash Erase Successful...."), 8u);
    EXPECT_NE(log.find("INFO: \nDone....\n"), std::string::npos);
    EXPECT_EQ(rig.expander.ResetCount(), 2u);   // by the chip erase, and at the end
    EXPECT_EQ(rig.ui.busy, 0);
}

// A log window that runs a hook when a text is written to it for the nth time.
class HookedLog : public MemoryTextWindow {
public:
    void AppendText(const std::string& t) override {
        MemoryTextWindow::AppendText(t);
        if (hook && t.find(trigger) != std::string::npos && --nth == 0) std::exchange(hook, nullptr)();
    }
    std::string trigger;
    int nth = 1;
    std::function<void()> hook;
};

// A cell that does not keep what the restore programmed into it (the program went
// through): the restore is read back, the difference listed and the test failed, with the
// backup file kept and the other regions restored.
TEST(FlashTest, RestoreIsReadBackAndADifferenceFailsTheTest) {
    DiagRig rig;
    auto log = std::make_shared<HookedLog>();
    rig.core.PtrTextCtrl = log;
    const std::vector<uint8_t> before = rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE);
    constexpr uint32_t kCell = 0x100;
    ASSERT_NE(before[kCell], 0x5A);
    // From the restore's last piece of region 1 on, the cell reads 0x5A.
    log->trigger = "Writing 65536 Bytes";
    log->nth = 4;
    log->hook = [&] { rig.devices.flash->SetStuckByte(kCell, 0x5A); };
    rig.core.chipErase = [&] { rig.devices.flash->EraseAll(); };
    rig.ui.answers = {kx::BoxAnswer::No};   // no pattern test
    EXPECT_EQ(rig.core.FlashTest(), -1);
    const std::string text = log->Text();
    char listed[128];
    std::snprintf(listed, sizeof listed,
                  "WARNING: VERIFICATION FAILED: Address: 0x%08X  Got: 0x%08X  Expecting: 0x%08X\n\n", kCell, 0x5Au,
                  unsigned(before[kCell]));
    EXPECT_NE(text.find(listed), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Could not restore flash region 1 from flashFile.bin\n"), std::string::npos);
    EXPECT_EQ(text.find("Could not restore flash region 2"), std::string::npos);
    EXPECT_EQ(FileBytes(DIAG_FLASH_BACKUP_FILE), before);
    EXPECT_EQ(rig.devices.flash->Contents(0x40000, DIAG_FLASH_BACKUP_SIZE - 0x40000),
              std::vector<uint8_t>(before.begin() + 0x40000, before.end()));
    EXPECT_NE(text.find("INFO: \nDone....\n"), std::string::npos);
}

TEST(FlashTest, PatternTestOfTheFirstRegionThenStop) {
    DiagRig rig;
    const std::vector<uint8_t> before = rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE);
    rig.core.chipErase = [&] { rig.devices.flash->EraseAll(); };
    rig.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    EXPECT_EQ(rig.core.FlashTest(), 0);
    EXPECT_EQ(rig.Count("Pattern Test for region 1\n"), 1u);
    EXPECT_EQ(rig.Count("Pattern Test for region 2\n"), 0u);
    EXPECT_EQ(rig.Count("INFO: Pattern Test: Faults found = 0 in Region 1\n"), 1u);
    ASSERT_EQ(rig.ui.boxes.size(), 2u);
    EXPECT_EQ(rig.ui.boxes[1].text, "Pattern Test for Region 1 Complete. Do you want to continue?");
    // 0x20000 bytes of region 0 programmed as dwords 00 AA FF 55, then put back.
    EXPECT_EQ(rig.Count("Writing 4 Bytes\n"), 0x20000u / 4);
    EXPECT_EQ(rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE), before);
}

TEST(FlashTest, PatternFaultFailsTheTest) {
    DiagRig rig;
    rig.devices.flash->SetStuckByte(0x101, 0x12);
    rig.core.chipErase = [] {};
    rig.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    EXPECT_EQ(rig.core.FlashTest(), -1);
    EXPECT_EQ(rig.Count("Pattern Test: Faults found = 1 in Region 1\n"), 1u);
}

TEST(FlashTest, NoBackupFileNoErase) {
    // A folder has the file's name, or the file is read-only: refused before anything is read.
    for (bool folder : {true, false}) {
        DiagRig rig;
        if (folder)
            std::filesystem::create_directory(DIAG_FLASH_BACKUP_FILE);
        else
            PutReadOnly(DIAG_FLASH_BACKUP_FILE);
        rig.devices.flash->ClearRecord();
        EXPECT_EQ(rig.core.FlashTest(), -1) << folder;
        EXPECT_EQ(rig.core.chipErases, 0);
        EXPECT_TRUE(rig.ui.boxes.empty());
        EXPECT_TRUE(rig.devices.flash->Operations().empty());   // nothing erased or programmed
        EXPECT_NE(rig.Log().find("ERROR: Could not write the flash backup file flashFile.bin\n"), std::string::npos);
        EXPECT_EQ(rig.Count("Percent Done"), 0u);
        EXPECT_EQ(rig.expander.ResetCount(), 1u);
    }
}

TEST(FlashTest, BackupGoesThroughALinkToItsFile) {
    DiagRig rig;
    const LinkedTarget backup = MakeLinkedTarget(rig.folder.Path(), DIAG_FLASH_BACKUP_FILE);
    rig.core.chipErase = [] {};
    rig.ui.answers = {kx::BoxAnswer::No};   // no pattern test
    EXPECT_EQ(rig.core.FlashTest(), 0) << rig.Log();
    EXPECT_TRUE(backup.LinkKept());
    EXPECT_EQ(FileBytes(backup.target.string()), rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE));
}

TEST(FlashTest, BackupReadFailureNoErase) {
    DiagRig rig;
    rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'b' && a == FLASH_WINDOW_BASE + 0x90000; };
    rig.devices.flash->ClearRecord();
    EXPECT_EQ(rig.core.FlashTest(), -1);
    EXPECT_EQ(rig.core.chipErases, 0);
    EXPECT_TRUE(rig.devices.flash->Operations().empty());
    EXPECT_FALSE(std::filesystem::exists(DIAG_FLASH_BACKUP_FILE));
}

// The console in front of a bus: while silentIf says so, a read gives all ones and a write
// is lost, with no error, as the console does for a bus access that got no answer.
class ConsoleSilence : public CIOConnection {
public:
    explicit ConsoleSilence(CIOConnection& inner) : inner_(inner) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override {
        if (Silent('r', a)) return *v = 0xFFFFFFFF, 0;
        return inner_.ReadDword(a, v);
    }
    int WriteDword(uint32_t a, uint32_t v) override { return Silent('w', a) ? 0 : inner_.WriteDword(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override {
        if (Silent('b', a)) return *v = 0xFF, 0;
        return inner_.ReadByte(a, v);
    }
    int WriteByte(uint32_t a, uint8_t v) override { return Silent('B', a) ? 0 : inner_.WriteByte(a, v); }
    int Open() override { return inner_.Open(); }
    void Close() override { inner_.Close(); }
    void ForgetEarlierReads() override { inner_.ForgetEarlierReads(); }

    std::function<bool(char kind, uint32_t address)> silentIf;

private:
    bool Silent(char kind, uint32_t a) { return silentIf && silentIf(kind, a); }
    CIOConnection& inner_;
};

// Over the console the bus is silent for the last 16 bytes of a region's read-back and for
// the link check after it, then answers again. The region's backup ends erased there, so
// that the all ones read look like the bytes restored: only the check after the read-back
// tells that they were no answer. The test fails, the region named, the backup kept; for
// the first region the later ones are restored as they should be.
TEST(FlashTest, ARestoreReadBackWithoutAnswersFailsTheTest) {
    constexpr uint32_t kTail = 16;
    const int regions[] = {1, 8};
    auto tailEnd = [](int region) { return region == 1 ? 0x40000u : DIAG_FLASH_BACKUP_SIZE; };
    // The flash test with both tails erased; silentRegion 0: none silent. reads: of each
    // region's first tail byte; silentAt: the one of silentRegion's that starts the silence.
    auto run = [&](int silentRegion, unsigned silentAt, std::map<int, unsigned>& reads, std::string& log) {
        DiagRig rig(LINK_SERIAL);
        for (int region : regions) rig.devices.flash->Load(tailEnd(region) - 64, std::vector<uint8_t>(64, 0xFF));
        const std::vector<uint8_t> before = rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE);
        auto console = std::make_unique<ConsoleSilence>(rig.link);
        FlashSetConnection(console.get());
        bool silent = false;
        console->silentIf = [&](char kind, uint32_t a) {
            for (int region : regions)
                if (kind == 'b' && a == FLASH_WINDOW_BASE + tailEnd(region) - kTail && ++reads[region] == silentAt &&
                    region == silentRegion)
                    silent = true;
            if (!silent) return false;
            // The tail's bytes and the reset-vector read of the check after them.
            const uint32_t end = FLASH_WINDOW_BASE + tailEnd(silentRegion);
            const bool tail = kind == 'b' && a >= end - kTail && a < end;
            silent = tail;
            return tail || (kind == 'r' && a == ARM_RESET_VECTOR_ADDR);
        };
        rig.core.PtrConnHandle = std::move(console);
        rig.core.chipErase = [&] { rig.devices.flash->EraseAll(); };
        rig.ui.answers = {kx::BoxAnswer::No};   // no pattern test
        const int result = rig.core.FlashTest();
        log = rig.Log();
        EXPECT_EQ(FileBytes(DIAG_FLASH_BACKUP_FILE), before);
        EXPECT_EQ(rig.devices.flash->Contents(0, DIAG_FLASH_BACKUP_SIZE), before);
        return result;
    };
    std::map<int, unsigned> clean;
    std::string log;
    ASSERT_EQ(run(0, 0, clean, log), 0) << log;
    for (int region : regions) {
        SCOPED_TRACE(region);
        ASSERT_GE(clean[region], 2u);   // the backup's, and the read-back's last
        std::map<int, unsigned> reads;
        EXPECT_EQ(run(region, clean[region], reads, log), -1);
        EXPECT_NE(log.find("No connection to Expander!!!....\n"), std::string::npos) << log;
        const std::string named = "Could not restore flash region " + std::to_string(region) + " from flashFile.bin";
        EXPECT_NE(log.find("ERROR: " + named + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Could not restore flash region " + std::to_string(region == 1 ? 2 : 7)), std::string::npos);
    }
}

// ---- every failure after a halt that changed nothing ----

// The tests halt the processor first; a failure that leaves the flash and the SEEPROM as
// they were runs it again, with the lines the test's own end uses.
TEST(Diagnostics, FailuresThatChangedNothingRunTheProcessorAgain) {
    const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    struct Case {
        const char* name;
        std::function<void(DiagRig&)> fault;
        std::function<int(DiagRig&)> test;
        const char* failure;   // the line that reports it
        const char* restart;   // then these
    };
    const Case cases[] = {
        {"flash test, flash not identified", [](DiagRig& r) { r.devices.flash->PatchCfi(0x27, 40); },
         [](DiagRig& r) { return r.core.FlashTest(); }, "INFO: Flash Initialization failed\n",
         "INFO: \n Resetting the ARM processor....\nINFO: \nDone....\n"},
        {"firmware validity, flash not identified", [](DiagRig& r) { r.devices.flash->PatchCfi(0x27, 40); },
         [](DiagRig& r) { return r.core.FirmwareValidityTest(); }, "INFO: Flash Initialization failed !! \n",
         "INFO: \nStarting the ARM processor....\nINFO: \nDone....\n"},
        {"firmware validity, flash reads fail",
         [](DiagRig& r) {
             r.rec->failIf = [](char kind, uint32_t a) {
                 return kind == 'b' && a >= FLASH_WINDOW_BASE && a < FLASH_WINDOW_BASE + 0x1000000;
             };
         },
         [](DiagRig& r) { return r.core.FirmwareValidityTest(); }, "INFO: Flash Initialization failed !! \n",
         "INFO: \nStarting the ARM processor....\nINFO: \nDone....\n"},
        {"SEEPROM patterns, save cancelled", [](DiagRig&) {}, [](DiagRig& r) { return r.core.SeepromPatternTest(); },
         "INFO: Operation canceled by user.\n",
         "INFO: \nStarting the ARM processor....\nINFO: \nDone....\n"},
        {"SEEPROM patterns, save file not made",
         [](DiagRig& r) { r.ui.files = {(r.folder.Path() / "missing" / "backup.rxp").string()}; },
         [](DiagRig& r) { return r.core.SeepromPatternTest(); }, "ERROR: Error in opening the File to write....\n",
         "INFO: \nStarting the ARM processor....\nINFO: \nDone....\n"},
        {"phy wrap, a broadcast write fails",
         [](DiagRig& r) { r.expander.FailWriteTo(PHY_BROADCAST_REGS + PHY_TEST_PATTERN_REG); },
         [&](DiagRig& r) { return r.core.PhyWrapTest(record.data(), PHY_TEST_EWRAP, 0x100, 0); },
         "ERROR: Expander access failed near address 0xC0010328", ""},
        {"phy wrap, the restore fails",
         [](DiagRig& r) { r.expander.FailWriteTo(CONFIG_REGS_BASE + 4 * CONFIG_PHY_ENABLE0, 2); },
         [&](DiagRig& r) { return r.core.PhyWrapTest(record.data(), PHY_TEST_LOOPBACK, 0, 0); },
         "ERROR: Expander access failed near address 0xC0000000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagRig rig;
        const std::vector<uint8_t> seeprom = rig.devices.seeprom->Contents(0, sim::kSeepromSize);
        c.fault(rig);
        EXPECT_EQ(c.test(rig), -1);
        EXPECT_EQ(rig.expander.ArmRunControl(), 1);
        const std::string log = rig.Log();
        const size_t failure = log.find(c.failure);
        ASSERT_NE(failure, std::string::npos) << log;
        EXPECT_NE(log.find(c.restart, failure), std::string::npos) << log;
        EXPECT_EQ(log.find("failed !!!"), std::string::npos) << log;   // no failed start or reset
        for (const std::string& box : rig.ui.BoxTexts()) EXPECT_EQ(box.find("ARM"), std::string::npos) << box;
        EXPECT_EQ(rig.core.chipErases, 0);
        EXPECT_EQ(rig.core.loads, 0);
        EXPECT_EQ(rig.devices.seeprom->Contents(0, sim::kSeepromSize), seeprom);
    }
}

}  // namespace
