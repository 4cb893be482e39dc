/*
 * Simulates an adapter's firmware and miniport driver behind a single ioctl entry point. Tests
 * build a topology of phys, expanders, SAS devices, RAID volumes, disks and SCSI units, and set
 * fault switches. MiniportIoctl copies each request into one buffer, applies the device-gone and
 * forced-outcome switches, then Dispatch picks a handler by the header signature: driver info,
 * message pass-through (IOC facts, configuration pages, RAID action, RAID SCSI I/O) or CSMI.
 * Forced return codes and byte counts are applied to successful replies, and each exchange is
 * recorded for Requests. Every public method holds the Impl mutex, so topology and switches can
 * change between calls while each call sees one consistent state.
 */
#include "sim/host/AdapterFirmware.h"

#include <algorithm>
#include <cstring>

#include "sim/host/AdapterFirmwareImpl.h"
#include "sim/host/HostBytes.h"
#include "sim/host/SmpTarget.h"

namespace sim {
using namespace hostbytes;

namespace {
// This return code is written at header bytes 20-23 when a driver-info request is malformed.
constexpr uint32_t kDriverRcInvalidRequest = 1;

// Takes the first rule, in insertion order, whose controlCode is 0 (any code) or equal to the
// given one. A positive `times` counts down, and the rule is removed when it reaches zero; zero or
// negative never expires. For example, times 2 fires on two calls.
template <class Rule>
bool TakeRule(std::vector<Rule>& rules, uint32_t controlCode, Rule& taken) {
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->controlCode != 0 && it->controlCode != controlCode) continue;
        taken = *it;
        if (it->times > 0 && --it->times == 0) rules.erase(it);
        return true;
    }
    return false;
}

// Uses the same counting for a single optional forced status. With none set, it returns false and
// leaves `status` at the caller's default.
template <class Forced>
bool TakeForced(std::optional<Forced>& f, uint16_t& status) {
    if (!f) return false;
    status = f->status;
    if (f->times > 0 && --f->times == 0) f.reset();
    return true;
}

// Common head of every firmware reply: function, message length, context, IOCStatus.
void ReplyHead(std::vector<uint8_t>& reply, size_t length, const std::vector<uint8_t>& msg, uint16_t status) {
    // msg must hold at least 4 bytes, which MessagePassThrough guarantees. The length byte is in
    // words, so a 20-byte reply gives 5. The context is copied only when the message reaches 12
    // bytes, and IOCStatus goes at 14-15.
    reply.assign(length, 0);
    reply[0] = msg[0];
    reply[2] = uint8_t(length / 4);
    reply[3] = msg[3];
    if (msg.size() >= 12) std::memcpy(&reply[8], &msg[8], 4);
    Put16le(&reply[14], status);
}
}  // namespace

// ---- recorded requests ----
std::string RecordedRequest::Signature() const {
    // Returns the 8 bytes at 4-11 with trailing NULs trimmed, or an empty string when the request
    // is shorter than the header.
    if (request.size() < kSrbHeaderSize) return {};
    std::string s(reinterpret_cast<const char*>(&request[4]), 8);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}
uint32_t RecordedRequest::ControlCode() const {
    // The control code sits at header bytes 16-19, and is 0 for a request shorter than the header.
    return request.size() >= kSrbHeaderSize ? Get32le(&request[16]) : 0;
}
uint32_t RecordedRequest::ReturnCode() const {
    // Failed outcomes record an empty reply, so they read as 0 here.
    return reply.size() >= kSrbHeaderSize ? Get32le(&reply[20]) : 0;
}
std::vector<uint8_t> RecordedRequest::Message() const {
    // The message starts at byte 36. Its length is the word count at 30-31 times 4, clamped to
    // what was recorded: 6 words give 24 bytes.
    if (request.size() < 36) return {};
    size_t len = size_t(Get16le(&request[30])) * 4;
    len = std::min(len, request.size() - 36);
    return std::vector<uint8_t>(request.begin() + 36, request.begin() + 36 + long(len));
}
uint8_t RecordedRequest::Function() const {
    auto m = Message();
    // The function byte is byte 3 of the message, or 0xFF when there is no message.
    return m.size() >= 4 ? m[3] : 0xFF;
}
uint16_t RecordedRequest::DirectionFlags() const { return request.size() >= 36 ? Get16le(&request[28]) : 0; }
uint32_t RecordedRequest::DataLength() const { return request.size() >= 36 ? Get32le(&request[32]) : 0; }

// ---- construction and topology ----
AdapterFirmware::AdapterFirmware(AdapterIdentity identity)
    : impl_(std::make_unique<Impl>(identity)), identity_(identity) {
    // Handles 1 to numPhys belong to the adapter phys, which the IO unit page reports as i + 1, so
    // allocation starts above them.
    impl_->nextHandle = uint16_t(identity.numPhys + 1);
}

AdapterFirmware::~AdapterFirmware() = default;

