// The default flash's manufacturing region and event-log regions, walked by the format
// rules: headers, page lengths and checksums, entries, trailers and region states.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "EnclosureCdbs.h"
#include "platform/Clock.h"
#include "sim/DefaultDevices.h"
#include "sim/EventLogImages.h"
#include "sim/Expander.h"
#include "sim/MfgRegionImage.h"
#include "sim/NorFlash.h"
#include "sim/SeepromChip.h"
#include "sim/host/EnclosureTarget.h"

namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

struct DefaultRegions : ::testing::Test {
    sim::Expander expander;
    sim::DefaultDeviceSet set = sim::AttachDefaultDeviceSet(expander);
};

// The page length a page id must have, from its count bytes.
size_t ExpectedLength(uint16_t id, const std::vector<uint8_t>& page) {
    switch (id) {
    case sim::kMfgPagePollingInterval: return 8;
    case sim::kMfgPageGpioCfg: return 84;
    case sim::kMfgPageDiagnosticPages: return (page[4] + 5 + 3) / 4 * 4;
    case sim::kMfgPageElementTypes: return page[4] + 5u;
    case sim::kMfgPageDevice: return 32 + 28u * page[5];
    case sim::kMfgPageBootRecord: return 224;
    case sim::kMfgPageInquiryData: return 12;
    case sim::kMfgPageWatchdogTimer: return 12;
    default: return page.size();
    }
}

TEST_F(DefaultRegions, ManufacturingRegionIsAValidImage) {
    const std::vector<uint8_t> region = set.flash->Contents(0xC0000, 0x10000);
    ASSERT_EQ(std::vector<uint8_t>(region.begin(), region.begin() + 8),
              (std::vector<uint8_t>{0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01}));
    std::map<uint16_t, std::vector<uint8_t>> pages;
    std::vector<uint16_t> order;
    size_t at = 8;
    while (at < region.size() && region[at] == 0xF9) {
        ASSERT_LE(at + 8, region.size());
        EXPECT_EQ(region[at + 2], 0xFF);
        EXPECT_EQ(region[at + 3], 0xFF);
        const uint16_t length = Le16(region, at + 4);
        const uint16_t id = Le16(region, at + 6);
        ASSERT_GE(length, 4);
        ASSERT_LE(at + 4 + length, region.size());
        const std::vector<uint8_t> page(region.begin() + long(at + 4), region.begin() + long(at + 4 + length));
        unsigned sum = 0;
        for (uint8_t b : page) sum += b;
        EXPECT_EQ(region[at + 1], uint8_t(sum)) << std::hex << id;
        EXPECT_EQ(length, ExpectedLength(id, page)) << std::hex << id;
        pages[id] = page;
        order.push_back(id);
        at += 4 + length;
    }
    // The image ends where the erased flash begins.
    for (size_t i = at; i < region.size(); ++i) ASSERT_EQ(region[i], 0xFF) << i;
    EXPECT_EQ(order, (std::vector<uint16_t>{0x32, 0x33, 0x35, 0x36, 0x37, 0xFF00, 0xFF05, 0xFF07, 0xFF0E}));

    // Boot record: the 220 record bytes sum to 0; fields little-endian.
    const std::vector<uint8_t>& boot = pages.at(sim::kMfgPageBootRecord);
    unsigned sum = 0;
    for (size_t i = 4; i < 224; ++i) sum += boot[i];
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_EQ(Le32(boot, 4 + 4), 0x51234560u);   // ExpanderWwn.Word.High
    const std::vector<uint8_t> seeprom = sim::DefaultBootRecord(0);
    EXPECT_EQ(boot[4 + 217], seeprom[217]);
    EXPECT_EQ(boot[4 + 218], seeprom[218]);   // the option-records bit of BootControl

    // The serial number stands right-aligned in its 16-byte body.
    const std::vector<uint8_t>& serial = pages.at(sim::kMfgPageSerialNumber);
    EXPECT_EQ(std::string(serial.begin() + 4, serial.end()), "000000TLM0001234");
    // Element page: two device records behind the 32-byte fixed part.
    EXPECT_EQ(pages.at(sim::kMfgPageDevice)[5], 2);
}

// One region's entries in the decoder's order: the texts up to the first entry that is
// not of type 1-254; `end` tells what stopped the walk (0xFF end of log, 0 other type).
struct Walk {
    std::vector<std::pair<uint32_t, std::string>> entries;
    int end = -1;
    bool consistent = true;
};
Walk WalkRegion(const std::vector<uint8_t>& r) {
    Walk w;
    size_t at = r[14];
    while (at + 9 <= r.size()) {
        const uint32_t type = Le32(r, at + 4);
        if ((type & 0xFF) == 0xFF) {
            w.end = 0xFF;
            return w;
        }
        if (type < 1 || type > 254) {
            w.end = 0;
            return w;
        }
        const size_t size = 4u * (r[at + 8] & 0x3F) + 8;
        if (at + size > r.size() || r[at + size - 1] != r[at + 8]) {
            w.consistent = false;
            return w;
        }
        std::string text;
        for (size_t i = at + 9; i < at + size - 1 && r[i]; ++i) text += char(r[i]);
        w.entries.emplace_back(type, text);
        at += size;
    }
    return w;
}

