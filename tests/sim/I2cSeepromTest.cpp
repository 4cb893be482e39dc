// The I2C controller and the SEEPROM behind it, driven through the controller's registers.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "platform/Clock.h"
#include "sim/Expander.h"
#include "sim/I2cController.h"
#include "sim/SeepromChip.h"

namespace {

using sim::I2cController;
using sim::SeepromChip;

// Outcome of one Transfer call. `ended` stays false when the poll budget ran out before the status
// showed Done or Nak. In that case `status` is simply the last value read.
struct Result {
    uint32_t status = 0;
    std::vector<uint8_t> data;
    bool ended = false;
};

// Ties a controller and a SEEPROM together. The controller's register block is mapped into the
// expander at the bus-1 base, and the chip is attached at its 7-bit address. Tests drive the
// controller only through 32-bit register accesses relative to that base. They use the shared
// pointers to inspect or misconfigure the chip and the controller directly.
class I2cBus {
public:
    explicit I2cBus(I2cController::Options options = {}, SeepromChip::Options chip = {})
        : ctrl(std::make_shared<I2cController>(options)), eeprom(std::make_shared<SeepromChip>(chip)) {
        expander.Map(sim::kI2cBus1Base, sim::kI2cBlockSize, ctrl);
        ctrl->Attach(sim::kSeepromAddress7, eeprom);
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in void functions. A
    // failed access is recorded, 0 is returned and the test goes on.
    uint32_t Rd(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(expander.Read32(sim::kI2cBus1Base + offset, v));
        return v;
    }
    void Wr(uint32_t offset, uint32_t v) { EXPECT_TRUE(expander.Write32(sim::kI2cBus1Base + offset, v)); }

    // One transaction: set-up, FIFO feed or drain, status poll, status clear.
    Result Transfer(uint8_t addressByte, const std::vector<uint8_t>& tx, uint32_t rxCount, unsigned maxPolls = 2000) {
        // Counts and slave address are written before the control register, so they are in place
        // when the start bit is set.
        Wr(sim::kI2cRegTxCount, static_cast<uint32_t>(tx.size()));
        Wr(sim::kI2cRegRxCount, rxCount);
        Wr(sim::kI2cRegSlave, addressByte);
        // 1 enables the controller, then 9 keeps the enable bit and adds start.
        // StartNeedsEnableAndNoFlush shows that start alone (8), or start together with the
        // FIFO-empty bits, begins nothing.
        Wr(sim::kI2cRegControl, 1);
        Wr(sim::kI2cRegControl, 9);
        size_t i = 0;
        // Each pass reads the transmit level and writes only as many bytes as there is room for.
        // The pass count is bounded, so a controller that stops draining leaves tx partly fed
        // instead of hanging the test.
        for (unsigned tries = 0; i < tx.size() && tries < maxPolls; ++tries) {
            uint32_t room = sim::kI2cFifoSize - Rd(sim::kI2cRegTxLevel);
            while (room-- > 0 && i < tx.size()) Wr(sim::kI2cRegFifo, tx[i++]);
        }
        Result r;
        // Drains only what the receive level reports, stopping at rxCount. With a silent slave
        // this loop simply uses up its maxPolls passes.
        for (unsigned tries = 0; r.data.size() < rxCount && tries < maxPolls; ++tries) {
            uint32_t n = Rd(sim::kI2cRegRxLevel);
            while (n-- > 0 && r.data.size() < rxCount) r.data.push_back(static_cast<uint8_t>(Rd(sim::kI2cRegFifo)));
        }
        // Runs at least once whenever maxPolls is above zero, so status always holds a real
        // register value.
        for (unsigned p = 0; p < maxPolls && !r.ended; ++p) {
            r.status = Rd(sim::kI2cRegStatus);
            r.ended = (r.status & (sim::kI2cStatusDone | sim::kI2cStatusNak)) != 0;
        }
        // Acknowledging clears the status, which the next transaction needs. An unfinished
        // transfer is left running on purpose, so tests can look at the stuck controller.
        if (r.ended) Wr(sim::kI2cRegAck, 1);
        return r;
    }
    // Prefixes the big-endian 16-bit offset and sends a write to address byte 0xA0, i.e. 7-bit
    // 0x50 with the write bit. Example: offset 0x108 with {1,2} sends 0x01,0x08,1,2. With no data,
    // only the chip's address pointer is set. data is taken by value, so the insert never touches
    // the caller's vector.
    Result WriteAt(uint16_t offset, std::vector<uint8_t> data) {
        data.insert(data.begin(), {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)});
        return Transfer(0xA0, data, 0);
    }

