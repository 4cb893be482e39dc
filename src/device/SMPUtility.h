// SMP requests to an expander through the host adapter's CSMI-SAS SMP pass-through:
// frame building and sizing, the standard functions, and the expander's vendor memory
// functions. Stateless: the parameter block, the response buffer and the adapter id
// belong to the caller; the pass-through block lives for one SendSmpRequest.
//
// Statuses: 0 success; the library's own (NEXOLIB_*); or one of SMP_STATUS_* below. An
// SMP request counts as done only when the pass-through connected, a response frame for
// this function came back at its full length and its function result is 0.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Standard SMP functions (SAS, SFF-8485 for GPIO) besides the vendor ones of cmnUtil.h.
inline constexpr uint8_t SMP_FN_REPORT_GENERAL = 0x00;
inline constexpr uint8_t SMP_FN_REPORT_MANUFACTURER_INFO = 0x01;
inline constexpr uint8_t SMP_FN_READ_GPIO_REGISTER = 0x02;
inline constexpr uint8_t SMP_FN_DISCOVER = 0x10;
inline constexpr uint8_t SMP_FN_REPORT_PHY_ERROR_LOG = 0x11;
inline constexpr uint8_t SMP_FN_REPORT_PHY_SATA = 0x12;
inline constexpr uint8_t SMP_FN_REPORT_ROUTE_INFO = 0x13;
inline constexpr uint8_t SMP_FN_VENDOR_DISCOVER = 0x41;
inline constexpr uint8_t SMP_FN_WRITE_GPIO_REGISTER = 0x82;
inline constexpr uint8_t SMP_FN_CONFIGURE_ROUTE_INFO = 0x90;
inline constexpr uint8_t SMP_FN_PHY_CONTROL = 0x91;

inline constexpr uint8_t SMP_REQUEST_FRAME_TYPE = 0x40;
inline constexpr uint8_t SMP_RESPONSE_FRAME_TYPE = 0x41;

// The request frame is built in a 40-byte area: a write carries at most 8 data dwords.
inline constexpr size_t SMP_REQUEST_MAX = 40;
inline constexpr int SMP_MAX_WRITE_DWORDS = 8;
// Largest response frame the pass-through carries (CRC not included).
inline constexpr size_t SMP_RESPONSE_MAX = 1020;

// The CSMI-SAS SMP pass-through parameter block.
inline constexpr size_t SMP_PT_SIZE = 2064;
inline constexpr size_t SMP_PT_PHY = 0;
inline constexpr size_t SMP_PT_PORT = 1;
inline constexpr size_t SMP_PT_RATE = 2;
inline constexpr size_t SMP_PT_DESTINATION = 4;
inline constexpr size_t SMP_PT_REQUEST_LENGTH = 12;
inline constexpr size_t SMP_PT_REQUEST = 16;
inline constexpr size_t SMP_PT_CONNECTION_STATUS = 1036;
inline constexpr size_t SMP_PT_RESPONSE_BYTES = 1040;
inline constexpr size_t SMP_PT_RESPONSE = 1044;
inline constexpr uint8_t SMP_PT_ANY_PHY = 0xFF;   // route by the destination address

// Statuses of the SMP layer (the library's own are all below 0x1000).
inline constexpr int SMP_STATUS_BAD_REQUEST = 0x1000;      // nothing sent: unknown function or bad sizes
inline constexpr int SMP_STATUS_NO_RESPONSE = 0x1001;      // response missing, short or for another function
inline constexpr int SMP_STATUS_CONNECTION = 0x1100;       // + the pass-through's connection status
inline constexpr int SMP_STATUS_FUNCTION_RESULT = 0x1200;  // + the response's function result

// Request parameters; only the fields of the function being built are read.
struct SmpRequestParams {
    uint16_t RouteIndex = 0;           // 0x13, 0x90
    uint8_t PhyIdentifier = 0;         // 0x10-0x13, 0x41, 0x90, 0x91
    uint32_t RouteFlags = 0;           // 0x90: bit 0 disables the route entry
    uint8_t RoutedSasAddress[8] = {};  // 0x90: frame bytes 16-23 as they are
    uint8_t PhyOperation = 0;          // 0x91
    // 0x91: bit 0 update partial pathway time-out; bits 1-4 programmed minimum link rate;
    // bits 5-8 programmed maximum link rate; bits 9-12 partial pathway time-out value.
    uint32_t PhyControlSettings = 0;
    uint8_t Count = 0;                 // 0x40, 0xC0: 8-byte units; 0x42, 0xC2: dwords
    uint8_t RegisterIndex[2] = {};     // 0x40, 0xC0: address bits 18:11, then 10:3
    uint8_t FirstByteMask = 0;         // 0xC0: byte enables of the first 8-byte unit
    uint8_t LastByteMask = 0;          // 0xC0: byte enables of the last 8-byte unit
    uint32_t MemoryAddress = 0;        // 0x42, 0xC2
    uint8_t GpioRegisterType = 0;      // 0x02, 0x82
    uint8_t GpioRegisterIndex = 0;
    uint8_t GpioRegisterCount = 0;
    uint32_t Data[255] = {};           // 0x82, 0xC0, 0xC2: host order
};

