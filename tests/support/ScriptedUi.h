// A user interface for tests: records every box and file request, answers from queues.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "src/device/UserInterface.h"

// A log or result window that keeps its text.
class MemoryTextWindow : public kx::TextWindow {
public:
    // Each member takes m_, so appends, clears and reads made from different threads never
    // interleave within one string.
    void AppendText(const std::string& t) override { std::lock_guard l(m_); text_ += t; }
    // Clears are counted apart from the text, so a test can tell a window that was cleared from
    // one that was never written.
    void Clear() override { std::lock_guard l(m_); text_.clear(); ++clears_; }
    std::string Text() const { std::lock_guard l(m_); return text_; }
    int Clears() const { std::lock_guard l(m_); return clears_; }
private:
    mutable std::mutex m_;
    std::string text_;
    int clears_ = 0;
};

class ScriptedUi : public kx::UserInterface {
public:
    // The request is recorded first; queued answers are used oldest first, and once the queue is
    // empty a YesNo box gets Yes and any other buttons get Ok.
    kx::BoxAnswer ShowBox(const kx::BoxRequest& r) override {
        std::lock_guard l(m_);
        boxes.push_back(r);
        if (!answers.empty()) {
            kx::BoxAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        switch (r.buttons) {
        case kx::BoxButtons::YesNo: return kx::BoxAnswer::Yes;
        default: return kx::BoxAnswer::Ok;
        }
    }
    // An empty queue returns false and leaves path as it was; a queued "" is taken off the queue
    // and also returns false, as a cancel.
    bool AskFile(const kx::FileRequest& r, std::string& path) override {
        std::lock_guard l(m_);
        fileRequests.push_back(r);
        if (files.empty()) return false;
        path = files.front();
        files.pop_front();
        return !path.empty();
    }
    // busy rises and falls with paired Begin/End calls to give the current nesting, while
    // busyCalls only ever rises, so a test can see that a busy state was shown at all.
    void BeginBusy() override { std::lock_guard l(m_); ++busy; ++busyCalls; }
    void EndBusy() override { std::lock_guard l(m_); --busy; }
    void EnablePageControls(bool e) override { std::lock_guard l(m_); controlsEnabled.push_back(e); }

    std::vector<std::string> BoxTexts() const {
        std::lock_guard l(m_);
        std::vector<std::string> t;
        for (auto& b : boxes) t.push_back(b.text);
        return t;
    }

    std::vector<kx::BoxRequest> boxes;
    std::deque<kx::BoxAnswer> answers;     // next answers; default OK / Yes
    std::vector<kx::FileRequest> fileRequests;
    std::deque<std::string> files;         // next file choices; "" or none: cancel
    int busy = 0;                          // current busy depth
    int busyCalls = 0;
    std::vector<bool> controlsEnabled;

private:
    mutable std::mutex m_;
};
