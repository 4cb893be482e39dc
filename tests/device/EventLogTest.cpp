// The event-log decoder on regions built by hand from the region format, and the
// retrieval over the EPP link of a bench and over the in-band road.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/NorFlash.h"
#include "src/app/EventLogHandler.h"
#include "src/app/eventLogRetrieval.h"
#include "src/device/FlashDriver.h"
#include "src/device/kalvexCore.h"
#include "src/device/parallelConnection.h"
#include "support/ScriptedUi.h"

namespace {

// One 64 KB region: the header, then entries appended in order; the rest stays erased.
class Region {
public:
    explicit Region(uint8_t flags, uint8_t version = 2, uint8_t first = 20) : next_(first) {
        for (uint32_t i = 0; i < 20; ++i) bytes[i] = 0;
        Put32(0, EVENT_LOG_SIGNATURE);
        bytes[14] = first;
        bytes[16] = version;
        bytes[17] = flags;
    }
    static Region Erased() {
        Region r(0);
        r.bytes.assign(EVENT_LOG_REGION_SIZE, 0xFF);
        return r;
    }
    // An entry of the given type and text; its length code is the smallest that holds the
    // text and its zero byte unless one is given.
    Region& Entry(uint32_t type, const std::string& text, int code = -1, int trailer = -1) {
        if (code < 0) code = int((text.size() + 1 + 2 + 3) / 4);
        uint32_t size = 4u * uint32_t(code & 0x3F) + 8u;
        uint32_t at = next_;
        // An 8-byte entry's length code is the next entry's first byte (not interpreted
        // there): that byte is left alone.
        for (uint32_t i = lastSize_ == 8 ? 1 : 0; i < size && at + i < bytes.size(); ++i) bytes[at + i] = 0;
        if (lastSize_ != 8) bytes[at] = 0xA5;   // not interpreted
        Put32(at + 4, type);
        Set(at + 8, uint8_t(code));   // past the region's end for an 8-byte entry at its end
        for (size_t i = 0; i < text.size(); ++i) Set(at + 9 + uint32_t(i), uint8_t(text[i]));
        Set(at + size - 1, uint8_t(trailer < 0 ? code : trailer));
        next_ = at + size;
        lastSize_ = size;
        return *this;
    }
    // Erased bytes where the next header starts read as the end marker; this writes one.
    Region& End() {
        Put32(next_ + 4, 0xFF);
        return *this;
    }
    uint32_t Next() const { return next_; }
    const uint8_t* Data() const { return bytes.data(); }

    std::vector<uint8_t> bytes = std::vector<uint8_t>(EVENT_LOG_REGION_SIZE, 0xFF);

private:
    void Set(uint32_t at, uint8_t v) {
        if (at < bytes.size()) bytes[at] = v;
    }
    void Put32(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) Set(at + uint32_t(i), uint8_t(v >> (8 * i)));
    }
    uint32_t next_;
    uint32_t lastSize_ = 0;
};

constexpr uint8_t kCurrent = EVENT_LOG_FLAG_CURRENT | EVENT_LOG_FLAG_IN_USE;   // 6
constexpr uint8_t kOlder = EVENT_LOG_FLAG_IN_USE;                              // 4
const std::string kEnd = "\nNo more event log available ...";

EventTypeSelection All() {
    EventTypeSelection s;
    s.All = true;
    return s;
}
EventTypeSelection Types(std::initializer_list<int> types) {
    EventTypeSelection s;
    for (int t : types) s.Types[size_t(t)] = true;
    return s;
}

TEST(EventLogDecoder, ErasedRegionsShowOnlyTheClosingLine) {
    Region a = Region::Erased(), b = Region::Erased();
    EventLogHandler h;
    EXPECT_EQ(h.Attach(a.Data(), b.Data()), EVENT_LOG_NO_CURRENT);
    EXPECT_EQ(h.CurrentRegion(), EVENT_LOG_REGION_NONE);
    EXPECT_EQ(h.Render(All()), kEnd);
}

