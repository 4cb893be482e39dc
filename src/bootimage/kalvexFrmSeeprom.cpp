// SEEPROM transfer buttons of the two boot-image pages; the transfers are kalvexCore's.
#include "src/app/kalvexFrm.h"

void kalvexFrame::OnSaveBinary(wxCommandEvent&) { SaveSeepromToBinaryFile(); }

void kalvexFrame::OnLoadBinary(wxCommandEvent&) { DownloadBinaryFileToSeeprom(); }

void kalvexFrame::OnAdvReadSeeprom(wxCommandEvent&) { ReadSeepromAdvanced(); }

void kalvexFrame::OnAdvWriteSeeprom(wxCommandEvent&) { WriteSeepromAdvanced(); }

void kalvexFrame::OnBeginnerWriteSeeprom(wxCommandEvent&) { WriteSeepromBeginner(); }

void kalvexFrame::OnBeginnerReadSeeprom(wxCommandEvent&) { ReadSeepromBeginner(); }
