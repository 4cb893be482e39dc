#include "src/app/DlgSerial.h"

#include <wx/button.h>

#include "src/app/DlgEPP.h"
#include "src/app/WxUserInterface.h"
#include "src/app/portDialogs.h"

wxIMPLEMENT_CLASS(DlgSerial, wxDialog);

wxBEGIN_EVENT_TABLE(DlgSerial, wxDialog)
    EVT_BUTTON(wxID_OK, DlgSerial::OnOK)
wxEND_EVENT_TABLE()

DlgSerial::DlgSerial(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxGetTranslation(wxString::FromAscii("Serial Ports")), wxDefaultPosition,
               wxSize(250, 220), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    PortDialogForm form = BuildPortDialogForm(this, "Serial Ports");
    PtrPortList = form.list;
    for (const std::string& name : ListSerialPorts()) PtrPortList->Append(ToWx(name));
    LayOutPortDialog(this, form);
}

void DlgSerial::OnOK(wxCommandEvent&) {
    if (!StoreSerialPortChoice(FromWx(PtrPortList->GetValue()))) {
        WxUserInterface ui(this);
        ReportSettingsNotSaved(ui);
    }
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}
