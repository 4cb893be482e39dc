/*
 * Builds SMP request frames, sizes the response expected for each function, and sends one request
 * through the library's CSMI-SAS SMP pass-through block. Each send folds the library status, the
 * connection status and the expander's response frame into a single status. The vendor memory
 * helpers fill the caller's parameter block, then go through SendSmpRequest. The parameter block
 * and the response buffer keep whatever the last call left in them. Frame fields are big-endian;
 * only the request length inside the pass-through block is little-endian.
 */
#include "src/device/SMPUtility.h"

#include <cstdio>
#include <cstring>

#include "NexoLib/NexoLib.h"
#include "src/device/cmnUtil.h"

namespace {
// The SRB_IO_CONTROL header the library puts before the block; the length it hands back
// counts it.
constexpr uint32_t kSrbHeaderSize = 28;

void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The pass-through block's request length is little-endian: 12 is stored as 0C 00 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// DISCOVER and the functions that share its layout: the phy identifier in byte 9.
size_t PhyRequest(const SmpRequestParams& params, SmpRequestFrame& frame) {
    // Length 12 leaves bytes 2-8 and 10-11 as the zeros BuildSmpRequest filled in.
    frame[9] = params.PhyIdentifier;
    return 12;
}

// Header, then data dwords from byte 8, if they fit the area.
size_t WithData(const SmpRequestParams& params, size_t dwords, SmpRequestFrame& frame) {
    // The size check comes before the copy, so the copy never goes past the 40-byte frame. For
    // example, 8 dwords make 40 bytes and fit; 9 dwords make 44, so this returns 0 and
    // BuildSmpRequest clears the frame.
    const size_t length = 8 + 4 * dwords;
    if (length > frame.size()) return 0;
    SmpCopyDwordsBe(&frame[8], params.Data, dwords);
    return length;
}
}  // namespace

uint16_t SmpGetBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

uint32_t SmpGetBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void SmpPutBe32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

void SmpCopyDwords(uint32_t* dst, const uint32_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = src[i];
}

void SmpCopyDwordsBe(uint8_t* dst, const uint32_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) SmpPutBe32(dst + 4 * i, src[i]);
}

size_t BuildSmpRequest(uint8_t function, const SmpRequestParams& params, SmpRequestFrame& frame) {
    // Every byte a case does not set stays 0, and PhyRequest and WithData rely on that.
    frame.fill(0);
    frame[0] = SMP_REQUEST_FRAME_TYPE;
    frame[1] = function;
    size_t length = 0;
    switch (function) {
    case SMP_FN_REPORT_GENERAL:
    case SMP_FN_REPORT_MANUFACTURER_INFO:
        length = 4;
        break;
    case SMP_FN_READ_GPIO_REGISTER:
        frame[2] = params.GpioRegisterType;
        frame[3] = params.GpioRegisterIndex;
        frame[4] = params.GpioRegisterCount;
        length = 8;
        break;
    case SMP_FN_DISCOVER:
    case SMP_FN_REPORT_PHY_ERROR_LOG:
    case SMP_FN_REPORT_PHY_SATA:
    case SMP_FN_VENDOR_DISCOVER:
        length = PhyRequest(params, frame);
        break;
    case SMP_FN_REPORT_ROUTE_INFO:
        PutBe16(&frame[6], params.RouteIndex);
        length = PhyRequest(params, frame);
        break;
    case SMP_FN_READ_QWORDS:
        frame[3] = params.Count;
        frame[4] = params.RegisterIndex[0];
        frame[5] = params.RegisterIndex[1];
        length = 8;
        break;
    case SMP_FN_READ_MEMORY:
        frame[3] = params.Count;
        SmpPutBe32(&frame[4], params.MemoryAddress);
        length = 8;
        break;
    case SMP_FN_WRITE_GPIO_REGISTER:
        frame[2] = params.GpioRegisterType;
        frame[3] = params.GpioRegisterIndex;
        frame[4] = params.GpioRegisterCount;
        length = WithData(params, params.GpioRegisterCount, frame);
        break;
    case SMP_FN_CONFIGURE_ROUTE_INFO:
        PutBe16(&frame[6], params.RouteIndex);
        frame[9] = params.PhyIdentifier;
        // Bit 0 of RouteFlags becomes bit 7 of byte 12: flags 1 give 0x80.
        frame[12] = uint8_t((params.RouteFlags & 1) << 7);
        std::memcpy(&frame[16], params.RoutedSasAddress, 8);
        length = 40;
        break;
    case SMP_FN_PHY_CONTROL: {
        // The settings are unpacked into their frame fields. For s = 0x123: byte 11 = 1, byte 32 =
        // 0x10 (bits 1-4 = 1), byte 33 = 0x90 (bits 5-8 = 9), byte 36 = 0 (bits 9-12).
        const uint32_t s = params.PhyControlSettings;
        frame[9] = params.PhyIdentifier;
        frame[10] = params.PhyOperation;
        frame[11] = uint8_t(s & 1);
        frame[32] = uint8_t(((s >> 1) & 0x0F) << 4);
        frame[33] = uint8_t(((s >> 5) & 0x0F) << 4);
        frame[36] = uint8_t((s >> 9) & 0x0F);
        length = 40;
        break;
    }
    case SMP_FN_WRITE_QWORDS:
        frame[3] = params.Count;
        frame[4] = params.RegisterIndex[0];
        frame[5] = params.RegisterIndex[1];
        frame[6] = params.FirstByteMask;
        frame[7] = params.LastByteMask;
        // Count is in 8-byte units, which is two dwords each. Count 4 gives 8 dwords and a 40-byte
        // frame, the largest; Count 5 gives length 0.
        length = WithData(params, 2 * size_t(params.Count), frame);
        break;
    case SMP_FN_WRITE_MEMORY:
        frame[3] = params.Count;
        SmpPutBe32(&frame[4], params.MemoryAddress);
        length = WithData(params, params.Count, frame);
        break;
    default:
        length = 0;
        break;
    }
    // A refused function or oversized data leaves an all-zero frame with nothing half-built.
    if (length == 0) frame.fill(0);
    return length;
}

