// A download whose file is longer than its flash region is refused before the processor is
// halted or the flash is touched, on every link, with both sizes in the box: the region
// keeps what it held. A file of exactly the region's size still goes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "sim/DefaultDevices.h"
#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/host/HostSystem.h"
#include "src/bootimage/beginnerPage.h"
#include "src/device/CInband.h"
#include "src/device/FirmwareImage.h"
#include "src/device/inBandOperations.h"
#include "src/device/kalvexCore.h"
#include "support/LinkRig.h"
#include "support/MfgFiles.h"
#include "support/ScriptedUi.h"
#include "support/SelectedInbandCore.h"
#include "support/TempFolder.h"
#include "support/TestNames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A valid firmware image of 1 KB, its rest erased up to size bytes.
Bytes FirmwareFile(size_t size) {
    sim::FirmwareImageOptions o;
    o.length = 0x400;
    o.seed = 5;
    o.version = {3, 2, 1, 0};
    Bytes image = sim::BuildFirmwareImage(o);
    image.resize(size, 0xFF);
    return image;
}

enum class Target { Mfg, Firmware, BootLoader };

std::string Refusal(size_t fileSize, uint32_t regionSize) {
    char text[160];
    std::snprintf(text, sizeof text, "Image of %zu bytes does not fit in this Expander's flash region of %u bytes.\n\n",
                  fileSize, unsigned(regionSize));
    return text;
}

// What a download did to the bench.
struct Seen {
    Bytes flashBefore, flashAfter;
    bool halted = false;         // the run-control register was written
    bool flashWritten = false;   // a write went into the flash window
    std::vector<std::string> boxes;
    std::string log;
    std::vector<int> endCodes;
};

void LookAtBus(const sim::Expander& e, Seen& seen) {
    for (const sim::BusAccess& a : e.Accesses()) {
        if (a.kind != sim::BusAccess::Write) continue;
        seen.halted |= a.address == sim::kArmRunControlReg;
        seen.flashWritten |= a.address >= sim::kFlashWindowBase && a.address - sim::kFlashWindowBase < sim::kFlashWindowSize;
    }
}

// The download of file into target over the EPP, serial or SMP link, answered Yes/OK.
Seen DownloadThroughTheWindow(uint8_t link, Target target, const Bytes& file) {
    LinkRig r(link);
    r.SmallFirmwareImages();
    sim::Expander& e = r.bench.expander();
    Seen seen;
    seen.flashBefore = r.Flash();
    e.ClearAccesses();
    WriteWholeFile(r.Path("image.bin"), file);
    r.ui.files = {r.Path("image.bin")};
    if (target == Target::Mfg) {
        r.ui.answers = {kx::BoxAnswer::Ok};
        if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
        r.core.DownloadMfg();
    } else {
        r.ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};   // the question, no reset after it
        if (r.Serial()) r.ui.answers.push_front(kx::BoxAnswer::Yes);
        r.core.DownloadFirmware(target == Target::BootLoader ? REGION_BOOT_LOADER : REGION_FIRMWARE);
    }
    seen.flashAfter = r.Flash();
    LookAtBus(e, seen);
    seen.boxes = r.ui.BoxTexts();
    seen.log = r.Log();
    seen.endCodes = r.core.endCodes;
    return seen;
}

// A core whose in-band tree has the bench's expander selected.
class InbandFitCore : public SelectedInbandCore {
public:
    using SelectedInbandCore::SelectedInbandCore;
    void EndProgram(int code) override { endCodes.push_back(code); }
    int AskMfgSerialNumber(const std::string&, int, std::string& serial) override {
        serial = "AB";
        return 0;
    }
    std::vector<int> endCodes;
};

// The same over the in-band SSP link, to the expander's enclosure target on the bench; the
// commands the target was sent are counted as flash writes when one is a WRITE BUFFER.
Seen DownloadInband(Target target, const Bytes& file) {
    TempFolder folder;
    ScriptedUi ui;
    InbandFitCore core{&ui};
    core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
    sim::Expander expander;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);
    sim::DefaultHost host = sim::BuildDefaultHostSystem(expander);
    sim::InstallHostSystem(host.host);
    core.InitInbandAccess();
    core.PtrInbandConnection->Print = [](const std::string&) {};
    core.LinkKind = LINK_INBAND_SSP;
    Seen seen;
    CDevHandleTreeItem item;
    EXPECT_TRUE(SelectTreeExpander(core, item));
    seen.flashBefore = devices.flash->Contents(0, devices.flash->Size());
    host.enclosure->ClearCommands();
    expander.ClearAccesses();
    const std::string path = (folder.Path() / "image.bin").string();
    WriteWholeFile(path, file);
    ui.files = {path};
    if (target == Target::Mfg) {
        ui.answers = {kx::BoxAnswer::Ok};
        core.DownloadMfg();
    } else {
        ui.answers = {kx::BoxAnswer::Yes, kx::BoxAnswer::No};
        core.DownloadFirmware("");
    }
    seen.flashAfter = devices.flash->Contents(0, devices.flash->Size());
    LookAtBus(expander, seen);
    for (const sim::EnclosureCommand& c : host.enclosure->Commands())
        seen.flashWritten |= !c.cdb.empty() && c.cdb[0] == sim::kOpWriteBuffer;
    seen.boxes = ui.BoxTexts();
    seen.log = static_cast<MemoryTextWindow&>(*core.PtrTextCtrl).Text();
    seen.endCodes = core.endCodes;
    NexoLibInit();
    sim::InstallHostSystem(nullptr);
    return seen;
}

