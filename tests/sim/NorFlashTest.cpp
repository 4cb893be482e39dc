// The NOR flash model driven with raw bus cycles through the expander's flash window.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Clock.h"
#include "sim/Expander.h"
#include "sim/NorFlash.h"

namespace {

using sim::FlashFault;
using sim::NorFlash;
using sim::NorFlashConfig;

class FlashBus {
public:
    explicit FlashBus(NorFlashConfig config = NorFlashConfig::AmdBottomBoot2MB())
        : flash(std::make_shared<NorFlash>(config)) {
        expander.Map(sim::kFlashWindowBase, sim::kFlashWindowSize, flash);
    }
    void W(uint32_t offset, uint8_t v) { ASSERT_TRUE(expander.Write8(sim::kFlashWindowBase + offset, v)); }
    uint8_t R(uint32_t offset) {
        uint8_t v = 0;
        EXPECT_TRUE(expander.Read8(sim::kFlashWindowBase + offset, v));
        return v;
    }
    // Byte-mode (x16) AMD command addresses.
    void Unlock() {
        W(0xAAA, 0xAA);
        W(0x555, 0x55);
    }
    void AmdProgram(uint32_t a, uint8_t v) {
        Unlock();
        W(0xAAA, 0xA0);
        W(a, v);
    }
    void AmdSectorErase(uint32_t a) {
        Unlock();
        W(0xAAA, 0x80);
        Unlock();
        W(a, 0x30);
    }
    // Toggle rule: reads until DQ6 stops toggling; false when DQ5 shows a failure.
    bool AmdWait(uint32_t a, unsigned* polls = nullptr) {
        uint8_t prev = R(a);
        for (unsigned n = 1; n < 10000; ++n) {
            const uint8_t cur = R(a);
            if (((cur ^ prev) & 0x40) == 0) {
                if (polls) *polls = n;
                return true;
            }
            if (cur & 0x20) {
                const uint8_t a1 = R(a), a2 = R(a);
                return ((a1 ^ a2) & 0x40) == 0;
            }
            prev = cur;
        }
        return false;
    }

    sim::Expander expander;
    std::shared_ptr<NorFlash> flash;
};

TEST(NorFlashAmd, ProgramOnlyClearsBitsAndShowsDataPollingWhileBusy) {
    FlashBus bus;
    bus.flash->SetBusyTime({3, 0}, {2, 0}, {3, 0});
    bus.AmdProgram(0x1234, 0x5A);
    // Busy: DQ7 is the complement of the data's bit 7, DQ6 toggles on each read.
    const uint8_t s1 = bus.R(0x1234), s2 = bus.R(0x1234);
    EXPECT_EQ(s1 & 0x80, 0x80);
    EXPECT_NE(s1 & 0x40, s2 & 0x40);
    EXPECT_EQ(s1 & 0x20, 0);
    EXPECT_TRUE(bus.AmdWait(0x1234));
    EXPECT_EQ(bus.R(0x1234), 0x5A);

    bus.AmdProgram(0x1234, 0xF0);   // 0x5A & 0xF0
    EXPECT_TRUE(bus.AmdWait(0x1234));
    EXPECT_EQ(bus.R(0x1234), 0x50);
    ASSERT_EQ(bus.flash->Operations().size(), 2u);
    EXPECT_FALSE(bus.flash->Operations()[0].failed);
    EXPECT_TRUE(bus.flash->InReadArray());
}

TEST(NorFlashAmd, BusyLastsTheConfiguredPolls) {
    for (unsigned polls : {0u, 1u, 5u}) {
        FlashBus bus;
        bus.flash->SetBusyTime({polls, 0}, {0, 0}, {0, 0});
        bus.AmdProgram(0x10, 0x00);
        unsigned busyReads = 0;
        while ((bus.R(0x10) != 0x00) && busyReads < 100) ++busyReads;
        EXPECT_EQ(busyReads, polls) << polls;
    }
}

TEST(NorFlashAmd, BusyInVirtualMilliseconds) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    FlashBus bus;
    bus.flash->SetBusyTime({0, 10}, {0, 0}, {0, 0});
    bus.AmdProgram(0x10, 0x00);
    for (int i = 0; i < 50; ++i) EXPECT_NE(bus.R(0x10), 0x00);
    clock.Advance(10);
    EXPECT_EQ(bus.R(0x10), 0x00);
}

