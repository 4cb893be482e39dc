// CSMI-SAS requests: headers of every export, copy rules, caller buffers, data phases.
#include <algorithm>
#include <cstring>
#include <functional>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Every test starts with one scripted adapter discovered and its id kept. The recorded calls are
// cleared so host.calls[0] is the test's own first request. drives is read by the handler that the
// RAID config test installs.
class CsmiTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        adapter = &AddAdapter();
        ASSERT_EQ(Discover(), 1u);
        id = nexolib::Context()->adapters->head.id;
        host.calls.clear();
    }
    // Input bytes of the i-th recorded request; at() throws, failing the test, when fewer requests
    // were made.
    const std::vector<uint8_t>& Sent(size_t i = 0) const { return host.calls.at(i).in; }
    // Checks the 28-byte header each request begins with. Offset 0 holds 28, offset 4 the
    // signature's 7 characters plus a NUL, 12 holds 60, 16 the control code, 20 holds 0 and 24 the
    // payload length. A buffer under 28 bytes ends the check before any byte is read.
    void ExpectHeader(const std::vector<uint8_t>& b, const char* sig, uint32_t code, uint32_t length,
                      const std::string& what) {
        ASSERT_GE(b.size(), 28u) << what;
        EXPECT_EQ(Le32(&b[0]), 28u) << what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4]), 8), std::string(sig, 7) + '\0') << what;
        EXPECT_EQ(Le32(&b[12]), 60u) << what;
        EXPECT_EQ(Le32(&b[16]), code) << what;
        EXPECT_EQ(Le32(&b[20]), 0u) << what;
        EXPECT_EQ(Le32(&b[24]), length) << what;
    }
    ScriptedAdapter* adapter = nullptr;
    uint32_t id = 0;
    uint32_t drives = 0;
};

using LibRead = int (*)(uint32_t*, void*, uint32_t*);

// Each library-buffer read sends one request whose whole size, header included, is also the output
// length and what comes back in length. The caller's payload gets only min(10, size - 28) bytes
// back. For SetPhyInfo that is min(10, 36 - 28) = 8, so payload[7] is 8 and payload[8] keeps 0xEE;
// for the others it is 10.
TEST_F(CsmiTest, LibraryBufferReadsSendTheirHeaders) {
    struct Case {
        const char* name;
        LibRead fn;
        const char* sig;
        uint32_t code, length, size;
    } cases[] = {
        {"GetDriverInfo", NexoLibCsmiSasGetDriverInfo, "CSMIALL", 1, 174, 204},
        {"GetControllerConfig", NexoLibCsmiSasGetControllerConfig, "CSMIALL", 2, 180, 208},
        {"GetControllerStatus", NexoLibCsmiSasGetControllerStatus, "CSMIALL", 3, 36, 64},
        {"GetRaidInfo", NexoLibCsmiSasGetRaidInfo, "CSMIARY", 10, 100, 128},
        {"GetPhyInfo", NexoLibCsmiSasGetPhyInfo, "CSMISAS", 20, 2052, 2080},
        {"SetPhyInfo", NexoLibCsmiSasSetPhyInfo, "CSMISAS", 21, 8, 36},
        {"GetLinkErrors", NexoLibCsmiSasGetLinkErrors, "CSMISAS", 22, 20, 48},
        {"SmpPassThrough", NexoLibCsmiSasSmpPassThrough, "CSMISAS", 23, 2064, 2092},
        {"GetSataSignature", NexoLibCsmiSasGetSataSignature, "CSMISAS", 26, 24, 52},
        {"GetConnectorInfo", NexoLibCsmiSasGetConnectorInfo, "CSMISAS", 30, 1152, 1180},
    };
    // PatternPage(n, start) puts start + i at byte i, as the checks below rely on, so copied byte
    // n - 1 reads n here.
    adapter->csmiPayload = PatternPage(3000, 1);
    for (const auto& c : cases) {
        host.calls.clear();
        // 0xEE marks bytes the library must not write, and length 10 is the caller's size.
        std::vector<uint8_t> payload(4096, 0xEE);
        uint32_t length = 10;
        ASSERT_EQ(c.fn(&id, payload.data(), &length), NEXOLIB_OK) << c.name;
        ASSERT_EQ(host.calls.size(), 1u) << c.name;
        EXPECT_EQ(Sent().size(), c.size) << c.name;
        EXPECT_EQ(host.calls[0].outLength, c.size) << c.name;
        ExpectHeader(Sent(), c.sig, c.code, c.length, c.name);
        EXPECT_EQ(length, c.size) << c.name;         // bytes returned for the whole buffer
        const uint32_t copied = std::min<uint32_t>(10, c.size - 28);   // caller's length, structure size
        EXPECT_EQ(payload[copied - 1], copied) << c.name;
        EXPECT_EQ(payload[copied], 0xEE) << c.name;
    }
}

