// The parallel-port dialog: lists the parallel ports, OK stores the chosen port base.
#pragma once
#include <wx/combobox.h>
#include <wx/dialog.h>

class wxButton;

// The form both port dialogs share: a label, the read-only port list, OK and Cancel.
struct PortDialogForm {
    wxWindow* label;
    wxComboBox* list;
    wxButton* ok;
    wxButton* cancel;
};
PortDialogForm BuildPortDialogForm(wxDialog* dialog, const char* label);
// Once the list is filled: OK becomes the default button and the dialog is laid out.
void LayOutPortDialog(wxDialog* dialog, const PortDialogForm& form);

class DlgEPP : public wxDialog {
public:
    explicit DlgEPP(wxWindow* parent);
    void OnOK(wxCommandEvent& event);
    wxComboBox* PortList() const { return PtrPortList; }

private:
    wxComboBox* PtrPortList = nullptr;
    wxDECLARE_CLASS(DlgEPP);
    wxDECLARE_EVENT_TABLE();
};