TEST(NorFlashAmd, SectorEraseSetsOneSectorToFF) {
    FlashBus bus;
    bus.flash->SetBusyTime({0, 0}, {5, 0}, {0, 0});
    bus.flash->Load(0x3FFF, {0x11, 0x22, 0x33});
    bus.flash->Load(0x5FFF, {0x44, 0x55});
    bus.AmdSectorErase(0x4100);   // the 8 KB sector 0x4000-0x5FFF
    const uint8_t s1 = bus.R(0x4000), s2 = bus.R(0x4000), outside = bus.R(0x8000);
    EXPECT_EQ(s1 & 0x80, 0);      // DQ7 0 while erasing
    EXPECT_EQ(s1 & 0x08, 0x08);   // DQ3: erase running
    EXPECT_NE(s1 & 0x04, s2 & 0x04);   // DQ2 toggles inside the sector
    EXPECT_NE(s2 & 0x40, outside & 0x40);
    EXPECT_TRUE(bus.AmdWait(0x4000));
    EXPECT_EQ(bus.R(0x3FFF), 0x11);
    EXPECT_EQ(bus.R(0x4000), 0xFF);
    EXPECT_EQ(bus.R(0x5FFF), 0xFF);
    EXPECT_EQ(bus.R(0x6000), 0x55);   // the next sector keeps its data
    EXPECT_EQ(bus.flash->At(0x5FFF), 0xFF);
    EXPECT_EQ(bus.flash->Operations().back().offset, 0x4000u);
}

// A protected sector: an erase or a program in it shows the part at work for a moment,
// then array data as it was; a chip erase erases the others. Protection reads in autoselect.
TEST(NorFlashAmd, AProtectedSectorKeepsItsBytes) {
    FlashBus bus;
    bus.flash->Load(0x20000, {0x12, 0xFF});
    bus.flash->Load(0x30000, {0x34});
    bus.flash->SetBlockLocked(0x20000, true);
    bus.AmdSectorErase(0x20000);
    EXPECT_EQ(bus.R(0x20000) & 0x80, 0);   // at work
    EXPECT_EQ(bus.R(0x20000), 0x12);
    bus.AmdProgram(0x20001, 0x00);
    EXPECT_EQ(bus.R(0x20001), 0xFF);
    EXPECT_TRUE(bus.flash->InReadArray());
    bus.Unlock();
    bus.W(0xAAA, 0x80);
    bus.Unlock();
    bus.W(0xAAA, 0x10);
    while ((bus.R(0) & 0x80) == 0) {}
    EXPECT_EQ(bus.R(0x20000), 0x12);
    EXPECT_EQ(bus.R(0x30000), 0xFF);
    bus.Unlock();
    bus.W(0xAAA, 0x90);
    EXPECT_EQ(bus.R(0x20004), 0x01);
    EXPECT_EQ(bus.R(0x30004), 0x00);
}

TEST(NorFlashAmd, ChipEraseCompletesWithDq7) {
    FlashBus bus;
    bus.flash->Load(0, {0, 0, 0});
    bus.flash->Load(0x1FFFFF, {0});
    bus.Unlock();
    bus.W(0xAAA, 0x80);
    bus.Unlock();
    bus.W(0xAAA, 0x10);
    unsigned polls = 0;
    while ((bus.R(0x40000) & 0x80) == 0 && polls < 100) ++polls;
    EXPECT_EQ(polls, 3u);
    EXPECT_EQ(bus.R(0), 0xFF);
    EXPECT_EQ(bus.R(0x1FFFFF), 0xFF);
}

TEST(NorFlashAmd, FailureShowsDq5UntilReset) {
    FlashBus bus;
    bus.flash->SetProgramFault(FlashFault::Fail, 0x20);
    bus.AmdProgram(0x21, 0x00);
    EXPECT_TRUE(bus.AmdWait(0x21));   // another byte programs
    bus.AmdProgram(0x20, 0x00);
    EXPECT_FALSE(bus.AmdWait(0x20));
    EXPECT_EQ(bus.R(0x20) & 0x20, 0x20);
    bus.W(0, 0x90);                   // ignored while failed
    EXPECT_EQ(bus.R(0x20) & 0x20, 0x20);
    bus.W(0, 0xF0);
    EXPECT_EQ(bus.R(0x20), 0xFF);     // not programmed
    EXPECT_TRUE(bus.flash->Operations().back().failed);

    bus.flash->SetProgramFault(FlashFault::None);
    bus.flash->SetEraseFault(FlashFault::Fail);
    bus.AmdSectorErase(0x10000);
    EXPECT_FALSE(bus.AmdWait(0x10000));
    bus.W(0, 0xF0);
    EXPECT_TRUE(bus.flash->InReadArray());
}

