/*
 * Backs the process-heap calls with malloc and free behind one process-wide state guarded by a
 * single mutex. A static object is the only handle the calls accept. A map from each live block to
 * its requested size lets HeapSize and HeapFree recognise blocks and keeps the block and byte
 * totals. Each allocation call bumps an attempt counter before any check, and the test calls set
 * the failure window against that counter.
 */
#include "platform/Heap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace plat {

struct HeapObject {
    int unused = 0;
};

namespace {

HeapObject g_processHeap;

struct HeapState {
    std::mutex mutex;
    std::unordered_map<void*, size_t> live;
    size_t bytes = 0;
    uint64_t attempts = 0;
    uint64_t failFrom = 0;    // attempt numbers [failFrom, failTo) fail; 0 none
    uint64_t failTo = 0;
    bool failAll = false;
    bool unavailable = false;
};

HeapState& State() {
    static HeapState state;
    return state;
}

}  // namespace

HeapHandle GetProcessHeap() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.unavailable ? nullptr : &g_processHeap;
}

void* HeapAlloc(HeapHandle heap, uint32_t flags, size_t size) {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    // Counted before the handle and failure checks, so rejected and failing calls also advance the
    // number that FailHeapAllocation's window refers to.
    const uint64_t attempt = ++s.attempts;
    if (heap != &g_processHeap) return nullptr;
    if (s.failAll || (s.failFrom != 0 && attempt >= s.failFrom && attempt < s.failTo)) return nullptr;
    // A zero-size request still gets a distinct one-byte block so it can be keyed in the map, but
    // its recorded size stays 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    if (flags & HEAP_ZERO_MEMORY) std::memset(block, 0, size);
    s.live.emplace(block, size);
    s.bytes += size;
    return block;
}

size_t HeapSize(HeapHandle heap, uint32_t flags, const void* block) {
    (void)flags;
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (heap != &g_processHeap || block == nullptr) return HEAP_SIZE_FAILED;
    auto it = s.live.find(const_cast<void*>(block));
    return it == s.live.end() ? HEAP_SIZE_FAILED : it->second;
}

bool HeapFree(HeapHandle heap, uint32_t flags, void* block) {
    (void)flags;
    if (block == nullptr) return true;
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (heap != &g_processHeap) return false;
    auto it = s.live.find(block);
    // A block not in the map is neither freed nor uncounted.
    if (it == s.live.end()) return false;
    s.bytes -= it->second;
    s.live.erase(it);
    std::free(block);
    return true;
}

void FailHeapAllocation(unsigned skip, unsigned count) {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    // With 10 attempts so far, skip 2 and count 3, failFrom is 13 and failTo 16, so attempts 13,
    // 14 and 15 fail.
    s.failFrom = s.attempts + 1 + skip;
    s.failTo = s.failFrom + count;
}

void FailAllHeapAllocations() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    s.failAll = true;
}

void ClearHeapFailures() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    s.failAll = false;
    s.failFrom = s.failTo = 0;
    // This also lifts SetProcessHeapUnavailable.
    s.unavailable = false;
}

void SetProcessHeapUnavailable(bool unavailable) {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    s.unavailable = unavailable;
}

size_t HeapBlocksInUse() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.live.size();
}

size_t HeapBytesInUse() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.bytes;
}

uint64_t HeapAllocationCount() {
    HeapState& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.attempts;
}

}  // namespace plat
