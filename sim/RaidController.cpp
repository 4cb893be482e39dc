/*
 * Simulates the RAID storage library. Process decodes a command block, records it as a Call, and
 * either answers with a forced status or hands it to Run, which fills the caller's data buffer for
 * each command. One mutex guards the controllers, the initialised flag, the forced statuses, the
 * delay and the call log. Process holds that mutex across Run, so the units' Execute calls run
 * under it. Commands other than (0,0) and (0,4) return kRaidNotInitialised until a (0,0) call
 * succeeds. InstallRaidController publishes a controller as the platform's library entry.
 */
#include "sim/RaidController.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/RaidLibrary.h"
#include "sim/host/HostBytes.h"
#include "sim/host/ScsiDisk.h"
#include "sim/host/ScsiUnit.h"

namespace sim {
using namespace hostbytes;

namespace {
// Data direction of an operation code when the header leaves it to the library.
int DirectionOf(uint8_t opcode) {
    // Returns 1 for data in, 2 for data out and 0 for none. An unlisted code counts as no
    // transfer, so a direction-3 pass-through with such a code moves no payload.
    switch (opcode) {
    case 0x03: case 0x12: case 0x1A: case 0x1C: case 0x25: case 0x28: case 0x3C: case 0x4D: case 0x5A:
    case 0x88: case 0x9E: case 0xA0: case 0xA8:
        return 1;
    case 0x04: case 0x15: case 0x1D: case 0x2A: case 0x2E: case 0x3B: case 0x55: case 0x8A: case 0xAA:
        return 2;
    default: return 0;
    }
}
}  // namespace

// Copies the pointer's own bytes into offset 32, not the bytes it points to. On the 64-bit build
// this fills bytes 32-39. Bytes 2-3 and 10-27 stay zero, so Process's reserved-byte check passes.
std::vector<uint8_t> RaidCommandBlock(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId,
                                      void* data, uint32_t dataSize) {
    std::vector<uint8_t> b(kRaidBlockSize, 0);
    b[0] = type;
    b[1] = command;
    Put32le(&b[4], controllerId);
    Put16le(&b[8], deviceId);
    Put32le(&b[28], dataSize);
    std::memcpy(&b[32], &data, sizeof data);
    return b;
}

void RaidController::AddController(Controller controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    controllers_.push_back(std::move(controller));
}

bool RaidController::Initialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

void RaidController::ForceStatus(int type, int command, uint32_t status, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    forced_.push_back({type, command, status, times});
}

void RaidController::SetCallDelay(uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
}

void RaidController::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    forced_.clear();
    delayMs_ = 0;
}

std::vector<RaidController::Call> RaidController::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void RaidController::ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

RaidController::Controller* RaidController::Find(uint32_t id) {
    for (auto& c : controllers_)
        if (c.id == id) return &c;
    return nullptr;
}

uint32_t RaidController::Process(uint8_t* block) {
    uint32_t delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = delayMs_;
    }
    if (delay) plat::Sleep(delay);
    std::lock_guard<std::mutex> lock(mutex_);
    Call call;
    // A null block is still logged, with every other Call field left at zero.
    if (!block) {
        call.status = kRaidBadParameter;
        calls_.push_back(call);
        return call.status;
    }
    call.type = block[0];
    call.command = block[1];
    call.controllerId = Get32le(block + 4);
    call.deviceId = Get16le(block + 8);
    call.dataSize = Get32le(block + 28);
    void* pointer = nullptr;
    std::memcpy(&pointer, block + 32, sizeof pointer);
    bool forced = false;
    // The first matching entry wins, in the order they were added; -1 matches any type or command.
    // With times 2 the first call leaves 1 and the second reaches 0 and removes the entry. With
    // times -1 (any value of 0 or less) the entry never expires.
    for (auto it = forced_.begin(); it != forced_.end(); ++it) {
        if ((it->type >= 0 && it->type != call.type) || (it->command >= 0 && it->command != call.command)) continue;
        call.status = it->status;
        if (it->times > 0 && --it->times == 0) forced_.erase(it);
        forced = true;
        break;
    }
    // A forced call skips Run entirely, including the reserved-byte check, so a forced (0,0) does
    // not set initialised_.
    if (!forced) {
        bool zero = block[2] == 0 && block[3] == 0;
        for (int i = 10; i < 28; ++i) zero = zero && block[i] == 0;
        call.status = zero ? Run(call.type, call.command, call.controllerId, call.deviceId,
                                 static_cast<uint8_t*>(pointer), call.dataSize, call)
                           : kRaidBadParameter;
    }
    calls_.push_back(call);
    return call.status;
}