TEST(EventLogDecoder, OlderRegionFirstThenTheCurrentOne) {
    struct Case {
        const char* name;
        std::function<void(Region&)> finish;   // how the older region's entries end
        std::string expected;
    };
    const Case cases[] = {
        {"type 0 entry", [](Region& r) { r.Entry(0, "zero"); }, "old1\nold2\nzero\nnew1\nnew2\n" + kEnd},
        {"end marker", [](Region& r) { r.End(); }, "old1\nold2\n" + kEnd},
        {"erased bytes", [](Region&) {}, "old1\nold2\n" + kEnd},
    };
    for (const Case& c : cases) {
        Region r6(kCurrent), r7(kOlder);
        r6.Entry(2, "new1").Entry(6, "new2").End();
        r7.Entry(1, "old1").Entry(4, "old2");
        c.finish(r7);
        EventLogHandler h;
        EXPECT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_ATTACHED) << c.name;
        EXPECT_EQ(h.CurrentRegion(), 6);
        EXPECT_EQ(h.StartRegion(), 7);
        EXPECT_EQ(h.Render(All()), c.expected) << c.name;
    }
}

TEST(EventLogDecoder, OlderRegionRunningToItsEndContinuesWithTheCurrentOne) {
    Region r6(kCurrent), r7(kOlder);
    r6.Entry(6, "ses").End();
    // 12 + 8188 * 8 bytes from offset 20 fill the region exactly.
    r7.Entry(4, "a", 1);
    while (r7.Next() < EVENT_LOG_REGION_SIZE) r7.Entry(1, "", 0);
    ASSERT_EQ(r7.Next(), EVENT_LOG_REGION_SIZE);
    EventLogHandler h;
    ASSERT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_ATTACHED);
    EXPECT_EQ(h.Render(Types({EVENT_TYPE_FAULT, EVENT_TYPE_SES})), "a\nses\n" + kEnd);
}

TEST(EventLogDecoder, CurrentSecondRegionWithAnOlderFirst) {
    Region r6(kOlder), r7(kCurrent);
    r6.Entry(1, "first").Entry(0, "");
    r7.Entry(3, "second").End();
    EventLogHandler h;
    ASSERT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_ATTACHED);
    EXPECT_EQ(h.CurrentRegion(), 7);
    EXPECT_EQ(h.Render(Types({1, 3})), "first\nsecond\n" + kEnd);
}

TEST(EventLogDecoder, TypeSelection) {
    Region r6(kCurrent), r7 = Region::Erased();
    for (uint32_t t : {1u, 2u, 3u, 4u, 5u, 6u, 9u}) r6.Entry(t, "t" + std::to_string(t));
    r6.End();
    EventLogHandler h;
    ASSERT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_ATTACHED);
    EXPECT_EQ(h.Render(Types({EVENT_TYPE_FAULT, EVENT_TYPE_SES})), "t4\nt6\n" + kEnd);
    EXPECT_EQ(h.Render(Types({EVENT_TYPE_POST})), "t1\n" + kEnd);
    EXPECT_EQ(h.Render(All()), "t1\nt2\nt3\nt4\nt5\nt6\nt9\n" + kEnd);
    EXPECT_EQ(h.Render(Types({})), kEnd);
    EXPECT_TRUE(Types({}).Empty());
    EXPECT_FALSE(All().Empty());
}

TEST(EventLogDecoder, TextStopsAtItsZeroOrBeforeTheTrailer) {
    Region r6(kCurrent), r7 = Region::Erased();
    r6.Entry(1, "abcdefghij", 3);   // 20 bytes: text room 9..18, trailer at 19
    r6.Entry(1, "x", 5);            // zero right after the text
    r6.End();
    EventLogHandler h;
    ASSERT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_ATTACHED);
    EXPECT_EQ(h.Render(All()), "abcdefghij\nx\n" + kEnd);

    // No zero in the text room: the text ends before the trailer.
    Region full(kCurrent);
    full.Entry(1, "", 3);
    for (uint32_t i = 29; i < 39; ++i) full.bytes[i] = 'A' + uint8_t(i - 29);
    full.End();
    ASSERT_EQ(h.Attach(full.Data(), r7.Data()), EVENT_LOG_ATTACHED);
    EXPECT_EQ(h.Render(All()), "ABCDEFGHIJ\n" + kEnd);
}

