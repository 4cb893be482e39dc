// Every call into the RAID-controller library runs on one worker thread; callers queue a
// request and wait for it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Sync.h"

// 36 bytes in a 32-bit build: 32 bytes of fields and the data pointer. The pointer keeps
// its natural width here, so the block is 32 + sizeof(void*) bytes (40 on a 64-bit host).
inline constexpr size_t PENDREL_COMMAND_BLOCK_SIZE = 32 + sizeof(void*);
inline constexpr uint32_t PENDREL_STATUS_NOT_RUN = 0x8000;
inline constexpr uint32_t PENDREL_MUTEX_WAIT_MS = 5000;
inline constexpr uint32_t PENDREL_CALLER_WAIT_MS = 5000;
inline constexpr int PENDREL_CALLER_WAITS = 32;
inline constexpr uint32_t PENDREL_WORKER_POLL_MS = 200;
inline constexpr const char* PENDREL_MUTEX_NAME = "MutexToProtectPendrelQ";

// The library's command block, as the library reads and writes it.
struct PendrelCommandBlock {
    uint8_t bytes[PENDREL_COMMAND_BLOCK_SIZE];
};

// One call. The queue, the worker and the caller each hold a reference, so a request is
// released exactly once, by whichever lets go last.
struct PendrelRequest {
    PendrelCommandBlock block{};       // the worker runs on this copy of the caller's block
    plat::EventHandle event;
    std::atomic<uint32_t> status{PENDREL_STATUS_NOT_RUN};
    std::atomic<bool> done{false};     // the library call returned
    std::shared_ptr<PendrelRequest> next;
};
using PendrelRequestRef = std::shared_ptr<PendrelRequest>;

// Module state.
extern std::atomic<uint8_t> PendrelWorkerRun;
extern plat::ThreadHandle PendrelWorkerThreadHandle;
plat::MutexHandle PendrelQueueMutex();
void SetPendrelQueueMutex(plat::MutexHandle mutex);   // null closes the module's handle

// The library's status, or 0x8000 when the request was not run in time or not queued.
// On success the caller's block receives what the library wrote into it.
uint32_t SendPendrelCommandCall(PendrelCommandBlock* block);
bool EnqueuePendrelRequest(const PendrelRequestRef& request);
PendrelRequestRef DequeuePendrelRequest();
uint32_t PendrelWorkerThread(void* unused);
// Requests waiting in the queue (for tests).
size_t PendrelQueueLength();