    sim::Expander expander;
    std::shared_ptr<I2cController> ctrl;
    std::shared_ptr<SeepromChip> eeprom;
};

// A status with both bits set counts as a NAK, never as done.
bool Done(const Result& r) { return r.ended && (r.status & sim::kI2cStatusDone) && !(r.status & sim::kI2cStatusNak); }
bool Nak(const Result& r) { return r.ended && (r.status & sim::kI2cStatusNak); }

// Inclusive on both ends: Range(1, 30) gives 30 bytes. Requires to >= from.
std::vector<uint8_t> Range(uint8_t from, uint8_t to) {
    std::vector<uint8_t> v(to - from + 1);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(Seeprom, PageWriteWrapsWithinThePageAndReadsAreSequential) {
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    I2cBus bus;
    // The page runs 0x100 to 0x11F. Bytes 1..24 fill 0x108..0x11F, bytes 25..30 land at
    // 0x100..0x105, and 0x106 and 0x107 stay erased.
    ASSERT_TRUE(Done(bus.WriteAt(0x108, Range(1, 30))));   // 24 bytes to the page end, 6 wrap
    // The whole transaction counts as one page write, not one per byte.
    EXPECT_EQ(bus.eeprom->PageWrites(), 1u);
    // Lets the write cycle end; otherwise the chip would refuse the next address phase, as the
    // next test shows.
    clock.Advance(10);

    ASSERT_TRUE(Done(bus.WriteAt(0x100, {})));   // only sets the address pointer
    EXPECT_EQ(bus.eeprom->PageWrites(), 1u);
    // Sequential reads carry on from the pointer: the first covers 0x100..0x10F, the second
    // 0x110..0x11F.
    Result first = bus.Transfer(0xA1, {}, 16);
    Result second = bus.Transfer(0xA1, {}, 16);
    ASSERT_TRUE(Done(first));
    ASSERT_TRUE(Done(second));
    // Expected page image: 25..30, then two 0xFF, then 1..24, which is 6 + 2 + 24 = 32 bytes.
    std::vector<uint8_t> expect = Range(25, 30);
    expect.insert(expect.end(), {0xFF, 0xFF});
    const std::vector<uint8_t> head = Range(1, 24);
    expect.insert(expect.end(), head.begin(), head.end());
    std::vector<uint8_t> got = first.data;
    got.insert(got.end(), second.data.begin(), second.data.end());
    EXPECT_EQ(got, expect);
    EXPECT_EQ(bus.eeprom->At(0x120), 0xFF);   // the next page is untouched

    // Offset bits above 8 KB are not decoded; sequential reads wrap at the end.
    bus.eeprom->Load(0x1FFE, {0xA1, 0xA2, 0xA3, 0xA4});   // wraps to 0 and 1
    // 0xFFFE decodes as 0x1FFE, so the read returns 0x1FFE, 0x1FFF, 0x0000, 0x0001.
    ASSERT_TRUE(Done(bus.WriteAt(0xFFFE, {})));
    EXPECT_EQ(bus.Transfer(0xA1, {}, 4).data, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST(Seeprom, NaksItsAddressDuringTheWriteCycle) {
    {
        plat::VirtualClock clock;
        plat::ScopedClock scope(&clock);
        I2cBus bus;
        ASSERT_TRUE(Done(bus.WriteAt(0x40, {0x12})));
        // An empty write probe during the cycle is refused, which is what a driver's acknowledge
        // polling sees.
        EXPECT_TRUE(Nak(bus.Transfer(0xA0, {}, 0)));
        // The refused write leaves 0x41 erased, as checked below.
        EXPECT_TRUE(Nak(bus.WriteAt(0x41, {0x34})));
        clock.Advance(5);
        EXPECT_TRUE(Done(bus.Transfer(0xA0, {}, 0)));
        EXPECT_EQ(bus.eeprom->At(0x40), 0x12);
        EXPECT_EQ(bus.eeprom->At(0x41), 0xFF);
    }
    // Built outside any virtual clock scope. Here the write cycle is counted in refused address
    // phases, so each NAKed probe below uses up one of them.
    I2cBus counted({}, {0, 3});   // three address phases refused
    ASSERT_TRUE(Done(counted.WriteAt(0x40, {0x12})));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Nak(counted.Transfer(0xA0, {}, 0))) << i;
    EXPECT_TRUE(Done(counted.Transfer(0xA0, {}, 0)));
}

TEST(I2cController, NakWhenNoSlaveAnswers) {
    I2cBus bus({}, {0, 0});
    // Address byte 0xA2 plus twelve bytes, enough to make the transmit FIFO matter.
    Result r = bus.Transfer(0xA2, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0);   // nothing at 0x51
    EXPECT_TRUE(Nak(r));
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 0u);   // the FIFO was emptied
    EXPECT_EQ(bus.Rd(sim::kI2cRegStatus), 0u);    // cleared through 0x04
    // The transaction record keeps the address byte and the NAK outcome even when nothing
    // answered.
    EXPECT_EQ(bus.ctrl->Transactions().back().addressByte, 0xA2);
    EXPECT_TRUE(bus.ctrl->Transactions().back().nak);

    // After a NAK the FIFO takes nothing until the status is cleared.
    bus.ctrl->SetNakAll(true);
    bus.Wr(sim::kI2cRegTxCount, 3);
    bus.Wr(sim::kI2cRegSlave, 0xA0);
    // Writing 9 directly starts the transfer; the earlier enable-only write is not required.
    bus.Wr(sim::kI2cRegControl, 9);
    // Unbounded spin: the test hangs if the controller never reports the NAK.
    while ((bus.Rd(sim::kI2cRegStatus) & sim::kI2cStatusNak) == 0) {}
    bus.Wr(sim::kI2cRegFifo, 0x55);
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 0u);
    bus.Wr(sim::kI2cRegAck, 1);
    bus.Wr(sim::kI2cRegFifo, 0x55);
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 1u);
    // 3 keeps enable and sets the transmit-flush bit without start, so the byte taken above is
    // dropped.
    bus.Wr(sim::kI2cRegControl, 3);               // empty the transmit FIFO
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 0u);
    bus.ctrl->SetNakAll(false);
    // Writes work again once NAK-all is off, so the NAK state left nothing behind.
    EXPECT_TRUE(Done(bus.WriteAt(0x10, {1})));
    EXPECT_EQ(bus.eeprom->At(0x10), 1);

    bus.ctrl->Detach(sim::kSeepromAddress7);
    // The lower poll budget bounds the wait for four receive bytes that never come.
    EXPECT_TRUE(Nak(bus.Transfer(0xA1, {}, 4, 50)));
}