TEST(NorFlashAmd, NeverFinishingOperationTogglesForEver) {
    FlashBus bus;
    bus.flash->SetEraseFault(FlashFault::NeverFinish);
    bus.AmdSectorErase(0);
    uint8_t prev = bus.R(0);
    for (int i = 0; i < 2000; ++i) {
        const uint8_t cur = bus.R(0);
        ASSERT_NE(prev & 0x40, cur & 0x40);
        ASSERT_EQ(cur & 0x20, 0);
        prev = cur;
    }
    bus.W(0, 0xF0);   // a running operation ignores the reset
    EXPECT_FALSE(bus.flash->InReadArray());
}

TEST(NorFlashAmd, ZeroToOneProgrammingCanFail) {
    FlashBus bus;
    bus.flash->Load(0x30, {0x0F});
    bus.flash->SetZeroToOneFails(true);
    bus.AmdProgram(0x30, 0xF0);
    EXPECT_FALSE(bus.AmdWait(0x30));
    bus.W(0, 0xF0);
    EXPECT_EQ(bus.R(0x30), 0x0F);
}

TEST(NorFlashAmd, UnlockAddressesFollowTheBusWidth) {
    struct Case {
        unsigned spacing;
        uint32_t a1, a2;
        bool programs;
    } cases[] = {
        {2, 0xAAA, 0x555, true}, {2, 0x555, 0x2AA, false}, {1, 0x555, 0x2AA, true}, {1, 0xAAA, 0x555, false},
    };
    for (const Case& c : cases) {
        NorFlashConfig config = NorFlashConfig::AmdBottomBoot2MB();
        config.spacing = c.spacing;
        config.program = {0, 0};
        FlashBus bus(config);
        bus.W(c.a1, 0xAA);
        bus.W(c.a2, 0x55);
        bus.W(c.a1, 0xA0);
        bus.W(0x100, 0x00);
        EXPECT_EQ(bus.R(0x100) == 0x00, c.programs) << c.spacing << " " << c.a1;
        bus.W(0, 0xF0);
    }
}

TEST(NorFlashAmd, AutoselectGivesJedecIds) {
    FlashBus bus;   // x16 in byte mode: device id at byte 2
    bus.Unlock();
    bus.W(0xAAA, 0x90);
    EXPECT_EQ(bus.R(0), 0x01);
    EXPECT_EQ(bus.R(2), 0x49);
    EXPECT_EQ(bus.R(4), 0x00);   // sector not protected
    bus.W(0, 0xF0);
    EXPECT_EQ(bus.R(0), 0xFF);

    NorFlashConfig x8 = NorFlashConfig::AmdBottomBoot2MB();
    x8.spacing = 1;
    x8.manufacturerId = 0x04;
    x8.deviceId = 0x5B;
    FlashBus bus8(x8);
    bus8.W(0x555, 0xAA);
    bus8.W(0x2AA, 0x55);
    bus8.W(0x555, 0x90);
    EXPECT_EQ(bus8.R(0), 0x04);
    EXPECT_EQ(bus8.R(1), 0x5B);
}

