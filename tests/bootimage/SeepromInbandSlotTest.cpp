// Over the in-band SSP link an image goes into this expander's slot of the SEEPROM as over
// the other links: the vectors are read in band first, and an image longer than the slot
// is refused, with the same box and log line, before anything is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchCore.h"
#include "NexoLib/NexoLib.h"
#include "sim/Expander.h"
#include "sim/host/EnclosureTarget.h"
#include "sim/host/HostSystem.h"
#include "src/device/CInband.h"
#include "src/device/inBandOperations.h"
#include "support/LongSeepromImage.h"
#include "support/SelectedInbandCore.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t Changed(const Bytes& before, const Bytes& after) {
    size_t n = 0;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) n += before[i] != after[i];
    return n;
}

// A core whose Beginner page shows BootRecord as it stands.
class SspCore : public SelectedInbandCore {
public:
    using SelectedInbandCore::SelectedInbandCore;
    int BootImagePageToRecord() override {
        std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
        return 0;
    }
    void RefreshBootImagePage() override {}
};

// The default bench's expander behind the default host adapter, its enclosure target
// selected in the in-band tree.
struct SspBench {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    TempFolder folder;
    sim::Expander expander;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(expander);
    sim::DefaultHost host = sim::BuildDefaultHostSystem(expander);
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    SspCore core{&ui};
    CDevHandleTreeItem item;

    SspBench() {
        sim::InstallHostSystem(host.host);
        core.PtrTextCtrl = log;
        core.InitInbandAccess();
        core.PtrInbandConnection->Print = [](const std::string&) {};
        core.LinkKind = LINK_INBAND_SSP;
        core.UserMode = 2;
        EXPECT_TRUE(SelectTreeExpander(core, item));
    }
    ~SspBench() {
        NexoLibInit();
        sim::InstallHostSystem(nullptr);
    }
    SspBench(const SspBench&) = delete;
    SspBench& operator=(const SspBench&) = delete;

    Bytes Seeprom() const { return devices.seeprom->Contents(0, sim::kSeepromSize); }
    std::string Path(const std::string& name) const { return (folder.Path() / name).string(); }
    size_t WriteBuffers() const {
        size_t n = 0;
        for (const sim::EnclosureCommand& c : host.enclosure->Commands())
            n += !c.cdb.empty() && c.cdb[0] == sim::kOpWriteBuffer;
        return n;
    }

    // The pages hold image: its record in the cells and BootRecord, its option records in
    // the list.
    void Hold(const Bytes& image) {
        for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
            char cell[4];
            std::snprintf(cell, sizeof cell, "%02x", image[size_t(i)]);
            core.AdvancedCells[size_t(i)] = cell;
        }
        core.AdvancedImageShown = true;
        std::memcpy(core.BootRecord, image.data(), BOOT_RECORD_SIZE);
        core.ImageLength = int(image.size());
        OptionStreamReader fromImage = [&](uint8_t* to, uint32_t at, uint32_t n) {
            if (at + n > image.size()) return -1;
            std::memcpy(to, image.data() + at, n);
            return 0;
        };
        ASSERT_EQ(core.ReadOptionRecordsFrom(fromImage, BOOT_RECORD_SIZE, uint32_t(image.size())), 0);
    }
};

enum class Writer { Download, Advanced, Beginner };

int Write(SspBench& b, Writer w, const Bytes& image) {
    switch (w) {
    case Writer::Download:
        WriteBytes(b.Path("image.rxp"), image);
        b.ui.files = {b.Path("image.rxp")};
        return b.core.DownloadBinaryFileToSeeprom();
    case Writer::Advanced: b.Hold(image); return b.core.WriteSeepromAdvanced();
    case Writer::Beginner: b.Hold(image); return b.core.WriteSeepromBeginner();
    }
    return -1;
}

// This expander's slot with the default vectors: 64 up to the image at 2112.
TEST(SeepromInbandSlot, EveryWriterTakesTheSlotsLengthAndRefusesMore) {
    const struct {
        Writer writer;
        const char* name;
        const char* failedBox;
    } writers[] = {{Writer::Download, "download", "SEEPROM write failed..\n"},
                   {Writer::Advanced, "Advanced write", "Write to SEEPROM failed\n"},
                   {Writer::Beginner, "Beginner write", "Write to SEEPROM failed\n"}};
    for (const auto& w : writers) {
        for (size_t length : {size_t(2048), size_t(2049), size_t(2948)}) {
            SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(length) + " bytes");
            SspBench b;
            const Bytes image = LongSeepromImage(length);
            const Bytes before = b.Seeprom();
            b.host.enclosure->ClearCommands();

            const int result = Write(b, w.writer, image);
            const std::string log = b.log->Text();
            if (length == 2048) {
                EXPECT_EQ(result, 0) << log;
                Bytes expected = before;
                std::copy(image.begin(), image.end(), expected.begin() + 64);
                EXPECT_EQ(Changed(expected, b.Seeprom()), 0u);
                EXPECT_NE(log.find("Write image to SEEPROM completed successfully."), std::string::npos) << log;
                continue;
            }
            EXPECT_NE(result, 0);
            EXPECT_EQ(Changed(before, b.Seeprom()), 0u);
            EXPECT_EQ(b.WriteBuffers(), 0u);
            const std::string refusal = "Image of " + std::to_string(length) +
                                        " bytes does not fit in this Expander's SEEPROM space of 2048 bytes.\n";
            const std::vector<std::string> boxes = b.ui.BoxTexts();
            ASSERT_GE(boxes.size(), 2u);
            EXPECT_EQ(boxes[boxes.size() - 2], refusal);
            EXPECT_EQ(boxes.back(), w.failedBox);
            EXPECT_NE(log.find("ERROR: " + refusal), std::string::npos) << log;
            EXPECT_EQ(log.find("completed successfully"), std::string::npos) << log;
        }
    }
}

// The slot is the one the vectors give: with the next image at 576, 512 bytes.
TEST(SeepromInbandSlot, TheVectorsReadInBandSetTheSlot) {
    SspBench b;
    b.devices.seeprom->Load(0, {0x81, 0x89, 0xC1, 0xE1});
    const Bytes before = b.Seeprom();
    ASSERT_NE(Write(b, Writer::Download, LongSeepromImage(513)), 0);
    EXPECT_EQ(Changed(before, b.Seeprom()), 0u);
    EXPECT_EQ(b.ui.BoxTexts()[1], "Image of 513 bytes does not fit in this Expander's SEEPROM space of 512 bytes.\n");

    const Bytes image = LongSeepromImage(512);
    ASSERT_EQ(Write(b, Writer::Download, image), 0) << b.log->Text();
    EXPECT_EQ(b.devices.seeprom->Contents(64, 512), image);

    // Vectors that cannot be read leave no slot to write into.
    sim::EnclosureFault fault;
    fault.opcode = sim::kOpReadBuffer;
    fault.bufferId = sim::kBufferSeeprom;
    b.host.enclosure->ForceFault(fault);
    b.host.enclosure->ClearCommands();
    const Bytes written = b.Seeprom();
    EXPECT_NE(Write(b, Writer::Download, LongSeepromImage(300)), 0);
    EXPECT_EQ(Changed(written, b.Seeprom()), 0u);
    EXPECT_EQ(b.WriteBuffers(), 0u);
}

}  // namespace
