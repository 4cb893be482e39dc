/*
 * Checks the simulated expander's bus model through its byte and dword read and write calls. The
 * tests cover the reset vector at address 0, the run-control byte, the reset key register, the
 * strapped status block, an erased flash window that mapped devices can cover, and a little-endian
 * register file and RAM. Every access goes into a record list and a running total. Fault switches
 * can leave chosen accesses, or the nth write to one address, unanswered, and can optionally cut
 * the bus from then on. A final test writes from two threads at once and checks that no write is
 * lost.
 */
#include "sim/Expander.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using sim::BusAccess;
using sim::Expander;

TEST(ExpanderCore, ResetVectorWordAtAddressZero) {
    // Each reset-vector kind changes both the dword at 0 and its four byte lanes, lane n being
    // bits 8n to 8n+7.
    struct Case {
        Expander::ResetVector kind;
        uint32_t word;
    } cases[] = {{Expander::ResetVector::Valid, 0xE3A0F020},
                 {Expander::ResetVector::Zero, 0x00000000},
                 {Expander::ResetVector::AllOnes, 0xFFFFFFFF}};
    Expander e;
    uint32_t v = 0;
    ASSERT_TRUE(e.Read32(0, v));
    EXPECT_EQ(v, 0xE3A0F020u) << "power-on word";
    for (const Case& c : cases) {
        e.SetResetVector(c.kind);
        ASSERT_TRUE(e.Read32(0, v));
        EXPECT_EQ(v, c.word);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            uint8_t b = 0;
            ASSERT_TRUE(e.Read8(lane, b));
            EXPECT_EQ(b, static_cast<uint8_t>(c.word >> (8 * lane))) << "lane " << lane;
        }
    }
}

