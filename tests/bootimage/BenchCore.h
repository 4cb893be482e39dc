// A core on the EPP link to the default bench's expander, on the virtual clock, with a
// scripted user interface, a log window and the bench's devices at hand.
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/SeepromChip.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

inline sim::BenchOptions EppOnlyBench() {
    sim::BenchOptions o;
    o.defaultDevices = false;   // attached below, so that the test holds the devices
    o.serial = false;
    return o;
}

// A core whose Beginner page shows BootRecord as it stands.
class PageCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    int BootImagePageToRecord() override {
        ++pageReads;
        if (pageResult != 0) return pageResult;
        std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
        return 0;
    }
    void RefreshBootImagePage() override { ++refreshes; }
    int pageReads = 0;
    int pageResult = 0;
    int refreshes = 0;
};

struct BenchCore {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{EppOnlyBench()};
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    PageCore core{&ui};
    TempFolder folder;

    BenchCore() {
        core.PtrTextCtrl = log;
        core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
        core.LinkKind = LINK_EPP;
        core.PtrConnHandle->Open();
        core.BuildBootFieldTable();
    }

    std::string Log() const { return log->Text(); }
    std::string Path(const std::string& name) const { return (folder.Path() / name).string(); }
    // This expander's image in the SEEPROM (ISTWI address 0: base 64).
    std::vector<uint8_t> SeepromImage(uint32_t count) const { return devices.seeprom->Contents(64, count); }
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// The golden files beside the tests.
inline std::string GoldenPath(const std::string& name) {
    return (std::filesystem::path(__FILE__).parent_path() / "golden" / name).string();
}
