// A heap shaped like the Windows process-heap calls: allocation with optional zero fill,
// the exact size of a live block, and release. Blocks carry their requested size, so
// HeapSize answers exactly what was asked for. Tests can make allocations (or the
// process-heap query itself) fail, and count what is live.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

using HeapHandle = struct HeapObject*;

inline constexpr uint32_t HEAP_ZERO_MEMORY = 0x00000008;
// HeapSize's answer for a block it does not know.
inline constexpr size_t HEAP_SIZE_FAILED = static_cast<size_t>(-1);

// The process heap; nullptr when a test made the query fail.
HeapHandle GetProcessHeap();
// nullptr on failure (no memory, injected failure, null heap).
void* HeapAlloc(HeapHandle heap, uint32_t flags, size_t size);
// The requested size of a live block; HEAP_SIZE_FAILED for null or a block not live.
size_t HeapSize(HeapHandle heap, uint32_t flags, const void* block);
// false for a block that is not live; freeing null succeeds and does nothing.
bool HeapFree(HeapHandle heap, uint32_t flags, void* block);

// ---- tests ----
// Fails the (skip + 1)-th next allocation; with count > 1 also the count - 1 after it.
void FailHeapAllocation(unsigned skip = 0, unsigned count = 1);
// Fails every allocation from now on (until ClearHeapFailures).
void FailAllHeapAllocations();
void ClearHeapFailures();
// Makes GetProcessHeap answer nullptr while on.
void SetProcessHeapUnavailable(bool unavailable);

size_t HeapBlocksInUse();      // live blocks
size_t HeapBytesInUse();       // sum of their requested sizes
uint64_t HeapAllocationCount();   // allocations attempted since start (failed ones too)

}  // namespace plat
