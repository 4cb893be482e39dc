// The SEEPROM pattern test overwrites this expander's slot and puts the saved image back:
// an image that could not go back whole is not overwritten at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SeepromChip.h"
#include "support/LinkRig.h"
#include "support/LongSeepromImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Vectors that give ISTWI address 0 a slot of 512 bytes: base 64, the next image at 576.
const Bytes kSmallSlotVectors = {0x81, 0x89, 0xC1, 0xE1};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SeepromPatternFit, AnImageLongerThanItsSlotIsLeftAsItWas) {
    LinkRig r(LINK_EPP);
    r.devices.seeprom->Load(0, kSmallSlotVectors);
    const Bytes image = LongSeepromImage(613);   // written by a tool without the slot rule
    r.devices.seeprom->Load(64, image);
    const Bytes before = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    r.ui.files = {r.Path("backup.rxp"), r.Path("backup.rxp")};

    EXPECT_EQ(r.core.SeepromPatternTest(), STATUS_FAILED);
    EXPECT_EQ(r.devices.seeprom->Contents(0, sim::kSeepromSize), before);
    EXPECT_EQ(ReadWholeFile(r.Path("backup.rxp")), image);   // the backup was taken
    const std::string why = "Image of 613 bytes does not fit in this Expander's SEEPROM space of 512 bytes.\n";
    const std::vector<std::string> boxes = r.ui.BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(why, 0), 0u) << boxes[0];
    const std::string log = r.Log();
    EXPECT_NE(log.find("ERROR: " + why), std::string::npos) << log;
    EXPECT_EQ(Count(log, "Writing pattern"), 0u) << log;
    EXPECT_EQ(r.ui.fileRequests.size(), 1u);   // no restore asked for: nothing to restore
    EXPECT_EQ(r.bench.expander().ArmRunControl(), 1);   // runs on with its image
}

// An image that fills its slot exactly goes through the patterns and comes back.
TEST(SeepromPatternFit, AnImageThatFillsItsSlotIsPutBackWhole) {
    LinkRig r(LINK_EPP);
    r.devices.seeprom->Load(0, kSmallSlotVectors);
    const Bytes image = LongSeepromImage(512);
    r.devices.seeprom->Load(64, image);
    const Bytes before = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    r.ui.files = {r.Path("backup.rxp"), r.Path("backup.rxp")};

    EXPECT_EQ(r.core.SeepromPatternTest(), 0) << r.Log();
    EXPECT_EQ(Count(r.Log(), "Writing pattern"), 6u);
    EXPECT_EQ(r.devices.seeprom->Contents(0, sim::kSeepromSize), before);
}

}  // namespace
