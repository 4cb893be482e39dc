// The schema of the manufacturing pages: layout coverage, bit-field widths, record sizes,
// key rules, page names and the fixed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "MfgTestSupport.h"
#include "src/mfg/MfgTexts.h"

namespace {

// One row per fixed page: the key prefix that selects the page's fields in the table, the page id,
// and the byte offset where the last field must end. Covered can stay below the page's room, as
// with the SGPIO pattern page (10 of 12 bytes).
struct PageCase {
    const char* section;
    uint16_t id;
    int covered;   // bytes the fields cover from offset 0
};

// Every fixed page's fields cover it from its first byte without gap or overlap.
TEST(MfgSchema, FieldsCoverEachFixedPageWithoutGap) {
    MfgFixture f;
    const PageCase cases[] = {
        {"MFG_CFG_PAGE_POLLING_INTERVAL", MFG_PAGE_POLLING_INTERVAL, 8},
        {"MFG_CFG_PAGE_GPIO_CFG", MFG_PAGE_GPIO_CFG, 84},
        {"MFG_CFG_PAGE_PATTERN", MFG_PAGE_PATTERN, 28},
        {"MFG_CFG_PAGE_SGPIO_CFG", MFG_PAGE_SGPIO_CFG, 12},
        // Six byte fields after the header; the last two bytes of the 12 have no field.
        {"MFG_CFG_PAGE_SGPIO_PATTERN", MFG_PAGE_SGPIO_PATTERN, 10},
        {"HAL_BOOT_RECORD", MFG_PAGE_HAL_BOOT_RECORD, 224},
        {"ISTWI_CHANNEL_0", MFG_PAGE_ISTWI_CHANNEL_0, 44},
        {"ISTWI_CHANNEL_1", MFG_PAGE_ISTWI_CHANNEL_1, 44},
        {"ISTWI_CHANNEL_SEP", MFG_PAGE_ISTWI_CHANNEL_SEP, 44},
        {"INQUIRY_DATA", MFG_PAGE_INQUIRY_DATA, 12},
        {"MEM_CONTROL", MFG_PAGE_MEM_CONTROL, 20},
        {"WATCHDOG_TIMER", MFG_PAGE_WATCHDOG_TIMER, 12},
        {"HAL_SCSI_COMMAND_CONTROL", MFG_PAGE_HAL_SCSI_COMMAND_CONTROL, 8},
        {"HAL_PHY_CONNECTOR_INFO", MFG_PAGE_HAL_PHY_CONNECTOR_INFO, 148},
        {"MFG_CFG_PAGE_DEVICE", MFG_PAGE_DEVICE, 32},
        {"MFG_CFG_PAGE_POWER_SUPPLY", MFG_PAGE_POWER_SUPPLY, 32},
        {"MFG_CFG_PAGE_COOLING", MFG_PAGE_COOLING, 32},
        {"MFG_CFG_PAGE_TEMP_SENSOR", MFG_PAGE_TEMP_SENSOR, 32},
        {"MFG_CFG_PAGE_AUDIBLE_ALARM", MFG_PAGE_AUDIBLE_ALARM, 32},
        {"MFG_CFG_PAGE_ENCLOSURE", MFG_PAGE_ENCLOSURE, 32},
        {"MFG_CFG_PAGE_ARRAY_DEVICE", MFG_PAGE_ARRAY_DEVICE, 32},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.section);
        size_t room = 0;
        // PageBytes gives the page start and its room; an element page replaces both below, so its
        // field addresses are measured from the fixed part instead.
        const uint8_t* base = f.mfg.MfgImage.PageBytes(c.id, &room);
        if (MfgElementPage* e = f.mfg.MfgImage.ElementPage(c.id)) {
            base = e->Fixed;
            room = sizeof e->Fixed;
        }
        // ASSERT inside the loop stops the whole test at the first page that has no bytes, not
        // only this case.
        ASSERT_NE(base, nullptr);
        std::vector<std::pair<long, int>> spans;
        std::vector<int> indices;
        const std::string prefix = std::string(c.section) + ".";
        for (const auto& [key, d] : f.mfg.MfgFieldTable) {
            // The prefix includes the dot, so only keys that start with the section name and then
            // a dot match. "ISTWI_CHANNEL_0." thus never picks up "ISTWI_CHANNEL_SEP." fields.
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            // The index is collected before the address check, so unloaded element lists still
            // take part in the index check below.
            indices.push_back(d.index);
            if (!d.address) continue;   // an element list before loading
            // Pointer difference from the page start gives the field's offset.
            spans.emplace_back(d.address - base, d.size);
        }
        // Sorting the (offset, size) pairs puts the fields in layout order, whatever order the
        // table holds them in.
        std::sort(spans.begin(), spans.end());
        long at = 0;
        // Each span must start where the previous one ended. Spans (0,4),(4,4) end at 8 with no
        // failure; (0,4),(6,2) reports a gap at 6, and (0,4),(2,2) an overlap.
        for (auto [offset, size] : spans) {
            EXPECT_EQ(offset, at) << "gap or overlap";
            // A zero size would not move the end forward, so two fields could share an offset
            // unnoticed.
            ASSERT_GT(size, 0);
            at = offset + size;
        }
        EXPECT_EQ(at, c.covered);
        EXPECT_LE(static_cast<size_t>(at), room);
        // After sorting, the indices must read 0, 1, 2, … with no repeat or skip, so each field in
        // a section has its own position.
        std::sort(indices.begin(), indices.end());
        for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], static_cast<int>(i));
    }
}

