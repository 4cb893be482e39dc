// The operations of tests/device/ConsoleCheckTest.cpp that read too long over the console
// for a quick test: the uploads (256 KB of firmware region, the 64 KB manufacturing region)
// and the event log (two 64 KB regions). The bus stops answering a little before the end
// of what they read, too few values for the link to notice, and answers again once the
// link check would have read the reset vector: the operation reports its failure, where
// it would take all ones as the expander's.
#include <gtest/gtest.h>

#include <vector>

#include "sim/FirmwareImages.h"
#include "src/app/EventLogHandler.h"
#include "src/app/eventLogRetrieval.h"
#include "src/app/flashMaintenance.h"
#include "src/bootimage/beginnerPage.h"
#include "support/LateStop.h"

namespace {

std::vector<LateStop> LongReads() {
    const uint32_t flash = FLASH_WINDOW_BASE;
    const uint32_t firmwareEnd = flash + FLASH_FIRMWARE_BASE + FIRMWARE_MAX_IMAGE;
    const uint32_t mfgEnd = flash + FLASH_MFG_BASE + MFG_REGION_SIZE;
    const uint32_t log1End = flash + EVENT_LOG_FLASH_BASE1 + EVENT_LOG_REGION_SIZE;
    const uint32_t log2End = flash + EVENT_LOG_FLASH_BASE2 + EVENT_LOG_REGION_SIZE;
    auto upload = [](LinkRig& r, const char* file) {
        r.ui.answers = {kx::BoxAnswer::Yes};   // the serial warning
        r.ui.files = {r.Path(file)};
    };
    auto eventLog = [](LinkRig& r) {
        EventTypeSelection all;
        all.All = true;
        r.core.RetrieveEventLog(all);
        return LateStopLogHas(r.Log(), "Read operation failed in log region");
    };
    return {
        // An image as long as the region: the file takes the region's end too.
        {"firmware upload", firmwareEnd - 16, 1, 16, nullptr,
         [=](LinkRig& r) {
             sim::FirmwareImageOptions o;
             o.length = FIRMWARE_MAX_IMAGE;
             r.devices.flash->Load(FLASH_FIRMWARE_BASE, sim::BuildFirmwareImage(o));
             EndWithData(r, firmwareEnd);
             upload(r, "fw.bin");
         },
         [](LinkRig& r) {
             r.core.UploadFirmware(REGION_FIRMWARE);
             return !LateStopLogHas(r.Log(), "Uploaded Firmware Successfully");
         }},
        {"manufacturing-region upload", mfgEnd - 16, 1, 16, nullptr,
         [=](LinkRig& r) {
             FillWithData(r, mfgEnd - MFG_REGION_SIZE, mfgEnd);
             upload(r, "mfg.bin");
         },
         [](LinkRig& r) {
             r.core.UploadMfg();
             return !LateStopLogHas(r.Log(), "Uploading MFG Image Successful");
         }},
        // The bus answers again for the second region.
        {"event log, first region", log1End - 16, 1, 16, nullptr, [=](LinkRig& r) { EndWithData(r, log1End); },
         eventLog},
        {"event log, second region", log2End - 16, 1, 16, nullptr, [=](LinkRig& r) { EndWithData(r, log2End); },
         eventLog},
    };
}

class LongReadOverTheConsole : public ::testing::TestWithParam<LateStop> {};

TEST_P(LongReadOverTheConsole, TheCheckBeforeTheResultFailsTheOperation) { ExpectTheCheckFailsIt(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Operations, LongReadOverTheConsole, ::testing::ValuesIn(LongReads()), LateStopName);

}  // namespace
