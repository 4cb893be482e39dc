// Sizes and positions that the page builders and dialogs give their controls are the least
// a control gets: where the toolkit's font needs more for a control's text, the control gets
// that, and the window around it grows to hold it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

class wxComboBox;
class wxListBox;
class wxTextCtrl;
class wxWindow;

namespace kx {

// What a control needs to show its text in full. Labels: their text. Check boxes: the
// toolkit's best size. Buttons: the label in the toolkit's button frame. Choices: the best
// width, which holds the longest entry. Lists: the width of the longest line (in height a
// list scrolls). Entries: the width of their value, EntryHeight in height. Choices need in
// height only the text and a thin frame: the toolkit's best height there carries padding
// that a given smaller height does without. wxDefaultSize for any other window.
wxSize TextNeed(wxWindow* control);

// The height at which a choice shows its text.
int TextHeight(const wxWindow* control);

// The natural height of a single-line entry: that of an entry in the toolkit's default
// font, more by as much as the entry's own font is higher. (The toolkit's best height of an
// entry with a font of its own can come out far higher than its text, which then sits at
// the top of a tall box.)
int EntryHeight(wxTextCtrl* entry);

// Gives every single-line entry under window its natural height (as its least height, so
// that sizers keep to it); true when one changed.
bool GiveEntriesTheirHeight(wxWindow* window);

// Raises the parts of the control's minimum size that are set (a part left to the toolkit
// follows the best size anyway) to need where they are smaller; true when one changed.
bool GrowMinSize(wxWindow* control, wxSize need);

// The same for what the control will show: an entry `chars` digits, a choice any of texts,
// a list the lines (their width).
bool GrowEntryToChars(wxTextCtrl* entry, int chars);
bool GrowChoiceToTexts(wxComboBox* choice, const std::vector<std::string>& texts);
bool GrowListToLines(wxListBox* list, const std::vector<std::string>& lines);

// Lays out a page (a window with a sizer): every control under it gets at least what its
// text needs (GrowMinSize with TextNeed; extra may ask more of single controls), entries
// their natural height, windows that scroll take their content's new size, and the page
// is laid out again. True when a size changed.
bool FitPageToTexts(wxWindow* page, const std::function<bool()>& extra = {});

// Runs layOut now and again once the toolkit has realised the window's new controls: GTK
// knows a control's padding, and so its best size, only then. The later runs happen when
// the application is idle while the window is shown, until two runs in a row change
// nothing or the window goes. layOut returns whether it changed anything.
void LayOutNowAndWhenRealised(wxWindow* window, std::function<bool()> layOut);

// Every dialog's layout and place. layOut (none: the dialog has no layout of its own) runs
// at once with the dialog's controls realised, so that the toolkit knows their sizes, again
// when the dialog is shown, so that it comes up at its final size, and as above when the
// application is idle after that. The dialog's frame, the window manager's decoration
// included, is centred on the main window's (its parent's top window) when shown, from
// where the main window is then, again whenever a run changed something, and once more
// when the window manager has framed it, on every showing.
void LayOutDialogNowAndWhenRealised(wxWindow* dialog, std::function<bool()> layOut = {});

// Centres a dialog's frame on the frame of the top window of its parent as it is on the
// screen now, within the screen's work area (on the screen when it has no parent). Until
// the window manager has told the dialog's frame, its size is taken from the decoration
// that wx knows of.
void CentreOnMainWindow(wxWindow* dialog);

// FitPageToTexts now and when the page's new controls are realised; anchor is one of
// them (the later runs end when it goes, as it goes with its page).
void KeepPageTextsWhole(wxWindow* page, wxWindow* anchor, std::function<bool()> extra = {});

// A minimum height for a multi-line text window that shows lines of its font.
int LinesHeight(wxTextCtrl* text, int lines);

// Grows a dialog's client area so that it holds the controls with margin to the right of
// and below them; true when it grew.
bool GrowToHold(wxWindow* dialog, const std::vector<wxWindow*>& controls, int margin);

// A dialog whose controls are placed by hand, each at the position and size its layout
// table gives. LayOut gives each control at least what its text needs; a label's given
// width counts only up to the next control on its row; a control that then lies over one
// added before it moves right of it when the two share a row, else below it; the dialog
// grows to hold them all. Positions and sizes are taken when the controls are added.
class HandPlacedForm {
public:
    explicit HandPlacedForm(wxWindow* dialog, int gap = 10, int margin = 15);
    // chars: for an entry, the digits it is to show in full.
    void Add(wxWindow* control, int chars = 0);
    bool LayOut();

private:
    struct Item {
        wxWindow* control;
        wxRect given;
        int chars;
    };
    wxWindow* dialog_;
    wxSize givenClient_;
    int gap_;
    int margin_;
    std::vector<Item> items_;
};

}  // namespace kx
