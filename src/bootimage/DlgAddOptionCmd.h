// "Add Optional Command": asks for the address and the data word of a new option record.
#pragma once
#include <cstdint>

#include <wx/dialog.h>

class wxTextCtrl;

class DlgAddOptionCmd : public wxDialog {
public:
    // The caption is not used: the title is fixed.
    DlgAddOptionCmd(wxWindow* parent, const wxString& caption);

    // -1 until OK parsed a value; an address of -1 means cancelled.
    int32_t GetAddress() const { return Address; }
    int32_t GetData() const { return Data; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    wxTextCtrl* AddressText = nullptr;
    wxTextCtrl* DataText = nullptr;

private:
    int32_t Address = -1;
    int32_t Data = -1;
    wxDECLARE_EVENT_TABLE();
};

// The layout both option-record dialogs share: labels, the two 8-character fields and the
// OK (5100, default) and Cancel (5101) buttons, on a wheat background.
void BuildOptionCmdDialog(wxDialog* dialog, const char* okLabel, bool alphanumericOnly, wxTextCtrl** address,
                          wxTextCtrl** data);

// OK of both dialogs: the two fields into address and data, or a box naming the field that
// is no hex number (false: the dialog stays open for the user to mend or cancel).
bool TakeOptionCmdDialogEntries(wxDialog* dialog, wxTextCtrl* addressText, wxTextCtrl* dataText, int32_t* address,
                                int32_t* data);
