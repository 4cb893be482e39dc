/*
 * Routes both port calls to one process-wide backend pointer, stored and loaded atomically so it
 * can be swapped while other threads do port I/O. Each call first passes BusyPoint.
 */
#include "platform/PortIo.h"

#include <atomic>

#include "platform/Busy.h"

namespace plat {

namespace {
std::atomic<PortIoBackend*> g_backend{nullptr};
}

void SetPortIoBackend(PortIoBackend* backend) {
    g_backend.store(backend, std::memory_order_release);
}

PortIoBackend* GetPortIoBackend() { return g_backend.load(std::memory_order_acquire); }

uint8_t Inp32(uint16_t port) {
    BusyPoint();
    PortIoBackend* b = GetPortIoBackend();
    return b ? b->Inp(port) : 0xFF;
}

void Out32(uint16_t port, uint8_t value) {
    BusyPoint();
    if (PortIoBackend* b = GetPortIoBackend()) b->Out(port, value);
}

}  // namespace plat
