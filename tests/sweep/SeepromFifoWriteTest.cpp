// Over the console a write can reach the expander and still fail on the link: the reply
// to its strobe comes after the link's last poll, or never. A FIFO byte whose write failed
// that way may or may not be queued. At each FIFO write of a page write (the two offset
// bytes included) the strobe's reply is late or lost: the image write leaves every SEEPROM
// byte outside the image as it was, no page the SEEPROM takes puts a byte anywhere but at
// its place in the image, and the write reports success only with the whole image right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/TransferRig.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class StrobeFault { Late400, Late1500, Unanswered };

const char* FaultName(StrobeFault f) {
    switch (f) {
    case StrobeFault::Late400: return "reply 400 ms late";
    case StrobeFault::Late1500: return "reply 1.5 s late";
    case StrobeFault::Unanswered: return "no reply to it or its resends";
    }
    return "?";
}

// Follows the console's bridge registers through the commands and strikes at the strobe of
// the chosen FIFO write: the `write`-th (1-based) of the `page`-th transaction that sends
// more than the two offset bytes (page 0: none). Once only: a fault of the link, not of
// the console.
struct FifoStrobePlan {
    StrobeFault fault;
    int page;
    int write;

    FifoStrobePlan(StrobeFault f, int p, int w) : fault(f), page(p), write(w) {}

    uint8_t regs[13] = {};
    std::vector<int> pageWrites;   // FIFO writes of each page write so far
    int resetsBefore = 0;          // controller resets before the first page write
    bool inPage = false;
    bool struck = false;
    bool dropping = false;   // the struck strobe's resends lose their replies too

    sim::SerialConsole::ReplyPlan Plan(const std::string& line) {
        sim::SerialConsole::ReplyPlan plan;
        if (dropping && line == "p c 00") {
            plan.fault = sim::SerialConsole::ReplyFault::Drop;
            return plan;
        }
        dropping = false;
        unsigned reg = 0, value = 0;
        char extra = 0;
        if (std::sscanf(line.c_str(), "p %x %x%c", &reg, &value, &extra) != 2 || reg > 12) return plan;
        const bool strobe = reg == 12 && (regs[12] & 1) && !(value & 1);
        regs[reg] = uint8_t(value);
        if (!strobe) return plan;
        const uint32_t address = uint32_t(regs[0]) | uint32_t(regs[1]) << 8 | uint32_t(regs[2]) << 16 |
                                 uint32_t(regs[3]) << 24;
        const uint32_t data = uint32_t(regs[4]) | uint32_t(regs[5]) << 8 | uint32_t(regs[6]) << 16 |
                              uint32_t(regs[7]) << 24;
        if (address == ((I2C_BUS1_BASE + I2C_REG_RESET) | ADDR_FLAG_WRITE) && pageWrites.empty()) ++resetsBefore;
        if (address == ((I2C_BUS1_BASE + I2C_REG_TX_COUNT) | ADDR_FLAG_WRITE)) {
            inPage = data > 2;
            if (inPage) pageWrites.push_back(0);
            return plan;
        }
        if (address != ((I2C_BUS1_BASE + I2C_REG_FIFO) | ADDR_FLAG_WRITE) || !inPage) return plan;
        if (++pageWrites.back() != write || int(pageWrites.size()) != page || struck) return plan;
        struck = true;
        switch (fault) {
        case StrobeFault::Late400: plan.latencyMs = 400; break;
        case StrobeFault::Late1500: plan.latencyMs = 1500; break;
        case StrobeFault::Unanswered:
            plan.fault = sim::SerialConsole::ReplyFault::Drop;
            dropping = true;
            break;
        }
        return plan;
    }
};

