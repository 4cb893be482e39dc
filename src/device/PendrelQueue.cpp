/*
 * Runs every RAID-controller library call on one worker thread through a FIFO of shared
 * PendrelRequest objects. Head and tail change only while the platform mutex is held; the mutex
 * handle itself is read and replaced under gHandleGuard, and every queue operation fails until
 * SetPendrelQueueMutex has given a handle. A caller copies its block into a request, queues it and
 * waits on the request's auto-reset event; the worker runs the library call, stores status then
 * done, and signals.
 */
#include "src/device/PendrelQueue.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "platform/Clock.h"
#include "platform/RaidLibrary.h"

// The worker loops while this is non-zero; setting 0 ends it after the current call or poll sleep.
std::atomic<uint8_t> PendrelWorkerRun{1};
plat::ThreadHandle PendrelWorkerThreadHandle;

namespace {
std::mutex gHandleGuard;            // guards the handle variable itself, not the queue
plat::MutexHandle gQueueMutex;
PendrelRequestRef gHead;
PendrelRequestRef gTail;

// Takes the queue mutex; false on a time-out, a failed wait or an abandoned mutex
// (which is released again: the queue it guarded may be half changed).
bool LockQueue(const plat::MutexHandle& mutex) {
    // Waits at most PENDREL_MUTEX_WAIT_MS, 5 s.
    uint32_t r = plat::WaitForMutex(mutex, PENDREL_MUTEX_WAIT_MS);
    if (r == plat::WAIT_OBJECT_0) return true;
    if (r == plat::WAIT_ABANDONED) plat::ReleaseMutex(mutex);
    return false;
}

void UnlockQueue(const plat::MutexHandle& mutex) {
    if (!plat::ReleaseMutex(mutex)) std::printf("ReleaseMutex");
}

// Unlinks the request when it is still queued; the caller holds the mutex.
bool UnlinkQueued(const PendrelRequestRef& request) {
    PendrelRequestRef prev;
    // The walk keeps the predecessor, so a head, middle or tail entry can be removed.
    for (PendrelRequestRef r = gHead; r; prev = r, r = r->next) {
        if (r != request) continue;
        if (prev) prev->next = r->next;
        else gHead = r->next;
        if (gTail == r) gTail = prev;
        r->next.reset();
        return true;
    }
    return false;
}
}  // namespace

plat::MutexHandle PendrelQueueMutex() {
    std::lock_guard lock(gHandleGuard);
    return gQueueMutex;
}

void SetPendrelQueueMutex(plat::MutexHandle mutex) {
    std::lock_guard lock(gHandleGuard);
    gQueueMutex = std::move(mutex);
}

bool EnqueuePendrelRequest(const PendrelRequestRef& request) {
    plat::MutexHandle mutex = PendrelQueueMutex();
    if (!mutex || !LockQueue(mutex)) return false;
    // Cleared so the new tail ends the list rather than carrying an old link.
    request->next.reset();
    if (gTail) gTail->next = request;
    else gHead = request;
    gTail = request;
    UnlockQueue(mutex);
    return true;
}

PendrelRequestRef DequeuePendrelRequest() {
    plat::MutexHandle mutex = PendrelQueueMutex();
    if (!mutex || !LockQueue(mutex)) return nullptr;
    PendrelRequestRef r = gHead;
    if (r) {
        gHead = r->next;
        // An emptied queue has no tail; the next enqueue then sets the head.
        if (!gHead) gTail.reset();
        r->next.reset();
    }
    UnlockQueue(mutex);
    return r;
}

size_t PendrelQueueLength() {
    plat::MutexHandle mutex = PendrelQueueMutex();
    if (!mutex || !LockQueue(mutex)) return 0;
    size_t n = 0;
    for (PendrelRequestRef r = gHead; r; r = r->next) ++n;
    UnlockQueue(mutex);
    return n;
}

uint32_t SendPendrelCommandCall(PendrelCommandBlock* block) {
    PendrelRequestRef request(new (std::nothrow) PendrelRequest());
    if (!request) return PENDREL_STATUS_NOT_RUN;
    request->block = *block;
    request->event = plat::CreateAutoResetEvent();
    if (!request->event || !EnqueuePendrelRequest(request)) return PENDREL_STATUS_NOT_RUN;

    uint32_t result = PENDREL_STATUS_NOT_RUN;
    bool signalled = false;
    // At most 32 waits of 5 s, about 160 s in all; status is reread after every wake.
    for (int i = 0; i < PENDREL_CALLER_WAITS; ++i) {
        uint32_t w = plat::WaitForEvent(request->event, PENDREL_CALLER_WAIT_MS);
        result = request->status.load();
        if (w == plat::WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        if (w != plat::WAIT_TIMEOUT) {
            result = PENDREL_STATUS_NOT_RUN;
            break;
        }
    }
    // Unlinking finds nothing once the worker has dequeued the request; that request may still run
    // with no one waiting.
    if (!signalled) {
        // Giving up: a request still queued is taken out so the worker never runs it.
        plat::MutexHandle mutex = PendrelQueueMutex();
        if (mutex && LockQueue(mutex)) {
            UnlinkQueued(request);
            UnlockQueue(mutex);
        }
    }
    // The block is copied back only when the library call has returned, otherwise the caller's
    // block stays as it was.
    if (request->done.load()) *block = request->block;
    return result;
}

uint32_t PendrelWorkerThread(void*) {
    while (PendrelWorkerRun.load() != 0) {
        PendrelRequestRef request = DequeuePendrelRequest();
        if (!request) {
            // Empty queue: poll again after 200 ms.
            plat::Sleep(PENDREL_WORKER_POLL_MS);
            continue;
        }
        uint32_t status = plat::ProcessLibCommandCall(request->block.bytes);
        // status is stored before done and done before the event, so a waiter woken by the event
        // reads the final status.
        request->status.store(status);
        request->done.store(true);
        if (!plat::SetEvent(request->event)) std::printf("Set Event Failed\n");
    }
    return 0;
}
