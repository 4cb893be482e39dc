// The debugger-output sink (OutputDebugString). With no sink installed the text goes
// nowhere, as on a system without a debugger attached. Tests install a capture.
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class DebugOutputSink {
public:
    virtual ~DebugOutputSink() = default;
    virtual void Write(const char* text) = 0;
};

// Process-wide; nullptr removes it. The caller keeps ownership.
void SetDebugOutputSink(DebugOutputSink* sink);
DebugOutputSink* GetDebugOutputSink();

void OutputDebugString(const char* text);

// Collects everything written while it is installed (restores the previous sink after).
class DebugOutputCapture : public DebugOutputSink {
public:
    DebugOutputCapture();
    ~DebugOutputCapture() override;
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    void Write(const char* text) override;
    // Each OutputDebugString call as one element, oldest first.
    std::vector<std::string> Writes() const;
    // All writes joined.
    std::string Text() const;
    // True when some write contains the text.
    bool Contains(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
    DebugOutputSink* previous_;
};

}  // namespace plat
