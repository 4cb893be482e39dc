/*
 * Bridges the toolkit-free kx user-interface seam to wxWidgets and keeps all widget work on the
 * GUI thread. Calls that need an answer, such as boxes and file dialogs, go through
 * CallOnGuiThread. On the main thread it runs the work at once; elsewhere it posts the work with
 * CallAfter and blocks the page thread on a promise until the GUI thread fills it. Busy cursor,
 * page-control and text-window calls are fire-and-forget posts. Text crosses the seam as Latin-1
 * bytes through ToWx and FromWx.
 */
#include "src/app/WxUserInterface.h"

#include <future>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "platform/Busy.h"

// The length is passed explicitly, so embedded zero bytes convert along with the rest.
wxString ToWx(const std::string& bytes) { return wxString(bytes.data(), wxConvISO8859_1, bytes.size()); }

std::string FromWx(const wxString& text) {
    const wxCharBuffer buf = text.mb_str(wxConvISO8859_1);
    // A null buffer from the conversion becomes an empty string rather than a crash.
    return buf.data() ? std::string(buf.data(), buf.length()) : std::string();
}

void RunOnGuiThread(std::function<void()> fn) {
    if (wxThread::IsMain()) {
        fn();
    } else if (wxTheApp) {
        // Off the main thread the function is moved into the posted lambda and runs later. With no
        // application object it is dropped without running.
        wxTheApp->CallAfter([fn = std::move(fn)] { fn(); });
    }
}

namespace {
// Runs fn on the GUI thread and waits for its result (from a page thread only).
template <typename R>
R CallOnGuiThread(std::function<R()> fn, R fallback) {
    if (wxThread::IsMain()) return fn();
    // Without an application object nothing could run the work, so the caller's fallback is the
    // answer.
    if (!wxTheApp) return fallback;
    // The promise is shared so the posted lambda keeps it alive after this frame waits. get()
    // blocks until the GUI thread has run fn. The IsMain test above keeps the GUI thread from
    // waiting on itself.
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    wxTheApp->CallAfter([fn = std::move(fn), done] { done->set_value(fn()); });
    return result.get();
}

class CaptionedMessageDialog : public wxMessageDialog {
public:
    using wxMessageDialog::wxMessageDialog;
    int ShowModal() override {
        // The native box is made inside ShowModal: it gets its title once it is up.
        CallAfter([this] {
            if (GetHandle()) wxDialog::SetTitle(GetCaption());
        });
        return wxMessageDialog::ShowModal();
    }
};
}  // namespace

int ShowMessageDialog(wxWindow* parent, const wxString& text, const wxString& caption, long style) {
    CaptionedMessageDialog dialog(parent, text, caption, style);
    return dialog.ShowModal();
}

void AppendKeepingSelection(wxTextCtrl* control, const wxString& text) {
    long from = 0, to = 0;
    control->GetSelection(&from, &to);
    if (from == to && to == control->GetLastPosition()) {
        // The caret is at the end already: the text goes in there and the caret follows.
        // Setting the caret, even where it is, makes GTK lay out its line again, and
        // short writes onto a long line then cost with the square of the line.
        control->WriteText(text);
        return;
    }
    control->AppendText(text);   // moves the caret to the end
    control->SetSelection(from, to);
}

// The weak reference lives on the heap so the destructor can hand its deletion to the GUI thread.
WxTextWindow::WxTextWindow(wxTextCtrl* control) : control_(new wxWeakRef<wxTextCtrl>(control)) {}

WxTextWindow::~WxTextWindow() {
    wxWeakRef<wxTextCtrl>* ref = control_;
    // With no application object left there is no GUI thread to post to, so the reference is
    // deleted here.
    if (wxThread::IsMain() || !wxTheApp) delete ref;
    else wxTheApp->CallAfter([ref] { delete ref; });
}

wxTextCtrl* WxTextWindow::Control() const { return control_->get(); }

void WxTextWindow::Run(Op op, const std::string& text) {
    // A null control, such as a destroyed widget, makes the write a no-op.
    auto apply = [op](wxTextCtrl* c, const std::string& t) {
        if (!c) return;
        switch (op) {
        case Op::Append: AppendKeepingSelection(c, ToWx(t)); break;
        case Op::Clear: c->Clear(); break;
        }
    };
    if (wxThread::IsMain()) {
        apply(control_->get(), text);
        plat::BusyWait();   // a long operation's window shows the text soon
    } else if (wxTheApp) {
        // The shared copy keeps the window and its weak reference alive until the posted write has
        // run, even if the page thread drops its own reference first.
        std::shared_ptr<WxTextWindow> self = shared_from_this();
        wxTheApp->CallAfter([self, apply, text] { apply(self->control_->get(), text); });
    }
}