TEST(ExpanderCore, RunControlIsAByteRegisterThatReadsBack) {
    Expander e;
    EXPECT_EQ(e.ArmRunControl(), 1) << "running at power-on";
    // Byte lane 0 of 0x40F00000 is the run control; writing 0 stops the processor.
    ASSERT_TRUE(e.Write8(0x40F00000, 0));
    EXPECT_EQ(e.ArmRunControl(), 0);
    uint8_t b = 0xAA;
    ASSERT_TRUE(e.Read8(0x40F00000, b));
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(e.Write8(0x40F00001, 1));   // another lane is not the run control
    EXPECT_EQ(e.ArmRunControl(), 0);
    ASSERT_TRUE(e.Write8(0x40F00000, 1));
    uint32_t v = 0;
    // A dword read of the register gives the stored byte in the low lane.
    ASSERT_TRUE(e.Read32(0x40F00000, v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(e.ArmRunControl(), 1);
}

TEST(ExpanderCore, OnlyADwordWriteOfTheKeyResets) {
    // Only the first row is a dword write of exactly 0x0000DEAD to 0xC0000200. The other rows
    // change the value, its half, the width or the address, and must leave the count at zero and
    // the processor stopped.
    struct Case {
        const char* what;
        bool dword;
        uint32_t address;
        uint32_t value;
        bool resets;
    } cases[] = {
        {"key", true, 0xC0000200, 0x0000DEAD, true},
        {"other value", true, 0xC0000200, 0x0000DEAE, false},
        {"key in the top half", true, 0xC0000200, 0xDEAD0000, false},
        {"byte of the key", false, 0xC0000200, 0xAD, false},
        {"key next door", true, 0xC0000204, 0x0000DEAD, false},
    };
    for (const Case& c : cases) {
        Expander e;
        // Stopping the processor first makes a reset visible, since a reset sets the run control
        // back to 1.
        ASSERT_TRUE(e.Write8(0x40F00000, 0));
        ASSERT_TRUE(c.dword ? e.Write32(c.address, c.value)
                            : e.Write8(c.address, static_cast<uint8_t>(c.value)));
        EXPECT_EQ(e.ResetCount(), c.resets ? 1u : 0u) << c.what;
        EXPECT_EQ(e.ArmRunControl(), c.resets ? 1 : 0) << c.what << ": a reset restarts the processor";
    }
    Expander e;
    // Each key write counts on its own, with nothing needed between them.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.Write32(0xC0000200, 0x0000DEAD));
    EXPECT_EQ(e.ResetCount(), 3u);
    uint32_t v = 1;
    ASSERT_TRUE(e.Read32(0xC0000200, v));
    EXPECT_EQ(v, 0u) << "the reset register keeps nothing";
}

TEST(ExpanderCore, IstwiAddressInBits3To2AndReadOnlyStatusBlock) {
    Expander e;
    for (uint8_t a = 0; a < 4; ++a) {
        e.SetIstwiAddress(a);
        uint32_t v = 0xFFFFFFFF;
        // The two strap bits come back in bits 3:2, so strap value 3 reads as 0x0C in both dword
        // and byte form.
        ASSERT_TRUE(e.Read32(0x40000034, v));
        EXPECT_EQ(v, static_cast<uint32_t>(a) << 2);
        uint8_t b = 0xFF;
        ASSERT_TRUE(e.Read8(0x40000034, b));
        EXPECT_EQ(b, a << 2);
    }
    ASSERT_TRUE(e.Write32(0x40000034, 0));   // strapped: a write changes nothing
    uint32_t v = 0;
    ASSERT_TRUE(e.Read32(0x40000034, v));
    EXPECT_EQ(v, 3u << 2);

    // The status block does not keep what is written; just past it, registers do.
    ASSERT_TRUE(e.Write32(0x40000010, 0x12345678));
    ASSERT_TRUE(e.Read32(0x40000010, v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(e.Write32(0x40000000, 0));
    ASSERT_TRUE(e.Read32(0x40000000, v));
    // Register 0 of the block still reads the device id after a write of 0.
    EXPECT_EQ(v, sim::kDeviceId);
    ASSERT_TRUE(e.Write32(0x40000040, 0x12345678));
    ASSERT_TRUE(e.Read32(0x40000040, v));
    EXPECT_EQ(v, 0x12345678u);
}

// Answers each dword read with one fixed word, and each byte read with the lane chosen by offset
// bits 1:0. It records the last offset, size and written value, and returns answers_ from every
// access, so false makes all accesses to it go unanswered.
class FixedDevice : public sim::BusDevice {
public:
    explicit FixedDevice(uint32_t word, bool answers = true) : word_(word), answers_(answers) {}
    bool Read(uint32_t offset, unsigned size, uint32_t& value) override {
        lastOffset = offset;
        lastSize = size;
        // For a byte read at offset 0xAAB, lane 3 of 0xA1B2C3D4 gives 0xA1.
        value = size == 1 ? static_cast<uint8_t>(word_ >> (8 * (offset & 3))) : word_;
        return answers_;
    }
    bool Write(uint32_t offset, unsigned size, uint32_t value) override {
        lastOffset = offset;
        lastSize = size;
        written = value;
        return answers_;
    }
    uint32_t lastOffset = 0;
    unsigned lastSize = 0;
    uint32_t written = 0;

private:
    uint32_t word_;
    bool answers_;
};

TEST(ExpanderCore, ErasedFlashWindowUntilAMapHidesIt) {
    Expander e;
    uint32_t v = 0;
    uint8_t b = 0;
    // 0x10FFFFFC is the last dword of the 16 MiB window that starts at 0x10000000.
    for (uint32_t a : {0x10000000u, 0x10080000u, 0x10FFFFFCu}) {
        ASSERT_TRUE(e.Write32(a, 0x12345678));   // erased flash ignores plain writes
        ASSERT_TRUE(e.Read32(a, v));
        EXPECT_EQ(v, 0xFFFFFFFFu) << std::hex << a;
        ASSERT_TRUE(e.Read8(a + 1, b));
        EXPECT_EQ(b, 0xFF);
    }
    ASSERT_TRUE(e.Write32(0x11000000, 0x12345678));   // past the window: a register
    ASSERT_TRUE(e.Read32(0x11000000, v));
    EXPECT_EQ(v, 0x12345678u);

    auto flash = std::make_shared<FixedDevice>(0xA1B2C3D4);
    // The device sees offsets from the map base, so 0x10000104 arrives as 0x104.
    e.Map(0x10000000, 0x100000, flash);
    ASSERT_TRUE(e.Read32(0x10000104, v));
    EXPECT_EQ(v, 0xA1B2C3D4u);
    EXPECT_EQ(flash->lastOffset, 0x104u);
    ASSERT_TRUE(e.Read8(0x10000AAB, b));
    EXPECT_EQ(flash->lastOffset, 0xAABu);
    EXPECT_EQ(flash->lastSize, 1u);
    EXPECT_EQ(b, 0xA1) << "lane 3";
    ASSERT_TRUE(e.Write8(0x10000555, 0xAA));
    EXPECT_EQ(flash->written, 0xAAu);
    // 0x10100000 is the first address past the 0x100000-byte map.
    ASSERT_TRUE(e.Read32(0x10100000, v));   // the rest of the window stays erased
    EXPECT_EQ(v, 0xFFFFFFFFu);

    // A later map hides the earlier one where they overlap.
    auto patch = std::make_shared<FixedDevice>(0x55555555);
    // The patch covers 0x10000100 to 0x1000010F; 0x10000110 lies just past it and falls through to
    // the flash device.
    e.Map(0x10000100, 0x10, patch);
    ASSERT_TRUE(e.Read32(0x10000104, v));
    EXPECT_EQ(v, 0x55555555u);
    ASSERT_TRUE(e.Read32(0x10000110, v));
    EXPECT_EQ(v, 0xA1B2C3D4u);
}

TEST(ExpanderCore, RegisterFileKeepsValuesLittleEndianOverLanes) {
    Expander e;
    uint32_t v = 1;
    // An unwritten register reads 0.
    ASSERT_TRUE(e.Read32(0xC0040010, v));
    EXPECT_EQ(v, 0u) << "unwritten register";
    ASSERT_TRUE(e.Write32(0xC0040010, 0x11223344));
    uint8_t b = 0;
    ASSERT_TRUE(e.Read8(0xC0040010, b));
    EXPECT_EQ(b, 0x44);
    ASSERT_TRUE(e.Read8(0xC0040013, b));
    EXPECT_EQ(b, 0x11);
    // Writing lane 1 replaces only bits 15:8, so 0x11223344 becomes 0x1122AA44.
    ASSERT_TRUE(e.Write8(0xC0040011, 0xAA));
    ASSERT_TRUE(e.Read32(0xC0040010, v));
    EXPECT_EQ(v, 0x1122AA44u);
    ASSERT_TRUE(e.Read32(0xC0040012, v)) << "a dword access ignores address bits 1:0";
    EXPECT_EQ(v, 0x1122AA44u);

    // RAM behaves the same way.
    ASSERT_TRUE(e.Write32(0x8000, 0xCAFEF00D));
    ASSERT_TRUE(e.Read8(0x8001, b));
    EXPECT_EQ(b, 0xF0);
    // 0xFFFFF is lane 3 of the dword at 0xFFFFC, so the byte shows in bits 31:24; the other lanes
    // were never written and read 0.
    ASSERT_TRUE(e.Write8(0xFFFFF, 0x77));
    ASSERT_TRUE(e.Read32(0xFFFFC, v));
    EXPECT_EQ(v, 0x77000000u);
}

TEST(ExpanderCore, RecordsEveryAccessAndFailsByTheSwitch) {
    Expander e;
    uint32_t v = 0;
    uint8_t b = 0;
    ASSERT_TRUE(e.Write32(0xC0000100, 0xDEADBEEF));
    // The byte read at 0xC0000101 records lane 1 of 0xDEADBEEF, which is 0xBE.
    ASSERT_TRUE(e.Read8(0xC0000101, b));
    auto acc = e.Accesses();
    ASSERT_EQ(acc.size(), 2u);
    EXPECT_EQ(acc[0].kind, BusAccess::Write);
    EXPECT_EQ(acc[0].address, 0xC0000100u);
    EXPECT_EQ(acc[0].size, 4u);
    EXPECT_EQ(acc[0].value, 0xDEADBEEFu);
    EXPECT_EQ(acc[1].kind, BusAccess::Read);
    EXPECT_EQ(acc[1].size, 1u);
    EXPECT_EQ(acc[1].value, 0xBEu);
    EXPECT_TRUE(acc[1].answered);

    e.SetRecording(false);
    // This read is counted but not recorded, so TotalAccesses reaches 3, and ClearAccesses does
    // not reset that total.
    ASSERT_TRUE(e.Read32(0, v));
    EXPECT_EQ(e.Accesses().size(), 2u);
    e.SetRecording(true);
    e.ClearAccesses();
    EXPECT_TRUE(e.Accesses().empty());
    EXPECT_EQ(e.TotalAccesses(), 3u);

    // The second access from now fails once.
    e.FailAccess(2);
    EXPECT_TRUE(e.Read32(0, v));
    v = 0x1234;
    // A failed read leaves its output untouched and is recorded as not answered.
    EXPECT_FALSE(e.Read32(0, v));
    EXPECT_EQ(v, 0x1234u) << "a failed read delivers nothing";
    EXPECT_FALSE(e.Accesses().back().answered);
    EXPECT_TRUE(e.Write8(0x40F00000, 0));
    // From the first access on, every one fails, writes included.
    e.FailAccess(1, true);
    // The failing write has no effect, so the run control stays 0.
    EXPECT_FALSE(e.Write8(0x40F00000, 1));
    EXPECT_EQ(e.ArmRunControl(), 0);
    EXPECT_FALSE(e.Read8(0, b));
    // A count of 0 turns the fault off.
    e.FailAccess(0);
    EXPECT_TRUE(e.Read8(0, b));

    // A device that does not answer fails the access.
    e.Map(0xB001C000, 0x100, std::make_shared<FixedDevice>(0, false));
    EXPECT_FALSE(e.Read32(0xB001C000, v));
    EXPECT_FALSE(e.Write8(0xB001C004, 1));
}

// A fault aimed at one register: its nth write from now, and with the cut everything after.
TEST(ExpanderCore, FailsTheNthWriteToARegister) {
    Expander e;
    uint8_t b = 0;
    // Only writes to 0x40F00000 are counted, so the second such write fails.
    e.FailWriteTo(0x40F00000, 2);
    EXPECT_TRUE(e.Write8(0x40F00000, 0));
    EXPECT_TRUE(e.Read8(0x40F00000, b)) << "reads do not count";
    EXPECT_TRUE(e.Write32(0xC0000100, 5)) << "nor writes elsewhere";
    EXPECT_FALSE(e.Write8(0x40F00000, 1));
    EXPECT_EQ(e.ArmRunControl(), 0) << "the unanswered write did nothing";
    EXPECT_TRUE(e.Write8(0x40F00000, 1)) << "once only";

    // With the cut set, the first write to 0xC0000200 fails, taking the reset key with it, and
    // every later access fails until the fault is replaced.
    e.FailWriteTo(0xC0000200, 1, true);
    EXPECT_TRUE(e.Read8(0x40F00000, b));
    EXPECT_FALSE(e.Write32(0xC0000200, 0x0000DEAD));
    EXPECT_EQ(e.ResetCount(), 0u);
    EXPECT_FALSE(e.Read8(0x40F00000, b)) << "the bus is cut from that write on";
    EXPECT_FALSE(e.Write8(0x00001000, 1));
    // Replacing the fault with a count of 0 lifts the cut.
    e.FailWriteTo(0, 0);
    EXPECT_TRUE(e.Write32(0xC0000200, 0x0000DEAD));
    EXPECT_EQ(e.ResetCount(), 1u);

    // A run of failing writes from the nth on; the ones between do not count as writes to it.
    e.FailWriteTo(0x40F00000, 2, false, 3);
    // Writes 2, 3 and 4 to 0x40F00000 fail. The dword writes elsewhere and the reads between them
    // pass and do not count.
    EXPECT_TRUE(e.Write8(0x40F00000, 0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(e.Write8(0x40F00000, 1)) << i;
        EXPECT_TRUE(e.Write32(0xC0000100, 5));
        EXPECT_TRUE(e.Read8(0x40F00000, b));
    }
    EXPECT_EQ(e.ArmRunControl(), 0);
    EXPECT_TRUE(e.Write8(0x40F00000, 1));
    EXPECT_EQ(e.ArmRunControl(), 1);
}

TEST(ExpanderCore, ConcurrentAccessesKeepEveryWrite) {
    Expander e;
    e.SetRecording(false);
    auto worker = [&e](uint32_t base) {
        // Each thread writes 2000 dwords to its own range, with recording off, so only the
        // registers and the counter are shared.
        for (uint32_t i = 0; i < 2000; ++i) e.Write32(base + 4 * i, i);
    };
    std::thread a(worker, 0xC0100000), c(worker, 0xC0200000);
    a.join();
    c.join();
    uint32_t v = 0;
    // i runs 0, 97, ..., 1940, which is 21 values, each read in both ranges, so the total is 4000
    // writes plus 42 reads.
    for (uint32_t i = 0; i < 2000; i += 97) {
        ASSERT_TRUE(e.Read32(0xC0100000 + 4 * i, v));
        EXPECT_EQ(v, i);
        ASSERT_TRUE(e.Read32(0xC0200000 + 4 * i, v));
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(e.TotalAccesses(), 4000u + 2u * 21u);
}

}  // namespace