// Each length is a 4-byte header plus the function's data. READ MEMORY with Count 3 gives 4 + 12 =
// 16, while the write functions return only the header.
size_t SmpResponseLength(uint8_t function, const SmpRequestParams& params) {
    switch (function) {
    case SMP_FN_REPORT_GENERAL: return 28;
    case SMP_FN_REPORT_MANUFACTURER_INFO: return 60;
    case SMP_FN_READ_GPIO_REGISTER: return 4 * size_t(params.GpioRegisterCount) + 4;
    case SMP_FN_DISCOVER: return 52;
    case SMP_FN_REPORT_PHY_ERROR_LOG: return 28;
    case SMP_FN_REPORT_PHY_SATA: return 40;
    case SMP_FN_REPORT_ROUTE_INFO: return 40;
    case SMP_FN_READ_QWORDS: return 8 * size_t(params.Count) + 4;
    case SMP_FN_VENDOR_DISCOVER: return 60;
    case SMP_FN_READ_MEMORY: return 4 * size_t(params.Count) + 4;
    case SMP_FN_WRITE_GPIO_REGISTER:
    case SMP_FN_CONFIGURE_ROUTE_INFO:
    case SMP_FN_PHY_CONTROL:
    case SMP_FN_WRITE_QWORDS:
    case SMP_FN_WRITE_MEMORY:
        return 4;
    default: return 0;
    }
}

