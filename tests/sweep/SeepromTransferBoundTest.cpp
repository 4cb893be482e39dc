// SEEPROM transfers that meet a dead I2C bus or a dead link end with a reported failure
// soon after the fault, over every link; a transfer that recovers from a single glitch
// still recovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TransferRig.h"

namespace {

enum class Handler { BeginnerWrite, BeginnerRead };

struct BoundCase {
    uint8_t link;
    TransferFault fault;
    uint64_t at;   // link access of the handler at which the fault strikes
    Handler handler;
};

const char* FaultName(TransferFault f) {
    switch (f) {
    case TransferFault::BusDead: return "bus dead";
    case TransferFault::LinkDead: return "link dead";
    case TransferFault::BusHangsOnce: return "bus hangs once";
    case TransferFault::OneLinkFailure: return "one link failure";
    }
    return "?";
}

bool Recovers(TransferFault f) { return f == TransferFault::BusHangsOnce || f == TransferFault::OneLinkFailure; }

// From the fault to the reported failure, at most: 5 minutes over the serial console,
// 10 seconds over the others.
uint64_t BoundMs(uint8_t link) { return link == LINK_SERIAL ? 5 * 60 * 1000 : 10 * 1000; }

// A Beginner write of the default record is some 1100 link accesses, the read-back from
// about access 570 on; a Beginner read of the default image some 870.
TEST(SeepromTransferBound, DeadBusOrLinkFailsInTimeAndAGlitchRecovers) {
    std::vector<BoundCase> cases;
    for (uint8_t link : {LINK_EPP, LINK_SERIAL, LINK_INBAND_SMP}) {
        for (TransferFault fault : {TransferFault::BusDead, TransferFault::LinkDead}) {
            cases.push_back({link, fault, 400, Handler::BeginnerWrite});
            cases.push_back({link, fault, 900, Handler::BeginnerWrite});
            cases.push_back({link, fault, 300, Handler::BeginnerRead});
        }
        for (TransferFault fault : {TransferFault::BusHangsOnce, TransferFault::OneLinkFailure}) {
            cases.push_back({link, fault, 400, Handler::BeginnerWrite});
            cases.push_back({link, fault, 900, Handler::BeginnerWrite});
            cases.push_back({link, fault, 300, Handler::BeginnerRead});
        }
    }
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(std::string(LinkName(c.link)) + ", " + FaultName(c.fault) + " at access " + std::to_string(c.at) +
                     (c.handler == Handler::BeginnerWrite ? ", write" : ", read"));
        TransferRig r(c.link);
        if (c.handler == Handler::BeginnerRead) std::memset(r.core.BootRecord, 0, BOOT_RECORD_SIZE);
        r.StrikeAt(c.fault, c.at);
        const int result = c.handler == Handler::BeginnerWrite ? r.core.WriteSeepromBeginner()
                                                               : r.core.ReadSeepromBeginner();
        if (!r.struck) {
            ADD_FAILURE() << "the handler ended before access " << c.at << ":\n" << r.Log();
            continue;
        }

        // One box per failed access on the SMP link: a dead link must not bring hundreds.
        EXPECT_LT(r.ui.boxes.size(), 10u);
        if (Recovers(c.fault)) {
            EXPECT_EQ(result, 0) << r.Log();
            if (c.handler == Handler::BeginnerWrite) {
                const std::vector<uint8_t> written(ImageBuffer, ImageBuffer + r.core.ImageLength);
                EXPECT_EQ(r.SeepromImage(uint32_t(written.size())), written);
            } else {
                const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
                EXPECT_EQ(std::vector<uint8_t>(r.core.BootRecord, r.core.BootRecord + BOOT_RECORD_SIZE), record);
            }
            continue;
        }
        EXPECT_NE(result, 0);
        EXPECT_LE(r.MsSinceStrike(), BoundMs(c.link));
        if (c.handler == Handler::BeginnerWrite) {
            EXPECT_NE(r.Log().find("ERROR: Could not write the image to SEEPROM.\n"), std::string::npos) << r.Log();
            const std::vector<std::string> boxes = r.ui.BoxTexts();
            EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Write to SEEPROM failed\n"), boxes.end());
        } else {
            EXPECT_NE(r.Log().find("ERROR: Reading from SEEPROM failed....\n"), std::string::npos) << r.Log();
        }
    }
}

