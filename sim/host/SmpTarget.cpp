/*
 * Emulates an expander's SMP target on top of an Expander bus. Process first honours a forced
 * connection status. It then passes a request frame to Answer, which checks the function's fixed
 * request length and calls one handler. Handlers build responses from the phy table and change
 * count kept here, or from Read32, Write32 and Write8 calls on the expander. Process then applies
 * any forced function result, cuts a failed response to its 4-byte header and logs the exchange
 * under the one mutex that also guards the table and fault lists.
 */
#include "sim/host/SmpTarget.h"

#include "sim/Expander.h"
#include "sim/host/HostBytes.h"

namespace sim {
using namespace hostbytes;

namespace {
// Read functions refuse a count whose response would pass this: READ QWORDS allows up to 127 units
// (4 + 8*127 = 1020) and READ MEMORY up to 254 dwords, since 255 would need 1024 bytes.
constexpr size_t kMaxResponse = 1020;   // largest response frame without its CRC

void Header(std::vector<uint8_t>& rsp, uint8_t function, uint8_t result, size_t length) {
    rsp.assign(length, 0);
    rsp[0] = kSmpResponseFrame;
    rsp[1] = function;
    rsp[2] = result;
}
}  // namespace

SmpTarget::SmpTarget(Expander& expander, uint64_t sasAddress)
    : expander_(expander), sasAddress_(sasAddress), phys_(kPhys) {}

SmpPhy SmpTarget::Phy(unsigned phy) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phy < phys_.size() ? phys_[phy] : SmpPhy{};
}

void SmpTarget::SetPhy(unsigned phy, const SmpPhy& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phy < phys_.size()) phys_[phy] = value;
}

uint16_t SmpTarget::ChangeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changeCount_;
}

void SmpTarget::SetChangeCount(uint16_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    changeCount_ = count;
}

void SmpTarget::ForceFunctionResult(int function, uint8_t result, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    resultFaults_.push_back({function, result, times});
}

void SmpTarget::ForceConnectionStatus(uint8_t status, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectionFault_ = status;
    connectionTimes_ = times;
}

void SmpTarget::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    resultFaults_.clear();
    connectionFault_.reset();
}

std::vector<SmpExchange> SmpTarget::Exchanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

void SmpTarget::ClearExchanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.clear();
}

uint8_t SmpTarget::Process(const uint8_t* request, size_t length, std::vector<uint8_t>& response) {
    response.clear();
    SmpExchange ex;
    ex.request.assign(request, request + length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A forced status refuses the request before any frame check and gives no response. A
        // positive count drops by one per refusal and clears the fault at 0, so times 1 refuses
        // exactly one request, while 0 or a negative count never runs out.
        if (connectionFault_) {
            ex.connectionStatus = *connectionFault_;
            if (connectionTimes_ > 0 && --connectionTimes_ == 0) connectionFault_.reset();
            exchanges_.push_back(ex);
            return ex.connectionStatus;
        }
    }
    // A frame that is not an SMP request gets no response frame.
    if (length >= 2 && request[0] == kSmpRequestFrame) {
        uint8_t result = Answer(request, length, response);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = resultFaults_.begin(); it != resultFaults_.end(); ++it) {
            // A negative function matches every request, and entries are tried in the order they
            // were added, so the first match wins. The loop breaks right after erasing an entry
            // whose count reached 0, so the erased iterator is never advanced.
            if (it->function >= 0 && it->function != request[1]) continue;
            result = it->result;
            if (it->times > 0 && --it->times == 0) resultFaults_.erase(it);
            break;
        }
        // Any result other than ACCEPTED, forced or the handler's own, keeps only the 4-byte
        // header. A response shorter than 4 bytes gets a header built. Byte 2 is rewritten last so
        // that a forced result replaces the handler's.
        if (result != kSmpAccepted && response.size() > 4) response.resize(4);
        if (response.size() < 4) Header(response, request[1], result, 4);
        response[2] = result;
    }
    ex.response = response;
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.push_back(std::move(ex));
    return 0;
}

