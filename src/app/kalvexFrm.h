// The main window: menus, tool bar, status bar, the device tree and the page panel.
// Shared state and device operations come from kalvexCore.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "src/app/WxDeviceTreeItem.h"
#include "src/app/WxUserInterface.h"
#include "src/device/kalvexCore.h"

// A command of the frame's event table that runs as a long operation (see the frame's
// ProcessEvent): bound as EVT_MENU and EVT_BUTTON bind, with the first line of the close
// box's refusal while it runs. Every command whose handler reaches the device is bound so.
#define KX_EVT_LONG_MENU(id, func, work) KX_EVT_LONG(wxEVT_MENU, id, func, work)
#define KX_EVT_LONG_BUTTON(id, func, work) KX_EVT_LONG(wxEVT_BUTTON, id, func, work)
#define KX_EVT_LONG(type, id, func, work) \
    wxDECLARE_EVENT_TABLE_ENTRY(type, id, wxID_ANY, wxCommandEventHandler(func), new LongCommandMark(work)),

// The mark of a long command in the event table (its entry's user data).
class LongCommandMark : public wxObject {
public:
    explicit LongCommandMark(const char* work) : work(work) {}
    const char* const work;
};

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
    // Controls of the Beginner page (text fields and choices indexed by field-table row).
    wxTextCtrl* PtrSimpleTxtGui[11] = {};
    class wxComboBox* PtrSimpleCmbBoxGui[11] = {};
    class wxCheckBox* PtrSimpleChkBoxGui[39] = {};
    class wxComboBox* PtrSimpleCmbRegionGui = nullptr;
    class wxButton* PtrBeginnerToFileButton = nullptr;   // "Save to Text File"
    class wxListBox* PtrRouteGrp = nullptr;
    wxTextCtrl* PtrTableSize = nullptr;
    wxTextCtrl* PtrOffset = nullptr;
    class wxComboBox* PtrBiosOptionsComboBox = nullptr;   // "Phy Selection:"
    wxBoxSizer* PtrDisplaySizerChld = nullptr;
    class wxStaticBox* PtrBiosOptionsStaticBox = nullptr;
    wxStaticBoxSizer* PtrBiosOptionsCbWindowSizer = nullptr;
    wxScrolledWindow* PtrBiosOptionsComboWindow = nullptr;
    wxFlexGridSizer* PtrBiosOptionsComboSizer = nullptr;
    class wxStaticBox* PtrBiosOptionsStaticBox1 = nullptr;
    wxStaticBoxSizer* PtrBiosOptionsCbWindowSizer1 = nullptr;
    wxFlexGridSizer* PtrBiosOptionsCbGridSizer1 = nullptr;
    class wxStaticBox* PtrBiosOptionsStaticBox2 = nullptr;
    wxStaticBoxSizer* PtrBiosOptionsCbWindowSizer2 = nullptr;
    wxScrolledWindow* PtrBiosOptionsComboWindow2 = nullptr;   // phy detail area
    wxFlexGridSizer* PtrBiosOptionsComboSizer2 = nullptr;
    // Detail choices of the shown phy (the other entries are null).
    class wxComboBox* PtrSimplePhyTx[39] = {};
    class wxComboBox* PtrSimplePhyRx[39] = {};
    class wxComboBox* PtrSimpleRouteType[39] = {};
    class wxComboBox* PtrSimplePhyRouteGroup[39] = {};
    // Set while the Beginner page is shown (it goes with the page's controls).
    wxWeakRef<wxWindow> BeginnerPageMark;
    bool BeginnerPageShown() const { return BeginnerPageMark.get() != nullptr; }
    // Forgets the Beginner page's controls (they go with the page panel's children).
    void ResetBeginnerControls();
    void RefreshBootImagePage() override;
    bool ReadBeginnerControls(BeginnerPageValues& values) override;
    void ShowBeginnerControls(const BeginnerPageValues& values) override;
    void ClearBeginnerPanel() override;
    // Phy settings: the phy selection, the detail area and the route-group editor.
    void StorePhyDetails(int phy) override;
    void OnPhyEnableChecked();
    void OnPhySelected();
    void ShowPhyDetails(const PhySettingsRecord& record);
    void ClearPhyDetails();
    void OnRouteGroupMaskSelected();
    void OnSetRouteGroupMask();

    // ---- Advanced page, option records, SEEPROM transfers, boot-record text file ----
    // Advanced page controls, held weakly: they go with the page.
    wxWeakRef<wxTextCtrl> EI_TextCtrl[BOOT_RECORD_SIZE];
    wxWeakRef<class wxListBox> PtrStringListBox;
    wxWeakRef<wxTextCtrl> PtrAddress;
    wxWeakRef<wxTextCtrl> PtrDataElement;
    wxWeakRef<class wxStaticText> PtrDisplayText2;
    wxWeakRef<class wxButton> PtrAddOptionalCmd;
    wxWeakRef<class wxButton> PtrModifyCmd;
    wxWeakRef<class wxButton> PtrDeleteCmd;
    wxWeakRef<class wxButton> PtrFromFileButton;
    wxWeakRef<class wxButton> PtrAdvancedToFileButton;
    void ResetAdvancedControls();
    // The page's cells and option-record list for the core's operations.
    std::string GetAdvancedCell(int index) override;
    void SetAdvancedCell(int index, const std::string& text) override;
    void RefreshOptionRecordList() override;
    // The record number of the option-record list's selected line; false when none.
    bool SelectedOptionRecord(int* record);

    // ---- zone page, route table ----
    // Zone page controls, held weakly: they go with the page.
    wxWeakRef<class wxComboBox> PtrZoneSelectionCBox;
    wxWeakRef<wxTextCtrl> PtrZoneMask0;
    wxWeakRef<wxTextCtrl> PtrZoneMask1;
    wxWeakRef<class wxCheckBox> PtrZoneChkBoxGui[38];
    void ResetZoneControls();
    // Phy q's masks from the 36 boxes into PhyRegisterBlocks, and the boxes from them.
    void ZoneMasksFromCheckBoxes(int phy);
    void ZoneCheckBoxesFromMasks(int phy);
    // The two mask texts from phy q's masks ("%8x").
    void ShowZoneMaskTexts(int phy);

    // ---- diagnostics, event log ----
    // Controls of the diagnostics and event-log pages (seven check boxes on each).
    class wxCheckBox* PtrTestBoxes[7] = {};
    class wxButton* PtrPerformButton = nullptr;
    class wxButton* PtrReadLogButton = nullptr;
    wxTextCtrl* PtrLogControl = nullptr;   // the log window of these pages
    void ResetDiagnosticsControls();
    // A log window that page threads may write to: it holds the control weakly and lets
    // go of it on the GUI thread only.
    static kx::TextWindowRef MakePageLogWindow(wxTextCtrl* control);
    // The event-log page's selection, and its controls off and on.
    struct EventTypeSelection CollectEventTypes();
    void DisableEventLogControls();
    void EnableEventLogControls();
    // A page thread runs: the menus, the tool bar and the device tree are off meanwhile,
    // so that no other operation takes the link and the page stays. PageThreadWork is the
    // first line of the close box's refusal meanwhile.
    bool PageThreadActive = false;
    const char* PageThreadWork = nullptr;
    void EnableMainCommands(bool enable);
    // What a page thread calls when its run is over: turns the commands back on, on the
    // GUI thread, if the window still exists (PageThreadAnchor goes with it).
    std::function<void()> PageThreadEnd();
    std::shared_ptr<int> PageThreadAnchor = std::make_shared<int>(0);

    // ---- long operations (kalvexFrmLongOperation.cpp) ----
    // The device operations of menu and button commands run in their handlers on the GUI
    // thread. The frame runs each such command inside a long operation: the window goes on
    // painting (window events and timers run, posted work and idle events wait), user
    // input to it is dropped, the menus, the tool bar, the tree and the page's controls are
    // off (the page's log windows stay readable), and a command that comes in meanwhile is
    // dropped.
    bool ProcessEvent(wxEvent& event) override;
    // The first line of the refusal of the command that the event starts, when it is
    // marked long in the event table (KX_EVT_LONG_MENU, KX_EVT_LONG_BUTTON), else null.
    const char* LongCommandWork(const wxEvent& event) const;
    // The first line of the close box's refusal while a long operation runs, else null.
    const char* LongOperationWork = nullptr;
    // The refusal box of a close request during a long operation: not modal, so that the
    // operation goes on; it goes when the operation ends.
    wxWeakRef<class wxDialog> LongOperationNotice;
    void ShowLongOperationNotice();
    // Runs a change of the page by the running long operation's own code (a page shown
    // anew after a read): the window is painted just before it and at once after it, so
    // that the change's first paint, which can take long (new controls), does not come on
    // top of a whole interval of the pump. Outside a long operation only the change runs.
    void ChangePage(const std::function<void()>& change);

    // ---- port dialogs, reset ----

    // ---- in-band SMP ----
    // The selected tree item's SMP data when it is an expander node, else null.
    const CHandleTreeItem* SelectedSmpExpander() override;
    // Resets the selected expander's processor over the SMP link, then rebuilds the tree.
    int ResetExpanderSmp() override;

    // ---- in-band SSP ----
    // The selection's in-band tree data when it is an expander node (read on the GUI
    // thread; a page thread waits for the answer).
    bool SelectedInbandExpander(CDevHandleTreeItem& item) override;
    // Busy cursor; the SMP or the in-band SSP tree by the link kind in use.
    void RefreshDeviceTree() override;
    // Empties the in-band SSP controller list (the SMP tree rebuild calls it).
    void ClearInbandControllers() override;

    // ---- manufacturing region ----

    // Selects a tree item without the selection check (the programme's own selection,
    // e.g. the root of a tree without expanders, so the tree never picks one by itself).
    void SelectTreeItemQuietly(const wxTreeItemId& item);
    bool TreeEventsMuted = false;

    // Empties the page panel and forgets the old page's controls.
    void BeginPage();
    // Tooltip of a page button from the tooltip file (section = the button's label).
    static wxString ToolTipFor(const char* label);

private:
    void ClearTree();
    // The close box: refused while a page thread or a long operation still works on this
    // window's state, with a box that names the work.
    void OnCloseWindow(wxCloseEvent& event);
    wxDECLARE_CLASS(kalvexFrame);
    wxDECLARE_EVENT_TABLE();
};
