/*
 * Simulates a bank of PHY registers plus a configuration block and a broadcast block, all held as
 * 32-bit words in one shared State. Three Block adapters map these as bus devices onto the
 * expander, and each forwards its accesses to State::Access with its own Kind. The host-side
 * methods on PhyRegisters read and set the same words directly under the same mutex. When a PHY's
 * test pattern register is started, the error counts injected for that PHY are added to its
 * counters.
 */
#include "sim/PhyRegisters.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace sim {

namespace {
// Number of 32-bit words in one PHY's register block; a PHY's words start at phy * kBlockWords in
// phyWords_.
constexpr unsigned kBlockWords = kPhyRegsStride / 4;
// The PHY count field occupies bits 16 to 23 of the kConfigPhyCount word.
constexpr uint32_t kPhyCountMask = 0x00FF0000;
enum class Kind { Config, Broadcast, Phys };
}  // namespace

struct PhyRegisters::State {
    State() : configWords_(kConfigRegsSize / 4, 0), broadcastWords_(kBlockWords, 0), phyWords_(kPhyCount * kBlockWords, 0) {
        // This seeds the count field before PowerOn, which keeps only the masked bits of that word
        // and clears the rest.
        configWords_[kConfigPhyCount] = static_cast<uint32_t>(kPhyCount + 2) << 16;
        PowerOn();
    }
    // Zeroes every register but keeps the PHY count field, then enables 36 PHYs: all 32 bits of
    // Enable0 and the low 4 bits of Enable1.
    void PowerOn() {
        const uint32_t phyCount = configWords_[kConfigPhyCount] & kPhyCountMask;
        std::fill(configWords_.begin(), configWords_.end(), 0u);
        std::fill(broadcastWords_.begin(), broadcastWords_.end(), 0u);
        std::fill(phyWords_.begin(), phyWords_.end(), 0u);
        configWords_[kConfigPhyEnable0] = 0xFFFFFFFF;
        configWords_[kConfigPhyEnable1] = 0x0000000F;
        configWords_[kConfigPhyCount] = phyCount;
    }
    bool Access(Kind kind, bool write, uint32_t offset, unsigned size, uint32_t& value);
    void WritePhyWord(unsigned phy, unsigned index, uint32_t value);
    bool PhyEnabled(unsigned phy) const;

    mutable std::mutex mutex_;
    std::vector<uint32_t> configWords_;
    std::vector<uint32_t> broadcastWords_;
    std::vector<uint32_t> phyWords_;   // 36 * 256
    // Counts added to a PHY's counters each time its test pattern starts; they persist until
    // ClearInjectedErrors.
    std::array<PhyTestErrors, kPhyCount> injected_{};
    unsigned broadcastWrites_ = 0;
};

// Bus-side window onto the shared State; the three Blocks differ only in Kind, which selects the
// word vector and the range check in Access.
class PhyRegisters::Block : public BusDevice {
public:
    Block(std::shared_ptr<State> state, Kind kind) : state_(std::move(state)), kind_(kind) {}
    bool Read(uint32_t offset, unsigned size, uint32_t& value) override {
        return state_->Access(kind_, false, offset, size, value);
    }
    bool Write(uint32_t offset, unsigned size, uint32_t value) override {
        return state_->Access(kind_, true, offset, size, value);
    }

private:
    std::shared_ptr<State> state_;
    Kind kind_;
};

PhyRegisters::PhyRegisters() : state_(std::make_shared<State>()) {
    config_ = std::make_shared<Block>(state_, Kind::Config);
    broadcast_ = std::make_shared<Block>(state_, Kind::Broadcast);
    phys_ = std::make_shared<Block>(state_, Kind::Phys);
}

void PhyRegisters::MapOnto(Expander& expander) {
    expander.Map(kConfigRegsBase, kConfigRegsSize, config_);
    expander.Map(kPhyBroadcastBase, kPhyRegsStride, broadcast_);
    expander.Map(kPhyRegsBase, kPhyCount * kPhyRegsStride, phys_);
}

void PhyRegisters::PowerOn() {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    state_->PowerOn();
}

uint32_t PhyRegisters::Config(unsigned index) const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return index < state_->configWords_.size() ? state_->configWords_[index] : 0;
}

void PhyRegisters::SetConfig(unsigned index, uint32_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    if (index < state_->configWords_.size()) state_->configWords_[index] = value;
}

// Host-side setter for the count field; bus writes cannot change these bits.
void PhyRegisters::SetPhyCountField(uint8_t raw) {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    state_->configWords_[kConfigPhyCount] = (state_->configWords_[kConfigPhyCount] & ~kPhyCountMask) | (static_cast<uint32_t>(raw) << 16);
}

