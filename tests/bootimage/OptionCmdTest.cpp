/*
 * Tests the hex entry helpers that the option-command dialogs use. Parsing accepts one to eight
 * hex digits, with an optional 0x or 0X prefix and surrounding blanks. Taking fills both fields or
 * neither, and formatting gives eight lowercase digits that parse back.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/bootimage/optionCmdEntry.h"

namespace {

TEST(OptionCmdEntry, OneToEightHexDigits) {
    struct Case {
        const char* text;
        bool parsed;
        int32_t value;   // after a start of -1
    };
    // Both cases and expectations assume a refused text leaves the value untouched, so its
    // expected value stays at the start of -1.
    const Case cases[] = {
        {"c0040148", true, int32_t(0xC0040148)},
        {"12345678", true, 0x12345678},
        {"ffffffff", true, -1},   // the caller takes it for Cancel
        {"  0x1F", true, 0x1F},
        {"0X1f\t", true, 0x1F},
        {"", false, -1},
        {"  ", false, -1},
        {"0x", false, -1},
        {"12zz", false, -1},      // a letter beyond f is no digit
        {"ghij", false, -1},
        {"1 2", false, -1},
        {"123456789", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = -1;
        EXPECT_EQ(ParseOptionCmdEntry(c.text, &v), c.parsed);
        EXPECT_EQ(v, c.value);
    }
}

// The OK of both dialogs takes both fields or neither.
TEST(OptionCmdEntry, BothFieldsOrABoxNamingTheFirstRefused) {
    int32_t address = -1, data = -1;
    std::string refusal;
    // The address is valid and the data is refused, yet the address stays at -1: neither field is
    // written unless both parse.
    EXPECT_FALSE(TakeOptionCmdEntries("c0040148", "12zz", &address, &data, &refusal));
    EXPECT_EQ(refusal, "Invalid Hex Data\nThe Hex Data should be 1 to 8 hex digits\n");
    EXPECT_EQ(address, -1);   // nothing taken
    // With both fields refused, the box names only the address.
    EXPECT_FALSE(TakeOptionCmdEntries("", "", &address, &data, &refusal));
    EXPECT_EQ(refusal, "Invalid Hex Address\nThe Hex Address should be 1 to 8 hex digits\n");
    EXPECT_TRUE(TakeOptionCmdEntries(" 0xc0040148", "5", &address, &data, &refusal));
    EXPECT_EQ(uint32_t(address), 0xC0040148u);
    EXPECT_EQ(data, 5);
}

TEST(OptionCmdEntry, FormatsEightDigits) {
    EXPECT_EQ(FormatOptionCmdEntry(0x10000100), "10000100");
    EXPECT_EQ(FormatOptionCmdEntry(5), "00000005");
    int32_t v = 0;
    // Formatting then parsing gives back the same 32 bits, including the sign bit.
    ASSERT_TRUE(ParseOptionCmdEntry(FormatOptionCmdEntry(0xC0040148), &v));
    EXPECT_EQ(uint32_t(v), 0xC0040148u);
}

}  // namespace