uint16_t AdapterFirmware::Impl::AllocateHandle() {
    // Skips any handle already held by a device or an expander, including explicitly chosen ones.
    // The next search starts after the returned handle, and the uint16_t arithmetic wraps at
    // 0xFFFF.
    uint16_t h = nextHandle;
    while (DeviceByHandle(h) || ExpanderByHandle(h)) ++h;
    nextHandle = uint16_t(h + 1);
    return h;
}

uint16_t AdapterFirmware::AttachExpander(const ExpanderAttachment& a) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    // A zero handle means allocate one. An explicit handle is used as given.
    const uint16_t handle = a.handle ? a.handle : m.AllocateHandle();
    const uint64_t address = a.smp ? a.smp->SasAddress() : 0;
    // A parent handle within the phy range, 0 included, means the expander sits on the adapter. In
    // that case parentPhy names the adapter phy, so parentHandle 0 with parentPhy 2 is recorded as
    // parent 3.
    const bool onAdapter = a.parentHandle <= m.identity.numPhys;
    const uint16_t parentHandle = a.parentHandle ? a.parentHandle : uint16_t(a.parentPhy + 1);

    SasExpander e;
    e.handle = handle;
    e.parentHandle = parentHandle;
    e.sasAddress = address;
    e.numPhys = SmpTarget::kPhys;
    // Each expander on the adapter gets the next port number, equal to the count of expanders
    // already on the adapter. Downstream expanders inherit their parent's port.
    if (onAdapter) {
        e.physicalPort = 0;
        for (const auto& x : m.expanders)
            if (x.parentHandle <= m.identity.numPhys) ++e.physicalPort;
    } else if (const SasExpander* p = m.ExpanderByHandle(a.parentHandle)) {
        e.physicalPort = p->physicalPort;
    }
    e.smp = a.smp;
    // upper_bound keeps the list sorted by handle, which the form 0 page walk relies on. Equal
    // handles keep their insertion order.
    m.expanders.insert(std::upper_bound(m.expanders.begin(), m.expanders.end(), e,
                                        [](const SasExpander& x, const SasExpander& y) { return x.handle < y.handle; }),
                       e);

    // Each expander also becomes a SAS device with the same handle, so device pages and address
    // lookups find it. Its peripheral type is not set here.
    SasDevice d;
    d.handle = handle;
    d.sasAddress = address;
    d.parentHandle = parentHandle;
    d.phyNum = a.parentPhy;
    d.deviceInfo = kDevInfoEdgeExpander | kDevInfoSmpTarget;
    d.physicalPort = e.physicalPort;
    m.InsertDevice(d);

    // Link ends: the parent's phys and the expander's phys.
    const uint64_t parentAddress = onAdapter ? m.identity.sasAddress : [&] {
        const SasExpander* p = m.ExpanderByHandle(a.parentHandle);
        return p ? p->sasAddress : uint64_t(0);
    }();
    // `width` phys are linked pairwise: parentPhy + i to phy + i. Width 4, parentPhy 0 and phy 8
    // link adapter phys 0-3 to expander phys 8-11.
    for (unsigned i = 0; i < a.width; ++i) {
        const unsigned pp = a.parentPhy + i, ep = a.phy + i;
        // Adapter phys past the end of the table are skipped.
        if (onAdapter && pp < m.phys.size()) {
            AdapterPhy& ap = m.phys[pp];
            ap.port = e.physicalPort;
            ap.negotiatedRate = 9;
            ap.attachedHandle = handle;
            ap.attachedSasAddress = address;
            ap.attachedPhy = uint8_t(ep);
            ap.attachedDeviceType = 2;
        } else if (!onAdapter) {
            // A parent expander's phy is rewritten through its SMP target. A parent without one is
            // left unchanged.
            if (const SasExpander* p = m.ExpanderByHandle(a.parentHandle); p && p->smp) {
                SmpPhy sp = p->smp->Phy(pp);
                sp.attachedDeviceType = 2;
                sp.negotiatedRate = 9;
                sp.targetBits = 0x02;
                sp.initiatorBits = 0x02;
                sp.attachedSasAddress = address;
                sp.attachedPhy = uint8_t(ep);
                sp.routingAttribute = 2;
                p->smp->SetPhy(pp, sp);
            }
        }
        // The new expander's own phys record the parent end. The routing attribute is 0 facing the
        // adapter and 1 facing a parent expander.
        if (a.smp) {
            SmpPhy sp = a.smp->Phy(ep);
            sp.attachedDeviceType = onAdapter ? 1 : 2;
            sp.negotiatedRate = 9;
            sp.initiatorBits = onAdapter ? 0x0E : 0x02;   // adapter: SSP, STP and SMP initiator
            sp.targetBits = onAdapter ? 0 : 0x02;
            sp.attachedSasAddress = parentAddress;
            sp.attachedPhy = uint8_t(pp);
            sp.routingAttribute = onAdapter ? 0 : 1;
            a.smp->SetPhy(ep, sp);
        }
    }

    // A negative sesTarget adds nothing. Otherwise a further SCSI device is added behind the
    // expander, with its handle allocated after the expander's.
    if (a.sesTarget >= 0) {
        SasDevice s;
        s.handle = m.AllocateHandle();
        // With no explicit address, the device takes the expander's address plus one.
        s.sasAddress = a.sesSasAddress ? a.sesSasAddress : address + 1;
        s.parentHandle = handle;
        s.phyNum = SmpTarget::kPhys;   // the expander's virtual phy
        s.bus = 0;
        s.target = uint8_t(a.sesTarget);
        s.deviceInfo = kDevInfoEndDevice | kDevInfoSspTarget;
        s.physicalPort = e.physicalPort;
        s.peripheralType = 0x0D;
        s.vendor = "TAVRIN";
        s.product = "TOLM SAS EXP";
        s.revision = "0100";
        m.InsertDevice(s);
    }
    return handle;
}