struct FitCase {
    const char* name;
    uint8_t link;
    Target target;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class RegionFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(RegionFit, AFileLongerThanItsRegionLeavesTheRegionAsItWas) {
    const FitCase& c = GetParam();
    const bool mfg = c.target == Target::Mfg;
    const uint32_t regionSize = mfg ? 0x10000 : 0x40000;
    const Bytes file = mfg ? MfgFileWithSerialPage(regionSize + 0x400) : FirmwareFile(regionSize + 0x400);
    const Seen seen = c.link == LINK_INBAND_SSP ? DownloadInband(c.target, file)
                                                : DownloadThroughTheWindow(c.link, c.target, file);
    EXPECT_TRUE(seen.flashAfter == seen.flashBefore) << "the flash changed";
    EXPECT_FALSE(seen.halted);
    EXPECT_FALSE(seen.flashWritten);
    EXPECT_TRUE(seen.endCodes.empty());
    const std::string refusal = Refusal(file.size(), regionSize);
    ASSERT_FALSE(seen.boxes.empty());
    EXPECT_EQ(seen.boxes.back(), refusal);
    EXPECT_EQ(std::count(seen.boxes.begin(), seen.boxes.end(), refusal), 1);
    EXPECT_NE(seen.log.find("ERROR: " + refusal), std::string::npos) << seen.log;
    EXPECT_NE(seen.log.find(mfg ? "MFG Image Download failed" : " Firmware Download failed"), std::string::npos)
        << seen.log;
    EXPECT_EQ(seen.log.find("Erasing flash region"), std::string::npos) << seen.log;
}

INSTANTIATE_TEST_SUITE_P(
    Links, RegionFit,
    ::testing::Values(FitCase{"EPP mfg", LINK_EPP, Target::Mfg},
                      FitCase{"EPP firmware", LINK_EPP, Target::Firmware},
                      FitCase{"EPP boot loader", LINK_EPP, Target::BootLoader},
                      FitCase{"serial mfg", LINK_SERIAL, Target::Mfg},
                      FitCase{"serial firmware", LINK_SERIAL, Target::Firmware},
                      FitCase{"serial boot loader", LINK_SERIAL, Target::BootLoader},
                      FitCase{"SMP mfg", LINK_INBAND_SMP, Target::Mfg},
                      FitCase{"SMP firmware", LINK_INBAND_SMP, Target::Firmware},
                      FitCase{"SMP boot loader", LINK_INBAND_SMP, Target::BootLoader},
                      // In band the region choice does not exist: firmware goes to the backup region.
                      FitCase{"in band mfg", LINK_INBAND_SSP, Target::Mfg},
                      FitCase{"in band firmware", LINK_INBAND_SSP, Target::Firmware}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return CamelName(info.param.name); });

// The boundary: a manufacturing image of exactly the region's size is written whole.
TEST(RegionFitEdge, AnImageOfTheRegionsSizeIsWritten) {
    const Bytes file = MfgFileWithSerialPage(0x10000);
    const Seen seen = DownloadThroughTheWindow(LINK_EPP, Target::Mfg, file);
    EXPECT_NE(seen.log.find(" Download MFG page operation Completed"), std::string::npos) << seen.log;
    // The serial number "AB" at the end of the page body, and the page's sum after it.
    Bytes expected = file;
    const size_t end = MfgFileWithSerialPage().size();
    expected[end - 2] = 'A';
    expected[end - 1] = 'B';
    expected[end - 11] = uint8_t(expected[end - 11] - '0' - '0' + 'A' + 'B');
    const auto region = seen.flashAfter.begin() + FLASH_MFG_BASE;
    EXPECT_TRUE(Bytes(region, region + 0x10000) == expected);
}

// A base that names no region takes no file and touches nothing; the refusal says so in a
// box and the log, as the other refusals do.
TEST(RegionFitEdge, ABaseOfNoRegionIsRefused) {
    LinkRig r(LINK_EPP);
    WriteWholeFile(r.Path("image.bin"), FirmwareFile(0x400));
    r.bench.expander().ClearAccesses();
    EXPECT_EQ(r.core.DownloadImageToFlash(0x12345, r.Path("image.bin")), -1);
    Seen seen;
    LookAtBus(r.bench.expander(), seen);
    EXPECT_FALSE(seen.halted);
    EXPECT_FALSE(seen.flashWritten);
    const std::string refusal = "Flash offset 0x12345 is the base of no flash region.\n\n";
    EXPECT_EQ(r.ui.BoxTexts(), std::vector<std::string>{refusal});
    ASSERT_FALSE(r.ui.boxes.empty());
    EXPECT_EQ(r.ui.boxes[0].icon, kx::BoxIcon::Error);
    EXPECT_EQ(r.Log().rfind("ERROR: " + refusal, 0), 0u) << r.Log();
}

}  // namespace