// What a sent request's pass-through reported, for failure messages.
struct SmpPassThroughReport {
    int LibraryStatus = 0;             // the library's status
    bool ConnectionReported = false;   // the driver returned the connection status
    uint8_t ConnectionStatus = 0;
};

using SmpRequestFrame = std::array<uint8_t, SMP_REQUEST_MAX>;
using SmpResponseBuffer = std::array<uint8_t, SMP_RESPONSE_MAX>;

// The request frame of a function: its length, or 0 for a function not in the table or
// data that do not fit the 40-byte area (the frame is then not to be sent).
size_t BuildSmpRequest(uint8_t function, const SmpRequestParams& params, SmpRequestFrame& frame);
// Bytes of the response frame copied to the caller (CRC not included); 0 for a function
// not in the table.
size_t SmpResponseLength(uint8_t function, const SmpRequestParams& params);

// One request to the expander at the SAS address sasHigh:sasLow (the address's high and
// low dwords; they go into the pass-through block most significant byte first) behind
// the host adapter with this id. The first response-length bytes of the response frame
// are copied to response whatever the outcome, once the request was sent. A report, when
// given, receives what the pass-through reported (left as it was when nothing was sent).
int SendSmpRequest(uint8_t function, const SmpRequestParams& params, uint32_t sasHigh, uint32_t sasLow,
                   SmpResponseBuffer& response, uint32_t* adapterId, SmpPassThroughReport* report = nullptr);

// Vendor memory read (0x42): byteCount 1 (one dword, the caller picks the byte's lane)
// or a multiple of 4 (byteCount / 4 dwords). out is written only on success.
int SmpReadMemory(uint32_t address, uint32_t byteCount, uint32_t* out, SmpRequestParams& params,
                  SmpResponseBuffer& response, uint32_t* adapterId, uint32_t sasHigh, uint32_t sasLow,
                  SmpPassThroughReport* report = nullptr);
// Vendor memory write (0xC2): byteCount 1 writes the low byte of data[0] into its lane
// (data[0] is shifted into the lane in place), a multiple of 4 up to 32 writes dwords.
int SmpWriteMemory(uint32_t address, uint32_t byteCount, uint32_t* data, SmpRequestParams& params,
                   SmpResponseBuffer& response, uint32_t* adapterId, uint32_t sasHigh, uint32_t sasLow,
                   SmpPassThroughReport* report = nullptr);
// Vendor write of 8-byte units (0xC0) of the register window: dwordCount dwords from a
// dword-aligned address at the start of a unit or 4 bytes into one, at most 4 units.
int SmpWriteQwords(uint32_t address, const uint32_t* data, int dwordCount, SmpRequestParams& params,
                   uint32_t sasHigh, uint32_t sasLow, SmpResponseBuffer& response, uint32_t* adapterId);

// The detail a failure message adds for a request that failed in the pass-through (the
// library's status or the connection): " (library status N, connection status C)", the
// connection status only where the driver reported one; "" for any other status.
std::string SmpFailureDetail(int status, const SmpPassThroughReport& report);

// Prepares a parameter block for REPORT ROUTE INFORMATION (everything 0); the caller then
// sets RouteIndex and PhyIdentifier for each request.
void InitSmpRouteParams(SmpRequestParams& params);

// Byte order.
uint16_t SmpGetBe16(const uint8_t* p);
uint32_t SmpGetBe32(const uint8_t* p);
void SmpPutBe32(uint8_t* p, uint32_t value);
void SmpCopyDwords(uint32_t* dst, const uint32_t* src, size_t count);
// count dwords into bytes, each big-endian.
void SmpCopyDwordsBe(uint8_t* dst, const uint32_t* src, size_t count);
