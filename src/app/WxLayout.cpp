#include "src/app/WxLayout.h"

#include <algorithm>
#include <vector>

#include <dlfcn.h>

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "src/app/WxUserInterface.h"

namespace kx {

namespace {

constexpr int kTextFrame = 3;   // around an entry's or a choice's text, each side
constexpr int kMaxLateRuns = 6;

// The label of a button in the toolkit's button frame, without the least width the
// toolkit gives buttons of default size.
wxSize ButtonLabelSize(wxButton* button) {
    auto* probe = new wxButton;
    probe->Hide();
    probe->Create(button->GetParent(), wxID_ANY, button->GetLabel(), wxDefaultPosition, wxDefaultSize,
                  wxBU_EXACTFIT);
    probe->SetFont(button->GetFont());
    const wxSize size = probe->GetBestSize();
    probe->Destroy();
    return size;
}

// A label's text: the toolkit's best size of a label grows with a size given to it.
wxSize LabelTextSize(wxStaticText* label) {
    wxSize size(0, 0);
    const wxArrayString lines = wxSplit(label->GetLabelText(), '\n', '\0');
    for (const wxString& line : lines) {
        const wxSize extent = label->GetTextExtent(line.empty() ? wxString(wxS(" ")) : line);
        size.x = std::max(size.x, extent.x);
        size.y += extent.y;
    }
    // The toolkit rounds the extent up by a pixel; a size given to the label does not count.
    const wxSize best = label->GetBestSize();
    return wxSize(std::min(best.x, size.x + 1), std::min(best.y, size.y + 1));
}

// Choices and lists measure their entries late; the other controls' cached best sizes
// stand (the toolkit's later best height of an entry is far above what shows its text).
bool MeasuredLate(wxWindow* control) {
    return dynamic_cast<wxComboBox*>(control) || dynamic_cast<wxChoice*>(control) ||
           dynamic_cast<wxListBox*>(control);
}

int WidestText(wxWindow* control, const std::vector<std::string>& texts) {
    int widest = 0;
    for (const std::string& t : texts) widest = std::max(widest, control->GetTextExtent(ToWx(t)).x);
    return widest;
}

// The room an entry keeps around its text. The toolkit tells it from where the text lies in
// the entry, which moves left while the text is scrolled (a caret at the end of a value
// wider than the entry, as it is until the entry gets a new width): the widest room told
// stands. (Unscrolled, it is the same for every entry.)
int EntryMargins(wxTextCtrl* entry) {
    static int widest = 0;
    widest = std::max(widest, entry->GetSizeFromTextSize(0).x);
    return widest;
}

// An entry's width for text, with room for the caret after it.
int EntryWidth(wxTextCtrl* entry, const wxString& text) {
    return entry->GetTextExtent(text + wxS('0')).x + EntryMargins(entry);
}

bool Grow(wxWindow* control, wxSize need) { return need != wxDefaultSize && GrowMinSize(control, need); }

wxTextCtrl* SingleLineEntry(wxWindow* control) {
    auto* entry = dynamic_cast<wxTextCtrl*>(control);
    return entry && !entry->IsMultiLine() ? entry : nullptr;
}

bool GiveEntryItsHeight(wxTextCtrl* entry) {
    wxSize min = entry->GetMinSize();
    const int height = EntryHeight(entry);
    if (min.y == height) return false;
    min.y = height;
    entry->SetMinSize(min);
    return true;
}

// An entry of the toolkit's default font: its best height and its text's height.
struct PlainEntry {
    int height = 0;
    int textHeight = 0;
};

PlainEntry MeasurePlainEntry(wxWindow* parent) {
    // Measured at once: the toolkit's best size of a new entry is that of its default font.
    auto* probe = new wxTextCtrl;
    probe->Hide();
    probe->Create(parent, wxID_ANY, wxEmptyString);
    probe->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    PlainEntry plain{probe->GetBestSize().y, probe->GetCharHeight()};
    probe->Destroy();
    return plain;
}

// Text needs of every control under window; true when a minimum or a best size changed.
// A control without a given size follows its best size already.
bool GrowAll(wxWindow* window) {
    bool changed = false;
    const std::vector<wxWindow*> children(window->GetChildren().begin(), window->GetChildren().end());
    for (wxWindow* child : children) {
        if (child->IsTopLevel()) continue;
        if (wxTextCtrl* entry = SingleLineEntry(child)) changed |= GiveEntryItsHeight(entry);
        if (MeasuredLate(child)) {
            const wxSize before = child->GetBestSize();
            child->InvalidateBestSize();
            changed |= child->GetBestSize() != before;
        }
        if (child->GetMinSize() != wxDefaultSize) changed |= Grow(child, TextNeed(child));
        changed |= GrowAll(child);
    }
    return changed;
}

// Windows that scroll take the size of their content.
void FitScrolledContent(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;
        FitScrolledContent(child);
        if (dynamic_cast<wxScrollHelper*>(child) && child->GetSizer()) child->FitInside();
    }
}

class LateLayout {
public:
    LateLayout(wxWindow* window, std::function<bool()> layOut) : window_(window), layOut_(std::move(layOut)) {
        window_->Bind(wxEVT_IDLE, &LateLayout::OnIdle, this);
        window_->Bind(wxEVT_DESTROY, &LateLayout::OnDestroy, this);
    }

private:
    void OnIdle(wxIdleEvent& event) {
        event.Skip();
        if (!window_->IsShownOnScreen()) return;
        quietRuns_ = layOut_() ? 0 : quietRuns_ + 1;
        if (quietRuns_ < 2 && ++runs_ < kMaxLateRuns) {
            event.RequestMore();
            return;
        }
        Finish();
    }
    void OnDestroy(wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() == window_) Finish();
    }
    void Finish() {
        window_->Unbind(wxEVT_IDLE, &LateLayout::OnIdle, this);
        window_->Unbind(wxEVT_DESTROY, &LateLayout::OnDestroy, this);
        delete this;
    }

