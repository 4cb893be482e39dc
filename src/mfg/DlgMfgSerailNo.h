// The serial-number dialog of the manufacturing download.
#pragma once
#include <cstdint>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class kalvexCore;

inline constexpr int ID_MFG_SERIAL_OK = 5100;
inline constexpr int ID_MFG_SERIAL_CANCEL = 5101;

class DlgMfgSerailNo : public wxDialog {
public:
    // maxLen: the most characters the serial-number page holds.
    DlgMfgSerailNo(wxWindow* parent, const wxString& title, const wxString& current, int maxLen);

    wxString GetSerialNumber() const;
    uint8_t IsCancelled() const { return cancelled_; }

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

private:
    wxTextCtrl* entry_ = nullptr;
    wxStaticText* label_ = nullptr;
    wxButton* ok_ = nullptr;
    wxButton* cancel_ = nullptr;
    uint8_t cancelled_ = 1;   // until OK is pressed
    wxDECLARE_EVENT_TABLE();
};

// Shows the dialog over the main window's page panel: 0 with the entry as bytes (ASCII),
// -1 when cancelled. Installed as MfgSerialDialogHook when the wx side is linked in.
int RunMfgSerialDialog(kalvexCore& core, const std::string& current, int maxLen, std::string& serial);
