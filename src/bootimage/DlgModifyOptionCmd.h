// "Modify Optional Command": shows a record's address and data word and asks for new ones.
#pragma once
#include <cstdint>

#include <wx/dialog.h>

class wxTextCtrl;

class DlgModifyOptionCmd : public wxDialog {
public:
    // The caption is not used: the title is fixed.
    DlgModifyOptionCmd(wxWindow* parent, const wxString& caption);

    // Fill the fields ("%08x"); the values the getters return do not change.
    void SetAddress(uint32_t address);
    void SetData(uint32_t data);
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
