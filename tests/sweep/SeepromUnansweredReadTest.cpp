// One bus read of a SEEPROM transfer gets no answer on the expander (over the serial
// console such a read gives all ones and no error; over EPP and SMP the link reports it):
// the transfer ends either with a reported failure or with exactly what a clean run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/Expander.h"
#include "support/TransferRig.h"

namespace {

enum class Op { BeginnerRead, BeginnerWrite, AdvancedWrite };

const char* OpName(Op op) {
    switch (op) {
    case Op::BeginnerRead: return "Beginner read";
    case Op::BeginnerWrite: return "Beginner write";
    case Op::AdvancedWrite: return "Advanced write";
    }
    return "?";
}

struct Outcome {
    int result = 0;
    std::vector<uint8_t> seeprom;          // all of it, the other expanders' images included
    std::vector<uint8_t> record;           // BootRecord after the transfer
    std::vector<uint32_t> optionWords;     // OptionItemList after the transfer
    std::vector<sim::BusAccess> accesses;  // the transfer's bus accesses
    uint64_t ms = 0;                       // virtual time the transfer took
    std::string log;
};

// A record unlike every image in the SEEPROM, so that a write that lands elsewhere or
// nowhere shows.
std::vector<uint8_t> RecordToWrite() {
    std::vector<uint8_t> r = sim::DefaultBootRecord(0);
    for (size_t i = 84; i < 92; ++i) r[i] = uint8_t(0x11 * (i - 83));
    return r;
}

// Runs op on a fresh bench; unanswered > 0 leaves that bus access of it (1-based) without
// an answer, with forEver every later one too.
Outcome RunTransfer(uint8_t link, Op op, uint64_t unanswered, bool forEver = false) {
    TransferRig r(link);
    sim::Expander& expander = r.bench.expander();
    const std::vector<uint8_t> record = RecordToWrite();
    if (op == Op::BeginnerRead) {
        std::memset(r.core.BootRecord, 0, BOOT_RECORD_SIZE);
    } else if (op == Op::BeginnerWrite) {
        std::memcpy(r.core.BootRecord, record.data(), BOOT_RECORD_SIZE);
    } else {
        for (size_t i = 0; i < BOOT_RECORD_SIZE; ++i) {
            char cell[3];
            std::snprintf(cell, sizeof cell, "%02x", record[i]);
            r.core.AdvancedCells[i] = cell;
        }
        r.core.AdvancedImageShown = true;   // as after a read
    }
    expander.ClearAccesses();
    if (unanswered > 0) expander.FailAccess(unsigned(unanswered), forEver);
    const uint64_t startMs = r.clock.NowMs();
    Outcome o;
    o.result = op == Op::BeginnerRead    ? r.core.ReadSeepromBeginner()
               : op == Op::BeginnerWrite ? r.core.WriteSeepromBeginner()
                                         : r.core.WriteSeepromAdvanced();
    o.ms = r.clock.NowMs() - startMs;
    o.seeprom = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    o.record.assign(r.core.BootRecord, r.core.BootRecord + BOOT_RECORD_SIZE);
    for (const OptionItem& item : r.core.OptionItemList) o.optionWords.push_back(*item.PtrWord);
    o.accesses = expander.Accesses();
    o.log = r.Log();
    return o;
}

// The reads to leave unanswered, as positions in a clean run's accesses: every read of a
// register read only a few times (link check, ISTWI address, run control, controller
// reset), and of each polled register (FIFO levels, data FIFO, status, control) perPolled
// reads spread evenly over the transfer, its first and its last included; thrice as many
// of the receive level, which says how many bytes a read takes.
std::vector<uint64_t> ReadsToFail(const std::vector<sim::BusAccess>& accesses, size_t perPolled) {
    std::map<uint32_t, std::vector<uint64_t>> byAddress;
    for (size_t i = 0; i < accesses.size(); ++i)
        if (accesses[i].kind == sim::BusAccess::Read) byAddress[accesses[i].address].push_back(i + 1);
    std::vector<uint64_t> picked;
    for (const auto& [address, at] : byAddress) {
        const size_t n = address == I2C_BUS1_BASE + I2C_REG_RX_LEVEL ? 3 * perPolled : perPolled;
        if (at.size() <= n) {
            picked.insert(picked.end(), at.begin(), at.end());
            continue;
        }
        for (size_t i = 0; i < n; ++i) picked.push_back(at[i * (at.size() - 1) / (n - 1)]);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
}

// Over the console a SEEPROM transfer reads the ISTWI address and the controller's
// registers again after an unanswered read, and goes through. Not so the receive level
// that the controller initialisation empties the FIFO by (the read after its last set-up
// write): any failed access ends the initialisation, as over the other links.
bool ReadAgain(const std::vector<sim::BusAccess>& accesses, uint64_t at) {
    const sim::BusAccess& a = accesses[at - 1];
    if (a.address == ISTWI_ADDRESS_REG) return true;
    if (a.address < I2C_BUS1_BASE || a.address >= I2C_BUS1_BASE + 0x1000) return false;
    const sim::BusAccess* before = at >= 2 ? &accesses[at - 2] : nullptr;
    return !(a.address == I2C_BUS1_BASE + I2C_REG_RX_LEVEL && before && before->kind == sim::BusAccess::Write &&
             before->address == I2C_BUS1_BASE + I2C_REG_CONFIG1C);
}

// "" when equal, else where the bytes first differ.
template <typename T>
std::string Difference(const std::vector<T>& got, const std::vector<T>& clean) {
    if (got == clean) return "";
    size_t i = 0;
    while (i < got.size() && i < clean.size() && got[i] == clean[i]) ++i;
    if (i == got.size() || i == clean.size())
        return std::to_string(got.size()) + " items instead of " + std::to_string(clean.size());
    return "item " + std::to_string(i) + " is " + std::to_string(got[i]) + " instead of " + std::to_string(clean[i]);
}

std::string Describe(const sim::BusAccess& a) {
    char text[48];
    std::snprintf(text, sizeof text, "read of 0x%08x", unsigned(a.address));
    return text;
}

// One unanswered read at each of the sampled reads of every transfer over a link: a
// failure is reported, a success gives exactly the clean run's bytes (a false success
// gives others).
void SweepOneUnansweredRead(uint8_t link, size_t perPolled) {
    for (Op op : {Op::BeginnerRead, Op::BeginnerWrite, Op::AdvancedWrite}) {
        SCOPED_TRACE(std::string(LinkName(link)) + ", " + OpName(op));
        const Outcome clean = RunTransfer(link, op, 0);
        ASSERT_EQ(clean.result, 0) << clean.log;
        if (op != Op::BeginnerRead) {
            ASSERT_EQ(clean.seeprom.at(64 + 84), 0x11);   // written into this expander's image
        }

        for (uint64_t at : ReadsToFail(clean.accesses, perPolled)) {
            const Outcome o = RunTransfer(link, op, at);
            const std::string what = Describe(clean.accesses[at - 1]) + " (access " + std::to_string(at) + " of " +
                                     std::to_string(clean.accesses.size()) + ") unanswered";
            if (o.result != 0) {
                if (link == LINK_SERIAL) {
                    EXPECT_FALSE(ReadAgain(clean.accesses, at)) << what << ": not read again";
                }
                EXPECT_TRUE(o.log.find("ERROR: ") != std::string::npos ||
                            o.log.find("WARNING: ") != std::string::npos)
                    << what << ": failure without a word\n" << o.log;
                continue;
            }
            EXPECT_EQ(Difference(o.seeprom, clean.seeprom), "") << what << ": success, other SEEPROM contents";
            EXPECT_EQ(Difference(o.record, clean.record), "") << what << ": success, another record";
            EXPECT_EQ(Difference(o.optionWords, clean.optionWords), "") << what << ": success, other option records";
        }
    }
}

// The serial console is where a read without an answer passes for data: more reads of it.
TEST(SeepromUnansweredRead, OverSerialEachTransferFailsOrGivesTheCleanResult) {
    SweepOneUnansweredRead(LINK_SERIAL, 4);
}
TEST(SeepromUnansweredRead, OverEppEachTransferFailsOrGivesTheCleanResult) {
    SweepOneUnansweredRead(LINK_EPP, 2);
}
TEST(SeepromUnansweredRead, OverSmpEachTransferFailsOrGivesTheCleanResult) {
    SweepOneUnansweredRead(LINK_INBAND_SMP, 2);
}

// The n-th read (1-based) of an address among a run's accesses: its position, 0 if none.
uint64_t NthRead(const std::vector<sim::BusAccess>& accesses, uint32_t address, size_t n) {
    for (size_t i = 0; i < accesses.size(); ++i)
        if (accesses[i].kind == sim::BusAccess::Read && accesses[i].address == address && --n == 0) return i + 1;
    return 0;
}

// Over the console, from a read on every access gets no answer (the console answers, the
// expander's bus does not): the values stay impossible and the transfer fails within the
// serial bound, writing nothing anywhere after that read.
TEST(SeepromUnansweredRead, ReadsThatStayUnansweredFailTheTransfer) {
    const std::vector<uint8_t> original = [] {
        sim::SeepromChip chip;
        chip.LoadDefaultContents();
        return chip.Contents(0, sim::kSeepromSize);
    }();
    for (Op op : {Op::BeginnerRead, Op::BeginnerWrite, Op::AdvancedWrite}) {
        const Outcome clean = RunTransfer(LINK_SERIAL, op, 0);
        ASSERT_EQ(clean.result, 0) << clean.log;
        const size_t levels = size_t(std::count_if(clean.accesses.begin(), clean.accesses.end(), [](const auto& a) {
            return a.kind == sim::BusAccess::Read && a.address == I2C_BUS1_BASE + I2C_REG_RX_LEVEL;
        }));
        const struct {
            const char* name;
            uint64_t at;
        } strikes[] = {
            {"the ISTWI address read of the image base", NthRead(clean.accesses, ISTWI_ADDRESS_REG, 2)},
            {"the first status read", NthRead(clean.accesses, I2C_BUS1_BASE + I2C_REG_STATUS, 1)},
            {"a receive level read half way", NthRead(clean.accesses, I2C_BUS1_BASE + I2C_REG_RX_LEVEL, levels / 2)},
        };
        for (const auto& strike : strikes) {
            SCOPED_TRACE(std::string(OpName(op)) + ", unanswered from " + strike.name + " on");
            ASSERT_NE(strike.at, 0u);
            const Outcome o = RunTransfer(LINK_SERIAL, op, strike.at, true);
            EXPECT_NE(o.result, 0) << o.log;
            EXPECT_TRUE(o.log.find("ERROR: ") != std::string::npos || o.log.find("WARNING: ") != std::string::npos)
                << o.log;
            EXPECT_LE(o.ms, 5u * 60 * 1000);
            if (op == Op::BeginnerRead) {
                EXPECT_EQ(Difference(o.record, std::vector<uint8_t>(BOOT_RECORD_SIZE, 0)), "");   // nothing taken
                EXPECT_EQ(Difference(o.seeprom, original), "");
                continue;
            }
            // Only this expander's image may have been written, before the strike.
            std::vector<uint8_t> others = o.seeprom, originalOthers = original;
            std::fill(others.begin() + 64, others.begin() + 64 + 222, 0);
            std::fill(originalOthers.begin() + 64, originalOthers.begin() + 64 + 222, 0);
            EXPECT_EQ(Difference(others, originalOthers), "");
        }
    }
}

}  // namespace
