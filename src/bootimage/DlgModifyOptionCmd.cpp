/*
 * The "Modify Optional Command" dialog reuses the Add dialog's form. SetAddress and SetData fill
 * its fields, and the shared helper parses them back on OK; Cancel sets both values to -1.
 */
#include "src/bootimage/DlgModifyOptionCmd.h"

#include <wx/textctrl.h>

#include "src/app/WxUserInterface.h"
#include "src/bootimage/DlgAddOptionCmd.h"
#include "src/bootimage/optionCmdEntry.h"

wxBEGIN_EVENT_TABLE(DlgModifyOptionCmd, wxDialog)
    EVT_BUTTON(wxID_OK, DlgModifyOptionCmd::OnOK)
    EVT_BUTTON(wxID_CANCEL, DlgModifyOptionCmd::OnCancel)
wxEND_EVENT_TABLE()

DlgModifyOptionCmd::DlgModifyOptionCmd(wxWindow* parent, const wxString&)
    : wxDialog(parent, 1, wxS("Modify Optional Command"), wxDefaultPosition, wxSize(430, 280)) {
    // Passing false means these fields, unlike the Add dialog's, accept any characters, so a bad
    // entry is caught only when OK parses it.
    BuildOptionCmdDialog(this, "Ok", false, &AddressText, &DataText);
}

void DlgModifyOptionCmd::SetAddress(uint32_t address) { AddressText->SetValue(ToWx(FormatOptionCmdEntry(address))); }

void DlgModifyOptionCmd::SetData(uint32_t data) { DataText->SetValue(ToWx(FormatOptionCmdEntry(data))); }

void DlgModifyOptionCmd::OnOK(wxCommandEvent&) {
    if (TakeOptionCmdDialogEntries(this, AddressText, DataText, &Address, &Data)) EndModal(wxID_OK);
}

void DlgModifyOptionCmd::OnCancel(wxCommandEvent&) {
    Address = -1;
    Data = -1;
    EndModal(wxID_CANCEL);
}
