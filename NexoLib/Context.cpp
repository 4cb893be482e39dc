// Library context, object ids and lists, lookups, the tracked allocator and the debug print.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "NexoLib/NexoLibInternal.h"
#include "platform/DebugOutput.h"

namespace nexolib {
inline namespace NEXOLIB_VARIANT {

namespace {

// Set only by NexoLibInit. While it is null, TrackedAlloc returns nullptr and every lookup reports
// not found.
LibraryContext* g_context = nullptr;
// Raised by TrackedAlloc and lowered by TrackedFree by each block's size, in non-embedded builds
// only.
int64_t g_allocatedTotal = 0;   // plain counter: callers serialise their calls

// Records come zero-filled from the tracked heap and are then constructed in place. NO_MEMORY
// covers both an exhausted heap and a missing context.
template <class Record>
int AllocRecord(Record** out) {
    void* block = TrackedAlloc(true, sizeof(Record));
    if (block == nullptr) return NEXOLIB_NO_MEMORY;
    *out = new (block) Record();
    return NEXOLIB_OK;
}

// Walks to the last link, so lists keep insertion order; each append walks the whole list.
template <class Record>
void AppendTail(Record*& head, Record* record) {
    Record** link = &head;
    while (*link != nullptr) link = &(*link)->next;
    *link = record;
}

void ReleasePhysDisks(RaidPhysDiskRecord* disk) {
    while (disk != nullptr) {
        RaidPhysDiskRecord* next = disk->next;
        TrackedFree(disk);
        disk = next;
    }
}

// Frees an adapter and all it owns: each device's parts and record, each volume's member disks and
// record, the hot spares and the interface path. Each next pointer is read before its node is
// freed.
void ReleaseAdapter(AdapterRecord* adapter) {
    for (DeviceRecord* d = adapter->devices; d != nullptr;) {
        DeviceRecord* next = d->next;
        ReleaseDeviceParts(*d);
        TrackedFree(d);
        d = next;
    }
    for (RaidVolumeRecord* v = adapter->volumes; v != nullptr;) {
        RaidVolumeRecord* next = v->next;
        ReleasePhysDisks(v->members);
        TrackedFree(v);
        v = next;
    }
    ReleasePhysDisks(adapter->hotSpares);
    TrackedFree(adapter->interfacePath);
    TrackedFree(adapter);
}

}  // namespace

LibraryContext* Context() { return g_context; }

// Nulls each member after freeing it, and TrackedFree ignores null, so a second call frees
// nothing.
void ReleaseDeviceParts(DeviceRecord& device) {
    TrackedFree(device.interfacePath);
    device.interfacePath = nullptr;
    TrackedFree(device.partitions.entries);
    device.partitions.entries = nullptr;
    device.partitions.count = 0;
    if (device.devInfoSet != nullptr) {
        plat::SetupDiDestroyDeviceInfoList(device.devInfoSet);
        device.devInfoSet = nullptr;
    }
}

// Without a context or heap this returns nullptr, so nothing can be allocated before NexoLibInit.
void* TrackedAlloc(bool zeroFill, size_t size) {
    LibraryContext* ctx = g_context;
    if (ctx == nullptr || ctx->heap == nullptr) return nullptr;
    void* block = plat::HeapAlloc(ctx->heap, zeroFill ? plat::HEAP_ZERO_MEMORY : 0, size);
    if (block == nullptr) return nullptr;
    if constexpr (!kEmbedded) {
        DebugPrint(kDbgAlloc, "Allocated %d bytes at address %#08llx", static_cast<int>(size),
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
        g_allocatedTotal += static_cast<int64_t>(size);
        DebugPrint(kDbgAlloc, "Alloc - Allocated memory = %lld", static_cast<long long>(g_allocatedTotal));
    }
    return block;
}

// Falls back to the process heap when there is no context; that is the heap NexoLibInit stores in
// the context. The size is queried before freeing so the total can be lowered. If the query fails
// the total is left as it is, but the block is still freed.
void TrackedFree(void* block) {
    if (block == nullptr) return;
    plat::HeapHandle heap = g_context != nullptr ? g_context->heap : plat::GetProcessHeap();
    if constexpr (!kEmbedded) {
        const size_t size = plat::HeapSize(heap, 0, block);
        if (size != plat::HEAP_SIZE_FAILED) {
            DebugPrint(kDbgAlloc, "Freed %d bytes at address %#08llx", static_cast<int>(size),
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
            g_allocatedTotal -= static_cast<int64_t>(size);
            DebugPrint(kDbgAlloc, "Free - Allocated memory = %lld", static_cast<long long>(g_allocatedTotal));
        }
    }
    plat::HeapFree(heap, 0, block);
}

int64_t TrackedTotal() { return g_allocatedTotal; }

// Formats "NEXOLIB: " plus the message into a 2048-byte buffer and returns the combined length.
// Embedded builds format nothing and return 0.
int DebugPrint(uint32_t level, const char* format, ...) {
    if constexpr (kEmbedded) {
        (void)level;
        (void)format;
        return 0;
    } else {
        static constexpr char kPrefix[] = "NEXOLIB: ";
        char buffer[2048];
        // The prefix is copied with its terminator, so a format that produces nothing still leaves
        // a terminated string.
        std::memcpy(buffer, kPrefix, sizeof kPrefix);
        const size_t prefix = sizeof kPrefix - 1;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer + prefix, sizeof buffer - prefix, format, args);
        va_end(args);
        // vsnprintf returns the untruncated length, so it is clamped: 3000 formatted characters
        // give 9 + 3000, which is cut to 2047. A negative result counts as 0.
        size_t length = prefix + (n > 0 ? static_cast<size_t>(n) : 0);
        if (length > sizeof buffer - 1) length = sizeof buffer - 1;
        // Only levels sharing a bit with 0x17 reach the debugger; the length is returned either
        // way.
        if (level & 0x17) {
            plat::OutputDebugString(buffer);
            plat::OutputDebugString("\n");
        }
        return static_cast<int>(length);
    }
}

// Combines the top byte of kind with the low 24 bits of the counter: kind 0x02000000 and nextId 5
// give 0x02000005, and nextId becomes 6. The context must already exist, because it is used
// without a check.
void AssignObjectId(ObjectHead& head, uint32_t kind, uint32_t index, uint16_t bus, uint16_t target,
                    uint32_t lun) {
    LibraryContext* ctx = g_context;
    const uint32_t id = (kind & 0xFF000000u) | (ctx->nextId & 0x00FFFFFFu);
    ++ctx->nextId;
    head.id = id;
    head.id2 = id;
    head.kind = kind;
    head.index = index;
    head.bus = bus;
    head.target = target;
    head.lun = lun;
}

// Appends a new adapter at the list tail and raises adapterCount; DropLastAdapter and
// ReleaseAdapters lower it again.
int AddAdapter(AdapterRecord** out) {
    LibraryContext* ctx = g_context;
    if (ctx == nullptr) return NEXOLIB_NO_MEMORY;
    AdapterRecord* record = nullptr;
    if (int st = AllocRecord(&record)) return st;
    AppendTail(ctx->adapters, record);
    ++ctx->adapterCount;
    *out = record;
    return NEXOLIB_OK;
}

// Undoes the latest append: walks to the link holding the last adapter, frees it with all it owns,
// clears the link and lowers the count. An empty list or missing context does nothing.
void DropLastAdapter() {
    LibraryContext* ctx = g_context;
    if (ctx == nullptr || ctx->adapters == nullptr) return;
    AdapterRecord** link = &ctx->adapters;
    while ((*link)->next != nullptr) link = &(*link)->next;
    ReleaseAdapter(*link);
    *link = nullptr;
    --ctx->adapterCount;
}

// Frees every adapter and the adapter device-info set, leaving the context empty but usable.
void ReleaseAdapters(LibraryContext& ctx) {
    for (AdapterRecord* a = ctx.adapters; a != nullptr;) {
        AdapterRecord* next = a->next;
        ReleaseAdapter(a);
        a = next;
    }
    ctx.adapters = nullptr;
    ctx.adapterCount = 0;
    if (ctx.adapterSet != nullptr) {
        plat::SetupDiDestroyDeviceInfoList(ctx.adapterSet);
        ctx.adapterSet = nullptr;
    }
}

// Devices, volumes and hot spares attach to an adapter that must already be listed. Of these, only
// devices are counted in the adapter.
int AddDevice(uint32_t adapterId, DeviceRecord** out) {
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(adapterId, &adapter)) return st;
    DeviceRecord* record = nullptr;
    if (int st = AllocRecord(&record)) return st;
    AppendTail(adapter->devices, record);
    ++adapter->deviceCount;
    *out = record;
    return NEXOLIB_OK;
}

int AddRaidVolume(uint32_t adapterId, RaidVolumeRecord** out) {
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(adapterId, &adapter)) return st;
    RaidVolumeRecord* record = nullptr;
    if (int st = AllocRecord(&record)) return st;
    AppendTail(adapter->volumes, record);
    *out = record;
    return NEXOLIB_OK;
}

// Member disks attach to a volume pointer, so no lookup is done; a null volume is reported as not
// found.
int AddRaidPhysDisk(RaidVolumeRecord* volume, RaidPhysDiskRecord** out) {
    if (volume == nullptr) return NEXOLIB_OBJECT_NOT_FOUND;
    RaidPhysDiskRecord* record = nullptr;
    if (int st = AllocRecord(&record)) return st;
    AppendTail(volume->members, record);
    *out = record;
    return NEXOLIB_OK;
}

int AddHotSpare(uint32_t adapterId, RaidPhysDiskRecord** out) {
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(adapterId, &adapter)) return st;
    RaidPhysDiskRecord* record = nullptr;
    if (int st = AllocRecord(&record)) return st;
    AppendTail(adapter->hotSpares, record);
    *out = record;
    return NEXOLIB_OK;
}

