// The maker's SAS host adapter as its miniport driver presents it: IOCTL_SCSI_MINIPORT
// requests (SRB_IO_CONTROL header + payload) in, reply bytes and the driver's outcome out.
//
// Signature "4.00    ": message pass-through (0x806D7069) to the adapter firmware, which
// answers IOC facts, configuration requests (IOC pages 2 and 5, RAID volume and physical
// disk pages, SAS IO unit, SAS expander, SAS device and SAS phy pages), RAID actions and
// RAID SCSI I/O; driver information (0x8043494D).
// CSMI-SAS signatures: the 19 control codes, SMP pass-through routed by destination SAS
// address to the SMP target of each attached expander.
//
// Every request is recorded; faults are set by switch (see the Switches section).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class SmpTarget;
class ScsiUnit;

// ---- request and reply constants ----
inline constexpr uint32_t kSrbHeaderSize = 28;
inline constexpr char kDriverSignature[] = "4.00    ";
inline constexpr uint32_t kCtlMessagePassThrough = 0x806D7069;
inline constexpr uint32_t kCtlDriverInfo = 0x8043494D;

// Message function codes (byte 3 of a message).
inline constexpr uint8_t kFnIocFacts = 0x03;
inline constexpr uint8_t kFnConfig = 0x04;
inline constexpr uint8_t kFnRaidAction = 0x15;
inline constexpr uint8_t kFnRaidScsiIo = 0x16;

// IOCStatus values of the firmware's replies.
inline constexpr uint16_t kIocSuccess = 0x0000;
inline constexpr uint16_t kIocInvalidFunction = 0x0001;
inline constexpr uint16_t kIocInvalidSgl = 0x0003;
inline constexpr uint16_t kIocInvalidField = 0x0007;
inline constexpr uint16_t kIocConfigInvalidAction = 0x0020;
inline constexpr uint16_t kIocConfigInvalidType = 0x0021;
inline constexpr uint16_t kIocConfigInvalidPage = 0x0022;
inline constexpr uint16_t kIocConfigInvalidData = 0x0023;
inline constexpr uint16_t kIocDeviceNotThere = 0x0043;

// Configuration page types and extended types.
inline constexpr uint8_t kPageIoc = 1;
inline constexpr uint8_t kPageFcDevice = 6;
inline constexpr uint8_t kPageRaidVolume = 8;
inline constexpr uint8_t kPageRaidPhysDisk = 10;
inline constexpr uint8_t kPageExtended = 15;
inline constexpr uint8_t kExtSasIoUnit = 0x10;
inline constexpr uint8_t kExtSasExpander = 0x11;
inline constexpr uint8_t kExtSasDevice = 0x12;
inline constexpr uint8_t kExtSasPhy = 0x13;

// CSMI-SAS control codes and return codes.
inline constexpr uint32_t kCsmiGetDriverInfo = 1;
inline constexpr uint32_t kCsmiGetControllerConfig = 2;
inline constexpr uint32_t kCsmiGetControllerStatus = 3;
inline constexpr uint32_t kCsmiFirmwareDownload = 4;
inline constexpr uint32_t kCsmiGetRaidInfo = 10;
inline constexpr uint32_t kCsmiGetRaidConfig = 11;
inline constexpr uint32_t kCsmiGetPhyInfo = 20;
inline constexpr uint32_t kCsmiSetPhyInfo = 21;
inline constexpr uint32_t kCsmiGetLinkErrors = 22;
inline constexpr uint32_t kCsmiSmpPassThrough = 23;
inline constexpr uint32_t kCsmiSspPassThrough = 24;
inline constexpr uint32_t kCsmiStpPassThrough = 25;
inline constexpr uint32_t kCsmiGetSataSignature = 26;
inline constexpr uint32_t kCsmiGetScsiAddress = 27;
inline constexpr uint32_t kCsmiGetDeviceAddress = 28;
inline constexpr uint32_t kCsmiTaskManagement = 29;
inline constexpr uint32_t kCsmiGetConnectorInfo = 30;
inline constexpr uint32_t kCsmiGetLocation = 31;
inline constexpr uint32_t kCsmiPhyControl = 60;