    wxWindow* window_;
    std::function<bool()> layOut_;
    int runs_ = 0;
    int quietRuns_ = 0;
};

// Where top-level windows are on the screen. wx keeps the positions it last heard of from
// the window manager, which lag behind a window that was just moved; the X server's are
// read through the toolkit's GDK, which is in the process already (looked up at run time,
// as the build has no GTK headers). Without it, wx's positions are used.
class ScreenPlaces {
public:
    static const ScreenPlaces& Get() {
        static const ScreenPlaces places;
        return places;
    }

    // Creates the window's toolkit resources without showing it: only then does the toolkit
    // know its controls' padding, and so their sizes.
    void Realise(wxWindow* window) const {
        if (realize_ && window->GetHandle()) realize_(window->GetHandle());
    }

    // The window mapped on the screen. (The toolkit says so from when it asked for the
    // window to be mapped, before the window manager has framed and placed it.)
    bool Mapped(wxWindow* window) const {
        void* gdk = GdkWindow(window);
        if (!gdk || !state_) return window->IsShownOnScreen();
        return (state_(gdk) & kWithdrawn) == 0 && window->IsShownOnScreen();
    }

    // The window manager has framed the shown window: it told the frame's extents. Where
    // no window manager tells frames (none runs), once the window is mapped.
    bool Framed(wxWindow* window) const {
        if (!window->IsShownOnScreen()) return false;
        if (!TellsFrames()) return Mapped(window);
        Extents e;
        return ToldExtents(window, &e);
    }

    // The window with its frame, as the X server has it now once it is mapped; else as wx
    // has it. (Before the window manager framed it, the window without its frame.)
    wxRect FrameRect(wxWindow* window) const {
        void* gdk = GdkWindow(window);
        if (gdk && frameExtents_ && Mapped(window)) {
            Rectangle r{};
            frameExtents_(gdk, &r);
            if (r.width > 0 && r.height > 0) return wxRect(r.x, r.y, r.width, r.height);
        }
        return window->GetScreenRect();
    }

    // The size the window's frame has once the window has the client size wx gave it (a
    // resize asked for may not have been made yet): with the extents the window manager
    // told for the window, else with the decoration wx knows of (that of a window of its
    // kind shown before; none where no window manager runs).
    wxSize FrameSize(wxWindow* window) const {
        Extents e;
        if (ToldExtents(window, &e)) return window->GetClientSize() + wxSize(e.left + e.right, e.top + e.bottom);
        return window->GetSize();
    }

    // Moves the window's frame to at, also where wx thinks it is there already.
    void Move(wxWindow* window, wxPoint at) const {
        window->Move(at);
        if (move_ && window->GetHandle()) move_(window->GetHandle(), at.x, at.y);
    }

private:
    struct Rectangle {
        int x, y, width, height;
    };
    struct Extents {
        long left = 0, right = 0, top = 0, bottom = 0;
    };
    static constexpr int kWithdrawn = 1;   // the toolkit's state of a window that is not mapped

