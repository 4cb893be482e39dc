// An expander's SMP target as the host adapter reaches it: SAS SMP request frames in,
// response frames out (CRC not included either way). Standard functions answer from the
// target's phy table and from the expander's route-table registers; the vendor memory
// functions read and write the expander's bus.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {
class Expander;

// SMP frame types and function results (SAS).
inline constexpr uint8_t kSmpRequestFrame = 0x40;
inline constexpr uint8_t kSmpResponseFrame = 0x41;
inline constexpr uint8_t kSmpAccepted = 0x00;
inline constexpr uint8_t kSmpUnknownFunction = 0x01;
inline constexpr uint8_t kSmpFunctionFailed = 0x02;
inline constexpr uint8_t kSmpInvalidFrameLength = 0x03;
inline constexpr uint8_t kSmpPhyDoesNotExist = 0x10;
inline constexpr uint8_t kSmpIndexDoesNotExist = 0x11;

// Functions the target answers.
inline constexpr uint8_t kSmpReportGeneral = 0x00;
inline constexpr uint8_t kSmpDiscover = 0x10;
inline constexpr uint8_t kSmpReportRouteInformation = 0x13;
inline constexpr uint8_t kSmpReadQwords = 0x40;    // 8-byte units in the register window
inline constexpr uint8_t kSmpReadMemory = 0x42;    // dwords at a 32-bit address
inline constexpr uint8_t kSmpWriteQwords = 0xC0;   // 8-byte units with byte masks
inline constexpr uint8_t kSmpWriteMemory = 0xC2;   // dwords at a 32-bit address

// Window of the 8-byte-unit functions: index bits 18:3 added to this base.
inline constexpr uint32_t kSmpQwordWindowBase = 0xC0000000;
// Address flags of the memory write: both set make a byte-lane write.
inline constexpr uint32_t kSmpAddrByteFlags = 0x09000000;

// Route-table registers the target reads for REPORT ROUTE INFORMATION.
inline constexpr uint32_t kRouteIndexReg = 0xA0000008;
inline constexpr uint32_t kRouteCommandReg = 0xA000000C;
inline constexpr uint32_t kRouteCommandRead = 4;
inline constexpr uint32_t kRouteSasAddrReg = 0xA0000020;
inline constexpr uint32_t kRoutePhyMaskReg = 0xA0000030;
inline constexpr unsigned kRouteIndexes = 1024;

// What sits at the far end of one expander phy (the DISCOVER response fields).
struct SmpPhy {
    uint8_t attachedDeviceType = 0;   // 0 none, 1 end device, 2 edge expander, 3 fanout
    uint8_t negotiatedRate = 0;       // 0 unknown, 1 disabled, 8 1.5 Gb/s, 9 3 Gb/s
    uint8_t initiatorBits = 0;        // bit 3 SSP, 2 STP, 1 SMP, 0 SATA host
    uint8_t targetBits = 0;           // bit 3 SSP, 2 STP, 1 SMP, 0 SATA device
    uint64_t attachedSasAddress = 0;
    uint8_t attachedPhy = 0;
    uint8_t routingAttribute = 0;     // 0 direct, 1 subtractive, 2 table
    uint8_t changeCount = 0;
    uint8_t hwMinRate = 8, hwMaxRate = 9;
    uint8_t progMinRate = 8, progMaxRate = 9;
};

// One request as the target saw it, with its answer.
struct SmpExchange {
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;   // empty when the connection failed
    uint8_t connectionStatus = 0;    // 0 accepted
};

class SmpTarget {
public:
    static constexpr unsigned kPhys = 36;

    SmpTarget(Expander& expander, uint64_t sasAddress);

    uint64_t SasAddress() const { return sasAddress_; }
    Expander& Bus() { return expander_; }

    // The phy table (36 phys) and the expander change count.
    SmpPhy Phy(unsigned phy) const;
    void SetPhy(unsigned phy, const SmpPhy& value);
    uint16_t ChangeCount() const;
    void SetChangeCount(uint16_t count);

    // One SMP request frame (CRC excluded). Returns the connection status: 0 and the
    // response frame (CRC excluded), or a non-zero open-reject status with no response.
    uint8_t Process(const uint8_t* request, size_t length, std::vector<uint8_t>& response);

    // Switches. A function result replaces the answer of the next `times` requests of
    // that function (-1 any function, times -1 for ever); a connection status refuses
    // the next `times` requests with that status.
    void ForceFunctionResult(int function, uint8_t result, int times = -1);
    void ForceConnectionStatus(uint8_t status, int times = -1);
    void ClearFaults();

    std::vector<SmpExchange> Exchanges() const;
    void ClearExchanges();

private:
    uint8_t Answer(const uint8_t* req, size_t len, std::vector<uint8_t>& rsp);
    uint8_t ReportGeneral(std::vector<uint8_t>& rsp);
    uint8_t Discover(const uint8_t* req, std::vector<uint8_t>& rsp);
    uint8_t ReportRoute(const uint8_t* req, std::vector<uint8_t>& rsp);
    uint8_t ReadQwords(const uint8_t* req, std::vector<uint8_t>& rsp);
    uint8_t ReadMemory(const uint8_t* req, std::vector<uint8_t>& rsp);
    uint8_t WriteQwords(const uint8_t* req, size_t len);
    uint8_t WriteMemory(const uint8_t* req, size_t len);

    Expander& expander_;
    uint64_t sasAddress_;
    mutable std::mutex mutex_;
    std::vector<SmpPhy> phys_;
    uint16_t changeCount_ = 0;
    struct ResultFault { int function; uint8_t result; int times; };
    std::vector<ResultFault> resultFaults_;
    std::optional<uint8_t> connectionFault_;
    int connectionTimes_ = 0;
    std::vector<SmpExchange> exchanges_;
};

}  // namespace sim
