// A core with a scripted user interface, a log window and a link onto a simulated expander
// with its flash part and I2C buses, on the virtual clock.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Expander.h"
#include "sim/I2cController.h"
#include "sim/NorFlash.h"
#include "sim/SeepromChip.h"
#include "src/device/FlashDriver.h"
#include "src/device/kalvexCore.h"
#include "support/ExpanderLink.h"
#include "support/ScriptedUi.h"

// A link in front of another that records every access.
class RecordingLink : public CIOConnection {
public:
    struct Access {
        char kind;   // 'r' dword read, 'w' dword write, 'b' byte read, 'B' byte write
        uint32_t address;
        uint32_t value;
        bool operator==(const Access&) const = default;
    };
    explicit RecordingLink(CIOConnection& inner) : inner_(inner) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override {
        if (failIf && failIf('r', a)) return Note({'r', a, 0}), 1;
        int st = inner_.ReadDword(a, v);
        Note({'r', a, *v});
        return st;
    }
    int WriteDword(uint32_t a, uint32_t v) override {
        Note({'w', a, v});
        if (failIf && failIf('w', a)) return failedWritesReach ? (inner_.WriteDword(a, v), 1) : 1;
        return inner_.WriteDword(a, v);
    }
    int ReadByte(uint32_t a, uint8_t* v) override {
        if (failIf && failIf('b', a)) return Note({'b', a, 0}), 1;
        int st = inner_.ReadByte(a, v);
        Note({'b', a, *v});
        return st;
    }
    int WriteByte(uint32_t a, uint8_t v) override {
        Note({'B', a, v});
        if (failIf && failIf('B', a)) return 1;
        return inner_.WriteByte(a, v);
    }
    int Open() override { return inner_.Open(); }
    void Close() override { inner_.Close(); }
    void ForgetEarlierReads() override { inner_.ForgetEarlierReads(); }

    // Byte writes as (flash offset, value), for accesses inside the flash window.
    std::vector<std::pair<uint32_t, uint8_t>> FlashWrites() const {
        std::vector<std::pair<uint32_t, uint8_t>> w;
        for (const Access& a : log)
            if (a.kind == 'B' && a.address >= FLASH_WINDOW_BASE && a.address < FLASH_WINDOW_BASE + 0x1000000)
                w.emplace_back(a.address - FLASH_WINDOW_BASE, uint8_t(a.value));
        return w;
    }

    std::vector<Access> log;
    bool keep = true;   // false: accesses are not kept in log
    // Accesses for which this returns true fail (status 1) without reaching the expander;
    // with failedWritesReach a dword write is carried out before it fails.
    std::function<bool(char kind, uint32_t address)> failIf;
    bool failedWritesReach = false;

private:
    void Note(const Access& a) {
        if (keep) log.push_back(a);
    }
    CIOConnection& inner_;
};

class DriverRig {
public:
    explicit DriverRig(uint8_t linkKind = LINK_EPP) : core(&ui) {
        auto r = std::make_unique<RecordingLink>(*link);
        rec = r.get();
        rec->keep = false;
        core.PtrConnHandle = std::move(r);
        core.LinkKind = linkKind;
        core.PtrTextCtrl = log;
        FlashSetConnection(rec);
        FlashLogCtrlRef = &core.PtrTextCtrl;
        FlashReady = false;   // as in a fresh process: no part identified yet
    }
    ~DriverRig() {
        FlashSetConnection(nullptr);
        FlashLogCtrlRef = nullptr;
        FlashWaitPollLimit = 0x400000;
    }

    std::shared_ptr<sim::NorFlash> AddFlash(const sim::NorFlashConfig& config) {
        flash = std::make_shared<sim::NorFlash>(config);
        expander.Map(FLASH_WINDOW_BASE, 0x01000000, flash);
        return flash;
    }

    // Bus 1 with the SEEPROM, bus 2 with nothing on it.
    void AddI2c(sim::SeepromChip::Options chipOptions = {}) {
        bus1 = std::make_shared<sim::I2cController>();
        bus2 = std::make_shared<sim::I2cController>();
        seeprom = std::make_shared<sim::SeepromChip>(chipOptions);
        bus1->Attach(sim::kSeepromAddress7, seeprom);
        expander.Map(sim::kI2cBus1Base, sim::kI2cBlockSize, bus1);
        expander.Map(sim::kI2cBus2Base, sim::kI2cBlockSize, bus2);
    }

    std::string Log() const { return log->Text(); }

    plat::VirtualClock clock;
    plat::ScopedClock scopedClock{&clock};
    sim::Expander expander;
    std::unique_ptr<ExpanderLink> ownLink = std::make_unique<ExpanderLink>(expander);
    ExpanderLink* link = ownLink.get();   // the expander side: counts and fails accesses
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    kalvexCore core;
    RecordingLink* rec = nullptr;         // the core's link, in front of link
    std::shared_ptr<sim::NorFlash> flash;
    std::shared_ptr<sim::I2cController> bus1, bus2;
    std::shared_ptr<sim::SeepromChip> seeprom;
};