void WxTextWindow::AppendText(const std::string& text) { Run(Op::Append, text); }
void WxTextWindow::Clear() { Run(Op::Clear, std::string()); }

// Buttons and icon each come from their own switch, so for each listed enum value one flag set is
// added. For example, OkCancel with Question and centre gives wxOK | wxCANCEL | wxICON_QUESTION |
// wxCENTRE.
long WxUserInterface::BoxStyle(const kx::BoxRequest& r) {
    long style = 0;
    switch (r.buttons) {
    case kx::BoxButtons::Ok: style |= wxOK; break;
    case kx::BoxButtons::OkCancel: style |= wxOK | wxCANCEL; break;
    case kx::BoxButtons::YesNo: style |= wxYES_NO; break;
    }
    switch (r.icon) {
    case kx::BoxIcon::None: style |= wxICON_NONE; break;
    case kx::BoxIcon::Error: style |= wxICON_ERROR; break;
    case kx::BoxIcon::Exclamation: style |= wxICON_EXCLAMATION; break;
    case kx::BoxIcon::Question: style |= wxICON_QUESTION; break;
    case kx::BoxIcon::Information: style |= wxICON_INFORMATION; break;
    }
    if (r.centre) style |= wxCENTRE;
    return style;
}

kx::BoxAnswer WxUserInterface::ShowBoxHere(const kx::BoxRequest& r) {
    // A main window that has been destroyed reads null through the weak reference, giving an
    // unparented box.
    wxWindow* parent = r.hasParent ? parent_.get() : nullptr;
    switch (ShowMessageDialog(parent, ToWx(r.text), ToWx(r.caption), BoxStyle(r))) {
    case wxID_CANCEL: return kx::BoxAnswer::Cancel;
    case wxID_YES: return kx::BoxAnswer::Yes;
    case wxID_NO: return kx::BoxAnswer::No;
    // wxID_OK and any unlisted return code both map to Ok.
    default: return kx::BoxAnswer::Ok;
    }
}

kx::BoxAnswer WxUserInterface::ShowBox(const kx::BoxRequest& request) {
    // Without an application object the answer is Ok.
    return CallOnGuiThread<kx::BoxAnswer>([this, request] { return ShowBoxHere(request); },
                                          kx::BoxAnswer::Ok);
}

bool WxUserInterface::AskFileHere(const kx::FileRequest& r, std::string& path) {
    // A set fileChooser replaces the native dialog and still runs on the GUI thread.
    if (fileChooser) return fileChooser(r, path);
    long style = r.save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    wxFileDialog dialog(parent_.get(), ToWx(r.message), ToWx(r.defaultDir), ToWx(r.defaultFile),
                        ToWx(r.wildcard), style);
    if (dialog.ShowModal() != wxID_OK) return false;
    path = FromWx(dialog.GetPath());
    return true;
}

bool WxUserInterface::AskFile(const kx::FileRequest& request, std::string& path) {
    // The chosen path lands in a string shared with the posted lambda. It is copied to the caller
    // only on success, so a cancelled choice leaves path as it was.
    auto chosen = std::make_shared<std::string>();
    bool ok = CallOnGuiThread<bool>([this, request, chosen] { return AskFileHere(request, *chosen); }, false);
    if (ok) path = *chosen;
    return ok;
}

void WxUserInterface::BeginBusy() { RunOnGuiThread([] { wxBeginBusyCursor(); }); }

void WxUserInterface::EndBusy() {
    // The cursor is ended only while one is up, so an EndBusy without a matching BeginBusy does
    // nothing.
    RunOnGuiThread([] { if (wxIsBusy()) wxEndBusyCursor(); });
}

void WxUserInterface::EnablePageControls(bool enable) {
    // The weak reference is read on the GUI thread only (copying one is not thread-safe).
    RunOnGuiThread([this, enable] {
        // A page that was never set or has been destroyed reads null, and nothing is enabled.
        if (!page_) return;
        for (wxWindow* child : page_->GetChildren()) child->Enable(enable);
    });
}

std::string WxUserInterface::Translate(const std::string& text) {
    return FromWx(wxGetTranslation(ToWx(text)));
}