// Payloads longer than their structure are cut. 3000 SMP bytes send only the first 2064 after the
// header. 12 SetPhyInfo bytes send 8, so the last sent byte, 35, is input byte 7, 0x50 + 7 = 0x57.
TEST_F(CsmiTest, InputPayloadsAreCutToTheirMaximum) {
    std::vector<uint8_t> smp = PatternPage(3000, 3);
    uint32_t length = 3000;
    ASSERT_EQ(NexoLibCsmiSasSmpPassThrough(&id, smp.data(), &length), NEXOLIB_OK);
    ASSERT_EQ(Sent().size(), 2092u);
    EXPECT_TRUE(std::equal(Sent().begin() + 28, Sent().end(), PatternPage(2064, 3).begin()));

    host.calls.clear();
    std::vector<uint8_t> phy = PatternPage(12, 0x50);
    length = 12;
    ASSERT_EQ(NexoLibCsmiSasSetPhyInfo(&id, phy.data(), &length), NEXOLIB_OK);
    ASSERT_EQ(Sent().size(), 36u);
    EXPECT_EQ(Sent()[35], 0x57);

    // A short payload is sent with the rest of the structure zero.
    host.calls.clear();
    std::vector<uint8_t> small(4, 0x11);
    length = 4;
    ASSERT_EQ(NexoLibCsmiSasSmpPassThrough(&id, small.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(Sent()[31], 0x11);
    EXPECT_EQ(Sent()[32], 0);
}

// With the driver reporting 44 bytes returned, only 44 - 28 = 16 payload bytes come back. So
// payload[15] is 7 + 15 = 22, payload[16] keeps 0xEE, and length reports 44.
TEST_F(CsmiTest, CopyBackIsBoundedByWhatTheDriverReturned) {
    adapter->csmiPayload = PatternPage(200, 7);
    std::vector<uint8_t> payload(2064, 0xEE);
    uint32_t length = 2064;
    adapter->forceReturned = 28 + 16;
    ASSERT_EQ(NexoLibCsmiSasSmpPassThrough(&id, payload.data(), &length), NEXOLIB_OK);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(payload[15], 22);
    EXPECT_EQ(payload[16], 0xEE);

    adapter->forceReturned = 20;   // not even the header: nothing came back
    std::fill(payload.begin(), payload.end(), 0xEE);
    length = 2064;
    // The call fails with NEXOLIB_FAILED, yet length still carries the driver's count of 20.
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, payload.data(), &length), NEXOLIB_FAILED);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(payload[0], 0xEE);
}

// A failed SMP pass-through hands back why: the connection status and the response byte
// count, as far as the driver returned them; never response data or the request fields.
TEST_F(CsmiTest, FailedSmpPassThroughCopiesBackItsStatusFields) {
    std::vector<uint8_t> answer = PatternPage(2064, 0x30);
    answer[1036] = 0x03;             // connection status: open rejected
    SetLe32(&answer[1040], 0x10);    // response bytes
    adapter->csmiPayload = answer;
    adapter->csmiReturnCode = 1;
    // Each case sets how many bytes the driver reports. 28 + 1044 covers both fields. 28 + 1037
    // covers the status byte but ends inside the response count, which is then left alone. 28 +
    // 1036 stops before both, and -1 behaves like the full case. A field comes back only when the
    // reported count holds all of it.
    struct Case {
        int64_t returned;
        bool connection, responseBytes;
    } cases[] = {{-1, true, true}, {28 + 1044, true, true}, {28 + 1037, true, false}, {28 + 1036, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.returned);
        adapter->forceReturned = c.returned;
        std::vector<uint8_t> block(2064, 0xEE);
        uint32_t length = 2064;
        EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, block.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
        EXPECT_EQ(block[1036], c.connection ? 0x03 : 0xEE);
        EXPECT_EQ(Le32(&block[1040]), c.responseBytes ? 0x10u : 0xEEEEEEEEu);
        // Taking the field bytes from block itself leaves the comparison to catch writes anywhere
        // else.
        std::vector<uint8_t> expect(2064, 0xEE);
        expect[1036] = block[1036];
        std::copy(block.begin() + 1040, block.begin() + 1044, expect.begin() + 1040);
        EXPECT_EQ(block, expect);   // nothing else, the response frame included
    }
    // A caller's block too short for the fields keeps its bytes.
    adapter->forceReturned = -1;
    // A 1038-byte block ends at byte 1037. The status byte at 1036 is still written, but byte 1037
    // and the response count past the caller's length are not.
    std::vector<uint8_t> small(1038, 0xEE);
    uint32_t length = 1038;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, small.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    EXPECT_EQ(small[1036], 0x03);
    EXPECT_EQ(small[1037], 0xEE);
}