int SendSmpRequest(uint8_t function, const SmpRequestParams& params, uint32_t sasHigh, uint32_t sasLow,
                   SmpResponseBuffer& response, uint32_t* adapterId, SmpPassThroughReport* report) {
    SmpRequestFrame frame;
    const size_t requestLength = BuildSmpRequest(function, params, frame);
    const size_t responseLength = SmpResponseLength(function, params);
    // Nothing is sent when the response could not fit the buffer. For example, READ MEMORY with
    // Count 255 needs 1024 bytes, which is more than 1020.
    if (requestLength == 0 || responseLength == 0 || responseLength > response.size())
        return SMP_STATUS_BAD_REQUEST;

    std::array<uint8_t, SMP_PT_SIZE> block{};
    block[SMP_PT_PHY] = SMP_PT_ANY_PHY;
    block[SMP_PT_PORT] = 0;
    block[SMP_PT_RATE] = 0;
    // High dword then low, each big-endian, so bytes 4-11 hold the SAS address most significant
    // byte first.
    SmpPutBe32(&block[SMP_PT_DESTINATION], sasHigh);
    SmpPutBe32(&block[SMP_PT_DESTINATION + 4], sasLow);
    PutLe32(&block[SMP_PT_REQUEST_LENGTH], uint32_t(requestLength));
    std::memcpy(&block[SMP_PT_REQUEST], frame.data(), requestLength);

    // The length goes in as the block size and comes back counting the 28-byte header before the
    // block.
    uint32_t length = SMP_PT_SIZE;
    const int status = NexoLibCsmiSasSmpPassThrough(adapterId, block.data(), &length);
    // The copy happens before any status is checked, so the caller gets the response bytes even
    // when the request failed.
    std::memcpy(response.data(), &block[SMP_PT_RESPONSE], responseLength);
    if (report != nullptr) {
        report->LibraryStatus = status;
        // The connection status counts as reported only when the returned length reaches past its
        // byte, that is, length > 28 + 1036 = 1064.
        report->ConnectionReported = length > kSrbHeaderSize + SMP_PT_CONNECTION_STATUS;
        report->ConnectionStatus = report->ConnectionReported ? block[SMP_PT_CONNECTION_STATUS] : 0;
    }
    if (status != NEXOLIB_OK) return status;

    // The driver carried the request; now the expander's side of it.
    const uint8_t connection = block[SMP_PT_CONNECTION_STATUS];
    // A nonzero connection status of 3 gives 0x1103.
    if (connection != 0) return SMP_STATUS_CONNECTION + connection;
    const uint32_t responseBytes = GetLe32(&block[SMP_PT_RESPONSE_BYTES]);
    const uint8_t* rsp = &block[SMP_PT_RESPONSE];
    // Anything under the 4-byte header, a frame that is not a response, or a response to another
    // function counts as no response.
    if (responseBytes < 4 || rsp[0] != SMP_RESPONSE_FRAME_TYPE || rsp[1] != function)
        return SMP_STATUS_NO_RESPONSE;
    // A function result of 0x02 gives 0x1202.
    if (rsp[2] != 0) return SMP_STATUS_FUNCTION_RESULT + rsp[2];
    // Both the byte count in the block and the library's returned length must cover the whole
    // expected response. For REPORT GENERAL, responseBytes must be at least 28 and length at least
    // 28 + 1044 + 28 = 1100.
    if (responseBytes < responseLength || length < kSrbHeaderSize + SMP_PT_RESPONSE + responseLength)
        return SMP_STATUS_NO_RESPONSE;
    return 0;
}

int SmpReadMemory(uint32_t address, uint32_t byteCount, uint32_t* out, SmpRequestParams& params,
                  SmpResponseBuffer& response, uint32_t* adapterId, uint32_t sasHigh, uint32_t sasLow,
                  SmpPassThroughReport* report) {
    // A byteCount of 1 reads one dword, 8 reads two, and 6 is refused. Count 255 passes this check
    // but is refused later (1024 > 1020), so at most 254 dwords can be read.
    uint32_t count = 0;
    if (byteCount == 1)
        count = 1;
    else if (byteCount != 0 && byteCount % 4 == 0)
        count = byteCount / 4;
    if (count == 0 || count > 0xFF || out == nullptr) return SMP_STATUS_BAD_REQUEST;
    params.Count = uint8_t(count);
    // The read goes out with the ADDR_FLAG_BYTE bit cleared from the address.
    params.MemoryAddress = address & ~ADDR_FLAG_BYTE;
    const int status = SendSmpRequest(SMP_FN_READ_MEMORY, params, sasHigh, sasLow, response, adapterId, report);
    if (status != 0) return status;
    // Response dwords start after the 4-byte header and are turned from big-endian into host
    // order.
    for (uint32_t i = 0; i < count; ++i) out[i] = SmpGetBe32(&response[4 + 4 * i]);
    return 0;
}