// The CFI query at both spacings, read the way the table defines its fields.
TEST(NorFlashCfi, QueryAtBothSpacings) {
    struct Case {
        NorFlashConfig config;
        uint16_t primary;
        unsigned groups;
        uint32_t firstCount, firstSize, lastCount, lastSize;
    };
    NorFlashConfig intelX16 = NorFlashConfig::Intel2MB();
    intelX16.spacing = 2;
    intelX16.cfiPrimaryCommandSet = 3;
    const Case cases[] = {
        {NorFlashConfig::AmdBottomBoot2MB(), 2, 4, 1, 0x4000, 31, 0x10000},
        {NorFlashConfig::Intel2MB(), 1, 1, 32, 0x10000, 32, 0x10000},
        {intelX16, 3, 1, 32, 0x10000, 32, 0x10000},
    };
    for (const Case& c : cases) {
        FlashBus bus(c.config);
        const unsigned s = c.config.spacing;
        bus.W(0x55, 0x98);
        if (s == 2 && c.config.commandSet == sim::FlashCommandSet::Amd) {
            EXPECT_EQ(bus.R(0x10), 0xFF);   // the x8 query address means nothing here
        }
        bus.W(0x55 * s, 0x98);
        auto q = [&](uint32_t a) { return bus.R(a * s); };
        EXPECT_EQ(q(0x10), 'Q');
        EXPECT_EQ(q(0x11), 'R');
        EXPECT_EQ(q(0x12), 'Y');
        if (s == 2) {
            EXPECT_EQ(bus.R(0x21), 0x00);
        }
        EXPECT_EQ((q(0x14) << 8) | q(0x13), c.primary);
        EXPECT_EQ(1u << q(0x27), 0x200000u);
        ASSERT_EQ(q(0x2C), c.groups);
        auto count = [&](unsigned i) { return ((q(0x2E + 4 * i) << 8) | q(0x2D + 4 * i)) + 1u; };
        auto size = [&](unsigned i) { return ((q(0x30 + 4 * i) << 8) | q(0x2F + 4 * i)) << 8; };
        EXPECT_EQ(count(0), c.firstCount);
        EXPECT_EQ(size(0), c.firstSize);
        EXPECT_EQ(count(c.groups - 1), c.lastCount);
        EXPECT_EQ(size(c.groups - 1), c.lastSize);
        bus.W(0, c.config.commandSet == sim::FlashCommandSet::Amd ? 0xF0 : 0xFF);
        EXPECT_EQ(bus.R(0x20), 0xFF);
    }
}

TEST(NorFlashCfi, PatchedAndMissingQuery) {
    FlashBus bus;
    bus.flash->PatchCfi(0x13, 5);
    bus.W(0xAA, 0x98);
    EXPECT_EQ(bus.R(0x26), 5);
    bus.W(0, 0xF0);

    NorFlashConfig jedecOnly = NorFlashConfig::Intel2MB();
    jedecOnly.cfi = false;
    FlashBus bus2(jedecOnly);
    bus2.W(0x55, 0x98);
    EXPECT_EQ(bus2.R(0x10), 0xFF);
}

TEST(NorFlashIntel, ProgramEraseAndStatusRegister) {
    FlashBus bus(NorFlashConfig::Intel2MB());
    bus.W(0, 0x90);
    EXPECT_EQ(bus.R(0), 0x89);
    EXPECT_EQ(bus.R(1), 0xAA);
    bus.W(0, 0xFF);

    bus.W(0x1000, 0x40);
    bus.W(0x1000, 0x3C);
    bus.W(0, 0x70);
    EXPECT_EQ(bus.R(0x1000) & 0x80, 0);   // one poll busy
    EXPECT_EQ(bus.R(0x1000), 0x80);
    EXPECT_EQ(bus.R(0x1000), 0x80);       // status until read array
    bus.W(0, 0xFF);
    EXPECT_EQ(bus.R(0x1000), 0x3C);

    bus.W(0x1000, 0x10);                  // alternate program code, clears bits only
    bus.W(0x1000, 0xC3);
    while ((bus.R(0) & 0x80) == 0) {}
    bus.W(0, 0xFF);
    EXPECT_EQ(bus.R(0x1000), 0x00);

    bus.W(0x10000, 0x40);
    bus.W(0x10000, 0x00);
    while ((bus.R(0) & 0x80) == 0) {}
    bus.W(0x10010, 0x20);
    bus.W(0x10010, 0xD0);                 // erases the block of the confirm address
    unsigned polls = 0;
    while ((bus.R(0) & 0x80) == 0) ++polls;
    EXPECT_EQ(polls, 2u);
    bus.W(0, 0xFF);
    EXPECT_EQ(bus.R(0x10000), 0xFF);
    EXPECT_EQ(bus.R(0x1000), 0x00);
}

