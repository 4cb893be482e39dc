// Miniport transport: message pass-through framing, handles, faults, SCSI pass-through.
#include <cstring>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Fixture for the transport tests. SetUp adds one scripted adapter and requires discovery to find
// exactly that one. It takes the adapter's id from the head of the context's adapter list, then
// empties the host's call log so each test sees only the ioctls it sends itself.
class TransportTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        adapter = &AddAdapter();
        ASSERT_EQ(Discover(), 1u);
        id = nexolib::Context()->adapters->head.id;
        // Discovery already talked to the host, and those calls are dropped here so checks like
        // host.calls.size() == 1 count only the test's own request.
        host.calls.clear();
    }
    // Returns a zeroed descriptor with only its length, adapter id and tag set. Every buffer
    // length and pointer starts at zero or null, so a test fills in just the directions it uses.
    VimsaPassThroughDescriptor Descriptor() {
        VimsaPassThroughDescriptor d{};
        d.length = sizeof d;
        d.adapterId = id;
        d.tag = NEXOLIB_VIMSA_TAG;
        return d;
    }
    ScriptedAdapter* adapter = nullptr;
    uint32_t id = 0;
};

// Each row gives the request, data-out, data-in and sense lengths and the timeout, then the frame
// size, flags word and data-length word the library must send. Rows 2 and 3 differ only by a
// 32-byte sense buffer and expect 232 against 487 bytes. The flags show 0x4000 with sense, 0x0001
// with data out and 0x8000 with both directions, where the length word packs out over in: (16 <<
// 16) | 32.
TEST_F(TransportTest, MessagePassThroughFramesEachDirection) {
    struct Case {
        uint32_t req, out, in, sense, timeout;
        uint32_t size;
        uint16_t flags;
        uint32_t dataLength;
    } cases[] = {
        {12, 0, 0, 0, 0, 168, 0x0000, 0},
        {28, 0, 64, 0, 0, 232, 0x0000, 64},
        {28, 0, 64, 32, 0, 487, 0x4000, 64},
        {28, 300, 0, 0, 7, 368, 0x0001, 300},
        {28, 300, 0, 32, 0, 623, 0x4001, 300},
        {20, 16, 32, 0, 0, 200, 0x8000, (16u << 16) | 32},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        // The request gets a counting pattern so its copy inside the frame can be compared byte
        // for byte. The reply buffer is 80 bytes in every row.
        std::vector<uint8_t> request(c.req), out(c.out), in(c.in), reply(80), sense(c.sense);
        for (size_t i = 0; i < request.size(); ++i) request[i] = uint8_t(0xA0 + i);
        request[3] = 0x77;   // a function the adapter does not know: it answers nothing
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 3);
        auto d = Descriptor();
        d.requestLength = c.req;
        d.request = request.data();
        d.dataOutLength = c.out;
        d.dataOut = out.data();
        d.replyLength = 80;
        d.reply = reply.data();
        d.dataInLength = c.in;
        d.dataIn = in.data();
        d.senseLength = c.sense;
        d.sense = sense.data();
        // Most rows leave the timeout at 0, and the frame then carries 30 instead (checked at
        // offset 12).
        d.timeout = c.timeout;
        EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_OK) << c.size;
        ASSERT_EQ(host.calls.size(), 1u);
        const auto& b = host.calls[0].in;
        // The library passes the whole frame as both the input and the output of the one ioctl, so
        // both lengths equal the expected size.
        ASSERT_EQ(b.size(), c.size);
        EXPECT_EQ(host.calls[0].outLength, c.size);
        EXPECT_EQ(Le32(&b[0]), 28u);
        EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 12), "4.00    ");
        EXPECT_EQ(Le32(&b[12]), c.timeout ? c.timeout : 30u);
        EXPECT_EQ(Le32(&b[16]), 0x806D7069u);
        EXPECT_EQ(Le32(&b[20]), 0u);
        // The word at 24 counts the bytes after the 28-byte header, e.g. 168 - 28 = 140 for the
        // first row.
        EXPECT_EQ(Le32(&b[24]), c.size - 28);
        EXPECT_EQ(Le16(&b[28]), c.flags);
        // The request length goes in as 32-bit words: 28 bytes give 7, 12 give 3.
        EXPECT_EQ(Le16(&b[30]), c.req / 4);
        EXPECT_EQ(Le32(&b[32]), c.dataLength);
        EXPECT_TRUE(std::equal(request.begin(), request.end(), b.begin() + 36));
        // Data out follows the request directly, at 36 plus the request length.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), b.begin() + 36 + c.req));
    }
}

