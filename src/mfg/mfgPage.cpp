// The conversion page (Connectionless_Utilities > Manufacturing Region Configuration):
// an activity window and the two conversion buttons. The conversions themselves are
// kalvexCore::MfgConfigTextToBinaryImage and MfgBinaryImageToConfigText.
#include "src/mfg/mfgPage.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/fontenum.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "src/app/kalvexIds.h"
#include "src/mfg/DlgMfgSerailNo.h"
#include "src/mfg/MfgCore.h"

namespace {

// The serial-number dialog for the manufacturing download, once the wx side is linked.
[[maybe_unused]] const bool kSerialDialogInstalled = (MfgSerialDialogHook = &RunMfgSerialDialog, true);

wxButton* PageButton(kalvexFrame& frame, int id, const char* label) {
    auto* button = new wxButton(frame.PtrDisplayPanel, id, wxString::FromAscii(label));
    wxString tip = kalvexFrame::ToolTipFor(label);
    if (!tip.empty()) button->SetToolTip(tip);
    return button;
}

}  // namespace

void ShowMfgRegionPage(kalvexFrame& frame) {
    frame.ConnVerified = false;
    frame.BeginPage();   // the previous page goes; PtrTextCtrl stays null on this page
    wxPanel* panel = frame.PtrDisplayPanel;
    wxBoxSizer* sizer = frame.PtrDisplaySizer;

    auto* result = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                                  wxTE_MULTILINE | wxTE_READONLY);
    wxFont font = result->GetFont();
    font.SetFamily(wxFONTFAMILY_TELETYPE);
    const wxString face = wxString::FromAscii("Courier New");
    if (wxFontEnumerator::IsValidFacename(face)) font.SetFaceName(face);   // else the fixed-pitch family
    result->SetFont(font);
    frame.PtrResult = std::make_shared<WxTextWindow>(result);

    sizer->Add(15, 15);
    sizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("Activity Log ")), 0,
               wxLEFT | wxBOTTOM | wxEXPAND, 15);
    sizer->Add(result, 1, wxLEFT | wxRIGHT | wxEXPAND, 50);
    for (int i = 0; i < 3; ++i) sizer->Add(15, 15);
    sizer->Add(PageButton(frame, ID_MFG_TEXT_TO_IMAGE, "ConfigText To Binary Image"), 0,
               wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    sizer->Add(PageButton(frame, ID_MFG_IMAGE_TO_TEXT, "Binary Image to ConfigText"), 0,
               wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    panel->Layout();
}
