// Library context, ids, lists, tracked allocator and debug print.
#include <cstring>

#include "Fixture.h"

using namespace nxtest;

namespace {

// Walks index steps down the context's adapter list and returns that record's id. A list shorter
// than index + 1 gives 0 instead of a record id.
uint32_t IdAt(uint32_t index) {
    nexolib::AdapterRecord* a = nexolib::Context()->adapters;
    for (uint32_t i = 0; a && i < index; ++i) a = a->next;
    return a ? a->head.id : 0;
}

// Asks for IO unit page 0 with no buffer and a length of 0, and uses only the status. An id that
// no longer names an adapter gives NEXOLIB_ADAPTER_NOT_FOUND. A listed one is answered from its
// scripted pages: NEXOLIB_OK below for adapters scripted with page {15, 0, 0x10}, and
// NEXOLIB_CONFIG_INVALID_PAGE for one with no pages.
int QueryIoUnit(uint32_t id) {
    uint32_t length = 0;
    return NexoLibConfigGetSasIOUnitPage0(&id, nullptr, &length, 0);
}

}  // namespace

// Values 0 to 7 come back unchanged and anything larger becomes 1, not 7: 8 gives 1 and 0xFFFFFFFF
// gives 1. A null pointer is refused with NEXOLIB_FAILED.
TEST(NexoLibFacts, ClampsValuesAboveSeven) {
    struct Case { uint32_t in, out; } cases[] = {{8, 1}, {7, 7}, {0, 0}, {1, 1}, {0xFFFFFFFFu, 1}};
    for (auto c : cases) {
        uint32_t v = c.in;
        EXPECT_EQ(NexoLibFacts(&v), NEXOLIB_OK);
        EXPECT_EQ(v, c.out) << c.in;
    }
    EXPECT_EQ(NexoLibFacts(nullptr), NEXOLIB_FAILED);
}

class ContextTest : public LibTest {};