TEST_F(DefaultRegions, EventLogRegionsAreCurrentAndOlderAndConsistent) {
    const std::vector<uint8_t> r6 = set.flash->Contents(0xF0000, 0x10000);
    const std::vector<uint8_t> r7 = set.flash->Contents(0x100000, 0x10000);
    for (const auto* r : {&r6, &r7}) {
        EXPECT_EQ(Le32(*r, 0), 0x74655065u);
        EXPECT_EQ((*r)[16], 2);
        EXPECT_EQ((*r)[17] & 0x01, 0);   // valid
        EXPECT_GE((*r)[14], 20);
    }
    EXPECT_EQ(r6[17] & 0x06, 0x06);   // region 6: current, in use
    EXPECT_EQ(r7[17] & 0x06, 0x04);   // region 7: older, in use

    const Walk w6 = WalkRegion(r6), w7 = WalkRegion(r7);
    EXPECT_TRUE(w6.consistent);
    EXPECT_TRUE(w7.consistent);
    EXPECT_EQ(w7.end, 0);      // closed: the display goes on with region 6
    EXPECT_EQ(w6.end, 0xFF);   // the newest entry is followed by erased flash
    std::map<uint32_t, int> types;
    for (const auto& e : w6.entries) ++types[e.first];
    for (const auto& e : w7.entries) ++types[e.first];
    for (uint32_t t = 1; t <= 6; ++t) EXPECT_GT(types[t], 0) << t;
    EXPECT_EQ(w7.entries.front().second, "POST: RAM test passed");
    EXPECT_EQ(w6.entries.back().second, "SES: temperature back to normal");
}

TEST(EventLogEntries, LengthCodeAndTrailer) {
    // "ABCDEFGHIJK" (11 characters and the zero byte) needs n = 4: 24 bytes.
    const std::vector<uint8_t> e = sim::EventLogEntryBytes({sim::kEventFault, "ABCDEFGHIJK", 7});
    ASSERT_EQ(e.size(), 24u);
    EXPECT_EQ(e[8], 4);
    EXPECT_EQ(e[23], 4);
    EXPECT_EQ(Le32(e, 4), 4u);
    EXPECT_EQ(e[9 + 11], 0);
    // The longest text fits the largest length code that keeps the size in a byte.
    const std::vector<uint8_t> longest = sim::EventLogEntryBytes({sim::kEventSes, std::string(300, 'x')});
    EXPECT_EQ(longest.size(), 252u);
    EXPECT_EQ(longest[8], 61);
    EXPECT_EQ(longest[250], 0);
}

TEST(MfgImageBuilder, ChecksumsAndSerialPage) {
    // A page whose bytes sum to 0x1FF has checksum 0xFF.
    std::vector<uint8_t> body(8, 0);
    const std::vector<uint8_t> page = sim::MfgPage(0x32, body);
    body[0] = uint8_t(0x1FF - 8 - 0x32 - 0xFF);   // header bytes 08 00 32 00
    body[1] = 0xFF;
    const std::vector<uint8_t> p = sim::MfgPage(0x32, {body[0], body[1], 0, 0});
    EXPECT_EQ(sim::MfgPageChecksum(p.data(), p.size()), 0xFF);
    const std::vector<uint8_t> image = sim::BuildMfgRegionImage({p});
    EXPECT_EQ(image.size(), 8u + 4 + 8);
    EXPECT_EQ(image[9], 0xFF);
    EXPECT_EQ(sim::MfgSerialNumberPage("ABC"), sim::MfgPage(0xFF0E, std::vector<uint8_t>{
        '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', 'A', 'B', 'C'}));
    (void)page;
}

// The regions reach the host through READ BUFFER buffers 3, 6 and 7.
TEST_F(DefaultRegions, RegionsReadInBand) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    sim::EnclosureTarget target(expander);
    struct { uint8_t id; uint32_t base; } cases[] = {{3, 0xC0000}, {6, 0xF0000}, {7, 0x100000}};
    for (const auto& c : cases) {
        enctest::Answer a = enctest::In(target, enctest::ReadBufferCdb(c.id, 0, 0x10000), 0x10000);
        ASSERT_EQ(a.status, 0) << int(c.id);
        EXPECT_EQ(a.data, set.flash->Contents(c.base, 0x10000)) << int(c.id);
    }
}

}  // namespace