// Each refusal must come before any ioctl, which the empty call log at the end confirms. A
// descriptor one byte short is too small. Data out, data in and sense together are an invalid
// combination. An adapter id that matches no adapter is not found.
TEST_F(TransportTest, RefusedDescriptorsSendNothing) {
    uint8_t buf[64] = {};
    auto d = Descriptor();
    d.length = sizeof d - 1;
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_BUFFER_TOO_SMALL);
    d = Descriptor();
    d.requestLength = 12;
    d.request = buf;
    d.dataOutLength = 4;
    d.dataOut = buf;
    d.dataInLength = 4;
    d.dataIn = buf;
    d.senseLength = 8;
    d.sense = buf;
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_INVALID_PARAMETER);
    d.senseLength = 0;
    // With both directions the data-out length sits in the upper 16 bits of one word, so 0x10000
    // cannot be encoded.
    d.dataOutLength = 0x10000;   // does not fit the shared length word
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_INVALID_PARAMETER);
    d = Descriptor();
    d.adapterId = 0x01FFFFFF;
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_TRUE(host.calls.empty());
}

// The first call asks for a 20-byte reply and checks that byte 20 keeps its fill. The second call
// reads the page {1, 2, 0} into a 40-byte data-in buffer, which the library finds behind the
// header and the reply frame.
TEST_F(TransportTest, ReplyAndDataInAreCopiedFromWhereTheDriverPutsThem) {
    // Configuration header request: reply at 28; then a page read with data at 28 + frame.
    adapter->pages[{1, 2, 0}] = PatternPage(40, 5);
    uint8_t request[28] = {};
    request[3] = 4;
    request[22] = 2;
    request[23] = 1;
    uint8_t reply[24];
    std::memset(reply, 0xEE, sizeof reply);
    auto d = Descriptor();
    d.requestLength = 28;
    d.request = request;
    d.replyLength = 20;   // shorter than the reply: only 20 bytes copied
    d.reply = reply;
    ASSERT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_OK);
    EXPECT_EQ(reply[20], 0xEE);
    EXPECT_EQ(reply[14], 0);   // IOCStatus

    request[0] = 1;   // read current
    std::vector<uint8_t> data(40, 0xEE);
    d.replyLength = 24;
    d.dataInLength = 40;
    d.dataIn = data.data();
    ASSERT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_OK);
    EXPECT_EQ(data, PatternPage(40, 5));
    EXPECT_EQ(reply[23], 1);

    // The driver returned only part of the data: the rest of the caller's buffer stays.
    adapter->forceReturned = static_cast<int64_t>(28 + adapter->replyFrameSize + 10);
    std::fill(data.begin(), data.end(), 0xEE);
    ASSERT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_OK);
    EXPECT_EQ(data[9], 14);
    EXPECT_EQ(data[10], 0xEE);

    // Less than the header back: nothing came, and that is a failure.
    adapter->forceReturned = 27;
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_FAILED);
    EXPECT_EQ(reply[0], 0xEE);
}

// IOC facts bytes 44 and 45 are zeroed, so the library has no reply frame size. It still sends the
// frame and copies the reply, but without that size it cannot place data in and reports
// NO_REPLY_FRAME_SIZE.
TEST_F(TransportTest, DataInWithoutReplyFrameSizeSendsThenFails) {
    nexolib::Context()->adapters->iocFacts[44] = 0;
    nexolib::Context()->adapters->iocFacts[45] = 0;
    uint8_t request[12] = {0, 0, 0, 3};
    uint8_t reply[80] = {};
    uint8_t data[16];
    auto d = Descriptor();
    d.requestLength = 12;
    d.request = request;
    d.replyLength = 80;
    d.reply = reply;
    d.dataInLength = 16;
    d.dataIn = data;
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_NO_REPLY_FRAME_SIZE);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].in.size(), 80u + 16 + 40);   // reply area max(80, reply length)
    EXPECT_EQ(Le16(reply + 44), 128);                    // the reply itself was delivered
}