// Both adapters get the adapter kind byte 0x01 above a 24-bit counter part, and the counter parts
// differ. A second discovery drops the first ids, so both return NEXOLIB_ADAPTER_NOT_FOUND. The
// new ids come out above first1, so the counter keeps running across discoveries in one context
// instead of restarting.
TEST_F(ContextTest, RediscoveryRetiresOldIdsAndContinuesTheCounter) {
    auto& a = AddAdapter();
    a.pages[{15, 0, 0x10}] = PatternPage(16);
    AddAdapter().pages[{15, 0, 0x10}] = PatternPage(16);
    ASSERT_EQ(Discover(), 2u);
    const uint32_t first0 = IdAt(0), first1 = IdAt(1);
    EXPECT_EQ(first0 >> 24, 0x01u);
    EXPECT_EQ(first1 >> 24, 0x01u);
    EXPECT_NE(first0 & 0xFFFFFF, first1 & 0xFFFFFF);
    EXPECT_EQ(QueryIoUnit(first0), NEXOLIB_OK);

    ASSERT_EQ(Discover(), 2u);
    EXPECT_EQ(QueryIoUnit(first0), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_EQ(QueryIoUnit(first1), NEXOLIB_ADAPTER_NOT_FOUND);
    EXPECT_GT(IdAt(0), first1);
    EXPECT_GT(IdAt(1), IdAt(0));
    EXPECT_EQ(QueryIoUnit(IdAt(1)), NEXOLIB_OK);
}

// NexoLibInit runs once before measuring so the baselines already include a fresh context. After
// discovery the tracked total rises. A second NexoLibInit must then bring the tracked total, heap
// blocks and device info sets back to those baselines, leave no device handle open and make the
// old id unknown.
TEST_F(ContextTest, ReinitialisationReleasesEverythingAndRestartsIds) {
    AddAdapter();
    AddAdapter();
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    const int64_t baseTotal = nexolib::TrackedTotal();
    const size_t baseBlocks = plat::HeapBlocksInUse();
    const size_t baseSets = plat::OpenDeviceInfoSetCount();

    ASSERT_EQ(Discover(), 2u);
    const uint32_t old = IdAt(0);
    // 0x01000001 is the adapter kind byte 0x01 with counter part 1, the first id of a fresh
    // context.
    EXPECT_EQ(old, 0x01000001u);
    EXPECT_GT(nexolib::TrackedTotal(), baseTotal);
    EXPECT_EQ(plat::OpenDeviceInfoSetCount(), baseSets + 1);   // the adapter set stays open

    // Reinitialising over a populated context is what releases the discovered records and the
    // adapter set counted above.
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    EXPECT_EQ(nexolib::TrackedTotal(), baseTotal);
    EXPECT_EQ(plat::HeapBlocksInUse(), baseBlocks);
    EXPECT_EQ(plat::OpenDeviceInfoSetCount(), baseSets);
    EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
    EXPECT_EQ(QueryIoUnit(old), NEXOLIB_ADAPTER_NOT_FOUND);
    ASSERT_EQ(Discover(), 2u);
    EXPECT_EQ(IdAt(0), 0x01000001u);   // a new context counts from 1 again
}

// With the process heap unavailable NexoLibInit fails with NEXOLIB_NO_MEMORY and the earlier
// context stays, so the adapter from the earlier discovery keeps its id. The heap is made
// available again before the query so the query itself is unaffected.
TEST_F(ContextTest, NoProcessHeapGivesNoMemoryAndKeepsTheContext) {
    AddAdapter();
    ASSERT_EQ(Discover(), 1u);
    plat::SetProcessHeapUnavailable(true);
    EXPECT_EQ(NexoLibInit(), NEXOLIB_NO_MEMORY);
    plat::SetProcessHeapUnavailable(false);
    EXPECT_EQ(QueryIoUnit(IdAt(0)), NEXOLIB_CONFIG_INVALID_PAGE);   // still answered by the adapter
}

// Builds one object of each kind under a single adapter. The top byte of each id gives the kind:
// device 0x02, device without interface 0x04, RAID volume 0x10, RAID physical disk 0x08. The low
// 24 bits of all six ids, the adapter's included, differ, so no two objects share a counter part.
TEST_F(ContextTest, ObjectsOfEachKindCarryTheirKindByteAndDistinctIds) {
    AddAdapter();
    ASSERT_EQ(Discover(), 1u);
    const uint32_t adapterId = IdAt(0);
    nexolib::DeviceRecord* dev = nullptr;
    nexolib::DeviceRecord* bare = nullptr;
    nexolib::RaidVolumeRecord* vol = nullptr;
    nexolib::RaidPhysDiskRecord* disk = nullptr;
    nexolib::RaidPhysDiskRecord* spare = nullptr;
    ASSERT_EQ(nexolib::AddDevice(adapterId, &dev), NEXOLIB_OK);
    // The last three numbers, 1, 2 and 3, are the address that FindDeviceByAddress matches below.
    // Changing one of them to 1, 2, 4 gives NEXOLIB_ADDRESS_NOT_FOUND.
    nexolib::AssignObjectId(dev->head, nexolib::kKindDevice, 0, 1, 2, 3);
    ASSERT_EQ(nexolib::AddDevice(adapterId, &bare), NEXOLIB_OK);
    nexolib::AssignObjectId(bare->head, nexolib::kKindDeviceNoInterface, 0, 0, 5, 0);
    ASSERT_EQ(nexolib::AddRaidVolume(adapterId, &vol), NEXOLIB_OK);
    nexolib::AssignObjectId(vol->head, nexolib::kKindRaidVolume, 0, 0, 7, 0);
    ASSERT_EQ(nexolib::AddRaidPhysDisk(vol, &disk), NEXOLIB_OK);
    nexolib::AssignObjectId(disk->head, nexolib::kKindRaidPhysDisk, 0, 0, 9, 0);
    ASSERT_EQ(nexolib::AddHotSpare(adapterId, &spare), NEXOLIB_OK);
    // The hot spare is added under the adapter rather than a volume, so FindRaidPhysDiskById below
    // does not find it even though it has the physical disk kind.
    nexolib::AssignObjectId(spare->head, nexolib::kKindRaidPhysDisk, 0, 0, 10, 0);

    EXPECT_EQ(dev->head.id >> 24, 0x02u);
    EXPECT_EQ(bare->head.id >> 24, 0x04u);
    EXPECT_EQ(vol->head.id >> 24, 0x10u);
    EXPECT_EQ(disk->head.id >> 24, 0x08u);
    EXPECT_EQ(dev->head.id2, dev->head.id);
    const uint32_t lows[] = {adapterId & 0xFFFFFF, dev->head.id & 0xFFFFFF, bare->head.id & 0xFFFFFF,
                             vol->head.id & 0xFFFFFF, disk->head.id & 0xFFFFFF, spare->head.id & 0xFFFFFF};
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = i + 1; j < 6; ++j) EXPECT_NE(lows[i], lows[j]);

    nexolib::DeviceRecord* found = nullptr;
    EXPECT_EQ(nexolib::FindDeviceById(dev->head.id, &found), NEXOLIB_OK);
    EXPECT_EQ(found, dev);
    // The volume's id given to the device lookup is not found. An adapter id whose counter part is
    // unused gives NEXOLIB_ADAPTER_NOT_FOUND instead.
    EXPECT_EQ(nexolib::FindDeviceById(vol->head.id, &found), NEXOLIB_OBJECT_NOT_FOUND);
    EXPECT_EQ(nexolib::FindDeviceByAddress(adapterId, 1, 2, 3, &found), NEXOLIB_OK);
    EXPECT_EQ(nexolib::FindDeviceByAddress(adapterId, 1, 2, 4, &found), NEXOLIB_ADDRESS_NOT_FOUND);
    EXPECT_EQ(nexolib::FindDeviceByAddress(0x01FFFFFF, 1, 2, 3, &found), NEXOLIB_ADAPTER_NOT_FOUND);
    nexolib::RaidPhysDiskRecord* p = nullptr;
    nexolib::RaidVolumeRecord* owner = nullptr;
    EXPECT_EQ(nexolib::FindRaidPhysDiskById(disk->head.id, &p, &owner, nullptr), NEXOLIB_OK);
    EXPECT_EQ(owner, vol);
    EXPECT_EQ(nexolib::FindRaidPhysDiskById(spare->head.id, &p, &owner, nullptr), NEXOLIB_OBJECT_NOT_FOUND);
    // st starts at -1, so the check after the unknown volume shows the count function wrote its
    // status. There it returns 0 together with NEXOLIB_OBJECT_NOT_FOUND.
    int st = -1;
    EXPECT_EQ(nexolib::CountRaidVolumes(adapterId, &st), 1u);
    EXPECT_EQ(nexolib::CountRaidPhysDisks(vol->head.id, &st), 1u);
    EXPECT_EQ(nexolib::CountRaidPhysDisks(0x10FFFFFF, &st), 0u);
    EXPECT_EQ(st, NEXOLIB_OBJECT_NOT_FOUND);
    EXPECT_EQ(nexolib::AddDevice(0x01FFFFFF, &found), NEXOLIB_ADAPTER_NOT_FOUND);
}