    ScreenPlaces() {
        windowOf_ = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
        frameExtents_ =
            reinterpret_cast<void (*)(void*, Rectangle*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
        state_ = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_state"));
        realize_ = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
        move_ = reinterpret_cast<void (*)(void*, int, int)>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
        if (wxGetDisplayInfo().type != wxDisplayX11) return;   // frames are told by X11 window managers
        auto intern = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_DEFAULT, "gdk_atom_intern"));
        screen_ = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
        supports_ = reinterpret_cast<int (*)(void*, void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_screen_supports_net_wm_hint"));
        property_ = reinterpret_cast<PropertyFn>(dlsym(RTLD_DEFAULT, "gdk_property_get"));
        free_ = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "g_free"));
        if (intern) {
            extentsAtom_ = intern("_NET_FRAME_EXTENTS", 0);
            cardinalAtom_ = intern("CARDINAL", 0);
        }
    }
    void* GdkWindow(wxWindow* window) const {
        return windowOf_ && window->GetHandle() ? windowOf_(window->GetHandle()) : nullptr;
    }

    // A window manager runs that tells the windows' frames.
    bool TellsFrames() const {
        void* screen = screen_ && supports_ && property_ && free_ && extentsAtom_ ? screen_() : nullptr;
        return screen && supports_(screen, extentsAtom_);
    }

    // The frame's extents (left, right, top, bottom) that the window manager told for the
    // window; false while it told none.
    bool ToldExtents(wxWindow* window, Extents* out) const {
        void* gdk = GdkWindow(window);
        if (!gdk || !TellsFrames()) return false;
        void* type = nullptr;
        int format = 0, length = 0;
        unsigned char* data = nullptr;
        if (!property_(gdk, extentsAtom_, cardinalAtom_, 0, 16, 0, &type, &format, &length, &data)) return false;
        // 32-bit items come as longs.
        const bool told = data && format == 32 && length >= int(4 * sizeof(long));
        if (told) {
            const long* v = reinterpret_cast<const long*>(data);
            *out = {v[0], v[1], v[2], v[3]};
        }
        free_(data);
        return told;
    }

    using PropertyFn = int (*)(void*, void*, void*, unsigned long, unsigned long, int, void**, int*, int*,
                               unsigned char**);
    void* (*windowOf_)(void*) = nullptr;
    void (*frameExtents_)(void*, Rectangle*) = nullptr;
    int (*state_)(void*) = nullptr;
    void (*realize_)(void*) = nullptr;
    void (*move_)(void*, int, int) = nullptr;
    void* (*screen_)() = nullptr;
    int (*supports_)(void*, void*) = nullptr;
    PropertyFn property_ = nullptr;
    void (*free_)(void*) = nullptr;
    void* extentsAtom_ = nullptr;
    void* cardinalAtom_ = nullptr;
};

// Where a dialog of the given size is centred on the main window (as it is on the screen
// now), within the screen's work area.
wxPoint CentredPlace(wxWindow* dialog, wxSize size) {
    const ScreenPlaces& places = ScreenPlaces::Get();
    wxWindow* main = dialog->GetParent() ? wxGetTopLevelParent(dialog->GetParent()) : nullptr;
    const int display = wxDisplay::GetFromWindow(main ? main : dialog);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0 : unsigned(display)).GetClientArea();
    const wxRect over = main ? places.FrameRect(main) : area;
    wxPoint at(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
    at.x = std::max(area.x, std::min(at.x, area.GetRight() + 1 - size.x));
    at.y = std::max(area.y, std::min(at.y, area.GetBottom() + 1 - size.y));
    return at;
}

// A dialog's layout and place: the layout runs with the controls realised, again when the
// dialog is shown (so that it comes up at its final size) and when the application is
// idle after that, as LateLayout; the dialog's frame is centred on the main window when
// the dialog is shown and after a run that changed something, and once more when the
// window manager has framed it. The window manager handles the moves asked for in turn,
// some after it framed the dialog: the last one asked for is made with the frame's size
// that the window manager told.
class DialogPlacement {
public:
    DialogPlacement(wxWindow* dialog, std::function<bool()> layOut) : dialog_(dialog), layOut_(std::move(layOut)) {
        ScreenPlaces::Get().Realise(dialog_);
        LayOut();
        Centre();
        dialog_->Bind(wxEVT_SHOW, &DialogPlacement::OnShow, this);
        dialog_->Bind(wxEVT_IDLE, &DialogPlacement::OnIdle, this);
        dialog_->Bind(wxEVT_DESTROY, &DialogPlacement::OnDestroy, this);
    }

private:
    bool LayOut() { return layOut_ && layOut_(); }
    void Centre() { CentreOnMainWindow(dialog_); }

