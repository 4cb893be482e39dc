// Pages and commands whose builders are not in the program yet: they only say so in
// the status bar. Each moves to its own file when it is built.
#include "src/app/kalvexFrm.h"

void kalvexFrame::ShowBeginnerPage() { NotBuiltYet("Beginner page"); }
void kalvexFrame::ShowAdvancedPage() { NotBuiltYet("Advanced page"); }
void kalvexFrame::ShowZonePage() { NotBuiltYet("Zone page"); }
void kalvexFrame::ShowDiagnosticsPage() { NotBuiltYet("Diagnostics page"); }
void kalvexFrame::ShowEventLogPage() { NotBuiltYet("Event log page"); }
void kalvexFrame::ShowRouteTablePage(bool) { NotBuiltYet("Route table page"); }
void kalvexFrame::RebuildInbandTree() { NotBuiltYet("Inband SSP device tree"); }
void kalvexFrame::OnRefresh(wxCommandEvent&) { NotBuiltYet("Refresh"); }

// Controls of pages not built yet cannot exist, so these are never reached.
void kalvexFrame::OnRouteGroupSet(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnZoneCommit(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnPerformTests(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnSaveBinary(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnLoadBinary(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnAdvReadSeeprom(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnAdvWriteSeeprom(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnAddOption(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnDeleteOption(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnModifyOption(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnBeginnerWriteSeeprom(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnBeginnerReadSeeprom(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnEraseFlash(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnReadTextFile(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnSaveTextFile(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnDownloadFirmware(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnDownloadMfg(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnUploadFirmware(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnUploadMfg(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnFirmwareVersion(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnReadEventLog(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnPhyEnable(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnZoneEnable(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnZonePhy(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnBeginnerPhy(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnPhySetting(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnPhyRouteGroup(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnRouteGroupList(wxCommandEvent&) { NotBuiltYet("This command"); }
void kalvexFrame::OnOptionList(wxCommandEvent&) { NotBuiltYet("This command"); }
