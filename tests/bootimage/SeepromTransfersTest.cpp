/*
 * Runs kalvexCore's SEEPROM transfer handlers against the simulated bench and checks what reaches
 * the SEEPROM, the files, the log and the message boxes. Covered are Advanced and Beginner reads
 * and writes, binary file save and download, the text-file round trip, the serial link's question
 * and the SMP link's need for a target. The in-band SSP road is tested through InbandCore, which
 * overrides the buffer reads and writes to work on a local copy of buffer 10. Expected images are
 * built independently with Image, and log endings are compared with Ends, because earlier log
 * lines vary. Most tests build a fresh BenchCore, so no state carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "BenchCore.h"
#include "src/bootimage/advancedPage.h"
#include "src/bootimage/seepromTransfers.h"
#include "support/SaveTargets.h"

namespace {

// The two's-complement checksum: the stream's bytes plus the result sum to 0 mod 256. For example,
// the stream {0x10, 0x20} sums to 0x30, so the result is 0xD0, and 0x30 + 0xD0 = 0x100, which
// wraps to 0.
uint8_t StreamChecksum(const std::vector<uint8_t>& stream) {
    uint8_t sum = 0;
    for (uint8_t b : stream) sum = uint8_t(sum + b);
    return uint8_t(0x100 - sum);
}

// Builds the expected SEEPROM image from a record of at least 220 bytes. Byte 219 becomes the
// value that makes bytes 0..219 sum to zero; then the stream, a 0 byte and the stream's checksum
// follow. The result has 220 + stream.size() + 2 bytes, so an empty stream gives 222. The record
// is taken by value, so the caller's copy is left unchanged.
std::vector<uint8_t> Image(std::vector<uint8_t> record, const std::vector<uint8_t>& stream) {
    record[219] = 0;
    uint8_t sum = 0;
    for (int i = 0; i < 219; ++i) sum = uint8_t(sum + record[size_t(i)]);
    record[219] = uint8_t(0x100 - sum);
    record.insert(record.end(), stream.begin(), stream.end());
    // The stream checksum is over the stream alone, so this 0 byte does not change it.
    record.push_back(0);
    record.push_back(StreamChecksum(stream));
    return record;
}

// Checks the size first, so compare is never asked for a position before the start of text.
bool Ends(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The closing lines the read and write handlers log on success; tests match them at the very end
// of the log.
constexpr const char* kReadDone = "INFO: Read image from SEEPROM completed successfully.\n\nINFO: Done...\n\n";
constexpr const char* kWriteDone = "INFO: Write image to SEEPROM completed successfully.\n\nINFO: Done...\n\n";

// Read from the SEEPROM into the page, edit a cell and the option records, write, read back.
TEST(SeepromTransfers, AdvancedReadEditWriteReadBackOverEpp) {
    BenchCore b;
    b.core.UserMode = 2;
    ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
    const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    // Each cell holds one record byte as two lowercase hex digits; cell 219 is the record's
    // checksum.
    EXPECT_EQ(b.core.AdvancedCells[0], "54");
    EXPECT_EQ(b.core.AdvancedCells[4], "51");
    EXPECT_EQ(b.core.AdvancedCells[219], "c9");
    EXPECT_EQ(std::memcmp(b.core.BootRecord, record.data(), BOOT_RECORD_SIZE), 0);
    EXPECT_EQ(b.core.OptionListLines, (std::vector<std::string>{"OPTIONAL RECORD 0", "OPTIONAL RECORD 1"}));
    // After an Advanced read, ImageLength counts the boot record only, although the option records
    // were read into the list.
    EXPECT_EQ(b.core.ImageLength, BOOT_RECORD_SIZE);
    EXPECT_TRUE(Ends(b.Log(), "INFO: \nStarting the ARM processor....\nINFO: \nDone....\n" + std::string(kReadDone)))
        << b.Log();
    // The processor is left running after the read, and the busy indicator is back to zero.
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);
    EXPECT_EQ(b.ui.busy, 0);

    b.core.AdvancedCells[20] = "41";   // vendor 'A'
    b.core.AdvancedCells[219] = "";    // the checksum is recomputed anyway
    // The new record's index comes after the two records that were read; ViewOptionRecord reads it
    // back at the same index 2.
    ASSERT_EQ(b.core.AddOptionRecord(int32_t(0xC0040148), 0x12345678), 2);
    b.log->Clear();
    ASSERT_EQ(b.core.WriteSeepromAdvanced(), 0) << b.Log();
    EXPECT_TRUE(Ends(b.Log(), "INFO: Resetting Complete ....\n\nINFO: DONE.\n\n")) << b.Log();
    // A write ends with exactly one reset of the expander.
    EXPECT_EQ(b.bench.expander().ResetCount(), 1u);

    // The expected image is built independently: the default record with byte 20 changed, and the
    // default stream followed by the ten bytes expected for the added record. Both checksums come
    // from Image.
    std::vector<uint8_t> edited = record;
    edited[20] = 0x41;
    std::vector<uint8_t> stream = sim::DefaultOptionRecordStream();
    const std::vector<uint8_t> added = {0x9C, 0x00, 0x40, 0xE1, 0x0F, 0x48, 0x12, 0x34, 0x56, 0x78};
    stream.insert(stream.end(), added.begin(), added.end());
    const std::vector<uint8_t> expected = Image(edited, stream);
    EXPECT_EQ(b.SeepromImage(uint32_t(expected.size())), expected);

    // A second core with its own UI and log and no state from the write, so matching cells and
    // records prove that the SEEPROM itself holds the edit.
    ScriptedUi ui;
    kalvexCore again(&ui);
    again.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    again.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    again.LinkKind = LINK_EPP;
    ASSERT_EQ(again.ReadSeepromAdvanced(), 0);
    EXPECT_EQ(again.AdvancedCells[20], "41");
    ASSERT_EQ(again.OptionListLines.size(), 3u);
    OptionRecordView v = ViewOptionRecord(again.OptionItemList, 2);
    EXPECT_EQ(v.address, 0xC0040148u);
    EXPECT_EQ(v.data, 0x12345678u);
}

// The cells are filled by hand and the option list is left empty. The write still sends a stream,
// here empty, with its 0 byte and checksum. A cell of "1FF" is written as 0xFF and an empty cell
// as 0.
TEST(SeepromTransfers, AdvancedWriteAlwaysSendsTheStream) {
    BenchCore b;
    const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x", record[size_t(i)]);
        b.core.AdvancedCells[size_t(i)] = cell;
    }
    // Without this flag the Advanced write refuses with "No image loaded" and sends nothing.
    b.core.AdvancedImageShown = true;    // as after a read
    b.core.AdvancedCells[100] = "1FF";   // 0xFF
    b.core.AdvancedCells[4] = "";        // 0
    ASSERT_EQ(b.core.WriteSeepromAdvanced(), 0) << b.Log();
    std::vector<uint8_t> expected = record;
    expected[100] = 0xFF;
    expected[4] = 0;
    expected[218] &= 0xFE;   // no option records
    expected = Image(expected, {});
    // 220 bytes of record plus 0 stream bytes plus the 0 byte and the checksum.
    ASSERT_EQ(expected.size(), 222u);
    EXPECT_EQ(b.SeepromImage(222), expected);
}

TEST(SeepromTransfers, SaveToRxpGivesTheGoldenFile) {
    BenchCore b;
    b.ui.files = {b.Path("a.rxp"), b.Path("b.rxp")};
    // Only one file is requested per save; the second queued name is taken by the later call.
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0) << b.Log();
    ASSERT_EQ(b.ui.fileRequests.size(), 1u);
    EXPECT_EQ(b.ui.fileRequests[0].message, "Upload SEEPROM to Image File");
    EXPECT_EQ(b.ui.fileRequests[0].wildcard, "SEEPROM RXP File (*.rxp)|*.rxp|All Files (*.*)|*.*");
    EXPECT_TRUE(b.ui.fileRequests[0].save);
    EXPECT_EQ(ReadBytes(b.Path("a.rxp")), ReadBytes(GoldenPath("bench-image.rxp")));
    EXPECT_EQ(ReadBytes(b.Path("a.rxp")), sim::DefaultSeepromImage(0));
    EXPECT_TRUE(Ends(b.Log(), "INFO: \nOperation Successful...\n\n" + std::string(kReadDone))) << b.Log();
    // A save leaves ImageLength at the whole image's size, unlike the Advanced read, which gives
    // the record size.
    EXPECT_EQ(b.core.ImageLength, int(sim::DefaultSeepromImage(0).size()));
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);

    // This second save takes the next queued name, b.rxp, and must produce the same bytes.
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0);
    EXPECT_EQ(ReadBytes(b.Path("b.rxp")), ReadBytes(b.Path("a.rxp")));
    size_t files = 0;
    // Only a.rxp and b.rxp are in the folder.
    for (auto& e : std::filesystem::directory_iterator(b.folder.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);   // no temporary left behind
}

// The SEEPROM holds the record followed by two zero bytes. The save writes the 220-byte record
// alone, clears bit 0 of byte 218 and recomputes the checksum, so the file's record stays valid.
TEST(SeepromTransfers, SaveWithoutOptionRecordsIsTheRecordAlone) {
    BenchCore b;
    std::vector<uint8_t> image = sim::DefaultBootRecord(0);   // marked as carrying records
    image.push_back(0);
    image.push_back(0);
    b.devices.seeprom->Load(64, image);
    b.ui.files = {b.Path("plain.rxp")};
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0) << b.Log();
    std::vector<uint8_t> saved = ReadBytes(b.Path("plain.rxp"));
    ASSERT_EQ(saved.size(), 220u);
    EXPECT_EQ(saved[218] & 1, 0);
    EXPECT_TRUE(BootRecordChecksumValid(saved.data()));
}

TEST(SeepromTransfers, AFailedSaveLeavesTheFileAsItWas) {
    BenchCore b;
    b.folder.Write("keep.rxp", "old");
    // A busy SEEPROM makes the read fail after the file was chosen; the existing file keeps "old",
    // no second file appears, and the processor is running again.
    b.devices.seeprom->SetBusy(true);
    b.ui.files = {b.Path("keep.rxp")};
    EXPECT_NE(b.core.SaveSeepromToBinaryFile(), 0);
    EXPECT_NE(b.Log().find("ERROR: Reading from SEEPROM failed....\n"), std::string::npos) << b.Log();
    EXPECT_EQ(ReadText(b.Path("keep.rxp")), "old");
    EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(b.folder.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A file that cannot be created is reported before the SEEPROM is touched.
    b.devices.seeprom->SetBusy(false);
    b.log->Clear();
    b.ui.files = {b.Path("missing/x.rxp")};
    EXPECT_NE(b.core.SaveSeepromToBinaryFile(), 0);
    // The whole log is this one error, so nothing about the SEEPROM was logged.
    EXPECT_EQ(b.Log(), "ERROR: Error in opening the File to write....\n\n\nOperation terminated\n");
}

TEST(SeepromTransfers, SaveWritesThroughALinkAndRefusesAReadOnlyFile) {
    BenchCore b;
    // Saving to a link writes the target's bytes and keeps the link itself.
    const LinkedTarget rxp = MakeLinkedTarget(b.folder.Path(), "image.rxp");
    b.ui.files = {rxp.link.string()};
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0) << b.Log();
    EXPECT_TRUE(rxp.LinkKept());
    EXPECT_EQ(ReadBytes(rxp.target.string()), ReadBytes(GoldenPath("bench-image.rxp")));

    // Refused before the SEEPROM is read.
    PutReadOnly(b.folder.Path() / "ro.rxp");
    b.log->Clear();
    b.ui.files = {b.Path("ro.rxp")};
    EXPECT_NE(b.core.SaveSeepromToBinaryFile(), 0);
    EXPECT_EQ(b.Log(), "ERROR: Error in opening the File to write....\n\n\nOperation terminated\n");
    // The read-only file keeps its "old" content.
    EXPECT_EQ(ReadText(b.Path("ro.rxp")), "old");
}

TEST(SeepromTransfers, DownloadPutsASavedFileBack) {
    BenchCore b;
    const std::string path = b.Path("backup.rxp");
    WriteBytes(path, ReadBytes(GoldenPath("bench-image.rxp")));
    // The image area is filled with 0x33 first, so a match afterwards can only come from the
    // download.
    b.devices.seeprom->Load(64, std::vector<uint8_t>(300, 0x33));
    b.ui.files = {path};
    ASSERT_EQ(b.core.DownloadBinaryFileToSeeprom(), 0) << b.Log();
    ASSERT_FALSE(b.ui.fileRequests.empty());
    EXPECT_EQ(b.ui.fileRequests[0].message, "Select SEEPROM Image File");
    EXPECT_EQ(b.ui.fileRequests[0].wildcard, "Image File (*.rxp)|*.rxp|\nAll Files (*.*)|*.*");
    // The one box is the warning before the copy; the scripted UI's default answer lets the
    // download go on.
    ASSERT_EQ(b.ui.boxes.size(), 1u);
    EXPECT_EQ(b.ui.boxes[0].caption, "Application Warning");
    EXPECT_EQ(b.ui.boxes[0].text, "This file contents will be copied into SEEPROM." + path + " Continue ?");
    EXPECT_EQ(b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size())), sim::DefaultSeepromImage(0));
    EXPECT_TRUE(Ends(b.Log(), "INFO: Resetting Complete ....\n\n" + std::string(kWriteDone))) << b.Log();
    EXPECT_EQ(b.bench.expander().ResetCount(), 1u);
}

// Both checksums are damaged with 0x5A. The download recomputes them, so the SEEPROM ends up with
// the good image.
TEST(SeepromTransfers, DownloadRecomputesChecksumsAndTakesTheWholeFile) {
    BenchCore b;
    std::vector<uint8_t> file = sim::DefaultSeepromImage(0);
    const std::vector<uint8_t> good = file;
    file[219] ^= 0x5A;
    file.back() ^= 0x5A;
    WriteBytes(b.Path("bad.rxp"), file);
    b.ui.files = {b.Path("bad.rxp")};
    ASSERT_EQ(b.core.DownloadBinaryFileToSeeprom(), 0) << b.Log();
    EXPECT_EQ(b.SeepromImage(uint32_t(good.size())), good);

    // A 1200-byte file with no valid structure is written at its full length: every byte is kept
    // except 219 (record checksum), 1198 (set to 0) and 1199 (stream checksum).
    std::vector<uint8_t> big(1200);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    WriteBytes(b.Path("big.rxp"), big);
    b.ui.files = {b.Path("big.rxp")};
    ASSERT_EQ(b.core.DownloadBinaryFileToSeeprom(), 0) << b.Log();
    EXPECT_EQ(b.core.ImageLength, 1200);
    std::vector<uint8_t> written = b.SeepromImage(1201);
    for (int i = 0; i < 1198; ++i) {
        if (i == 219) continue;   // the record's checksum
        ASSERT_EQ(written[size_t(i)], big[size_t(i)]) << i;
    }
    EXPECT_TRUE(BootRecordChecksumValid(written.data()));
    EXPECT_EQ(written[1198], 0);
    uint8_t sum = 0;
    // Bytes 220..1199 sum to 0 mod 256, so byte 1199 is 0x100 minus the sum of bytes 220..1198.
    for (int i = 220; i < 1200; ++i) sum = uint8_t(sum + written[size_t(i)]);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(written[1200], 0xFF);   // nothing beyond the file
}

TEST(SeepromTransfers, CancellingTheDownloadResetsTheArm) {
    BenchCore b;
    // With no file chosen the handler still resets the processor before it ends, once.
    EXPECT_NE(b.core.DownloadBinaryFileToSeeprom(), 0);   // no file chosen
    EXPECT_TRUE(Ends(b.Log(), "INFO: Operation canceled by user.\n\n"
                              "INFO: \nResetting the ARM processor....\nINFO: Resetting Complete ....\n\n"
                              "ERROR: \n\nOperation terminated\n"))
        << b.Log();
    EXPECT_EQ(b.bench.expander().ResetCount(), 1u);

    b.ui.files = {b.Path("x.rxp")};
    // A Cancel to the warning also resets, making two resets in all, and leaves the SEEPROM as it
    // was.
    b.ui.answers = {kx::BoxAnswer::Cancel};   // the warning
    EXPECT_NE(b.core.DownloadBinaryFileToSeeprom(), 0);
    EXPECT_EQ(b.bench.expander().ResetCount(), 2u);
    EXPECT_EQ(b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size())), sim::DefaultSeepromImage(0));
}

TEST(SeepromTransfers, AFileThatCannotBeReadIsReported) {
    BenchCore b;
    b.ui.files = {b.Path("none.rxp")};
    // A missing file gives MSGBOX_CANCEL and a second box with a single-space caption; the busy
    // indicator is back to zero.
    EXPECT_EQ(b.core.LoadBinaryImageFile(), MSGBOX_CANCEL);
    ASSERT_EQ(b.ui.boxes.size(), 2u);
    EXPECT_EQ(b.ui.boxes[1].caption, " ");
    EXPECT_EQ(b.ui.boxes[1].text, "Error occured during reading binary file.");
    EXPECT_EQ(b.ui.busy, 0);

    // A read-only file loads.
    WriteBytes(b.Path("ro.rxp"), {1, 2, 3});
    std::filesystem::permissions(b.Path("ro.rxp"), std::filesystem::perms::owner_read);
    b.ui.files = {b.Path("ro.rxp")};
    EXPECT_EQ(b.core.LoadBinaryImageFile(), MSGBOX_OK);
    // The three bytes fill ImageBuffer[0..2], and the byte after them reads 0.
    EXPECT_EQ(b.core.ImageLength, 3);
    EXPECT_EQ(ImageBuffer[2], 3);
    EXPECT_EQ(ImageBuffer[3], 0);
}

TEST(SeepromTransfers, BeginnerReadAndWrite) {
    BenchCore b;
    b.core.UserMode = 1;
    // Before any read, the Beginner write refuses with a single box.
    EXPECT_NE(b.core.WriteSeepromBeginner(), 0);
    ASSERT_EQ(b.ui.BoxTexts(), std::vector<std::string>{"No image loaded"});

    ASSERT_EQ(b.core.ReadSeepromBeginner(), 0) << b.Log();
    EXPECT_NE(b.Log().find("INFO: Verified checksum. Checksum is 0 ...ok.\n\n\n"), std::string::npos);
    EXPECT_TRUE(Ends(b.Log(), std::string("INFO: Starting the ARM processor....\n\nINFO: Done....\n\n") + kReadDone));
    EXPECT_EQ(b.core.ImageLength, BOOT_RECORD_SIZE);
    // OptionItemList counts words, each record's header and its data words, so the two records
    // read give 9 items.
    EXPECT_EQ(b.core.OptionItemList.size(), 9u);
    // The read refreshes the Beginner page once.
    EXPECT_EQ(b.core.refreshes, 1);

    // The page changed the vendor (the default hook takes BootRecord as the page).
    b.core.BootRecord[21] = 'X';
    b.log->Clear();
    ASSERT_EQ(b.core.WriteSeepromBeginner(), 0) << b.Log();
    // The write's last box asks about saving phy settings; the default answer goes ahead.
    // Afterwards ImageLength is the whole image with stream and trailer.
    EXPECT_EQ(b.ui.boxes.back().text, "Save Phy Settings to EEPROM ?");
    std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    record[21] = 'X';
    const std::vector<uint8_t> expected = Image(record, sim::DefaultOptionRecordStream());
    EXPECT_EQ(b.SeepromImage(uint32_t(expected.size())), expected);
    EXPECT_EQ(b.core.ImageLength, int(expected.size()));
    EXPECT_TRUE(Ends(b.Log(), "INFO: Resetting Complete ....\n\n" + std::string(kWriteDone))) << b.Log();

    // Cancelling that question ends the write with exactly this log.
    b.ui.answers = {kx::BoxAnswer::Cancel};
    b.log->Clear();
    EXPECT_NE(b.core.WriteSeepromBeginner(), 0);
    EXPECT_EQ(b.Log(), "ERROR: canceled by user.\n\n\n\nOperation terminated\n");

    // A record whose checksum is wrong is still shown, with the failed test logged.
    b.devices.seeprom->Load(64 + 50, {0x77});
    b.log->Clear();
    EXPECT_EQ(b.core.ReadSeepromBeginner(), 0);
    EXPECT_NE(b.Log().find("ERROR: Checksum test failed. Firmware Checksum is not zero.\n\n"), std::string::npos);
    EXPECT_EQ(b.core.BootRecord[50], 0x77);
}

// The last access of a SEEPROM write is the reset of the halted processor. A reset that got
// no answer is made again; when the bus is cut there the failure is reported and the write
// is not called complete.
TEST(SeepromTransfers, WritesEndWithTheProcessorRunning) {
    // prepare puts an image in place for the handler, write runs it, and tail is the log's end on
    // success.
    struct Handler {
        const char* name;
        std::function<void(BenchCore&)> prepare;
        std::function<int(kalvexCore&)> write;
        std::string tail;   // the log's end when the write worked
    };
    const Handler handlers[] = {
        {"Beginner", [](BenchCore& b) { ASSERT_EQ(b.core.ReadSeepromBeginner(), 0); },
         [](kalvexCore& c) { return c.WriteSeepromBeginner(); },
         "INFO: Resetting Complete ....\n\n" + std::string(kWriteDone)},
        {"Advanced", [](BenchCore& b) { ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0); },
         [](kalvexCore& c) { return c.WriteSeepromAdvanced(); }, "INFO: Resetting Complete ....\n\nINFO: DONE.\n\n"},
        {"file download",
         [](BenchCore& b) {
             // The save consumes the queued name, so the same name is queued again for the
             // download that follows.
             b.ui.files = {b.Path("image.rxp")};
             ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0);
             b.ui.files = {b.Path("image.rxp")};
         },
         [](kalvexCore& c) { return c.DownloadBinaryFileToSeeprom(); },
         "INFO: Resetting Complete ....\n\n" + std::string(kWriteDone)},
    };
    // Every handler writes the default image back, and the reset is the write's last access, so
    // the SEEPROM matches whether or not the reset fails.
    const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
    for (const Handler& h : handlers) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(h.name) + (cut ? ", bus cut at the reset" : ", glitch at the reset"));
            BenchCore b;
            h.prepare(b);
            b.log->Clear();
            b.ui.boxes.clear();
            // One write to the reset register fails; cut chooses between an unanswered write and a
            // cut bus.
            b.bench.expander().FailWriteTo(ARM_RESET_REG, 1, cut);
            const int result = h.write(b.core);
            EXPECT_EQ(b.SeepromImage(uint32_t(image.size())), image);
            const std::vector<std::string> boxes = b.ui.BoxTexts();
            const bool resetFailureShown =
                std::count(boxes.begin(), boxes.end(), "Failed to Reset the Expander on board ARM Processor.\n\n") == 1;
            if (!cut) {
                // After a glitch the reset is retried: the result is 0, one reset is counted, the
                // processor runs and no failure box appears.
                EXPECT_EQ(result, 0) << b.Log();
                EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);
                EXPECT_EQ(b.bench.expander().ResetCount(), 1u);
                EXPECT_TRUE(Ends(b.Log(), h.tail)) << b.Log();
                EXPECT_FALSE(resetFailureShown);
            } else {
                // With the bus cut the processor stays halted, the result is STATUS_ARM_ERROR, the
                // warning ends the log, no completion line is logged and the failure box appears
                // exactly once.
                EXPECT_EQ(result, STATUS_ARM_ERROR);
                EXPECT_EQ(b.bench.expander().ArmRunControl(), 0);
                EXPECT_TRUE(Ends(b.Log(), "WARNING: Failed to Reset the ARM processor.\n\n\nPlease check the system\n"))
                    << b.Log();
                EXPECT_EQ(b.Log().find("Resetting Complete"), std::string::npos);
                EXPECT_EQ(b.Log().find("completed successfully"), std::string::npos);
                EXPECT_TRUE(resetFailureShown);
            }
        }
    }
}

TEST(SeepromTransfers, BeginnerWriteWithoutAPage) {
    // The bench supplies the simulated expander that plain's parallel connection reaches.
    BenchCore b;
    ScriptedUi ui;
    kalvexCore plain(&ui);   // no Beginner page behind it
    auto log = std::make_shared<MemoryTextWindow>();
    plain.PtrTextCtrl = log;
    plain.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    plain.LinkKind = LINK_EPP;
    // The image length is set, so the write passes that check and fails only because no page
    // supplies the record.
    plain.ImageLength = BOOT_RECORD_SIZE;
    EXPECT_NE(plain.WriteSeepromBeginner(), 0);
    EXPECT_EQ(log->Text(), "ERROR: Invalid Image....\n\n\nOperation terminated\n");
    EXPECT_EQ(b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size())), sim::DefaultSeepromImage(0));
}

// The diagnostics thread runs the two file handlers; they reach the user only through the
// user-interface seam.
TEST(SeepromTransfers, FileHandlersRunOnAnotherThread) {
    BenchCore b;
    const std::string path = b.Path("thread.rxp");
    // Both the save and the download take this path, so the download puts back the file the save
    // wrote.
    b.ui.files = {path, path};
    int saved = -1, loaded = -1;
    // Each handler runs on its own thread and is joined at once, so the results are set before the
    // checks.
    std::thread([&] { saved = b.core.SaveSeepromToBinaryFile(); }).join();
    // The image area is cleared first, so a matching SEEPROM afterwards shows that the download
    // wrote it.
    b.devices.seeprom->Load(64, std::vector<uint8_t>(64, 0));
    std::thread([&] { loaded = b.core.DownloadBinaryFileToSeeprom(); }).join();
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(b.SeepromImage(uint32_t(sim::DefaultSeepromImage(0).size())), sim::DefaultSeepromImage(0));
}

// Every handler asks before a long transfer on the serial link, and a No ends it there.
TEST(SeepromTransfers, SerialLinkAsksFirst) {
    // Six handlers; each must show the question first and stop at the No.
    const std::function<int(kalvexCore&)> handlers[] = {
        [](kalvexCore& c) { return c.ReadSeepromAdvanced(); },
        [](kalvexCore& c) { return c.WriteSeepromAdvanced(); },
        [](kalvexCore& c) { return c.SaveSeepromToBinaryFile(); },
        [](kalvexCore& c) { return c.DownloadBinaryFileToSeeprom(); },
        [](kalvexCore& c) { return c.ReadSeepromBeginner(); },
        [](kalvexCore& c) { return c.WriteSeepromBeginner(); },
    };
    for (size_t i = 0; i < std::size(handlers); ++i) {
        SCOPED_TRACE(i);
        BenchCore b;
        b.core.LinkKind = LINK_SERIAL;
        b.core.ImageLength = BOOT_RECORD_SIZE;
        b.ui.answers = {kx::BoxAnswer::No};
        b.bench.expander().ClearAccesses();
        EXPECT_NE(handlers[i](b.core), 0);
        ASSERT_FALSE(b.ui.boxes.empty());
        EXPECT_EQ(b.ui.boxes[0].caption, "Confirm Operation");
        EXPECT_EQ(b.ui.boxes[0].text, "This operation may take upto 10 mins to complete !\n Do you want to continue\n");
        EXPECT_EQ(b.Log(), "ERROR: Operation canceled by USER\n\n\nOperation terminated\n");
        // A No sends nothing to the expander and opens no file dialog.
        EXPECT_TRUE(b.bench.expander().Accesses().empty());
        EXPECT_TRUE(b.ui.fileRequests.empty());
    }
}

// On the SMP link the device tree must name an expander; nothing else happens without one.
TEST(SeepromTransfers, SmpLinkNeedsATarget) {
    // Save and Beginner write are not among these four handlers.
    const std::function<int(kalvexCore&)> handlers[] = {
        [](kalvexCore& c) { return c.ReadSeepromAdvanced(); },
        [](kalvexCore& c) { return c.WriteSeepromAdvanced(); },
        [](kalvexCore& c) { return c.DownloadBinaryFileToSeeprom(); },
        [](kalvexCore& c) { return c.ReadSeepromBeginner(); },
    };
    for (size_t i = 0; i < std::size(handlers); ++i) {
        SCOPED_TRACE(i);
        BenchCore b;
        b.core.LinkKind = LINK_INBAND_SMP;
        // The flag gets the Advanced write past its image check, so only the missing target can
        // stop it.
        b.core.AdvancedImageShown = true;   // the cells show an image
        b.bench.expander().ClearAccesses();
        EXPECT_NE(handlers[i](b.core), 0);
        EXPECT_EQ(b.ui.BoxTexts(), std::vector<std::string>{"No target expander selected"});
        EXPECT_EQ(b.ui.boxes[0].caption, "Message");
        EXPECT_TRUE(b.bench.expander().Accesses().empty());
    }
}

// The in-band SSP road: buffer 10 of the selected expander, the image at offset 64.
class InbandCore : public kalvexCore {
public:
    // buffer10 starts as SEEPROM_SIZE bytes of 0xFF with the default image at
    // SEEPROM_INBAND_OFFSET. Its first four bytes stay 0xFF, which the slot test below treats as
    // an erased part with a 2048-byte slot. InbandSeepromReader goes through InbandReadBuffer, so
    // these reads are logged in reads too.
    explicit InbandCore(kx::UserInterface* ui) : kalvexCore(ui), buffer10(SEEPROM_SIZE, 0xFF) {
        LinkKind = LINK_INBAND_SSP;
        const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
        std::copy(image.begin(), image.end(), buffer10.begin() + SEEPROM_INBAND_OFFSET);
        InbandSeepromReader = [this](uint8_t* buf, uint32_t off, uint32_t n) {
            int len = int(n);
            return InbandReadBuffer(buf, INBAND_BUFFER_SEEPROM, off, &len);
        };
    }
    bool InbandExpanderSelected() override { return selected; }
    int InbandReadBuffer(uint8_t* buf, uint8_t id, uint32_t off, int* length) override {
        // Each requested length is logged before any check, so failed reads are counted as well.
        reads.push_back(*length);
        // Fails when no expander is selected, the buffer id is wrong, the length is below 1 or the
        // range runs past buffer10.
        if (!selected || id != INBAND_BUFFER_SEEPROM || *length < 1 || off + uint32_t(*length) > buffer10.size())
            return -1;
        std::memcpy(buf, buffer10.data() + off, size_t(*length));
        return 0;
    }
    int InbandWriteBuffer(const uint8_t* data, uint32_t length, uint8_t id, uint32_t off) override {
        if (!selected || id != INBAND_BUFFER_SEEPROM || off + length > buffer10.size()) return -1;
        // written keeps only the last successful write's data; a refused write leaves it as it
        // was.
        written.assign(data, data + length);
        std::memcpy(buffer10.data() + off, data, length);
        return 0;
    }
    // selected drives InbandExpanderSelected and both buffer calls, so one field switches the
    // whole in-band road off.
    bool selected = true;
    std::vector<uint8_t> buffer10;
    std::vector<int> reads;
    std::vector<uint8_t> written;
};

TEST(SeepromTransfers, InbandSspRoad) {
    TempFolder folder;
    ScriptedUi ui;
    InbandCore core(&ui);
    core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);

    ASSERT_EQ(core.ReadSeepromAdvanced(), 0);
    EXPECT_EQ(core.reads.front(), BOOT_RECORD_SIZE);
    // The first read is the boot record's length; the whole short stream comes in one more read.
    EXPECT_EQ(core.reads.size(), 2u);   // the record, then the whole short stream at once
    EXPECT_EQ(core.AdvancedCells[4], "51");
    EXPECT_EQ(core.OptionListLines.size(), 2u);

    const std::string path = (folder.Path() / "ssp.rxp").string();
    ui.files = {path};
    ASSERT_EQ(core.SaveSeepromToBinaryFile(), 0);
    EXPECT_EQ(ReadBytes(path), image);

    // The download sends the file as it is, wrong checksums and all.
    std::vector<uint8_t> odd = image;
    odd[219] ^= 1;
    WriteBytes(path, odd);
    ui.files = {path};
    ASSERT_EQ(core.DownloadBinaryFileToSeeprom(), 0);
    EXPECT_EQ(core.written, odd);

    // The Beginner read takes the option records as well (a write sends the list it holds).
    core.OptionItemList.clear();
    ASSERT_EQ(core.ReadSeepromBeginner(), 0);
    EXPECT_EQ(core.OptionItemList.size(), 9u);
    EXPECT_EQ(core.BootRecord[219], odd[219]);

    core.selected = false;
    ui.boxes.clear();
    EXPECT_NE(core.ReadSeepromAdvanced(), 0);
    EXPECT_NE(core.ReadSeepromBeginner(), 0);
    // The Advanced read and the Beginner read each show a different box when no expander is
    // selected.
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{"No target expander selected",
                                                        "Please Choose an expander from the left side expander list"}));
    // A file shorter than a boot record is not sent.
    core.selected = true;
    WriteBytes(path, {1, 2, 3});
    ui.files = {path};
    ui.boxes.clear();
    core.written.clear();
    EXPECT_NE(core.DownloadBinaryFileToSeeprom(), 0);
    EXPECT_TRUE(core.written.empty());
    EXPECT_EQ(ui.boxes.back().text, "SEEPROM write failed..\n");
}

// Over the in-band link the file goes whole as one WRITE BUFFER; one longer than the slot
// is refused and nothing is sent. Vectors that name no image but the one at 64 give it the
// SEEPROM's rest, all that buffer 10 takes behind the image's offset.
TEST(SeepromTransfers, InbandDownloadSendsTheWholeFileOrNothing) {
    TempFolder folder;
    ScriptedUi ui;
    InbandCore core(&ui);
    core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    // Four vectors of 0x81 name no image other than the one at 64.
    std::fill(core.buffer10.begin(), core.buffer10.begin() + 4, 0x81);
    const std::string path = (folder.Path() / "long.rxp").string();

    // A 1253-byte file goes in a single write, byte for byte.
    std::vector<uint8_t> file(1253);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 5 + 3);
    WriteBytes(path, file);
    ui.files = {path};
    ASSERT_EQ(core.DownloadBinaryFileToSeeprom(), 0);
    EXPECT_EQ(core.written, file);

    // All of buffer 10 behind the image's offset; the refusal text shows this is 8128 bytes.
    const int room = SEEPROM_SIZE - int(SEEPROM_INBAND_OFFSET);
    for (int size : {room, room + 1}) {
        SCOPED_TRACE(size);
        file.assign(size_t(size), 0x42);
        WriteBytes(path, file);
        ui.files = {path};
        ui.boxes.clear();
        core.written.clear();
        if (size == room) {
            EXPECT_EQ(core.DownloadBinaryFileToSeeprom(), 0);
            EXPECT_EQ(core.written, file);
            continue;
        }
        EXPECT_NE(core.DownloadBinaryFileToSeeprom(), 0);
        EXPECT_TRUE(core.written.empty());
        EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{
                                     "This file contents will be copied into SEEPROM." + path + " Continue ?",
                                     "Image of 8129 bytes does not fit in this Expander's SEEPROM space of 8128 "
                                     "bytes.\n",
                                     "SEEPROM write failed..\n"}));
    }
}

// The slot over the in-band link comes from the vectors at the start of buffer 10, taken
// as the other links take them: vectors that the default vectors replace there bound the
// image as the defaults do.
TEST(SeepromTransfers, InbandSlotFollowsTheVectorsAsTheOtherLinksTakeThem) {
    // Each set of vectors comes with the slot size it should give. The first set matches the
    // 512-byte slot of the other links' tests; the rest fall back to the default 2048.
    const struct {
        std::vector<uint8_t> vectors;
        int space;
    } cases[] = {
        {{0x81, 0x89, 0xC1, 0xE1}, 512},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 2048},   // an erased part
        {{0x81, 0x00, 0xC1, 0xE1}, 2048},   // a vector of 0
        {{0xC1, 0x81, 0xE1, 0xA1}, 2048},   // in any order
    };
    TempFolder folder;
    const std::string path = (folder.Path() / "image.rxp").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        ScriptedUi ui;
        InbandCore core(&ui);
        core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
        std::copy(c.vectors.begin(), c.vectors.end(), core.buffer10.begin());
        // A file of exactly the slot size is written in full; one byte more is refused with
        // nothing written.
        for (int size : {c.space, c.space + 1}) {
            WriteBytes(path, std::vector<uint8_t>(size_t(size), 0x42));
            ui.files = {path};
            ui.boxes.clear();
            core.written.clear();
            const int result = core.DownloadBinaryFileToSeeprom();
            if (size == c.space) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(core.written.size(), size_t(size));
                continue;
            }
            EXPECT_NE(result, 0);
            EXPECT_TRUE(core.written.empty());
            // The boxes are the warning, the refusal and the failure, in that order.
            ASSERT_EQ(ui.BoxTexts().size(), 3u);
            EXPECT_EQ(ui.BoxTexts()[1], "Image of " + std::to_string(size) +
                                            " bytes does not fit in this Expander's SEEPROM space of " +
                                            std::to_string(c.space) + " bytes.\n");
        }
    }
}

// The text file end to end: SEEPROM to page to .dat, edit the file, back into the page and
// onto the SEEPROM.
TEST(SeepromTransfers, TextFileRoundTripThroughTheSeeprom) {
    BenchCore b;
    b.core.UserMode = 2;
    ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0);
    b.ui.files = {b.Path("image.dat")};
    ASSERT_EQ(b.core.SaveToTextFile(), 0);
    std::string text = ReadText(b.Path("image.dat"));
    EXPECT_EQ(text, ReadText(GoldenPath("bench-image.dat")));

    // The golden line uses tabs; the replacement uses single spaces, so ReadFromTextFile must
    // accept either spacing.
    const std::string from = "VendorIdent[0]                U32\t0x53494d42\n";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "VendorIdent[0] U32 0x4b4c4d4e\n");
    b.folder.Write("edited.dat", text);
    b.ui.files = {b.Path("edited.dat")};
    ASSERT_EQ(b.core.ReadFromTextFile(), 0);
    // The U32 value fills cells 20..23 most significant byte first: 0x4b4c4d4e gives "4b", "4c",
    // "4d", "4e".
    EXPECT_EQ(b.core.AdvancedCells[20], "4b");
    EXPECT_EQ(b.core.AdvancedCells[23], "4e");

    // The write sends the edited record with the default stream, and Image supplies the recomputed
    // checksums.
    ASSERT_EQ(b.core.WriteSeepromAdvanced(), 0) << b.Log();
    std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    const uint8_t vendor[4] = {0x4b, 0x4c, 0x4d, 0x4e};
    std::memcpy(record.data() + 20, vendor, 4);
    const std::vector<uint8_t> expected = Image(record, sim::DefaultOptionRecordStream());
    EXPECT_EQ(b.SeepromImage(uint32_t(expected.size())), expected);
}

}  // namespace
