// A link whose reads answer from a script and whose accesses are recorded.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "src/device/CIOConnection.h"

class ScriptedLink : public CIOConnection {
public:
    struct Access {
        char kind;        // 'r' dword read, 'w' dword write, 'b' byte read, 'B' byte write
        uint32_t address;
        uint32_t value;
    };
    void SetAdapterHandle(const uint32_t*) override {}
    void SetSasAddress(const uint8_t*) override {}
    int ReadDword(uint32_t a, uint32_t* v) override {
        auto [status, value] = Next();
        accesses.push_back({'r', a, value});
        if (status == 0) *v = value;
        return status;
    }
    int WriteDword(uint32_t a, uint32_t v) override {
        accesses.push_back({'w', a, v});
        return writeStatus;
    }
    int ReadByte(uint32_t a, uint8_t* v) override {
        auto [status, value] = Next();
        accesses.push_back({'b', a, value});
        if (status == 0) *v = static_cast<uint8_t>(value);
        return status;
    }
    int WriteByte(uint32_t a, uint8_t v) override {
        accesses.push_back({'B', a, v});
        return writeStatus;
    }
    int Open() override { ++opens; return openStatus; }
    void Close() override { ++closes; }

    // Read answers, oldest first: (status, value); when empty, reads give (0, fallback).
    std::deque<std::pair<int, uint32_t>> reads;
    uint32_t fallback = 0;
    int writeStatus = 0;
    int openStatus = 0;
    std::vector<Access> accesses;
    int opens = 0;
    int closes = 0;

private:
    std::pair<int, uint32_t> Next() {
        if (reads.empty()) return {0, fallback};
        auto r = reads.front();
        reads.pop_front();
        return r;
    }
};
