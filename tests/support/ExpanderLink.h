// A test link straight onto a simulated expander's bus, for device operations that do not
// care which link carries them. Counts accesses and can fail the k-th one.
#pragma once
#include <cstdint>

#include "sim/Expander.h"
#include "src/device/CIOConnection.h"

class ExpanderLink : public CIOConnection {
public:
    explicit ExpanderLink(sim::Expander& expander) : expander_(expander) {}
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override { return Step() || !expander_.Read32(a, *v); }
    int WriteDword(uint32_t a, uint32_t v) override { return Step() || !expander_.Write32(a, v); }
    int ReadByte(uint32_t a, uint8_t* v) override { return Step() || !expander_.Read8(a, *v); }
    int WriteByte(uint32_t a, uint8_t v) override { return Step() || !expander_.Write8(a, v); }
    int Open() override { ++opens; return 0; }
    void Close() override { ++closes; }

    // 1-based index of the access that fails (0: none); failAllFrom makes every later one fail too.
    unsigned failAt = 0;
    bool failAllFrom = false;
    unsigned accesses = 0;
    int opens = 0;
    int closes = 0;

private:
    bool Step() {
        ++accesses;
        if (failAt == 0) return false;
        return failAllFrom ? accesses >= failAt : accesses == failAt;
    }
    sim::Expander& expander_;
};
