/*
 * Builds the "Add Optional Command" dialog and the layout it shares with the Modify dialog, then
 * turns the dialog's two hex fields into an address and a data word. BuildOptionCmdDialog places
 * the labels, fields and buttons. On OK, TakeOptionCmdDialogEntries parses the fields and, when
 * one is refused, keeps the dialog open behind a message box. OK ends the dialog only after a
 * successful parse; Cancel sets both values to -1 before closing.
 */
#include "src/bootimage/DlgAddOptionCmd.h"

#include <memory>

#include <wx/button.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/intl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "src/app/WxLayout.h"
#include "src/app/WxUserInterface.h"
#include "src/bootimage/optionCmdEntry.h"

wxBEGIN_EVENT_TABLE(DlgAddOptionCmd, wxDialog)
    EVT_BUTTON(wxID_OK, DlgAddOptionCmd::OnOK)
    EVT_BUTTON(wxID_CANCEL, DlgAddOptionCmd::OnCancel)
wxEND_EVENT_TABLE()

namespace {
constexpr int kDialogId = 1;
}

void BuildOptionCmdDialog(wxDialog* dialog, const char* okLabel, bool alphanumericOnly, wxTextCtrl** address,
                          wxTextCtrl** data) {
    dialog->SetBackgroundColour(wxTheColourDatabase->Find(wxS("WHEAT")));
    auto label = [dialog](const char* text, int top) {
        return new wxStaticText(dialog, wxID_ANY, wxGetTranslation(wxString::FromAscii(text)), wxPoint(50, top),
                                wxSize(200, -1));
    };
    auto field = [dialog, alphanumericOnly](int top) {
        auto* text = new wxTextCtrl(dialog, wxID_ANY, wxEmptyString, wxPoint(230, top), wxSize(105, -1));
        // Only the Add dialog filters keystrokes to letters and digits; both dialogs limit each
        // field to OPTION_CMD_ENTRY_MAX characters.
        if (alphanumericOnly) text->SetValidator(wxTextValidator(wxFILTER_ALPHANUMERIC));
        text->SetMaxLength(OPTION_CMD_ENTRY_MAX);
        return text;
    };
    wxWindow* addressLabel = label("Address In Hex( DWord ): ", 40);
    *address = field(40);
    wxWindow* dataLabel = label("Data( DWord ): ", 80);
    *data = field(80);

    // GetBottom is the field's last pixel row, so adding 1 gives the row just below it; the
    // buttons sit a further 40 pixels down.
    const int top = (*data)->GetRect().GetBottom() + 1 + 40;
    auto* ok = new wxButton(dialog, wxID_OK, wxGetTranslation(wxString::FromAscii(okLabel)), wxPoint(50, top),
                            wxSize(75, -1));
    auto* cancel =
        new wxButton(dialog, wxID_CANCEL, wxGetTranslation(wxS("Cancel")), wxPoint(50 + 130, top), wxSize(75, -1));
    ok->SetDefault();
    (*address)->SetFocus();

    // The positions and sizes above are the least each control gets: the labels keep their
    // texts clear of the fields, which show their eight digits.
    auto form = std::make_shared<kx::HandPlacedForm>(dialog);
    for (wxWindow* w : {addressLabel, static_cast<wxWindow*>(*address), dataLabel, static_cast<wxWindow*>(*data)})
        form->Add(w, OPTION_CMD_ENTRY_MAX);
    form->Add(ok);
    form->Add(cancel);
    // The lambda holds the shared form, so the form outlives this function and is still there for
    // the layout run when the dialog is realised.
    kx::LayOutDialogNowAndWhenRealised(dialog, [form] { return form->LayOut(); });
}

bool TakeOptionCmdDialogEntries(wxDialog* dialog, wxTextCtrl* addressText, wxTextCtrl* dataText, int32_t* address,
                                int32_t* data) {
    std::string refusal;
    if (TakeOptionCmdEntries(FromWx(addressText->GetValue()), FromWx(dataText->GetValue()), address, data, &refusal))
        return true;
    // Reached only on a refusal. The message box is parented to the dialog, and returning false
    // leaves the dialog open.
    WxUserInterface ui(dialog);
    kx::ShowPlainMessage(ui, refusal);
    return false;
}

DlgAddOptionCmd::DlgAddOptionCmd(wxWindow* parent, const wxString&)
    : wxDialog(parent, kDialogId, wxS("Add Optional Command"), wxDefaultPosition, wxSize(430, 280)) {
    BuildOptionCmdDialog(this, "Add", true, &AddressText, &DataText);
}

void DlgAddOptionCmd::OnOK(wxCommandEvent&) {
    if (TakeOptionCmdDialogEntries(this, AddressText, DataText, &Address, &Data)) EndModal(wxID_OK);
}

void DlgAddOptionCmd::OnCancel(wxCommandEvent&) {
    // Resetting both values makes the getters report a cancel as -1, even if an earlier OK had
    // parsed values.
    Address = -1;
    Data = -1;
    EndModal(wxID_CANCEL);
}
