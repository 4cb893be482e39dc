// A parallel NOR flash part behind the expander's flash window, one byte per bus cycle.
//
// Two command sets:
//   AMD:   unlock cycles (0x555, 0xAA), (0x2AA, 0x55), then 0xA0 program (next cycle is the
//          data), 0x80 + unlock + 0x30 at a sector (sector erase) or 0x10 at 0x555 (chip
//          erase), 0x90 autoselect (word 0 manufacturer, word 1 device, word 2 sector
//          protection); 0x98 at 0x55 enters the CFI query; 0xF0 anywhere returns to read
//          array. While an operation runs, every read returns status: DQ7 the complement
//          of the data's bit 7 (program) or 0 (erase), DQ6 toggling on each read, DQ5 set
//          once the operation has failed (then only 0xF0 brings the part back), DQ3 set
//          during erase, DQ2 toggling on reads in a sector being erased.
//   Intel: 0xFF read array, 0x90 read identifier, 0x98 CFI query, 0x70 read status, 0x50
//          clear status, 0x40/0x10 program (next cycle is the data), 0x20 + 0xD0 block
//          erase (the block of the confirm cycle's address); command addresses are don't
//          care. After a program or erase the part reads status: bit 7 ready, bit 5 erase
//          error, bit 4 program error (both for a bad command sequence), bit 3 Vpp low,
//          bit 1 block locked; error bits stay until 0x50.
// Addresses: spacing 1 is an x8 part (command addresses 0x555/0x2AA, query at 0x55, query
// and id data at byte n); spacing 2 is an x16 part in byte mode: every command, id and
// query address is doubled (0xAAA/0x555, 0xAA, data at byte 2n, byte 2n+1 the high byte).
// Programming only clears bits; erasing sets 0xFF. High address bits beyond the part are
// not decoded (the array repeats through the window).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "sim/Expander.h"

namespace sim {

enum class FlashCommandSet { Amd, Intel };

struct EraseBlockRegion {
    uint32_t blockSize;
    uint32_t blockCount;
};

// How long an operation stays busy: status reads that still show it running, and virtual
// milliseconds from its command (platform clock). Both must have passed.
struct FlashBusyTime {
    uint32_t polls = 0;
    uint32_t ms = 0;
};

struct NorFlashConfig {
    uint8_t manufacturerId = 0x01;
    uint16_t deviceId = 0x49;
    FlashCommandSet commandSet = FlashCommandSet::Amd;
    std::vector<EraseBlockRegion> regions;   // in address order
    unsigned spacing = 2;                    // 1 (x8) or 2 (x16 in byte mode)
    bool cfi = true;                         // answers the CFI query
    uint16_t cfiPrimaryCommandSet = 0;       // 0: 2 for AMD, 1 for Intel
    FlashBusyTime program{1, 0};
    FlashBusyTime sectorErase{2, 0};
    FlashBusyTime chipErase{3, 0};

    uint32_t Size() const;

    // 2 MB, AMD, x16 in byte mode, CFI: 16 KB, 2 x 8 KB, 32 KB, 31 x 64 KB.
    static NorFlashConfig AmdBottomBoot2MB();
    // 2 MB, Intel (0x89/0xAA), x8, CFI: 32 x 64 KB.
    static NorFlashConfig Intel2MB();
};

struct FlashWrite {
    uint32_t offset;
    uint8_t value;
};

struct FlashOperation {
    enum Kind { Program, SectorErase, ChipErase } kind;
    uint32_t offset;   // byte (program) or sector start (erase); 0 for chip erase
    uint8_t value;     // programmed byte
    bool failed;
};

enum class FlashFault { None, Fail, NeverFinish };

class NorFlash : public BusDevice {
public:
    static constexpr size_t kMaxRecorded = 1u << 22;

    explicit NorFlash(NorFlashConfig config = NorFlashConfig::AmdBottomBoot2MB());

    // The bus side: a byte access is one flash bus cycle; a dword access is four cycles at
    // offset .. offset+3, least significant byte first.
    bool Read(uint32_t offset, unsigned size, uint32_t& value) override;
    bool Write(uint32_t offset, unsigned size, uint32_t value) override;

    const NorFlashConfig& Config() const { return config_; }
    uint32_t Size() const { return size_; }
    unsigned SectorCount() const { return static_cast<unsigned>(sectors_.size()); }
    uint32_t SectorStart(uint32_t offset) const;
    uint32_t SectorSize(uint32_t offset) const;