inline constexpr uint32_t kCsmiStatusSuccess = 0;
inline constexpr uint32_t kCsmiStatusFailed = 1;
inline constexpr uint32_t kCsmiStatusBadControlCode = 2;
inline constexpr uint32_t kCsmiStatusInvalidParameter = 3;
inline constexpr uint32_t kCsmiRaidSetOutOfRange = 3000;
inline constexpr uint32_t kCsmiPhyDoesNotExist = 2002;
inline constexpr uint32_t kCsmiNoSataDevice = 2009;
inline constexpr uint32_t kCsmiNoScsiAddress = 2013;
inline constexpr uint32_t kCsmiNoDeviceAddress = 2014;

// SMP pass-through block (payload offsets) and its connection statuses.
inline constexpr uint32_t kSmpPtDestination = 4;
inline constexpr uint32_t kSmpPtRequestLength = 12;
inline constexpr uint32_t kSmpPtRequest = 16;
inline constexpr uint32_t kSmpPtConnectionStatus = 1036;
inline constexpr uint32_t kSmpPtResponseBytes = 1040;
inline constexpr uint32_t kSmpPtResponse = 1044;
inline constexpr uint32_t kSmpPtSize = 2064;
inline constexpr uint32_t kSmpFrameMax = 1020;
inline constexpr uint8_t kOpenAccept = 0;
inline constexpr uint8_t kOpenRejectNoDestination = 3;

// What the operating system made of one ioctl.
enum class IoctlOutcome {
    Ok,
    DeviceGone,         // the device no longer exists
    InvalidParameter,   // header or lengths inconsistent with the buffer
    InvalidFunction,    // no driver request with this signature/control code
};

struct MiniportResult {
    IoctlOutcome outcome = IoctlOutcome::Ok;
    uint32_t bytesReturned = 0;
};

// One request as the driver received it and what went back.
struct RecordedRequest {
    std::vector<uint8_t> request;    // the input buffer (inLength bytes)
    std::vector<uint8_t> reply;      // the output bytes returned (bytesReturned bytes)
    uint32_t outLength = 0;
    MiniportResult result;
    std::string Signature() const;   // the 8 signature bytes, trailing NULs dropped
    uint32_t ControlCode() const;
    uint32_t ReturnCode() const;     // from the reply; 0 when it carries no header
    // Message pass-through only: the message (request length in words x 4 from byte 36),
    // its function code (0xFF when none) and the direction flags / data length fields.
    std::vector<uint8_t> Message() const;
    uint8_t Function() const;
    uint16_t DirectionFlags() const;
    uint32_t DataLength() const;
};

// ---- topology and store ----
struct AdapterIdentity {
    uint64_t sasAddress = 0x5000D00D'00000100ULL;
    uint8_t iocNumber = 0;
    uint16_t productId = 0x2A10;         // SAS class (top nibble 2)
    uint16_t replyFrameSize = 128;       // bytes; where data in starts behind the reply
    uint8_t numPhys = 8;
    uint8_t portNumber = 2;              // SCSI port number (CSMI host index)
    uint8_t pciBus = 4, pciDevice = 0, pciFunction = 0;
    uint16_t subsysVendor = 0, subsysDevice = 0;
    std::string driverName = "nxmsas";
    std::string driverDescription = "Tavrin SAS miniport";
    std::string driverVersion = "4.00.12.00";
    std::string serialNumber = "TV0000000001";
    uint16_t fwMajor = 1, fwMinor = 16, fwBuild = 0, fwRelease = 0;
    uint32_t maxDrivesPerSet = 8;
};

// The adapter's own phy.
struct AdapterPhy {
    uint8_t port = 0xFF;                 // 0xFF: no port
    uint8_t negotiatedRate = 0;          // 0 unknown (nothing attached), 9 3 Gb/s
    uint16_t attachedHandle = 0;
    uint64_t attachedSasAddress = 0;
    uint8_t attachedPhy = 0;
    uint8_t attachedDeviceType = 0;      // 0 none, 1 end device, 2 edge expander, 3 fanout
    uint8_t programmedMin = 8, programmedMax = 9, hwMin = 8, hwMax = 9;
    uint8_t changeCount = 0;
    uint32_t invalidDwords = 0, disparityErrors = 0, lossOfSync = 0, resetProblems = 0;
};

