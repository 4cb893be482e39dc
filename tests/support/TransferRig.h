// A core on the default expander over one of its links (EPP bridge, serial console, SMP
// through the default host adapter), on the virtual clock, with faults that strike at a
// given link access: the I2C bus or the link goes dead, or glitches once.
//
// Each link access costs its link's time: the serial link makes its own pauses (15 ms a
// console command, the console answering at once); an EPP access is charged 50 us (16
// port cycles and their status reads), an SMP access 1 ms (one request through the host
// adapter).
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NexoLib/NexoLib.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/I2cController.h"
#include "sim/SeepromChip.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/device/SMPConnection.h"
#include "src/device/Seeprom.h"
#include "src/device/SerialConnection.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "src/device/smpTree.h"
#include "support/ConsolePort.h"
#include "support/ScriptedUi.h"

// A link in front of another: charges each access its time on the clock, counts the
// accesses, runs a hook at the k-th one and another when bus 1's controller is reset.
class TimedLink : public CIOConnection {
public:
    TimedLink(std::unique_ptr<CIOConnection> inner, uint32_t costUs) : inner_(std::move(inner)), costUs_(costUs) {}
    void SetAdapterHandle(const uint32_t* h) override { inner_->SetAdapterHandle(h); }
    void SetSasAddress(const uint8_t* a) override { inner_->SetSasAddress(a); }
    int ReadDword(uint32_t a, uint32_t* v) override { return Step(), inner_->ReadDword(a, v); }
    int WriteDword(uint32_t a, uint32_t v) override {
        Step();
        if (a == I2C_BUS1_BASE + I2C_REG_RESET && (v & 1) && onControllerReset) {
            auto hook = std::move(onControllerReset);
            onControllerReset = nullptr;
            hook();
        }
        return inner_->WriteDword(a, v);
    }
    int ReadByte(uint32_t a, uint8_t* v) override { return Step(), inner_->ReadByte(a, v); }
    int WriteByte(uint32_t a, uint8_t v) override { return Step(), inner_->WriteByte(a, v); }
    int Open() override { return inner_->Open(); }
    void Close() override { inner_->Close(); }
    void ForgetEarlierReads() override { inner_->ForgetEarlierReads(); }

    uint64_t accesses = 0;
    uint64_t hookAt = 0;              // 1-based access that runs hook (0: none)
    std::function<void()> hook;
    std::function<void()> onControllerReset;

private:
    void Step() {
        if (++accesses == hookAt && hook) hook();
        owedUs_ += costUs_;
        if (owedUs_ >= 1000) {
            plat::Sleep(owedUs_ / 1000);
            owedUs_ %= 1000;
        }
    }
    std::unique_ptr<CIOConnection> inner_;
    uint32_t costUs_;
    uint32_t owedUs_ = 0;
};

enum class TransferFault {
    BusDead,          // the controller answers, its transactions never end
    LinkDead,         // nothing answers on the link any more
    BusHangsOnce,     // the transactions hang until the controller is next reset
    OneLinkFailure,   // one access gets no answer
};

// A core whose Beginner page holds the default boot record, and whose SMP tree selects
// the default expander.
class TransferCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    int BootImagePageToRecord() override {
        std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
        return 0;
    }
    void RefreshBootImagePage() override {}
    const CHandleTreeItem* SelectedSmpExpander() override { return smpItem; }
    const CHandleTreeItem* smpItem = nullptr;
};

struct TransferRig {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench;
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    sim::DefaultHost host;
    SmpTree tree;
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    TransferCore core{&ui};
    TimedLink* link = nullptr;
    bool struck = false;
    uint64_t struckAtMs = 0;

    static sim::BenchOptions Options(uint8_t kind) {
        sim::BenchOptions o;
        o.defaultDevices = false;   // attached above, so that the rig holds the devices
        o.serial = kind == LINK_SERIAL;
        o.comName = "";             // reached through ConsolePort, not listed
        return o;
    }

    explicit TransferRig(uint8_t kind) : bench(Options(kind)) {
        core.PtrTextCtrl = log;
        core.LinkKind = kind;
        std::unique_ptr<CIOConnection> inner;
        uint32_t costUs = 0;
        if (kind == LINK_EPP) {
            inner = std::make_unique<parallelConnection>(0x378);
            costUs = 50;
        } else if (kind == LINK_SERIAL) {
            inner = std::make_unique<SerialConnection>("COM1", &ui, std::make_unique<ConsolePort>(*bench.console()));
        } else {
            host = sim::BuildDefaultHostSystem(bench.expander());
            sim::InstallHostSystem(host.host);
            uint16_t cursor = 0;
            if (DiscoverSmpTree(tree, cursor) == 0 && tree.Selected >= 0)
                core.smpItem = &tree.Nodes[size_t(tree.Selected)].Item;
            inner = std::make_unique<SMPConnection>(&ui);
            costUs = 1000;
        }
        auto timed = std::make_unique<TimedLink>(std::move(inner), costUs);
        link = timed.get();
        core.PtrConnHandle = std::move(timed);
        core.PtrConnHandle->Open();
        const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
        std::memcpy(core.BootRecord, record.data(), BOOT_RECORD_SIZE);
        core.ImageLength = BOOT_RECORD_SIZE;   // as after a read
    }
    ~TransferRig() {
        if (host.host) {
            NexoLibInit();
            sim::InstallHostSystem(nullptr);
        }
    }
    TransferRig(const TransferRig&) = delete;
    TransferRig& operator=(const TransferRig&) = delete;

    // The fault strikes at the given link access (1-based), counted from now.
    void StrikeAt(TransferFault fault, uint64_t access) {
        link->hookAt = link->accesses + access;
        link->hook = [this, fault] { Strike(fault); };
    }

    void Strike(TransferFault fault) {
        struck = true;
        struckAtMs = clock.NowMs();
        const uint8_t kind = core.LinkKind;
        switch (fault) {
        case TransferFault::BusHangsOnce:
            link->onControllerReset = [this] { devices.i2c[0]->SetNeverFinishes(false); };
            [[fallthrough]];
        case TransferFault::BusDead: devices.i2c[0]->SetNeverFinishes(true); break;
        case TransferFault::LinkDead:
            if (kind == LINK_EPP) bench.epp()->SetNoExpander(true);
            else if (kind == LINK_SERIAL) bench.console()->SetDead(true);
            else host.smp->ForceConnectionStatus(kSmpConnectionRejected);
            break;
        case TransferFault::OneLinkFailure:
            if (kind == LINK_EPP) bench.epp()->TimeOutAtCycle(1);
            // The link resends ten times before it gives an access up.
            else if (kind == LINK_SERIAL) bench.console()->SetReplyFault(sim::SerialConsole::ReplyFault::Drop, 11);
            else host.smp->ForceConnectionStatus(kSmpConnectionRejected, 1);
            break;
        }
    }

    // Virtual time since the fault struck.
    uint64_t MsSinceStrike() { return struck ? clock.NowMs() - struckAtMs : 0; }

    std::string Log() const { return log->Text(); }
    // This expander's image in the SEEPROM (ISTWI address 0: base 64).
    std::vector<uint8_t> SeepromImage(uint32_t count) const { return devices.seeprom->Contents(64, count); }

    static constexpr uint8_t kSmpConnectionRejected = 0x04;
};

inline const char* LinkName(uint8_t kind) {
    switch (kind) {
    case LINK_EPP: return "EPP";
    case LINK_SERIAL: return "serial";
    case LINK_INBAND_SMP: return "SMP";
    default: return "other";
    }
}
