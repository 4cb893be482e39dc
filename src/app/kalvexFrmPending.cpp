// Pages and commands whose builders are not in the program yet: they only say so in
// the status bar. Each moves to its own file when it is built.
#include "src/app/kalvexFrm.h"

void kalvexFrame::ShowZonePage() { NotBuiltYet("Zone page"); }
void kalvexFrame::ShowRouteTablePage(bool) { NotBuiltYet("Route table page"); }

// Controls of pages not built yet cannot exist, so these are never reached.
void kalvexFrame::OnZoneCommit(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnZoneEnable(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnZonePhy(wxCommandEvent&) { NotBuiltYet("This command"); }