// The SEEPROM in front of the bench's chip: every page it takes is checked, as it takes
// it, against the image the write is to leave at base.
class WatchedSeeprom : public sim::I2cSlave {
public:
    WatchedSeeprom(std::shared_ptr<sim::SeepromChip> chip, Bytes image, uint32_t base)
        : chip_(std::move(chip)), image_(std::move(image)), base_(base), last_(chip_->Contents(0, sim::kSeepromSize)) {}
    bool Start(bool read) override { return chip_->Start(read); }
    bool WriteByte(uint8_t value) override { return chip_->WriteByte(value); }
    uint8_t ReadByte() override { return chip_->ReadByte(); }
    void Abandon() override { chip_->Abandon(); }
    void Stop() override {
        chip_->Stop();
        const Bytes now = chip_->Contents(0, sim::kSeepromSize);
        for (uint32_t at = 0; at < sim::kSeepromSize; ++at) {
            if (now[at] == last_[at]) continue;
            const bool inImage = at >= base_ && at < base_ + image_.size();
            if ((!inImage || now[at] != image_[at - base_]) && stray.empty()) {
                char text[80];
                std::snprintf(text, sizeof text, "byte 0x%04x written as %02x", unsigned(at), now[at]);
                stray = text;
            }
        }
        last_ = now;
    }

    std::string stray;   // the first byte a page put anywhere but at its place in the image

private:
    std::shared_ptr<sim::SeepromChip> chip_;
    Bytes image_;
    uint32_t base_;
    Bytes last_;
};

enum class Writer { Beginner, LongImage };

constexpr uint32_t kBase = 64;             // this expander's image (ISTWI address 0)
constexpr int kLongImageLength = 544;      // up to the end of page 0x240

// What the SEEPROM holds at the image before the write: unlike anything written.
Bytes OldImageBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0x5A ^ (i * 7));
    return b;
}

