/*
 * A modal wxWidgets dialog asks for a serial number, and RunMfgSerialDialog shows it and returns
 * the entry. The dialog starts in the cancelled state. Only OnOK, after the text passes the ASCII
 * check, clears that state and ends with ID_MFG_SERIAL_OK. OnCancel and the Escape key, which is
 * mapped to the Cancel button's id, leave it cancelled. The controls are placed by hand and laid
 * out again once the dialog is realised.
 */
#include "src/mfg/DlgMfgSerailNo.h"

#include <algorithm>
#include <memory>

#include <wx/colour.h>
#include <wx/intl.h>

#include "src/app/WxLayout.h"
#include "src/app/WxUserInterface.h"
#include "src/app/kalvexFrm.h"
#include "src/mfg/MfgCore.h"
#include "src/mfg/MfgUtil.h"

// clang-format off
wxBEGIN_EVENT_TABLE(DlgMfgSerailNo, wxDialog)
    EVT_BUTTON(ID_MFG_SERIAL_OK, DlgMfgSerailNo::OnOK)
    EVT_BUTTON(ID_MFG_SERIAL_CANCEL, DlgMfgSerailNo::OnCancel)
wxEND_EVENT_TABLE()
// clang-format on

DlgMfgSerailNo::DlgMfgSerailNo(wxWindow* parent, const wxString& title, const wxString& current, int maxLen)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(430, 210), wxCAPTION | wxSYSTEM_MENU) {
    SetBackgroundColour(wxColour(wxString::FromAscii("wheat")));
    label_ = new wxStaticText(this, wxID_ANY,
                              ToWx(mfg::Format("Serial Number [%d Chars]   ", maxLen)),
                              wxPoint(30, 80), wxSize(400, -1));
    entry_ = new wxTextCtrl(this, wxID_ANY, current, wxPoint(155, 80), wxSize(105, -1));
    // A maxLen of 0 or below puts no limit on the entry.
    if (maxLen > 0) entry_->SetMaxLength(static_cast<unsigned long>(maxLen));
    // The buttons go 40 pixels below the entry's bottom edge.
    const int top = entry_->GetRect().GetBottom() + 1 + 40;
    ok_ = new wxButton(this, ID_MFG_SERIAL_OK, wxGetTranslation(wxString::FromAscii("OK")), wxPoint(155, top),
                       wxSize(75, -1));
    cancel_ = new wxButton(this, ID_MFG_SERIAL_CANCEL, wxGetTranslation(wxString::FromAscii("Cancel")),
                           wxPoint(250, top), wxSize(75, -1));
    ok_->SetDefault();
    SetEscapeId(ID_MFG_SERIAL_CANCEL);
    entry_->SetFocus();

    // The positions and sizes above are the least each control gets: the label keeps its
    // text clear of the entry, the entry shows a serial number of up to 32 characters.
    auto form = std::make_shared<kx::HandPlacedForm>(this);
    form->Add(label_);
    // The entry is sized for min(maxLen, 32) characters, so a 40-character page still gets a
    // 32-character field.
    form->Add(entry_, std::min(maxLen, 32));
    form->Add(ok_);
    form->Add(cancel_);
    // The lambda holds a share of the form, keeping it alive after the constructor for the later
    // layout pass.
    kx::LayOutDialogNowAndWhenRealised(this, [form] { return form->LayOut(); });
}

wxString DlgMfgSerailNo::GetSerialNumber() const { return entry_->GetValue(); }

void DlgMfgSerailNo::OnOK(wxCommandEvent&) {
    // The entry becomes bytes one for one: only ASCII is taken.
    if (!entry_->GetValue().IsAscii()) {
        ShowMessageDialog(this, wxString::FromAscii("Serial number must be ASCII text. Please try again...\n"),
                          wxString::FromAscii("Message"), wxOK | wxICON_INFORMATION | wxCENTRE);
        return;
    }
    cancelled_ = 0;
    EndModal(ID_MFG_SERIAL_OK);
}

void DlgMfgSerailNo::OnCancel(wxCommandEvent&) {
    cancelled_ = 1;
    EndModal(ID_MFG_SERIAL_CANCEL);
}

int RunMfgSerialDialog(kalvexCore& core, const std::string& current, int maxLen, std::string& serial) {
    wxWindow* parent = nullptr;
    // Parents the dialog to the display panel when the core is the main frame, else to the frame.
    // Any other core gives a dialog with no parent.
    if (auto* frame = dynamic_cast<kalvexFrame*>(&core))
        parent = frame->PtrDisplayPanel ? static_cast<wxWindow*>(frame->PtrDisplayPanel) : frame;
    DlgMfgSerailNo dialog(parent, wxString::FromAscii("Enter Serial Number"), ToWx(current), maxLen);
    dialog.ShowModal();
    // cancelled_ starts at 1, so any way of closing that bypasses OnOK counts as cancelled.
    if (dialog.IsCancelled()) return -1;
    serial = FromWx(dialog.GetSerialNumber());
    return 0;
}