uint8_t SmpTarget::Answer(const uint8_t* req, size_t len, std::vector<uint8_t>& rsp) {
    const uint8_t function = req[1];
    // Request lengths without the CRC: the fixed part of each function.
    size_t need = 0;
    switch (function) {
    case kSmpReportGeneral: need = 4; break;
    case kSmpDiscover:
    case kSmpReportRouteInformation: need = 12; break;
    case kSmpReadQwords:
    case kSmpReadMemory: need = 8; break;
    // The write functions' length depends on the count in byte 3: each qword adds 8 bytes and each
    // dword adds 4 after the 8-byte header. WRITE QWORDS with count 2 needs 8 + 16 = 24 bytes. A
    // frame under 4 bytes is held to 8, which it then fails.
    case kSmpWriteQwords: need = len >= 4 ? 8 + 8 * size_t(req[3]) : 8; break;
    case kSmpWriteMemory: need = len >= 4 ? 8 + 4 * size_t(req[3]) : 8; break;
    default:
        Header(rsp, function, kSmpUnknownFunction, 4);
        return kSmpUnknownFunction;
    }
    if (len < need) {
        Header(rsp, function, kSmpInvalidFrameLength, 4);
        return kSmpInvalidFrameLength;
    }
    uint8_t result = kSmpAccepted;
    switch (function) {
    case kSmpReportGeneral: result = ReportGeneral(rsp); break;
    case kSmpDiscover: result = Discover(req, rsp); break;
    case kSmpReportRouteInformation: result = ReportRoute(req, rsp); break;
    case kSmpReadQwords: result = ReadQwords(req, rsp); break;
    case kSmpReadMemory: result = ReadMemory(req, rsp); break;
    case kSmpWriteQwords: result = WriteQwords(req, len); break;
    case kSmpWriteMemory: result = WriteMemory(req, len); break;
    }
    // The write handlers leave rsp empty, so an accepted write answers with a bare header. A
    // handler that fails midway has its partial response replaced by a header carrying its result.
    if (result != kSmpAccepted || rsp.empty()) Header(rsp, function, result, 4);
    return result;
}

uint8_t SmpTarget::ReportGeneral(std::vector<uint8_t>& rsp) {
    Header(rsp, kSmpReportGeneral, kSmpAccepted, 28);
    std::lock_guard<std::mutex> lock(mutex_);
    Put16be(&rsp[4], changeCount_);
    Put16be(&rsp[6], uint16_t(kRouteIndexes));
    rsp[9] = uint8_t(phys_.size());
    rsp[10] = 0x01;   // configurable route table
    // 12-19 enclosure logical identifier: the expander's own address.
    Put64be(&rsp[12], sasAddress_);
    return kSmpAccepted;
}

// The phy is checked before any response is built, so a missing phy leaves rsp empty for Answer to
// fill with PHY DOES NOT EXIST. Rate bytes hold the programmed rate in the high nibble and the
// hardware rate in the low one: 8 and 8 give 0x88.
uint8_t SmpTarget::Discover(const uint8_t* req, std::vector<uint8_t>& rsp) {
    const uint8_t phyId = req[9];
    std::lock_guard<std::mutex> lock(mutex_);
    if (phyId >= phys_.size()) return kSmpPhyDoesNotExist;
    const SmpPhy& p = phys_[phyId];
    Header(rsp, kSmpDiscover, kSmpAccepted, 52);
    rsp[9] = phyId;
    rsp[12] = uint8_t((p.attachedDeviceType & 7) << 4);
    rsp[13] = uint8_t(p.negotiatedRate & 0x0F);
    rsp[14] = uint8_t(p.initiatorBits & 0x0F);
    rsp[15] = uint8_t(p.targetBits & 0x0F);
    Put64be(&rsp[16], sasAddress_);
    Put64be(&rsp[24], p.attachedSasAddress);
    rsp[32] = p.attachedPhy;
    rsp[40] = uint8_t((p.progMinRate << 4) | (p.hwMinRate & 0x0F));
    rsp[41] = uint8_t((p.progMaxRate << 4) | (p.hwMaxRate & 0x0F));
    rsp[42] = p.changeCount;
    rsp[44] = uint8_t(p.routingAttribute & 0x0F);
    return kSmpAccepted;
}

uint8_t SmpTarget::ReportRoute(const uint8_t* req, std::vector<uint8_t>& rsp) {
    const uint16_t index = Get16be(&req[6]);
    const uint8_t phyId = req[9];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phyId >= phys_.size()) return kSmpPhyDoesNotExist;
    }
    if (index >= kRouteIndexes) return kSmpIndexDoesNotExist;
    uint32_t lo = 0, hi = 0, mask0 = 0, mask1 = 0;
    // The index and the read command are written before the address and mask registers are read,
    // each 64-bit value as low then high dword. Any failed bus access gives FUNCTION FAILED with
    // no response body.
    if (!expander_.Write32(kRouteIndexReg, index) || !expander_.Write32(kRouteCommandReg, kRouteCommandRead) ||
        !expander_.Read32(kRouteSasAddrReg, lo) || !expander_.Read32(kRouteSasAddrReg + 4, hi) ||
        !expander_.Read32(kRoutePhyMaskReg, mask0) || !expander_.Read32(kRoutePhyMaskReg + 4, mask1))
        return kSmpFunctionFailed;
    // Phys 0-31 take their bit from the low mask dword and higher phys from the high one, so phy
    // 33 tests bit 1 of mask1.
    const bool routed = phyId < 32 ? (mask0 >> phyId) & 1 : (mask1 >> (phyId - 32)) & 1;
    Header(rsp, kSmpReportRouteInformation, kSmpAccepted, 40);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Put16be(&rsp[4], changeCount_);
    }
    Put16be(&rsp[6], index);
    rsp[9] = phyId;
    if (routed) {
        Put32be(&rsp[16], hi);
        Put32be(&rsp[20], lo);
    } else {
        rsp[12] = 0x80;   // route entry disabled for this phy
    }
    return kSmpAccepted;
}

