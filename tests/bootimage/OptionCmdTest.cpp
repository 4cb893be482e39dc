#include <gtest/gtest.h>

#include "src/bootimage/optionCmdEntry.h"

namespace {

TEST(OptionCmdEntry, ParsesLikePercentX) {
    struct Case {
        const char* text;
        bool parsed;
        int32_t value;   // after a start of -1
    };
    const Case cases[] = {
        {"c0040148", true, int32_t(0xC0040148)},
        {"12345678", true, 0x12345678},
        {"", false, -1},
        {"ffffffff", true, -1},   // the caller takes it for Cancel
        {"  0x1F", true, 0x1F},
        {"12zz", true, 0x12},     // stops at the first non-hex letter
        {"ghij", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = -1;
        EXPECT_EQ(ParseOptionCmdEntry(c.text, &v), c.parsed);
        EXPECT_EQ(v, c.value);
    }
}

TEST(OptionCmdEntry, FormatsEightDigits) {
    EXPECT_EQ(FormatOptionCmdEntry(0x10000100), "10000100");
    EXPECT_EQ(FormatOptionCmdEntry(5), "00000005");
    int32_t v = 0;
    ASSERT_TRUE(ParseOptionCmdEntry(FormatOptionCmdEntry(0xC0040148), &v));
    EXPECT_EQ(uint32_t(v), 0xC0040148u);
}

}  // namespace
