// The miniport driver's CSMI-SAS requests. Payload offsets are those of the published
// CSMI-SAS structures (natural alignment), counted from the end of the 28-byte header.
#include <algorithm>
#include <cstring>

#include "sim/host/AdapterFirmwareImpl.h"
#include "sim/host/HostBytes.h"
#include "sim/host/SmpTarget.h"

namespace sim {
using namespace hostbytes;

namespace {
// One row per supported control code: the signature the request header must carry at bytes 4-11,
// and the least payload that code's handler writes into.
struct CsmiCode {
    uint32_t code;
    const char* signature;
    uint32_t minLength;   // payload bytes the request must carry
};
// minLength covers the fixed offsets each case writes. GetPhyInfo's 2052 is 4 + 32 * 64, and
// GetConnectorInfo's 1152 is 32 * 36.
constexpr CsmiCode kCodes[] = {
    {kCsmiGetDriverInfo, "CSMIALL", 174},     {kCsmiGetControllerConfig, "CSMIALL", 180},
    {kCsmiGetControllerStatus, "CSMIALL", 36}, {kCsmiFirmwareDownload, "CSMIALL", 44},
    {kCsmiGetRaidInfo, "CSMIARY", 100},       {kCsmiGetRaidConfig, "CSMIARY", 172},
    {kCsmiGetPhyInfo, "CSMISAS", 2052},       {kCsmiSetPhyInfo, "CSMISAS", 8},
    {kCsmiGetLinkErrors, "CSMISAS", 20},      {kCsmiSmpPassThrough, "CSMISAS", kSmpPtSize},
    {kCsmiSspPassThrough, "CSMIALL", 340},    {kCsmiStpPassThrough, "CSMIALL", 136},
    {kCsmiGetSataSignature, "CSMISAS", 24},   {kCsmiGetScsiAddress, "CSMISAS", 20},
    {kCsmiGetDeviceAddress, "CSMISAS", 20},   {kCsmiTaskManagement, "CSMISAS", 296},
    {kCsmiGetConnectorInfo, "CSMISAS", 1152}, {kCsmiGetLocation, "CSMISAS", 104},
    {kCsmiPhyControl, "CSMISAS", 312},
};

// CSMI device types, protocols and link rates.
constexpr uint8_t kCsmiEndDevice = 0x10;
constexpr uint8_t kCsmiEdgeExpander = 0x20;
constexpr uint8_t kProtoSmp = 0x02, kProtoStp = 0x04, kProtoSsp = 0x08;
// This value is reported when the address names a known device that cannot take the requested
// protocol.
constexpr uint8_t kOpenRejectProtocolNotSupported = 5;

// Converts a SAS attached-device type of 1, 2 or 3 to a CSMI device-type byte. Other values give
// 0.
uint8_t CsmiDeviceType(uint8_t sasType) {
    switch (sasType) {
    case 1: return kCsmiEndDevice;
    case 2: return kCsmiEdgeExpander;
    case 3: return 0x30;
    default: return 0;
    }
}

// CSMI_SAS_IDENTIFY (28 bytes).
void Identify(uint8_t* p, uint8_t deviceType, uint8_t initiator, uint8_t target, uint64_t address, uint8_t phy) {
    // Only the device type, the initiator and target protocol bits, the big-endian SAS address at
    // 12 and the phy at 20 are written. Callers zero the 28 bytes first.
    p[0] = deviceType;
    p[2] = initiator;
    p[3] = target;
    Put64be(&p[12], address);
    p[20] = phy;
}

}  // namespace

// buf holds the whole request, header included. total is the header plus the declared payload, and
// is never below kSrbHeaderSize because Dispatch adds the two. bufLength is the whole buffer. The
// result is the CSMI status, which Dispatch stores at header bytes 20-23. `returned` arrives
// preset to min(total, outLength), and only GetRaidConfig changes it.
uint32_t AdapterFirmware::Impl::Csmi(uint32_t code, uint8_t* buf, uint32_t total, uint32_t bufLength,
                                     uint32_t& returned) {
    const CsmiCode* entry = nullptr;
    for (const auto& c : kCodes)
        if (c.code == code) entry = &c;
    // An unknown code and a known code sent under the wrong signature both give a bad control
    // code, for example GetRaidInfo under "CSMISAS".
    if (!entry || std::memcmp(&buf[4], entry->signature, 8) != 0) return kCsmiStatusBadControlCode;
    // The subtraction cannot wrap, since total already includes the header.
    if (total - kSrbHeaderSize < entry->minLength) return kCsmiStatusInvalidParameter;

    uint8_t* p = buf + kSrbHeaderSize;
    const AdapterIdentity& id = identity;
    const unsigned numPhys = unsigned(phys.size());

    switch (code) {
    case kCsmiGetDriverInfo:
        // 174 bytes: two 81-byte text fields and six 16-bit words.
        std::memset(p, 0, 174);
        PutText(p, 81, id.driverName);
        PutText(p + 81, 81, id.driverDescription);
        Put16le(p + 162, 4);
        Put16le(p + 164, 0);
        Put16le(p + 166, 12);
        Put16le(p + 168, 0);
        Put16le(p + 170, 0);    // CSMI revision 0.82
        Put16le(p + 172, 82);
        return kCsmiStatusSuccess;

    case kCsmiGetControllerConfig:
        std::memset(p, 0, 180);
        Put32le(p + 12, (uint32_t(id.subsysVendor) << 16) | id.subsysDevice);   // board id
        Put16le(p + 16, id.pciDevice);                                             // slot
        p[18] = 5;    // host bus adapter
        p[19] = 3;    // PCI
        p[20] = id.pciBus;
        p[21] = id.pciDevice;
        p[22] = id.pciFunction;
        PutText(p + 52, 81, id.serialNumber);
        Put16le(p + 134, id.fwMajor);
        Put16le(p + 136, id.fwMinor);
        Put16le(p + 138, id.fwBuild);
        Put16le(p + 140, id.fwRelease);
        Put32le(p + 152, 0x00000001);   // SAS host adapter
        return kCsmiStatusSuccess;

    case kCsmiGetControllerStatus:
        std::memset(p, 0, 36);
        Put32le(p, 1);   // good
        return kCsmiStatusSuccess;

    case kCsmiFirmwareDownload: {
        // Payload layout: 0-3 image length, 4-7 flags, 40-43 two status words, image from 44.
        const uint32_t length = Get32le(p);
        const uint32_t flags = Get32le(p + 4);
        // The image is bounded by the whole buffer, and the 64-bit sum keeps a huge length from
        // wrapping past the check.
        if (uint64_t(kSrbHeaderSize) + 44 + length > bufLength) return kCsmiStatusInvalidParameter;
        if (length == 0) {
            Put16le(p + 40, 3);   // rejected
            Put16le(p + 42, 2);   // error
            return kCsmiStatusFailed;
        }
        // The stored image is what LastFirmwareImage returns.
        if (!(flags & 1))   // bit 0: validate only
            firmwareImage.assign(p + 44, p + 44 + length);
        Put16le(p + 40, 0);
        Put16le(p + 42, 0);
        return kCsmiStatusSuccess;
    }

    case kCsmiGetRaidInfo:
        std::memset(p, 0, 100);
        Put32le(p, uint32_t(volumes.size()));
        Put32le(p + 4, id.maxDrivesPerSet);
        return kCsmiStatusSuccess;

    case kCsmiGetRaidConfig: {
        // The volume index is at payload 0. An index past the table gets its own return code.
        const uint32_t index = Get32le(p);
        if (index >= volumes.size()) return kCsmiRaidSetOutOfRange;
        const RaidVolume& v = volumes[index];
        std::memset(p + 4, 0, 32);
        // Capacity in MiB, computed as (maxLba + 1) * 512 / 1 MiB: a maxLba of 2097151 gives 1024.
        Put32le(p + 4, uint32_t((uint64_t(v.maxLba) + 1) * 512 / (1024 * 1024)));
        Put32le(p + 8, v.stripeSize);
        p[12] = v.type == 0 ? 1 : 2;                       // RAID 0, else mirrored
        p[13] = v.state == 0 ? 0 : v.state == 1 ? 1 : 3;   // good, degraded, failed
        p[15] = uint8_t(v.members.size());
        // Drive entries are 136 bytes each, starting at p + 36, which is byte 64 of the buffer.
        // With bufLength 400, (400 - 64) / 136 gives room for 2.
        const size_t room = bufLength > 64 ? (bufLength - 64) / 136 : 0;
        const size_t n = std::min(room, v.members.size());
        for (size_t i = 0; i < n; ++i) {
            uint8_t* d = p + 36 + 136 * i;
            std::memset(d, 0, 136);
            if (const RaidPhysDisk* disk = PhysDisk(v.members[i].number)) {
                // Vendor and product are joined into the 40-byte model field. If no physical disk
                // has that number, the identity fields stay zero, but the entry is still marked OK
                // and as a member.
                PutText(d, 40, disk->vendor + disk->product, ' ');
                PutText(d + 40, 8, disk->revision, ' ');
                Put64be(d + 88, disk->sasAddress);
            }
            d[104] = 0;   // drive OK
            d[105] = 1;   // member
        }
        // The reply length counts the header, so it covers exactly the entries written.
        returned = uint32_t(64 + 136 * n);
        return kCsmiStatusSuccess;
    }

    case kCsmiGetPhyInfo:
        std::memset(p, 0, 2052);
        // At most 32 phys are reported. The count is at 0, and 64-byte entries follow from 4.
        p[0] = uint8_t(std::min(numPhys, 32u));
        for (unsigned i = 0; i < numPhys && i < 32; ++i) {
            const AdapterPhy& ph = phys[i];
            uint8_t* e = p + 4 + 64 * i;
            // The adapter's side: an end device with all three initiator protocols, using the
            // adapter's SAS address.
            Identify(e, kCsmiEndDevice, kProtoSmp | kProtoStp | kProtoSsp, 0, id.sasAddress, uint8_t(i));
            e[28] = ph.port;
            e[29] = ph.negotiatedRate;
            // Programmed rates go in the high nibble and hardware rates in the low one, with the
            // minimums in byte 30 and the maximums in byte 31.
            e[30] = uint8_t((ph.programmedMin << 4) | (ph.hwMin & 0x0F));
            e[31] = uint8_t((ph.programmedMax << 4) | (ph.hwMax & 0x0F));
            e[32] = ph.changeCount;
            e[33] = 3;   // discovery complete
            // The attached identity is written only when a device is attached. An expander (type
            // 2) is SMP on both sides; any other device is an SSP target with no initiator bits.
            if (ph.attachedDeviceType)
                Identify(e + 36, CsmiDeviceType(ph.attachedDeviceType), ph.attachedDeviceType == 2 ? kProtoSmp : 0,
                         ph.attachedDeviceType == 2 ? kProtoSmp : kProtoSsp, ph.attachedSasAddress, ph.attachedPhy);
        }
        return kCsmiStatusSuccess;

    case kCsmiSetPhyInfo: {
        // The phy number is at payload 0. A zero rate at 2 or 3 leaves that setting unchanged, and
        // the change count goes up either way.
        if (p[0] >= numPhys) return kCsmiPhyDoesNotExist;
        AdapterPhy& ph = phys[p[0]];
        if (p[2]) ph.programmedMin = p[2];
        if (p[3]) ph.programmedMax = p[3];
        ++ph.changeCount;
        return kCsmiStatusSuccess;
    }

    case kCsmiGetLinkErrors: {
        if (p[0] >= numPhys) return kCsmiPhyDoesNotExist;
        AdapterPhy& ph = phys[p[0]];
        Put32le(p + 4, ph.invalidDwords);
        Put32le(p + 8, ph.disparityErrors);
        Put32le(p + 12, ph.lossOfSync);
        Put32le(p + 16, ph.resetProblems);
        // A value of 1 at payload 1 clears the counters after they have been reported.
        if (p[1] == 1) ph.invalidDwords = ph.disparityErrors = ph.lossOfSync = ph.resetProblems = 0;
        return kCsmiStatusSuccess;
    }

    case kCsmiSmpPassThrough: {
        const uint32_t reqLen = Get32le(p + kSmpPtRequestLength);
        // The response area is cleared before validation, so every failure returns zeroed
        // connection status and response fields.
        std::memset(p + kSmpPtConnectionStatus, 0, kSmpPtSize - kSmpPtConnectionStatus);
        if (reqLen < 4 || reqLen > kSmpFrameMax) return kCsmiStatusInvalidParameter;
        // 0xFF stands for any phy. A real phy number must exist but is not used for routing, since
        // the destination address alone picks the expander.
        if (p[0] != 0xFF && p[0] >= numPhys) return kCsmiPhyDoesNotExist;
        const uint64_t dest = Get64be(p + kSmpPtDestination);
        const SasExpander* e = ExpanderByAddress(dest);
        if (!e || !e->smp) {
            // An unknown destination gets the connection status and return code set by
            // SetUnknownAddressAnswer, which ClearFaults restores to its defaults.
            p[kSmpPtConnectionStatus] = unknownConnectionStatus;
            return unknownReturnCode;
        }
        std::vector<uint8_t> rsp;
        const uint8_t conn = e->smp->Process(p + kSmpPtRequest, reqLen, rsp);
        p[kSmpPtConnectionStatus] = conn;
        if (conn != kOpenAccept) return kCsmiStatusFailed;
        if (rsp.empty()) return kCsmiStatusFailed;   // no response frame came back
        // The response is capped at kSmpFrameMax bytes.
        const size_t n = std::min<size_t>(rsp.size(), kSmpFrameMax);
        Put32le(p + kSmpPtResponseBytes, uint32_t(n));
        std::memcpy(p + kSmpPtResponse, rsp.data(), n);
        return kCsmiStatusSuccess;
    }

    case kCsmiSspPassThrough: {
        uint8_t* status = p + 72;
        uint8_t* data = p + 340;
        const uint32_t dataLength = Get32le(p + 68);
        // Layout: 4 destination, 20 CDB length (at most 16), 24 CDB, 40 flags, 68 data length, 72
        // a 268-byte status block, 340 the data. Data must fit inside the declared payload.
        if (uint64_t(kSrbHeaderSize) + 340 + dataLength > total || p[20] > 16) return kCsmiStatusInvalidParameter;
        std::memset(status, 0, 268);
        const uint64_t dest = Get64be(p + 4);
        const SasDevice* d = DeviceByAddress(dest);
        // A peripheral type of 0xFF marks a device with no SCSI unit. Such a device fails with
        // protocol not supported, while an unknown address gets the configured answer.
        if (!d || d->peripheralType == 0xFF) {
            status[0] = d ? kOpenRejectProtocolNotSupported : unknownConnectionStatus;
            return d ? kCsmiStatusFailed : unknownReturnCode;
        }
        const uint8_t flags = uint8_t(Get32le(p + 40));
        // Bit 0 of the flags selects data in.
        ScsiResult r = Scsi(*d, p + 24, p[20], flags & 1, data, dataLength);
        status[5] = r.status;
        if (!r.sense.empty()) {
            status[4] = 2;   // sense data present
            // Sense is capped at 256 bytes, and its length is written big-endian at status + 6.
            const size_t n = std::min<size_t>(r.sense.size(), 256);
            Put16be(status + 6, uint16_t(n));
            std::memcpy(status + 8, r.sense.data(), n);
        }
        const uint32_t moved = r.moved;
        Put32le(status + 264, moved);
        return kCsmiStatusSuccess;
    }

    case kCsmiStpPassThrough: {
        uint8_t* status = p + 44;
        std::memset(status, 0, 92);
        const SasDevice* d = DeviceByAddress(Get64be(p + 4));
        status[0] = d ? kOpenRejectProtocolNotSupported : unknownConnectionStatus;
        return d ? kCsmiStatusFailed : unknownReturnCode;   // no SATA devices behind this adapter
    }

    case kCsmiGetSataSignature:
        if (p[0] >= numPhys) return kCsmiPhyDoesNotExist;
        // For any existing phy the answer is always "no SATA device".
        return kCsmiNoSataDevice;

    case kCsmiGetScsiAddress: {
        const SasDevice* d = DeviceByAddress(Get64be(p));
        // Target 0xFF marks a device that has no SCSI address.
        if (!d || d->target == 0xFF) return kCsmiNoScsiAddress;
        p[16] = id.portNumber;
        p[17] = d->bus;
        p[18] = d->target;
        p[19] = 0;
        return kCsmiStatusSuccess;
    }

    case kCsmiGetDeviceAddress: {
        const SasDevice* d = DeviceByBusTarget(p[1], p[2]);
        // Byte 3 is the LUN, and only LUN 0 resolves.
        if (!d || p[3] != 0) return kCsmiNoDeviceAddress;
        Put64be(p + 4, d->sasAddress);
        std::memset(p + 12, 0, 8);
        return kCsmiStatusSuccess;
    }

    case kCsmiTaskManagement: {
        uint8_t* status = p + 28;
        std::memset(status, 0, 268);
        const SasDevice* d = DeviceByBusTarget(p[1], p[2]);
        if (!d || d->peripheralType == 0xFF) {
            status[0] = unknownConnectionStatus;
            return kCsmiStatusFailed;
        }
        // A 4-byte response is reported, and its bytes stay zero.
        status[4] = 1;   // response data present
        Put16be(status + 6, 4);
        return kCsmiStatusSuccess;
    }

    case kCsmiGetConnectorInfo:
        std::memset(p, 0, 1152);
        for (unsigned i = 0; i < numPhys && i < 32; ++i) {
            uint8_t* c = p + 36 * i;
            Put32le(c, 0x00000001);   // pinout unknown
            // Four lanes per port label: phy 5 becomes "Port 1 lane 1".
            PutText(c + 4, 16, "Port " + std::to_string(i / 4) + " lane " + std::to_string(i % 4));
            c[20] = 0x02;             // internal
        }
        return kCsmiStatusSuccess;

    case kCsmiGetLocation: {
        const SasDevice* d = DeviceByBusTarget(p[1], p[2]);
        if (!d) return kCsmiNoDeviceAddress;
        std::memset(p + 4, 0, 100);
        p[5] = 0;    // no location identifiers
        p[6] = 48;   // size of one identifier
        return kCsmiStatusSuccess;
    }

    case kCsmiPhyControl: {
        const uint32_t function = Get32le(p);
        const uint8_t phy = p[4];
        if (phy >= numPhys) return kCsmiPhyDoesNotExist;
        AdapterPhy& ph = phys[phy];
        switch (function) {
        case 1:   // link reset
        case 2:   // hard reset
            ++ph.changeCount;
            // A reset sets the rate to 9 only when something is attached. Disable sets it to 1.
            // Any other function is accepted and changes nothing.
            if (ph.attachedDeviceType) ph.negotiatedRate = 9;
            break;
        case 3:   // disable
            ph.negotiatedRate = 1;
            ++ph.changeCount;
            break;
        default: break;
        }
        return kCsmiStatusSuccess;
    }
    }
    return kCsmiStatusBadControlCode;
}

}  // namespace sim