// Device-info word of SAS device page 0.
inline constexpr uint32_t kDevInfoEndDevice = 0x1;
inline constexpr uint32_t kDevInfoEdgeExpander = 0x2;
inline constexpr uint32_t kDevInfoSmpInitiator = 0x10;
inline constexpr uint32_t kDevInfoStpInitiator = 0x20;
inline constexpr uint32_t kDevInfoSspInitiator = 0x40;
inline constexpr uint32_t kDevInfoSmpTarget = 0x200;
inline constexpr uint32_t kDevInfoStpTarget = 0x400;
inline constexpr uint32_t kDevInfoSspTarget = 0x800;

// An entry of SAS device page 0.
struct SasDevice {
    uint16_t handle = 0;
    uint64_t sasAddress = 0;
    uint16_t parentHandle = 0;
    uint8_t phyNum = 0;                  // the parent's phy it hangs on
    uint8_t bus = 0, target = 0xFF;      // 0xFF: no SCSI address
    uint32_t deviceInfo = 0;
    uint16_t flags = 0x0001;             // present
    uint8_t physicalPort = 0;
    uint16_t slot = 0, enclosureHandle = 0;
    // SCSI identity for CSMI SSP pass-through (peripheral type 0xFF: no SSP target).
    uint8_t peripheralType = 0xFF;
    std::string vendor, product, revision;
    // A RAID member disk: kept from the operating system (no logical unit in the inquiry
    // data, no SCSI pass-through at its address), reached only through RAID SCSI I/O.
    bool hidden = false;
};

// An entry of SAS expander page 0.
struct SasExpander {
    uint16_t handle = 0;
    uint16_t parentHandle = 0;
    uint64_t sasAddress = 0;
    uint8_t numPhys = 36;
    uint8_t physicalPort = 0;
    uint16_t routeIndexes = 1024;
    std::shared_ptr<SmpTarget> smp;      // null: the expander answers no SMP
};

// How an expander is cabled to the adapter or to another expander.
struct ExpanderAttachment {
    std::shared_ptr<SmpTarget> smp;      // the expander's SMP target; its SAS address is used
    uint16_t handle = 0;                 // 0: the next free handle
    uint16_t parentHandle = 0;           // 0: the adapter (its phy's own handle, parentPhy + 1); else an expander
    uint8_t parentPhy = 0;               // first phy of the parent in the wide link
    uint8_t phy = 0;                     // first phy of this expander in the link
    uint8_t width = 4;
    int sesTarget = 0;                   // target id (bus 0) of its enclosure-services device; -1 none
    uint64_t sesSasAddress = 0;          // 0: expander address + 1
};

struct RaidPhysDisk {
    uint8_t number = 0;                  // physical-disk number
    uint8_t bus = 0, target = 0, iocNumber = 0;
    uint8_t hotSparePool = 0;
    uint8_t settings = 0;                // byte 8 of physical-disk page 0
    uint8_t busyFlags = 0;               // byte 9
    uint8_t statusFlags = 0;             // byte 100
    uint8_t state = 0;                   // byte 101
    uint32_t maxLba = 0x00FFFFFF;
    uint8_t paths = 1;
    std::string vendor = "TAVRIN  ", product = "SIM DISK", revision = "0001";
    uint64_t sasAddress = 0;
};

struct RaidVolume {
    uint8_t id = 0, bus = 0, iocNumber = 0;
    uint8_t type = 0;                    // volume page 0 byte 7
    uint8_t statusFlags = 0;             // byte 8
    uint8_t state = 0;                   // byte 9
    uint16_t settings = 0;               // bytes 12-13
    uint8_t hotSparePool = 0;
    uint32_t maxLba = 0x01FFFFFF;
    uint32_t stripeSize = 128;
    uint8_t scrubRate = 0, resyncRate = 0, inactiveStatus = 0;
    struct Member { uint8_t number; uint8_t map; };
    std::vector<Member> members;
    uint8_t guid[24] = {};
    std::string name;
    uint64_t wwid = 0;
    uint8_t actionData[16] = {};         // the answer of RAID action 1
};