// Three adapters are discovered once to count the allocations a full discovery makes. Then each of
// those allocations is made to fail in turn through NexoLibGetAdapterCount. Whichever one fails,
// the call reports NEXOLIB_NO_MEMORY, its count matches the list, each listed record has its
// interface path and IOC facts, and no device handle stays open.
TEST_F(ContextTest, EveryAllocationFailureLeavesOnlyCompleteRecords) {
    AddAdapter(0x0A40);
    AddAdapter(0x0A10);
    AddAdapter(0x0A21);
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    const size_t baseBlocks = plat::HeapBlocksInUse();
    const uint64_t before = plat::HeapAllocationCount();
    ASSERT_EQ(Discover(), 3u);
    const uint64_t allocations = plat::HeapAllocationCount() - before;
    ASSERT_GT(allocations, 3u);

    // Each pass fails one allocation chosen by k, from the first up to the number counted above.
    for (uint64_t k = 0; k < allocations; ++k) {
        plat::FailHeapAllocation(static_cast<unsigned>(k));
        uint32_t count = 0;
        const int st = NexoLibGetAdapterCount(&count, 0);
        // Failures are cleared right after the call so the checks and the next pass allocate
        // normally.
        plat::ClearHeapFailures();
        EXPECT_EQ(st, NEXOLIB_NO_MEMORY) << "allocation " << k;
        EXPECT_LE(count, 3u);   // a failure in the object discovery keeps every adapter
        uint32_t n = 0;
        for (nexolib::AdapterRecord* a = nexolib::Context()->adapters; a; a = a->next, ++n) {
            EXPECT_NE(a->interfacePath, nullptr);
            EXPECT_EQ(nexolib::ReplyFrameSize(*a), 128);   // IOC facts are in every listed record
        }
        EXPECT_EQ(n, count);
        EXPECT_EQ(plat::OpenDeviceHandleCount(), 0u);
    }
    // The closing NexoLibInit must release everything the failed discoveries left, bringing heap
    // blocks back to the baseline.
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    EXPECT_EQ(plat::HeapBlocksInUse(), baseBlocks);
}

