/*
 * Drives the SEEPROM and I2C routines of kalvexCore against simulated hardware and checks bus
 * traffic, SEEPROM contents and exact log text. Most tests use SeepromRig, which adds the I2C
 * buses, loads the chip's default contents and sets the expander's ISTWI address before any call;
 * two tests instead build a bench of their own, reached over the EPP link at port 0x378. Image
 * placement comes from the four vector bytes at offset 0: the vector picked by the ISTWI address,
 * with bit 7 cleared and multiplied by 64, is the image base. The next higher base, or the
 * 8192-byte end, closes that image's slot. Faults are injected through rec->failIf and through
 * switches on the simulated controller and chip.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DriverRig.h"
#include "sim/Bench.h"
#include "src/device/Seeprom.h"
#include "src/device/parallelConnection.h"

namespace {

// With bit 7 masked these are 1, 33, 65 and 97, so ISTWI addresses 0 to 3 get bases 64, 2112, 4160
// and 6208.
const std::vector<uint8_t> kDefaultVectors = {0x81, 0xA1, 0xC1, 0xE1};

class SeepromRig : public DriverRig {
public:
    // The default contents are loaded before the ISTWI address is set, so every test starts from
    // the default vectors unless it overwrites them with Load.
    explicit SeepromRig(uint8_t istwi = 0) {
        AddI2c();
        seeprom->LoadDefaultContents();
        expander.SetIstwiAddress(istwi);
    }
    // Counts bus-1 transactions that are writes (address byte bit 0 clear) carrying more than two
    // bytes. Reads and writes of two bytes or fewer are left out, so tests use a zero to show that
    // no data write was attempted.
    unsigned DataWrites() const {
        unsigned n = 0;
        for (const auto& t : bus1->Transactions())
            if (!(t.addressByte & 1) && t.written.size() > 2) ++n;
        return n;
    }
};

// The search resumes one character past the start of each match, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One row of the image-base table. result is what GetSeepromImageSlot returns, either the base or
// a status, and vectorsAfter is the four vector bytes once it has run.
struct BaseCase {
    const char* name;
    std::vector<uint8_t> vectors;
    uint8_t istwi;
    int result;
    std::vector<uint8_t> vectorsAfter;
    int slotEnd;   // the lowest image base above it, or the SEEPROM's end
};

TEST(SeepromImageBase, FromTheVectorsAndTheIstwiAddress) {
    // "bit 7 is not offset" takes 0x10 for address 1, giving 16*64 = 1024; its slot ends at 4160
    // because 0x85 gives 320, which lies below the base. "a shared image" ends at 4160 because an
    // equal base is not above its own. 0xFF masked is 127, giving 8128. A zero vector and an
    // erased part both get the defaults written back. 0x80 gives base 0, which fails with slotEnd
    // 0.
    const BaseCase cases[] = {
        {"address 0", kDefaultVectors, 0, 64, kDefaultVectors, 2112},
        {"address 1", kDefaultVectors, 1, 2112, kDefaultVectors, 4160},
        {"address 2", kDefaultVectors, 2, 4160, kDefaultVectors, 6208},
        {"address 3", kDefaultVectors, 3, 6208, kDefaultVectors, 8192},
        {"bit 7 is not offset", {0x85, 0x10, 0xC1, 0xE1}, 1, 1024, {0x85, 0x10, 0xC1, 0xE1}, 4160},
        {"vectors out of order", {0xC1, 0x81, 0xE1, 0xA1}, 1, 64, {0xC1, 0x81, 0xE1, 0xA1}, 2112},
        {"a shared image", {0x81, 0x81, 0xC1, 0xE1}, 1, 64, {0x81, 0x81, 0xC1, 0xE1}, 4160},
        {"a zero vector rewrites all", {0x81, 0x00, 0xC1, 0xE1}, 0, 64, kDefaultVectors, 2112},
        {"an erased part gets the defaults", {0xFF, 0xFF, 0xFF, 0xFF}, 2, 4160, kDefaultVectors, 6208},
        {"one erased vector is a vector", {0x81, 0xFF, 0xC1, 0xE1}, 1, 8128, {0x81, 0xFF, 0xC1, 0xE1}, 8192},
        {"image over the vectors", {0x80, 0xA1, 0xC1, 0xE1}, 0, STATUS_FAILED, {0x80, 0xA1, 0xC1, 0xE1}, 0},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh rig, because a row can rewrite the vectors.
        SeepromRig rig(c.istwi);
        rig.seeprom->Load(0, c.vectors);
        int slotEnd = 0;
        EXPECT_EQ(rig.core.GetSeepromImageSlot(&slotEnd), c.result);
        EXPECT_EQ(slotEnd, c.slotEnd);
        EXPECT_EQ(rig.seeprom->Contents(0, 4), c.vectorsAfter);
    }
}

// Each block breaks one step that comes before the image is touched. The call must stop with that
// step's status, and nothing may reach the SEEPROM.
TEST(SeepromImageBase, FailuresEndBeforeAnyImageAccess) {
    {
        SeepromRig rig;   // the ISTWI address cannot be read
        // Only reads of the ISTWI address register fail. Because no bus-1 transaction follows, the
        // address must be read before the I2C controller is used.
        rig.rec->failIf = [](char kind, uint32_t a) { return kind == 'r' && a == ISTWI_ADDRESS_REG; };
        EXPECT_EQ(rig.core.GetSeepromImageBase(), STATUS_ISTWI_ERROR);
        EXPECT_EQ(rig.Log(), "WARNING: Could not get ISTWI address !!!...\n\n\nPlease check the system\n");
        EXPECT_TRUE(rig.bus1->Transactions().empty());
    }
    {
        SeepromRig rig;   // the controller reset never ends: bounded polls
        // A controller reset that never completes must be given up; the virtual clock may record
        // at most 10 s of sleep.
        rig.bus1->SetResetNeverDone(true);
        EXPECT_EQ(rig.core.GetSeepromImageBase(), STATUS_FAILED);
        EXPECT_EQ(rig.Log(), "ERROR: Failed to initialize I2C interface\n\n\nOperation terminated\n");
        EXPECT_LE(rig.clock.SleptMs(), 10000u);
    }
    {
        SeepromRig rig;   // vectors unreadable
        // With every transfer NAKed the vectors cannot be read, and the write must stop without a
        // single page written.
        rig.bus1->SetNakAll(true);
        uint8_t image[300] = {};
        EXPECT_EQ(rig.core.WriteSeepromImage(image, 300), STATUS_FAILED);
        EXPECT_NE(rig.Log().find("Could not read SEEPROM vectors"), std::string::npos);
        EXPECT_EQ(rig.seeprom->PageWrites(), 0u);
    }
    {
        SeepromRig rig;   // console link check
        // An all-ones reset vector makes GetSeepromImageBase fail before any I2C transaction.
        rig.expander.SetResetVector(sim::Expander::ResetVector::AllOnes);
        EXPECT_EQ(rig.core.GetSeepromImageBase(), STATUS_FAILED);
        EXPECT_TRUE(rig.bus1->Transactions().empty());
    }
}

// Bytes 0 to 218 are 1 and sum to 219 = 0xDB, so the checksum at 219 is 0x25, bringing the record
// to 0x100, which is zero mod 256. With length 222 the stream is empty, so bytes 220 and 221 both
// become zero.
TEST(SeepromChecksums, BootRecordAndStream) {
    std::vector<uint8_t> img(300, 0xEE);
    std::fill(img.begin(), img.begin() + 219, 1);
    SetSeepromImageChecksums(img.data(), 222);
    EXPECT_EQ(img[219], 0x25);
    EXPECT_EQ(img[220], 0x00);
    EXPECT_EQ(img[221], 0x00);

    // A stream of three bytes: marker at 223, checksum at 224.
    img[220] = 0x51; img[221] = 0xC0; img[222] = 0x04;
    // The stream is 0x51 + 0xC0 + 0x04 = 0x115. The closing zero goes to 223 and 0xEB to 224, so
    // bytes 220 to 224 sum to 0x200, which is zero mod 256.
    SetSeepromImageChecksums(img.data(), 225);
    EXPECT_EQ(img[223], 0x00);
    EXPECT_EQ(img[224], 0xEB);
    EXPECT_EQ(img[225], 0xEE);   // nothing past the image

    // The boot record alone, and lengths below it, close an empty stream at 220.
    for (int length : {220, 0, 1, -5}) {
        // Any length of 220 or less, zero and negative included, still gets a valid boot-record
        // checksum and an empty stream closed at 220 and 221.
        std::vector<uint8_t> r(222, 0x77);
        SetSeepromImageChecksums(r.data(), length);
        EXPECT_TRUE(BootRecordChecksumValid(r.data()));
        EXPECT_EQ(r[220], 0x00);
        EXPECT_EQ(r[221], 0x00);
    }
}

TEST(SeepromImage, ReadsTheDefaultImageWithItsOptionRecords) {
    SeepromRig rig(1);
    std::vector<uint8_t> image(IMAGE_BUFFER_SIZE);
    int length = 0;
    // The reported length covers only the 220-byte boot record. The option records land in
    // OptionItemList, which is checked below by serialising it again.
    ASSERT_EQ(rig.core.ReadSeepromImage(image.data(), &length), 0);
    EXPECT_EQ(length, 220);
    std::vector<uint8_t> record(image.begin(), image.begin() + 220);
    EXPECT_EQ(record, sim::DefaultBootRecord(1));
    EXPECT_EQ(rig.Log(), "INFO: Reading Tolm Image...Please wait...\n\n"
                         "INFO: Reading SEEPROM vectors...\n\n"
                         "INFO: Successful....\n\n");

    // The list serialises to the stream the SEEPROM holds.
    auto stream = sim::DefaultOptionRecordStream();
    ASSERT_FALSE(stream.empty());
    int n = 0;
    // SerializeOptionRecords writes into the global ImageBuffer at offset 220, not into the buffer
    // the read was given.
    ASSERT_EQ(rig.core.SerializeOptionRecords(&n), 0);
    EXPECT_EQ(std::vector<uint8_t>(ImageBuffer + 220, ImageBuffer + 220 + n), stream);
}

// A single SeepromChip sits behind a fresh controller on bus 1, with ISTWI address 2 and only the
// default vectors loaded. 0xC1 masked is 65, so the image lands at 65*64 = 4160.
TEST(SeepromImage, WriteAndVerifyAnImageWithOptionRecordsOverEpp) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    auto bus1 = std::make_shared<sim::I2cController>();
    auto chip = std::make_shared<sim::SeepromChip>();
    bus1->Attach(sim::kSeepromAddress7, chip);
    bench.expander().Map(sim::kI2cBus1Base, sim::kI2cBlockSize, bus1);
    bench.expander().SetIstwiAddress(2);
    chip->Load(0, kDefaultVectors);

    ScriptedUi ui;
    kalvexCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    core.LinkKind = LINK_EPP;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);

    // Boot record and three option records built as the pages do.
    auto record = sim::DefaultBootRecord(2);
    std::copy(record.begin(), record.end(), ImageBuffer);
    core.OptionItemList.clear();
    // Header words and data words go in as separate list items, in order. The read-back below must
    // rebuild the same sequence of words.
    core.OptionItemList.emplace_back(OptionHeaderWord(0x1C, 0x00, 0x40), 0);
    core.OptionItemList.emplace_back(OptionHeaderWord(0x21, 0x0F, 0x48), 0);
    core.OptionItemList.emplace_back(0x000000FFu, 0);
    core.OptionItemList.emplace_back(OptionHeaderWord(0x31, 0x03, 0x00), 0);
    for (uint32_t w : {0x11111111u, 0x22222222u, 0x33333333u}) core.OptionItemList.emplace_back(w, 0);
    int n = 0;
    ASSERT_EQ(core.SerializeOptionRecords(&n), 0);
    SetOptionRecordsPresent(ImageBuffer, true);
    // The 220-byte boot record, then n stream bytes, then two bytes for the closing zero and the
    // stream checksum. Those two bytes are filled during the write, which is why written is copied
    // from ImageBuffer afterwards.
    const int length = 222 + n;
    ASSERT_EQ(core.WriteSeepromImage(ImageBuffer, length), 0);
    EXPECT_EQ(log->Text().find("Fault"), std::string::npos);

    std::vector<uint8_t> written(ImageBuffer, ImageBuffer + length);
    EXPECT_EQ(chip->Contents(4160, uint32_t(length)), written);
    EXPECT_TRUE(BootRecordChecksumValid(written.data()));
    uint8_t sum = 0;
    // Bytes 220 up to the end must sum to zero mod 256, the same rule the checksum test traces.
    for (int i = 220; i < length; ++i) sum = uint8_t(sum + written[size_t(i)]);
    EXPECT_EQ(sum, 0);

    // Read it back into an empty list.
    auto expectWords = std::vector<uint32_t>();
    // The words are copied before the list is cleared, so a match below proves the read rebuilt
    // the list rather than leaving it in place.
    for (const OptionItem& i : core.OptionItemList) expectWords.push_back(*i.PtrWord);
    core.OptionItemList.clear();
    std::vector<uint8_t> image(IMAGE_BUFFER_SIZE);
    int readLength = 0;
    core.ConnVerified = false;
    ASSERT_EQ(core.ReadSeepromImage(image.data(), &readLength), 0);
    // Only the boot record is compared byte for byte; the option records are checked through the
    // rebuilt list.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 220, written.begin()));
    std::vector<uint32_t> words;
    for (const OptionItem& i : core.OptionItemList) words.push_back(*i.PtrWord);
    EXPECT_EQ(words, expectWords);
    EXPECT_TRUE(OptionRecordsPresent(image.data()));
}

TEST(SeepromImage, ReadBackMismatches) {
    for (int stuck : {2, 12}) {
        SCOPED_TRACE(stuck);
        SeepromRig rig;
        // Each stuck byte reads back 0x5A whatever is written. They sit 7 bytes apart from image
        // offset 10, so the positions are 10, 17, 24 and on.
        for (int i = 0; i < stuck; ++i) rig.seeprom->SetStuckByte(64 + 10 + 7 * uint32_t(i), 0x5A);
        std::vector<uint8_t> image(300, 0x00);
        EXPECT_EQ(rig.core.WriteSeepromImage(image.data(), 300), STATUS_FAILED);
        const std::string log = rig.Log();
        // Two faults are each logged and still fail the write. Twelve stop the listing at the
        // tenth, and only then add the failure count and "Verification failed". Positions are
        // offsets within the image, so the first is 10, not the SEEPROM address 74.
        EXPECT_EQ(Count(log, "Fault at position"), stuck == 2 ? 2u : 10u);
        EXPECT_NE(log.find("\nFault at position 10:\nExpected: 00\tRecieved: 5a\n"), std::string::npos);
        EXPECT_EQ(log.find("Verification failed") != std::string::npos, stuck == 12);
        if (stuck == 12) {
            EXPECT_NE(log.find("INFO: \n10 failures in content verification\nshown here\n\n\n"), std::string::npos);
            EXPECT_NE(log.find("ERROR: Verification failed\n\n\n\nOperation terminated\n"), std::string::npos);
        }
        EXPECT_EQ(Count(log, " . "), stuck == 2 ? 3u : 1u);   // before bytes 0, 100, 200; the 10th fault stops at 73
    }
}

// An image runs up to the next image the vectors name, or to the SEEPROM's end; a longer
// one is refused, with a box and a log line giving both sizes, before anything is written.
TEST(SeepromImage, ImageMustFitThisExpandersSlot) {
    const std::vector<uint8_t> small = {0x81, 0x86, 0xC1, 0xE1};   // base 64, the next image at 384
    // Expected spaces: 1984 = 8192 - 6208 for address 3, 320 = 384 - 64 for the small vectors, and
    // 2048 = 2112 - 64, where the 2112 comes from 0xA1 in the fourth vector.
    const struct {
        const char* name;
        uint8_t istwi;
        std::vector<uint8_t> vectors;
        int length;
        int slot;   // 0: written
    } cases[] = {
        {"last image up to the end", 3, kDefaultVectors, 1984, 0},
        {"last image past the end", 3, kDefaultVectors, 1985, 1984},
        {"up to the next image", 0, small, 320, 0},
        {"into the next image", 0, small, 321, 320},
        {"the next image named by a later vector", 1, {0xC1, 0x81, 0xE1, 0xA1}, 2049, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeepromRig rig(c.istwi);
        rig.seeprom->Load(0, c.vectors);
        const std::vector<uint8_t> before = rig.seeprom->Contents(0, 8192);
        std::vector<uint8_t> image(size_t(c.length), 0x5A);
        const int result = rig.core.WriteSeepromImage(image.data(), c.length);
        if (c.slot == 0) {
            // Same derivation as the image base: 64 for the small vectors, 6208 for address 3.
            const uint32_t base = (c.vectors[c.istwi] & 0x7Fu) * 64;
            EXPECT_EQ(result, 0) << rig.Log();
            EXPECT_TRUE(rig.ui.boxes.empty());
            EXPECT_EQ(rig.seeprom->Contents(base, uint32_t(c.length)), image);
            // Every byte past the image must be unchanged, so a write that fits touches nothing
            // beyond its length.
            EXPECT_EQ(rig.seeprom->Contents(base + uint32_t(c.length), 8192 - base - uint32_t(c.length)),
                      std::vector<uint8_t>(before.begin() + base + c.length, before.end()));
            continue;
        }
        const std::string text = "Image of " + std::to_string(c.length) +
                                 " bytes does not fit in this Expander's SEEPROM space of " + std::to_string(c.slot) +
                                 " bytes.\n";
        EXPECT_EQ(result, STATUS_FAILED);
        EXPECT_EQ(rig.ui.BoxTexts(), std::vector<std::string>{text});
        EXPECT_NE(rig.Log().find("ERROR: " + text), std::string::npos) << rig.Log();
        // The refusal comes before any data write, and no byte of the part changes.
        EXPECT_EQ(rig.DataWrites(), 0u);
        EXPECT_EQ(rig.seeprom->Contents(0, 8192), before);
    }

    SeepromRig rig;
    std::vector<uint8_t> image(300, 0);
    // A 100-byte image is shorter than the boot record and is refused, as is length 0; neither may
    // start a data write.
    EXPECT_EQ(rig.core.WriteSeepromImage(image.data(), 100), STATUS_FAILED);   // shorter than a record
    EXPECT_EQ(rig.core.WriteSeepromImage(image.data(), 0), STATUS_FAILED);
    EXPECT_EQ(rig.DataWrites(), 0u);
}

TEST(SeepromImage, PiecesAndProgress) {
    {
        SeepromRig rig;
        // 260 bytes at base 64 go as eight 32-byte pieces plus one of 4, and print no percentage.
        std::vector<uint8_t> image(260, 0x3C);
        ASSERT_EQ(rig.core.WriteSeepromImage(image.data(), 260), 0);
        EXPECT_EQ(rig.DataWrites(), 9u);   // eight of 32 bytes and one of 4
        EXPECT_EQ(rig.Log().find("PercentDone"), std::string::npos);
    }
    {
        SeepromRig rig;
        std::vector<uint8_t> image(600, 0x3C);
        ASSERT_EQ(rig.core.WriteSeepromImage(image.data(), 600), 0);
        const std::string log = rig.Log();
        // 600 bytes take 19 pieces, and the percent is truncated after each: 32/600 gives 5,
        // 64/600 gives 10, 96/600 gives 16, and 576/600 gives 96 before the final 100.
        EXPECT_NE(log.find("INFO: PercentDone: \n\n 5 10 16"), std::string::npos);
        EXPECT_NE(log.find(" 96 100"), std::string::npos);
        // The virtual clock must record at least 1 s of sleep per piece, 19 pieces in all.
        EXPECT_GE(rig.clock.SleptMs(), 19u * 1000);   // a write cycle per page
    }
}

// SMPEE_TolmSendNBytesA takes data, count, SEEPROM offset and bus number. Each block checks one
// way the transfer must end in STATUS_FAILED.
TEST(SeepromTransfer, NakAndAControllerThatNeverFinishes) {
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t buf[40];
    {
        SeepromRig rig;
        rig.seeprom->SetBusy(true);   // NAKs every address phase
        EXPECT_EQ(rig.core.SMPEE_TolmSendNBytesA(data, 4, 0x100, 1), STATUS_FAILED);
        EXPECT_EQ(rig.core.SeepromReadBytes(buf, 0x100, 40), STATUS_FAILED);
    }
    {
        SeepromRig rig;
        rig.bus1->SetNeverFinishes(true);
        // The counter is zeroed so the bound covers only this transfer. A controller that never
        // finishes must be abandoned within 6000 link accesses.
        rig.link->accesses = 0;
        EXPECT_EQ(rig.core.SMPEE_TolmSendNBytesA(data, 4, 0x100, 1), STATUS_FAILED);
        EXPECT_LT(rig.link->accesses, 6000u);
        EXPECT_EQ(rig.core.SMPEE_TolmGetNBytesA(buf, 8), STATUS_FAILED);
    }
    {
        SeepromRig rig;
        rig.bus1->SetBusyStuck(true);
        EXPECT_EQ(rig.core.SMPEE_TolmSendNBytesA(data, 4, 0x100, 1), STATUS_FAILED);
    }
    {
        SeepromRig rig;
        // A count of 256 is refused up front with that exact log text, and so is bus 7.
        EXPECT_EQ(rig.core.SMPEE_TolmSendNBytesA(data, 256, 0x100, 1), STATUS_FAILED);
        EXPECT_EQ(rig.Log(), "ERROR: Program Error:SMPEE_TolmSendNBytesA:Size = 256\n\n\nOperation terminated\n");
        EXPECT_EQ(rig.core.SMPEE_TolmSendNBytesA(data, 4, 0x100, 7), STATUS_FAILED);   // no such bus
    }
}

// A FIFO write that fails on the link, whether it reached the controller or not, at each
// byte of a page write: the transaction is given up and begun anew, so that the page goes
// to its own offset and nothing else changes (a transaction ended by the reset writes
// nothing; on a bus quick enough to send the last byte before the reset, the page went
// through and is written once more, after its write cycle). A link that fails every FIFO
// write leaves the SEEPROM as it was.
TEST(SeepromTransfer, AFailedFifoWriteBeginsTheTransactionAnew) {
    const std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44};
    const uint32_t at = 0x104;
    // Every combination of bytes per access, whether the failed write reached the controller, and
    // which FIFO write fails (0 for all of them) gets a fresh rig.
    for (unsigned accessesPerByte : {1u, 2u}) {
        for (bool reached : {true, false}) {
            for (int nth = 0; nth <= 6; ++nth) {   // 0: every one
                SCOPED_TRACE("a byte every " + std::to_string(accessesPerByte) + " accesses, " +
                             (reached ? "reached, " : "lost, ") + "FIFO write " + std::to_string(nth));
                SeepromRig rig;
                // This controller replaces the rig's bus-1 mapping but talks to the rig's own
                // chip, so contents and page counts are read from rig.seeprom.
                auto bus = std::make_shared<sim::I2cController>(sim::I2cController::Options{accessesPerByte});
                bus->Attach(sim::kSeepromAddress7, rig.seeprom);
                rig.expander.Map(sim::kI2cBus1Base, sim::kI2cBlockSize, bus);
                std::vector<uint8_t> expected = rig.seeprom->Contents(0, sim::kSeepromSize);
                int fifoWrites = 0;
                rig.rec->failedWritesReach = reached;
                // fifoWrites counts every FIFO write, retries included, so a nonzero nth fails one
                // attempt only and the retry can succeed.
                rig.rec->failIf = [&](char kind, uint32_t a) {
                    return kind == 'w' && a == I2C_BUS1_BASE + I2C_REG_FIFO && (++fifoWrites == nth || nth == 0);
                };
                const int result = rig.core.SMPEE_TolmSendNBytesA(data.data(), 4, at, 1);
                if (nth == 0) {
                    EXPECT_NE(result, 0);
                    EXPECT_EQ(rig.seeprom->PageWrites(), 0u);
                } else {
                    EXPECT_EQ(result, 0);
                    std::copy(data.begin(), data.end(), expected.begin() + at);
                    // Only a reached sixth write at one access per byte lets the page through
                    // before the reset, so it is written twice.
                    EXPECT_EQ(rig.seeprom->PageWrites(), reached && nth == 6 && accessesPerByte == 1 ? 2u : 1u);
                }
                EXPECT_EQ(rig.seeprom->Contents(0, sim::kSeepromSize), expected);
            }
        }
    }
}

TEST(SeepromTransfer, RetriedPieceResendsItsOffset) {
    SeepromRig rig;
    std::vector<uint8_t> pattern(100);
    // i ^ 0xA5 gives a different value at each of the 100 indexes, so data read from a wrong
    // offset would not match.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i ^ 0xA5);
    rig.seeprom->Load(1000, pattern);
    int fifoReads = 0;
    // Only the 45th FIFO read fails. The read must still return the exact pattern, which holds
    // only if the retried piece sends its offset again.
    rig.rec->failIf = [&](char kind, uint32_t a) {
        return kind == 'r' && a == I2C_BUS1_BASE + I2C_REG_FIFO && ++fifoReads == 45;
    };
    std::vector<uint8_t> buf(100);
    ASSERT_EQ(rig.core.SeepromReadBytes(buf.data(), 1000, 100), 0);
    EXPECT_EQ(buf, pattern);
}

// sdaHeld is the number of SCL pulses before the simulated data line lets go.
struct IdleCase {
    const char* name;
    int sdaHeld;          // pulses; -1 for ever
    int sclStuckAfter;    // -1: never
    int result;
};

TEST(I2cBusIdle, RecoveryCases) {
    const IdleCase cases[] = {
        {"idle bus", 0, -1, I2C_BUS_IDLE},
        {"data held for 7 pulses", 7, -1, I2C_BUS_IDLE},
        {"clock sticks while pulsing", -1, 3, I2C_LINE_STUCK_LOW},
        {"data held for ever", -1, -1, STATUS_FAILED},   // given up after the link's stall limit
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeepromRig rig;
        rig.bus1->SetSdaHeldLow(c.sdaHeld);
        if (c.sclStuckAfter >= 0) rig.bus1->SetSclStuckLow(true, unsigned(c.sclStuckAfter));
        // Recovery returns I2C_BUS_IDLE, I2C_LINE_STUCK_LOW or STATUS_FAILED, depending on how the
        // lines behave.
        EXPECT_EQ(rig.core.I2cMakeBusIdle(1), c.result);
        // A data line released after n pulses means at least n clock pulses were sent.
        if (c.sdaHeld > 0) { EXPECT_GE(rig.bus1->SclPulses(), unsigned(c.sdaHeld)); }
        if (c.sdaHeld < 0 && c.sclStuckAfter < 0) { EXPECT_GE(rig.bus1->SclPulses(), 500u); }   // a whole pass at least
    }
}

TEST(I2cBusIdle, StopSequenceComparesEveryStep) {
    SeepromRig rig;
    // keep makes rec keep its access log. The recovery must end by writing the six values 6, 12,
    // 9, 9, 3, 3 twice to the lines register, after at least one earlier write for the pulses.
    rig.rec->keep = true;
    rig.bus1->SetSdaHeldLow(2);
    ASSERT_EQ(rig.core.I2cMakeBusIdle(1), I2C_BUS_IDLE);
    std::vector<uint32_t> driven;
    for (const auto& a : rig.rec->log)
        if (a.kind == 'w' && a.address == I2C_BUS1_BASE + I2C_REG_LINES) driven.push_back(a.value);
    ASSERT_GE(driven.size(), 13u);
    const std::vector<uint32_t> tail(driven.end() - 12, driven.end());
    EXPECT_EQ(tail, (std::vector<uint32_t>{6, 12, 9, 9, 3, 3, 6, 12, 9, 9, 3, 3}));
}

TEST(I2cBusTest, BothBusesAndTheArmProcessor) {
    {
        SeepromRig rig;
        // The ARM is halted, each bus is initialised and made idle in turn, and then the ARM is
        // reset once.
        EXPECT_EQ(rig.core.I2cBusTest(), 0);
        EXPECT_EQ(rig.Log(), "INFO: Halting the ARM processor....\n\n"
                             "INFO: Done....\n\n"
                             "INFO: Initializing IIC interface for Bus A\n\n"
                             "INFO: Initialization done successfully\n\n"
                             "INFO: Making Bus idle for IIC Bus A\n\n"
                             "INFO: Bus Idle Success for IIC Bus A\n\n"
                             "INFO: Initializing IIC interface for Bus B\n\n"
                             "INFO: Initialization done successfully\n\n"
                             "INFO: Making Bus idle for IIC Bus B\n\n"
                             "INFO: Bus Idle Success for IIC Bus B\n\n"
                             "INFO: Resetting the ARM processor....\n\n"
                             "INFO: Done....\n\n");
        EXPECT_EQ(rig.expander.ResetCount(), 1u);
    }
    {
        SeepromRig rig;
        rig.bus2->SetSclStuckLow(true);
        EXPECT_EQ(rig.core.I2cBusTest(), STATUS_FAILED);
        EXPECT_NE(rig.Log().find("ERROR: Bus Idle Failed for IIC Bus B\n"), std::string::npos);
        // The ARM is reset even when bus B fails to go idle.
        EXPECT_EQ(rig.expander.ResetCount(), 1u);
    }
    {
        SeepromRig rig;
        rig.bus1->SetResetNeverDone(true);
        EXPECT_EQ(rig.core.I2cBusTest(), STATUS_FAILED);
        EXPECT_NE(rig.Log().find("ERROR: Initialization Failed\n"), std::string::npos);
        // When bus A's controller reset never completes, the test stops before bus B is touched.
        EXPECT_EQ(rig.Log().find("Bus B"), std::string::npos);
    }
}

// The default bench over the EPP link: read its image, write it back with one more option
// record, verify, and read it again.
TEST(SeepromImage, DefaultBenchOverEpp) {
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    sim::BenchOptions options;
    options.serial = false;
    sim::Bench bench(options);
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto log = std::make_shared<MemoryTextWindow>();
    core.PtrTextCtrl = log;
    core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
    core.LinkKind = LINK_EPP;
    ASSERT_EQ(core.PtrConnHandle->Open(), 0);

    int length = 0;
    ASSERT_EQ(core.ReadSeepromImage(ImageBuffer, &length), 0);
    EXPECT_TRUE(BootRecordChecksumValid(ImageBuffer));
    // The read has filled OptionItemList from the bench's image. After one header is added,
    // written back and read again, the list must be exactly one longer.
    const size_t items = core.OptionItemList.size();
    core.OptionItemList.emplace_back(OptionHeaderWord(0x1C, 0x00, 0x40), 0);
    int n = 0;
    ASSERT_EQ(core.SerializeOptionRecords(&n), 0);
    SetOptionRecordsPresent(ImageBuffer, true);
    // 222 + n covers the boot record, the serialised stream, and the closing zero plus checksum
    // that the write fills in.
    ASSERT_EQ(core.WriteSeepromImage(ImageBuffer, 222 + n), 0);
    core.OptionItemList.clear();
    ASSERT_EQ(core.ReadSeepromImage(ImageBuffer, &length), 0);
    EXPECT_EQ(core.OptionItemList.size(), items + 1);
    EXPECT_EQ(log->Text().find("Fault"), std::string::npos);
}

}  // namespace