// Linear search that returns the first adapter with a matching head id. *out is left untouched
// when nothing matches.
int FindAdapterById(uint32_t id, AdapterRecord** out) {
    LibraryContext* ctx = g_context;
    if (ctx != nullptr) {
        for (AdapterRecord* a = ctx->adapters; a != nullptr; a = a->next) {
            if (a->head.id == id) {
                *out = a;
                return NEXOLIB_OK;
            }
        }
    }
    return NEXOLIB_ADAPTER_NOT_FOUND;
}

// Searches the devices of every adapter; adapter, when given, receives the owner.
int FindDeviceById(uint32_t id, DeviceRecord** out, AdapterRecord** adapter) {
    LibraryContext* ctx = g_context;
    if (ctx != nullptr) {
        for (AdapterRecord* a = ctx->adapters; a != nullptr; a = a->next) {
            for (DeviceRecord* d = a->devices; d != nullptr; d = d->next) {
                if (d->head.id == id) {
                    *out = d;
                    if (adapter) *adapter = a;
                    return NEXOLIB_OK;
                }
            }
        }
    }
    return NEXOLIB_OBJECT_NOT_FOUND;
}

// Compares only the low byte of each stored bus, target and lun, so a stored target 0x105 matches
// target 5.
int FindDeviceByAddress(uint32_t adapterId, uint8_t bus, uint8_t target, uint8_t lun, DeviceRecord** out) {
    AdapterRecord* adapter = nullptr;
    if (int st = FindAdapterById(adapterId, &adapter)) return st;
    for (DeviceRecord* d = adapter->devices; d != nullptr; d = d->next) {
        if (static_cast<uint8_t>(d->head.bus) == bus && static_cast<uint8_t>(d->head.target) == target &&
            static_cast<uint8_t>(d->head.lun) == lun) {
            *out = d;
            return NEXOLIB_OK;
        }
    }
    return NEXOLIB_ADDRESS_NOT_FOUND;
}

