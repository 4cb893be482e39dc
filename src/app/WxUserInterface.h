// The wx side of the user-interface seam. Safe to call from any thread: page threads'
// work is handed to the GUI thread (boxes and file dialogs wait for their answer there).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "src/device/UserInterface.h"

// Bytes to wxString and back, Latin-1: the only conversion between the two.
wxString ToWx(const std::string& bytes);
std::string FromWx(const wxString& text);

// A page's text control, held weakly: once the control is gone, writes do nothing. The
// weak reference is touched on the GUI thread only (wx weak references are not
// thread-safe), so it may be written and released from a page thread. Make it with
// std::make_shared.
class WxTextWindow : public kx::TextWindow, public std::enable_shared_from_this<WxTextWindow> {
public:
    explicit WxTextWindow(wxTextCtrl* control);
    ~WxTextWindow() override;
    WxTextWindow(const WxTextWindow&) = delete;
    WxTextWindow& operator=(const WxTextWindow&) = delete;
    void AppendText(const std::string& text) override;
    void Clear() override;
    wxTextCtrl* Control() const;   // GUI thread only

private:
    enum class Op { Append, Clear };
    void Run(Op op, const std::string& text);
    wxWeakRef<wxTextCtrl>* control_;
};

class WxUserInterface : public kx::UserInterface {
public:
    // parent: the main window, or null before it exists.
    explicit WxUserInterface(wxWindow* parent) : parent_(parent) {}
    void SetPageParent(wxWindow* page) { page_ = page; }

    kx::BoxAnswer ShowBox(const kx::BoxRequest& request) override;
    bool AskFile(const kx::FileRequest& request, std::string& path) override;
    void BeginBusy() override;
    void EndBusy() override;
    void EnablePageControls(bool enable) override;
    std::string Translate(const std::string& text) override;

    // Tests answer file dialogs here (the GTK file dialog cannot be scripted).
    std::function<bool(const kx::FileRequest&, std::string&)> fileChooser;

    // The wx style bits of a box request (buttons, icon, centring).
    static long BoxStyle(const kx::BoxRequest& request);

private:
    kx::BoxAnswer ShowBoxHere(const kx::BoxRequest& request);
    bool AskFileHere(const kx::FileRequest& request, std::string& path);

    wxWeakRef<wxWindow> parent_;
    wxWeakRef<wxWindow> page_;
};

// Shows a modal message box (text, caption, wx style bits) and returns the button pressed
// (wxID_OK, wxID_CANCEL, wxID_YES or wxID_NO). Its title bar shows the caption, whatever
// it is: wxGTK leaves the title of a box captioned with its own default, "Message", empty.
int ShowMessageDialog(wxWindow* parent, const wxString& text, const wxString& caption, long style);

// Appends text at the end of a text control, whatever the user clicked or selected in
// it: a selection or a caret inside the text stays where the user put it; a caret at the
// end goes on to the new end. GUI thread only.
void AppendKeepingSelection(wxTextCtrl* control, const wxString& text);

// Runs fn on the GUI thread: now when already there, else posted (fire and forget).
void RunOnGuiThread(std::function<void()> fn);