// Keeps devices sorted by handle, the same way expanders are.
void AdapterFirmware::Impl::InsertDevice(const SasDevice& device) {
    devices.insert(std::upper_bound(devices.begin(), devices.end(), device,
                                    [](const SasDevice& x, const SasDevice& y) { return x.handle < y.handle; }),
                   device);
}

void AdapterFirmware::AddSasDevice(const SasDevice& device) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->InsertDevice(device);
}

void AdapterFirmware::AddRaidVolume(const RaidVolume& volume) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->volumes.push_back(volume);
}

void AdapterFirmware::AddPhysDisk(const RaidPhysDisk& disk) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->physDisks.push_back(disk);
}

void AdapterFirmware::AddHotSpare(uint8_t number, uint8_t pool) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->hotSpares.push_back({number, pool});
}

// An out-of-range phy gives a default AdapterPhy, and SetPhy ignores one.
AdapterPhy AdapterFirmware::Phy(unsigned phy) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return phy < impl_->phys.size() ? impl_->phys[phy] : AdapterPhy{};
}

void AdapterFirmware::SetPhy(unsigned phy, const AdapterPhy& value) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (phy < impl_->phys.size()) impl_->phys[phy] = value;
}

std::vector<SasExpander> AdapterFirmware::Expanders() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy, so callers can inspect it without holding the lock.
    return impl_->expanders;
}

std::vector<SasDevice> AdapterFirmware::SasDevices() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->devices;
}

std::optional<RaidVolume> AdapterFirmware::Volume(uint8_t bus, uint8_t id) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy of the volume, or nullopt when no volume has that bus and id.
    if (RaidVolume* v = impl_->VolumeByBusId(bus, id)) return *v;
    return std::nullopt;
}

std::vector<uint8_t> AdapterFirmware::LastFirmwareImage() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmwareImage;
}

// ---- SCSI logical units ----
void AdapterFirmware::SetScsiUnit(uint8_t bus, uint8_t target, std::shared_ptr<ScsiUnit> unit) {
    // Any unit already at this bus and target is replaced. A null unit only removes it.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& units = impl_->units;
    units.erase(std::remove_if(units.begin(), units.end(),
                               [&](const Impl::Unit& u) { return u.bus == bus && u.target == target; }),
                units.end());
    if (unit) units.push_back({bus, target, std::move(unit)});
}

AdapterFirmware::ScsiResult AdapterFirmware::ScsiCommand(uint8_t bus, uint8_t target, uint8_t lun, const uint8_t* cdb,
                                                         size_t cdbLength, bool dataIn, uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const SasDevice* d = impl_->DeviceByBusTarget(bus, target);
    // Only LUN 0 is served. Unknown and hidden devices, and devices with peripheral type 0xFF,
    // answer noDevice without running any command.
    if (!d || lun != 0 || d->peripheralType == 0xFF || d->hidden) {
        ScsiResult r;
        r.noDevice = true;
        return r;
    }
    return impl_->Scsi(*d, cdb, cdbLength, dataIn, data, length);
}

// A registered unit takes precedence, and its moved count is clamped to `length`. Without a unit,
// INQUIRY is answered from the device fields, opcode 0x00 succeeds with nothing moved, and
// anything else is a CHECK CONDITION with ILLEGAL REQUEST sense.
AdapterFirmware::ScsiResult AdapterFirmware::Impl::Scsi(const SasDevice& d, const uint8_t* cdb, size_t cdbLength,
                                                        bool dataIn, uint8_t* data, uint32_t length) {
    ScsiResult r;
    for (const auto& u : units) {
        if (u.bus != d.bus || u.target != d.target) continue;
        r.status = u.unit->Execute(cdb, cdbLength, dataIn, data, length, r.moved, r.sense);
        r.moved = std::min(r.moved, length);
        return r;
    }
    if (cdbLength >= 6 && cdb[0] == 0x12 && dataIn) {   // INQUIRY
        uint8_t inq[36] = {};
        inq[0] = d.peripheralType;
        inq[2] = 5;
        inq[3] = 2;
        inq[4] = 31;
        PutText(inq + 8, 8, d.vendor, ' ');
        PutText(inq + 16, 16, d.product, ' ');
        PutText(inq + 32, 4, d.revision, ' ');
        // The allocation length is big-endian at CDB 3-4. With allocation 96 and a 255-byte
        // buffer, 36 bytes move.
        r.moved = std::min<uint32_t>({length, 36u, Get16be(cdb + 3)});
        std::memcpy(data, inq, r.moved);
    } else if (cdbLength == 0 || cdb[0] != 0x00) {   // anything but TEST UNIT READY
        r.status = kScsiCheckCondition;
        r.sense.assign(18, 0);
        // Fixed-format sense with an additional length of 10 makes 18 bytes.
        r.sense[0] = 0x70;
        r.sense[2] = 0x05;   // ILLEGAL REQUEST
        r.sense[7] = 10;
        r.sense[12] = 0x20;  // invalid command operation code
    }
    return r;
}