TEST(NorFlashIntel, ErrorBitsStayUntilCleared) {
    struct Case {
        const char* name;
        void (*arm)(NorFlash&);
        bool erase;
        bool badConfirm;
        uint8_t status;
    } cases[] = {
        {"program fail", [](NorFlash& f) { f.SetProgramFault(FlashFault::Fail); }, false, false, 0x90},
        {"erase fail", [](NorFlash& f) { f.SetEraseFault(FlashFault::Fail); }, true, false, 0xA0},
        {"bad confirm", [](NorFlash&) {}, true, true, 0xB0},
        {"vpp low", [](NorFlash& f) { f.SetVppLow(true); }, false, false, 0x98},
        {"locked", [](NorFlash& f) { f.SetBlockLocked(0x20000, true); }, true, false, 0xA2},
    };
    for (const auto& c : cases) {
        FlashBus bus(NorFlashConfig::Intel2MB());
        bus.flash->Load(0x20000, {0x00});
        c.arm(*bus.flash);
        bus.W(0x20000, c.erase ? 0x20 : 0x40);
        bus.W(0x20000, c.erase ? (c.badConfirm ? 0x55 : 0xD0) : 0xFF);
        uint8_t s = 0;
        for (int i = 0; i < 10 && !(s & 0x80); ++i) s = bus.R(0x20000);
        EXPECT_EQ(s, c.status) << c.name;
        bus.W(0, 0xFF);
        EXPECT_EQ(bus.R(0x20000), 0x00) << c.name;   // nothing changed
        bus.W(0, 0x70);
        EXPECT_EQ(bus.R(0), c.status) << c.name;
        bus.W(0, 0x50);
        EXPECT_EQ(bus.R(0), 0x80) << c.name;
    }
}

TEST(NorFlashIntel, NeverReady) {
    FlashBus bus(NorFlashConfig::Intel2MB());
    bus.flash->SetProgramFault(FlashFault::NeverFinish);
    bus.W(0, 0x40);
    bus.W(0, 0x00);
    bus.W(0, 0x70);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(bus.R(0) & 0x80, 0);
    bus.W(0, 0xFF);   // ignored while busy
    EXPECT_EQ(bus.R(0) & 0x80, 0);
}

TEST(NorFlash, StuckByteDwordReadsAndRecord) {
    FlashBus bus;
    bus.flash->Load(0x200, {0x11, 0x22, 0x33, 0x44});
    bus.flash->SetStuckByte(0x201, 0xA5);
    uint32_t word = 0;
    ASSERT_TRUE(bus.expander.Read32(sim::kFlashWindowBase + 0x200, word));
    EXPECT_EQ(word, 0x4433A511u);
    bus.flash->SetStuckByte(0x201, -1);
    EXPECT_EQ(bus.R(0x201), 0x22);
    EXPECT_EQ(bus.R(0x200 + bus.flash->Size()), 0x11);   // high address bits not decoded

    bus.flash->ClearRecord();
    bus.AmdProgram(0x300, 0x12);
    const auto writes = bus.flash->Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].offset, 0xAAAu);
    EXPECT_EQ(writes[0].value, 0xAA);
    EXPECT_EQ(writes[3].offset, 0x300u);
    EXPECT_EQ(writes[3].value, 0x12);
}

// Operations run for their time whether or not the driver reads their status: a command
// written after an operation's time is up is taken, one written while it runs is not.
// Intel, busy in milliseconds: a read array written while the program runs is ignored
// (the part stays in status mode); written after its time, without a status read between,
// it is taken.
TEST(NorFlashTime, AnIntelProgramEndsWithoutAStatusRead) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    FlashBus bus(NorFlashConfig::Intel2MB());
    bus.flash->SetBusyTime({0, 10}, {0, 0}, {0, 0});
    bus.W(0x1000, 0x40);
    bus.W(0x1000, 0x3C);
    bus.W(0, 0xFF);
    clock.Advance(10);
    bus.W(0, 0xFF);
    EXPECT_TRUE(bus.flash->InReadArray());
    EXPECT_EQ(bus.R(0x1000), 0x3C);
}

// AMD, busy in milliseconds: a write during the busy time is ignored, one after it is a
// command again (here the next program).
TEST(NorFlashTime, AnAmdProgramEndsWhenItsTimeIsUp) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    FlashBus bus(NorFlashConfig::AmdBottomBoot2MB());
    bus.flash->SetBusyTime({0, 10}, {0, 0}, {0, 0});
    bus.AmdProgram(0x10, 0x12);
    bus.AmdProgram(0x20, 0x34);   // while the first runs: ignored
    clock.Advance(10);
    bus.AmdProgram(0x30, 0x56);   // after its time: the first has ended, this one starts
    clock.Advance(10);
    bus.W(0, 0xF0);
    EXPECT_EQ(bus.R(0x10), 0x12);
    EXPECT_EQ(bus.R(0x20), 0xFF);
    EXPECT_EQ(bus.R(0x30), 0x56);
}

}  // namespace