// Maps each kind of driver failure to its status. ERROR_DEV_NOT_EXIST becomes DEVICE_GONE and
// leaves the reply untouched; the raw ioctl call also resets the returned count from 99 to 0. Any
// other ioctl error becomes IOCTL_FAILED with a debug line. A nonzero word at offset 20 of the
// answer becomes DRIVER_RETURN_CODE. A failed open becomes FAILED and leaves no handle open.
TEST_F(TransportTest, DriverFailuresMapToStatuses) {
    uint8_t request[12] = {0, 0, 0, 3};
    uint8_t reply[80];
    auto d = Descriptor();
    d.requestLength = 12;
    d.request = request;
    d.replyLength = 80;
    d.reply = reply;

    adapter->ioctlError = plat::ERROR_DEV_NOT_EXIST;
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_DEVICE_GONE);
    EXPECT_EQ(reply[0], 0xEE);
    uint8_t raw[64] = {};
    uint32_t returned = 99;
    EXPECT_EQ(NexoLibWinMiniportIoctl(&id, raw, sizeof raw, &returned), NEXOLIB_DEVICE_GONE);
    EXPECT_EQ(returned, 0u);

    adapter->ioctlError = plat::ERROR_GEN_FAILURE;
    debug.Clear();
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_IOCTL_FAILED);
    EXPECT_TRUE(debug.Contains("NEXOLIB: DeviceIoControl error: 31"));
    // The error is cleared so the following cases get past the ioctl itself.
    adapter->ioctlError = 0;

    // The driver refused the request in its ReturnCode.
    adapter->csmiReturnCode = 0;
    // The handler echoes the frame back but puts 1 in the word at offset 20, which the library
    // sends as 0.
    host.SetHandler(PathOf(0), [](const IoctlCall& c, uint8_t* out, uint32_t n, uint32_t& r) {
        std::memcpy(out, c.in.data(), n);
        SetLe32(out + 20, 1);
        r = n;
        return 0u;
    });
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_DRIVER_RETURN_CODE);

    host.SetOpenError(PathOf(0), plat::ERROR_ACCESS_DENIED);
    debug.Clear();
    EXPECT_EQ(NexoLibVimsaPassThrough(&d), NEXOLIB_FAILED);
    EXPECT_TRUE(debug.Contains("NEXOLIB: OpenAdapterHandle CreateFile failed"));
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

// The raw miniport call sends the caller's 40 bytes unchanged and writes the driver's output back
// into the same buffer, so buf[39] becomes 0x99. The driver's own count, 33, is passed through as
// the returned length.
TEST_F(TransportTest, WinMiniportIoctlSendsTheCallersBufferAsIs) {
    uint8_t buf[40];
    for (int i = 0; i < 40; ++i) buf[i] = uint8_t(i);
    uint32_t returned = 0;
    host.SetHandler(PathOf(0), [](const IoctlCall& c, uint8_t* out, uint32_t n, uint32_t& r) {
        std::memcpy(out, c.in.data(), n);
        out[39] = 0x99;
        r = 33;
        return 0u;
    });
    EXPECT_EQ(NexoLibWinMiniportIoctl(&id, buf, sizeof buf, &returned), NEXOLIB_OK);
    EXPECT_EQ(returned, 33u);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].in.size(), 40u);
    EXPECT_EQ(host.calls[0].in[5], 5);
    EXPECT_EQ(buf[39], 0x99);
    uint32_t other = 0x01FFFFFF;
    EXPECT_EQ(NexoLibWinMiniportIoctl(&other, buf, sizeof buf, &returned), NEXOLIB_ADAPTER_NOT_FOUND);
}

// Adds one device record under the adapter with bus 2, target 5 and lun 1, and an interface path
// that routes to its own handler. The handler echoes the input into a zeroed output. If byte 8 is
// 1 it fills bytes 80 onward with their offsets. It puts scsiStatus in byte 2, writes 0x70 at
// offset 48 when that status is nonzero, and returns deviceError.
class ScsiPassthruTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        nexolib::DeviceRecord* dev = nullptr;
        ASSERT_EQ(nexolib::AddDevice(id, &dev), NEXOLIB_OK);
        nexolib::AssignObjectId(dev->head, nexolib::kKindDevice, 0, 2, 5, 1);
        const char path[] = "\\\\?\\scsi#disk#1";
        dev->interfacePath = static_cast<char*>(nexolib::TrackedAlloc(true, sizeof path));
        std::memcpy(dev->interfacePath, path, sizeof path);
        deviceId = dev->head.id;
        host.SetHandler(path, [this](const IoctlCall& c, uint8_t* out, uint32_t n, uint32_t& r) {
            std::memset(out, 0, n);
            std::memcpy(out, c.in.data(), std::min<size_t>(c.in.size(), n));
            // Byte 8 is the direction and 80 is the data offset, as the header test reads them.
            if (c.in[8] == 1)
                for (uint32_t i = 80; i < n; ++i) out[i] = uint8_t(i);
            out[2] = scsiStatus;
            if (scsiStatus) out[48] = 0x70;
            r = n;
            return deviceError;
        });
    }
    // Builds a 10-byte CDB whose first and last bytes are distinct, so the header test can find
    // them at offsets 28 and 37.
    ScsiPassthruRequest Request(uint8_t direction, uint32_t length, void* data) {
        ScsiPassthruRequest r{};
        r.size = sizeof r;
        r.cdbLength = 10;
        r.cdb[0] = 0x25;
        r.cdb[9] = 0x5A;
        r.direction = direction;
        r.dataLength = length;
        r.data = data;
        return r;
    }
    uint32_t deviceId = 0;
    uint8_t scsiStatus = 0;
    uint32_t deviceError = 0;
};

