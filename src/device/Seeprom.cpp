#include "src/device/Seeprom.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/Clock.h"
#include "src/device/BootRecord.h"
#include "src/device/kalvexCore.h"

uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];

namespace {

constexpr int kTransactionTries = 2000;   // FIFO and status waits of one transaction
constexpr int kResetPolls = 10;           // controller reset, one poll a second
constexpr int kRxDrainLimit = 256;        // receive-FIFO bytes emptied at initialisation
constexpr int kPieceTries = 5;
constexpr int kSendAttempts = 5;          // a write transaction, given up after a failed write
constexpr int kImageTries = 5;
constexpr int kIdlePasses = 1000;
constexpr int kClockPulses = 500;
constexpr int kPulseReads = 5000;

bool UsesConsoleLink(uint8_t kind) { return kind == LINK_EPP || kind == LINK_SERIAL; }

// Time limits beside the try counts, so that a dead bus or link ends a transfer soon over
// any link (a serial register access takes some 150 ms, 2000 polls of it over 5 minutes):
// a controller wait ends once it has seen no progress for waitMs; a transfer gives up when
// no transaction has gone through for stallMs, or when kDeadLinkAccesses link accesses
// failed in a row. A slow link gives the controller fewer looks in that time, not less to
// do: a wait or a transfer ends on time only once it has also made kWaitLooks polls, or
// kStallAccesses accesses, since its last progress.
struct TransferLimits {
    uint64_t waitMs;
    uint64_t stallMs;
};

TransferLimits LimitsFor(uint8_t kind)
{
    if (kind == LINK_SERIAL) return {20000, 240000};
    return {1000, 5000};
}

constexpr int kWaitLooks = 64;
constexpr uint64_t kStallAccesses = 1000;
constexpr int kDeadLinkAccesses = 5;

uint64_t NowMs() { return plat::CurrentClock().NowMs(); }

// Held by every SEEPROM transfer call; the outermost one starts the transfer afresh.
class TransferScope {
public:
    explicit TransferScope(kalvexCore& core) : state_(core.I2cTransfer)
    {
        if (state_.depth++ > 0) return;
        state_.lastProgressMs = NowMs();
        state_.accessesSinceProgress = 0;
        state_.failedAccesses = 0;
        state_.givenUp = false;
    }
    ~TransferScope() { --state_.depth; }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    kalvexCore::I2cTransferState& state_;
};

bool GivenUp(kalvexCore& core)
{
    auto& t = core.I2cTransfer;
    if (t.depth == 0) return false;
    if (!t.givenUp && NowMs() > t.lastProgressMs + LimitsFor(core.LinkKind).stallMs &&
        t.accessesSinceProgress >= kStallAccesses)
        t.givenUp = true;
    return t.givenUp;
}

// Counts a link access of a transfer; returns its status.
int NoteAccess(kalvexCore& core, int status)
{
    auto& t = core.I2cTransfer;
    if (t.depth == 0) return status;
    ++t.accessesSinceProgress;
    if (status == 0) t.failedAccesses = 0;
    else if (++t.failedAccesses >= kDeadLinkAccesses) t.givenUp = true;
    return status;
}

// One controller wait: over after its tries, once it has seen no progress for the link's
// wait limit and kWaitLooks polls, or when the transfer has given up.
class ControllerWait {
public:
    explicit ControllerWait(kalvexCore& core)
        : core_(core), limitMs_(LimitsFor(core.LinkKind).waitMs), sinceMs_(NowMs()) {}
    void Progress()
    {
        sinceMs_ = NowMs();
        looks_ = 0;
    }
    bool Over(int tries)
    {
        ++looks_;
        return tries > kTransactionTries || GivenUp(core_) ||
               (NowMs() > sinceMs_ + limitMs_ && looks_ > kWaitLooks);
    }

private:
    kalvexCore& core_;
    uint64_t limitMs_;
    uint64_t sinceMs_;
    int looks_ = 0;
};

// A failed transaction may have left its controller running it, or bytes of it queued.
void SetInDoubt(kalvexCore& core, int bus, bool inDoubt)
{
    if (bus >= 1 && bus <= 3) core.I2cTransfer.inDoubt[bus] = inDoubt;
}

bool InDoubt(const kalvexCore& core, int bus) { return bus >= 1 && bus <= 3 && core.I2cTransfer.inDoubt[bus]; }

// False for a value the controller register at offset cannot hold: a FIFO level above the
// FIFO's depth, a data word beyond a byte, status bits other than 10 and 11. Such a read
// got no answer (over the serial console an unanswered read gives all ones and no error).
bool I2cValuePossible(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case I2C_REG_TX_LEVEL: return value <= I2C_TX_FIFO_DEPTH;
    case I2C_REG_RX_LEVEL: return value <= I2C_RX_FIFO_DEPTH;
    case I2C_REG_FIFO: return value <= 0xFF;
    case I2C_REG_STATUS: return (value & ~I2C_STATUS_ENDED) == 0;
    default: return true;
    }
}

}  // namespace