int FindRaidVolumeById(uint32_t id, RaidVolumeRecord** out, AdapterRecord** adapter) {
    LibraryContext* ctx = g_context;
    if (ctx != nullptr) {
        for (AdapterRecord* a = ctx->adapters; a != nullptr; a = a->next) {
            for (RaidVolumeRecord* v = a->volumes; v != nullptr; v = v->next) {
                if (v->head.id == id) {
                    *out = v;
                    if (adapter) *adapter = a;
                    return NEXOLIB_OK;
                }
            }
        }
    }
    return NEXOLIB_OBJECT_NOT_FOUND;
}

// Visits only the member lists of volumes; hot spares are never searched.
int FindRaidPhysDiskById(uint32_t id, RaidPhysDiskRecord** out, RaidVolumeRecord** volume,
                         AdapterRecord** adapter) {
    LibraryContext* ctx = g_context;
    if (ctx != nullptr) {
        for (AdapterRecord* a = ctx->adapters; a != nullptr; a = a->next) {
            for (RaidVolumeRecord* v = a->volumes; v != nullptr; v = v->next) {
                for (RaidPhysDiskRecord* p = v->members; p != nullptr; p = p->next) {
                    if (p->head.id == id) {
                        *out = p;
                        if (volume) *volume = v;
                        if (adapter) *adapter = a;
                        return NEXOLIB_OK;
                    }
                }
            }
        }
    }
    return NEXOLIB_OBJECT_NOT_FOUND;
}

