/*
 * Builds the serial-port dialog on the port form it shares with the parallel-port dialog. The
 * constructor fills the read-only list from ListSerialPorts, preselects the stored port when it is
 * listed, then lays the dialog out. OK stores the list's text, tells the user when that fails, and
 * closes with wxID_OK either way.
 */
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
    const std::vector<std::string> names = ListSerialPorts();
    // Names are appended in listing order, so the index StoredPortIndex finds in names is also the
    // list row to select.
    for (const std::string& name : names) PtrPortList->Append(ToWx(name));
    // The port in use shows chosen; OK with it untouched, or with nothing chosen, writes nothing.
    if (const int stored = StoredPortIndex(names, StoredSerialPortName()); stored >= 0)
        PtrPortList->SetSelection(stored);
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