int SmpWriteMemory(uint32_t address, uint32_t byteCount, uint32_t* data, SmpRequestParams& params,
                   SmpResponseBuffer& response, uint32_t* adapterId, uint32_t sasHigh, uint32_t sasLow,
                   SmpPassThroughReport* report) {
    if (data == nullptr) return SMP_STATUS_BAD_REQUEST;
    uint32_t count = 0;
    // A byte write sets both address flags and shifts the caller's data[0] in place by 8 times the
    // address's low two bits. For example, byte 0xAB at lane 2 becomes 0x00AB0000.
    if (byteCount == 1) {
        count = 1;
        address |= ADDR_FLAG_BYTE | ADDR_FLAG_WRITE;
        data[0] <<= 8 * (address & 3);
    } else if (byteCount != 0 && byteCount % 4 == 0 && byteCount / 4 <= SMP_MAX_WRITE_DWORDS) {
        count = byteCount / 4;
    } else {
        return SMP_STATUS_BAD_REQUEST;
    }
    params.Count = uint8_t(count);
    params.MemoryAddress = address;
    SmpCopyDwords(params.Data, data, count);
    return SendSmpRequest(SMP_FN_WRITE_MEMORY, params, sasHigh, sasLow, response, adapterId, report);
}

int SmpWriteQwords(uint32_t address, const uint32_t* data, int dwordCount, SmpRequestParams& params,
                   uint32_t sasHigh, uint32_t sasLow, SmpResponseBuffer& response, uint32_t* adapterId) {
    // The unit index drops address bits 2:0: only dwords can be placed.
    if (data == nullptr || dwordCount < 1 || (address & 3) != 0) return SMP_STATUS_BAD_REQUEST;
    // Three dwords starting 4 bytes into a unit give units = 2, Data = {0, d0, d1, d2},
    // FirstByteMask 0xF0 and LastByteMask 0xFF. One aligned dword gives units = 1, Data = {d0, 0},
    // and both masks 0x0F.
    const unsigned c = unsigned(dwordCount);
    const bool intoUnit = (address & 4) != 0;
    const unsigned units = intoUnit ? (c + 2) / 2 : (c + 1) / 2;
    // More than 4 units would exceed the 40-byte frame, which allows 8 dwords when aligned and 7
    // when starting into a unit.
    if (8 + 8 * size_t(units) > SMP_REQUEST_MAX) return SMP_STATUS_BAD_REQUEST;

    params.Count = uint8_t(units);
    const unsigned first = intoUnit ? 1 : 0;
    params.Data[0] = 0;   // not written to memory when the data start 4 bytes into a unit
    SmpCopyDwords(params.Data + first, data, c);
    // An odd tail is padded with a zero dword, and the last mask keeps that dword from being
    // written.
    if (first + c < 2 * units) params.Data[first + c] = 0;
    params.FirstByteMask = intoUnit ? 0xF0 : (c == 1 ? 0x0F : 0xFF);
    const bool endsOnUnit = intoUnit ? (c % 2 == 1) : (c % 2 == 0);
    params.LastByteMask = endsOnUnit ? 0xFF : 0x0F;
    // The uint8_t casts keep address bits 18:11 and 10:3 and drop anything above bit 18.
    params.RegisterIndex[0] = uint8_t(address >> 11);
    params.RegisterIndex[1] = uint8_t(address >> 3);
    return SendSmpRequest(SMP_FN_WRITE_QWORDS, params, sasHigh, sasLow, response, adapterId);
}

std::string SmpFailureDetail(int status, const SmpPassThroughReport& report) {
    // Library statuses are 1 to 0xFFF and connection statuses are 0x1101 to 0x11FF. Success, no
    // response, bad request and function results all get "".
    const bool library = status > 0 && status < SMP_STATUS_BAD_REQUEST;
    const bool connection = status > SMP_STATUS_CONNECTION && status <= SMP_STATUS_CONNECTION + 0xFF;
    if (!library && !connection) return std::string();
    char text[64];
    if (report.ConnectionReported)
        std::snprintf(text, sizeof text, " (library status %d, connection status %u)", report.LibraryStatus,
                      unsigned(report.ConnectionStatus));
    else
        std::snprintf(text, sizeof text, " (library status %d)", report.LibraryStatus);
    return text;
}

// Resets every field to its default, Data included, so no earlier request's values carry over.
void InitSmpRouteParams(SmpRequestParams& params) { params = SmpRequestParams{}; }