// Returns 0 both for an adapter without volumes and for a failed lookup; status, when given, tells
// the two apart.
uint32_t CountRaidVolumes(uint32_t adapterId, int* status) {
    AdapterRecord* adapter = nullptr;
    int st = FindAdapterById(adapterId, &adapter);
    if (status) *status = st;
    if (st != NEXOLIB_OK) return 0;
    uint32_t n = 0;
    for (RaidVolumeRecord* v = adapter->volumes; v != nullptr; v = v->next) ++n;
    return n;
}

uint32_t CountRaidPhysDisks(uint32_t volumeId, int* status) {
    RaidVolumeRecord* volume = nullptr;
    int st = FindRaidVolumeById(volumeId, &volume, nullptr);
    if (status) *status = st;
    if (st != NEXOLIB_OK) return 0;
    uint32_t n = 0;
    for (RaidPhysDiskRecord* p = volume->members; p != nullptr; p = p->next) ++n;
    return n;
}

}  // namespace NEXOLIB_VARIANT
}  // namespace nexolib

using namespace nexolib;

// Each call starts a fresh context: any existing one is emptied and freed, and the id counter
// restarts at 1, so earlier record pointers and ids no longer resolve.
extern "C" NEXOLIB_API int NexoLibInit(void) {
    EnsureDeviceBench();
    plat::HeapHandle heap = plat::GetProcessHeap();
    if (heap == nullptr) return NEXOLIB_NO_MEMORY;
    if (LibraryContext* old = g_context) {
        // Adapters are released while g_context still points at the old context, so TrackedFree
        // keeps using its heap. Only then is the pointer cleared and the context block freed
        // directly.
        ReleaseAdapters(*old);
        g_context = nullptr;
        plat::HeapFree(old->heap, 0, old);
    }
    void* block = plat::HeapAlloc(heap, plat::HEAP_ZERO_MEMORY, sizeof(LibraryContext));
    if (block == nullptr) return NEXOLIB_NO_MEMORY;
    LibraryContext* ctx = new (block) LibraryContext();
    ctx->heap = heap;
    ctx->nextId = 1;
    g_context = ctx;
    return NEXOLIB_OK;
}

#if !defined(NEXOLIB_EMBEDDED)
extern "C" NEXOLIB_API int NexoLibFacts(uint32_t* value) {
    if (value == nullptr) return NEXOLIB_FAILED;
    // Values 0 to 7 are left as they are, and anything larger becomes 1, so 9 comes back as 1.
    if (*value > 7) *value = 1;
    return NEXOLIB_OK;
}
#endif
