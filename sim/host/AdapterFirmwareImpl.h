// Inside of AdapterFirmware, shared by its request handlers.
#pragma once
#include <mutex>

#include "sim/host/AdapterFirmware.h"
#include "sim/host/ScsiUnit.h"

namespace sim {

struct AdapterFirmware::Impl {
    explicit Impl(const AdapterIdentity& id) : identity(id), phys(id.numPhys) {}

    AdapterIdentity identity;
    mutable std::mutex mutex;
    std::vector<AdapterPhy> phys;
    std::vector<SasExpander> expanders;   // ascending handles
    std::vector<SasDevice> devices;       // ascending handles
    std::vector<RaidVolume> volumes;
    std::vector<RaidPhysDisk> physDisks;
    struct HotSpare { uint8_t number; uint8_t pool; };
    std::vector<HotSpare> hotSpares;
    uint16_t nextHandle = 0;              // set from the phy count
    std::vector<uint8_t> firmwareImage;
    struct Unit { uint8_t bus, target; std::shared_ptr<ScsiUnit> unit; };
    std::vector<Unit> units;

    // Switches.
    bool deviceGone = false;
    std::vector<ConfigStatusRule> configRules;
    struct Forced { uint16_t status; int times; };
    std::optional<Forced> factsStatus, raidStatus;
    std::optional<uint16_t> reportedFrameSize;
    struct CodeRule { uint32_t controlCode; uint32_t value; int times; };
    std::vector<CodeRule> returnCodeRules, bytesRules;
    struct OutcomeRule { uint32_t controlCode; IoctlOutcome outcome; int times; };
    std::vector<OutcomeRule> outcomeRules;
    uint8_t unknownConnectionStatus = kOpenRejectNoDestination;
    uint32_t unknownReturnCode = kCsmiStatusFailed;

    std::vector<RecordedRequest> requests;

    // Handlers; buf is the system buffer, total = 28 + header Length (checked to fit).
    MiniportResult Dispatch(uint8_t* buf, uint32_t bufLength, uint32_t inLength, uint32_t outLength);
    MiniportResult MessagePassThrough(uint8_t* buf, uint32_t total);
    void DriverInfo(uint8_t* buf, uint32_t total);
    // CSMI: returns the ReturnCode to write; may change the bytes counted as returned.
    uint32_t Csmi(uint32_t code, uint8_t* buf, uint32_t total, uint32_t bufLength, uint32_t& returned);

    // Messages: reply frame out, data in out (sized to the data-in length on entry).
    void IocFacts(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply);
    void Config(const std::vector<uint8_t>& msg, uint32_t dataInLength, std::vector<uint8_t>& reply,
                std::vector<uint8_t>& dataIn);
    void RaidAction(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply);
    void RaidScsiIo(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply,
                    std::vector<uint8_t>& dataIn, std::vector<uint8_t>& sense);

    // Configuration pages: 0 and the page (header included), or an IOCStatus.
    uint16_t BuildPage(uint8_t type, uint8_t number, uint8_t extType, uint32_t address,
                       std::vector<uint8_t>& page) const;

    ScsiResult Scsi(const SasDevice& device, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data,
                    uint32_t length);

    // Lookups.
    const SasDevice* DeviceByHandle(uint16_t handle) const;
    const SasDevice* DeviceByAddress(uint64_t address) const;
    const SasDevice* DeviceByBusTarget(uint8_t bus, uint8_t target) const;
    const SasExpander* ExpanderByHandle(uint16_t handle) const;
    const SasExpander* ExpanderByAddress(uint64_t address) const;
    RaidVolume* VolumeByBusId(uint8_t bus, uint8_t id);
    const RaidVolume* VolumeByBusId(uint8_t bus, uint8_t id) const;
    const RaidPhysDisk* PhysDisk(uint8_t number) const;
    uint16_t AllocateHandle();
    void InsertDevice(const SasDevice& device);
};

}  // namespace sim