bool AdapterFirmware::IsDeviceGone() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->deviceGone;
}

// ---- switches ----
void AdapterFirmware::SetDeviceGone(bool gone) {
    // While this is set, every ioctl ends as DeviceGone before any rule is consumed or any handler
    // runs.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->deviceGone = gone;
}
void AdapterFirmware::ForceConfigStatus(const ConfigStatusRule& rule) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Config checks these rules in insertion order, and the first match wins.
    impl_->configRules.push_back(rule);
}
void AdapterFirmware::ForceIocFactsStatus(uint16_t status, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Replaces any earlier forced facts status. `times` counts as in TakeForced.
    impl_->factsStatus = Impl::Forced{status, times};
}
void AdapterFirmware::ForceRaidActionStatus(uint16_t status, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->raidStatus = Impl::Forced{status, times};
}
void AdapterFirmware::SetReportedReplyFrameSize(std::optional<uint16_t> size) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // This size is both reported in IOC facts and used to place data in during pass-through.
    impl_->reportedFrameSize = size;
}
void AdapterFirmware::ForceReturnCode(uint32_t controlCode, uint32_t returnCode, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Overrides the return code at header bytes 20-23, applied only after a successful outcome.
    impl_->returnCodeRules.push_back({controlCode, returnCode, times});
}
void AdapterFirmware::ForceBytesReturned(uint32_t controlCode, uint32_t bytes, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Overrides the bytes returned, still clamped to outLength.
    impl_->bytesRules.push_back({controlCode, bytes, times});
}
void AdapterFirmware::ForceOutcome(uint32_t controlCode, IoctlOutcome outcome, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A matching outcome rule skips dispatch entirely.
    impl_->outcomeRules.push_back({controlCode, outcome, times});
}
void AdapterFirmware::SetUnknownAddressAnswer(uint8_t connectionStatus, uint32_t returnCode) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->unknownConnectionStatus = connectionStatus;
    impl_->unknownReturnCode = returnCode;
}
// Topology, SCSI units and recorded requests are kept. Only the switches and the unknown-address
// answer are reset.
void AdapterFirmware::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    m.deviceGone = false;
    m.configRules.clear();
    m.factsStatus.reset();
    m.raidStatus.reset();
    m.reportedFrameSize.reset();
    m.returnCodeRules.clear();
    m.bytesRules.clear();
    m.outcomeRules.clear();
    m.unknownConnectionStatus = kOpenRejectNoDestination;
    m.unknownReturnCode = kCsmiStatusFailed;
}

std::vector<RecordedRequest> AdapterFirmware::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}
void AdapterFirmware::ClearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

// ---- the ioctl ----
MiniportResult AdapterFirmware::MiniportIoctl(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) {
    // The buffer is sized to the larger of input and output, so handlers can write replies longer
    // than the input in place. Bytes past inLength start as zero.
    std::vector<uint8_t> sys(std::max(inLength, outLength), 0);
    if (inLength && in) std::memcpy(sys.data(), in, inLength);

    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl& m = *impl_;
    RecordedRequest rec;
    // Only the input bytes are recorded as the request.
    rec.request.assign(sys.begin(), sys.begin() + inLength);
    rec.outLength = outLength;
    // The code is read only when a full header arrived, otherwise 0. A code of 0 still matches
    // rules whose controlCode is 0.
    const uint32_t code = inLength >= kSrbHeaderSize ? Get32le(&sys[16]) : 0;

    MiniportResult r;
    Impl::OutcomeRule outcome{};
    // The order of precedence is device gone, then a forced outcome, then dispatch. A
    // forced-outcome rule is consumed only when the device is not gone.
    if (m.deviceGone) {
        r.outcome = IoctlOutcome::DeviceGone;
    } else if (TakeRule(m.outcomeRules, code, outcome)) {
        r.outcome = outcome.outcome;
    } else {
        r = m.Dispatch(sys.data(), uint32_t(sys.size()), inLength, outLength);
    }
    if (r.outcome == IoctlOutcome::Ok) {
        Impl::CodeRule rule{};
        // Return-code and byte rules are consumed only on an Ok outcome.
        if (TakeRule(m.returnCodeRules, code, rule)) Put32le(&sys[20], rule.value);
        if (TakeRule(m.bytesRules, code, rule)) r.bytesReturned = rule.value;
        // The clamp keeps the copy inside the caller's buffer, and the recorded reply is exactly
        // what was copied.
        r.bytesReturned = std::min(r.bytesReturned, outLength);
        if (out && r.bytesReturned) std::memcpy(out, sys.data(), r.bytesReturned);
        rec.reply.assign(sys.begin(), sys.begin() + r.bytesReturned);
    } else {
        // Failed outcomes return and record no bytes.
        r.bytesReturned = 0;
    }
    rec.result = r;
    m.requests.push_back(std::move(rec));
    return r;
}