// Descriptors with members are either record lists (bits -1) or bit containers. For a list, member
// counts are bytes and must sum to the record size for its type. For a container, they are bits
// and must sum to its width, which must equal size × 8.
TEST(MfgSchema, ContainersAddUpToTheirWidthAndRecordsToTheirSize) {
    MfgFixture f;
    // Keyed by the descriptor's type string, which for lists ends in '*'.
    const std::map<std::string, int> recordSizes = {
        {"ELEMENT_IDENTITY_DEVICE*", 28},     {"POWER_SUPPLY_IDENTITY*", 64},
        {"COOLING_IDENTITY*", 68},            {"TEMP_SENSOR_IDENTITY*", 44},
        {"ELEMENT_IDENTITY_AUDIBLE_ALARM*", 24}, {"ELEMENT_IDENTITY_ENCLOSURE*", 28},
        {"ELEMENT_IDENTITY_ARRAY_DEVICE*", 28}, {"HAL_PHY_CONNECTOR_INFO*", 4}};
    int containers = 0, lists = 0;
    for (const auto& [key, d] : f.mfg.MfgFieldTable) {
        if (d.members.empty()) continue;
        int sum = 0;
        for (const auto& m : d.members) sum += m->count;
        if (d.bits == -1) {
            ++lists;
            // A list type missing from the map stops the whole test here.
            ASSERT_TRUE(recordSizes.count(d.type)) << key;
            EXPECT_EQ(sum, recordSizes.at(d.type)) << key;
            // Four-byte record fields are aligned.
            int offset = 0;
            for (const auto& m : d.members) {
                if (m->type == "U32") {
                    EXPECT_EQ(offset % 4, 0) << key << " " << m->name;
                }
                offset += m->count;
            }
        } else {
            ++containers;
            EXPECT_EQ(sum, d.bits) << key;
            EXPECT_EQ(d.size * 8, d.bits) << key;
        }
    }
    // There are exactly 8 list descriptors, the same number as the entries in recordSizes.
    EXPECT_EQ(lists, 8);
    // The sum is 45 bit containers in the whole table.
    EXPECT_EQ(containers, 2 + 1 + 6 + 3 + 2 + 3 * 10 + 1);
    // The key of the boot-control bit container ends in a dot. Its first member is the reserved
    // field, 19 bits wide.
    const auto& boot = f.mfg.MfgFieldTable.at("HAL_BOOT_RECORD.HAL_BootRecPage.bootRec.BootControl.u.Bits.");
    EXPECT_EQ(boot.members[0]->name, "Reserved_31_to_12");
    EXPECT_EQ(boot.members[0]->count, 19);
}

TEST(MfgSchema, KeysAreCaseSensitiveAndAFirstDefinitionStays) {
    MfgFixture f;
    auto& table = f.mfg.MfgFieldTable;
    EXPECT_EQ(table.count("MFG_CFG_PAGE_POLLING_INTERVAL.BasePollingInterval"), 1u);
    EXPECT_EQ(table.count("mfg_cfg_page_polling_interval.BasePollingInterval"), 0u);
    EXPECT_EQ(table.count("MFG_CFG_PAGE_POLLING_INTERVAL.basepollinginterval"), 0u);

    // Re-running InitMfgFieldTable must neither add entries nor replace existing ones. The index
    // set to 77 must survive the second pass.
    const size_t size = table.size();
    table.at("MFG_CFG_PAGE_POLLING_INTERVAL.BasePollingInterval").index = 77;
    f.mfg.InitMfgFieldTable();   // every key again
    EXPECT_EQ(table.size(), size);
    EXPECT_EQ(table.at("MFG_CFG_PAGE_POLLING_INTERVAL.BasePollingInterval").index, 77);

    // Element lists start unloaded; the phy connector list is fixed at 36 records.
    const MfgFieldDesc& device = table.at("MFG_CFG_PAGE_DEVICE.ElementIdentityHdr");
    // Before an image is loaded, an element list has no address and size -1, but it already has
    // its index (9).
    EXPECT_EQ(device.address, nullptr);
    EXPECT_EQ(device.size, -1);
    EXPECT_EQ(device.index, 9);
    const MfgFieldDesc& phy = table.at("HAL_PHY_CONNECTOR_INFO.PhyConnector");
    // The phy connector list starts after the page's 4-byte header. Its 144 bytes are 36 records
    // of 4 bytes, which together with the header give the 148 covered bytes checked above.
    EXPECT_EQ(phy.address, f.mfg.MfgImage.PhyConnectorInfo + 4);
    EXPECT_EQ(phy.size, 144);
    // A copy shares the member objects.
    MfgFieldDesc copy = device;
    // Members are held through shared pointers. A copied descriptor points at the same member
    // objects, so a change through one copy shows through the other.
    EXPECT_EQ(copy.members[0].get(), device.members[0].get());
}