    // The array itself, without command decoding.
    uint8_t At(uint32_t offset) const;
    std::vector<uint8_t> Contents(uint32_t offset, uint32_t count) const;
    void Load(uint32_t offset, const std::vector<uint8_t>& bytes);
    void EraseAll();

    // True when the part is in read-array mode with nothing running.
    bool InReadArray() const;

    // Switches.
    // offset -1: every byte (program) / every sector (erase); else only that byte / the
    // sector holding it (a chip erase fails when any sector would).
    void SetProgramFault(FlashFault fault, int64_t offset = -1);
    void SetEraseFault(FlashFault fault, int64_t offset = -1);
    void SetStuckByte(uint32_t offset, int value);     // array reads give value; -1 frees
    void SetZeroToOneFails(bool on);   // programming a 0 bit to 1 fails instead of keeping 0
    void SetVppLow(bool on);           // Intel: program and erase end at once with bit 3
    // Intel: bit 1 for that block. AMD: the sector is protected; a sector erase or a program
    // in it shows the part at work for a moment and changes nothing, a chip erase leaves it.
    void SetBlockLocked(uint32_t offset, bool locked);
    void PatchCfi(uint8_t address, uint8_t value);       // query byte at query address
    void SetBusyTime(FlashBusyTime program, FlashBusyTime sectorErase, FlashBusyTime chipErase);

    // What was done, oldest first (the last kMaxRecorded writes).
    std::vector<FlashWrite> Writes() const;
    std::vector<FlashOperation> Operations() const;
    uint64_t StatusReads() const;
    void ClearRecord();

private:
    enum class Mode {
        ReadArray, Unlock1, Unlock2, EraseSetup, EraseUnlock1, EraseUnlock2, ProgramSetup,
        Autoselect, Query, IntelId, IntelStatus, IntelProgramSetup, IntelEraseSetup
    };
    struct Busy {
        bool active = false;
        FlashOperation::Kind kind = FlashOperation::Program;
        uint32_t offset = 0;       // byte or sector start
        uint32_t length = 0;       // erase range
        uint8_t data = 0;
        uint32_t pollsLeft = 0;
        uint64_t until = 0;
        FlashFault fault = FlashFault::None;
        bool timedOut = false;     // AMD: DQ5 shown
        bool protectedOnly = false;   // AMD: on protected sectors alone, changes nothing
    };

    uint8_t ReadCycle(uint32_t offset);
    void WriteCycle(uint32_t offset, uint8_t value);
    void WriteAmd(uint32_t offset, uint8_t value);
    void WriteIntel(uint32_t offset, uint8_t value);
    uint8_t ArrayRead(uint32_t offset) const;
    uint8_t IdRead(uint32_t offset) const;
    uint8_t QueryRead(uint32_t offset) const;
    uint32_t CommandAddress(uint32_t offset) const;
    uint8_t AmdStatus(uint32_t offset);
    uint8_t IntelStatusRead();
    bool BusyElapsed();
    void EndIfTimeIsUp();
    void Start(FlashOperation::Kind kind, uint32_t offset, uint32_t length, uint8_t data);
    FlashFault FaultFor(FlashOperation::Kind kind, uint32_t offset, uint32_t length, uint8_t data) const;
    void Complete();
    void BuildCfi();

    NorFlashConfig config_;
    uint32_t size_ = 0;
    std::vector<uint8_t> array_;
    std::vector<std::pair<uint32_t, uint32_t>> sectors_;   // start, size
    std::vector<uint8_t> cfi_;                             // by query address
    mutable std::mutex mutex_;

    Mode mode_ = Mode::ReadArray;
    Busy busy_;
    uint8_t toggle6_ = 0, toggle2_ = 0;
    uint8_t intelStatus_ = 0x80;

    FlashFault programFault_ = FlashFault::None, eraseFault_ = FlashFault::None;
    int64_t programFaultAt_ = -1, eraseFaultAt_ = -1;
    std::map<uint32_t, uint8_t> stuck_;
    std::set<uint32_t> locked_;   // sector starts
    bool zeroToOneFails_ = false, vppLow_ = false;

    std::deque<FlashWrite> writes_;
    std::vector<FlashOperation> operations_;
    uint64_t statusReads_ = 0;
};

}  // namespace sim