TEST(EventLogDecoder, ConsistencyAndTheChoiceOfCurrentRegion) {
    auto good = [](uint8_t flags) {
        Region r(flags);
        r.Entry(1, "ok", 3).End();
        return r;
    };
    auto bad = [](uint8_t flags) {
        Region r(flags);
        r.Entry(1, "bad", 3, 4).End();   // 20-byte entry whose trailer reads 4
        return r;
    };
    struct Case {
        const char* name;
        Region r6, r7;
        int result;
        int current;
    };
    Region notValid = good(kCurrent | EVENT_LOG_FLAG_INVALID);
    Region version1(kCurrent, 1);
    version1.Entry(1, "v1").End();
    const Case cases[] = {
        {"first consistent", good(kCurrent), bad(kCurrent), EVENT_LOG_ATTACHED, 6},
        {"first bad, second good", bad(kCurrent), good(kCurrent), EVENT_LOG_ATTACHED, 7},
        {"first bad, second no candidate", bad(kCurrent), good(kOlder), EVENT_LOG_INCONSISTENT, 0},
        {"first no candidate, second bad", good(kOlder), bad(kCurrent), EVENT_LOG_INCONSISTENT, 0},
        {"both bad", bad(kCurrent), bad(kCurrent), EVENT_LOG_INCONSISTENT, 0},
        {"not valid", notValid, Region::Erased(), EVENT_LOG_NO_CURRENT, 0},
        {"version 1", version1, Region::Erased(), EVENT_LOG_NO_CURRENT, 0},
        {"only in use", good(kOlder), good(kOlder), EVENT_LOG_NO_CURRENT, 0},
    };
    for (const Case& c : cases) {
        EventLogHandler h;
        EXPECT_EQ(h.Attach(c.r6.Data(), c.r7.Data()), c.result) << c.name;
        EXPECT_EQ(h.CurrentRegion(), c.current) << c.name;
    }
}

TEST(EventLogDecoder, OversizedLengthCodesAndEntriesPastTheEndStayInside) {
    Region r7 = Region::Erased();
    for (int code : {62, 63, 0xFF}) {
        Region r6(kCurrent);
        r6.Entry(1, "before").Entry(1, "big", code).End();
        EventLogHandler h;
        EXPECT_EQ(h.Attach(r6.Data(), r7.Data()), EVENT_LOG_INCONSISTENT) << code;
        // Without a current region the display still walks it and stops at the bad entry.
        Region older(kOlder);
        older.Entry(1, "before").Entry(1, "big", code).Entry(1, "after").End();
        EXPECT_EQ(h.Attach(older.Data(), r7.Data()), EVENT_LOG_NO_CURRENT);
        EXPECT_EQ(h.Render(All()), "before\n") << code;
    }

    // An entry whose header straddles the region's end, and one whose body passes it.
    Region edge(kOlder);
    while (edge.Next() < EVENT_LOG_REGION_SIZE - 12) edge.Entry(2, "", 0);
    edge.Entry(1, "", 61);   // 252 bytes from 0xFFF4: reaches past the end
    for (uint32_t i = EVENT_LOG_REGION_SIZE - 3; i < EVENT_LOG_REGION_SIZE; ++i) edge.bytes[i] = 'Z';
    EventLogHandler h;
    EXPECT_EQ(h.Attach(edge.Data(), r7.Data()), EVENT_LOG_NO_CURRENT);
    EXPECT_EQ(h.Render(Types({1})), "ZZZ\n");
}

TEST(EventLogDecoder, ArbitraryBytesNeverReadOutsideTheRegions) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> r6(EVENT_LOG_REGION_SIZE), r7(EVENT_LOG_REGION_SIZE);
        for (auto* r : {&r6, &r7}) {
            for (auto& b : *r) b = uint8_t(random() % 4 == 0 ? random() : random() % 8);
            (*r)[0] = 0x65; (*r)[1] = 0x50; (*r)[2] = 0x65; (*r)[3] = 0x74;
            (*r)[16] = 2;
            (*r)[17] = uint8_t(random() % 8);
        }
        EventLogHandler h;
        int result = h.Attach(r6.data(), r7.data());
        EXPECT_TRUE(result == 0 || result == 1 || result == 5);
        std::string text = h.Render(All());
        EXPECT_LE(text.size(), 2 * EVENT_LOG_REGION_SIZE + kEnd.size());
    }
}

