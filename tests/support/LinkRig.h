// The default bench on the virtual clock, reached by a core over the EPP bridge, the
// serial console (answered in the caller's thread) or SMP through the default host
// adapter, with its flash driver on the same link; for operations run whole, in one thread.
// EPP and SMP accesses cost their link's time (TimedLink), the serial link makes its own
// pauses.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "sim/host/HostSystem.h"
#include "src/device/FirmwareImage.h"
#include "src/device/FlashDriver.h"
#include "src/device/SMPConnection.h"
#include "src/device/SerialConnection.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "src/device/smpTree.h"
#include "support/ConsolePort.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"
#include "support/TransferRig.h"

// Virtual time for one thread: a pause lets no other thread run (there is none to wait
// for: the console answers in the caller's thread), which spares a system call a pause.
// beforeSleep, when set, runs at the start of every pause (a test's look at the bench).
class OneThreadClock : public plat::VirtualClock {
public:
    void Sleep(uint32_t ms) override {
        if (beforeSleep) beforeSleep();
        Advance(ms);
    }
    std::function<void()> beforeSleep;
};

// A core that records a program end instead of making it, whose SMP tree selects the
// default expander, and whose serial-number dialog answers "AB".
class LinkRigCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    void EndProgram(int code) override { endCodes.push_back(code); }
    const CHandleTreeItem* SelectedSmpExpander() override { return smpItem; }
    int AskMfgSerialNumber(const std::string&, int, std::string& serial) override {
        serial = "AB";
        return 0;
    }
    std::vector<int> endCodes;
    const CHandleTreeItem* smpItem = nullptr;
};

struct LinkRig {
    OneThreadClock clock;
    plat::ScopedClock useClock{&clock};
    TempFolder folder;
    sim::Bench bench;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    sim::DefaultHost host;
    SmpTree tree;
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    std::shared_ptr<MemoryTextWindow> result = std::make_shared<MemoryTextWindow>();
    LinkRigCore core{&ui};

    static sim::BenchOptions Options(uint8_t kind) {
        sim::BenchOptions o;
        o.defaultDevices = false;   // attached above, so that the rig holds the devices
        o.serial = kind == LINK_SERIAL;
        o.comName = "";             // reached through ConsolePort
        return o;
    }

    explicit LinkRig(uint8_t kind) : bench(Options(kind)) {
        core.PtrTextCtrl = log;
        core.PtrResult = result;
        core.LinkKind = kind;
        if (kind == LINK_EPP) {
            core.PtrConnHandle = std::make_unique<TimedLink>(std::make_unique<parallelConnection>(0x378), 50);
        } else if (kind == LINK_SERIAL) {
            core.PtrConnHandle =
                std::make_unique<SerialConnection>("COM1", &ui, std::make_unique<ConsolePort>(*bench.console()));
        } else {
            host = sim::BuildDefaultHostSystem(bench.expander());
            sim::InstallHostSystem(host.host);
            uint16_t cursor = 0;
            if (DiscoverSmpTree(tree, cursor) == 0 && tree.Selected >= 0)
                core.smpItem = &tree.Nodes[size_t(tree.Selected)].Item;
            core.PtrConnHandle = std::make_unique<TimedLink>(std::make_unique<SMPConnection>(&ui), 1000);
        }
        core.PtrConnHandle->Open();
        FlashSetConnection(core.PtrConnHandle.get());
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;
    }
    ~LinkRig() {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
        if (host.host) {
            NexoLibInit();
            sim::InstallHostSystem(nullptr);
        }
    }
    LinkRig(const LinkRig&) = delete;
    LinkRig& operator=(const LinkRig&) = delete;

    // Firmware images of 4 KB in the boot-loader, current and backup regions (the default
    // ones take minutes to read over the console), the rest of each region erased.
    void SmallFirmwareImages() {
        for (uint32_t base : {FLASH_BOOT_LOADER_BASE, FLASH_CURRENT_FIRMWARE_BASE, FLASH_FIRMWARE_BASE}) {
            sim::FirmwareImageOptions o;
            o.length = 0x1000;
            o.seed = base + 3;
            o.version = {2, uint8_t(base >> 16), 0, 7};
            std::vector<uint8_t> region = sim::BuildFirmwareImage(o);
            region.resize(0x40000, 0xFF);
            devices.flash->Load(base, region);
        }
    }

    // The flash's contents on a part of the Intel command set, in its place.
    void UseIntelPart() {
        auto intel = std::make_shared<sim::NorFlash>(sim::NorFlashConfig::Intel2MB());
        intel->Load(0, devices.flash->Contents(0, devices.flash->Size()));
        bench.expander().Map(FLASH_WINDOW_BASE, sim::kFlashWindowSize, intel);
        devices.flash = intel;
    }

    std::string Log() const { return log->Text(); }
    std::string Path(const char* name) const { return (folder.Path() / name).string(); }
    bool Serial() const { return core.LinkKind == LINK_SERIAL; }
    std::vector<uint8_t> Flash() const { return devices.flash->Contents(0, devices.flash->Size()); }
    // Dwords of the expander's bus, read straight off it.
    std::vector<uint32_t> Dwords(uint32_t address, uint32_t count) {
        std::vector<uint32_t> v(count);
        for (uint32_t i = 0; i < count; ++i) bench.expander().Read32(address + 4 * i, v[i]);
        return v;
    }
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