    void OnShow(wxShowEvent& event) {
        event.Skip();
        if (event.GetEventObject() != dialog_) return;
        awaitingFrame_ = event.IsShown();
        if (!event.IsShown()) return;
        LayOut();
        Centre();
        // Goes with the dialog, as this does; it deletes itself when its runs are done.
        new LateLayout(dialog_, [this] {
            const bool changed = LayOut();
            if (changed) Centre();
            return changed;
        });
    }
    void OnIdle(wxIdleEvent& event) {
        event.Skip();
        if (!awaitingFrame_ || !ScreenPlaces::Get().Framed(dialog_)) return;
        // The window manager has framed it: its frame may have changed the room left for
        // the controls, and its place may not be the one asked for (the window manager
        // placed it, the frame's size was not known, or the main window moved).
        awaitingFrame_ = false;
        LayOut();
        Centre();
    }
    void OnDestroy(wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() != dialog_) return;
        dialog_->Unbind(wxEVT_SHOW, &DialogPlacement::OnShow, this);
        dialog_->Unbind(wxEVT_IDLE, &DialogPlacement::OnIdle, this);
        dialog_->Unbind(wxEVT_DESTROY, &DialogPlacement::OnDestroy, this);
        delete this;
    }

    wxWindow* dialog_;
    std::function<bool()> layOut_;
    bool awaitingFrame_ = false;
};

}  // namespace

int TextHeight(const wxWindow* control) { return control->GetCharHeight() + 2 * kTextFrame; }

int EntryHeight(wxTextCtrl* entry) {
    static const PlainEntry plain = MeasurePlainEntry(entry->GetParent());
    return plain.height + std::max(entry->GetCharHeight() - plain.textHeight, 0);
}

bool GiveEntriesTheirHeight(wxWindow* window) {
    bool changed = false;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;
        if (wxTextCtrl* entry = SingleLineEntry(child)) changed |= GiveEntryItsHeight(entry);
        changed |= GiveEntriesTheirHeight(child);
    }
    return changed;
}

wxSize TextNeed(wxWindow* control) {
    if (auto* label = dynamic_cast<wxStaticText*>(control)) return LabelTextSize(label);
    if (dynamic_cast<wxCheckBox*>(control) || dynamic_cast<wxRadioButton*>(control)) return control->GetBestSize();
    if (dynamic_cast<wxListBox*>(control)) return wxSize(control->GetBestSize().x, 0);
    if (auto* button = dynamic_cast<wxButton*>(control)) return ButtonLabelSize(button);
    if (dynamic_cast<wxComboBox*>(control) || dynamic_cast<wxChoice*>(control))
        return wxSize(control->GetBestSize().x, TextHeight(control));
    if (wxTextCtrl* entry = SingleLineEntry(control))
        return wxSize(EntryWidth(entry, entry->GetValue()), EntryHeight(entry));
    return wxDefaultSize;
}

bool GrowMinSize(wxWindow* control, wxSize need) {
    wxSize min = control->GetMinSize();
    const wxSize before = min;
    if (min.x != wxDefaultCoord && min.x < need.x) min.x = need.x;
    if (min.y != wxDefaultCoord && min.y < need.y) min.y = need.y;
    if (min == before) return false;
    control->SetMinSize(min);
    return true;
}

bool GrowEntryToChars(wxTextCtrl* entry, int chars) {
    const wxString digits(wxS('0'), size_t(std::max(chars, 0)));
    return Grow(entry, wxSize(EntryWidth(entry, digits), EntryHeight(entry)));
}

bool GrowChoiceToTexts(wxComboBox* choice, const std::vector<std::string>& texts) {
    return Grow(choice, wxSize(choice->GetSizeFromTextSize(WidestText(choice, texts)).x, TextHeight(choice)));
}

bool GrowListToLines(wxListBox* list, const std::vector<std::string>& lines) {
    // A hidden list of the same kind with those lines tells their size.
    auto* probe = new wxListBox;
    probe->Hide();
    probe->Create(list->GetParent(), wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                  list->GetWindowStyleFlag());
    probe->SetFont(list->GetFont());
    for (const std::string& line : lines) probe->Append(ToWx(line));
    const wxSize need(probe->GetBestSize().x, 0);
    probe->Destroy();
    return Grow(list, need);
}

