// The serial-port dialog: lists the serial ports, OK stores the chosen port name.
#pragma once
#include <wx/combobox.h>
#include <wx/dialog.h>

class DlgSerial : public wxDialog {
public:
    explicit DlgSerial(wxWindow* parent);
    void OnOK(wxCommandEvent& event);
    wxComboBox* PortList() const { return PtrPortList; }

private:
    wxComboBox* PtrPortList = nullptr;
    wxDECLARE_CLASS(DlgSerial);
    wxDECLARE_EVENT_TABLE();
};