TEST(I2cController, ControllerThatNeverFinishesAndItsReset) {
    I2cBus bus({2, 2}, {0, 0});
    bus.ctrl->SetNeverFinishes(true);
    // A ten-byte write to offset 0x0020 that the controller never completes.
    Result r = bus.Transfer(0xA0, {0, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}, 0);
    EXPECT_FALSE(r.ended);
    // The feed loop filled the FIFO and the controller never drained it.
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), sim::kI2cFifoSize);
    EXPECT_NE(bus.Rd(sim::kI2cRegControl) & sim::kI2cControlStart, 0u);
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 0x30, 0x30u);   // the controller holds the lines

    bus.Wr(sim::kI2cRegReset, 1);   // abandons the transfer: nothing is written
    // The reset register reads as busy for two reads, then 0.
    EXPECT_EQ(bus.Rd(sim::kI2cRegReset), 1u);
    EXPECT_EQ(bus.Rd(sim::kI2cRegReset), 1u);
    EXPECT_EQ(bus.Rd(sim::kI2cRegReset), 0u);
    EXPECT_EQ(bus.Rd(sim::kI2cRegControl) & sim::kI2cControlStart, 0u);
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 0u);
    // The partly sent write is abandoned, so the chip makes no page write and 0x20 stays erased.
    EXPECT_EQ(bus.eeprom->PageWrites(), 0u);
    EXPECT_EQ(bus.eeprom->At(0x20), 0xFF);

    bus.ctrl->SetNeverFinishes(false);
    bus.ctrl->SetBusyStuck(true);
    EXPECT_TRUE(Done(bus.WriteAt(0x20, {7})));
    // With busy stuck, the transfer reports Done yet the start bit stays set.
    EXPECT_NE(bus.Rd(sim::kI2cRegControl) & sim::kI2cControlStart, 0u);
    bus.ctrl->SetResetNeverDone(true);
    bus.Wr(sim::kI2cRegReset, 1);
    // A reset that never completes reads 1 on every poll, so a driver has to bound its wait.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bus.Rd(sim::kI2cRegReset), 1u);
}