MiniportResult AdapterFirmware::Impl::Dispatch(uint8_t* buf, uint32_t bufLength, uint32_t inLength, uint32_t outLength) {
    MiniportResult r;
    // The header's own length field at 0 must equal kSrbHeaderSize.
    if (inLength < kSrbHeaderSize || Get32le(&buf[0]) != kSrbHeaderSize) {
        r.outcome = IoctlOutcome::InvalidParameter;
        return r;
    }
    // The payload length at 24-27 is added in 64 bits, so a value such as 0xFFFFFFF0 fails the
    // size check instead of wrapping.
    const uint64_t total64 = uint64_t(kSrbHeaderSize) + Get32le(&buf[24]);
    if (total64 > bufLength) {
        r.outcome = IoctlOutcome::InvalidParameter;
        return r;
    }
    const uint32_t total = uint32_t(total64);
    const uint32_t code = Get32le(&buf[16]);
    // The default reply is the whole request buffer up to total, clipped to outLength.
    r.bytesReturned = std::min(total, outLength);

    if (std::memcmp(&buf[4], kDriverSignature, 8) == 0) {
        if (code == kCtlMessagePassThrough) {
            MiniportResult mr = MessagePassThrough(buf, total);
            // A pass-through failure returns its own outcome, which carries no bytes.
            if (mr.outcome != IoctlOutcome::Ok) return mr;
            return r;
        }
        if (code == kCtlDriverInfo) {
            // DriverInfo writes its own return code.
            DriverInfo(buf, total);
            return r;
        }
        r.outcome = IoctlOutcome::InvalidFunction;
        return r;
    }
    static const char* const kCsmiSignatures[] = {"CSMIALL", "CSMIARY", "CSMISAS"};
    for (const char* s : kCsmiSignatures) {
        if (std::memcmp(&buf[4], s, 8) != 0) continue;   // seven characters and the NUL
        uint32_t returned = r.bytesReturned;
        // `returned` may be changed by the handler, and is clipped to outLength again afterwards.
        const uint32_t rc = Csmi(code, buf, total, bufLength, returned);
        Put32le(&buf[20], rc);
        r.bytesReturned = std::min(returned, outLength);
        return r;
    }
    r.outcome = IoctlOutcome::InvalidFunction;
    return r;
}

// Driver information: payload 0-3 the request value; for value 1: 8-43 description,
// 44-75 version text, 76 IOC number, 77 PCI bus, 78 PCI device, 79 PCI function,
// 80-83 firmware version (major, minor, build, release from the high byte down).
void AdapterFirmware::Impl::DriverInfo(uint8_t* buf, uint32_t total) {
    uint8_t* p = buf + kSrbHeaderSize;
    const uint32_t payload = total - kSrbHeaderSize;
    // The payload must hold 84 bytes and request value 1. Otherwise only the return code is set,
    // and the payload is left untouched.
    if (payload < 84 || Get32le(p) != 1) {
        Put32le(&buf[20], kDriverRcInvalidRequest);
        return;
    }
    // Clears the whole payload after the request value, including any bytes past 84.
    std::memset(p + 4, 0, payload - 4);
    // Bytes 4-7 report 84, the size of the layout filled here.
    Put32le(p + 4, 84);
    PutText(p + 8, 36, identity.driverDescription);
    PutText(p + 44, 32, identity.driverVersion);
    p[76] = identity.iocNumber;
    p[77] = identity.pciBus;
    p[78] = identity.pciDevice;
    p[79] = identity.pciFunction;
    Put32le(p + 80, (uint32_t(identity.fwMajor & 0xFF) << 24) | (uint32_t(identity.fwMinor & 0xFF) << 16) |
                        (uint32_t(identity.fwBuild & 0xFF) << 8) | (identity.fwRelease & 0xFF));
    Put32le(&buf[20], 0);
}

