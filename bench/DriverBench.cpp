// Flash and SEEPROM transfers over the EPP link on the zero-latency bench: link accesses
// per byte and host CPU time per link access; a firmware download's link accesses per
// byte of its image. SEEPROM writes that meet a dead bus or link:
// virtual time from the fault to the reported failure, per link.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/FirmwareImages.h"
#include "sim/NorFlash.h"
#include "src/device/FirmwareImage.h"
#include "src/device/FlashDriver.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"
#include "support/TransferRig.h"

namespace {

// Counts the accesses that pass through to the link behind it.
class CountingLink : public CIOConnection {
public:
    explicit CountingLink(std::unique_ptr<CIOConnection> inner) : inner_(std::move(inner)) {}
    void SetAdapterHandle(const uint32_t* h) override { inner_->SetAdapterHandle(h); }
    void SetSasAddress(const uint8_t* a) override { inner_->SetSasAddress(a); }
    int ReadDword(uint32_t a, uint32_t* v) override { ++accesses; return inner_->ReadDword(a, v); }
    int WriteDword(uint32_t a, uint32_t v) override { ++accesses; return inner_->WriteDword(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override { ++accesses; return inner_->ReadByte(a, v); }
    int WriteByte(uint32_t a, uint8_t v) override { ++accesses; return inner_->WriteByte(a, v); }
    int Open() override { return inner_->Open(); }
    void Close() override { inner_->Close(); }
    uint64_t accesses = 0;

private:
    std::unique_ptr<CIOConnection> inner_;
};

struct EppRig {
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{[] {
        sim::BenchOptions o;
        o.serial = false;
        o.defaultDevices = false;
        return o;
    }()};
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    ScriptedUi ui;
    kalvexCore core{&ui};
    CountingLink* link = nullptr;

    // intel: the default flash's contents on a part of the Intel command set.
    explicit EppRig(bool intel = false) {
        if (intel) {
            auto part = std::make_shared<sim::NorFlash>(sim::NorFlashConfig::Intel2MB());
            part->Load(0, devices.flash->Contents(0, devices.flash->Size()));
            bench.expander().Map(FLASH_WINDOW_BASE, sim::kFlashWindowSize, part);
            devices.flash = part;
        }
        auto l = std::make_unique<CountingLink>(std::make_unique<parallelConnection>(0x378));
        link = l.get();
        core.PtrConnHandle = std::move(l);
        core.LinkKind = LINK_EPP;
        core.PtrTextCtrl = std::make_shared<MemoryTextWindow>();
        core.PtrConnHandle->Open();
        FlashSetConnection(link);
    }
    ~EppRig() { FlashSetConnection(nullptr); }
};

void SetCounters(benchmark::State& state, uint64_t accesses, uint64_t bytes) {
    state.counters["accesses_per_byte"] = double(accesses) / double(bytes);
    state.counters["cpu_per_access"] =
        benchmark::Counter(double(accesses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(bytes));
}

// Erase, program and read back flash region 2 (256 KB).
void BM_FlashWriteVerify256K(benchmark::State& state) {
    EppRig rig;
    if (FlashInit() != FLASH_OK) {
        state.SkipWithError("flash not identified");
        return;
    }
    const uint32_t size = 0x40000;
    std::vector<uint8_t> data(size), back(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + (i >> 9));
    uint64_t accesses = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t before = rig.link->accesses;
        if (FlashEraseRegion(2) != FLASH_OK || FlashWriteRegion(data.data(), 2, 0, size) != FLASH_OK ||
            FlashReadRegion(back.data(), 2, 0, size) != FLASH_OK || back != data) {
            state.SkipWithError("write or verify failed");
            return;
        }
        accesses += rig.link->accesses - before;
        bytes += size;
    }
    SetCounters(state, accesses, bytes);
}
BENCHMARK(BM_FlashWriteVerify256K)->Unit(benchmark::kMillisecond);

// A firmware download into the firmware region (halt, erase, program, read back, check,
// reset): link accesses per byte of the image. First argument 0: 96 KB of code; 1: the
// same code padded with erased bytes to the region's 256 KB. Second: 0 the AMD part, 1 a
// part of the Intel command set.
void BM_FirmwareDownload(benchmark::State& state) {
    const bool padded = state.range(0) != 0;
    const bool intel = state.range(1) != 0;
    state.SetLabel(std::string(padded ? "96 KB code, padded to 256 KB" : "96 KB code") + (intel ? ", Intel" : ", AMD"));
    EppRig rig(intel);
    TempFolder folder;
    sim::FirmwareImageOptions o;
    o.length = padded ? FIRMWARE_MAX_IMAGE : 0x18000;
    o.seed = 0x2107;
    std::vector<uint8_t> image = sim::BuildFirmwareImage(o);
    if (padded) {
        std::fill(image.begin() + 0x18000, image.end(), 0xFF);
        sim::BalanceFirmwareImage(image);
    }
    const std::string path = (folder.Path() / "fw.bin").string();
    folder.Write("fw.bin", std::string(image.begin(), image.end()));
    uint64_t accesses = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t before = rig.link->accesses;
        if (rig.core.DownloadImageToFlash(FLASH_FIRMWARE_BASE, path) != STATUS_OK) {
            state.SkipWithError("download failed");
            return;
        }
        accesses += rig.link->accesses - before;
        bytes += image.size();
        static_cast<MemoryTextWindow&>(*rig.core.PtrTextCtrl).Clear();
    }
    SetCounters(state, accesses, bytes);
}
BENCHMARK(BM_FirmwareDownload)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// Read this expander's SEEPROM image: boot record and option records.
void BM_SeepromImageRead(benchmark::State& state) {
    EppRig rig;
    uint64_t accesses = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t before = rig.link->accesses;
        int length = 0;
        if (rig.core.ReadSeepromImage(ImageBuffer, &length) != 0) {
            state.SkipWithError("SEEPROM read failed");
            return;
        }
        int streamLength = 0;
        rig.core.SerializeOptionRecords(&streamLength);
        accesses += rig.link->accesses - before;
        bytes += uint64_t(length + streamLength + 2);
        static_cast<MemoryTextWindow&>(*rig.core.PtrTextCtrl).Clear();
    }
    SetCounters(state, accesses, bytes);
}
BENCHMARK(BM_SeepromImageRead)->Unit(benchmark::kMillisecond);

// A Beginner write whose I2C bus (fault 0) or link (fault 1) goes dead at link access 400,
// in the write phase: virtual seconds from the fault to the reported failure, and of the
// whole handler. Each link access costs its link's time (see support/TransferRig.h).
void BM_SeepromDeadTimeToFailure(benchmark::State& state) {
    const uint8_t link = uint8_t(state.range(0));
    const TransferFault fault = state.range(1) == 0 ? TransferFault::BusDead : TransferFault::LinkDead;
    state.SetLabel(std::string(LinkName(link)) + (fault == TransferFault::BusDead ? ", bus dead" : ", link dead"));
    double fromFault = 0, total = 0;
    for (auto _ : state) {
        TransferRig rig(link);
        rig.StrikeAt(fault, 400);
        if (rig.core.WriteSeepromBeginner() == 0 || !rig.struck) {
            state.SkipWithError("the write did not meet the fault");
            return;
        }
        fromFault = double(rig.MsSinceStrike()) / 1000;
        total = double(rig.clock.NowMs()) / 1000;
    }
    state.counters["virtual_s_to_failure"] = fromFault;
    state.counters["virtual_s_handler"] = total;
}
BENCHMARK(BM_SeepromDeadTimeToFailure)
    ->ArgsProduct({{LINK_EPP, LINK_SERIAL, LINK_INBAND_SMP}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
