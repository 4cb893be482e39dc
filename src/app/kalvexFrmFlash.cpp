// The Beginner page's flash buttons: download, upload, erase and version read.
#include <wx/combobox.h>

#include "src/app/kalvexFrm.h"

namespace {
// The region choice's text; none on in-band SSP pages.
std::string RegionText(const wxComboBox* region) { return region ? FromWx(region->GetValue()) : std::string(); }
}  // namespace

void kalvexFrame::OnDownloadFirmware(wxCommandEvent&) { DownloadFirmware(RegionText(PtrSimpleCmbRegionGui)); }

void kalvexFrame::OnUploadFirmware(wxCommandEvent&) { UploadFirmware(RegionText(PtrSimpleCmbRegionGui)); }

void kalvexFrame::OnDownloadMfg(wxCommandEvent&) { DownloadMfg(); }

void kalvexFrame::OnUploadMfg(wxCommandEvent&) { UploadMfg(); }

void kalvexFrame::OnEraseFlash(wxCommandEvent&) { EraseFlash(); }

void kalvexFrame::OnFirmwareVersion(wxCommandEvent&) { FirmwareVersion(); }