// Message pass-through: 28 direction flags, 30 request words, 32 data length, 36 the
// message and the data out. The reply goes to byte 28, data in to 28 + reply-frame size.
MiniportResult AdapterFirmware::Impl::MessagePassThrough(uint8_t* buf, uint32_t total) {
    // Every layout failure returns InvalidParameter. Success returns a default result, and
    // Dispatch supplies the byte count.
    MiniportResult bad;
    bad.outcome = IoctlOutcome::InvalidParameter;
    if (total < 36) return bad;
    const uint16_t flags = Get16le(&buf[28]);
    const uint32_t reqLen = uint32_t(Get16le(&buf[30])) * 4;
    const uint32_t dataLen = Get32le(&buf[32]);
    uint64_t dataOut = 0, dataIn = 0;
    // 0x0000 and 0x4000 carry data in, 0x0001 and 0x4001 data out. 0x8000 carries both, with the
    // out length in the upper 16 bits of the data length and the in length in the lower:
    // 0x00200010 gives 32 out and 16 in. Bit 0x4000 also asks for sense, and any other flag word
    // is rejected.
    switch (flags) {
    case 0x0000: dataIn = dataLen; break;
    case 0x4000: dataIn = dataLen; break;
    case 0x0001:
    case 0x4001: dataOut = dataLen; break;
    case 0x8000: dataOut = dataLen >> 16; dataIn = dataLen & 0xFFFF; break;
    default: return bad;
    }
    // Data in is placed after a reply frame of this size, so a forced frame size moves the data as
    // well as changing the facts reply.
    const uint32_t frame = reportedFrameSize ? *reportedFrameSize : identity.replyFrameSize;
    // A message of at least 4 bytes guarantees that msg[3] exists. The message and data out must
    // fit the payload, and data in must fit after the header plus the frame.
    if (reqLen < 4 || 36 + reqLen + dataOut > total) return bad;
    if (dataIn && uint64_t(kSrbHeaderSize) + frame + dataIn > total) return bad;

    // The data-out bytes are not passed to any handler.
    std::vector<uint8_t> msg(buf + 36, buf + 36 + reqLen);
    std::vector<uint8_t> reply, in(size_t(dataIn), 0), sense;
    switch (msg[3]) {
    case kFnIocFacts: IocFacts(msg, reply); break;
    case kFnConfig: Config(msg, uint32_t(dataIn), reply, in); break;
    case kFnRaidAction: RaidAction(msg, reply); break;
    case kFnRaidScsiIo: RaidScsiIo(msg, reply, in, sense); break;
    default: ReplyHead(reply, 20, msg, kIocInvalidFunction); break;
    }
    // A reply larger than the payload rejects the whole request, even though the handler may
    // already have changed state, as a RAID action can.
    if (kSrbHeaderSize + reply.size() > total) return bad;
    // Clears the frame, or the reply if that is longer, but never past the payload, so input bytes
    // do not show through the reply.
    std::memset(buf + kSrbHeaderSize, 0, std::min<uint32_t>(std::max<uint32_t>(frame, uint32_t(reply.size())),
                                                            total - kSrbHeaderSize));
    std::memcpy(buf + kSrbHeaderSize, reply.data(), reply.size());
    if (dataIn) std::memcpy(buf + kSrbHeaderSize + frame, in.data(), in.size());
    // Sense behind the data in when the request asked for it and it fits.
    if ((flags & 0x4000) && !sense.empty()) {
        // Sense goes directly after the data in. It is dropped without notice when it does not
        // fit.
        const uint64_t at = uint64_t(kSrbHeaderSize) + frame + dataIn;
        if (at + sense.size() <= total) std::memcpy(buf + at, sense.data(), sense.size());
    }
    MiniportResult ok;
    return ok;
}

// IOC facts reply (80 bytes): 6 IOC number, 30-31 product id, 38 number of ports,
// 44-45 current reply-frame size; 24-25 reply queue depth, 26-27 request frame size.
void AdapterFirmware::Impl::IocFacts(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply) {
    uint16_t status = kIocSuccess;
    // A message shorter than 12 bytes gets an invalid field status, which a forced status can
    // still override. The reply is filled either way.
    if (msg.size() < 12) status = kIocInvalidField;
    TakeForced(factsStatus, status);
    ReplyHead(reply, 80, msg, status);
    // The message version replaces bytes 0-1, while bytes 2-3 keep the length and the function.
    Put16le(&reply[0], 0x0105);   // message version
    reply[6] = identity.iocNumber;
    Put16le(&reply[24], 128);
    Put16le(&reply[26], 32);
    Put16le(&reply[30], identity.productId);
    Put16le(&reply[36], 128);
    reply[38] = 1;
    Put16le(&reply[44], reportedFrameSize ? *reportedFrameSize : identity.replyFrameSize);
    reply[46] = 255;
    reply[47] = 1;
    Put32le(&reply[56], (uint32_t(identity.fwMajor & 0xFF) << 24) | (uint32_t(identity.fwMinor & 0xFF) << 16) |
                            (uint32_t(identity.fwBuild & 0xFF) << 8) | (identity.fwRelease & 0xFF));
}

