/*
 * Simulates a serial EEPROM and builds its default contents. A transaction is Start, then
 * WriteByte or ReadByte calls, then Stop or Abandon. A write sends two offset bytes and then data,
 * which is buffered per page and committed only at Stop. A committed write can make the chip
 * refuse Starts for a number of attempts or until a clock deadline. Stuck bytes change only what
 * ReadByte returns. The default image is a boot record with its checksum, followed by an
 * option-record stream with its own checksum.
 */
#include "sim/SeepromChip.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace sim {

namespace {

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// Pads with spaces and truncates the text to width, without adding a NUL.
void PutText(std::vector<uint8_t>& b, size_t at, const char* text, size_t width) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(i < n ? text[i] : ' ');
}

// The result makes the bytes plus the checksum sum to 0 modulo 256. For example, a sum of 0x1F3
// gives 0x100 - 0xF3 = 0x0D; a low byte of 0 gives 0.
uint8_t TwosComplementOfSum(const uint8_t* p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

}  // namespace

// The low 7 bits select a 64-byte slot; for example, vector 0x83 gives 3 × 64 = 192.
uint32_t SeepromImageBase(uint8_t vector) { return static_cast<uint32_t>(vector & 0x7F) * 64; }

std::vector<uint8_t> DefaultBootRecord(uint8_t istwiAddress) {
    std::vector<uint8_t> r(kBootRecordSize, 0);
    PutText(r, 0, "Tolm", 4);
    PutBe32(r, 4, 0x51234560);                                   // SAS address
    PutBe32(r, 8, 0x00A0003F + (static_cast<uint32_t>(istwiAddress & 3) << 8));
    PutBe32(r, 16, 0x01000000);                                  // SAS-1.1 format bit
    PutText(r, 20, "SIMBENCH", 8);
    PutText(r, 28, "TOLM EXPANDER", 16);
    PutText(r, 44, "0100", 4);
    PutBe32(r, 64, 0x51234560);                                  // enclosure logical id
    PutBe32(r, 68, 0x00A00000);
    PutBe32(r, 80, 0x000A0201);                                  // spin-up control
    PutBe32(r, 84, 0xFFFFFFFF);                                  // phys 0-31 enabled
    PutBe32(r, 88, 0x0000000F);                                  // phys 32-35
    PutBe32(r, 116, 0x00010001);                                 // connector
    PutBe32(r, 120, 0x400000FC);                                 // phy configuration words
    PutBe32(r, 124, 0x0000A000);
    PutBe32(r, 128, 0x00002C00);
    PutBe32(r, 132, 0x00002800);
    PutBe32(r, 144, 0xFFFFFFFF);                                 // table routing
    PutBe32(r, 148, 0x0000000F);
    PutBe32(r, 152, 0x00320004);                                 // SGPIO
    r[156] = 0x40;                                               // route group 0: 1024 entries from 0
    r[157] = 0x00;
    PutBe32(r, kBootControlOffset, kBootControlOptRecordPresent);
    // The checksum covers every byte before its own offset.
    r[kBootRecordChecksumOffset] = TwosComplementOfSum(r.data(), kBootRecordChecksumOffset);
    return r;
}

std::vector<uint8_t> DefaultOptionRecordStream() {
    return {
        0x5C, 0x00, 0x10,                                       // 1 SET_ADDRESS 0xC0010000
        0xA1, 0x0F, 0x48, 0xFF, 0xFF, 0xFF, 0xFF,               // 2 WR_DWORD +0x148
        0xF1, 0x02, 0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x0F,   // 3 WR_BLOCK +0x148, 2 words
        0x1C, 0x00, 0x40,                                       // 0 SET_ADDRESS 0xC0040000
        0x63, 0x0F, 0x34, 0x00, 0x00, 0x00, 0x00,               // 1 WR_DWORD +0x334
    };
}

std::vector<uint8_t> DefaultSeepromImage(uint8_t istwiAddress) {
    std::vector<uint8_t> image = DefaultBootRecord(istwiAddress);
    const std::vector<uint8_t> stream = DefaultOptionRecordStream();
    image.insert(image.end(), stream.begin(), stream.end());
    // A zero byte follows the stream and then the stream's checksum. The zero byte does not change
    // the sum.
    image.push_back(0x00);
    image.push_back(TwosComplementOfSum(stream.data(), stream.size()));
    return image;
}