uint8_t SmpTarget::ReadQwords(const uint8_t* req, std::vector<uint8_t>& rsp) {
    const size_t count = req[3];
    if (4 + 8 * count > kMaxResponse) return kSmpFunctionFailed;
    // The unit index in bytes 4-5 is shifted left by 3 so that each step is one 8-byte unit, so
    // index 0x0010 reads from the window base plus 0x80. Each unit is read as two dwords.
    const uint32_t base = kSmpQwordWindowBase + (((uint32_t(req[4]) << 8) | req[5]) << 3);
    Header(rsp, kSmpReadQwords, kSmpAccepted, 4 + 8 * count);
    for (size_t i = 0; i < 2 * count; ++i) {
        uint32_t v = 0;
        if (!expander_.Read32(base + uint32_t(4 * i), v)) return kSmpFunctionFailed;
        Put32be(&rsp[4 + 4 * i], v);
    }
    return kSmpAccepted;
}

uint8_t SmpTarget::ReadMemory(const uint8_t* req, std::vector<uint8_t>& rsp) {
    const size_t count = req[3];
    if (4 + 4 * count > kMaxResponse) return kSmpFunctionFailed;
    const uint32_t address = Get32be(&req[4]) & ~3u;
    Header(rsp, kSmpReadMemory, kSmpAccepted, 4 + 4 * count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (!expander_.Read32(address + uint32_t(4 * i), v)) return kSmpFunctionFailed;
        Put32be(&rsp[4 + 4 * i], v);
    }
    return kSmpAccepted;
}

uint8_t SmpTarget::WriteQwords(const uint8_t* req, size_t) {
    const size_t count = req[3];
    // Byte 6 masks the first unit and byte 7 the last, while middle units are written whole. With
    // count 1 both masks apply to the same unit, and count 0 writes nothing and is accepted.
    const uint32_t base = kSmpQwordWindowBase + (((uint32_t(req[4]) << 8) | req[5]) << 3);
    for (size_t unit = 0; unit < count; ++unit) {
        uint8_t mask = 0xFF;
        if (unit == 0) mask &= req[6];
        if (unit == count - 1) mask &= req[7];
        for (unsigned half = 0; half < 2; ++half) {
            const uint32_t address = base + uint32_t(8 * unit + 4 * half);
            const uint32_t v = Get32be(&req[8 + 8 * unit + 4 * half]);
            // Each half of a unit takes four mask bits. A full nibble writes the dword at once;
            // otherwise each set lane gets the byte at that position counted from the value's low
            // end. Mask 0x3C writes lanes 2 and 3 of the first dword and lanes 0 and 1 of the
            // second.
            const unsigned lanes = (mask >> (4 * half)) & 0x0F;
            if (lanes == 0x0F) {
                if (!expander_.Write32(address, v)) return kSmpFunctionFailed;
                continue;
            }
            for (unsigned lane = 0; lane < 4; ++lane) {
                if (!((lanes >> lane) & 1)) continue;
                if (!expander_.Write8(address + lane, uint8_t(v >> (8 * lane)))) return kSmpFunctionFailed;
            }
        }
    }
    return kSmpAccepted;
}

uint8_t SmpTarget::WriteMemory(const uint8_t* req, size_t) {
    const size_t count = req[3];
    const uint32_t address = Get32be(&req[4]);
    // A byte-lane write needs count 1 and clears both flags to get the target. It takes the byte
    // from the dword at request bytes 8-11, shifted by the target's low two bits, so a target
    // ending in 2 takes bits 23:16.
    if ((address & kSmpAddrByteFlags) == kSmpAddrByteFlags) {
        // Byte-lane write: the byte sits in the lane of the address.
        if (count != 1) return kSmpFunctionFailed;
        const uint32_t target = address & ~kSmpAddrByteFlags;
        const uint8_t byte = uint8_t(Get32be(&req[8]) >> (8 * (target & 3)));
        return expander_.Write8(target, byte) ? kSmpAccepted : kSmpFunctionFailed;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!expander_.Write32((address & ~3u) + uint32_t(4 * i), Get32be(&req[8 + 4 * i])))
            return kSmpFunctionFailed;
    }
    return kSmpAccepted;
}

}  // namespace sim
