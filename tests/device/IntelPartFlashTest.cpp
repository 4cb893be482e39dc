// A flash part of the Intel command set: Erase Flash sends a sequence the part does not
// take for an erase, and a status that reads like the data is not taken for it.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/NorFlash.h"
#include "src/app/flashMaintenance.h"
#include "support/LinkRig.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Erase Flash on an Intel part fails and changes no byte; the part answers the next
// identification and reads its array again. The erase's status byte reads erased, or
// holds bits that a program of the AMD reset command (0xF0) would clear.
TEST(IntelPartEraseFlash, FailsAndLeavesTheFlashAsItWas) {
    struct Case {
        const char* name;
        uint8_t link;
        uint8_t statusByte;
    };
    const Case cases[] = {
        {"EPP, erased", LINK_EPP, 0xFF},        {"EPP, 0x2F", LINK_EPP, 0x2F},
        {"serial, erased", LINK_SERIAL, 0xFF},  {"serial, 0x2F", LINK_SERIAL, 0x2F},
        {"SMP, erased", LINK_INBAND_SMP, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig r(c.link);
        r.UseIntelPart();
        r.devices.flash->Load(CHIP_ERASE_STATUS_OFFSET, {c.statusByte});
        const Bytes before = r.Flash();
        r.ui.answers = {kx::BoxAnswer::Yes};
        r.core.EraseFlash();
        const std::string log = r.Log();
        EXPECT_TRUE(Has(log, "Chip Erase command failed")) << log;
        EXPECT_FALSE(Has(log, "completed successfully")) << log;

        // (Identifying the part also ends what it may still have at work.)
        ASSERT_EQ(FlashInit(), FLASH_OK);
        const Bytes after = r.Flash();
        ASSERT_EQ(after.size(), before.size());
        size_t differing = 0, first = after.size();
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i]) continue;
            if (differing++ == 0) first = i;
        }
        EXPECT_EQ(differing, 0u) << "first at 0x" << std::hex << first << ": 0x" << unsigned(before[first])
                                 << " became 0x" << unsigned(after[first]);
        Bytes header(16);
        ASSERT_EQ(FlashReadRegion(header.data(), 1, 0, uint32_t(header.size())), FLASH_OK);
        EXPECT_EQ(header, Bytes(before.begin() + CHIP_ERASE_STATUS_OFFSET,
                                before.begin() + CHIP_ERASE_STATUS_OFFSET + long(header.size())));
    }
}

// A serial rig on an Intel part with its manufacturing region erased and identified; the
// accesses recorded from here.
std::unique_ptr<LinkRig> ErasedMfgRig() {
    auto r = std::make_unique<LinkRig>(LINK_SERIAL);
    r->UseIntelPart();
    r->devices.flash->Load(FLASH_MFG_BASE, Bytes(0x10000, 0xFF));
    EXPECT_EQ(FlashInit(), FLASH_OK);
    r->bench.expander().ClearAccesses();
    return r;
}

// The read-array commands to flash offset a after its first status command: their
// ordinals (1-based) among the writes to the dword holding a, and their access numbers
// (1-based).
struct Written {
    unsigned ordinal;
    uint64_t access;
};
std::vector<Written> ReadArraysAfterStatus(const std::vector<sim::BusAccess>& accesses, uint32_t a) {
    std::vector<Written> found;
    unsigned ordinal = 0;
    bool status = false;
    for (size_t i = 0; i < accesses.size(); ++i) {
        const sim::BusAccess& x = accesses[i];
        if (x.kind != sim::BusAccess::Write || (x.address & ~3u) != ((FLASH_WINDOW_BASE + a) & ~3u)) continue;
        ++ordinal;
        if (uint8_t(x.value) == 0x70) status = true;
        else if (status && uint8_t(x.value) == 0xFF && x.address == FLASH_WINDOW_BASE + a)
            found.push_back({ordinal, i + 1});
    }
    return found;
}

// Over the console a byte 0x80 whose program set-up and the read-array command before its
// read-back are both lost: the part stays in read-array mode for the program (the data is
// no command), then reads its status, ready with no error, which is 0x80 too. The byte is
// not taken for programmed: it is programmed again.
TEST(IntelPartProgram, AStatusLikeTheDataIsNotTakenForIt) {
    constexpr uint32_t kAt = 0x10;   // in the manufacturing region
    const uint32_t a = FLASH_MFG_BASE + kAt;
    const uint8_t data = 0x80;

    // With the set-up lost alone (the first write to the byte's dword).
    uint64_t readArray = 0;
    {
        auto r = ErasedMfgRig();
        r->bench.expander().FailWriteTo(FLASH_WINDOW_BASE + a);
        ASSERT_EQ(FlashWriteRegion(&data, 3, kAt, 1), FLASH_OK);
        ASSERT_EQ(r->devices.flash->At(a), data);
        const std::vector<Written> found = ReadArraysAfterStatus(r->bench.expander().Accesses(), a);
        ASSERT_FALSE(found.empty());
        readArray = found.front().access;
    }

    auto r = ErasedMfgRig();
    r->bench.expander().FailWriteTo(FLASH_WINDOW_BASE + a);
    r->bench.expander().FailAccess(unsigned(readArray));
    EXPECT_EQ(FlashWriteRegion(&data, 3, kAt, 1), FLASH_OK);
    EXPECT_EQ(r->devices.flash->At(a), data);
    EXPECT_TRUE(r->devices.flash->InReadArray());
}

// Over the console, 0x80 then 0xFF with every read-array command of the 0x80's read-back
// lost: the byte is programmed, and reads as its status; the 0xFF after it is read in
// read-array mode all the same, and the write goes through.
TEST(IntelPartProgram, AnErasedByteAfterAStatusLikeByteIsReadAsData) {
    constexpr uint32_t kAt = 0x20;
    const uint32_t a = FLASH_MFG_BASE + kAt;
    const uint8_t data[] = {0x80, 0xFF};

    std::vector<Written> readBack;
    {
        auto r = ErasedMfgRig();
        ASSERT_EQ(FlashWriteRegion(data, 3, kAt, 2), FLASH_OK);
        readBack = ReadArraysAfterStatus(r->bench.expander().Accesses(), a);
        ASSERT_FALSE(readBack.empty());
    }

    auto r = ErasedMfgRig();
    r->bench.expander().FailWriteTo(FLASH_WINDOW_BASE + a, readBack.front().ordinal, false,
                                    unsigned(readBack.size()));
    EXPECT_EQ(FlashWriteRegion(data, 3, kAt, 2), FLASH_OK);
    EXPECT_EQ(r->devices.flash->Contents(a, 2), Bytes(std::begin(data), std::end(data)));
    EXPECT_TRUE(r->devices.flash->InReadArray());
}

}  // namespace