// ---- retrieval ----

class RetrievalCore : public kalvexCore {
public:
    explicit RetrievalCore(kx::UserInterface* ui) : kalvexCore(ui) {}
    int EventLogInbandRead(uint8_t* buffer, uint8_t bufferId, int* length) override {
        reads.push_back(bufferId);
        const std::vector<uint8_t>* source = bufferId == 6 ? &inband6 : bufferId == 7 ? &inband7 : nullptr;
        if (!source || failBuffer == bufferId) return -1;
        size_t n = std::min(source->size(), size_t(*length));
        std::copy(source->begin(), source->begin() + long(n), buffer);
        *length = int(n);
        return 0;
    }
    std::vector<uint8_t> inband6, inband7;
    int failBuffer = 0;
    std::vector<int> reads;
};

// The default bench with its flash reachable, the regions loaded by a test.
class EppRetrieval : public ::testing::Test {
protected:
    void SetUp() override {
        sim::BenchOptions options;
        options.defaultDevices = false;
        options.serial = false;
        bench = std::make_unique<sim::Bench>(options);
        devices = sim::AttachDefaultDeviceSet(bench->expander());
        core.PtrConnHandle = std::make_unique<parallelConnection>(0x378);
        core.PtrConnHandle->Open();
        core.LinkKind = LINK_EPP;
        core.PtrTextCtrl = log;
        FlashSetConnection(core.PtrConnHandle.get());
        FlashReady = false;
    }
    void TearDown() override { FlashSetConnection(nullptr); }
    void Load(const Region& r6, const Region& r7) {
        devices.flash->Load(EVENT_LOG_FLASH_BASE1, r6.bytes);
        devices.flash->Load(EVENT_LOG_FLASH_BASE2, r7.bytes);
    }

    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    std::unique_ptr<sim::Bench> bench;
    sim::DefaultDeviceSet devices;
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    RetrievalCore core{&ui};
};