TEST(I2cController, ResetAbandonsAPartlyFedWrite) {
    I2cBus bus({1, 0}, {0, 0});
    // Ten bytes are announced but only five are fed, so the controller stalls waiting.
    bus.Wr(sim::kI2cRegTxCount, 10);
    bus.Wr(sim::kI2cRegRxCount, 0);
    bus.Wr(sim::kI2cRegSlave, 0xA0);
    bus.Wr(sim::kI2cRegControl, 1);
    bus.Wr(sim::kI2cRegControl, 9);
    for (uint8_t b : {0x00, 0x30, 1, 2, 3}) bus.Wr(sim::kI2cRegFifo, b);
    // Status reads let the controller take the five queued bytes.
    for (int i = 0; i < 10; ++i) bus.Rd(sim::kI2cRegStatus);
    EXPECT_EQ(bus.Rd(sim::kI2cRegTxLevel), 0u);
    EXPECT_NE(bus.Rd(sim::kI2cRegControl) & sim::kI2cControlStart, 0u);   // waits for 5 more
    // Neither Done nor Nak is shown while it waits.
    EXPECT_EQ(bus.Rd(sim::kI2cRegStatus), 0u);
    bus.Wr(sim::kI2cRegReset, 1);
    EXPECT_EQ(bus.eeprom->PageWrites(), 0u);
    EXPECT_EQ(bus.eeprom->At(0x30), 0xFF);
    // Reset discards the write on the bus, but the record keeps the five bytes already taken.
    EXPECT_EQ(bus.ctrl->Transactions().back().written, (std::vector<uint8_t>{0x00, 0x30, 1, 2, 3}));
}