// Over the console a write that got no answer on the expander is lost without a word. One
// lost write of a transaction's set-up (a count or the slave address) at each of its
// writes in a Beginner read: the read gives the record or fails, within the serial bound
// either way (a send set up for no bytes left its two address bytes queued, and every
// later transaction went out one behind: 21 minutes of reads before the failure).
TEST(SeepromTransferBound, ALostSetUpWriteOverTheConsoleEndsInTime) {
    const std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    for (uint32_t reg : {I2C_REG_TX_COUNT, I2C_REG_RX_COUNT, I2C_REG_SLAVE}) {
        size_t writes = 0;
        {
            TransferRig clean(LINK_SERIAL);
            ASSERT_EQ(clean.core.ReadSeepromBeginner(), 0);
            for (const sim::BusAccess& a : clean.bench.expander().Accesses())
                if (a.kind == sim::BusAccess::Write && a.address == I2C_BUS1_BASE + reg) ++writes;
        }
        ASSERT_GT(writes, 10u);
        for (unsigned nth = 1; nth <= writes; ++nth) {
            char trace[48];
            std::snprintf(trace, sizeof trace, "register 0x%02x, write %u", unsigned(reg), nth);
            SCOPED_TRACE(trace);
            TransferRig r(LINK_SERIAL);
            std::memset(r.core.BootRecord, 0, BOOT_RECORD_SIZE);
            r.bench.expander().FailWriteTo(I2C_BUS1_BASE + reg, nth);
            const uint64_t start = r.clock.NowMs();
            const int result = r.core.ReadSeepromBeginner();
            EXPECT_LE(r.clock.NowMs() - start, BoundMs(LINK_SERIAL));
            if (result == 0) {
                EXPECT_EQ(std::vector<uint8_t>(r.core.BootRecord, r.core.BootRecord + BOOT_RECORD_SIZE), record);
            } else {
                EXPECT_NE(r.Log().find("ERROR: Reading from SEEPROM failed....\n"), std::string::npos) << r.Log();
            }
        }
    }
}

// The bus test's idle recovery on a bus whose data line a slave holds low for ever ends in
// bounded time with "Bus Idle Failed" (the pass and pulse counts alone took hours over the
// console, half an hour over EPP); a slave that lets go after a few pulses is still freed.
TEST(SeepromTransferBound, BusIdleRecoveryEndsOnABusHeldLowForEver) {
    for (uint8_t link : {LINK_EPP, LINK_SERIAL}) {
        for (int held : {-1, 7}) {
            SCOPED_TRACE(std::string(LinkName(link)) + (held < 0 ? ", held for ever" : ", held for 7 pulses"));
            TransferRig r(link);
            r.devices.i2c[0]->SetSdaHeldLow(held);
            const uint64_t start = r.clock.NowMs();
            const int result = r.core.I2cBusTest();
            const std::string log = r.Log();
            if (held > 0) {
                EXPECT_EQ(result, 0) << log;
                EXPECT_NE(log.find("INFO: Bus Idle Success for IIC Bus A\n"), std::string::npos) << log;
                continue;
            }
            EXPECT_NE(result, 0);
            EXPECT_LE(r.clock.NowMs() - start, BoundMs(link));
            EXPECT_NE(log.find("ERROR: Bus Idle Failed for IIC Bus A\n"), std::string::npos) << log;
            EXPECT_NE(log.find("INFO: Resetting the ARM processor....\n\nINFO: Done....\n"), std::string::npos) << log;
        }
    }
}

}  // namespace
