// Register read/write page.
#include <wx/button.h>
#include <wx/font.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"

namespace {
// A multiline control gets sizer proportion 1, so the result and log boxes share the spare height;
// single-line entries keep their own height.
wxTextCtrl* AddLabelled(wxWindow* parent, wxSizer* sizer, const char* label, long style, wxSize size) {
    sizer->Add(new wxStaticText(parent, wxID_ANY, wxString::FromAscii(label)), 0, wxLEFT | wxTOP, 5);
    auto* text = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, size, style);
    sizer->Add(text, (style & wxTE_MULTILINE) ? 1 : 0, wxEXPAND | wxALL, 5);
    return text;
}
}  // namespace

// The page is built as an address entry, a value entry, a result box and a log box, then the Read
// and Write buttons; after that the connection is opened.
void kalvexFrame::ShowRegisterPage() {
    ConnVerified = false;
    BeginPage();
    wxPanel* panel = PtrDisplayPanel;
    PtrRegAddressText = AddLabelled(panel, PtrDisplaySizer, "ENTER HEX ADDRESS (dword): ", 0, wxSize(200, -1));
    PtrRegValueText = AddLabelled(panel, PtrDisplaySizer, "ENTER HEX VALUE (dword): ", 0, wxSize(200, -1));
    wxTextCtrl* result = AddLabelled(panel, PtrDisplaySizer, "RESULT: ", wxTE_MULTILINE | wxTE_READONLY,
                                     wxSize(-1, 120));
    wxTextCtrl* log = AddLabelled(panel, PtrDisplaySizer, "Log Window:", wxTE_MULTILINE | wxTE_READONLY,
                                  wxSize(-1, 120));
    KX_ASSERT_NOT_NULL(PtrRegAddressText);
    KX_ASSERT_NOT_NULL(PtrRegValueText);
    // PtrResult and PtrTextCtrl are wrappers around the two read-only boxes; the connection handle
    // is given the log wrapper below.
    PtrResult = std::make_shared<WxTextWindow>(result);
    PtrTextCtrl = std::make_shared<WxTextWindow>(log);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* read = new wxButton(panel, ID_REG_READ, wxString::FromAscii("Read"));
    auto* write = new wxButton(panel, ID_REG_WRITE, wxString::FromAscii("Write"));
    read->SetToolTip(ToolTipFor("Read"));
    write->SetToolTip(ToolTipFor("Write"));
    buttons->Add(read, 0, wxALL, 5);
    buttons->Add(write, 0, wxALL, 5);
    PtrDisplaySizer->Add(buttons, 0, wxALIGN_LEFT);

    KX_ASSERT_NOT_NULL(PtrConnHandle);
    PtrConnHandle->SetLogWindow(PtrTextCtrl);

    wxFont courier(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                   wxString::FromAscii("Courier New"));
    PtrRegAddressText->SetFont(courier);
    result->SetFont(courier);
    log->SetFont(courier);
    // This runs after the Courier fonts are set, and fonts can change an entry's height.
    kx::GiveEntriesTheirHeight(panel);

    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();
    PtrConnHandle->Open();
    // Only EPP and serial links get a connection check when the page opens.
    if (LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) CheckConnection();
}

void kalvexFrame::OnReadRegister(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrRegAddressText);
    // A read uses only the address text; the value entry is used by writes alone.
    ReadRegister(FromWx(PtrRegAddressText->GetValue()));
}

void kalvexFrame::OnWriteRegister(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrRegAddressText);
    KX_ASSERT_NOT_NULL(PtrRegValueText);
    WriteRegister(FromWx(PtrRegAddressText->GetValue()), FromWx(PtrRegValueText->GetValue()));
}