// Configuration request: 0 action, 4-5 extended page length, 6 extended page type,
// 8-11 context, 20-23 page header, 24-27 page address. Reply (24 bytes): 4-5 extended
// length, 6 extended type, 14-15 IOCStatus, 20-23 page header.
void AdapterFirmware::Impl::Config(const std::vector<uint8_t>& msg, uint32_t dataInLength,
                                   std::vector<uint8_t>& reply, std::vector<uint8_t>& dataIn) {
    // The page type is the low 4 bits of header byte 23.
    if (msg.size() < 28) {
        ReplyHead(reply, 24, msg, kIocInvalidField);
        return;
    }
    const uint8_t action = msg[0];
    const uint16_t extLen = Get16le(&msg[4]);
    const uint8_t extType = msg[6];
    const uint8_t hdrLen = msg[21], number = msg[22], type = uint8_t(msg[23] & 0x0F);
    const uint32_t address = Get32le(&msg[24]);

    // Sends a 24-byte reply that echoes the request's page header and extended type. The extended
    // length stays 0 unless the request succeeds.
    auto answer = [&](uint16_t status) {
        ReplyHead(reply, 24, msg, status);
        std::memcpy(&reply[20], &msg[20], 4);
        reply[6] = extType;
    };
    // A negative rule field matches anything. Rules are checked before the action, so any action
    // can be forced, and `times` counts as in TakeRule.
    for (auto it = configRules.begin(); it != configRules.end(); ++it) {
        if ((it->action >= 0 && it->action != action) || (it->pageType >= 0 && it->pageType != type) ||
            (it->pageNumber >= 0 && it->pageNumber != number) || (it->extType >= 0 && it->extType != extType))
            continue;
        const uint16_t status = it->iocStatus;
        if (it->times > 0 && --it->times == 0) configRules.erase(it);
        answer(status);
        return;
    }
    // Actions 1, 5 and 6 read the page, action 0 returns only its header, and any other action is
    // rejected.
    const bool read = action == 1 || action == 5 || action == 6;
    if (action != 0 && !read) {
        answer(kIocConfigInvalidAction);   // the pages of this adapter are read-only
        return;
    }
    std::vector<uint8_t> page;
    // The page is built for a header request too, so its real length can be reported.
    if (uint16_t status = BuildPage(type, number, extType, address, page)) {
        answer(status);
        return;
    }
    const bool extended = type == kPageExtended;
    const uint16_t pageWords = uint16_t(page.size() / 4);
    if (read) {
        // A read must present the current length: the extended length at 4-5 for extended pages,
        // or header byte 21 otherwise. A 36-byte SAS device page needs 9 words.
        const bool headerMatches = extended ? extLen == pageWords : hdrLen == pageWords;
        if (!headerMatches) {
            answer(kIocConfigInvalidData);
            return;
        }
        if (dataInLength == 0) {
            // A read without a data-in buffer is rejected.
            answer(kIocInvalidSgl);
            return;
        }
        // The copy is truncated when the data-in buffer is smaller than the page.
        std::memcpy(dataIn.data(), page.data(), std::min<size_t>(page.size(), dataIn.size()));
    }
    answer(kIocSuccess);
    // The echoed header is replaced with the page's real first four bytes.
    std::memcpy(&reply[20], page.data(), 4);
    if (extended) {
        Put16le(&reply[4], pageWords);
    }
}

// RAID action: 0 action, 4 volume id, 5 volume bus, 16-19 data word. Reply (40 bytes):
// 14-15 IOCStatus, 20-23 volume status (flags, state), 24-39 action data.
void AdapterFirmware::Impl::RaidAction(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply) {
    if (msg.size() < 20) {
        ReplyHead(reply, 40, msg, kIocInvalidField);
        return;
    }
    uint16_t status = kIocSuccess;
    // A forced status is checked before the volume lookup, so it answers even for a volume that
    // does not exist.
    if (TakeForced(raidStatus, status)) {
        ReplyHead(reply, 40, msg, status);
        return;
    }
    // The bus is at byte 5 and the id at byte 4.
    RaidVolume* v = VolumeByBusId(msg[5], msg[4]);
    if (!v) {
        ReplyHead(reply, 40, msg, kIocInvalidField);
        return;
    }
    const uint32_t data = Get32le(&msg[16]);
    ReplyHead(reply, 40, msg, kIocSuccess);
    reply[4] = msg[4];
    reply[5] = msg[5];
    switch (msg[0]) {
    case 0: break;
    case 1: std::memcpy(&reply[24], v->actionData, 16); break;
    case 8:
        // Only the bits in mask 0x801F change, and the pool comes from data bits 16-23. With
        // settings 0x0120 and data 0x00030005, settings become 0x0125 and the pool 3.
        v->settings = uint16_t((v->settings & ~0x801Fu) | (data & 0x801F));
        v->hotSparePool = uint8_t(data >> 16);
        break;
    case 19: v->resyncRate = uint8_t(data); break;
    case 20: v->scrubRate = uint8_t(data); break;
    // An unknown action overwrites the status in the reply head already built, and leaves the
    // volume-status bytes zero.
    default: Put16le(&reply[14], kIocInvalidField); return;
    }
    reply[20] = v->statusFlags;
    reply[21] = v->state;
}

