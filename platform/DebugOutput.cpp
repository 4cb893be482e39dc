/*
 * Sends debugger text to one process-wide sink pointer; with no sink installed, or for a null
 * text, the text is dropped. DebugOutputCapture installs itself on construction and puts the
 * previous sink back on destruction, so nested captures must end in reverse order. It stores each
 * write under a mutex, so threads can write while a test reads.
 */
#include "platform/DebugOutput.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<DebugOutputSink*> g_sink{nullptr};
}

void SetDebugOutputSink(DebugOutputSink* sink) { g_sink.store(sink); }
DebugOutputSink* GetDebugOutputSink() { return g_sink.load(); }

void OutputDebugString(const char* text) {
    if (text == nullptr) return;
    if (DebugOutputSink* sink = GetDebugOutputSink()) sink->Write(text);
}

DebugOutputCapture::DebugOutputCapture() : previous_(GetDebugOutputSink()) { SetDebugOutputSink(this); }

DebugOutputCapture::~DebugOutputCapture() { SetDebugOutputSink(previous_); }

void DebugOutputCapture::Write(const char* text) {
    std::lock_guard<std::mutex> lk(mutex_);
    writes_.emplace_back(text);
}

std::vector<std::string> DebugOutputCapture::Writes() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return writes_;
}

std::string DebugOutputCapture::Text() const {
    std::lock_guard<std::mutex> lk(mutex_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
}

// Each write is searched on its own, so text split across two writes is not found.
bool DebugOutputCapture::Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& w : writes_)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

void DebugOutputCapture::Clear() {
    std::lock_guard<std::mutex> lk(mutex_);
    writes_.clear();
}

}  // namespace plat