uint32_t RaidController::Run(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId, uint8_t* data,
                             uint32_t size, Call& call) {
    auto need = [&](uint32_t bytes) { return data != nullptr && size >= bytes; };
    // Both type-0 commands work before initialisation; only (0,0) sets the flag.
    if (type == 0 && command == 4) {
        if (!need(kRaidVersionSize)) return kRaidBadParameter;
        std::memset(data, 0, kRaidVersionSize);
        std::memcpy(data, "18", 2);
        std::memcpy(data + 4, "2.4.1", 5);
        return kRaidOk;
    }
    if (type == 0 && command == 0) {
        if (!need(kRaidListSize)) return kRaidBadParameter;
        std::memset(data, 0, kRaidListSize);
        // The list holds at most 16 ids: 4 header bytes plus 16 times 4 gives the 68 bytes of
        // kRaidListSize.
        const size_t n = std::min<size_t>(controllers_.size(), kRaidMaxControllers);
        Put16le(data, uint16_t(n));
        for (size_t i = 0; i < n; ++i) Put32le(data + 4 + 4 * i, controllers_[i].id);
        initialised_ = true;
        return kRaidOk;
    }
    // Checks run in a fixed order: unknown command, then not initialised, then unknown controller,
    // then the buffer size.
    const bool known = (type == 1 && (command == 0 || command == 4)) || (type == 2 && command == 0) ||
                       (type == 6 && command == 0);
    if (!known) return kRaidUnknownCommand;
    if (!initialised_) return kRaidNotInitialised;
    Controller* c = Find(controllerId);
    if (!c) return kRaidInvalidController;

    if (type == 1 && command == 0) {
        if (!need(kRaidControllerInfoSize)) return kRaidBadParameter;
        std::memset(data, 0, kRaidControllerInfoSize);
        Put32le(data, c->id);
        Put32le(data + 4, uint32_t(c->devices.size()));
        PutText(data + kRaidControllerNameOffset, 63, c->name);
        return kRaidOk;
    }
    if (type == 1 && command == 4) {
        if (!need(kRaidDeviceListSize)) return kRaidBadParameter;
        std::memset(data, 0, kRaidDeviceListSize);
        // The cap keeps entries inside the buffer: 8 + 24 × 256 = 6152. For example, 3 devices
        // report 80 bytes used.
        const size_t n = std::min<size_t>(c->devices.size(), kRaidMaxDevices);
        Put32le(data, uint32_t(8 + 24 * n));
        Put32le(data + 4, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            uint8_t* e = data + 8 + 24 * i;
            Put16le(e, c->devices[i].id);
            e[2] = c->devices[i].peripheralType;
            Put64be(e + 4, c->devices[i].sasAddress);
        }
        return kRaidOk;
    }
    Device* d = nullptr;
    // There is no break, so with duplicate ids the last device wins, while Find returns the first
    // controller.
    for (auto& x : c->devices)
        if (x.id == deviceId) d = &x;
    if (!d) return kRaidDeviceNotFound;

    if (type == 2) {
        if (!need(kRaidDeviceInfoSize)) return kRaidBadParameter;
        std::memset(data, 0, kRaidDeviceInfoSize);
        Put16le(data, d->id);
        Put64be(data + 4, d->sasAddress);
        std::vector<uint8_t> inq(36, 0);
        inq[0] = d->peripheralType;
        // Without a unit only byte 0 of the INQUIRY data is set. The 36 bytes land at 165-200,
        // inside the 512-byte buffer.
        if (d->unit) {
            const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
            uint32_t moved = 0;
            std::vector<uint8_t> sense;
            if (d->unit->Execute(cdb, 6, true, inq.data(), 36, moved, sense) != kScsiGood) inq[0] = d->peripheralType;
        }
        std::memcpy(data + kRaidDeviceInfoInquiry, inq.data(), inq.size());
        return kRaidOk;
    }

    // (6,0) SCSI pass-through.
    if (!need(kRaidPassThroughHeader)) return kRaidBadParameter;
    const uint32_t payload = Get32le(data + 60);
    const uint8_t cdbLength = data[11];
    // The sum is widened to 64 bits so that a huge payload cannot wrap. In 32 bits, 64 +
    // 0xFFFFFFF0 would wrap to 0x30 and pass.
    if (uint64_t(kRaidPassThroughHeader) + payload > size || Get16le(data) != deviceId || data[2] != 1 ||
        data[3] != 0 || data[4] > 3 || cdbLength == 0 || cdbLength > 16)
        return kRaidBadParameter;
    call.cdb.assign(data + 12, data + 12 + cdbLength);
    int direction = data[4] == 3 ? DirectionOf(data[12]) : data[4];
    // A zero payload forces no transfer whatever the header says, so no buffer is handed to the
    // unit.
    if (payload == 0) direction = 0;
    uint8_t status = kScsiGood;
    uint32_t moved = 0;
    std::vector<uint8_t> sense;
    if (d->unit) {
        status = d->unit->Execute(data + 12, cdbLength, direction == 1, direction ? data + 64 : nullptr,
                                  direction ? payload : 0, moved, sense);
    } else {
        status = kScsiCheckCondition;
        sense = FixedSense(kSenseIllegalRequest, kAscInvalidOpcode);
    }
    // For data out the full payload is reported as moved, whatever the unit did. For data in, the
    // unit's count is reported, clamped to the payload by the next lines.
    if (direction != 1) moved = direction == 2 ? payload : 0;
    data[10] = status;
    Put32le(data + 28, std::min(moved, payload));
    // The sense area is bytes 33-59, so longer sense is cut to 27 bytes. The area is zeroed first,
    // so no earlier bytes remain after a short sense.
    const size_t senseLength = std::min<size_t>(sense.size(), 27);
    data[32] = uint8_t(senseLength);
    std::memset(data + 33, 0, 27);
    if (senseLength) std::memcpy(data + 33, sense.data(), senseLength);
    return status == kScsiGood ? kRaidOk : kRaidScsiFailed;
}