uint32_t I2cBusBase(int bus)
{
    switch (bus) {
    case 1: return I2C_BUS1_BASE;
    case 2: return I2C_BUS2_BASE;
    case 3: return I2C_BUS3_BASE;
    default: return 0;
    }
}

bool ReadTakesData(uint32_t address)
{
    for (int bus = 1; bus <= 3; ++bus)
        if ((address & ~3u) == I2cBusBase(bus) + I2C_REG_FIFO) return true;
    return false;
}

bool IsSeepromImageBase(int value)
{
    return value >= SEEPROM_IMAGE_ALIGN && value <= SEEPROM_SIZE - SEEPROM_IMAGE_ALIGN &&
           value % SEEPROM_IMAGE_ALIGN == 0;
}

int SeepromSlotEnd(const uint8_t* vectors, int base)
{
    int end = SEEPROM_SIZE;
    for (int a = 0; a < SEEPROM_VECTOR_COUNT; ++a) {
        int other = (vectors[a] & 0x7F) * SEEPROM_IMAGE_ALIGN;
        if (other > base && other < end) end = other;
    }
    return end;
}

bool SeepromVectorsNeedDefaults(const uint8_t* vectors)
{
    const uint8_t* end = vectors + SEEPROM_VECTOR_COUNT;
    return std::find(vectors, end, 0) != end ||
           std::all_of(vectors, end, [](uint8_t v) { return v == 0xFF; });
}

std::string SeepromSlotRefusal(int length, int space)
{
    char text[128];
    std::snprintf(text, sizeof text, "Image of %d bytes does not fit in this Expander's SEEPROM space of %d bytes.\n",
                  length, space);
    return text;
}

void SetSeepromImageChecksums(uint8_t* image, int length)
{
    SetBootRecordChecksum(image);
    int p = std::max(BOOT_RECORD_SIZE, length - SEEPROM_STREAM_TRAILER);
    uint8_t sum = 0;
    for (int i = BOOT_RECORD_SIZE; i < p; ++i) sum = uint8_t(sum + image[i]);
    image[p] = 0;
    image[p + 1] = uint8_t(0x100 - sum);
}

// ---- controller access ----

int kalvexCore::I2cWriteRegister(uint32_t offset, uint32_t value, int bus)
{
    uint32_t base = I2cBusBase(bus);
    if (base == 0 || GivenUp(*this)) return STATUS_FAILED;
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    return NoteAccess(*this, PtrConnHandle->WriteDword(base + offset, value));
}

int kalvexCore::I2cReadRegister(uint32_t offset, uint32_t* value, int bus)
{
    *value = 0;
    uint32_t base = I2cBusBase(bus);
    if (base == 0 || GivenUp(*this)) return STATUS_FAILED;
    KX_ASSERT_NOT_NULL(PtrConnHandle);
    int st = PtrConnHandle->ReadDword(base + offset, value);
    // A value the register cannot hold is a read that got no answer: a failed access.
    if (st == 0 && !I2cValuePossible(offset, *value)) {
        *value = 0;
        st = STATUS_FAILED;
    }
    return NoteAccess(*this, st);
}

