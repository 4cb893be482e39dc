// A .rxp file goes onto the SEEPROM whole or not at all: the tool's own saved image comes
// back byte for byte, whatever its length; a file longer than this expander's slot is
// refused before any byte is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BenchCore.h"
#include "support/LongSeepromImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seeprom(const BenchCore& b) { return b.devices.seeprom->Contents(0, sim::kSeepromSize); }

TEST(SeepromWholeImage, ASavedImageWithManyRecordsComesBackByteForByte) {
    BenchCore b;
    const Bytes image = LongSeepromImage(1253);
    b.devices.seeprom->Load(64, image);

    b.ui.files = {b.Path("saved.rxp")};
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0) << b.Log();
    ASSERT_EQ(ReadBytes(b.Path("saved.rxp")), image);

    // Something else in the slot, then the saved file downloaded back.
    b.devices.seeprom->Load(64, Bytes(1300, 0x33));
    b.ui.files = {b.Path("saved.rxp")};
    ASSERT_EQ(b.core.DownloadBinaryFileToSeeprom(), 0) << b.Log();
    EXPECT_EQ(b.core.ImageLength, 1253);
    const Bytes back = b.SeepromImage(1253);
    size_t differing = 0;
    for (size_t i = 0; i < image.size(); ++i) differing += back[i] != image[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(b.devices.seeprom->At(64 + 1253), 0x33);   // nothing past the image

    // It reads as the records it was saved with.
    ASSERT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
    b.ui.files = {b.Path("again.rxp")};
    ASSERT_EQ(b.core.SaveSeepromToBinaryFile(), 0) << b.Log();
    EXPECT_EQ(ReadBytes(b.Path("again.rxp")), image);
}

// This expander's slot with the default vectors is 2048 bytes (64 up to 2112).
TEST(SeepromWholeImage, AFileThatDoesNotFitIsRefusedBeforeAnyByteIsWritten) {
    struct Case {
        const char* name;
        size_t size;
        std::string refusal;   // the box and the log line that say why
    };
    const Case cases[] = {
        {"one byte past the slot", 2049,
         "Image of 2049 bytes does not fit in this Expander's SEEPROM space of 2048 bytes.\n"},
        {"longer than the SEEPROM", 9000,
         "Image of 9000 bytes does not fit in this Expander's SEEPROM space of 2048 bytes.\n"},
        {"longer than any image buffer", size_t(IMAGE_BUFFER_SIZE) + 1,
         "Image of 262145 bytes does not fit in the SEEPROM of 8192 bytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchCore b;
        const Bytes before = Seeprom(b);
        const unsigned pageWrites = b.devices.seeprom->PageWrites();
        Bytes file(c.size);
        for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 1);
        WriteBytes(b.Path("big.rxp"), file);
        b.ui.files = {b.Path("big.rxp")};

        EXPECT_NE(b.core.DownloadBinaryFileToSeeprom(), 0);
        EXPECT_EQ(b.devices.seeprom->PageWrites(), pageWrites);
        EXPECT_EQ(Seeprom(b), before);
        const std::vector<std::string> boxes = b.ui.BoxTexts();
        ASSERT_GE(boxes.size(), 2u);
        EXPECT_EQ(boxes[1], c.refusal);
        EXPECT_NE(b.Log().find("ERROR: " + c.refusal), std::string::npos) << b.Log();
        EXPECT_EQ(b.Log().find("completed successfully"), std::string::npos) << b.Log();
        EXPECT_EQ(b.bench.expander().ArmRunControl(), 1);   // reset and running
    }
}

}  // namespace