// Clearing the record while a write or a read is on the bus: the transfer goes on
// unrecorded and ends as it would have, and the next one is recorded again.
TEST(I2cController, ClearingTheRecordMidTransferLeavesTheBusAlone) {
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "write");
        I2cBus bus({1, 0}, {0, 0});
        // Data for the read variant to find at 0x40.
        ASSERT_TRUE(Done(bus.WriteAt(0x40, {0x11, 0x22, 0x33, 0x44})));
        if (read) {
            ASSERT_TRUE(Done(bus.WriteAt(0x40, {})));   // sets the address to read from
        }
        // Clearing here makes the transfer below the only recorded one.
        bus.ctrl->ClearTransactions();

        // The write sends offset 0x0050, 0xAB and 0xCD, but only three bytes are fed now. The read
        // asks for 12 bytes.
        bus.Wr(sim::kI2cRegTxCount, read ? 0 : 4);
        bus.Wr(sim::kI2cRegRxCount, read ? 12 : 0);
        bus.Wr(sim::kI2cRegSlave, read ? 0xA1 : 0xA0);
        bus.Wr(sim::kI2cRegControl, 1);
        bus.Wr(sim::kI2cRegControl, 9);
        if (!read) for (uint8_t b : {0x00, 0x50, 0xAB}) bus.Wr(sim::kI2cRegFifo, b);
        // The write waits for its last byte, the read for room in the receive FIFO.
        for (int i = 0; i < 20; ++i) bus.Rd(sim::kI2cRegStatus);
        ASSERT_NE(bus.Rd(sim::kI2cRegControl) & sim::kI2cControlStart, 0u);
        // The in-flight transfer is already recorded, before the record is cleared mid-transfer.
        ASSERT_EQ(bus.ctrl->Transactions().size(), 1u);

        bus.ctrl->ClearTransactions();
        EXPECT_TRUE(bus.ctrl->Transactions().empty());
        std::vector<uint8_t> got;
        if (read) {
            for (int i = 0; i < 100 && got.size() < 12; ++i)
                if (bus.Rd(sim::kI2cRegRxLevel) > 0) got.push_back(static_cast<uint8_t>(bus.Rd(sim::kI2cRegFifo)));
        } else {
            // Supplies the fourth announced byte, letting the write finish.
            bus.Wr(sim::kI2cRegFifo, 0xCD);
        }
        uint32_t status = 0;
        for (int i = 0; i < 100 && !(status & (sim::kI2cStatusDone | sim::kI2cStatusNak)); ++i)
            status = bus.Rd(sim::kI2cRegStatus);
        EXPECT_EQ(status & (sim::kI2cStatusDone | sim::kI2cStatusNak), sim::kI2cStatusDone);
        bus.Wr(sim::kI2cRegAck, 1);
        // The finishing transfer does not put itself back into the cleared record.
        EXPECT_TRUE(bus.ctrl->Transactions().empty());
        if (read) {
            ASSERT_EQ(got.size(), 12u);
            // The read started at 0x40, so its first four bytes are the ones written before.
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        } else {
            EXPECT_EQ(bus.eeprom->At(0x50), 0xAB);
            EXPECT_EQ(bus.eeprom->At(0x51), 0xCD);
        }

        ASSERT_TRUE(Done(bus.WriteAt(0x60, {5})));
        ASSERT_EQ(bus.ctrl->Transactions().size(), 1u);
        // Recording resumes normally, with the two-byte offset prefix.
        EXPECT_EQ(bus.ctrl->Transactions()[0].written, (std::vector<uint8_t>{0x00, 0x60, 5}));
    }
}

TEST(I2cController, StartNeedsEnableAndNoFlush) {
    I2cBus bus({}, {0, 0});
    // 7 sets enable and both FIFO-empty bits.
    bus.Wr(sim::kI2cRegControl, 7);       // enable and empty both FIFOs
    bus.Wr(sim::kI2cRegControl, 0x0F);    // the same: no transaction
    bus.Wr(sim::kI2cRegControl, 8);       // start without enable
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bus.Rd(sim::kI2cRegStatus), 0u);
    EXPECT_TRUE(bus.ctrl->Transactions().empty());
    // The control register keeps the last value written even though nothing started.
    EXPECT_EQ(bus.ctrl->RegisterValue(sim::kI2cRegControl), 8u);
}

TEST(I2cController, BusLineRegister) {
    I2cBus bus;
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines), 0x03u);   // both lines high, controller idle
    // Software drives the lines from bits 2-3; the low four bits read back what is driven.
    for (uint32_t v : {6u, 12u, 9u, 9u, 3u, 3u}) {
        bus.Wr(sim::kI2cRegLines, v);
        EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 0x0F, v);
    }
    // Writing 0x30 brings the register back to its idle reading of 0x03.
    bus.Wr(sim::kI2cRegLines, 0x30);
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines), 0x03u);

    // A slave holding SDA low lets go after three clock pulses.
    const unsigned pulsesBefore = bus.ctrl->SclPulses();
    bus.ctrl->SetSdaHeldLow(3);
    // SCL reads high and SDA low.
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines), 0x01u);
    EXPECT_TRUE(Nak(bus.WriteAt(0, {1})));   // no start condition on a held bus
    // Each pass checks that SDA is still low, then makes one clock pulse by writing 4 and then 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 2, 0u) << i;
        bus.Wr(sim::kI2cRegLines, 4);
        bus.Wr(sim::kI2cRegLines, 0);
    }
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines), 0x03u);
    // Only the three software pulses are counted; the refused WriteAt added none.
    EXPECT_EQ(bus.ctrl->SclPulses() - pulsesBefore, 3u);

    bus.ctrl->SetSclStuckLow(true);
    bus.Wr(sim::kI2cRegLines, 0x30);
    // Even with 0x30 written, a stuck SCL reads low.
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 1, 0u);
    bus.ctrl->SetSclStuckLow(true, 1);   // sticks after the next pulse
    // The line reads high until the pulse that makes it stick.
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 1, 1u);
    bus.Wr(sim::kI2cRegLines, 4);
    bus.Wr(sim::kI2cRegLines, 0);
    EXPECT_EQ(bus.Rd(sim::kI2cRegLines) & 1, 0u);
}