uint32_t PhyRegisters::Phy(unsigned phy, uint32_t offset) const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    if (phy >= kPhyCount || offset >= kPhyRegsStride) return 0;
    return state_->phyWords_[phy * kBlockWords + offset / 4];
}

// Stores directly, bypassing WritePhyWord, so writing the test pattern register here never adds
// injected errors.
void PhyRegisters::SetPhy(unsigned phy, uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    if (phy >= kPhyCount || offset >= kPhyRegsStride) return;
    state_->phyWords_[phy * kBlockWords + offset / 4] = value;
}

uint32_t PhyRegisters::Broadcast(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return offset < kPhyRegsStride ? state_->broadcastWords_[offset / 4] : 0;
}

unsigned PhyRegisters::BroadcastWrites() const {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    return state_->broadcastWrites_;
}

void PhyRegisters::InjectTestErrors(unsigned phy, PhyTestErrors errors) {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    if (phy < kPhyCount) state_->injected_[phy] = errors;
}

void PhyRegisters::ClearInjectedErrors() {
    std::lock_guard<std::mutex> lock(state_->mutex_);
    state_->injected_.fill(PhyTestErrors{});
}

// PHYs 0 to 31 map to bits of Enable0, and PHY 32 and up map to bits of Enable1 starting at bit 0.
// Callers must already hold mutex_.
bool PhyRegisters::State::PhyEnabled(unsigned phy) const {
    return phy < 32 ? (configWords_[kConfigPhyEnable0] >> phy) & 1 : (configWords_[kConfigPhyEnable1] >> (phy - 32)) & 1;
}

void PhyRegisters::State::WritePhyWord(unsigned phy, unsigned index, uint32_t value) {
    uint32_t& word = phyWords_[phy * kBlockWords + index];
    // Only a change from zero to nonzero counts as a start, so the pattern register must be
    // written to 0 before injected errors are added again.
    const bool starts = index == kPhyTestPatternReg / 4 && word == 0 && value != 0;
    word = value;
    if (starts && PhyEnabled(phy)) {
        const PhyTestErrors& e = injected_[phy];
        // The counters grow with += and are not reset, so each start adds the injected amounts
        // once more.
        phyWords_[phy * kBlockWords + kPhyInvDwordCnt / 4] += e.invDword;
        phyWords_[phy * kBlockWords + kPhyDispErrorCnt / 4] += e.dispError;
        phyWords_[phy * kBlockWords + kPhyLossOfSyncCnt / 4] += e.lossOfSync;
    }
}

// A size of 1 addresses one byte lane of the word. Any other size covers the whole word, and the
// offset's low two bits are ignored for the word index.
bool PhyRegisters::State::Access(Kind kind, bool write, uint32_t offset, unsigned size, uint32_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: a byte write of 0xAB at offset 6 gives shift 16 and mask 0x00FF0000, so word 1
    // becomes (old & 0xFF00FFFF) | 0x00AB0000.
    const unsigned shift = size == 1 ? 8 * (offset & 3) : 0;
    const uint32_t mask = size == 1 ? 0xFFu << shift : 0xFFFFFFFFu;
    auto merge = [&](uint32_t old) { return (old & ~mask) | ((value << shift) & mask); };

    uint32_t* word = nullptr;
    unsigned phy = 0, index = 0;
    switch (kind) {
    case Kind::Config:
        if (offset >= kConfigRegsSize) return false;
        word = &configWords_[offset / 4];
        break;
    case Kind::Broadcast:
        if (offset >= kPhyRegsStride) return false;
        word = &broadcastWords_[offset / 4];
        break;
    case Kind::Phys:
        if (offset >= kPhyCount * kPhyRegsStride) return false;
        phy = offset / kPhyRegsStride;
        index = (offset % kPhyRegsStride) / 4;
        word = &phyWords_[phy * kBlockWords + index];
        break;
    }
    if (!write) {
        value = (*word & mask) >> shift;
        return true;
    }
    switch (kind) {
    case Kind::Config:
        // The count field is read-only from the bus: the old bits 16 to 23 are put back after the
        // merge.
        if (offset / 4 == kConfigPhyCount) *word = (merge(*word) & ~kPhyCountMask) | (*word & kPhyCountMask);
        else *word = merge(*word);
        break;
    case Kind::Broadcast:
        *word = merge(*word);
        ++broadcastWrites_;
        // The broadcast value is merged into each PHY's own word, enabled or not, through
        // WritePhyWord. A broadcast write to the test pattern register therefore starts every PHY
        // whose register was 0.
        for (unsigned p = 0; p < kPhyCount; ++p)
            WritePhyWord(p, offset / 4, (phyWords_[p * kBlockWords + offset / 4] & ~mask) | ((value << shift) & mask));
        break;
    case Kind::Phys: WritePhyWord(phy, index, merge(*word)); break;
    }
    return true;
}

}  // namespace sim
