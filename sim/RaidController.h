// The RAID-controller storage library for the card type "Zorvat": its one entry takes a
// command block and returns a 32-bit status (0 success). Installed as the platform's RAID
// library (plat::SetRaidLibrary) by InstallRaidController.
//
// Command block (kRaidBlockSize = 40 bytes, little-endian): byte 0 command type, byte 1
// command, bytes 2-3 zero, 4-7 controller id (u32), 8-9 device id (u16), 10-27 zero,
// 28-31 data size (u32), 32-39 the data pointer. The 32-bit library's block is 36 bytes
// with a 4-byte pointer at 32; in the 64-bit build the pointer keeps its natural place and
// width (offset 32, 8 bytes, the native void*), which makes the block 40 bytes.
//
// Commands (type, command) and their data (all little-endian):
//   (0,0) initialise and list the controllers: 68 bytes: u16 count, two zero bytes, up to
//         16 u32 controller ids;
//   (0,4) library version: 12 bytes, bytes 4-11 and 0-3 two NUL-padded text parts;
//   (1,0) controller information: 2048 bytes: u32 controller id at 0, u32 device count
//         at 4, the controller name (NUL-terminated) at 1344;
//   (1,4) physical-device list: 6152 bytes: u32 bytes used at 0, u32 device count at 4,
//         24-byte entries from 8: u16 device id, byte 2 peripheral device type, bytes 4-11
//         the device's SAS address;
//   (2,0) physical-device information (device id in the block): 512 bytes: u16 device id
//         at 0, SAS address at 4-11, the standard INQUIRY data from byte 165 (so byte 165
//         is the peripheral device type);
//   (6,0) SCSI pass-through to a device (device id in the block): a 64-byte header, then
//         the payload; data size = 64 + payload length. Header: bytes 0-1 device id (must
//         equal the block's), byte 2 header version 1, byte 3 LUN (0), byte 4 direction
//         (0 none, 1 in, 2 out, 3 by the operation code), bytes 8-9 time-out in seconds,
//         byte 11 CDB length (1-16), bytes 12-27 the CDB, bytes 60-63 payload length.
//         The library returns: byte 10 the SCSI status, bytes 28-31 the bytes moved,
//         byte 32 the sense length and bytes 33-59 the sense data. A command that ends
//         with a status other than GOOD returns kRaidScsiFailed.
// Statuses: 0 success, 12 no device with that id, 0x8002 initialisation failed,
// 0x800A no controller with that id, 0x802B user access level too low; 0x8001 unknown
// command, 0x8003 not initialised, 0x8004 bad block or data (null pointer, size too
// small, inconsistent header), 0x8011 SCSI command not GOOD.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
class ScsiUnit;

inline constexpr uint32_t kRaidBlockSize = 40;
inline constexpr uint32_t kRaidOk = 0;
inline constexpr uint32_t kRaidDeviceNotFound = 12;
inline constexpr uint32_t kRaidUnknownCommand = 0x8001;
inline constexpr uint32_t kRaidInitFailed = 0x8002;
inline constexpr uint32_t kRaidNotInitialised = 0x8003;
inline constexpr uint32_t kRaidBadParameter = 0x8004;
inline constexpr uint32_t kRaidInvalidController = 0x800A;
inline constexpr uint32_t kRaidScsiFailed = 0x8011;
inline constexpr uint32_t kRaidAccessDenied = 0x802B;

inline constexpr uint32_t kRaidListSize = 68;
inline constexpr uint32_t kRaidVersionSize = 12;
inline constexpr uint32_t kRaidControllerInfoSize = 2048;
inline constexpr uint32_t kRaidControllerNameOffset = 1344;
inline constexpr uint32_t kRaidDeviceListSize = 6152;
inline constexpr uint32_t kRaidDeviceInfoSize = 512;
inline constexpr uint32_t kRaidDeviceInfoInquiry = 165;
inline constexpr uint32_t kRaidPassThroughHeader = 64;
inline constexpr unsigned kRaidMaxControllers = 16;
inline constexpr unsigned kRaidMaxDevices = 256;

// Builds a command block (the layout above).
std::vector<uint8_t> RaidCommandBlock(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId,
                                      void* data, uint32_t dataSize);

class RaidController {
public:
    struct Device {
        uint16_t id = 0;
        uint8_t peripheralType = 0;
        uint64_t sasAddress = 0;
        std::shared_ptr<ScsiUnit> unit;   // answers the pass-through; null: INQUIRY only
    };
    struct Controller {
        uint32_t id = 0;
        std::string name;
        std::vector<Device> devices;
    };
    struct Call {
        uint8_t type = 0, command = 0;
        uint32_t controllerId = 0;
        uint16_t deviceId = 0;
        uint32_t dataSize = 0;
        std::vector<uint8_t> cdb;   // pass-through only
        uint32_t status = 0;
    };

    RaidController() = default;

    void AddController(Controller controller);
    // The library entry.
    uint32_t Process(uint8_t* block);

    bool Initialised() const;
    std::string Version() const { return "2.4.1.18"; }

    // Switches. A forced status answers the next `times` calls (-1 for ever) of that
    // type and command (-1 any) without running them.
    void ForceStatus(int type, int command, uint32_t status, int times = -1);
    // Every call first sleeps this long on the platform clock (a slow library).
    void SetCallDelay(uint32_t ms);
    void ClearFaults();

    std::vector<Call> Calls() const;
    void ClearCalls();

private:
    uint32_t Run(uint8_t type, uint8_t command, uint32_t controllerId, uint16_t deviceId, uint8_t* data,
                 uint32_t size, Call& call);
    Controller* Find(uint32_t id);

    mutable std::mutex mutex_;
    std::vector<Controller> controllers_;
    bool initialised_ = false;
    struct Forced { int type, command; uint32_t status; int times; };
    std::vector<Forced> forced_;
    uint32_t delayMs_ = 0;
    std::vector<Call> calls_;
};

// Installs a controller library as the platform's RAID library; nullptr withdraws it.
void InstallRaidController(std::shared_ptr<RaidController> controller);
std::shared_ptr<RaidController> InstalledRaidController();

// The default library: controller 0 "Tavrin Zorvat SAS RAID Controller" with the
// enclosure-services target as device 8 (type 0x0D) and two disks, devices 9 and 10.
std::shared_ptr<RaidController> BuildDefaultRaidController(std::shared_ptr<ScsiUnit> enclosure);

}  // namespace sim
