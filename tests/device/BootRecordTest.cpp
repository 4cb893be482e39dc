/*
 * Checks the boot-record helpers: a checksum byte that makes the record's bytes sum to zero modulo
 * 256, big-endian field access, the option-records flag inside the boot-control word, and the
 * named field table kalvexCore builds over its BootRecord buffer and OptionRecordWord. Each table
 * test builds the table on a fresh core.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <vector>

#include "src/device/BootRecord.h"
#include "src/device/OptionRecords.h"
#include "support/ScriptedUi.h"
#include "src/device/kalvexCore.h"

namespace {

// Adds into an unsigned and keeps only the low byte, so the result is the byte sum modulo 256.
uint8_t Sum(const uint8_t* p, int n) { return uint8_t(std::accumulate(p, p + n, 0u)); }

TEST(BootRecord, ChecksumMakesTheRecordSumToZero) {
    uint8_t record[BOOT_RECORD_SIZE];
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) record[i] = uint8_t(i * 7 + 3);
    SetBootRecordChecksum(record);
    EXPECT_EQ(Sum(record, BOOT_RECORD_SIZE), 0);
    EXPECT_TRUE(BootRecordChecksumValid(record));
    EXPECT_EQ(record[BR_CHECKSUM], BootRecordChecksum(record));

    // Any single changed byte fails the check.
    for (int i : {0, 100, 218, 219}) {
        uint8_t copy[BOOT_RECORD_SIZE];
        std::copy(record, record + BOOT_RECORD_SIZE, copy);
        copy[i] ^= 0x10;
        EXPECT_FALSE(BootRecordChecksumValid(copy)) << i;
    }

    uint8_t ones[BOOT_RECORD_SIZE];
    std::fill(ones, ones + BOOT_RECORD_SIZE, 1);
    EXPECT_EQ(BootRecordChecksum(ones), 0x25);   // 219 ones sum to 0xDB
    uint8_t zeros[BOOT_RECORD_SIZE] = {};
    // With every other byte zero, the checksum that balances the sum is itself zero.
    EXPECT_EQ(BootRecordChecksum(zeros), 0);
}

TEST(BootRecord, FieldsAreBigEndian) {
    uint8_t record[BOOT_RECORD_SIZE] = {};
    // BR_PHY_CONFIG is byte 120, and the most significant byte 0x11 lands there first.
    BootRecordSetU32(record, BR_PHY_CONFIG, 0x11223344);
    EXPECT_EQ(record[120], 0x11);
    EXPECT_EQ(record[123], 0x44);
    EXPECT_EQ(BootRecordGetU32(record, BR_PHY_CONFIG), 0x11223344u);
    // BR_ROUTE_GROUP_DESCRIPTOR is byte 156, so its second U16 starts at 158 with the high byte
    // 0xAB.
    BootRecordSetU16(record, BR_ROUTE_GROUP_DESCRIPTOR + 2, 0xABCD);
    EXPECT_EQ(record[158], 0xAB);
    EXPECT_EQ(BootRecordGetU16(record, 158), 0xABCD);
    // The signature's four characters stored in order read back as one big-endian word equal to
    // BOOT_RECORD_SIGNATURE.
    const uint8_t tolm[4] = {'T', 'o', 'l', 'm'};
    std::copy(tolm, tolm + 4, record);
    EXPECT_EQ(BootRecordGetU32(record, BR_SIGNATURE), BOOT_RECORD_SIGNATURE);
}

// Boot control is the big-endian word at bytes 216-219, so its bit 8 is bit 0 of byte 218.
TEST(BootRecord, OptionRecordsFlagIsBitEightOfBootControl) {
    uint8_t record[BOOT_RECORD_SIZE] = {};
    // A non-zero byte 217 shows that the flag is set by changing one bit, not by rewriting the
    // whole word.
    record[217] = 0x5A;
    SetOptionRecordsPresent(record, true);
    EXPECT_EQ(BootRecordGetU32(record, BR_BOOT_CONTROL) & BOOT_CONTROL_OPT_RECORD_PRESENT,
              BOOT_CONTROL_OPT_RECORD_PRESENT);
    EXPECT_EQ(record[218], 0x01);
    EXPECT_EQ(record[217], 0x5A);   // byte 217 untouched
    EXPECT_TRUE(OptionRecordsPresent(record));
    SetOptionRecordsPresent(record, false);
    EXPECT_EQ(record[218], 0x00);
    EXPECT_FALSE(OptionRecordsPresent(record));
}

TEST(BootFieldTable, HasTheFortySevenKeysInByteOrder) {
    ScriptedUi ui;
    kalvexCore core(&ui);
    core.BuildBootFieldTable();
    const BootFieldMap& table = core.BootFieldTable;
    ASSERT_EQ(table.size(), 47u);

    // The map's order is the fixed list's order.
    int i = 0;
    // The map's iteration order follows BootFieldLayout rather than sorting the keys.
    for (const auto& [key, desc] : table) {
        ASSERT_LT(i, BOOT_FIELD_COUNT);
        EXPECT_EQ(key, BootFieldLayout[i].Key);
        ++i;
    }
    std::vector<std::string> keys;
    for (const auto& kv : table) keys.push_back(kv.first);
    EXPECT_EQ(keys.front(), "BOOT_RECORD.BootControl.u.Dword");
    EXPECT_EQ(keys[20], "BOOT_RECORD.RouteGroupDescriptor[0-9]");
    EXPECT_EQ(keys[21], "BOOT_RECORD.RouteGroup[0-35]");
    EXPECT_EQ(keys[42], "SET_ADDRESS.Bytes");
    EXPECT_EQ(keys[43], "WR_BLOCK.Bytes");
    EXPECT_EQ(keys[44], "WR_BLOCK_DATA.Bytes");
    EXPECT_EQ(keys[45], "WR_DWORD.Bytes");
    EXPECT_EQ(keys.back(), "WR_DWORD_DATA.Bytes");
}

TEST(BootFieldTable, EntriesCoverTheRecordExceptReserved) {
    ScriptedUi ui;
    kalvexCore core(&ui);
    core.BuildBootFieldTable();

    struct Case {
        const char* key;
        int offset;
        const char* type;
        uint32_t size;
    };
    const Case cases[] = {
        {"BOOT_RECORD.BootControl.u.Dword", 216, "U32", 4},
        {"BOOT_RECORD.Signature", 0, "U32", 4},
        {"BOOT_RECORD.ExpanderWwn.Word.Low", 8, "U32", 4},
        {"BOOT_RECORD.ProductIdent[3]", 40, "U32", 4},
        {"BOOT_RECORD.PhyEnables[1]", 88, "U32", 4},
        {"BOOT_RECORD.RouteGroupDescriptor[0-9]", 156, "U16*", 20},
        {"BOOT_RECORD.RouteGroup[0-35]", 176, "U8*", 36},
        {"BOOT_RECORD.SgpioControl.u.Dword", 152, "U32", 4},
        {"BOOT_RECORD.VendorIdent[1]", 24, "U32", 4},
    };
    for (const Case& c : cases) {
        auto it = core.BootFieldTable.find(c.key);
        ASSERT_NE(it, core.BootFieldTable.end()) << c.key;
        EXPECT_EQ(it->second.Address, core.BootRecord + c.offset) << c.key;
        EXPECT_EQ(it->second.Type, c.type) << c.key;
        EXPECT_EQ(it->second.Size, c.size) << c.key;
    }

    // Every record byte but 212-215 is covered exactly once; the five option-record keys
    // all name the scratch word.
    std::vector<int> covered(BOOT_RECORD_SIZE, 0);
    int optionEntries = 0;
    for (const auto& [key, d] : core.BootFieldTable) {
        // Option-record keys point into OptionRecordWord, outside the record, so they are kept out
        // of the byte count.
        if (d.Address == core.OptionRecordWord) {
            ++optionEntries;
            EXPECT_EQ(d.Type, "U8*");
            EXPECT_EQ(d.Size, 4u);
            continue;
        }
        // The pointer difference is the field's byte offset, and the asserts keep the increments
        // below inside the covered vector.
        ptrdiff_t at = d.Address - core.BootRecord;
        ASSERT_GE(at, 0);
        ASSERT_LE(at + ptrdiff_t(d.Size), BOOT_RECORD_SIZE) << key;
        for (uint32_t k = 0; k < d.Size; ++k) ++covered[size_t(at) + k];
    }
    EXPECT_EQ(optionEntries, 5);
    for (int b = 0; b < BOOT_RECORD_SIZE; ++b)
        EXPECT_EQ(covered[b], (b >= 212 && b < 216) ? 0 : 1) << "byte " << b;
}

}  // namespace
