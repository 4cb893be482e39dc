// The seam between the device logic and the user: page text windows, message boxes,
// file choice, busy cursor and page controls. The wx program supplies one implementation;
// tests supply a scripted one. Text is bytes (Latin-1 where it meets the toolkit).
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace kx {

// A page's log or result window. The implementation holds the real control weakly:
// writing to a window whose page is gone does nothing. Text always goes at the end,
// wherever the user put the caret or what they selected (which stays as it was).
class TextWindow {
public:
    virtual ~TextWindow() = default;
    virtual void AppendText(const std::string& text) = 0;
    virtual void Clear() = 0;
};
using TextWindowRef = std::shared_ptr<TextWindow>;

enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxIcon { None, Error, Exclamation, Question, Information };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct BoxRequest {
    std::string caption;
    std::string text;
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    bool centre = true;
    bool hasParent = true;   // false: a plain box with no parent window
};

struct FileRequest {
    std::string message;
    std::string defaultDir;
    std::string defaultFile;
    std::string wildcard;
    bool save = false;
};

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // Modal box; may be called from any thread (the answer is waited for).
    virtual BoxAnswer ShowBox(const BoxRequest& request) = 0;
    // File choice; false when the user cancels.
    virtual bool AskFile(const FileRequest& request, std::string& path) = 0;
    virtual void BeginBusy() = 0;
    virtual void EndBusy() = 0;
    virtual void EnablePageControls(bool enable) = 0;
    // The toolkit's translation lookup (identity when no catalogue is loaded).
    virtual std::string Translate(const std::string& text) { return text; }
};

// Busy cursor for a scope, balanced on every path.
class BusyCursor {
public:
    explicit BusyCursor(UserInterface& ui) : ui_(ui) { ui_.BeginBusy(); }
    ~BusyCursor() { ui_.EndBusy(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
private:
    UserInterface& ui_;
};

// Plain box captioned "Message" (OK, centred, no parent): selection errors and the like.
void ShowPlainMessage(UserInterface& ui, const std::string& text,
                      const std::string& caption = "Message");

}  // namespace kx