// RAID SCSI I/O to a member disk: 0 physical-disk number, 4 CDB length, 5 sense length,
// 20-23 control (0x01000000 write, 0x02000000 read), 24-39 CDB, 40-43 data length.
// Reply (32 bytes): 12 SCSI status, 13 SCSI state, 14-15 IOCStatus, 20-23 transfer count,
// 24-27 sense count.
void AdapterFirmware::Impl::RaidScsiIo(const std::vector<uint8_t>& msg, std::vector<uint8_t>& reply,
                                       std::vector<uint8_t>& dataIn, std::vector<uint8_t>& sense) {
    // The length check covers the data length at 40-43, and a CDB of at most 16 bytes fits the
    // field at 24-39.
    if (msg.size() < 48 || msg[4] > 16) {
        ReplyHead(reply, 32, msg, kIocInvalidField);
        return;
    }
    const RaidPhysDisk* d = PhysDisk(msg[0]);
    if (!d) {
        ReplyHead(reply, 32, msg, kIocDeviceNotThere);
        return;
    }
    ReplyHead(reply, 32, msg, kIocSuccess);
    reply[4] = msg[4];
    reply[5] = msg[5];
    const uint8_t* cdb = &msg[24];
    std::vector<uint8_t> data;
    bool good = true;
    switch (cdb[0]) {
    case 0x00: break;   // TEST UNIT READY
    case 0x12: {        // INQUIRY
        data.assign(36, 0);
        data[2] = 5;
        data[3] = 2;
        data[4] = 31;
        PutText(&data[8], 8, d->vendor, ' ');
        PutText(&data[16], 16, d->product, ' ');
        PutText(&data[32], 4, d->revision, ' ');
        // The reply is trimmed to the big-endian allocation length at CDB 3-4.
        data.resize(std::min<size_t>(data.size(), Get16be(&cdb[3])));
        break;
    }
    case 0x25:          // READ CAPACITY(10)
        data.assign(8, 0);
        // Returns the last LBA and a 512-byte block length, both big-endian.
        Put32be(&data[0], d->maxLba);
        Put32be(&data[4], 512);
        break;
    default: good = false; break;
    }
    if (!good) {
        reply[12] = 0x02;   // CHECK CONDITION
        reply[13] = 0x01;   // sense valid
        sense.assign(18, 0);
        sense[0] = 0x70;
        sense[2] = 0x05;    // ILLEGAL REQUEST
        sense[7] = 10;
        sense[12] = 0x20;   // invalid command operation code
        // Sense is trimmed to the length requested at message byte 5, so a request for 0 bytes
        // gets a sense count of 0.
        sense.resize(std::min<size_t>(sense.size(), msg[5]));
        Put32le(&reply[24], uint32_t(sense.size()));
        return;
    }
    // The transfer count is the data actually copied, so TEST UNIT READY reports 0.
    const size_t n = std::min(data.size(), dataIn.size());
    std::memcpy(dataIn.data(), data.data(), n);
    Put32le(&reply[20], uint32_t(n));
}

// ---- lookups ----
const SasDevice* AdapterFirmware::Impl::DeviceByHandle(uint16_t handle) const {
    // Every lookup is a linear scan that returns the first match. The returned pointers stay valid
    // only until the next insertion into the same vector, so use them under the same lock hold.
    for (const auto& d : devices)
        if (d.handle == handle) return &d;
    return nullptr;
}
const SasDevice* AdapterFirmware::Impl::DeviceByAddress(uint64_t address) const {
    for (const auto& d : devices)
        if (d.sasAddress == address) return &d;
    return nullptr;
}
const SasDevice* AdapterFirmware::Impl::DeviceByBusTarget(uint8_t bus, uint8_t target) const {
    // Devices with target 0xFF never match a bus/target lookup.
    for (const auto& d : devices)
        if (d.target != 0xFF && d.bus == bus && d.target == target) return &d;
    return nullptr;
}
const SasExpander* AdapterFirmware::Impl::ExpanderByHandle(uint16_t handle) const {
    for (const auto& e : expanders)
        if (e.handle == handle) return &e;
    return nullptr;
}
const SasExpander* AdapterFirmware::Impl::ExpanderByAddress(uint64_t address) const {
    for (const auto& e : expanders)
        if (e.sasAddress == address) return &e;
    return nullptr;
}
// This non-const overload lets RaidAction change the volume it finds.
RaidVolume* AdapterFirmware::Impl::VolumeByBusId(uint8_t bus, uint8_t id) {
    for (auto& v : volumes)
        if (v.bus == bus && v.id == id) return &v;
    return nullptr;
}
const RaidVolume* AdapterFirmware::Impl::VolumeByBusId(uint8_t bus, uint8_t id) const {
    for (const auto& v : volumes)
        if (v.bus == bus && v.id == id) return &v;
    return nullptr;
}
const RaidPhysDisk* AdapterFirmware::Impl::PhysDisk(uint8_t number) const {
    for (const auto& d : physDisks)
        if (d.number == number) return &d;
    return nullptr;
}

}  // namespace sim
