#include "src/app/DlgEPP.h"

#include <wx/button.h>
#include <wx/layout.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/WxUserInterface.h"
#include "src/app/portDialogs.h"

namespace {
constexpr long kPortDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
const wxSize kPortDialogSize(250, 220);
constexpr int kPortDialogMargin = 15;   // kept right of and below the controls

wxString Text(const char* text) { return wxGetTranslation(wxString::FromAscii(text)); }

wxLayoutConstraints* Place(wxWindow* parent, wxWindow* above, int gap, int width) {
    auto* c = new wxLayoutConstraints;
    c->left.SameAs(parent, wxLeft, 40);
    if (above)
        c->top.Below(above, gap);
    else
        c->top.SameAs(parent, wxTop, gap);
    c->width.Absolute(width);
    c->height.AsIs();
    return c;
}
}  // namespace

PortDialogForm BuildPortDialogForm(wxDialog* dialog, const char* label) {
    auto* text = new wxStaticText(dialog, wxID_ANY, Text(label));
    text->SetConstraints(Place(dialog, nullptr, 40, 75));

    auto* list = new wxComboBox(dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                nullptr, wxCB_READONLY);
    list->SetConstraints(Place(dialog, text, 30, 105));

    auto* ok = new wxButton(dialog, wxID_OK, Text("OK"));
    ok->SetConstraints(Place(dialog, list, 40, 75));

    auto* cancel = new wxButton(dialog, wxID_CANCEL, Text("Cancel"));
    auto* c = new wxLayoutConstraints;
    c->left.RightOf(ok, 40);
    c->top.SameAs(ok, wxTop);
    c->width.SameAs(ok, wxWidth);
    c->height.AsIs();
    cancel->SetConstraints(c);
    return {text, list, ok, cancel};
}

// The widths are the least a control gets: where the toolkit's font needs more, the
// label and the list grow so that no text is cut, and the dialog grows to hold its
// controls. Again once the toolkit has realised them, as only then it knows their padding.
void LayOutPortDialog(wxDialog* dialog, const PortDialogForm& form) {
    form.ok->SetDefault();
    dialog->SetAutoLayout(true);
    kx::LayOutDialogNowAndWhenRealised(dialog, [dialog, form] {
        bool changed = false;
        for (wxWindow* w : {form.label, static_cast<wxWindow*>(form.list)}) {
            wxLayoutConstraints* c = w->GetConstraints();
            w->InvalidateBestSize();
            const int need = kx::TextNeed(w).x;
            if (need > c->width.GetValue()) {
                c->width.Absolute(need);
                changed = true;
            }
        }
        dialog->Layout();
        if (kx::GrowToHold(dialog, {form.label, form.list, form.cancel}, kPortDialogMargin)) {
            dialog->Layout();
            changed = true;
        }
        return changed;
    });
}

wxIMPLEMENT_CLASS(DlgEPP, wxDialog);

wxBEGIN_EVENT_TABLE(DlgEPP, wxDialog)
    EVT_BUTTON(wxID_OK, DlgEPP::OnOK)
wxEND_EVENT_TABLE()

DlgEPP::DlgEPP(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text("Parallel Ports"), wxDefaultPosition, kPortDialogSize,
               kPortDialogStyle) {
    PortDialogForm form = BuildPortDialogForm(this, "Parallel Ports");
    PtrPortList = form.list;
    const std::vector<std::string> entries = ListParallelPorts();
    for (const std::string& entry : entries) PtrPortList->Append(ToWx(entry));
    // The port in use shows chosen; OK with it untouched writes nothing.
    if (const int stored = StoredPortIndex(entries, StoredParallelPortEntry()); stored >= 0)
        PtrPortList->SetSelection(stored);
    LayOutPortDialog(this, form);
}

void DlgEPP::OnOK(wxCommandEvent&) {
    if (!StoreParallelPortChoice(FromWx(PtrPortList->GetValue()))) {
        WxUserInterface ui(this);
        ReportSettingsNotSaved(ui);
    }
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}