int kalvexCore::InitI2cInterface(int bus)
{
    SetInDoubt(*this, bus, true);   // until it has ended
    int st = I2cWriteRegister(I2C_REG_RESET, 1, bus);
    if (st) return st;
    uint32_t v = 1;
    for (int poll = 0; poll < kResetPolls; ++poll) {
        if (poll > 0) plat::Sleep(1000);
        if ((st = I2cReadRegister(I2C_REG_RESET, &v, bus)) != 0) return st;
        if ((v & 1) == 0) break;
    }
    if (v & 1) return STATUS_FAILED;

    static const struct { uint32_t offset, value; } setup[] = {
        {I2C_REG_CONTROL, 7}, {I2C_REG_CONTROL, 0x0F}, {I2C_REG_ENABLE, 1}, {I2C_REG_CONFIG08, 1},
        {I2C_REG_CONFIG48, 0xFFF0}, {0x80, 0x43}, {0x84, 0x77}, {0x8C, 0xE1}, {0x90, 0x19},
        {0x88, 3}, {I2C_REG_CONFIG1C, 9},
    };
    for (const auto& w : setup)
        if ((st = I2cWriteRegister(w.offset, w.value, bus)) != 0) return st;

    uint32_t waiting = 0;
    if ((st = I2cReadRegister(I2C_REG_RX_LEVEL, &waiting, bus)) != 0) return st;
    for (uint32_t i = 0; i < waiting && i < uint32_t(kRxDrainLimit); ++i) {
        uint32_t junk;
        if ((st = I2cReadRegister(I2C_REG_FIFO, &junk, bus)) != 0) return st;
    }

    // Initialised means known: no transaction running and nothing queued to send, so that
    // the next transaction sends its own bytes alone.
    ControllerWait settle(*this);
    for (int poll = 1;; ++poll) {
        if (settle.Over(poll)) return STATUS_FAILED;
        uint32_t control = 0, queued = 0;
        if (I2cReadRegister(I2C_REG_CONTROL, &control, bus) != 0 || (control & I2C_CONTROL_BUSY)) continue;
        if (I2cReadRegister(I2C_REG_TX_LEVEL, &queued, bus) == 0 && queued == 0) break;
    }
    SetInDoubt(*this, bus, false);
    return STATUS_OK;
}