class AdapterFirmware {
public:
    explicit AdapterFirmware(AdapterIdentity identity = {});
    ~AdapterFirmware();

    // IOCTL_SCSI_MINIPORT with the buffer method: the driver sees inLength request bytes
    // in a system buffer of max(inLength, outLength) and writes at most outLength bytes
    // of reply to out (in and out may be the same buffer).
    MiniportResult MiniportIoctl(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength);

    // ---- topology ----
    const AdapterIdentity& Identity() const { return identity_; }
    // Cables an expander; returns its device handle. Adds its SAS device page 0 entry and
    // that of its enclosure-services target, and sets the phys at both link ends.
    uint16_t AttachExpander(const ExpanderAttachment& attachment);
    void AddSasDevice(const SasDevice& device);
    void AddRaidVolume(const RaidVolume& volume);
    void AddPhysDisk(const RaidPhysDisk& disk);
    void AddHotSpare(uint8_t physDiskNumber, uint8_t pool);
    AdapterPhy Phy(unsigned phy) const;
    void SetPhy(unsigned phy, const AdapterPhy& value);
    std::vector<SasExpander> Expanders() const;
    std::vector<SasDevice> SasDevices() const;
    std::optional<RaidVolume> Volume(uint8_t bus, uint8_t id) const;
    std::vector<uint8_t> LastFirmwareImage() const;   // from the CSMI firmware download

    // ---- SCSI logical units (SCSI pass-through on the adapter, CSMI SSP pass-through) ----
    // A unit answers the commands of the SAS device with this bus and target (LUN 0).
    // Without one, a device with a peripheral type answers INQUIRY and TEST UNIT READY
    // itself and refuses other commands with ILLEGAL REQUEST.
    void SetScsiUnit(uint8_t bus, uint8_t target, std::shared_ptr<ScsiUnit> unit);
    struct ScsiResult {
        bool noDevice = false;   // nothing at that address
        uint8_t status = 0;
        uint32_t moved = 0;
        std::vector<uint8_t> sense;
    };
    ScsiResult ScsiCommand(uint8_t bus, uint8_t target, uint8_t lun, const uint8_t* cdb, size_t cdbLength,
                           bool dataIn, uint8_t* data, uint32_t length);
    bool IsDeviceGone() const;

    // ---- switches ----
    // Every request fails as for a removed device.
    void SetDeviceGone(bool gone);
    // A configuration request matching the rule (-1 matches anything) is answered with
    // this IOCStatus, for `times` requests (-1 for ever).
    struct ConfigStatusRule {
        int action = -1, pageType = -1, pageNumber = -1, extType = -1;
        uint16_t iocStatus = kIocConfigInvalidPage;
        int times = -1;
    };
    void ForceConfigStatus(const ConfigStatusRule& rule);
    // IOCStatus of the IOC facts and RAID action replies.
    void ForceIocFactsStatus(uint16_t status, int times = -1);
    void ForceRaidActionStatus(uint16_t status, int times = -1);
    // The reply-frame size the IOC facts report and the pass-through places data in by
    // (0 puts data in over the reply); nullopt restores the adapter's own.
    void SetReportedReplyFrameSize(std::optional<uint16_t> size);
    // The ReturnCode of requests with this control code (0: any) becomes returnCode.
    void ForceReturnCode(uint32_t controlCode, uint32_t returnCode, int times = -1);
    // The bytes returned of requests with this control code (0: any) become `bytes`
    // (never more than the output length).
    void ForceBytesReturned(uint32_t controlCode, uint32_t bytes, int times = -1);
    // The ioctl of requests with this control code (0: any) fails with `outcome`.
    void ForceOutcome(uint32_t controlCode, IoctlOutcome outcome, int times = -1);
    // SMP to a SAS address that no attached expander has: the open is rejected with
    // `connectionStatus`; the ReturnCode is `returnCode` (default: failed).
    void SetUnknownAddressAnswer(uint8_t connectionStatus, uint32_t returnCode);
    void ClearFaults();

    // ---- recording ----
    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AdapterIdentity identity_;
};

}  // namespace sim
