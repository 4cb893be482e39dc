// A manufacturing region uploaded to a file and downloaded back, as a user would on the
// bench: the region comes back byte for byte, the serial number the user enters in place
// of the old one. An uploaded file holds the whole region, its unused rest erased (0xFF).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/MfgRegionImage.h"
#include "sim/NorFlash.h"
#include "src/device/kalvexCore.h"
#include "support/LinkRig.h"
#include "support/TestNames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pages = std::vector<Bytes>;

Bytes Polling() { return sim::MfgPage(sim::kMfgPagePollingInterval, {30, 0, 100, 0}); }
Bytes Inquiry() { return sim::MfgPage(sim::kMfgPageInquiryData, {0x0D, 0x00, 0x05, 0x02, 31, 0x00, 0x00, 0x02}); }
Bytes Watchdog() { return sim::MfgPage(sim::kMfgPageWatchdogTimer, {0xE7, 0x03, 0, 0, 0x88, 0x13, 0, 0}); }
Bytes Serial(const std::string& s) { return sim::MfgSerialNumberPage(s); }

// The region as the flash holds it: the records, then erased bytes to the region's end.
Bytes Region(const Pages& pages) {
    Bytes region = sim::BuildMfgRegionImage(pages);
    region.resize(sim::kMfgRegionFlashSize, 0xFF);
    return region;
}

struct TripCase {
    const char* name;
    uint8_t link;
    Pages before, after;   // the region's pages before the upload and after the download
};

void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }

class MfgRegionRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(MfgRegionRoundTrip, UploadedRegionDownloadsBackWhole) {
    const TripCase& c = GetParam();
    LinkRig r(c.link);
    const Bytes before = Region(c.before);
    r.devices.flash->Load(sim::kMfgRegionFlashBase, before);

    r.ui.files = {r.Path("mfg-up.bin")};
    r.core.UploadMfg();
    ASSERT_NE(r.Log().find("Uploading MFG Image Successful"), std::string::npos) << r.Log();
    ASSERT_TRUE(ReadWholeFile(r.Path("mfg-up.bin")) == before) << "the upload is not the region";

    r.log->Clear();
    r.ui.boxes.clear();
    r.ui.files = {r.Path("mfg-up.bin")};
    r.core.DownloadMfg();   // every question answered OK; the serial number entered is "AB"
    EXPECT_NE(r.Log().find(" Download MFG page operation Completed"), std::string::npos) << r.Log();
    EXPECT_EQ(r.Log().find("Invalid MFG Image"), std::string::npos) << r.Log();
    const std::string question = "Write " + r.Path("mfg-up.bin") + " to flash manufacturing region... Continue ?";
    EXPECT_EQ(r.ui.BoxTexts(), std::vector<std::string>{question});
    EXPECT_TRUE(r.devices.flash->Contents(sim::kMfgRegionFlashBase, sim::kMfgRegionFlashSize) == Region(c.after))
        << "the region did not come back";
    EXPECT_TRUE(r.core.endCodes.empty());
}

const Pages kNoSerial = {Polling(), Inquiry(), Watchdog()};

INSTANTIATE_TEST_SUITE_P(
    Regions, MfgRegionRoundTrip,
    ::testing::Values(
        TripCase{"EPP no serial page", LINK_EPP, kNoSerial, kNoSerial},
        TripCase{"EPP header alone", LINK_EPP, {}, {}},
        TripCase{"EPP serial page last", LINK_EPP, {Polling(), Inquiry(), Serial("TLM0001234")},
                 {Polling(), Inquiry(), Serial("TLM00012AB")}},
        TripCase{"EPP serial page before others", LINK_EPP, {Polling(), Serial("TLM0001234"), Watchdog()},
                 {Polling(), Serial("TLM00012AB"), Watchdog()}},
        TripCase{"SMP no serial page", LINK_INBAND_SMP, kNoSerial, kNoSerial},
        TripCase{"SMP serial page last", LINK_INBAND_SMP, {Polling(), Watchdog(), Serial("TLM0001234")},
                 {Polling(), Watchdog(), Serial("TLM00012AB")}}),
    [](const ::testing::TestParamInfo<TripCase>& info) { return CamelName(info.param.name); });

}  // namespace
