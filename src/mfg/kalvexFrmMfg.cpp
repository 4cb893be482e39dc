// Menu and button handlers of the manufacturing-region conversion page.
#include "src/app/kalvexFrm.h"
#include "src/mfg/mfgPage.h"

void kalvexFrame::OnMfgRegionConfig(wxCommandEvent&) { ShowMfgRegionPage(*this); }

void kalvexFrame::OnMfgTextToImage(wxCommandEvent&) { MfgConfigTextToBinaryImage(); }

void kalvexFrame::OnMfgImageToText(wxCommandEvent&) { MfgBinaryImageToConfigText(); }