namespace {

// A transaction begins only on a controller known to run none and to hold nothing to send:
// after a failed one it is initialised first.
int BeginOnKnownController(kalvexCore& core, int bus)
{
    return InDoubt(core, bus) ? core.InitI2cInterface(bus) : STATUS_OK;
}

// Starts a transaction: counts, slave address, control 1 then 9.
int StartTransaction(kalvexCore& core, int bus, uint32_t txCount, uint32_t rxCount, uint8_t slave)
{
    const struct { uint32_t offset, value; } start[] = {
        {I2C_REG_TX_COUNT, txCount}, {I2C_REG_RX_COUNT, rxCount}, {I2C_REG_SLAVE, slave},
        {I2C_REG_CONTROL, 1}, {I2C_REG_CONTROL, 9},
    };
    for (const auto& w : start)
        if (int st = core.I2cWriteRegister(w.offset, w.value, bus)) return st;
    return STATUS_OK;
}

// Waits for the end of the transaction, acknowledges it and waits for the controller to be
// idle. A transaction the slave did not acknowledge is a failure; one that went through
// is the transfer's progress.
int FinishTransaction(kalvexCore& core, int bus)
{
    uint32_t status = 0;
    bool ended = false;
    ControllerWait end(core);
    for (int poll = 1; !ended && !end.Over(poll); ++poll)
        ended = core.I2cReadRegister(I2C_REG_STATUS, &status, bus) == 0 && (status & I2C_STATUS_ENDED);
    if (!ended) return STATUS_FAILED;

    if (int st = core.I2cWriteRegister(I2C_REG_DONE, 1, bus)) return st;
    bool idle = false;
    ControllerWait busy(core);
    for (int poll = 1; !idle && !busy.Over(poll); ++poll) {
        uint32_t control = 0;
        idle = core.I2cReadRegister(I2C_REG_CONTROL, &control, bus) == 0 && !(control & I2C_CONTROL_BUSY);
    }
    if (!idle) return STATUS_FAILED;
    if (status & I2C_STATUS_NAK) return STATUS_FAILED;
    core.I2cTransfer.lastProgressMs = NowMs();
    core.I2cTransfer.accessesSinceProgress = 0;
    return STATUS_OK;
}

// One write transaction of total bytes. A write that failed on the link may have reached
// the controller or not. A FIFO byte written again may go out twice and shift every later
// byte (a doubled offset byte sends the page elsewhere); left out, it leaves a gap. So after
// a failed set-up or FIFO write no further byte is fed: giveUp is set, and the caller gives
// the transaction up.
int SendTransaction(kalvexCore& core, const uint8_t* bytes, int total, int bus, bool* giveUp)
{
    if (int st = StartTransaction(core, bus, uint32_t(total), 0, SEEPROM_WRITE_ADDRESS)) {
        *giveUp = true;
        return st;
    }
    int sent = 0;
    int tries = 0;
    ControllerWait feed(core);   // progress: a byte taken
    while (sent < total) {
        if (feed.Over(++tries)) return STATUS_FAILED;
        uint32_t level = 0;
        if (core.I2cReadRegister(I2C_REG_TX_LEVEL, &level, bus) != 0) continue;
        uint32_t room = level >= I2C_TX_FIFO_DEPTH ? 0 : I2C_TX_FIFO_DEPTH - level;
        for (uint32_t k = 0; k < room && sent < total; ++k, ++sent) {
            if (int st = core.I2cWriteRegister(I2C_REG_FIFO, bytes[sent], bus)) {
                *giveUp = true;
                return st;
            }
            feed.Progress();
        }
    }
    if (int st = FinishTransaction(core, bus)) return st;
    // Bytes still queued were not sent (the transaction was set up for fewer: over the
    // console a lost count write goes unseen); they would go out ahead of the next ones.
    uint32_t left = 0;
    if (int st = core.I2cReadRegister(I2C_REG_TX_LEVEL, &left, bus)) return st;
    return left == 0 ? STATUS_OK : STATUS_FAILED;
}

// One read transaction of count bytes into buffer.
int ReceiveTransaction(kalvexCore& core, uint8_t* buffer, int count, int bus)
{
    if (int st = StartTransaction(core, bus, 0, uint32_t(count), SEEPROM_READ_ADDRESS)) return st;

    int got = 0;
    int reads = 0;
    ControllerWait receive(core);   // progress: a byte received
    while (got < count) {
        if (receive.Over(++reads)) return STATUS_FAILED;
        uint32_t waiting = 0;
        if (core.I2cReadRegister(I2C_REG_RX_LEVEL, &waiting, bus) != 0) continue;
        uint32_t take = std::min<uint32_t>(waiting, uint32_t(count - got));
        for (uint32_t k = 0; k < take; ++k) {
            uint32_t v = 0;
            if (int st = core.I2cReadRegister(I2C_REG_FIFO, &v, bus)) return st;
            buffer[got++] = uint8_t(v);
        }
        if (take > 0) receive.Progress();
    }
    if (int st = FinishTransaction(core, bus)) return st;
    // Bytes still waiting were received beyond the count asked for (set up for more: over
    // the console a lost count write goes unseen); they would come ahead of the next ones.
    uint32_t left = 0;
    if (int st = core.I2cReadRegister(I2C_REG_RX_LEVEL, &left, bus)) return st;
    return left == 0 ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

int kalvexCore::SMPEE_TolmSendNBytesA(const uint8_t* data, int count, uint32_t seepromOffset, int bus)
{
    if (count < 0 || count >= 256 || (count > 0 && !data)) {
        LogMessage(LOG_ERROR, "Program Error:SMPEE_TolmSendNBytesA:Size = %d\n", count);
        return STATUS_FAILED;
    }
    TransferScope transfer(*this);
    uint8_t bytes[258];
    bytes[0] = uint8_t(seepromOffset >> 8);
    bytes[1] = uint8_t(seepromOffset);
    std::copy(data, data + count, bytes + 2);

    if (int st = BeginOnKnownController(*this, bus)) return st;
    for (int attempt = 1;; ++attempt) {
        bool giveUp = false;
        const int st = SendTransaction(*this, bytes, count + 2, bus, &giveUp);
        if (st == 0) break;
        SetInDoubt(*this, bus, true);
        if (!giveUp || attempt == kSendAttempts) return st;
        // Given up, not mended: the reset ends the transaction without a stop condition, so
        // the SEEPROM takes none of its bytes, and empties the FIFO. Then it begins anew.
        if (int reset = InitI2cInterface(bus)) return reset;
        // A failed last byte may have reached the FIFO and the page gone through.
        if (count > 0) plat::Sleep(SEEPROM_WRITE_CYCLE_MS);
    }
    if (count > 0) plat::Sleep(SEEPROM_WRITE_CYCLE_MS);
    return STATUS_OK;
}

int kalvexCore::SMPEE_TolmGetNBytesA(uint8_t* buffer, int count)
{
    const int bus = 1;
    if (count < 0 || count >= 256 || (count > 0 && !buffer)) {
        LogMessage(LOG_ERROR, "Program Error:SMPEE_TolmGetNBytesA:Size = %d\n", count);
        return STATUS_FAILED;
    }
    TransferScope transfer(*this);
    if (int st = BeginOnKnownController(*this, bus)) return st;
    const int st = ReceiveTransaction(*this, buffer, count, bus);
    if (st) SetInDoubt(*this, bus, true);
    return st;
}

// ---- SEEPROM byte ranges ----

int kalvexCore::SeepromWriteBytes(const uint8_t* data, uint32_t seepromOffset, int count)
{
    if (count < 0 || uint64_t(seepromOffset) + uint64_t(count) > uint64_t(SEEPROM_SIZE))
        return STATUS_FAILED;
    TransferScope transfer(*this);
    const bool progress = count > 512;
    if (progress) LogMessage(LOG_INFO, "PercentDone: \n");
    int written = 0;
    int shown = 0;
    while (written < count) {
        uint32_t at = seepromOffset + uint32_t(written);
        // Pieces never cross a 32-byte page (the SEEPROM wraps inside a page).
        int piece = std::min(SEEPROM_PAGE_SIZE - int(at % SEEPROM_PAGE_SIZE), count - written);
        if (int st = SMPEE_TolmSendNBytesA(data + written, piece, at, 1)) return st;
        written += piece;
        if (progress) {
            int percent = int(int64_t(written) * 100 / count);
            if (percent > shown) {
                LogMessage(LOG_PLAIN, " %d", percent);
                shown = percent;
            }
        }
    }
    return STATUS_OK;
}

int kalvexCore::SeepromReadBytes(uint8_t* buffer, uint32_t seepromOffset, int count)
{
    if (count < 0 || uint64_t(seepromOffset) + uint64_t(count) > uint64_t(SEEPROM_SIZE))
        return STATUS_FAILED;
    TransferScope transfer(*this);
    int st = STATUS_FAILED;
    for (int t = 0; t < kPieceTries && st != 0; ++t) {
        if (t > 0) InitI2cInterface(1);
        st = SMPEE_TolmSendNBytesA(nullptr, 0, seepromOffset, 1);
    }
    if (st) return st;

    int done = 0;
    while (done < count) {
        int piece = std::min(SEEPROM_PAGE_SIZE, count - done);
        uint32_t at = seepromOffset + uint32_t(done);
        for (int t = 0; t < kPieceTries; ++t) {
            // A failed piece may have left the transaction running and the SEEPROM's address
            // pointer anywhere: reset the controller and set the pointer again.
            if (t > 0) {
                InitI2cInterface(1);
                if ((st = SMPEE_TolmSendNBytesA(nullptr, 0, at, 1)) != 0) continue;
            }
            if ((st = SMPEE_TolmGetNBytesA(buffer + done, piece)) == 0) break;
        }
        if (st) return st;
        done += piece;
    }
    return STATUS_OK;
}

// ---- the image of this expander ----

int kalvexCore::GetSeepromImageBase() { return GetSeepromImageSlot(nullptr); }

int kalvexCore::GetSeepromImageSlot(int* slotEnd)
{
    if (UsesConsoleLink(LinkKind) && !CheckConnection()) return STATUS_FAILED;
    TransferScope transfer(*this);
    int st = InitI2cInterface(1);
    if (st) {
        LogMessage(LOG_ERROR, "Failed to initialize I2C interface\n");
        return st;
    }
    uint8_t istwi = 0;
    if ((st = GetIstwiAddress(&istwi)) != 0) {
        LogMessage(LOG_WARNING, "Could not get ISTWI address !!!...\n");
        return st;
    }

    uint8_t vectors[SEEPROM_VECTOR_COUNT] = {};
    for (int t = 0; t < kImageTries; ++t) {
        if ((st = SeepromReadBytes(vectors, 0, SEEPROM_VECTOR_COUNT)) == 0) break;
        InitI2cInterface(1);
    }
    if (st) {
        LogMessage(LOG_ERROR, "Could not read SEEPROM vectors !!!...\n");
        return st;
    }

    if (SeepromVectorsNeedDefaults(vectors)) {
        std::copy(SEEPROM_DEFAULT_VECTORS, SEEPROM_DEFAULT_VECTORS + SEEPROM_VECTOR_COUNT, vectors);
        if ((st = SeepromWriteBytes(vectors, 0, SEEPROM_VECTOR_COUNT)) != 0) return st;
        uint8_t check[SEEPROM_VECTOR_COUNT] = {};
        if ((st = SeepromReadBytes(check, 0, SEEPROM_VECTOR_COUNT)) != 0) return st;
        if (!std::equal(vectors, vectors + SEEPROM_VECTOR_COUNT, check)) return STATUS_FAILED;
    }

    int base = (vectors[istwi & 3] & 0x7F) * SEEPROM_IMAGE_ALIGN;
    // Offset 0 holds the vectors themselves: an image there would overwrite them.
    if (!IsSeepromImageBase(base)) {
        LogMessage(LOG_ERROR, "Bad SEEPROM image vector 0x%02x\n", vectors[istwi & 3]);
        return STATUS_FAILED;
    }
    if (slotEnd) *slotEnd = SeepromSlotEnd(vectors, base);
    return base;
}

int kalvexCore::WriteSeepromImage(uint8_t* image, int length)
{
    if (UsesConsoleLink(LinkKind) && !CheckConnection()) return STATUS_FAILED;
    // A length beyond the SEEPROM goes on to the slot rule below, which refuses it.
    if (!image || length < BOOT_RECORD_SIZE) {
        LogMessage(LOG_ERROR, "SEEPROM image length %d is out of range\n", length);
        return STATUS_FAILED;
    }
    SetSeepromImageChecksums(image, length);

    TransferScope transfer(*this);
    LogMessage(LOG_INFO, "Writing Image to SEEPROM ... Please wait...:\n");
    int slotEnd = 0;
    int base = GetSeepromImageSlot(&slotEnd);
    if (!IsSeepromImageBase(base)) return base == 0 ? STATUS_FAILED : base;
    // The image may not run into the next expander's image, nor past the SEEPROM's end.
    if (length > slotEnd - base) {
        const std::string text = SeepromSlotRefusal(length, slotEnd - base);
        ShowMessageBox(ui_, MSG_ERROR, "%s", text.c_str());
        LogMessage(LOG_ERROR, "%s", text.c_str());
        return STATUS_FAILED;
    }
    std::unique_ptr<uint8_t[]> readBack(new (std::nothrow) uint8_t[size_t(length)]());
    if (!readBack) {
        ReportNoMemory(length);
        return STATUS_NO_MEMORY;
    }

    int writeStatus = STATUS_FAILED;
    for (int t = 0; t < kImageTries; ++t) {
        if ((writeStatus = SeepromWriteBytes(image, uint32_t(base), length)) == 0) break;
        InitI2cInterface(1);
    }

    LogMessage(LOG_INFO, "Reading back the written SEEPROM image... Please wait ...\n");
    int result = STATUS_FAILED;
    for (int t = 0; t < kImageTries; ++t) {
        if ((result = SeepromReadBytes(readBack.get(), uint32_t(base), length)) == 0) break;
        InitI2cInterface(1);
    }
    if (result != 0) return result;   // nothing read back to compare
    if (writeStatus != 0) result = STATUS_FAILED;

    int failures = 0;
    for (int i = 0; i < length; ++i) {
        if (i % 100 == 0) LogMessage(LOG_PLAIN, " . ");
        if (image[i] == readBack[i]) continue;
        LogMessage(LOG_WARNING, "\nFault at position %d:\nExpected: %02x\tRecieved: %02x\n", i, image[i],
                   readBack[i]);
        result = STATUS_FAILED;
        if (++failures == 10) {
            LogMessage(LOG_INFO, "\n%d failures in content verification\nshown here\n\n", failures);
            LogMessage(LOG_ERROR, "Verification failed\n\n");
            break;
        }
    }
    return result;
}

int kalvexCore::ReadSeepromImage(uint8_t* image, int* length)
{
    if (UsesConsoleLink(LinkKind) && !CheckConnection()) {
        LogMessage(LOG_ERROR, "No connection to Expander!!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Reading Tolm Image...Please wait...\n");
    TransferScope transfer(*this);
    int st = InitI2cInterface(1);
    if (st) {
        LogMessage(LOG_ERROR, "Failed to initialize I2C interface.\n");
        return st;
    }
    LogMessage(LOG_INFO, "Reading SEEPROM vectors...\n");
    int base = GetSeepromImageBase();
    if (!IsSeepromImageBase(base)) return base == 0 ? STATUS_FAILED : base;
    if (base + BOOT_RECORD_SIZE > SEEPROM_SIZE) {
        LogMessage(LOG_ERROR, "SEEPROM image at %d does not fit the SEEPROM\n", base);
        return STATUS_FAILED;
    }
    for (int t = 0; t < kImageTries; ++t) {
        if ((st = SeepromReadBytes(image, uint32_t(base), BOOT_RECORD_SIZE)) == 0) break;
        InitI2cInterface(1);
    }
    if (st) return st;
    *length = BOOT_RECORD_SIZE;
    if ((st = ReadOptionRecords(uint32_t(base + BOOT_RECORD_SIZE))) != 0) {
        LogMessage(LOG_WARNING, "Could not read SEEPROM Option Record....\n");
        return st;
    }
    LogMessage(LOG_INFO, "Successful....\n");
    return STATUS_OK;
}

// ---- bus test and bus-idle recovery ----

int kalvexCore::I2cBusTest()
{
    LogMessage(LOG_INFO, "Halting the ARM processor....\n");
    if (int st = StopArmProcessor()) {
        LogMessage(LOG_INFO, "Halting the ARM processor failed !!!....\n");
        return st;
    }
    LogMessage(LOG_INFO, "Done....\n");

    bool passed = true;
    static const struct { int bus; const char* name; } buses[] = {{1, "Bus A"}, {2, "Bus B"}};
    for (const auto& b : buses) {
        LogMessage(LOG_INFO, "Initializing IIC interface for %s\n", b.name);
        if (InitI2cInterface(b.bus) != 0) {
            LogMessage(LOG_ERROR, "Initialization Failed\n");
            passed = false;
            break;
        }
        LogMessage(LOG_INFO, "Initialization done successfully\n");
        LogMessage(LOG_INFO, "Making Bus idle for IIC %s\n", b.name);
        if (I2cMakeBusIdle(b.bus) != I2C_BUS_IDLE) {
            LogMessage(LOG_ERROR, "Bus Idle Failed for IIC %s\n", b.name);
            passed = false;
            break;
        }
        LogMessage(LOG_INFO, "Bus Idle Success for IIC %s\n", b.name);
    }

    LogMessage(LOG_INFO, "Resetting the ARM processor....\n");
    if (ResetArmProcessor() != 0) {
        LogMessage(LOG_ERROR, "Resetting the ARM processor failed !!!....\n");
        return STATUS_FAILED;
    }
    LogMessage(LOG_INFO, "Done....\n");
    return passed ? STATUS_OK : STATUS_FAILED;
}

int kalvexCore::I2cMakeBusIdle(int bus)
{
    // Bounded like a transfer: a bus that no pass frees gives up after the link's stall
    // limit (the passes and pulses alone take hours over the console).
    TransferScope scope(*this);
    int result = I2C_BUS_NOT_IDLE;
    for (int pass = 0; pass < kIdlePasses && result == I2C_BUS_NOT_IDLE; ++pass) {
        uint32_t v = 0;
        if (int st = I2cWriteRegister(I2C_REG_LINES, 0x30, bus)) return st;
        plat::Sleep(25);
        if (int st = I2cReadRegister(I2C_REG_LINES, &v, bus)) return st;
        if (!(v & 1) || (v & 0x30)) continue;
        const bool dataHigh = v & 2;
        if (int st = I2cWriteRegister(I2C_REG_LINES, 0x30, bus)) return st;
        plat::Sleep(50);
        if (int st = I2cReadRegister(I2C_REG_LINES, &v, bus)) return st;
        if (dataHigh) {
            if ((v & 3) == 3 && !(v & 0x30)) result = I2C_BUS_IDLE;
        } else if ((v & 1) && !(v & 0x32)) {
            // Data held low by a slave: clock it out, then drive a stop.
            result = I2cClockBus(kClockPulses, bus);
            if (result == I2C_BUS_IDLE) result = I2cStopSequence(bus);
        }
    }
    return result;
}

int kalvexCore::I2cClockBus(int pulses, int bus)
{
    int result = I2C_BUS_NOT_IDLE;
    for (int p = 0; p < pulses && result == I2C_BUS_NOT_IDLE; ++p) {
        if (int st = I2cWriteRegister(I2C_REG_LINES, 4, bus)) return st;
        plat::Sleep(2);
        if (int st = I2cWriteRegister(I2C_REG_LINES, 0, bus)) return st;
        plat::Sleep(2);
        uint32_t v = 0;
        if (int st = I2cReadRegister(I2C_REG_LINES, &v, bus)) return st;
        for (int n = 0; !(v & 1) && n < kPulseReads; ++n)
            if (int st = I2cReadRegister(I2C_REG_LINES, &v, bus)) return st;
        if (!(v & 1)) result = I2C_LINE_STUCK_LOW;
        else if (v & 2) result = I2C_BUS_IDLE;
    }
    return result;
}

int kalvexCore::I2cStopSequence(int bus)
{
    uint32_t v = 0;
    if (int st = I2cReadRegister(I2C_REG_LINES, &v, bus)) return st;
    if (int st = I2cWriteRegister(I2C_REG_LINES, 0x30, bus)) return st;
    if ((v & 0x10) || !(v & 1)) return I2C_BUS_NOT_IDLE;
    for (uint8_t value : I2cStopPattern) {
        if (int st = I2cWriteRegister(I2C_REG_LINES, value, bus)) return st;
        plat::Sleep(2);
        uint32_t r = 0;
        if (int st = I2cReadRegister(I2C_REG_LINES, &r, bus)) return st;
        if ((r & 0x0F) != value) return I2C_BUS_NOT_IDLE;
    }
    return I2C_BUS_IDLE;
}