// For a read of 8 bytes, the input is the 44-byte header alone and the output is 88, i.e. the
// 80-byte data offset plus 8. Request direction 0 becomes byte 8 = 1, and direction 1 becomes 0.
// data[0] == 80 shows the read data is taken from output offset 80.
TEST_F(ScsiPassthruTest, BuildsTheScsiPassThroughHeader) {
    uint8_t data[8] = {};
    auto r = Request(0, 8, data);
    ASSERT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_OK);
    ASSERT_EQ(host.calls.size(), 1u);
    const auto& c = host.calls[0];
    EXPECT_EQ(c.code, plat::IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(c.in.size(), 44u);
    EXPECT_EQ(c.outLength, 88u);
    const uint8_t* b = c.in.data();
    EXPECT_EQ(Le16(b), 44);
    EXPECT_EQ(b[3], 2);   // path id = bus
    EXPECT_EQ(b[4], 5);
    EXPECT_EQ(b[5], 1);
    EXPECT_EQ(b[6], 10);
    EXPECT_EQ(b[7], 32);
    EXPECT_EQ(b[8], 1);   // data in
    EXPECT_EQ(Le32(b + 12), 8u);
    // The request left its timeout at 0, so the library sends 30.
    EXPECT_EQ(Le32(b + 16), 30u);
    EXPECT_EQ(Le32(b + 20), 80u);
    EXPECT_EQ(Le32(b + 24), 48u);
    EXPECT_EQ(b[28], 0x25);
    EXPECT_EQ(b[37], 0x5A);
    EXPECT_EQ(data[0], 80);
    EXPECT_EQ(data[7], 87);

    // Data to the device goes at byte 80 and the input covers it.
    host.calls.clear();
    uint8_t out[4] = {1, 2, 3, 4};
    r = Request(1, 4, out);
    r.timeout = 9;
    ASSERT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_OK);
    // For a write the input grows to 80 + 4 so that it carries the data.
    ASSERT_EQ(host.calls[0].in.size(), 84u);
    EXPECT_EQ(host.calls[0].in[8], 0);
    EXPECT_EQ(Le32(&host.calls[0].in[16]), 9u);
    EXPECT_EQ(host.calls[0].in[82], 3);
    // The device handle is closed after each call.
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

// Covers the refused requests and the reported failures. A 16385-byte transfer and a 17-byte CDB
// are refused before any ioctl. CHECK CONDITION fails the call and leaves the data untouched, but
// the sense bytes from output offset 48 still reach r.sense. Device errors map as they do for the
// adapter calls. An unknown device id is not found.
TEST_F(ScsiPassthruTest, RefusesAndReportsFailures) {
    std::vector<uint8_t> big(16385);
    auto r = Request(0, 16385, big.data());
    EXPECT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_FAILED);
    r = Request(0, 0, nullptr);
    r.cdbLength = 17;
    EXPECT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_INVALID_PARAMETER);
    EXPECT_TRUE(host.calls.empty());

    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    scsiStatus = 2;   // CHECK CONDITION
    r = Request(0, 8, data);
    EXPECT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_FAILED);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(r.sense[0], 0x70);
    scsiStatus = 0;

    deviceError = plat::ERROR_DEV_NOT_EXIST;
    EXPECT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_DEVICE_GONE);
    deviceError = plat::ERROR_IO_DEVICE;
    EXPECT_EQ(NexoLibScsiPassthru(&deviceId, &r), NEXOLIB_IOCTL_FAILED);
    // Data is copied back only when the ioctl succeeds, so the earlier 0xEE fill remains.
    EXPECT_EQ(data[0], 0xEE);
    uint32_t unknown = 0x02FFFFFF;
    EXPECT_EQ(NexoLibScsiPassthru(&unknown, &r), NEXOLIB_OBJECT_NOT_FOUND);
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
}

// The adapter id and volumeKind return OK without sending anything, memberKind is not found, and
// no call reaches the host in any of the three cases.
TEST_F(ScsiPassthruTest, OnlyOsDevicesAreRouted) {
    auto r = Request(0, 0, nullptr);
    uint32_t adapterKind = id;
    uint32_t volumeKind = 0x10000005;
    uint32_t memberKind = 0x08000005;
    EXPECT_EQ(NexoLibScsiPassthru(&adapterKind, &r), NEXOLIB_OK);
    EXPECT_EQ(NexoLibScsiPassthru(&volumeKind, &r), NEXOLIB_OK);
    EXPECT_EQ(NexoLibScsiPassthru(&memberKind, &r), NEXOLIB_OBJECT_NOT_FOUND);   // the member-disk path
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
