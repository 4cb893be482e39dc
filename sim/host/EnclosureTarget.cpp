/*
 * Emulates the enclosure-services SCSI target over the expander's flash and SEEPROM. Execute takes
 * the lock and either gives a matching forced fault's answer or hands the command to Run. Run
 * checks the CDB length and control byte, then dispatches to Inquiry, ReadBuffer or WriteBuffer.
 * Buffer contents pass through ReadBytes and WriteBytes, which map buffer ids 1-7 to flash regions
 * and id 10 to a turned SEEPROM window. Every command, forced or run, is appended to commands_.
 * faults_ and commands_ are shared state guarded by mutex_, so the private helpers must only be
 * reached through Execute.
 */
#include "sim/host/EnclosureTarget.h"

#include <algorithm>
#include <cstring>

#include "sim/Expander.h"
#include "sim/FirmwareImages.h"
#include "sim/SeepromChip.h"
#include "sim/host/FirmwareFlash.h"
#include "sim/host/FirmwareSeeprom.h"
#include "sim/host/HostBytes.h"

namespace sim {
using namespace hostbytes;

namespace {
// Peripheral device type byte placed first in the standard INQUIRY data and in every VPD page
// returned.
constexpr uint8_t kPeripheralEnclosure = 0x0D;
constexpr uint8_t kModeData = 0x02;
constexpr uint8_t kModeDescriptor = 0x03;
constexpr uint8_t kModeDownloadSave = 0x05;
constexpr uint8_t kModeDownloadOffsetsSave = 0x07;

// Reads a big-endian 24-bit field, used for the READ/WRITE BUFFER offset and length at CDB bytes
// 3-5 and 6-8.
uint32_t Get24be(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// CDB length from the group code in the top three bits of the opcode. For example 0x12 >> 5 = 0
// gives 6, 0x3C >> 5 = 1 gives 10, and 0xA0 >> 5 = 5 gives 12. Groups 3, 6 and 7 give 0, which Run
// treats as an unknown opcode.
size_t CdbLengthOf(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 0;
    }
}

// Data was to move the other way than the command moves it.
uint8_t PhaseError(std::vector<uint8_t>& sense) {
    sense = FixedSense(kSenseAbortedCommand, kAscDataPhaseError);
    return kScsiCheckCondition;
}

// Stores the given sense and returns CHECK CONDITION, so that error paths can return in one
// expression.
uint8_t Check(std::vector<uint8_t>& sense, std::vector<uint8_t> value) {
    sense = std::move(value);
    return kScsiCheckCondition;
}

// Maps a flash result to a SCSI status. A bus error is a medium read error only when reading; a
// bus error while writing, NoPart, and anything that falls out of the switch become HARDWARE
// ERROR, internal target failure.
uint8_t FlashFailure(FirmwareFlash::Result r, bool reading, std::vector<uint8_t>& sense) {
    switch (r) {
    case FirmwareFlash::Result::Ok: return kScsiGood;
    case FirmwareFlash::Result::ProgramFailed:
    case FirmwareFlash::Result::Timeout: return Check(sense, FixedSense(kSenseMediumError, kAscWriteError));
    case FirmwareFlash::Result::EraseFailed: return Check(sense, FixedSense(kSenseMediumError, kAscEraseFailure));
    case FirmwareFlash::Result::BusError:
        if (reading) return Check(sense, FixedSense(kSenseMediumError, kAscUnrecoveredReadError));
        break;
    case FirmwareFlash::Result::NoPart: break;
    }
    return Check(sense, FixedSense(kSenseHardwareError, kAscInternalTargetFailure));
}

// Only Verify maps to a medium write error; every other non-Ok SEEPROM result is a hardware error.
uint8_t SeepromFailure(FirmwareSeeprom::Result r, std::vector<uint8_t>& sense) {
    if (r == FirmwareSeeprom::Result::Ok) return kScsiGood;
    if (r == FirmwareSeeprom::Result::Verify) return Check(sense, FixedSense(kSenseMediumError, kAscWriteError));
    return Check(sense, FixedSense(kSenseHardwareError, kAscInternalTargetFailure));
}

// An image passes only if it holds a full header, carries the three signature words at offsets 4,
// 8 and 12, and declares a length that lies between the header size and the bytes supplied and is
// a multiple of 4. FirmwareImageSum over that declared length must also be 0. Bytes past the
// declared length are not checked.
bool ValidFirmwareImage(const uint8_t* data, uint32_t length) {
    if (length < kFirmwareHeaderSize) return false;
    if (Get32le(data + 4) != kFirmwareSignature1 || Get32le(data + 8) != kFirmwareSignature2 ||
        Get32le(data + 12) != kFirmwareSignature3)
        return false;
    const uint32_t imageLength = Get32le(data + kFirmwareLengthOffset);
    if (imageLength < kFirmwareHeaderSize || imageLength > length || imageLength % 4 != 0) return false;
    return FirmwareImageSum(data, imageLength) == 0;
}
}  // namespace

EnclosureTarget::EnclosureTarget(Expander& expander, EnclosureIdentity identity)
    : expander_(expander), identity_(std::move(identity)) {}

// Id 0 and ids 8 and 9 give 0 even though kRegionSize has entries for 0, 8 and 9, so those regions
// are unreachable through the buffer commands.
uint32_t EnclosureTarget::BufferCapacity(uint8_t bufferId) {
    if (bufferId >= 1 && bufferId <= 7) return kRegionSize[bufferId];
    if (bufferId == kBufferSeeprom) return kSeepromSize;
    return 0;
}

void EnclosureTarget::ForceFault(const EnclosureFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void EnclosureTarget::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::vector<EnclosureCommand> EnclosureTarget::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void EnclosureTarget::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

// Every exit records the command. moved is reset to 0 and sense is cleared first, so a forced
// non-CHECK status returns empty sense.
uint8_t EnclosureTarget::Execute(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                                 uint32_t& moved, std::vector<uint8_t>& sense) {
    std::lock_guard<std::mutex> lock(mutex_);
    moved = 0;
    sense.clear();
    uint8_t status = kScsiGood;
    bool forced = false;
    if (cdbLength > 0 && cdb) {
        const bool buffer = cdb[0] == kOpReadBuffer || cdb[0] == kOpWriteBuffer;
        // The first matching fault wins. A fault with an opcode of -1 matches any opcode, and one
        // with a bufferId of -1 matches any buffer. A bufferId filter needs a READ/WRITE BUFFER
        // CDB at least 3 bytes long.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->opcode >= 0 && it->opcode != cdb[0]) continue;
            if (it->bufferId >= 0 && (!buffer || cdbLength < 3 || it->bufferId != cdb[2])) continue;
            status = it->status;
            if (status == kScsiCheckCondition) sense = FixedSense(it->senseKey, it->asc, it->ascq);
            // Only a positive count expires: for example, times 2 answers twice and is then
            // erased. A times of 0 or -1 is never decremented, so that fault stays. The erase
            // happens just before break, so the invalidated iterator is never advanced.
            if (it->times > 0 && --it->times == 0) faults_.erase(it);
            forced = true;
            break;
        }
    }
    if (!forced) status = Run(cdb, cdbLength, dataIn, data, length, moved, sense);
    // Data-out commands report nothing moved, and a handler can never report more than the host's
    // transfer length.
    if (!dataIn) moved = 0;
    moved = std::min(moved, length);
    EnclosureCommand rec;
    if (cdb && cdbLength) rec.cdb.assign(cdb, cdb + cdbLength);
    rec.dataIn = dataIn;
    rec.length = length;
    rec.status = status;
    rec.moved = moved;
    rec.sense = sense;
    commands_.push_back(std::move(rec));
    return status;
}

uint8_t EnclosureTarget::Run(const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length,
                             uint32_t& moved, std::vector<uint8_t>& sense) {
    if (!cdb || cdbLength == 0) return Check(sense, FixedSense(kSenseIllegalRequest, kAscInvalidOpcode));
    // An opcode outside the known groups is refused before the length check. A CDB shorter than
    // its group's length is refused with field pointer 0, bit 7.
    const size_t need = CdbLengthOf(cdb[0]);
    if (need == 0) return Check(sense, FixedSense(kSenseIllegalRequest, kAscInvalidOpcode));
    if (cdbLength < need) return Check(sense, InvalidCdbFieldSense(0, 7));
    // The control byte is the CDB's last byte. Any of its low three bits is refused, with the
    // field pointer at that byte and the bit pointer 2 when bit 2 is set, else 0.
    const uint8_t control = cdb[need - 1];
    if (control & 0x07) return Check(sense, InvalidCdbFieldSense(uint16_t(need - 1), (control & 0x04) ? 2 : 0));

    switch (cdb[0]) {
    case kOpTestUnitReady: return kScsiGood;
    case kOpRequestSense: {
        if (cdb[1] & 0x01) return Check(sense, InvalidCdbFieldSense(1, 0));   // descriptor format
        const std::vector<uint8_t> none = FixedSense(kSenseNoSense, 0);
        // The returned length is the smallest of the allocation length byte, the no-sense data
        // size and the host length. A zero allocation therefore moves nothing, even on a data-out
        // command.
        const uint32_t n = std::min<uint32_t>({cdb[4], uint32_t(none.size()), length});
        if (n && !dataIn) return PhaseError(sense);
        if (n) std::memcpy(data, none.data(), n);
        moved = n;
        return kScsiGood;
    }
    case kOpInquiry: return Inquiry(cdb, dataIn, data, length, moved, sense);
    case kOpReportLuns: {
        uint8_t list[16] = {};
        // The list length of 8 covers one 8-byte entry left all zero, which is LUN 0.
        Put32be(list, 8);   // one LUN: 0
        const uint32_t alloc = Get32be(cdb + 6);
        // An allocation below 16 is refused rather than truncated, with the field pointer at the
        // first allocation-length byte.
        if (alloc < 16) return Check(sense, InvalidCdbFieldSense(6, 7));
        const uint32_t n = std::min<uint32_t>({alloc, 16u, length});
        if (n && !dataIn) return PhaseError(sense);
        std::memcpy(data, list, n);
        moved = n;
        return kScsiGood;
    }
    case kOpReadBuffer: return ReadBuffer(cdb, dataIn, data, length, moved, sense);
    case kOpWriteBuffer: return WriteBuffer(cdb, dataIn, data, length, sense);
    default: return Check(sense, FixedSense(kSenseIllegalRequest, kAscInvalidOpcode));
    }
}

uint8_t EnclosureTarget::Inquiry(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint32_t& moved,
                                 std::vector<uint8_t>& sense) {
    // Every bit of byte 1 other than EVPD is refused.
    if (cdb[1] & 0xFE) return Check(sense, InvalidCdbFieldSense(1, 1));
    const bool evpd = cdb[1] & 0x01;
    const uint8_t page = cdb[2];
    const uint32_t alloc = Get16be(cdb + 3);
    std::vector<uint8_t> out;
    if (!evpd) {
        if (page != 0) return Check(sense, InvalidCdbFieldSense(2, 7));
        out.assign(36, 0);
        out[0] = kPeripheralEnclosure;
        out[2] = 0x05;   // SPC-3
        out[3] = 0x02;   // response data format
        // Additional length is 31, the 36-byte standard data minus its first 5 bytes.
        out[4] = 31;
        out[7] = 0x02;   // command queuing
        PutText(&out[8], 8, identity_.vendor, ' ');
        PutText(&out[16], 16, identity_.product, ' ');
        PutText(&out[32], 4, identity_.revision, ' ');
    } else if (page == 0x00) {
        // The supported-pages list: a page length of 3 followed by the three pages this target
        // answers.
        out = {kPeripheralEnclosure, 0x00, 0x00, 3, 0x00, 0x80, 0x83};
    } else if (page == 0x80) {
        // The serial is cut to 252 bytes so its length fits the single page-length byte.
        const size_t n = std::min<size_t>(identity_.serial.size(), 252);
        out.assign(4 + n, 0);
        out[0] = kPeripheralEnclosure;
        out[1] = 0x80;
        out[3] = uint8_t(n);
        std::memcpy(&out[4], identity_.serial.data(), n);
    } else if (page == 0x83) {
        // One 12-byte designator: a 4-byte header followed by the 8-byte SAS address, big-endian.
        out.assign(4 + 12, 0);
        out[0] = kPeripheralEnclosure;
        out[1] = 0x83;
        out[3] = 12;
        out[4] = 0x01;   // binary
        out[5] = 0x03;   // logical unit, NAA
        out[7] = 8;
        Put64be(&out[8], identity_.sasAddress);
    } else {
        return Check(sense, InvalidCdbFieldSense(2, 7));
    }
    // All INQUIRY forms share this truncation: the smallest of the 16-bit allocation length, the
    // built data and the host length.
    const uint32_t n = std::min<uint32_t>({alloc, uint32_t(out.size()), length});
    if (n && !dataIn) return PhaseError(sense);
    if (n) std::memcpy(data, out.data(), n);
    moved = n;
    return kScsiGood;
}

uint8_t EnclosureTarget::ReadBuffer(const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length, uint32_t& moved,
                                    std::vector<uint8_t>& sense) {
    if (cdb[1] & 0xE0) return Check(sense, InvalidCdbFieldSense(1, 7));
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    const uint32_t offset = Get24be(cdb + 3);
    const uint32_t alloc = Get24be(cdb + 6);
    if (mode != kModeData && mode != kModeDescriptor) return Check(sense, InvalidCdbFieldSense(1, 4));
    const uint32_t capacity = BufferCapacity(id);
    if (capacity == 0) return Check(sense, InvalidCdbFieldSense(2, 7));
    // Descriptor mode ignores the data and returns 4 bytes: an offset boundary of 0 and the 24-bit
    // capacity. For example, a capacity of 0x40000 gives 00 04 00 00.
    if (mode == kModeDescriptor) {
        if (offset != 0) return Check(sense, InvalidCdbFieldSense(3, 7));
        uint8_t d[4] = {0x00, uint8_t(capacity >> 16), uint8_t(capacity >> 8), uint8_t(capacity)};
        const uint32_t n = std::min<uint32_t>({alloc, 4u, length});
        if (n && !dataIn) return PhaseError(sense);
        std::memcpy(data, d, n);
        moved = n;
        return kScsiGood;
    }
    // A zero allocation succeeds before the offset is checked, so any offset is accepted then.
    if (alloc == 0) return kScsiGood;
    if (offset >= capacity) return Check(sense, InvalidCdbFieldSense(3, 7));
    // The read stops at the buffer end. For example, buffer 3 (0x10000 bytes) at offset 0xFF00
    // with an allocation of 0x1000 reads 0x100 bytes.
    const uint32_t n = std::min({alloc, capacity - offset, length});
    if (n && !dataIn) return PhaseError(sense);
    if (n == 0) return kScsiGood;
    if (uint8_t s = ReadBytes(id, offset, data, n, sense); s != kScsiGood) return s;
    moved = n;
    return kScsiGood;
}

// WriteBuffer takes no moved parameter because Execute reports 0 for every data-out command.
uint8_t EnclosureTarget::WriteBuffer(const uint8_t* cdb, bool dataIn, const uint8_t* data, uint32_t length,
                                     std::vector<uint8_t>& sense) {
    if (cdb[1] & 0xE0) return Check(sense, InvalidCdbFieldSense(1, 7));
    const uint8_t mode = cdb[1] & 0x1F;
    uint8_t id = cdb[2];
    const uint32_t offset = Get24be(cdb + 3);
    const uint32_t count = Get24be(cdb + 6);

    // Both download modes accept buffer id 0 or 2 and always write to the backup firmware region.
    if (mode == kModeDownloadSave || mode == kModeDownloadOffsetsSave) {
        if (id != 0 && id != kBufferBackupFirmware) return Check(sense, InvalidCdbFieldSense(2, 7));
        id = kBufferBackupFirmware;
    } else if (mode == kModeData) {
        if (BufferCapacity(id) == 0) return Check(sense, InvalidCdbFieldSense(2, 7));
        if (id == kBufferCurrentFirmware) return Check(sense, InvalidCdbFieldSense(2, 7));   // runs from it
    } else {
        return Check(sense, InvalidCdbFieldSense(1, 4));
    }
    const uint32_t capacity = BufferCapacity(id);
    // Download-and-save must start at offset 0. An offset equal to the capacity passes the next
    // check but leaves room only for a zero count.
    if (mode == kModeDownloadSave && offset != 0) return Check(sense, InvalidCdbFieldSense(3, 7));
    if (offset > capacity) return Check(sense, InvalidCdbFieldSense(3, 7));
    if (count > capacity - offset) return Check(sense, InvalidCdbFieldSense(6, 7));
    // A zero count writes nothing and succeeds, except in download-and-save, which needs an image.
    if (count == 0) {
        if (mode == kModeDownloadSave) return Check(sense, InvalidCdbFieldSense(6, 7));
        return kScsiGood;
    }
    // A data-in direction, a count above the host length or a missing buffer is a phase error,
    // checked before any device access.
    if (dataIn || count > length || !data) return PhaseError(sense);

    if (mode == kModeDownloadSave) {
        if (!ValidFirmwareImage(data, count))
            return Check(sense, FixedSense(kSenseIllegalRequest, kAscInvalidFieldInParameterList));
        FirmwareFlash flash(expander_);
        // The image is padded with 0xFF to the full region size and replaces the whole region in
        // one call.
        std::vector<uint8_t> region(kRegionSize[id], 0xFF);
        std::memcpy(region.data(), data, count);
        return FlashFailure(flash.Replace(kRegionBase[id], region.data(), uint32_t(region.size())), false, sense);
    }
    // Data mode and download-with-offsets both write only the requested bytes at the offset.
    return WriteBytes(id, offset, data, count, sense);
}

// Bits 2-3 of the ISTWI address register select which of SEEPROM bytes 0-3 holds the vector byte.
// The window start is the image base moved back 64 bytes, modulo the SEEPROM size. For example,
// with an image base of 0x100 and an 8192-byte SEEPROM, (0x100 + 8192 - 64) % 8192 gives 0xC0.
bool EnclosureTarget::SeepromWindow(uint32_t& start, std::vector<uint8_t>& sense) {
    uint32_t reg = 0;
    if (!expander_.Read32(kIstwiAddressReg, reg)) {
        Check(sense, FixedSense(kSenseHardwareError, kAscInternalTargetFailure));
        return false;
    }
    uint8_t vector = 0;
    FirmwareSeeprom seeprom(expander_);
    if (FirmwareSeeprom::Result r = seeprom.Read((reg >> 2) & 3, &vector, 1); r != FirmwareSeeprom::Result::Ok) {
        SeepromFailure(r, sense);
        return false;
    }
    // Adding kSeepromSize before subtracting keeps the value from going below zero when the image
    // base is under 64.
    start = (SeepromImageBase(vector) + kSeepromSize - kSeepromImageBufferOffset) % kSeepromSize;
    return true;
}

// Callers have already bounded offset plus count by the buffer capacity. For the SEEPROM, start +
// offset is passed to the SEEPROM without further wrapping.
uint8_t EnclosureTarget::ReadBytes(uint8_t id, uint32_t offset, uint8_t* out, uint32_t count,
                                   std::vector<uint8_t>& sense) {
    if (id == kBufferSeeprom) {
        uint32_t start = 0;
        if (!SeepromWindow(start, sense)) return kScsiCheckCondition;
        FirmwareSeeprom seeprom(expander_);
        return SeepromFailure(seeprom.Read(start + offset, out, count), sense);
    }
    FirmwareFlash flash(expander_);
    return FlashFailure(flash.Read(kRegionBase[id] + offset, out, count), true, sense);
}

// The same mapping as ReadBytes. A flash bus error here is reported as a hardware error, not a
// read error.
uint8_t EnclosureTarget::WriteBytes(uint8_t id, uint32_t offset, const uint8_t* in, uint32_t count,
                                    std::vector<uint8_t>& sense) {
    if (id == kBufferSeeprom) {
        uint32_t start = 0;
        if (!SeepromWindow(start, sense)) return kScsiCheckCondition;
        FirmwareSeeprom seeprom(expander_);
        return SeepromFailure(seeprom.Write(start + offset, in, count), sense);
    }
    FirmwareFlash flash(expander_);
    return FlashFailure(flash.Write(kRegionBase[id] + offset, in, count), false, sense);
}

}  // namespace sim
