/*
 * Implements device handles over whichever DeviceIoBackend is installed, with a per-thread last
 * error and test faults queued per call kind. CreateFile checks its arguments, then any pending
 * fault, then asks the backend for a token. It wraps that token in a heap object and records the
 * object in a set of live handles. DeviceIoControl and CloseHandle accept only handles found in
 * that set. CloseHandle removes the handle from the set before the backend's Close and the delete.
 */
#include "platform/DeviceIo.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/Busy.h"

namespace plat {

// Keeps the backend that opened the handle, so its ioctls and Close go to that backend even if
// another one is installed later.
struct DeviceHandleObject {
    DeviceIoBackend* backend = nullptr;
    uint64_t token = 0;
};

namespace {

thread_local uint32_t t_lastError = 0;
std::atomic<DeviceIoBackend*> g_backend{nullptr};

std::mutex g_handlesMutex;
std::unordered_set<DeviceHandleObject*> g_handles;

// skip counts how many calls of this kind pass before the fault fires.
struct PendingFault {
    unsigned skip;
    uint32_t error;
};
std::mutex g_faultMutex;
std::array<std::vector<PendingFault>, static_cast<size_t>(DeviceCall::Count)> g_faults;

bool IsLive(DeviceHandleObject* h) {
    std::lock_guard<std::mutex> lk(g_handlesMutex);
    return g_handles.count(h) != 0;
}

}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

void SetDeviceIoBackend(DeviceIoBackend* backend) { g_backend.store(backend); }
DeviceIoBackend* GetDeviceIoBackend() { return g_backend.load(); }

void FailNextDeviceCall(DeviceCall call, uint32_t error, unsigned skip) {
    if (call >= DeviceCall::Count) return;
    std::lock_guard<std::mutex> lk(g_faultMutex);
    g_faults[static_cast<size_t>(call)].push_back({skip, error});
}

void ClearDeviceCallFaults() {
    std::lock_guard<std::mutex> lk(g_faultMutex);
    for (auto& list : g_faults) list.clear();
}

// Each call lowers every nonzero skip by one, and only the first entry already at zero fires and
// is erased. For [{skip 1, e5}, {skip 0, e6}], the first call returns e6 and leaves {0, e5}, and
// the next call returns e5.
uint32_t TakeDeviceCallFault(DeviceCall call) {
    if (call >= DeviceCall::Count) return 0;
    std::lock_guard<std::mutex> lk(g_faultMutex);
    auto& list = g_faults[static_cast<size_t>(call)];
    uint32_t error = 0;
    for (auto it = list.begin(); it != list.end();) {
        if (it->skip == 0) {
            if (error == 0) {
                error = it->error;
                it = list.erase(it);
                continue;
            }
        } else {
            --it->skip;
        }
        ++it;
    }
    return error;
}

DeviceHandle CreateFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition) {
    if (path == nullptr || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_DEVICE_HANDLE;
    }
    // Argument errors are reported before this point, so a rejected call does not use up a queued
    // fault.
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::CreateFile)) {
        SetLastError(e);
        return INVALID_DEVICE_HANDLE;
    }
    DeviceIoBackend* backend = GetDeviceIoBackend();
    if (backend == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_DEVICE_HANDLE;
    }
    uint64_t token = 0;
    if (uint32_t e = backend->Open(path, access, share, token)) {
        SetLastError(e);
        return INVALID_DEVICE_HANDLE;
    }
    // The handle is registered under the lock, so IsLive and OpenDeviceHandleCount see it only
    // once it is complete.
    auto* h = new DeviceHandleObject{backend, token};
    std::lock_guard<std::mutex> lk(g_handlesMutex);
    g_handles.insert(h);
    return h;
}

bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                     uint32_t outLen, uint32_t* returned) {
    BusyWait();
    if (returned) *returned = 0;
    // Checking membership in the set rejects a closed or unknown pointer before anything
    // dereferences it.
    if (handle == INVALID_DEVICE_HANDLE || !IsLive(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((in == nullptr && inLen != 0) || (out == nullptr && outLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (uint32_t e = TakeDeviceCallFault(DeviceCall::DeviceIoControl)) {
        SetLastError(e);
        return false;
    }
    // The backend gets its own copy of the input: the caller may pass one buffer both ways.
    std::vector<uint8_t> input(static_cast<const uint8_t*>(in),
                               static_cast<const uint8_t*>(in) + (in ? inLen : 0));
    uint32_t got = 0;
    uint32_t e = handle->backend->Ioctl(handle->token, code, input.empty() ? nullptr : input.data(),
                                        inLen, static_cast<uint8_t*>(out), outLen, got);
    // Caps the count at outLen even when the backend reports more.
    if (got > outLen) got = outLen;
    if (returned) *returned = got;
    if (e != 0) {
        SetLastError(e);
        return false;
    }
    return true;
}

bool CloseHandle(DeviceHandle handle) {
    {
        std::lock_guard<std::mutex> lk(g_handlesMutex);
        // Only one caller's erase can succeed, so closing the same handle twice fails the second
        // time instead of deleting the object twice.
        if (handle == INVALID_DEVICE_HANDLE || g_handles.erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    handle->backend->Close(handle->token);
    delete handle;
    return true;
}

size_t OpenDeviceHandleCount() {
    std::lock_guard<std::mutex> lk(g_handlesMutex);
    return g_handles.size();
}

}  // namespace plat
