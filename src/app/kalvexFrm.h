// The main window: menus, tool bar, status bar, the device tree and the page panel.
// Shared state and device operations come from kalvexCore.
#pragma once
#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "src/app/WxDeviceTreeItem.h"
#include "src/app/WxUserInterface.h"
#include "src/device/kalvexCore.h"

// Holds the wx user interface so that it exists before kalvexCore is made.
struct WxUserInterfaceHolder {
    explicit WxUserInterfaceHolder(wxWindow* frame) : wxUi_(frame) {}
    WxUserInterface wxUi_;
};

class kalvexFrame : public wxFrame, private WxUserInterfaceHolder, public kalvexCore {
public:
    kalvexFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~kalvexFrame() override;

    WxUserInterface& WxUi() { return wxUi_; }

    void FillLinkMenu(wxMenu* menu, int which);

    // ---- main window ----
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);

    // ---- link menus ----
    void OnEppBeginner(wxCommandEvent& event);
    void OnEppAdvanced(wxCommandEvent& event);
    void OnEppZone(wxCommandEvent& event);
    void OnEppRegisters(wxCommandEvent& event);
    void OnEppDiagnostics(wxCommandEvent& event);
    void OnEppEventLog(wxCommandEvent& event);
    void OnEppRouteTable(wxCommandEvent& event);
    void OnEppSetup(wxCommandEvent& event);
    void OnSerialBeginner(wxCommandEvent& event);
    void OnSerialAdvanced(wxCommandEvent& event);
    void OnSerialRegisters(wxCommandEvent& event);
    void OnSerialDiagnostics(wxCommandEvent& event);
    void OnSerialZone(wxCommandEvent& event);
    void OnSerialEventLog(wxCommandEvent& event);
    void OnSerialSetup(wxCommandEvent& event);
    void OnSspBeginner(wxCommandEvent& event);
    void OnSspAdvanced(wxCommandEvent& event);
    void OnSspEventLog(wxCommandEvent& event);
    void OnSspRouteTable(wxCommandEvent& event);
    void OnSmpBeginner(wxCommandEvent& event);
    void OnSmpAdvanced(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnMfgRegionConfig(wxCommandEvent& event);
    void OnEppReset(wxCommandEvent& event);
    void OnSerialReset(wxCommandEvent& event);
    void OnSmpReset(wxCommandEvent& event);
    void OnSspReset(wxCommandEvent& event);

    // ---- page builders ----
    void ShowRegisterPage();
    void ShowBeginnerPage();
    void ShowAdvancedPage();
    void ShowZonePage();
    void ShowDiagnosticsPage();
    void ShowEventLogPage();
    void ShowRouteTablePage(bool inband);
    void ShowEppSetupDialog();
    void ShowSerialSetupDialog();
    void RebuildInbandTree();
    void DiscoverSmpExpanders();

    // ---- page handlers ----
    void OnReadRegister(wxCommandEvent& event);
    void OnWriteRegister(wxCommandEvent& event);
    void OnRouteGroupSet(wxCommandEvent& event);
    void OnZoneCommit(wxCommandEvent& event);
    void OnMfgTextToImage(wxCommandEvent& event);
    void OnMfgImageToText(wxCommandEvent& event);
    void OnPerformTests(wxCommandEvent& event);
    void OnSaveBinary(wxCommandEvent& event);
    void OnLoadBinary(wxCommandEvent& event);
    void OnAdvReadSeeprom(wxCommandEvent& event);
    void OnAdvWriteSeeprom(wxCommandEvent& event);
    void OnAddOption(wxCommandEvent& event);
    void OnDeleteOption(wxCommandEvent& event);
    void OnModifyOption(wxCommandEvent& event);
    void OnBeginnerWriteSeeprom(wxCommandEvent& event);
    void OnBeginnerReadSeeprom(wxCommandEvent& event);
    void OnEraseFlash(wxCommandEvent& event);
    void OnReadTextFile(wxCommandEvent& event);
    void OnSaveTextFile(wxCommandEvent& event);
    void OnDownloadFirmware(wxCommandEvent& event);
    void OnDownloadMfg(wxCommandEvent& event);
    void OnUploadFirmware(wxCommandEvent& event);
    void OnUploadMfg(wxCommandEvent& event);
    void OnFirmwareVersion(wxCommandEvent& event);
    void OnReadEventLog(wxCommandEvent& event);
    void OnPhyEnable(wxCommandEvent& event);
    void OnZoneEnable(wxCommandEvent& event);
    void OnZonePhy(wxCommandEvent& event);
    void OnBeginnerPhy(wxCommandEvent& event);
    void OnPhySetting(wxCommandEvent& event);
    void OnPhyRouteGroup(wxCommandEvent& event);
    void OnRouteGroupList(wxCommandEvent& event);
    void OnOptionList(wxCommandEvent& event);

    // ---- shared wx state ----
    wxTreeCtrl* PtrTreeCtrl = nullptr;
    wxTreeItemId LastExpanderItem;
    wxPanel* PtrDisplayPanel = nullptr;
    wxBoxSizer* PtrDisplaySizer = nullptr;

    // Register page controls.
    wxTextCtrl* PtrRegAddressText = nullptr;
    wxTextCtrl* PtrRegValueText = nullptr;

    // ---- Beginner page, phy settings, flash maintenance ----

    // ---- Advanced page, option records, SEEPROM transfers, boot-record text file ----

    // ---- zone page, route table ----

    // ---- diagnostics, event log ----

    // ---- port dialogs, reset ----

    // ---- in-band SMP ----
    // The selected tree item's SMP data when it is an expander node, else null.
    const CHandleTreeItem* SelectedSmpExpander() override;
    // Resets the selected expander's processor over the SMP link, then rebuilds the tree.
    int ResetExpanderSmp() override;

    // ---- in-band SSP ----

    // ---- manufacturing region ----

    // Empties the page panel and forgets the old page's controls.
    void BeginPage();
    // Tooltip of a page button from the tooltip file (section = the button's label).
    static wxString ToolTipFor(const char* label);
    // Says in the status bar that a page or command is not built yet.
    void NotBuiltYet(const char* what);

private:
    void ClearTree();
    wxDECLARE_CLASS(kalvexFrame);
    wxDECLARE_EVENT_TABLE();
};
