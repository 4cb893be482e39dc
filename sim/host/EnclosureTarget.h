// The expander's enclosure-services target (peripheral device type 0x0D) as its firmware
// answers it behind the host adapter, over the expander's own bus: the flash through the
// flash window (FirmwareFlash) and the SEEPROM through the first I2C controller
// (FirmwareSeeprom).
//
// Commands (LUN 0):
//   TEST UNIT READY; REQUEST SENSE (no sense: errors are reported by autosense);
//   INQUIRY: standard data (36 bytes) and the vital product data pages 0x00, 0x80 (unit
//     serial number) and 0x83 (the target's SAS address as an NAA designator);
//   REPORT LUNS: LUN 0;
//   READ BUFFER (0x3C), modes 0x02 data and 0x03 descriptor (offset boundary 0, the
//     buffer's capacity); a data read returns what lies between the offset and the
//     buffer's end, at most the allocation length;
//   WRITE BUFFER (0x3B), modes 0x02 data (offset + parameter list length within the
//     capacity; length 0 writes nothing), 0x05 download microcode and save (buffer id 0 or
//     2, offset 0: a valid firmware image replaces the backup firmware region) and 0x07
//     download microcode with offsets and save (buffer id 0 or 2: written into the backup
//     firmware region at the offset, as a data-mode write there).
// Buffers (READ/WRITE BUFFER buffer id):
//   1-7  flash region n (kRegionBase / kRegionSize): 1 current firmware (read only: the
//        firmware runs from it), 2 backup firmware (the download target), 3 manufacturing
//        region, 4 and 5, 6 and 7 the event-log regions;
//   10   the SEEPROM (8 KB), turned so that this expander's image is at offset 64: buffer
//        offset o is SEEPROM offset (image base - 64 + o) mod 8192, the image base coming
//        from the vector byte of the expander's ISTWI address.
// Any other id, mode or reserved bit is refused with CHECK CONDITION, ILLEGAL REQUEST,
// INVALID FIELD IN CDB (0x24) and the field pointer; an unknown operation code with
// INVALID COMMAND OPERATION CODE (0x20). Device failures give MEDIUM ERROR (write error
// 0x0C, erase failure 0x51, unrecovered read error 0x11) or HARDWARE ERROR, internal
// target failure (0x44). Sense data is fixed format (0x70), 18 bytes.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/host/ScsiUnit.h"

namespace sim {
class Expander;

inline constexpr uint8_t kBufferCurrentFirmware = 1;
inline constexpr uint8_t kBufferBackupFirmware = 2;
inline constexpr uint8_t kBufferMfg = 3;
inline constexpr uint8_t kBufferEventLog1 = 6;
inline constexpr uint8_t kBufferEventLog2 = 7;
inline constexpr uint8_t kBufferSeeprom = 10;
inline constexpr uint32_t kSeepromImageBufferOffset = 64;

// The flash region table of the firmware (region n at kRegionBase[n], kRegionSize[n]).
inline constexpr uint32_t kRegionBase[10] = {0x000000, 0x040000, 0x080000, 0x0C0000, 0x0D0000,
                                             0x0E0000, 0x0F0000, 0x100000, 0x110000, 0x120000};
inline constexpr uint32_t kRegionSize[10] = {0x40000, 0x40000, 0x40000, 0x10000, 0x10000,
                                             0x10000, 0x10000, 0x10000, 0x10000, 0x10000};

inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpRequestSense = 0x03;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpWriteBuffer = 0x3B;
inline constexpr uint8_t kOpReadBuffer = 0x3C;
inline constexpr uint8_t kOpReportLuns = 0xA0;

struct EnclosureIdentity {
    std::string vendor = "TAVRIN";        // INQUIRY bytes 8-15, blank-padded
    std::string product = "TOLM SAS EXP"; // bytes 16-31
    std::string revision = "0100";        // bytes 32-35
    std::string serial = "TOLM00010000";  // VPD page 0x80
    uint64_t sasAddress = 0x5000D00D'00010001ULL;   // VPD page 0x83
};

// One command as the target saw it.
struct EnclosureCommand {
    std::vector<uint8_t> cdb;
    bool dataIn = false;
    uint32_t length = 0;           // the host's transfer length
    uint8_t status = kScsiGood;
    uint32_t moved = 0;            // bytes returned (data in)
    std::vector<uint8_t> sense;
};

// A forced answer: commands matching the operation code (-1 any) and, for READ/WRITE
// BUFFER, the buffer id (-1 any) are answered with status (and, for CHECK CONDITION,
// fixed sense with key/asc/ascq) instead of being run, `times` times (-1 for ever).
struct EnclosureFault {
    int opcode = -1;
    int bufferId = -1;
    uint8_t status = kScsiCheckCondition;
    uint8_t senseKey = kSenseHardwareError;
    uint8_t asc = kAscInternalTargetFailure;
    uint8_t ascq = 0;
    int times = -1;
};

class EnclosureTarget : public ScsiUnit {
public:
    explicit EnclosureTarget(Expander& expander, EnclosureIdentity identity = {});

    uint8_t Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                    uint32_t& moved, std::vector<uint8_t>& sense) override;

    const EnclosureIdentity& Identity() const { return identity_; }
    Expander& Bus() { return expander_; }
    // Capacity of a buffer; 0 for an id the target does not have.
    static uint32_t BufferCapacity(uint8_t bufferId);

    // Switches.
    void ForceFault(const EnclosureFault& fault);
    void ClearFaults();

    std::vector<EnclosureCommand> Commands() const;
    void ClearCommands();

private:
    uint8_t Run(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                uint32_t& moved, std::vector<uint8_t>& sense);
    uint8_t Inquiry(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint32_t& moved,
                    std::vector<uint8_t>& sense);
    uint8_t ReadBuffer(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint32_t& moved,
                       std::vector<uint8_t>& sense);
    uint8_t WriteBuffer(const uint8_t* cdb, bool dataIn, const uint8_t* data, uint32_t length,
                        std::vector<uint8_t>& sense);
    // Buffer contents through the flash or the SEEPROM; 0 or a CHECK CONDITION with sense.
    uint8_t ReadBytes(uint8_t bufferId, uint32_t offset, uint8_t* out, uint32_t count, std::vector<uint8_t>& sense);
    uint8_t WriteBytes(uint8_t bufferId, uint32_t offset, const uint8_t* in, uint32_t count,
                       std::vector<uint8_t>& sense);
    bool SeepromWindow(uint32_t& start, std::vector<uint8_t>& sense);

    Expander& expander_;
    EnclosureIdentity identity_;
    mutable std::mutex mutex_;
    std::vector<EnclosureFault> faults_;
    std::vector<EnclosureCommand> commands_;
};

}  // namespace sim
