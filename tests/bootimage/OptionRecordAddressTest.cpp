// Option records the page adds or modifies name only addresses the option-record reader
// accepts: a SEEPROM written from the page can always be read again.
#include <gtest/gtest.h>

#include "BenchCore.h"
#include "src/bootimage/advancedPage.h"

namespace {

using Words = std::vector<std::pair<uint32_t, int>>;
Words ItemWords(const OptionItems& items) {
    Words w;
    for (const OptionItem& i : items) w.emplace_back(*i.PtrWord, i.RecordIndex);
    return w;
}

std::string Refusal(const char* address) {
    return std::string("Invalid Address ") + address + "\nAn option record can not write to this Address\n";
}

// The Advanced page over EPP, showing the bench's image with its two records.
struct AdvancedRecords : ::testing::Test {
    BenchCore b;
    AdvancedRecords() {
        b.core.BeginAdvancedPage();
        EXPECT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
        b.ui.boxes.clear();
    }
    std::vector<uint8_t> Seeprom() const { return b.devices.seeprom->Contents(0, sim::kSeepromSize); }
};

TEST_F(AdvancedRecords, AddressesTheReaderRefusesAreNotTaken) {
    const Words before = ItemWords(b.core.OptionItemList);
    const struct {
        uint32_t address;
        const char* shown;
    } refused[] = {
        {0x20000000, "20000000"}, {0xD0000000, "d0000000"}, {0x40500000, "40500000"}, {0x40EFFFFC, "40effffc"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.shown);
        b.ui.boxes.clear();
        EXPECT_EQ(b.core.AddOptionRecord(int32_t(r.address), 1), -1);
        EXPECT_FALSE(b.core.ModifyOptionRecord(0, int32_t(r.address), 1));
        EXPECT_FALSE(b.core.ModifyOptionRecord(1, int32_t(r.address), 1));
        EXPECT_EQ(b.ui.BoxTexts(), std::vector<std::string>(3, Refusal(r.shown)));
        EXPECT_EQ(ItemWords(b.core.OptionItemList), before);
    }

    // The page's image goes back as it was read, and reads again.
    const std::vector<uint8_t> seeprom = Seeprom();
    EXPECT_EQ(b.core.WriteSeepromAdvanced(), 0) << b.Log();
    EXPECT_EQ(Seeprom(), seeprom);
    EXPECT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
    EXPECT_EQ(b.core.OptionListLines, (std::vector<std::string>{"OPTIONAL RECORD 0", "OPTIONAL RECORD 1"}));
}

// Addresses beside the refused ranges are taken, written and read back. (The expander
// applies the records at the reset that ends the write: the run control gets 1, running.)
TEST_F(AdvancedRecords, NeighboursOfTheRefusedRangesAreWrittenAndReadBack) {
    EXPECT_EQ(b.core.AddOptionRecord(int32_t(0xC0040148), 4), 2);
    EXPECT_EQ(b.core.AddOptionRecord(int32_t(0x404FFFFC), 5), 3);
    EXPECT_EQ(b.core.AddOptionRecord(int32_t(0x40F00000), 1), 4);
    EXPECT_TRUE(b.core.ModifyOptionRecord(2, int32_t(0xCFFFFFFC), 7));
    EXPECT_TRUE(b.ui.boxes.empty());
    EXPECT_EQ(b.core.WriteSeepromAdvanced(), 0) << b.Log();
    EXPECT_EQ(b.core.ReadSeepromAdvanced(), 0) << b.Log();
    EXPECT_EQ(ViewOptionRecord(b.core.OptionItemList, 2).address, 0xCFFFFFFCu);
    EXPECT_EQ(ViewOptionRecord(b.core.OptionItemList, 3).address, 0x404FFFFCu);
    EXPECT_EQ(ViewOptionRecord(b.core.OptionItemList, 4).data, 1u);
}

}  // namespace