SeepromChip::SeepromChip() : SeepromChip(Options{}) {}

SeepromChip::SeepromChip(Options options) : options_(options), memory_(kSeepromSize, 0xFF) {}

// Each refused Start uses up one NAK. A busyUntil_ of 0 means no timed busy period.
bool SeepromChip::BusyNow() {
    if (busy_) return true;
    if (naksLeft_ > 0) {
        --naksLeft_;
        return true;
    }
    return busyUntil_ != 0 && plat::CurrentClock().NowMs() < busyUntil_;
}

bool SeepromChip::Start(bool read) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BusyNow()) return false;
    page_.clear();
    dataCount_ = 0;
    state_ = read ? State::Reading : State::OffsetHigh;
    return true;
}

bool SeepromChip::WriteByte(uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (state_) {
    case State::OffsetHigh:
        // Masking keeps the high offset byte inside the chip.
        newPointer_ = (static_cast<uint32_t>(value) << 8) & (kSeepromSize - 1);
        state_ = State::OffsetLow;
        return true;
    case State::OffsetLow:
        pointer_ = newPointer_ | value;
        state_ = State::Data;
        return true;
    case State::Data: {
        // Data wraps within the current page; bytes past the page end return to its start instead
        // of spilling into the next page.
        const uint32_t at = (pointer_ & ~(kSeepromPageSize - 1)) | ((pointer_ + dataCount_) & (kSeepromPageSize - 1));
        page_[at] = value;
        lastWritten_ = at;
        ++dataCount_;
        return true;
    }
    default: return false;
    }
}

uint8_t SeepromChip::ReadByte() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stuck_.find(pointer_);
    // Stuck bytes are seen only here; Contents and At return the stored memory.
    const uint8_t v = it != stuck_.end() ? it->second : memory_[pointer_];
    pointer_ = (pointer_ + 1) % kSeepromSize;
    return v;
}

void SeepromChip::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a Stop after at least one data byte commits and starts the write cycle. A read or an
    // offset-only write just returns to Idle.
    if (state_ == State::Data && !page_.empty()) {
        for (const auto& [at, v] : page_) memory_[at] = v;
        // The pointer ends up after the last byte written, wrapping within its page the same way
        // the writes did.
        pointer_ = (lastWritten_ & ~(kSeepromPageSize - 1)) | ((lastWritten_ + 1) & (kSeepromPageSize - 1));
        ++pageWrites_;
        // NAK counting and the timed busy period are set together. Either one can keep Start
        // failing, and a write cycle of 0 ms clears any earlier deadline.
        naksLeft_ = options_.writeCycleNaks;
        busyUntil_ = options_.writeCycleMs != 0 ? plat::CurrentClock().NowMs() + options_.writeCycleMs : 0;
    }
    page_.clear();
    state_ = State::Idle;
}

void SeepromChip::Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    page_.clear();
    state_ = State::Idle;
}

std::vector<uint8_t> SeepromChip::Contents(uint32_t offset, uint32_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = memory_[(offset + i) % kSeepromSize];
    return out;
}

uint8_t SeepromChip::At(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_[offset % kSeepromSize];
}

void SeepromChip::Load(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < bytes.size(); ++i) memory_[(offset + i) % kSeepromSize] = bytes[i];
}

void SeepromChip::Fill(uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(memory_.begin(), memory_.end(), value);
}

void SeepromChip::LoadDefaultContents() {
    Fill(0xFF);
    Load(0, {kSeepromDefaultVectors.begin(), kSeepromDefaultVectors.end()});
    // Each of the first four vectors gets an image built for the address of the same index. Fill
    // and each Load take the lock separately, so the whole sequence is not atomic.
    for (uint8_t a = 0; a < 4; ++a) Load(SeepromImageBase(kSeepromDefaultVectors[a]), DefaultSeepromImage(a));
}

void SeepromChip::SetStuckByte(uint32_t offset, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative value removes the stuck byte; offsets wrap into the chip's size.
    if (value < 0) stuck_.erase(offset % kSeepromSize);
    else stuck_[offset % kSeepromSize] = static_cast<uint8_t>(value);
}

void SeepromChip::SetBusy(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = on;
}

uint32_t SeepromChip::AddressPointer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pointer_;
}

unsigned SeepromChip::PageWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pageWrites_;
}

}  // namespace sim