// Byte 36 of the 37-byte block allocated with true reads 0. The running total moves by each
// block's size: base + 37 + 1000, then base + 1000 after freeing a. Each allocation and free
// traces its size and the new total. Freeing null writes nothing, and a failed allocation returns
// null without touching the total.
TEST_F(ContextTest, TrackedAllocatorTracesAndKeepsAnExactTotal) {
    const int64_t base = nexolib::TrackedTotal();
    debug.Clear();
    void* a = nexolib::TrackedAlloc(true, 37);
    void* b = nexolib::TrackedAlloc(false, 1000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nexolib::TrackedTotal(), base + 1037);
    EXPECT_EQ(static_cast<uint8_t*>(a)[36], 0);
    EXPECT_TRUE(debug.Contains("NEXOLIB: Allocated 37 bytes at address 0x"));
    EXPECT_TRUE(debug.Contains("NEXOLIB: Alloc - Allocated memory = " + std::to_string(base + 1037)));
    nexolib::TrackedFree(a);
    EXPECT_TRUE(debug.Contains("NEXOLIB: Freed 37 bytes at address 0x"));
    EXPECT_TRUE(debug.Contains("NEXOLIB: Free - Allocated memory = " + std::to_string(base + 1000)));
    const size_t writes = debug.Writes().size();
    nexolib::TrackedFree(nullptr);
    EXPECT_EQ(debug.Writes().size(), writes);
    nexolib::TrackedFree(b);
    EXPECT_EQ(nexolib::TrackedTotal(), base);

    plat::FailHeapAllocation();
    EXPECT_EQ(nexolib::TrackedAlloc(true, 8), nullptr);
    EXPECT_EQ(nexolib::TrackedTotal(), base);
}

// The return is the length of the prefixed text: "NEXOLIB: " is 9 characters and "value 42" is 8,
// so 17. The text and the newline go out as two separate writes. A 5000-character argument is cut
// so the first write and the return are 2047, with the prefix still at its front. Level 8 is
// outside the mask while 4 and 1 are inside.
TEST_F(ContextTest, DebugPrintPrefixesSendsNewlineAndCutsAtItsBuffer) {
    debug.Clear();
    EXPECT_EQ(nexolib::DebugPrint(4, "value %d", 42), 17);
    auto w = debug.Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "NEXOLIB: value 42");
    EXPECT_EQ(w[1], "\n");

    debug.Clear();
    const std::string longText(5000, 'x');
    EXPECT_EQ(nexolib::DebugPrint(1, "%s", longText.c_str()), 2047);
    w = debug.Writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].size(), 2047u);
    EXPECT_EQ(w[0].substr(0, 9), "NEXOLIB: ");

    debug.Clear();
    nexolib::DebugPrint(8, "not sent");   // level outside the mask
    EXPECT_TRUE(debug.Writes().empty());
}
