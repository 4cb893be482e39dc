/*
 * Tests the core's flash maintenance operations against a simulated expander with a NOR flash, a
 * scripted UI and a captured log. The operations covered are firmware and manufacturing-page
 * download and upload, version read and chip erase. Each test queues file names and box answers in
 * the ScriptedUi before calling an operation, because the operation takes them in order as it
 * asks. It then checks the log text, the boxes shown, the flash contents, the expander's reset
 * count and the ARM run-control register. FlashCore records program ends, serial-number answers,
 * the SMP selection and in-band transfers instead of acting on them. The fixture points the global
 * FlashLogCtrlRef and connection at its own core and clears them again in TearDown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileWriter.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "src/device/FirmwareImage.h"
#include "src/app/flashMaintenance.h"
#include "src/device/FlashDriver.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "src/device/smpTree.h"
#include "support/ExpanderLink.h"
#include "support/FirmwareFiles.h"
#include "support/LinkRig.h"
#include "support/SaveTargets.h"
#include "support/ScriptedLink.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A core that watches the program end, answers the serial-number dialog, stands in for
// the SMP tree selection and the in-band transfers.
class FlashCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    // The code is recorded instead of the program ending, so a fatal path can be checked: endCodes
    // equal to {1} is what the fatal cases expect.
    void EndProgram(int code) override { endCodes.push_back(code); }
    // Always reports success and hands back serialEntry. The default "AB" is accepted; "TOO-LONG"
    // makes the manufacturing download fail before the flash is touched.
    int AskMfgSerialNumber(const std::string&, int, std::string& serial) override {
        serial = serialEntry;
        return 0;
    }
    // nullptr stands for "no target expander selected", which every SMP operation must refuse
    // without any bus access.
    const CHandleTreeItem* SelectedSmpExpander() override { return smpSelection; }
    bool InbandExpanderSelected() override { return inbandSelected; }
    // Copies the whole transfer so a test can compare it with the file. The returned inbandStatus
    // decides success; a nonzero value makes the download report a plain failure box.
    int InbandWriteBuffer(const uint8_t* data, uint32_t length, uint8_t bufferId, uint32_t offset) override {
        written.assign(data, data + length);
        writtenBuffer = bufferId;
        writtenOffset = offset;
        return inbandStatus;
    }
    // Buffer and requested length are recorded before the status check, so failed reads show up
    // too. The caller's buffer must hold all of inbandData. A requested length below 1 (0 means
    // the default length) is replaced by inbandLengthBack, standing for the length the device
    // reports.
    int InbandReadBuffer(uint8_t* buffer, uint8_t bufferId, uint32_t, int* length) override {
        readBuffers.push_back(bufferId);
        readLengths.push_back(*length);
        if (inbandStatus != 0) return inbandStatus;
        std::memcpy(buffer, inbandData.data(), inbandData.size());
        if (*length < 1) *length = inbandLengthBack;
        return 0;
    }

    // Exit codes passed to EndProgram, in call order; empty means no operation ended the program.
    std::vector<int> endCodes;
    std::string serialEntry = "AB";
    const CHandleTreeItem* smpSelection = nullptr;
    bool inbandSelected = true;
    int inbandStatus = 0;
    Bytes written, inbandData;
    int writtenBuffer = -1;
    // -1 and 99 are values no transfer sets, so a test can tell that no write took place.
    uint32_t writtenOffset = 99;
    std::vector<int> readBuffers, readLengths;
    // Length handed back when the caller asks for the default length; for example 0x14000 makes an
    // upload take an 81920-byte image.
    int inbandLengthBack = 0;
};

// Reads the whole file as bytes; a missing file yields an empty vector because the stream fails at
// once.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // Creates or truncates the file, so a case can rewrite the same name with a new image.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The search restarts one character after each hit, so overlapping matches count: "aa" occurs
// twice in "aaa". Used to count progress marks and repeated error lines.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A log window that runs a hook once a text is written to it.
class HookedTextWindow : public MemoryTextWindow {
public:
    // The text is stored before the hook runs, so the hook sees the trigger already logged.
    // std::exchange empties the hook before calling it, so it runs once even if it logs text that
    // contains the trigger again.
    void AppendText(const std::string& t) override {
        MemoryTextWindow::AppendText(t);
        if (hook && t.find(trigger) != std::string::npos) std::exchange(hook, nullptr)();
    }
    std::string trigger;
    // Empty means no hook; tests set it to nullptr so a hook left over from an earlier case cannot
    // fire.
    std::function<void()> hook;
};

// The default bench over the parallel port, on the virtual clock.
struct EppFlashFixture : ::testing::Test {
    // Members are built in declaration order: the virtual clock exists before ScopedClock installs
    // it. All timed waits in the code under test then advance virtual time only.
    plat::VirtualClock clock;
    plat::ScopedClock scopedClock{&clock};
    TempFolder folder;
    sim::Bench bench{[] {
        sim::BenchOptions o;
        o.defaultDevices = false;
        o.serial = false;
        return o;
    }()};
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    ScriptedUi ui;
    // The core keeps a pointer to ui, which is declared above it and so outlives it.
    FlashCore core{&ui};
    std::shared_ptr<HookedTextWindow> log = std::make_shared<HookedTextWindow>();

    // ASSERT stops the test if the connection cannot be opened. FlashReady is cleared so each test
    // starts with the flash not yet identified.
    void SetUp() override {
        ASSERT_EQ(core.OpenConnection(0), 0);
        core.PtrTextCtrl = log;
        // The flash code logs through this global, which must point at this core's window for log
        // checks to work.
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;
    }
    // The globals point into this fixture's core; clearing them stops the next test from reaching
    // a destroyed object.
    void TearDown() override {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
    }
    std::string File(const char* name) const { return (folder.Path() / name).string(); }
    sim::NorFlash& Flash() { return *devices.flash; }
    // A fixed seed keeps the image identical between calls, so a file and an expected flash image
    // built separately compare equal.
    Bytes Image(uint32_t length, std::array<uint8_t, 4> version = {3, 1, 4, 1}) {
        sim::FirmwareImageOptions o;
        o.length = length;
        o.version = version;
        o.seed = 7;
        return sim::BuildFirmwareImage(o);
    }
    // Bytes that read other values from the download's read-back on (cells that did not
    // keep what they were programmed with): programming them went through.
    void LoseAfterProgramming(std::vector<std::pair<uint32_t, uint8_t>> bytes) {
        // The download logs this text once programming has ended, so stuck bytes set by the hook
        // only change what the read-back sees.
        log->trigger = "Reading back from the FLASH";
        // The offsets are captured by value because the hook runs later, inside the download,
        // after this call has returned.
        log->hook = [this, bytes] {
            for (const auto& [offset, value] : bytes) Flash().SetStuckByte(offset, value);
        };
    }
    // Download answers: the file, then Yes to the confirmation, then No to the reset offer.
    void DownloadFile(const std::string& path, const std::string& region = "FIRMWARE REGION") {
        ui.files.push_back(path);
        // Replacing the queue drops answers a previous call left unused.
        ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
        core.DownloadFirmware(region);
    }
};

TEST_F(EppFlashFixture, FirmwareDownloadUploadVersionAndErase) {
    // 0x2000 is 8192 bytes, matching the "Writing 8192 Bytes" line checked below.
    Bytes image = Image(0x2000);
    // Check words that are not 0xFFFFFFFF are forced before writing.
    image[56] = 0x12;
    WriteFile(File("fw.bin"), image);
    const unsigned resets = bench.expander().ResetCount();

    DownloadFile(File("fw.bin"));
    const std::string text = log->Text();
    EXPECT_NE(text.find("INFO: \nVerification Successful\n\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO:  Download Firmware operation Completed...\n\n\n"), std::string::npos);
    EXPECT_NE(text.find("Writing 8192 Bytes\n\tPercent Done: "), std::string::npos);
    // 8192 bytes in marks of 500 bytes gives 16.38, rounded up to 17.
    EXPECT_EQ(Count(text, " # "), 17u);   // one per 500 bytes compared
    EXPECT_TRUE(core.endCodes.empty());
    EXPECT_EQ(ui.busy, 0);
    // The flash holds 0xFF at byte 56 rather than the 0x12 in the file, so the expected image is
    // patched to match.
    image[56] = 0xFF;
    EXPECT_EQ(Flash().Contents(0x80000, 0x2000), image);
    EXPECT_EQ(Flash().At(0x80000 + 0x2000), 0xFF);   // the rest of the region erased
    // Exactly one reset comes from the download, although the reset offer was answered No.
    EXPECT_EQ(bench.expander().ResetCount(), resets + 1);
    EXPECT_EQ(ui.boxes.back().caption, "Operation Successful");   // the reset offer (answered No)

    // Upload: the header's image length is written to the file, replacing what was there.
    WriteFile(File("up.fw"), Bytes(10, 0xAA));
    ui.files.push_back(File("up.fw"));
    core.UploadFirmware("FIRMWARE REGION");
    EXPECT_EQ(ReadFile(File("up.fw")), image);
    EXPECT_NE(log->Text().find("INFO: Uploaded Firmware Successfully\n"), std::string::npos);
    // No temporary ".part" file may be left beside the target once the upload has succeeded.
    EXPECT_FALSE(std::filesystem::exists(File("up.fw") + ".part"));

    // Version of the current firmware (2.1.0.7 on the default bench).
    core.FirmwareVersion();
    EXPECT_EQ(log->Text(), "\n\nReading Firmware version from flash ... PLEASE WAIT"
                           "\n\n Current Firmware Version is  2.1.0.7\n\n ...DONE");

    // Chip erase: everything reads erased, the processor is reset afterwards.
    log->Clear();
    core.EraseFlash();
    EXPECT_NE(log->Text().find("INFO: Chip Erase operation completed successfully\n"), std::string::npos)
        << log->Text();
    EXPECT_EQ(ui.boxes.back().text, "Chip Erase operation completed successfully\n");
    // The addresses run from the first to the last byte of the 2 MB part (0x1FFFFF), covering both
    // regions on the way.
    for (uint32_t at : {0x0u, 0x40000u, 0x80000u, 0x1FFFFFu}) EXPECT_EQ(Flash().At(at), 0xFF) << at;
    // Cumulative: one reset from the download and one from the erase.
    EXPECT_EQ(bench.expander().ResetCount(), resets + 2);
    EXPECT_EQ(ui.busy, 0);
}

TEST_F(EppFlashFixture, BootLoaderRegionAndResetOffer) {
    const Bytes image = Image(0x800, {9, 8, 7, 6});
    WriteFile(File("boot.fw"), image);
    ui.files.push_back(File("boot.fw"));
    core.DownloadFirmware("BOOT LOADER REGION");   // Yes to both questions: reset too
    // The boot loader region starts at flash offset 0, so the image is expected from there.
    EXPECT_NE(log->Text().find("Start Downloading Firmware to Flash\nin BOOT LOADER Region"), std::string::npos);
    EXPECT_EQ(Flash().Contents(0, 0x800), image);
    EXPECT_EQ(ui.boxes.back().text, "Reset operation Successful \n");

    // With card type "Zorvat" a successful download offers no reset.
    CardType = "Zorvat";
    ui.boxes.clear();
    ui.files.push_back(File("boot.fw"));
    core.DownloadFirmware("BOOT LOADER REGION");
    // Restored before the ASSERT below, because a failing ASSERT leaves the test at once and would
    // otherwise leave "Zorvat" set for later tests.
    CardType = "SAS";
    ASSERT_EQ(ui.boxes.size(), 1u);   // the confirmation only
    EXPECT_EQ(ui.boxes[0].caption, "Confirm Operation");
}

TEST_F(EppFlashFixture, FatalFailuresEndTheProgram) {
    struct Case {
        const char* name;
        std::function<void(EppFlashFixture&, Bytes&)> setUp;
        const char* boxText;
        const char* logText;
    };
    // Every case must end the program with code 1 and show the same "not responding" box; only the
    // logged cause differs.
    const Case cases[] = {
        {"wrong signature accepted",
         [](EppFlashFixture&, Bytes& image) { image[4] ^= 1; },
         "Expander board not responding.\nApplication will close now\n", "Failed to read from Flash.\n\n"},
        {"program fault",
         [](EppFlashFixture& f, Bytes&) { f.Flash().SetProgramFault(sim::FlashFault::Fail); },
         "Expander board not responding.\nApplication will close now\n", "Failed to write to Flash.\n\n"},
        {"erase fault",
         [](EppFlashFixture& f, Bytes&) { f.Flash().SetEraseFault(sim::FlashFault::Fail); },
         "Expander board not responding.\nApplication will close now\n", "Failed to erase Flash region.\n\n"},
    };
    // Faults are cleared at the top of each pass because the flash keeps a fault set by the
    // previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flash().SetProgramFault(sim::FlashFault::None);
        Flash().SetEraseFault(sim::FlashFault::None);
        log->Clear();
        ui.boxes.clear();
        core.endCodes.clear();
        Bytes image = Image(0x400);
        c.setUp(*this, image);
        WriteFile(File("fw.bin"), image);
        ui.files.push_back(File("fw.bin"));
        // The signature case needs the OK; in the fault cases it is left unused.
        ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};   // OK past a signature warning
        core.DownloadFirmware("FIRMWARE REGION");
        // One fatal failure must end the program exactly once.
        EXPECT_EQ(core.endCodes, std::vector<int>{1});
        EXPECT_EQ(ui.boxes.back().text, c.boxText);
        EXPECT_NE(log->Text().find("ERROR: " + std::string(c.logText)), std::string::npos) << log->Text();
        EXPECT_NE(log->Text().find("ERROR:  Firmware Download failed\n\n"), std::string::npos);
        EXPECT_EQ(ui.busy, 0);
    }
}

// The test region image with a serial-number page (8 bytes, body "0000") added.
Bytes MfgImageWithSerialPage(uint8_t* serialPageSum = nullptr) {
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/mfg/several_pages.bin", std::ios::binary);
    Bytes image(std::istreambuf_iterator<char>(in), {});
    // The last four bytes are the serial body that the download replaces with the typed serial
    // number.
    const Bytes serialPage = {0x08, 0x00, 0x0E, 0xFF, '0', '0', '0', '0'};
    uint8_t sum = 0;
    for (uint8_t b : serialPage) sum = uint8_t(sum + b);
    image.insert(image.end(), {0xF9, sum, 0xFF, 0xFF});
    image.insert(image.end(), serialPage.begin(), serialPage.end());
    // Passes the checksum back so a test can recompute it after the serial number is substituted.
    if (serialPageSum) *serialPageSum = sum;
    return image;
}

// A download halts the processor. Failing before the erase began it runs it again (the
// flash holds what it held); failing later it keeps it halted, since the region holds no
// whole image, and says so.
TEST_F(EppFlashFixture, FailedDownloadsLeaveTheProcessorAsTheFlashAllows) {
    // The same text must appear in a box and, after "ERROR: ", in the log; the loop counts both
    // and compares them.
    constexpr const char* kStaysHalted =
        "The ARM processor stays halted: the flash region holds no complete image.\n"
        "Repeat the download before resetting the expander.\n\n";
    struct Case {
        const char* name;
        bool mfg;
        std::function<void(EppFlashFixture&, Bytes&)> fault;
        // 1 when the processor is expected to run again afterwards, 0 when it must stay halted.
        uint8_t running;
        // True when the failure also ends the program with code 1.
        bool programEnds;
    };
    const Case cases[] = {
        {"flash reset fails", false,
         [](EppFlashFixture& f, Bytes&) { f.bench.expander().FailWriteTo(FLASH_WINDOW_BASE + 0x80000); }, 1, true},
        {"flash not identified", false, [](EppFlashFixture& f, Bytes&) { f.Flash().PatchCfi(0x27, 40); }, 1, false},
        {"erase fails", false, [](EppFlashFixture& f, Bytes&) { f.Flash().SetEraseFault(sim::FlashFault::Fail); }, 0,
         true},
        {"write fails", false, [](EppFlashFixture& f, Bytes&) { f.Flash().SetProgramFault(sim::FlashFault::Fail); },
         0, true},
        {"read-back without a signature", false, [](EppFlashFixture&, Bytes& image) { image[4] ^= 1; }, 0, true},
        {"verification fails", false,
         [](EppFlashFixture& f, Bytes& image) { f.LoseAfterProgramming({{0x80000 + 0x200, image[0x200] ^ 0x7F}}); },
         0, false},
        {"mfg, flash not identified", true, [](EppFlashFixture& f, Bytes&) { f.Flash().PatchCfi(0x27, 40); }, 1,
         false},
        {"mfg, erase fails", true,
         [](EppFlashFixture& f, Bytes&) { f.Flash().SetEraseFault(sim::FlashFault::Fail); }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults of the case before are taken back; the processor runs.
        Flash().SetEraseFault(sim::FlashFault::None);
        Flash().SetProgramFault(sim::FlashFault::None);
        // -1 releases the stuck byte at the address the verification case uses.
        Flash().SetStuckByte(0x80000 + 0x200, -1);
        log->hook = nullptr;
        // The CFI size field holds the exponent of the size; 21 gives 2^21 bytes. The "not
        // identified" cases set it to 40.
        Flash().PatchCfi(0x27, 21);   // 2 MB
        // Run control starts at 1 so a case that halts the processor shows up as 0.
        ASSERT_TRUE(bench.expander().Write8(ARM_RUN_CONTROL_ADDR, 1));
        const unsigned resets = bench.expander().ResetCount();
        log->Clear();
        ui.boxes.clear();
        core.endCodes.clear();
        // Both flags are cleared so every case goes through flash identification and the link
        // check again.
        FlashReady = false;
        core.ConnVerified = false;
        // Manufacturing images go to 0xC0000 and firmware to 0x80000; 64 KB there is snapshotted
        // to prove that running cases left the flash unchanged.
        const uint32_t base = c.mfg ? 0xC0000 : 0x80000;
        const Bytes before = Flash().Contents(base, 0x10000);
        Bytes image = c.mfg ? MfgImageWithSerialPage() : Image(0x400);
        c.fault(*this, image);
        WriteFile(File("image.bin"), image);
        ui.files = {File("image.bin")};
        if (c.mfg) {
            ui.answers = {kx::BoxAnswer::Ok};
            core.DownloadMfg();
        } else {
            ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok};   // OK past a signature warning
            core.DownloadFirmware("FIRMWARE REGION");
        }
        EXPECT_EQ(bench.expander().ArmRunControl(), c.running);
        // No failed download resets the expander, whatever the outcome.
        EXPECT_EQ(bench.expander().ResetCount(), resets);
        EXPECT_EQ(core.endCodes, c.programEnds ? std::vector<int>{1} : std::vector<int>{});
        const std::vector<std::string> boxes = ui.BoxTexts();
        const size_t said = size_t(std::count(boxes.begin(), boxes.end(), kStaysHalted));
        EXPECT_EQ(Count(log->Text(), std::string("ERROR: ") + kStaysHalted), said);
        // When the processor runs again the flash must still hold what it held, and no
        // stays-halted notice is allowed.
        if (c.running) {
            EXPECT_EQ(said, 0u);
            EXPECT_EQ(Flash().Contents(base, 0x10000), before);
        } else {
            EXPECT_EQ(said, 1u);
            if (c.programEnds) {
                EXPECT_EQ(boxes.back(), "Expander board not responding.\nApplication will close now\n");
            }
        }
    }
}

TEST_F(EppFlashFixture, VerificationListsAtMostTenDifferences) {
    const Bytes image = Image(0x1000);
    WriteFile(File("fw.bin"), image);
    // 3 stays under the limit of ten listed differences; 12 exceeds it.
    for (int stuck : {3, 12}) {
        SCOPED_TRACE(stuck);
        log->Clear();
        // Stuck bytes from the previous pass are released, all 12 offsets, so each pass starts
        // clean.
        for (uint32_t i = 0; i < 12; ++i) Flash().SetStuckByte(0x80000 + 0x200 + i, -1);
        std::vector<std::pair<uint32_t, uint8_t>> lost;
        // XOR with 0x7F always changes the byte, so every lost cell really differs from the image.
        for (int i = 0; i < stuck; ++i) lost.emplace_back(0x80000 + 0x200 + uint32_t(i), image[0x200 + size_t(i)] ^ 0x7F);
        LoseAfterProgramming(lost);
        DownloadFile(File("fw.bin"));
        const std::string text = log->Text();
        // At most ten lines are listed: 3 for three differences, 10 for twelve.
        EXPECT_EQ(Count(text, "VERIFICATION FAILED"), size_t(stuck < 10 ? stuck : 10));
        char first[96];
        // The address is printed relative to the region, so flash offset 0x80200 shows as
        // 0x00000200.
        std::snprintf(first, sizeof first, "VERIFICATION FAILED: Address: 0x00000200  Got: 0x%08X  Expecting: 0x%08X",
                      unsigned(image[0x200] ^ 0x7F), unsigned(image[0x200]));
        EXPECT_NE(text.find(first), std::string::npos);
        EXPECT_EQ(text.find("Verification Successful"), std::string::npos);
        // The summary and the error line only appear when more than ten differences were found.
        EXPECT_EQ(Count(text, "10 failures in content verification\nshown here"), stuck > 10 ? 1u : 0u);
        EXPECT_EQ(Count(text, "ERROR: Verification failed\n\n"), stuck > 10 ? 1u : 0u);
        EXPECT_NE(text.find(" Firmware Download failed"), std::string::npos);
        // A failed verification is reported but does not end the program.
        EXPECT_TRUE(core.endCodes.empty());
    }
}

TEST_F(EppFlashFixture, RefusalsLeaveTheFlashUntouched) {
    // One byte over FIRMWARE_MAX_IMAGE; the expected message shows the limit as 262144 bytes.
    WriteFile(File("big.bin"), Bytes(FIRMWARE_MAX_IMAGE + 1, 0));
    Bytes bad = Image(0x400);
    // Flipping byte 8 makes the signature test fail; Cancel at its warning stops the download.
    bad[8] ^= 1;
    WriteFile(File("bad.bin"), bad);
    struct Case {
        std::string file;               // "" cancels the file dialog
        std::deque<kx::BoxAnswer> answers;
        std::string logText;
    } cases[] = {
        {"", {}, "ERROR: canceled by user.\n\n"},
        {File("fw.bin"), {kx::BoxAnswer::No}, "ERROR:  Firmware Download canceled \n by user.\n\n"},
        {File("big.bin"), {kx::BoxAnswer::Yes},
         "ERROR: Image of 262145 bytes does not fit in this Expander's flash region of 262144 bytes.\n\n"},
        {File("missing.bin"), {kx::BoxAnswer::Yes}, "ERROR: Could not open file "},
        {File("bad.bin"), {kx::BoxAnswer::Yes, kx::BoxAnswer::Cancel}, "ERROR: Signature test failed."},
    };
    // Written after the case list because File() only builds the path; the file must exist before
    // the loop runs.
    WriteFile(File("fw.bin"), Image(0x400));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log->Clear();
        // Each refusal is checked from an empty operation record, so any flash operation at all
        // counts as a failure.
        Flash().ClearRecord();
        ui.files = {c.file};
        ui.answers = c.answers;
        core.DownloadFirmware("FIRMWARE REGION");
        EXPECT_NE(log->Text().find(c.logText), std::string::npos) << log->Text();
        EXPECT_TRUE(Flash().Operations().empty());
        // A refusal happens before the processor is halted.
        EXPECT_EQ(bench.expander().ArmRunControl(), 1);   // never halted
        EXPECT_TRUE(core.endCodes.empty());
    }
}

// A file the read-back could never verify is refused before the board is touched: a header
// length outside 0x88 .. 0x40000, or a file shorter than the header itself.
TEST_F(EppFlashFixture, ImagesThatCannotVerifyAreNotWritten) {
    // The length is printed in hexadecimal without leading zeros, as the expected texts "0 bytes"
    // to "FFFFFFFF bytes" show.
    const std::string kLength = "The firmware header gives an image length of 0x";
    const std::string kShort = "The file is too short to be a firmware image: 64 bytes, less than the 136-byte header.";
    struct Case {
        const char* name;
        Bytes file;
        std::string text;   // "" for a file that downloads and verifies
    } cases[] = {
        {"length 0", WithHeaderLength(Image(0x400), 0), kLength + "0 bytes"},
        {"length 0x10", WithHeaderLength(Image(0x400), 0x10), kLength + "10 bytes"},
        {"length 0x87", WithHeaderLength(Image(0x400), 0x87), kLength + "87 bytes"},
        {"length 0x40001", WithHeaderLength(Image(0x400), 0x40001), kLength + "40001 bytes"},
        {"length 0xFFFFFFFF", WithHeaderLength(Image(0x400), 0xFFFFFFFF), kLength + "FFFFFFFF bytes"},
        {"shorter than the header", Shortened(Image(0x400), 64), kShort},
        {"length 0x88", WithHeaderLength(Image(0x400), 0x88), ""},
        {"length 0x100", WithHeaderLength(Image(0x400), 0x100), ""},
    };
    // The two cases with an empty text are boundary checks: 0x88, the 136-byte header size, and
    // 0x100 must download and verify.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        ui.boxes.clear();
        Flash().ClearRecord();
        const unsigned resets = bench.expander().ResetCount();
        WriteFile(File("fw.bin"), c.file);
        DownloadFile(File("fw.bin"));
        const std::string text = log->Text();
        EXPECT_TRUE(core.endCodes.empty()) << text;
        EXPECT_EQ(ui.busy, 0);
        if (c.text.empty()) {
            EXPECT_NE(text.find("Verification Successful"), std::string::npos) << text;
            EXPECT_EQ(bench.expander().ResetCount(), resets + 1);
            continue;
        }
        EXPECT_TRUE(Flash().Operations().empty());
        EXPECT_EQ(bench.expander().ArmRunControl(), 1);   // never halted
        // Impossible lengths are refused before the signature test is reached.
        EXPECT_EQ(text.find("Signature test failed"), std::string::npos) << text;
        EXPECT_NE(text.find("ERROR: " + c.text), std::string::npos) << text;
        EXPECT_NE(text.find("ERROR:  Firmware Download failed\n\n"), std::string::npos) << text;
        // Exactly two boxes are allowed: the confirmation and the refusal, with no signature
        // warning in between.
        ASSERT_EQ(ui.boxes.size(), 2u);   // the confirmation, then the refusal
        EXPECT_EQ(ui.boxes[1].caption, "Application Error");
        // rfind at position 0 returning 0 means the box text starts with the expected text.
        EXPECT_EQ(ui.boxes[1].text.rfind(c.text, 0), 0u) << ui.boxes[1].text;
    }
}

// Every byte written is read back and compared, whatever the header says; a header length
// beyond the file is refused before the board is touched.
TEST_F(EppFlashFixture, HeaderLengthAgainstFileLength) {
    // Each case gives a file, the length its header claims, an optional offset to corrupt after
    // programming, and the outcome it expects.
    for (const HeaderLengthCase& c : HeaderLengthCases()) {
        SCOPED_TRACE(c.name);
        log->Clear();
        ui.boxes.clear();
        Flash().ClearRecord();
        log->hook = nullptr;
        // A negative stuckAt means no byte is corrupted.
        if (c.stuckAt >= 0)
            LoseAfterProgramming({{FLASH_FIRMWARE_BASE + uint32_t(c.stuckAt), c.file[size_t(c.stuckAt)] ^ 0x7F}});
        const unsigned resets = bench.expander().ResetCount();
        bench.expander().ClearAccesses();
        WriteFile(File("fw.bin"), c.file);
        ui.files.push_back(File("fw.bin"));
        // Yes to the confirmation; then No to a reset offer, or OK past a checksum warning.
        if (c.outcome == HeaderLengthCase::Verified)
            ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
        else
            ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::Ok, kx::BoxAnswer::No};
        core.DownloadFirmware("FIRMWARE REGION");
        // Released right after the call, before any ASSERT can leave the loop, so the next case
        // reads the flash as programmed.
        if (c.stuckAt >= 0) Flash().SetStuckByte(FLASH_FIRMWARE_BASE + uint32_t(c.stuckAt), -1);
        const std::string text = log->Text();
        EXPECT_TRUE(core.endCodes.empty()) << text;
        EXPECT_EQ(ui.busy, 0);
        // The checksum warning is answered, never logged as a failure.
        EXPECT_EQ(text.find("Checksum test failed"), std::string::npos) << text;
        const bool completed = text.find("Download Firmware operation Completed") != std::string::npos;
        switch (c.outcome) {
        case HeaderLengthCase::Verified:
            EXPECT_NE(text.find("INFO: \nVerification Successful\n\n"), std::string::npos) << text;
            EXPECT_TRUE(completed) << text;
            // One mark per 500 bytes of the file, rounded up, whatever length the header claims.
            EXPECT_EQ(Count(text, " # "), (c.file.size() + 499) / 500);   // the whole file compared
            EXPECT_EQ(ui.boxes.back().caption, "Operation Successful");
            EXPECT_EQ(Flash().Contents(FLASH_FIRMWARE_BASE, uint32_t(c.file.size())), c.file);
            EXPECT_EQ(bench.expander().ResetCount(), resets + 1);
            break;
        case HeaderLengthCase::Fails: {
            char line[96];
            // The address printed is the offset inside the region, equal to stuckAt.
            std::snprintf(line, sizeof line, "VERIFICATION FAILED: Address: 0x%08X  Got: 0x%08X  Expecting: 0x%08X",
                          unsigned(c.stuckAt), unsigned(c.file[size_t(c.stuckAt)] ^ 0x7F),
                          unsigned(c.file[size_t(c.stuckAt)]));
            EXPECT_NE(text.find(line), std::string::npos) << text;
            EXPECT_EQ(text.find("Verification Successful"), std::string::npos) << text;
            EXPECT_FALSE(completed) << text;
            EXPECT_NE(text.find("ERROR:  Firmware Download failed\n\n"), std::string::npos) << text;
            // The confirmation, then the notice that the processor stays halted: no success box.
            ASSERT_EQ(ui.boxes.size(), 2u);
            EXPECT_EQ(ui.boxes[1].text.rfind("The ARM processor stays halted", 0), 0u) << ui.boxes[1].text;
            break;
        }
        case HeaderLengthCase::Refused: {
            char refusal[256];
            std::snprintf(refusal, sizeof refusal,
                          "The firmware header gives an image length of 0x%X bytes, more than the 0x%X bytes of "
                          "the file.\nThe file is not a whole image: nothing is written.\n\n",
                          unsigned(c.headerLength), unsigned(c.file.size()));
            EXPECT_TRUE(Flash().Operations().empty());
            // A refused file never reaches the run-control register, so the processor is never
            // halted.
            for (const sim::BusAccess& a : bench.expander().Accesses())   // never halted
                EXPECT_NE(a.address, sim::kArmRunControlReg);
            EXPECT_FALSE(completed) << text;
            EXPECT_NE(text.find(std::string("ERROR: ") + refusal), std::string::npos) << text;
            EXPECT_NE(text.find("ERROR:  Firmware Download failed\n\n"), std::string::npos) << text;
            ASSERT_EQ(ui.boxes.size(), 2u);   // the confirmation, then the refusal
            EXPECT_EQ(ui.boxes[1].caption, "Application Error");
            EXPECT_EQ(ui.boxes[1].text, refusal);
            break;
        }
        }
    }
}

TEST_F(EppFlashFixture, ManufacturingImageDownloadAndUpload) {
    uint8_t sum = 0;
    const Bytes image = MfgImageWithSerialPage(&sum);
    // 144 bytes of the test image plus the 12-byte record appended by MfgImageWithSerialPage.
    ASSERT_EQ(image.size(), 144u + 12u);
    WriteFile(File("mfg.bin"), image);

    ui.files = {File("mfg.bin")};
    core.DownloadMfg();
    EXPECT_NE(log->Text().find("INFO:  Download MFG page operation Completed...\n\n"), std::string::npos)
        << log->Text();
    Bytes expected = image;
    // The serial "AB" replaces the last two body bytes ("00"). The checksum at size - 11 is
    // adjusted by the same change: 213 - 48 - 48 + 65 + 66 = 248.
    expected[expected.size() - 2] = 'A';
    expected[expected.size() - 1] = 'B';
    expected[expected.size() - 11] = uint8_t(sum - '0' - '0' + 'A' + 'B');
    EXPECT_EQ(Flash().Contents(0xC0000, uint32_t(expected.size())), expected);
    // The first box is the OK/Cancel confirmation of the manufacturing download.
    EXPECT_EQ(ui.boxes[0].caption, "Download Manufacturing Image");
    EXPECT_EQ(ui.boxes[0].buttons, kx::BoxButtons::OkCancel);

    ui.files = {File("mfg-up.bin")};
    core.UploadMfg();
    Bytes uploaded = ReadFile(File("mfg-up.bin"));
    // An upload always writes the whole manufacturing region, however long the image written there
    // was.
    ASSERT_EQ(uploaded.size(), size_t(MFG_REGION_SIZE));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), uploaded.begin()));
    // Bytes past the image read as erased flash.
    EXPECT_EQ(uploaded.back(), 0xFF);
    EXPECT_NE(log->Text().find("INFO: Uploading MFG Image Successful\n"), std::string::npos);

    // A refused serial number ends the download before the flash is touched.
    core.serialEntry = "TOO-LONG";
    // The record is cleared so the refused attempt can be shown to touch the flash not at all.
    Flash().ClearRecord();
    ui.files = {File("mfg.bin")};
    core.DownloadMfg();
    EXPECT_NE(log->Text().find("INFO: MFG Image Download failed\n"), std::string::npos);
    EXPECT_TRUE(Flash().Operations().empty());
}

TEST_F(EppFlashFixture, UploadsWriteThroughALinkAndRefuseAReadOnlyFile) {
    // The save goes through a link, and the test expects the link to remain and its target to
    // receive the data.
    const LinkedTarget firmware = MakeLinkedTarget(folder.Path(), "up.fw");
    ui.files = {firmware.link.string()};
    core.UploadFirmware("FIRMWARE REGION");
    EXPECT_NE(log->Text().find("INFO: Uploaded Firmware Successfully\n"), std::string::npos) << log->Text();
    EXPECT_TRUE(firmware.LinkKept());
    const Bytes uploaded = ReadFile(firmware.target);
    // More than the 136-byte header, so the upload wrote a body as well.
    ASSERT_GT(uploaded.size(), 136u);
    EXPECT_EQ(uploaded, Flash().Contents(0x80000, uint32_t(uploaded.size())));

    const LinkedTarget mfg = MakeLinkedTarget(folder.Path(), "mfg.bin");
    ui.files = {mfg.link.string()};
    core.UploadMfg();
    EXPECT_NE(log->Text().find("INFO: Uploading MFG Image Successful\n"), std::string::npos) << log->Text();
    EXPECT_TRUE(mfg.LinkKept());
    // The manufacturing upload writes the whole region through the link as well.
    EXPECT_EQ(ReadFile(mfg.target), Flash().Contents(0xC0000, MFG_REGION_SIZE));

    // A read-only file is the writer's own failure.
    PutReadOnly(File("ro.bin"));
    log->Clear();
    ui.files = {File("ro.bin")};
    core.UploadMfg();
    EXPECT_NE(log->Text().find("INFO: MFG Image Upload failed: Could not open file to write!!!\n"), std::string::npos)
        << log->Text();
    // "old" is the content PutReadOnly gave the file.
    EXPECT_EQ(ReadFile(File("ro.bin")), (Bytes{'o', 'l', 'd'}));
}

TEST_F(EppFlashFixture, UploadsRefuseWhatTheFlashDoesNotHold) {
    // An erased firmware region has no header: no file is written.
    Flash().EraseAll();
    ui.files = {File("up.fw")};
    core.UploadFirmware("FIRMWARE REGION");
    // The header is checked before any file is asked for or written.
    EXPECT_NE(log->Text().find("INFO:  No Header Info available in Flash !!\n "), std::string::npos);
    EXPECT_NE(log->Text().find("INFO: Firmware Upload failed\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(File("up.fw")));
    // No save dialog was shown, so the queued file name is still there for the next attempt.
    EXPECT_TRUE(ui.fileRequests.empty());

    // A good image whose body was changed fails the checksum test: no file either.
    Bytes image = Image(0x400);
    // Changing one body byte keeps the header intact but breaks the checksum.
    image[0x300] ^= 0x40;
    Flash().Load(0x80000, image);
    log->Clear();
    // Takes the file name left unused by the erased-region attempt.
    core.UploadFirmware("FIRMWARE REGION");
    EXPECT_NE(log->Text().find("Checksum test failed."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(File("up.fw")));

    // A file that cannot be written leaves no trace.
    Flash().EraseAll();
    // A valid image again, so the only failure left is opening the output file in a missing
    // folder.
    Flash().Load(0x80000, Image(0x400));
    log->Clear();
    ui.files = {File("no-such-folder/up.fw")};
    core.UploadFirmware("FIRMWARE REGION");
    EXPECT_NE(log->Text().find("INFO: Firmware Upload failed: Could not open file to write\n"), std::string::npos);
}

// A region without a firmware header has no version: the read says so and is no success.
TEST_F(EppFlashFixture, VersionReadOfARegionWithoutFirmware) {
    // The log must equal this text exactly, so no success text may appear alongside it.
    const std::string noImage = "\n\nReading Firmware version from flash ... PLEASE WAIT"
                                "\n\n The firmware region holds no valid firmware image."
                                "\n Firmware Version retrieval failed ! \n";
    // The cases run in order and their changes add up: the second erases everything, and the third
    // switches the core to in-band SSP for good.
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"second signature word wrong", [&] { Flash().Load(FLASH_CURRENT_FIRMWARE_BASE + 8, {0, 0, 0, 0}); }},
        {"erased", [&] { Flash().EraseAll(); }},
        {"in-band, erased", [&] {
             core.LinkKind = LINK_INBAND_SSP;
             core.inbandData = Bytes(FIRMWARE_HEADER_SIZE, 0xFF);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is never cleared, so the check below also proves that each earlier case logged
        // nothing beyond the same text.
        c.prepare();
        core.FirmwareVersion();
        EXPECT_EQ(log->Text(), noImage);
        EXPECT_EQ(ui.busy, 0);
    }
}

// A version read whose flash read fails says so, on each link that reads the flash: the
// bus stops answering at the header's first read.
TEST(FirmwareVersionRead, AFailedFlashReadEndsWithTheRetrievalFailure) {
    const std::string failed = "\n Firmware Version retrieval failed ! \n";
    for (uint8_t link : {LINK_EPP, LINK_SERIAL, LINK_INBAND_SMP}) {
        SCOPED_TRACE(int(link));
        uint64_t headerRead = 0;
        {
            LinkRig clean(link);
            clean.bench.expander().ClearAccesses();
            clean.core.FirmwareVersion();
            ASSERT_NE(clean.Log().find("...DONE"), std::string::npos) << clean.Log();
            const std::vector<sim::BusAccess> accesses = clean.bench.expander().Accesses();
            for (size_t i = 0; i < accesses.size() && headerRead == 0; ++i)
                if (accesses[i].address == FLASH_WINDOW_BASE + FLASH_CURRENT_FIRMWARE_BASE) headerRead = i + 1;
        }
        ASSERT_NE(headerRead, 0u);
        // A fresh rig fails exactly that access, so the read fails at the header and not during
        // earlier link traffic.
        LinkRig r(link);
        r.bench.expander().ClearAccesses();
        r.bench.expander().FailAccess(unsigned(headerRead), true);
        r.core.FirmwareVersion();
        const std::string log = r.Log();
        ASSERT_GE(log.size(), failed.size());
        EXPECT_EQ(log.substr(log.size() - failed.size()), failed) << log;
        // A failed read must not be reported as an empty region.
        EXPECT_EQ(log.find("holds no valid firmware image"), std::string::npos) << log;
        EXPECT_EQ(r.ui.busy, 0);
    }
}

TEST_F(EppFlashFixture, ChipEraseFailures) {
    // DQ5: the part is reset and the user asked to try again.
    Flash().SetEraseFault(sim::FlashFault::Fail);
    core.EraseFlash();
    std::string text = log->Text();
    EXPECT_NE(text.find("ERROR: Chip Erase command failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARNING: Please try erase flash again\n"), std::string::npos);
    // After the DQ5 failure the part is back in read-array mode.
    EXPECT_TRUE(Flash().InReadArray());

    // Never finishing: 601 status polls 500 ms apart, then the warnings and still the reset.
    Flash().SetEraseFault(sim::FlashFault::NeverFinish);
    const unsigned resets = bench.expander().ResetCount();
    const uint64_t start = plat::GetTickCount();
    log->Clear();
    core.EraseFlash();
    text = log->Text();
    // Each poll logs ". ", so 601 marks means 601 status reads.
    EXPECT_EQ(Count(text, ". "), 601u);
    // 601 polls at 500 ms of virtual time each add up to 300500 ms.
    EXPECT_EQ(plat::GetTickCount() - start, 601u * 500u);
    EXPECT_NE(text.find("WARNING: Chip Erase command has taken longer than expected\n"), std::string::npos);
    EXPECT_EQ(bench.expander().ResetCount(), resets + 1);

    // A status read without an answer is a failure, never a finished erase (the link
    // check and the six command cycles come first).
    log->Clear();
    // Access 8 is the first status read: one access for the link check and six command cycles come
    // before it.
    bench.expander().FailAccess(8, true);
    core.EraseFlash();
    // Access failures are switched off again so the last step runs on a working bus.
    bench.expander().FailAccess(0);
    text = log->Text();
    EXPECT_EQ(text.find("completed successfully"), std::string::npos) << text;
    EXPECT_NE(text.find("Chip Erase command failed"), std::string::npos);

    // "No" leaves the flash alone.
    log->Clear();
    Flash().ClearRecord();
    // The only answer is No, to the erase confirmation.
    ui.answers = {kx::BoxAnswer::No};
    core.EraseFlash();
    EXPECT_EQ(log->Text(), "INFO: Operation canceled by user.\n\n");
    EXPECT_TRUE(Flash().Writes().empty());
}

// The SMP road: the selected expander instead of the link check, no halt and no reset.
TEST(FlashMaintenanceSmp, TargetSelectionAndNoArmControl) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    TempFolder folder;
    sim::Expander expander;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);
    ScriptedUi ui;
    // No fixture here: the core drives a bare simulated expander through an ExpanderLink installed
    // as the global connection.
    FlashCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<ExpanderLink>(expander);
    core.LinkKind = LINK_INBAND_SMP;
    FlashSetConnection(core.PtrConnHandle.get());
    FlashLogCtrlRef = &core.PtrTextCtrl;

    // No expander selected: every operation says so and does nothing.
    const uint64_t before = expander.TotalAccesses();
    // One name for each operation that asks for a file, in case one asks before it checks the
    // selection.
    ui.files = {"x", "x", "x", "x"};
    core.DownloadFirmware("FIRMWARE REGION");
    core.UploadFirmware("FIRMWARE REGION");
    core.DownloadMfg();
    core.UploadMfg();
    core.FirmwareVersion();
    core.EraseFlash();
    int selectionBoxes = 0;
    for (const auto& box : ui.boxes) selectionBoxes += box.text == "No target expander selected";
    // Six operations, six "No target expander selected" boxes: one each.
    EXPECT_EQ(selectionBoxes, 6);
    // The access counter proves that no operation touched the bus without a selection.
    EXPECT_EQ(expander.TotalAccesses(), before);

    uint32_t adapter = 1;
    CHandleTreeItem item(&adapter, 9);
    core.smpSelection = &item;
    sim::FirmwareImageOptions options;
    options.length = 0x300;
    const Bytes image = sim::BuildFirmwareImage(options);
    WriteFile(folder.Path() / "fw.bin", image);
    ui.files = {(folder.Path() / "fw.bin").string()};
    ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    expander.ClearAccesses();
    core.DownloadFirmware("FIRMWARE REGION");
    EXPECT_NE(log->Text().find("Verification Successful"), std::string::npos) << log->Text();
    // On the SMP link the firmware region still starts at flash offset 0x80000.
    EXPECT_EQ(devices.flash->Contents(0x80000, 0x300), image);
    // Neither the run-control register nor the reset register is accessed on this link.
    for (const sim::BusAccess& a : expander.Accesses()) {
        EXPECT_NE(a.address, sim::kArmRunControlReg);
        EXPECT_NE(a.address, sim::kArmResetReg);
    }
    // Cleared by hand because this test has no TearDown to do it.
    FlashSetConnection(nullptr);
    FlashLogCtrlRef = nullptr;
}

// The in-band SSP road: whole buffers, nothing read back.
TEST(FlashMaintenanceInband, BuffersAndLengths) {
    TempFolder folder;
    ScriptedUi ui;
    FlashCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.LinkKind = LINK_INBAND_SSP;
    sim::FirmwareImageOptions options;
    options.length = 0x14000;
    options.version = {4, 0, 1, 2};
    const Bytes image = sim::BuildFirmwareImage(options);
    WriteFile(folder.Path() / "fw.bin", image);

    // Download: buffer 2 at offset 0; no region text is used in-band.
    ui.files = {(folder.Path() / "fw.bin").string()};
    ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    // The region text is ignored in band: the image goes to the backup buffer and the log names
    // the firmware region.
    core.DownloadFirmware("BOOT LOADER REGION");
    EXPECT_EQ(core.written, image);
    EXPECT_EQ(core.writtenBuffer, INBAND_BUFFER_BACKUP_FIRMWARE);
    EXPECT_EQ(core.writtenOffset, 0u);
    EXPECT_NE(log->Text().find("in Firmware Region"), std::string::npos);

    // A failed transfer: the plain box, and no program end.
    core.inbandStatus = -1;
    ui.boxes.clear();
    ui.files = {(folder.Path() / "fw.bin").string()};
    // The failing transfer shows a plain "Message" box instead of the fatal box, and the program
    // goes on.
    core.DownloadFirmware("");
    EXPECT_EQ(ui.boxes.back().text, "Firmware Download failed..\n");
    EXPECT_EQ(ui.boxes.back().caption, "Message");
    EXPECT_TRUE(core.endCodes.empty());
    core.inbandStatus = 0;

    // No expander selected in the in-band tree: the downloads stop before the file dialog.
    core.inbandSelected = false;
    ui.fileRequests.clear();
    core.DownloadMfg();
    EXPECT_EQ(ui.boxes.back().text, "No target expander selected");
    EXPECT_TRUE(ui.fileRequests.empty());
    core.inbandSelected = true;

    // Upload: buffer 2 with the default length; the header's length is what is written.
    core.inbandData = image;
    core.inbandLengthBack = 0x14000;
    ui.files = {(folder.Path() / "up.fw").string()};
    core.UploadFirmware("");
    EXPECT_EQ(core.readBuffers.back(), INBAND_BUFFER_BACKUP_FIRMWARE);
    // The upload asks for the default length (0), so the core hands back inbandLengthBack.
    EXPECT_EQ(core.readLengths.back(), 0);
    EXPECT_EQ(ReadFile(folder.Path() / "up.fw"), image);

    // A length beyond the image buffer is refused.
    core.inbandLengthBack = IMAGE_BUFFER_SIZE + 4;
    ui.files = {(folder.Path() / "up2.fw").string()};
    core.UploadFirmware("");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "up2.fw"));

    // Version: buffer 1 for "SAS"; bytes 39..36 in plain decimal.
    log->Clear();
    core.FirmwareVersion();
    // For card type "SAS" the version comes from the current-firmware buffer; bytes 39 down to 36
    // give 4.0.1.2.
    EXPECT_EQ(core.readBuffers.back(), INBAND_BUFFER_CURRENT_FIRMWARE);
    EXPECT_NE(log->Text().find("\n\n Current Firmware Version is  4.0.1.2\n\n ...DONE"), std::string::npos);
    // Another card type has no version read in band; CardType goes back to "SAS" before the EXPECT
    // so later tests see it.
    CardType = "Other";
    log->Clear();
    core.FirmwareVersion();
    CardType = "SAS";
    EXPECT_NE(log->Text().find("\n Firmware Version retrieval failed ! \n"), std::string::npos);
}

// In band the image travels in one transfer; one the expander could never take is not sent.
TEST(FlashMaintenanceInband, ImpossibleHeaderLengthIsNotSent) {
    TempFolder folder;
    ScriptedUi ui;
    FlashCore core(&ui);
    core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    core.LinkKind = LINK_INBAND_SSP;
    sim::FirmwareImageOptions options;
    options.length = 0x400;
    // A header length of 0x10 is below the 136-byte header, so the expander could never take the
    // image.
    WriteFile(folder.Path() / "fw.bin", WithHeaderLength(sim::BuildFirmwareImage(options), 0x10));
    ui.files = {(folder.Path() / "fw.bin").string()};
    ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
    core.DownloadFirmware("");
    // The sentinel is untouched, so no buffer transfer was attempted.
    EXPECT_EQ(core.writtenBuffer, -1);
    EXPECT_TRUE(core.written.empty());
    EXPECT_TRUE(core.endCodes.empty());
}

// The serial link asks before the long operations; "No" ends them.
TEST(FlashMaintenanceSerial, LongOperationWarnings) {
    ScriptedUi ui;
    FlashCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    // Ownership passes to PtrConnHandle; the raw pointer stays valid while core lives and is used
    // to inspect accesses.
    auto* link = new ScriptedLink;
    core.PtrConnHandle.reset(link);
    core.LinkKind = LINK_SERIAL;
    // The warning box names how long each operation can take on the serial link.
    struct Op { std::function<void()> run; const char* hours; } ops[] = {
        {[&] { core.DownloadFirmware(""); }, "18 HOURS"}, {[&] { core.UploadFirmware(""); }, "18 HOURS"},
        {[&] { core.DownloadMfg(); }, "8 HOURS"}, {[&] { core.UploadMfg(); }, "8 HOURS"}};
    for (const Op& op : ops) {
        ui.boxes.clear();
        log->Clear();
        // The only answer is No, to the warning, so each operation must stop right there.
        ui.answers = {kx::BoxAnswer::No};
        op.run();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_NE(ui.boxes[0].text.find(op.hours), std::string::npos);
        EXPECT_EQ(log->Text(), "ERROR: Operation canceled by USER\n\n\nOperation terminated\n");
    }
    // None of the four operations used the link after the refusal.
    EXPECT_TRUE(link->accesses.empty());
}

TEST(FlashMaintenanceFiles, RegionBaseAndReplacingWrite) {
    EXPECT_EQ(FirmwareRegionBase("BOOT LOADER REGION"), 0u);
    EXPECT_EQ(FirmwareRegionBase("FIRMWARE REGION"), 0x80000u);
    // An empty region name falls back to the firmware region base.
    EXPECT_EQ(FirmwareRegionBase(""), 0x80000u);

    TempFolder folder;
    const std::string path = (folder.Path() / "out.bin").string();
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(plat::WriteWholeFile(path, data, 3));
    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3}));
    // Writing into a missing folder fails and reports false.
    EXPECT_FALSE(plat::WriteWholeFile((folder.Path() / "none" / "out.bin").string(), data, 3));
    // The folder holds only out.bin: the failed write left no file or temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

}  // namespace