bool FitPageToTexts(wxWindow* page, const std::function<bool()>& extra) {
    bool changed = GrowAll(page);
    if (extra) changed |= extra();
    if (changed) {
        FitScrolledContent(page);
        page->Layout();
    }
    return changed;
}

void LayOutNowAndWhenRealised(wxWindow* window, std::function<bool()> layOut) {
    layOut();
    new LateLayout(window, std::move(layOut));   // deletes itself when done or when the window goes
}

void LayOutDialogNowAndWhenRealised(wxWindow* dialog, std::function<bool()> layOut) {
    new DialogPlacement(dialog, std::move(layOut));   // deletes itself when the dialog goes
}

void CentreOnMainWindow(wxWindow* dialog) {
    const ScreenPlaces& places = ScreenPlaces::Get();
    places.Move(dialog, CentredPlace(dialog, places.FrameSize(dialog)));
}

void KeepPageTextsWhole(wxWindow* page, wxWindow* anchor, std::function<bool()> extra) {
    LayOutNowAndWhenRealised(anchor, [page, extra = std::move(extra)] { return FitPageToTexts(page, extra); });
}

int LinesHeight(wxTextCtrl* text, int lines) {
    const int frame = std::max(text->GetSize().y - text->GetClientSize().y, 0);
    return lines * text->GetCharHeight() + frame + 2 * kTextFrame;
}

bool GrowToHold(wxWindow* dialog, const std::vector<wxWindow*>& controls, int margin) {
    const wxSize client = dialog->GetClientSize();
    wxSize need = client;
    for (wxWindow* w : controls) {
        const wxRect r = w->GetRect();
        need.x = std::max(need.x, r.GetRight() + 1 + margin);
        need.y = std::max(need.y, r.GetBottom() + 1 + margin);
    }
    if (need == client) return false;
    dialog->SetClientSize(need);
    return true;
}

HandPlacedForm::HandPlacedForm(wxWindow* dialog, int gap, int margin)
    : dialog_(dialog), givenClient_(dialog->GetClientSize()), gap_(gap), margin_(margin) {}

void HandPlacedForm::Add(wxWindow* control, int chars) { items_.push_back({control, control->GetRect(), chars}); }

bool HandPlacedForm::LayOut() {
    auto sameRow = [](const wxRect& a, const wxRect& b) { return a.y <= b.GetBottom() && b.y <= a.GetBottom(); };
    std::vector<wxRect> placed;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        wxRect r = item.given;
        if (MeasuredLate(item.control)) item.control->InvalidateBestSize();
        wxSize need = TextNeed(item.control);
        if (auto* entry = dynamic_cast<wxTextCtrl*>(item.control); entry && item.chars > 0)
            need.x = std::max(need.x, EntryWidth(entry, wxString(wxS('0'), size_t(item.chars))));
        if (dynamic_cast<wxStaticText*>(item.control)) {
            // A label reaches at most to the next control on its row, but never cuts its text.
            for (size_t j = i + 1; j < items_.size(); ++j) {
                const wxRect& next = items_[j].given;
                if (sameRow(r, next) && next.x > r.x && r.GetRight() + gap_ >= next.x)
                    r.width = std::max(next.x - gap_ - r.x, 0);
            }
        }
        if (need != wxDefaultSize) {
            r.width = std::max(r.width, need.x);
            r.height = SingleLineEntry(item.control) ? need.y : std::max(r.height, need.y);
        }
        // Out from under the controls placed before it.
        for (bool moved = true; moved;) {
            moved = false;
            for (size_t j = 0; j < placed.size(); ++j) {
                if (!r.Intersects(placed[j])) continue;
                if (sameRow(item.given, items_[j].given))
                    r.x = placed[j].GetRight() + 1 + gap_;
                else
                    r.y = placed[j].GetBottom() + 1 + gap_;
                moved = true;
            }
        }
        placed.push_back(r);
    }

    bool changed = false;
    wxSize client = givenClient_;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].control->GetRect() != placed[i]) {
            items_[i].control->SetSize(placed[i]);
            changed = true;
        }
        client.x = std::max(client.x, placed[i].GetRight() + 1 + margin_);
        client.y = std::max(client.y, placed[i].GetBottom() + 1 + margin_);
    }
    if (dialog_->GetClientSize() != client) {
        dialog_->SetClientSize(client);
        changed = true;
    }
    return changed;
}

}  // namespace kx
