/*
 * Reads and writes expander memory by SMP pass-through, addressed by an adapter handle and an
 * 8-byte SAS address set beforehand. Read and Write build fresh request parameters and a response
 * buffer for each call and hand SmpReadMemory or SmpWriteMemory a local copy of the handle and the
 * address split into high and low words. The dword and byte methods wrap these two; on a failure a
 * message with SmpFailureDetail is shown when a user interface was given, and STATUS_FAILED is
 * returned.
 */
#include "src/device/SMPConnection.h"

#include <string>

#include "src/device/SMPUtility.h"
#include "src/device/cmnUtil.h"

namespace {
constexpr const char* kReadFailure = "Read Failure Occured !!";
constexpr const char* kWriteFailure = "Write Failure Occured !!";
}  // namespace

SMPConnection::SMPConnection(kx::UserInterface* ui) : ui_(ui) {}

SMPConnection::~SMPConnection() = default;

void SMPConnection::SetAdapterHandle(const uint32_t* adapterHandle) {
    HasAdapterHandle = adapterHandle != nullptr;
    AdapterHandle = adapterHandle ? *adapterHandle : 0;
}

void SMPConnection::SetSasAddress(const uint8_t* sasAddress) {
    // Stored in reverse order, SasAddress[0] from sasAddress[7]; a null pointer gives all zeros.
    for (int i = 0; i < 8; ++i) SasAddress[i] = sasAddress ? sasAddress[7 - i] : 0;
}

uint32_t SMPConnection::SasHigh() const { return SmpGetBe32(&SasAddress[0]); }

uint32_t SMPConnection::SasLow() const { return SmpGetBe32(&SasAddress[4]); }

int SMPConnection::Read(uint32_t address, uint32_t* value) {
    // Without an adapter handle this status stays and the call fails with no request sent.
    int status = SMP_STATUS_BAD_REQUEST;   // no target given yet
    SmpPassThroughReport report;
    if (HasAdapterHandle) {
        SmpRequestParams params;
        SmpResponseBuffer response{};
        uint32_t adapter = AdapterHandle;
        status = SmpReadMemory(address, 4, value, params, response, &adapter, SasHigh(), SasLow(), &report);
    }
    if (status == 0) return STATUS_OK;
    if (ui_) kx::ShowPlainMessage(*ui_, std::string(kReadFailure) + SmpFailureDetail(status, report));
    return STATUS_FAILED;
}

int SMPConnection::Write(uint32_t address, uint32_t byteCount, uint32_t value) {
    int status = SMP_STATUS_BAD_REQUEST;
    SmpPassThroughReport report;
    if (HasAdapterHandle) {
        SmpRequestParams params;
        SmpResponseBuffer response{};
        uint32_t adapter = AdapterHandle;
        status = SmpWriteMemory(address, byteCount, &value, params, response, &adapter, SasHigh(), SasLow(),
                                &report);
    }
    if (status == 0) return STATUS_OK;
    if (ui_) kx::ShowPlainMessage(*ui_, std::string(kWriteFailure) + SmpFailureDetail(status, report));
    return STATUS_FAILED;
}

int SMPConnection::ReadDword(uint32_t address, uint32_t* value) {
    uint32_t v = 0;
    if (Read(address, &v) != STATUS_OK) return STATUS_FAILED;
    if (value) *value = v;
    return STATUS_OK;
}

int SMPConnection::ReadByte(uint32_t address, uint8_t* value) {
    uint32_t v = 0;
    if (Read(address, &v) != STATUS_OK) return STATUS_FAILED;
    // The whole dword at address is read, then address & 3 picks the lane; e.g. 0x1003 shifts by
    // 24 and returns the top byte.
    if (value) *value = uint8_t(v >> (8 * (address & 3)));
    return STATUS_OK;
}

int SMPConnection::WriteDword(uint32_t address, uint32_t value) { return Write(address, 4, value); }

// The byte is widened to a word and sent with a byte count of 1.
int SMPConnection::WriteByte(uint32_t address, uint8_t value) { return Write(address, 1, value); }
