// The adapter firmware's configuration pages, built from its topology and store.
// Multi-byte fields little-endian; offsets are from the start of the page, header included.
#include <algorithm>
#include <cstring>

#include "sim/host/AdapterFirmwareImpl.h"
#include "sim/host/HostBytes.h"
#include "sim/host/SmpTarget.h"

namespace sim {
using namespace hostbytes;

namespace {
// Resizes the page to `length` zero bytes and writes the four-byte standard header. Byte 1 holds
// the length in 32-bit words, so callers pass multiples of four: for example, 12 + 8 * 2 volumes =
// 28 bytes gives 7. Any length above 1020 bytes wraps in the uint8_t cast.
void PageHeader(std::vector<uint8_t>& page, size_t length, uint8_t version, uint8_t number, uint8_t type) {
    page.assign(length, 0);
    page[0] = version;
    page[1] = uint8_t(length / 4);
    page[2] = number;
    page[3] = type;
}

// Extended header: version, 0, number, 15, extended length (words), extended type, 0.
void ExtHeader(std::vector<uint8_t>& page, size_t length, uint8_t version, uint8_t number, uint8_t extType) {
    page.assign(length, 0);
    page[0] = version;
    page[2] = number;
    page[3] = kPageExtended;
    // The extended length is a 16-bit word count at bytes 4-5, so extended pages are not held to
    // the one-byte limit of the standard header. Byte 1 stays zero.
    Put16le(&page[4], uint16_t(length / 4));
    page[6] = extType;
}

// Maps an SMP attached-device-type code of 1, 2 or 3 to device-info bits. Any other value,
// including 0 for no attached device, gives 0.
uint32_t DeviceInfoForType(uint8_t attachedDeviceType) {
    switch (attachedDeviceType) {
    case 1: return kDevInfoEndDevice | kDevInfoSspTarget;
    case 2: return kDevInfoEdgeExpander | kDevInfoSmpTarget;
    case 3: return 0x3 | kDevInfoSmpTarget;
    default: return 0;
    }
}

// Puts max in the high nibble and min in the low one: min 8 and max 9 give 0x98. Only min is
// masked, so a max above 15 loses its upper bits in the uint8_t cast.
uint8_t LinkRates(uint8_t min, uint8_t max) { return uint8_t((max << 4) | (min & 0x0F)); }
}  // namespace

// Returns 0 with `page` filled, or a config IOCStatus with `page` left untouched, since every
// error return comes before the header call. Standard page types are handled in the first switch.
// kPageExtended breaks out of it into the second switch, which is keyed by extType.
uint16_t AdapterFirmware::Impl::BuildPage(uint8_t type, uint8_t number, uint8_t extType, uint32_t address,
                                          std::vector<uint8_t>& page) const {
    // Bits 28-31 of the address choose how an extended page finds its object: 0 means the next one
    // after a handle, 1 means bus/target or a phy, 2 means an exact handle. The low 16 bits are
    // the handle.
    const uint32_t form = address >> 28;
    const uint16_t handle = uint16_t(address);

    switch (type) {
    case kPageIoc:
        if (number == 2) {
            // A 12-byte head plus 8 bytes per volume: 3 volumes give 36 bytes and a length byte of
            // 9. The counts are truncated to uint8_t.
            PageHeader(page, 12 + 8 * volumes.size(), 2, 2, kPageIoc);
            Put32le(&page[4], 0x00000007);   // striping and mirroring supported
            page[8] = uint8_t(volumes.size());
            page[9] = 2;
            page[10] = uint8_t(physDisks.size());
            page[11] = 10;
            for (size_t i = 0; i < volumes.size(); ++i) {
                uint8_t* e = &page[12 + 8 * i];
                e[0] = volumes[i].id;
                e[1] = volumes[i].bus;
                e[2] = volumes[i].iocNumber;
                e[4] = volumes[i].type;
            }
            return 0;
        }
        if (number == 5) {
            // A 12-byte head plus one 4-byte entry per hot spare, with the spare's number at entry
            // offset 0 and its pool at offset 2.
            PageHeader(page, 12 + 4 * hotSpares.size(), 1, 5, kPageIoc);
            page[8] = uint8_t(hotSpares.size());
            for (size_t i = 0; i < hotSpares.size(); ++i) {
                page[12 + 4 * i] = hotSpares[i].number;
                page[12 + 4 * i + 2] = hotSpares[i].pool;
            }
            return 0;
        }
        return kIocConfigInvalidPage;

    case kPageRaidVolume: {
        // Only pages 0 and 1 exist. The address carries the bus in bits 8-15 and the volume id in
        // bits 0-7, so 0x0103 selects bus 1, id 3.
        if (number > 1) return kIocConfigInvalidPage;
        const RaidVolume* v = VolumeByBusId(uint8_t(address >> 8), uint8_t(address));
        if (!v) return kIocConfigInvalidPage;
        if (number == 0) {
            // Grows by 4 bytes per member, so two members give 48 bytes. Each member entry starts
            // at 40 + 4 * i, with its map at +2 and its disk number at +3.
            PageHeader(page, 40 + 4 * v->members.size(), 3, 0, kPageRaidVolume);
            page[4] = v->id;
            page[5] = v->bus;
            page[6] = v->iocNumber;
            page[7] = v->type;
            page[8] = v->statusFlags;
            page[9] = v->state;
            Put16le(&page[12], v->settings);
            page[14] = v->hotSparePool;
            // maxLba is written as 32 bits, so bytes 20-23 stay zero, as do 28-35.
            Put32le(&page[16], v->maxLba);
            Put32le(&page[24], v->stripeSize);
            page[36] = uint8_t(v->members.size());
            page[37] = v->scrubRate;
            page[38] = v->resyncRate;
            page[39] = v->inactiveStatus;
            for (size_t i = 0; i < v->members.size(); ++i) {
                page[40 + 4 * i + 2] = v->members[i].map;
                page[40 + 4 * i + 3] = v->members[i].number;
            }
        } else {
            // A fixed 80-byte page holding the 24-byte GUID, a 32-byte name field and the 64-bit
            // WWID.
            PageHeader(page, 80, 1, 1, kPageRaidVolume);
            page[4] = v->id;
            page[5] = v->bus;
            page[6] = v->iocNumber;
            std::memcpy(&page[8], v->guid, 24);
            PutText(&page[32], 32, v->name);
            Put64le(&page[64], v->wwid);
        }
        return 0;
    }

    case kPageRaidPhysDisk: {
        if (number > 1) return kIocConfigInvalidPage;
        // Only the low byte of the address is used, as the physical-disk number.
        const RaidPhysDisk* d = PhysDisk(uint8_t(address));
        if (!d) return kIocConfigInvalidPage;
        if (number == 0) {
            PageHeader(page, 120, 1, 0, kPageRaidPhysDisk);
            page[4] = d->target;
            page[5] = d->bus;
            page[6] = d->iocNumber;
            page[7] = d->number;
            page[8] = d->settings;
            page[9] = d->busyFlags;
            page[10] = d->hotSparePool;
            Put64le(&page[16], d->sasAddress);
            PutText(&page[40], 8, d->vendor, ' ');
            PutText(&page[48], 16, d->product, ' ');
            PutText(&page[64], 4, d->revision, ' ');
            page[100] = d->statusFlags;
            page[101] = d->state;
            Put32le(&page[104], d->maxLba);
        } else {
            // One 12-byte entry per path. Every entry repeats the disk's single target and bus.
            PageHeader(page, 8 + 12 * size_t(d->paths), 1, 1, kPageRaidPhysDisk);
            page[4] = d->paths;
            page[5] = d->number;
            for (size_t i = 0; i < d->paths; ++i) {
                page[8 + 12 * i] = d->target;
                page[8 + 12 * i + 1] = d->bus;
            }
        }
        return 0;
    }

    case kPageExtended:
        break;
    default:
        return kIocConfigInvalidType;   // no Fibre Channel or other pages on this adapter
    }

    switch (extType) {
    case kExtSasIoUnit: {
        // One 16-byte entry per adapter phy after a 16-byte head, with the phy count at byte 12.
        if (number != 0) return kIocConfigInvalidPage;
        ExtHeader(page, 16 + 16 * phys.size(), 1, 0, kExtSasIoUnit);
        page[12] = uint8_t(phys.size());
        for (size_t i = 0; i < phys.size(); ++i) {
            const AdapterPhy& p = phys[i];
            uint8_t* e = &page[16 + 16 * i];
            e[0] = p.port;
            e[3] = p.negotiatedRate;
            // Every adapter phy reports itself as an SSP, STP and SMP initiator.
            Put32le(&e[4], kDevInfoSspInitiator | kDevInfoStpInitiator | kDevInfoSmpInitiator);
            Put16le(&e[8], p.attachedHandle);
            // Phy i is given handle i + 1. AttachExpander treats handles up to numPhys as adapter
            // phys, and the constructor starts handle allocation above them.
            Put16le(&e[10], uint16_t(i + 1));
        }
        return 0;
    }

    case kExtSasExpander: {
        if (number == 0) {
            const SasExpander* e = nullptr;
            // Form 0 walks expanders in ascending handle order, an order AttachExpander keeps. A
            // caller that feeds each returned handle back gets every expander once, and the walk
            // ends with InvalidPage.
            if (form == 0) {
                // Next expander after the handle; 0xFFFF starts from the first.
                for (const auto& x : expanders)
                    if (handle == 0xFFFF || x.handle > handle) { e = &x; break; }
            } else if (form == 2) {
                // Form 2 is an exact handle. Any other form leaves e null and is rejected as an
                // invalid page.
                e = ExpanderByHandle(handle);
            }
            if (!e) return kIocConfigInvalidPage;
            ExtHeader(page, 36, 1, 0, kExtSasExpander);
            page[8] = e->physicalPort;
            Put64le(&page[12], e->sasAddress);
            Put16le(&page[24], e->handle);
            Put16le(&page[26], e->parentHandle);
            // The change count comes from the expander's SMP target, and is 0 when the expander
            // has none.
            Put16le(&page[28], e->smp ? e->smp->ChangeCount() : 0);
            Put16le(&page[30], e->routeIndexes);
            page[32] = e->numPhys;
            page[33] = 1;
            return 0;
        }
        if (number == 1) {
            // Page 1 accepts only form 1. The phy is in bits 16-23 and the expander handle in the
            // low 16 bits: 0x10030012 selects phy 3 of expander 0x0012.
            if (form != 1) return kIocConfigInvalidPage;
            const SasExpander* e = ExpanderByHandle(handle);
            const unsigned phy = (address >> 16) & 0xFF;
            if (!e || phy >= e->numPhys) return kIocConfigInvalidPage;
            // Without an SMP target, every phy field comes from a default-constructed SmpPhy.
            const SmpPhy p = e->smp ? e->smp->Phy(phy) : SmpPhy{};
            ExtHeader(page, 40, 1, 1, kExtSasExpander);
            page[8] = e->physicalPort;
            page[12] = e->numPhys;
            page[13] = uint8_t(phy);
            page[16] = LinkRates(p.progMinRate, p.progMaxRate);
            page[17] = LinkRates(p.hwMinRate, p.hwMaxRate);
            // The attached handle is looked up by SAS address only when the phy reports a device
            // type, and is otherwise 0.
            const SasDevice* att = p.attachedDeviceType ? DeviceByAddress(p.attachedSasAddress) : nullptr;
            Put16le(&page[18], att ? att->handle : uint16_t(0));
            Put32le(&page[20], p.routingAttribute);
            Put32le(&page[24], DeviceInfoForType(p.attachedDeviceType));
            Put16le(&page[28], e->handle);
            page[30] = p.changeCount;
            page[31] = p.negotiatedRate;
            page[32] = uint8_t(phy);
            page[33] = p.attachedPhy;
            return 0;
        }
        return kIocConfigInvalidPage;
    }

    case kExtSasDevice: {
        if (number != 0) return kIocConfigInvalidPage;
        const SasDevice* d = nullptr;
        // Form 0 walks devices in handle order, kept sorted by InsertDevice. Form 1 takes the bus
        // from bits 8-15 and the target from bits 0-7. Form 2 takes an exact handle.
        if (form == 0) {
            for (const auto& x : devices)
                if (handle == 0xFFFF || x.handle > handle) { d = &x; break; }
        } else if (form == 1) {
            d = DeviceByBusTarget(uint8_t(address >> 8), uint8_t(address));
        } else if (form == 2) {
            d = DeviceByHandle(handle);
        }
        if (!d) return kIocConfigInvalidPage;
        ExtHeader(page, 36, 1, 0, kExtSasDevice);
        Put16le(&page[8], d->slot);
        Put16le(&page[10], d->enclosureHandle);
        Put64le(&page[12], d->sasAddress);
        Put16le(&page[20], d->parentHandle);
        page[22] = d->phyNum;
        Put16le(&page[24], d->handle);
        page[26] = d->target;
        page[27] = d->bus;
        Put32le(&page[28], d->deviceInfo);
        Put16le(&page[32], d->flags);
        page[34] = d->physicalPort;
        return 0;
    }

    case kExtSasPhy: {
        if (number > 1) return kIocConfigInvalidPage;
        // phys.size() serves as "not found", so the single range check below rejects an unmatched
        // handle, an unsupported form and an out-of-range phy number alike.
        size_t phy = phys.size();
        if (form == 0) {
            phy = address & 0xFF;
        } else if (form == 1) {
            // Handle 0 never matches here, so a search by handle cannot land on a phy whose
            // attachedHandle is 0.
            for (size_t i = 0; i < phys.size(); ++i)
                if (phys[i].attachedHandle == handle && handle != 0) { phy = i; break; }
        }
        if (phy >= phys.size()) return kIocConfigInvalidPage;
        const AdapterPhy& p = phys[phy];
        if (number == 0) {
            ExtHeader(page, 36, 1, 0, kExtSasPhy);
            // The phy is reported by its handle, phy + 1, the same numbering the IO unit page
            // uses.
            Put16le(&page[8], uint16_t(phy + 1));
            Put64le(&page[12], p.attachedSasAddress);
            Put16le(&page[20], p.attachedHandle);
            page[22] = p.attachedPhy;
            Put32le(&page[24], DeviceInfoForType(p.attachedDeviceType));
            page[28] = LinkRates(p.programmedMin, p.programmedMax);
            page[29] = LinkRates(p.hwMin, p.hwMax);
            page[30] = p.changeCount;
            Put32le(&page[32], p.negotiatedRate);
        } else {
            // A 28-byte page holding four 32-bit error counters at 12-27. Bytes 8-11 stay zero.
            ExtHeader(page, 28, 1, 1, kExtSasPhy);
            Put32le(&page[12], p.invalidDwords);
            Put32le(&page[16], p.disparityErrors);
            Put32le(&page[20], p.lossOfSync);
            Put32le(&page[24], p.resetProblems);
        }
        return 0;
    }

    default:
        return kIocConfigInvalidType;
    }
}

}  // namespace sim