Bytes LongImage() {
    Bytes image(kLongImageLength);
    const Bytes record = sim::DefaultBootRecord(0);
    std::copy(record.begin(), record.end(), image.begin());
    for (size_t i = BOOT_RECORD_SIZE; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
    return image;
}

struct Outcome {
    int result = 0;
    size_t length = 0;     // of the image written
    bool struck = false;
    Bytes before, after;   // all of the SEEPROM
    std::string stray;
    std::string log;
    std::vector<int> pageWrites;   // FIFO writes of each page write, as the console saw them
    int resetsBefore = 0;
};

// One image write over the console with the strobe of the chosen FIFO write struck (page 0:
// none), and the lostResets controller resets after the first resetsBefore lost on the bus.
// expected is the image the write leaves at the base (empty: not known yet).
Outcome WriteImage(Writer writer, const Bytes& expected, StrobeFault fault, int page, int write, int resetsBefore = 0,
                   int lostResets = 0) {
    TransferRig r(LINK_SERIAL);
    r.devices.seeprom->Load(kBase, OldImageBytes(kLongImageLength));
    std::shared_ptr<WatchedSeeprom> watched;
    if (!expected.empty()) {
        watched = std::make_shared<WatchedSeeprom>(r.devices.seeprom, expected, kBase);
        r.devices.i2c[0]->Attach(sim::kSeepromAddress7, watched);
    }
    auto plan = std::make_shared<FifoStrobePlan>(fault, page, write);
    if (lostResets > 0) r.bench.expander().FailWriteTo(I2C_BUS1_BASE + I2C_REG_RESET, resetsBefore + 1, false, lostResets);
    r.bench.console()->SetReplyPlanner([plan](size_t, const std::string& line) { return plan->Plan(line); });

    Outcome run;
    run.before = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    if (writer == Writer::Beginner) {
        run.result = r.core.WriteSeepromBeginner();
        run.length = size_t(r.core.ImageLength);
    } else {
        Bytes image = LongImage();
        run.result = r.core.WriteSeepromImage(image.data(), int(image.size()));
        run.length = image.size();
    }
    r.bench.console()->SetReplyPlanner(nullptr);
    run.struck = plan->struck;
    run.pageWrites = plan->pageWrites;
    run.resetsBefore = plan->resetsBefore;
    run.after = r.devices.seeprom->Contents(0, sim::kSeepromSize);
    if (watched) run.stray = watched->stray;
    run.log = r.Log();
    return run;
}

// What went wrong in a run ("" when nothing did).
std::string Wrong(const Outcome& run, const Bytes& image) {
    if (!run.struck) return "the write ended before the strike";
    if (!run.stray.empty()) return "a page the SEEPROM took put " + run.stray;
    for (uint32_t at = 0; at < sim::kSeepromSize; ++at) {
        const bool inImage = at >= kBase && at < kBase + image.size();
        const bool allowed = run.after[at] == run.before[at] || (inImage && run.after[at] == image[at - kBase]);
        if (!allowed) {
            char text[64];
            std::snprintf(text, sizeof text, "byte 0x%04x is %02x, was %02x", unsigned(at), run.after[at],
                          run.before[at]);
            return text;
        }
    }
    if (run.result == 0 && Bytes(run.after.begin() + kBase, run.after.begin() + kBase + image.size()) != image)
        return "success without the whole image";
    if (run.result != 0 && run.log.find("ERROR: ") == std::string::npos) return "failure without a word";
    return "";
}

struct FifoCase {
    const char* name;
    Writer writer;
    int page;               // the page write (1-based), in the order written
    int writes;             // its FIFO writes: the offset's two bytes and the page's data
    bool offsetsOnly;       // strike only the two offset bytes
    std::vector<StrobeFault> faults;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class SeepromFifoWrite : public ::testing::TestWithParam<FifoCase> {};

TEST_P(SeepromFifoWrite, AStrobeWithoutItsReplyChangesNoByteOutsideTheImage) {
    const FifoCase& c = GetParam();
    const Outcome clean = WriteImage(c.writer, {}, StrobeFault::Late400, 0, 0);
    ASSERT_EQ(clean.result, 0) << clean.log;
    ASSERT_GE(clean.pageWrites.size(), size_t(c.page));
    ASSERT_EQ(clean.pageWrites[size_t(c.page - 1)], c.writes);
    const Bytes image(clean.after.begin() + kBase, clean.after.begin() + kBase + clean.length);

    int runs = 0, wrong = 0, succeeded = 0;
    for (StrobeFault fault : c.faults) {
        for (int write = 1; write <= (c.offsetsOnly ? 2 : c.writes); ++write) {
            const Outcome run = WriteImage(c.writer, image, fault, c.page, write);
            ++runs;
            if (run.result == 0) ++succeeded;
            const std::string what = Wrong(run, image);
            if (what.empty()) continue;
            ++wrong;
            ADD_FAILURE() << FaultName(fault) << " at FIFO write " << write << " of page write " << c.page
                          << (run.result == 0 ? ", success: " : ", failure: ") << what;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << runs << " runs";
    std::printf("[ rows     ] %s: %d runs, %d succeeded, %d wrong\n", c.name, runs, succeeded, wrong);
}

// The Beginner write of the default record (220 bytes) is seven page writes, 0x040 to
// 0x100 (28 bytes); the long image seventeen, page 0x240 the last. The quick row: the
// offset bytes of page 0x040.
const std::vector<StrobeFault> kEveryFault = {StrobeFault::Late400, StrobeFault::Late1500, StrobeFault::Unanswered};
INSTANTIATE_TEST_SUITE_P(
    Pages, SeepromFifoWrite,
    ::testing::Values(FifoCase{"Page040", Writer::Beginner, 1, 34, false, kEveryFault},
                      FifoCase{"Page0A0", Writer::Beginner, 4, 34, false, kEveryFault},
                      FifoCase{"Page100", Writer::Beginner, 7, 30, false, kEveryFault},
                      FifoCase{"Page240", Writer::LongImage, 17, 34, false, kEveryFault},
                      FifoCase{"Page040Offsets", Writer::Beginner, 1, 34, true, kEveryFault}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

// The controller reset that gives the struck transaction up, and the one after it, are
// lost on the bus (over the console without a word): the bytes of the transaction still
// on the bus may not be followed by a page's bytes until a reset has gone through.
TEST(SeepromFifoWriteResetLost, NoPageGoesOutBehindATransactionThatWasNotGivenUp) {
    const Outcome clean = WriteImage(Writer::Beginner, {}, StrobeFault::Unanswered, 0, 0);
    ASSERT_EQ(clean.result, 0) << clean.log;
    const Bytes image(clean.after.begin() + kBase, clean.after.begin() + kBase + clean.length);
    for (int write : {1, 2, 3, 34}) {
        SCOPED_TRACE("FIFO write " + std::to_string(write));
        const Outcome run = WriteImage(Writer::Beginner, image, StrobeFault::Unanswered, 1, write, clean.resetsBefore, 2);
        EXPECT_EQ(Wrong(run, image), "") << (run.result == 0 ? "success" : "failure");
    }
}

}  // namespace