// A nonzero CSMI return code gives NEXOLIB_DRIVER_RETURN_CODE, length reports the whole 2080-byte
// request, and no payload is copied. Transport errors map by kind: a device that no longer exists
// gives NEXOLIB_DEVICE_GONE and a general failure NEXOLIB_IOCTL_FAILED, both with length 0. An
// unknown id and a refused open also zero length, and the refused open leaves no handle open.
TEST_F(CsmiTest, DriverReturnCodeAndTransportFailuresAreReported) {
    adapter->csmiPayload = PatternPage(64);
    adapter->csmiReturnCode = 3;
    std::vector<uint8_t> payload(2064, 0xEE);
    uint32_t length = 2064;
    EXPECT_EQ(NexoLibCsmiSasGetPhyInfo(&id, payload.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    EXPECT_EQ(length, 2080u);
    EXPECT_EQ(payload[1], 0xEE);   // nothing copied
    adapter->csmiReturnCode = 0;

    struct Case { uint32_t error; int status; } cases[] = {
        {plat::ERROR_DEV_NOT_EXIST, NEXOLIB_DEVICE_GONE}, {plat::ERROR_GEN_FAILURE, NEXOLIB_IOCTL_FAILED}};
    for (auto c : cases) {
        adapter->ioctlError = c.error;
        length = 2064;
        EXPECT_EQ(NexoLibCsmiSasGetPhyInfo(&id, payload.data(), &length), c.status);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(payload[1], 0xEE);
    }
    adapter->ioctlError = 0;
    uint32_t other = 0x01FFFFFF;
    length = 2064;
    EXPECT_EQ(NexoLibCsmiSasGetPhyInfo(&other, payload.data(), &length), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    host.SetOpenError(PathOf(0), plat::ERROR_ACCESS_DENIED);
    length = 2064;
    EXPECT_EQ(NexoLibCsmiSasGetPhyInfo(&id, payload.data(), &length), NEXOLIB_FAILED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

// Requests that carry the caller's own structure need a length of at least the structure's full
// size. One byte short gives NEXOLIB_BUFFER_TOO_SMALL, zero length, an untouched buffer and no
// request. A longer length is accepted but only size bytes are sent: the library fills the header
// and the caller supplies the payload.
TEST_F(CsmiTest, CallerBuffersNeedTheirSizeAndKeepTheirPayload) {
    using CallerFn = int (*)(uint32_t*, void*, uint32_t*);
    struct Case {
        const char* name;
        CallerFn fn;
        uint32_t code, length, size;
    } cases[] = {
        {"GetScsiAddress", NexoLibCsmiSasGetScsiAddress, 27, 20, 48},
        {"GetDeviceAddress", NexoLibCsmiSasGetDeviceAddress, 28, 20, 48},
        {"GetLocation", NexoLibCsmiSasGetLocation, 31, 104, 132},
        {"PhyControl", NexoLibCsmiSasPhyControl, 60, 312, 340},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        // Eight spare bytes let the longer length be tried with the same buffer.
        std::vector<uint8_t> buf(c.size + 8, 0xAB);
        uint32_t length = c.size - 1;
        EXPECT_EQ(c.fn(&id, buf.data(), &length), NEXOLIB_BUFFER_TOO_SMALL) << c.name;
        EXPECT_EQ(buf[0], 0xAB) << c.name;
        EXPECT_EQ(length, 0u) << c.name;
        EXPECT_TRUE(host.calls.empty()) << c.name;

        length = c.size + 8;   // a larger buffer is sent with the fixed size
        ASSERT_EQ(c.fn(&id, buf.data(), &length), NEXOLIB_OK) << c.name;
        ASSERT_EQ(Sent().size(), c.size) << c.name;
        ExpectHeader(Sent(), "CSMISAS", c.code, c.length, c.name);
        EXPECT_EQ(Sent()[28], 0xAB) << c.name;   // the caller's payload as written
        EXPECT_EQ(length, c.size) << c.name;
    }
    adapter->csmiReturnCode = 2;
    std::vector<uint8_t> buf(48, 0);
    uint32_t length = 48;
    EXPECT_EQ(NexoLibCsmiSasGetScsiAddress(&id, buf.data(), &length), NEXOLIB_DRIVER_RETURN_CODE);
    EXPECT_EQ(Le32(&buf[20]), 2u);   // the driver's answer is in the caller's header
}

// The handler echoes each request. For control code 10, the RAID information, it writes drives at
// payload offset 4; for any other request it fills each byte past the header with the low byte of
// its offset. The config request is then sized as 64 + 136 per drive: 0 gives 64, 1 gives 200, 3
// gives 64 + 408 = 472.
TEST_F(CsmiTest, RaidConfigSizesItsRequestFromTheRaidInformation) {
    host.SetHandler(PathOf(0), [this](const IoctlCall& c, uint8_t* out, uint32_t n, uint32_t& r) {
        std::memset(out, 0, n);
        std::memcpy(out, c.in.data(), std::min<size_t>(c.in.size(), n));
        if (Le32(&c.in[16]) == 10) SetLe32(out + 28 + 4, drives);
        else for (uint32_t i = 28; i < n; ++i) out[i] = uint8_t(i);
        r = n;
        return 0u;
    });
    struct Case { uint32_t drives, size; } cases[] = {{0, 64}, {1, 200}, {3, 472}};
    for (auto c : cases) {
        host.calls.clear();
        drives = c.drives;
        std::vector<uint8_t> payload(1000, 0xEE);
        uint32_t length = 1000;
        ASSERT_EQ(NexoLibCsmiSasGetRaidConfig(&id, payload.data(), &length), NEXOLIB_OK);
        ASSERT_EQ(host.calls.size(), 2u);
        ExpectHeader(Sent(0), "CSMIARY", 10, 100, "info");
        EXPECT_EQ(Sent(0).size(), 128u);
        ExpectHeader(Sent(1), "CSMIARY", 11, c.size - 28, "config");
        EXPECT_EQ(Sent(1).size(), c.size);
        EXPECT_EQ(Le32(&Sent(1)[28]), 0u);   // RAID set index 0
        EXPECT_EQ(length, c.size);
        // The whole config payload comes back. Its last byte, buffer offset size - 1, lands at
        // payload[size - 29]: for 200 bytes, payload[171] reads 199, and the next byte keeps 0xEE.
        EXPECT_EQ(payload[c.size - 29], uint8_t(c.size - 1));
        EXPECT_EQ(payload[c.size - 28], 0xEE);
    }
    drives = 0x7FFFFFFF;   // a count no buffer can hold
    uint8_t small[8];
    uint32_t length = sizeof small;
    EXPECT_EQ(NexoLibCsmiSasGetRaidConfig(&id, small, &length), NEXOLIB_FAILED);

    // Back on the scripted handler with a general failure, the RAID information request fails with
    // NEXOLIB_IOCTL_FAILED. The config request is never sent, so one call is recorded.
    adapter->ioctlError = plat::ERROR_GEN_FAILURE;
    host.SetHandler(PathOf(0), adapter->Handler());
    host.calls.clear();
    length = sizeof small;
    EXPECT_EQ(NexoLibCsmiSasGetRaidConfig(&id, small, &length), NEXOLIB_IOCTL_FAILED);
    EXPECT_EQ(host.calls.size(), 1u);
}

// A zero parameter length or a zero image length gives NEXOLIB_ZERO_LENGTH before anything is
// sent. After the header come at most 44 parameter bytes, offsets 28 to 71, though 60 were given,
// then the image from 72 to 171. paramsLength comes back as the whole 176-byte request, while only
// 44 parameter bytes are copied back.
TEST_F(CsmiTest, FirmwareDownloadLayout) {
    std::vector<uint8_t> params = PatternPage(60, 0x30);
    std::vector<uint8_t> image = PatternPage(100, 0x80);
    uint32_t paramsLength = 0;
    EXPECT_EQ(NexoLibCsmiSasFirmwareDownload(&id, params.data(), &paramsLength, image.data(), 100), NEXOLIB_ZERO_LENGTH);
    paramsLength = 60;
    EXPECT_EQ(NexoLibCsmiSasFirmwareDownload(&id, params.data(), &paramsLength, image.data(), 0), NEXOLIB_ZERO_LENGTH);
    EXPECT_TRUE(host.calls.empty());

    adapter->csmiPayload = PatternPage(60, 0x90);
    paramsLength = 60;
    ASSERT_EQ(NexoLibCsmiSasFirmwareDownload(&id, params.data(), &paramsLength, image.data(), 100), NEXOLIB_OK);
    const auto& b = Sent();
    ASSERT_EQ(b.size(), 176u);
    ExpectHeader(b, "CSMIALL", 4, 44, "download");
    EXPECT_EQ(b[28], 0x30);
    EXPECT_EQ(b[71], 0x30 + 43);   // 44 parameter bytes
    EXPECT_EQ(b[72], 0x80);
    EXPECT_EQ(b[171], 0x80 + 99);
    EXPECT_EQ(paramsLength, 176u);
    EXPECT_EQ(params[43], 0x90 + 43);   // parameters copied back, at most 44
    EXPECT_EQ(params[44], 0x30 + 44);
}

// Data length 0 gives NEXOLIB_ZERO_LENGTH before anything is sent. The SSP request is 372 bytes
// plus the data: the header, 72 parameter bytes at 28 to 99 (the 100 given are cut), status space
// up to 367, and the data from 368. returned reports the 388 sent.
TEST_F(CsmiTest, SspStpAndTaskManagementLayouts) {
    adapter->csmiPayload = PatternPage(600, 0x01);
    std::vector<uint8_t> params(100, 0x11), status(300, 0xEE), data(16, 0x22);
    uint32_t returned = 99;
    EXPECT_EQ(NexoLibCsmiSasSspPassThrough(&id, params.data(), 100, status.data(), 300, data.data(), 0, &returned),
              NEXOLIB_ZERO_LENGTH);
    EXPECT_TRUE(host.calls.empty());

    ASSERT_EQ(NexoLibCsmiSasSspPassThrough(&id, params.data(), 100, status.data(), 300, data.data(), 16, &returned),
              NEXOLIB_OK);
    ASSERT_EQ(Sent().size(), 16u + 372);
    ExpectHeader(Sent(), "CSMIALL", 24, 360, "ssp");
    EXPECT_EQ(Sent()[28 + 71], 0x11);
    EXPECT_EQ(Sent()[100], 0);   // parameters stop at 72 bytes
    EXPECT_EQ(Sent()[368], 0x22);
    EXPECT_EQ(returned, 388u);
    // Parameters, status and data each come back from their own place, cut to their size.
    EXPECT_EQ(params[0], uint8_t(0x01));
    EXPECT_EQ(params[71], uint8_t(72));
    EXPECT_EQ(params[72], 0x11);
    // Status comes from buffer offset 100, payload index 72, so status[0] is 72 + 1 = 73. Its
    // space runs 268 bytes, 100 to 367, so of the 300 given only status[0] to status[267] are
    // written and status[268] keeps 0xEE.
    EXPECT_EQ(status[0], uint8_t(73));
    EXPECT_EQ(status[267], uint8_t(100 - 28 + 267 + 1));
    EXPECT_EQ(status[268], 0xEE);
    // data[0] comes from buffer offset 368, payload index 340, so it reads 341 cut to a byte.
    EXPECT_EQ(data[0], uint8_t(368 - 28 + 1));

    // The STP request is 168 bytes plus its 8 data bytes, with the data starting at offset 164.
    host.calls.clear();
    ASSERT_EQ(NexoLibCsmiSasStpPassThrough(&id, params.data(), 100, status.data(), 300, data.data(), 8, &returned),
              NEXOLIB_OK);
    ASSERT_EQ(Sent().size(), 8u + 168);
    ExpectHeader(Sent(), "CSMIALL", 25, 148, "stp");
    EXPECT_EQ(Sent()[164], uint8_t(368 - 28 + 1));   // the data as the SSP request left it

    // Task management sends no data: 324 bytes, with status read back from buffer offset 56, so
    // status[0] is 56 - 28 + 1. A zero parameter length still gives NEXOLIB_ZERO_LENGTH.
    host.calls.clear();
    ASSERT_EQ(NexoLibCsmiSasTaskManagement(&id, params.data(), 100, status.data(), 300, &returned), NEXOLIB_OK);
    ASSERT_EQ(Sent().size(), 324u);
    ExpectHeader(Sent(), "CSMISAS", 29, 296, "task");
    EXPECT_EQ(status[0], uint8_t(56 - 28 + 1));
    EXPECT_EQ(NexoLibCsmiSasTaskManagement(&id, params.data(), 0, status.data(), 300, &returned), NEXOLIB_ZERO_LENGTH);
}

}  // namespace