TEST(MfgSchema, CommentBlocksAsGiven) {
    MfgFixture f;
    auto& t = f.mfg.MfgFieldTable;
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_POLLING_INTERVAL.PostInitWaitTime").comment,
                 "\n;Base polling interval for monitoring\n;The individual polling interval of each "
                 "element type will be multiple of this value.\n\n");
    // Two fields can carry one identical text; here both polling fields show the same block.
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_POLLING_INTERVAL.PostInitWaitTime").comment,
                 t.at("MFG_CFG_PAGE_POLLING_INTERVAL.BasePollingInterval").comment);
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_GPIO_CFG.Cfg.GpioGrp3Active.Dword.High").comment,
                 "\n;Active value of pins in GPIO Group3.Pins 32 - 35\n;Bit set to 1 indicates GPIO is "
                 "Active High\n;and 0 indicates that GPIO is Active Low.\n\n");
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_DEVICE.ElementIdentityHdr").comment,
                 "\n;Generic block for each element under Device element type.\n;Each block provides "
                 "information about configuration of every Device element\n");
    // A field with no text of its own has an empty string, not a null pointer.
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_PATTERN.Pat.DiskDrive.RqstHotSpare.Byte").comment, "");
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_DEVICE.ElementTypeInfo.Var1.NextPollFirstElement").comment, "");
    // The device record's text has the short block, the array device's the long one.
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_DEVICE.ElementIdentityHdr").members[0]->comment,
                 "\n;Descriptive text for the associated element\n\n");
    EXPECT_STREQ(t.at("MFG_CFG_PAGE_ARRAY_DEVICE.ElementIdentityHdr").members[0]->comment, MfgCommentE[33]);
    const auto& cooling = t.at("MFG_CFG_PAGE_COOLING.coolingDataBlock").members;
    // Cooling members 5 and 7 carry the same text.
    EXPECT_STREQ(cooling[5]->comment, cooling[7]->comment);   // Addr1 and I2cChannel
    // Header block: the first four texts are 73 characters with their line feed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::strlen(MfgHeaderBlock[i]), 73u) << i;
    // Entry 56 is a printf-style format with a two-digit hex version.
    EXPECT_STREQ(MfgHeaderBlock[56], "version=%02x\n");
    EXPECT_STREQ(MfgHeaderBlock[49], ";8)\tFor Cooling Element Threshold this should be maintained:-           \n");
}

TEST(MfgSchema, PageNames) {
    MfgFixture f;
    // The map holds 21 page names; the set below proves all 21 are distinct.
    EXPECT_EQ(f.mfg.MfgPageNames.size(), 21u);
    std::string name;
    f.mfg.GetMfgPageName(MFG_PAGE_POLLING_INTERVAL, name);
    EXPECT_EQ(name, "SES MFG Configuration Page Polling Interval");
    f.mfg.GetMfgPageName(MFG_PAGE_HAL_PHY_CONNECTOR_INFO, name);
    EXPECT_EQ(name, "HAL MFG Configuration Page PHY Connector Info Page");
    f.mfg.GetMfgPageName(MFG_PAGE_POWER_SUPPLY, name);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(name.rfind("SES MFG Configuration Page ", 0), 0u);
    EXPECT_NE(name.find("Power Supply"), std::string::npos);
    for (uint16_t id : {MFG_PAGE_SGPIO_CFG, MFG_PAGE_SGPIO_PATTERN, MFG_PAGE_SERIAL_NUMBER, uint16_t{0xFF01}}) {
        // The name is preset to "x" so the check proves that an unnamed or unknown id clears it,
        // rather than leaving it unchanged.
        name = "x";
        f.mfg.GetMfgPageName(id, name);
        EXPECT_EQ(name, "") << id;
    }
    // Distinct names for distinct pages.
    std::set<std::string> names;
    for (const auto& [id, n] : f.mfg.MfgPageNames) names.insert(n);
    EXPECT_EQ(names.size(), 21u);
}

}  // namespace