TEST_F(EppRetrieval, ReadsBothRegionsAndShowsTheSelectedEntries) {
    Region r6(kCurrent), r7(kOlder);
    r6.Entry(EVENT_TYPE_FAULT, "fan fault").Entry(EVENT_TYPE_SES, "ses page").End();
    r7.Entry(EVENT_TYPE_POST, "post ok").Entry(EVENT_TYPE_FAULT, "old fault").Entry(0, "");
    Load(r6, r7);
    core.RetrieveEventLog(Types({EVENT_TYPE_FAULT}));
    EXPECT_EQ(log->Text(), "INFO: Log retrieval in progress.. Please wait ...\n\nold fault\nfan fault\n" + kEnd);
    EXPECT_TRUE(core.ConnVerified);   // checked the link first
    EXPECT_TRUE(FlashReady);          // identified the flash itself
    EXPECT_EQ(ui.controlsEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(ui.busy, 0);
    EXPECT_TRUE(core.reads.empty());
    ASSERT_TRUE(core.PtrEventLogHandler);
    EXPECT_EQ(core.PtrEventLogHandler->CurrentRegion(), 6);
}

TEST_F(EppRetrieval, AllEventsWithOtherBoxesShowsEverything) {
    Region r6(kCurrent), r7 = Region::Erased();
    r6.Entry(1, "a").Entry(5, "b").End();
    Load(r6, r7);
    EventTypeSelection s = All();
    s.Types[1] = true;
    core.RetrieveEventLog(s);
    EXPECT_EQ(log->Text(), "INFO: Log retrieval in progress.. Please wait ...\n\na\nb\n" + kEnd);
}

TEST_F(EppRetrieval, NothingSelectedTouchesNothing) {
    bench->expander().ClearAccesses();
    core.RetrieveEventLog(Types({}));
    EXPECT_EQ(log->Text(), "INFO: No Event types selected. Skipping ...\n\n");
    EXPECT_TRUE(ui.controlsEnabled.empty());
    EXPECT_EQ(ui.busyCalls, 1);
    EXPECT_EQ(ui.busy, 0);
    EXPECT_TRUE(bench->expander().Accesses().empty());
}

TEST_F(EppRetrieval, InconsistentLogIsReportedAndNotShown) {
    Region r6(kCurrent), r7(kOlder);
    r6.Entry(1, "x", 3, 9).End();
    r7.Entry(1, "older").End();
    Load(r6, r7);
    core.RetrieveEventLog(All());
    EXPECT_EQ(log->Text(), "INFO: Log retrieval in progress.. Please wait ...\n\nEvent Log not consistent. Exitting ...");
    EXPECT_EQ(ui.controlsEnabled, (std::vector<bool>{false, true}));
}

TEST_F(EppRetrieval, NoExpanderEndsAfterTheLinkCheck) {
    bench->expander().FailAccess(1, true);
    core.RetrieveEventLog(All());
    EXPECT_NE(log->Text().find("ERROR: No connection to Expander!!!....\n"), std::string::npos);
    EXPECT_EQ(log->Text().find("Read operation failed"), std::string::npos);
    EXPECT_EQ(ui.controlsEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(ui.busy, 0);
}

TEST_F(EppRetrieval, FlashReadFailureIsReported) {
    core.ConnVerified = true;
    core.RetrieveEventLog(All());   // identification works, then the link goes
    log->Clear();
    bench->expander().FailAccess(0x10000 + 50, true);
    core.RetrieveEventLog(All());
    EXPECT_NE(log->Text().find("INFO: \nRead operation failed in log region....\n"), std::string::npos);
}

TEST(InbandRetrieval, ReadsBuffersSixAndSeven) {
    ScriptedUi ui;
    auto log = std::make_shared<MemoryTextWindow>();
    RetrievalCore core(&ui);
    core.LinkKind = LINK_INBAND_SSP;
    core.PtrTextCtrl = log;
    Region r6(kCurrent), r7(kOlder);
    r6.Entry(2, "sod").End();
    r7.Entry(6, "ses").Entry(0, "");
    core.inband6 = r6.bytes;
    core.inband7 = r7.bytes;
    core.RetrieveEventLog(All());
    EXPECT_EQ(core.reads, (std::vector<int>{6, 7}));
    EXPECT_EQ(log->Text(), "INFO: Log retrieval in progress.. Please wait ...\n\nses\n\nsod\n" + kEnd);

    // A failed read of buffer 6 skips buffer 7.
    log->Clear();
    core.reads.clear();
    core.failBuffer = 6;
    core.RetrieveEventLog(All());
    EXPECT_EQ(core.reads, (std::vector<int>{6}));
    EXPECT_EQ(log->Text(),
              "INFO: Log retrieval in progress.. Please wait ...\n\nINFO: \nRead operation failed in log region....\n\n");

    // A short read leaves the rest of the copy erased.
    log->Clear();
    core.failBuffer = 0;
    core.inband6.resize(64);
    core.RetrieveEventLog(All());
    EXPECT_NE(log->Text().find("ses\n"), std::string::npos);
}

TEST(InbandRetrieval, ThreadRunsTheRetrieval) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    ScriptedUi ui;
    auto log = std::make_shared<MemoryTextWindow>();
    RetrievalCore core(&ui);
    core.LinkKind = LINK_INBAND_SSP;
    core.PtrTextCtrl = log;
    core.inband6 = Region(kCurrent).Entry(4, "hot").End().bytes;
    core.inband7 = Region::Erased().bytes;
    plat::EventHandle done = plat::CreateAutoResetEvent();
    ASSERT_TRUE(StartEventLogThread(&core, Types({4}), [done] { plat::SetEvent(done); }));
    ASSERT_EQ(plat::WaitForEvent(done, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_NE(log->Text().find("hot\n" + kEnd), std::string::npos);
}

}  // namespace