// Byte sum modulo 256; a region that carries its own checksum sums to 0.
uint8_t Sum(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<uint8_t>(s);
}

TEST(Seeprom, DefaultContentsHoldFourValidImages) {
    SeepromChip chip;
    chip.LoadDefaultContents();
    EXPECT_EQ(chip.Contents(0, 4), (std::vector<uint8_t>{0x81, 0xA1, 0xC1, 0xE1}));
    // Image bases are 2048 bytes apart, starting at 64. Each image is read as 1024 bytes.
    const uint32_t bases[4] = {64, 2112, 4160, 6208};
    for (uint8_t a = 0; a < 4; ++a) {
        EXPECT_EQ(sim::SeepromImageBase(sim::kSeepromDefaultVectors[a]), bases[a]);
        const std::vector<uint8_t> img = chip.Contents(bases[a], 1024);
        EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "Tolm");
        // The header region, bytes 0..219 including its checksum byte, sums to 0.
        EXPECT_EQ(Sum(img.data(), 220), 0) << int(a);
        EXPECT_EQ(img[218] & 1, 1);   // option records present: bit 8 of BootControl

        // Walk the option-record stream: sequence numbers 1, 2, 3, 0, ..., valid kinds,
        // then the end marker and a checksum over the stream bytes.
        size_t p = 220;
        // Each record's top two bits carry a sequence number that counts 1, 2, 3, 0 and so on. A
        // zero byte ends the stream.
        unsigned seq = 1, records = 0;
        while (p < img.size() && img[p] != 0) {
            const uint8_t b0 = img[p], b1 = img[p + 1];
            EXPECT_EQ(b0 >> 6, seq);
            const unsigned kind = (b0 >> 4) & 3;
            ASSERT_NE(kind, 0u);
            // A record is three bytes, plus 4 for kind 2, plus 4 × b1 for kind 3. Example: kind 3
            // with b1 = 2 takes 3 + 8 = 11 bytes.
            p += 3 + (kind == 2 ? 4 : kind == 3 ? 4u * b1 : 0);
            seq = (seq + 1) % 4;
            ++records;
        }
        // The end marker at p and the checksum byte after it must both lie inside the image.
        ASSERT_LT(p + 1, img.size());
        EXPECT_EQ(records, 5u);
        EXPECT_EQ(Sum(img.data() + 220, p + 2 - 220), 0);
        // The reference image runs exactly through that checksum byte.
        EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.begin() + p + 2), sim::DefaultSeepromImage(a));
    }
    EXPECT_NE(chip.Contents(bases[0] + 8, 4), chip.Contents(bases[1] + 8, 4));   // own SAS addresses
}

TEST(Seeprom, DefaultImageReadsBackThroughTheController) {
    I2cBus bus({}, {0, 0});
    bus.eeprom->LoadDefaultContents();
    const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
    ASSERT_TRUE(Done(bus.WriteAt(64, {})));
    std::vector<uint8_t> got;
    while (got.size() < image.size()) {
        // Reads in chunks of at most 32 bytes; the last chunk takes whatever remains.
        const uint32_t n = std::min<uint32_t>(32, static_cast<uint32_t>(image.size() - got.size()));
        Result r = bus.Transfer(0xA1, {}, n);
        ASSERT_TRUE(Done(r));
        got.insert(got.end(), r.data.begin(), r.data.end());
    }
    EXPECT_EQ(got, image);

    // Byte 69, offset 5 into the first image, now reads 0x00 whatever is stored there.
    bus.eeprom->SetStuckByte(64 + 5, 0x00);
    ASSERT_TRUE(Done(bus.WriteAt(64, {})));
    EXPECT_EQ(bus.Transfer(0xA1, {}, 8).data[5], 0x00);
}

}  // namespace
