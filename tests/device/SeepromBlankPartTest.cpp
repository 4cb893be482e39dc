// A new SEEPROM comes erased (every byte 0xFF): the first image written to it over a link
// that reaches the I2C controller sets the default vectors and lands at this expander's
// base, and reads back as written.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/SeepromChip.h"
#include "support/LinkRig.h"
#include "support/TestNames.h"

namespace {

const std::vector<uint8_t> kDefaultVectors = {0x81, 0xA1, 0xC1, 0xE1};

struct BlankCase {
    const char* name;
    uint8_t link;
};

void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.name; }

class FirstImageOnABlankPart : public ::testing::TestWithParam<BlankCase> {};

TEST_P(FirstImageOnABlankPart, IsWrittenAndReadBack) {
    LinkRig r(GetParam().link);
    r.devices.seeprom->Fill(0xFF);
    const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
    WriteWholeFile(r.Path("first.rxp"), image);

    r.ui.files = {r.Path("first.rxp")};
    ASSERT_EQ(r.core.DownloadBinaryFileToSeeprom(), 0) << r.Log();
    EXPECT_EQ(r.devices.seeprom->Contents(0, 4), kDefaultVectors);
    EXPECT_EQ(r.devices.seeprom->Contents(64, uint32_t(image.size())), image);
    // Nothing else of the part was touched.
    const std::vector<uint8_t> all = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    size_t written = 0;
    for (uint8_t b : all) written += b != 0xFF;
    size_t expected = 4;
    for (uint8_t b : image) expected += b != 0xFF;
    EXPECT_EQ(written, expected);

    r.ui.files = {r.Path("back.rxp")};
    ASSERT_EQ(r.core.SaveSeepromToBinaryFile(), 0) << r.Log();
    EXPECT_EQ(ReadWholeFile(r.Path("back.rxp")), image);
    EXPECT_EQ(r.Log().find("does not fit"), std::string::npos) << r.Log();
}

INSTANTIATE_TEST_SUITE_P(Links, FirstImageOnABlankPart,
                         ::testing::Values(BlankCase{"epp", LINK_EPP}, BlankCase{"serial", LINK_SERIAL},
                                           BlankCase{"smp", LINK_INBAND_SMP}),
                         [](const ::testing::TestParamInfo<BlankCase>& info) { return CamelName(info.param.name); });

}  // namespace