namespace {
struct InstalledLibrary {
    std::mutex mutex;
    std::shared_ptr<RaidController> controller;
};
InstalledLibrary& TheLibrary() {
    // The object is never destroyed, so its mutex remains usable during static teardown.
    static InstalledLibrary* library = new InstalledLibrary();   // late callers may still use it
    return *library;
}
}  // namespace

// The stored pointer and the platform entry are updated under one lock. This keeps
// InstalledRaidController consistent with the live entry.
void InstallRaidController(std::shared_ptr<RaidController> controller) {
    InstalledLibrary& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.controller = controller;
    if (!controller) {
        plat::SetRaidLibrary(nullptr);
        return;
    }
    // The entry keeps its controller alive for calls still running while it is replaced.
    plat::SetRaidLibrary([controller](uint8_t* block) { return controller->Process(block); });
}

std::shared_ptr<RaidController> InstalledRaidController() {
    InstalledLibrary& l = TheLibrary();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.controller;
}

// The controller starts uninitialised; callers must issue (0,0) before controller or device
// commands. Disk addresses count up from the base: device 9 gets …0001 and device 10 gets …0002.
std::shared_ptr<RaidController> BuildDefaultRaidController(std::shared_ptr<ScsiUnit> enclosure) {
    auto raid = std::make_shared<RaidController>();
    RaidController::Controller c;
    c.id = 0;
    c.name = "Tavrin Zorvat SAS RAID Controller";
    RaidController::Device ses;
    ses.id = 8;
    ses.peripheralType = 0x0D;
    ses.sasAddress = 0x5000D00D'00010001ULL;
    ses.unit = std::move(enclosure);
    c.devices.push_back(ses);
    for (uint16_t i = 0; i < 2; ++i) {
        RaidController::Device disk;
        disk.id = uint16_t(9 + i);
        disk.peripheralType = 0x00;
        disk.sasAddress = 0x5000C500'B0000001ULL + i;
        ScsiDiskIdentity identity;
        identity.serial = "ZD00000" + std::to_string(1 + i);
        disk.unit = std::make_shared<ScsiDisk>(identity);
        c.devices.push_back(disk);
    }
    raid->AddController(std::move(c));
    return raid;
}

}  // namespace sim
