// Beginner page: the structured editor of the boot record, with the SEEPROM, text-file
// and flash buttons.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/font.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/beginnerPage.h"
#include "src/bootimage/phySettings.h"
#include "src/device/FlashDriver.h"

namespace {

// Tooltip of the route-group list, shown as written.
constexpr const char* kRouteGroupTip =
    "The are 10 route groups that can be defined in\n \nthe boot recordthat can be programmed in the CAM\n"
    ".The total size of CAM is 1024x64 bytes. ";

// Every link kind not listed, SMP among them, gets the SMP title.
const char* TitleFor(uint8_t linkKind) {
    switch (linkKind) {
    case LINK_EPP: return "Beginning User Expander Image Creator: EPP Interface";
    case LINK_SERIAL: return "Beginning User Expander Image Creator: Serial Interface";
    case LINK_INBAND_SSP: return "Beginning User Expander Image Creator: Inband Interface";
    default: return "Beginning User Expander Image Creator: SMP Interface";
    }
}

// A static label for one row. Each grid below pairs such a label with its control.
wxStaticText* Label(wxWindow* parent, const char* text) {
    auto* ptrDisplayText = new wxStaticText(parent, wxID_ANY, wxString::FromAscii(text));
    KX_ASSERT_NOT_NULL(ptrDisplayText);
    return ptrDisplayText;
}

// A combo box with no selection reads as an empty string, not as its edit text.
wxString SelectedText(wxComboBox* box) {
    int selection = box->GetSelection();
    return selection == wxNOT_FOUND ? wxString() : box->GetString(unsigned(selection));
}

}  // namespace

// Clears every pointer to a beginner-page control, including BeginnerPageMark. ShowBeginnerPage
// sets that mark again only once the whole page is built.
void kalvexFrame::ResetBeginnerControls() {
    BeginnerPageMark = nullptr;
    for (auto& p : PtrSimpleTxtGui) p = nullptr;
    for (auto& p : PtrSimpleCmbBoxGui) p = nullptr;
    for (auto& p : PtrSimpleChkBoxGui) p = nullptr;
    for (int i = 0; i < PHY_SETTINGS_COUNT; ++i)
        PtrSimplePhyTx[i] = PtrSimplePhyRx[i] = PtrSimpleRouteType[i] = PtrSimplePhyRouteGroup[i] = nullptr;
    PtrSimpleCmbRegionGui = nullptr;
    PtrBeginnerToFileButton = nullptr;
    PtrRouteGrp = nullptr;
    PtrTableSize = nullptr;
    PtrOffset = nullptr;
    PtrBiosOptionsComboBox = nullptr;
    PtrDisplaySizerChld = nullptr;
    PtrBiosOptionsStaticBox = PtrBiosOptionsStaticBox1 = PtrBiosOptionsStaticBox2 = nullptr;
    PtrBiosOptionsCbWindowSizer = PtrBiosOptionsCbWindowSizer1 = PtrBiosOptionsCbWindowSizer2 = nullptr;
    PtrBiosOptionsComboWindow = PtrBiosOptionsComboWindow2 = nullptr;
    PtrBiosOptionsComboSizer = PtrBiosOptionsComboSizer2 = PtrBiosOptionsCbGridSizer1 = nullptr;
}

void kalvexFrame::ShowBeginnerPage() {
    // Before the page is built, the image length is zeroed, the beginner field table is chosen and
    // the phy settings are reset.
    ImageLength = 0;
    PtrSimpleFieldTable = BeginnerFieldTable;
    ResetPhySettings();
    BeginPage();
    ResetBeginnerControls();
    wxPanel* panel = PtrDisplayPanel;
    const SimpleFieldDesc* table = PtrSimpleFieldTable;

    PtrDisplaySizer->Add(1, 5);
    wxStaticText* ptrStaticText = new wxStaticText(panel, wxID_ANY, wxString::FromAscii(TitleFor(LinkKind)));
    KX_ASSERT_NOT_NULL(ptrStaticText);
    PtrDisplaySizer->Add(ptrStaticText, 0, wxLEFT, 5);

    // Upper row: the global settings and the route groups.
    PtrDisplaySizerChld = new wxBoxSizer(wxHORIZONTAL);
    KX_ASSERT_NOT_NULL(PtrDisplaySizerChld);
    PtrBiosOptionsStaticBox = new wxStaticBox(panel, wxID_ANY, wxString::FromAscii("Global Expander Settings"));
    KX_ASSERT_NOT_NULL(PtrBiosOptionsStaticBox);
    PtrBiosOptionsCbWindowSizer = new wxStaticBoxSizer(PtrBiosOptionsStaticBox, wxVERTICAL);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsCbWindowSizer);
    PtrBiosOptionsComboWindow = new wxScrolledWindow(PtrBiosOptionsStaticBox, wxID_ANY, wxDefaultPosition,
                                                     wxDefaultSize, wxVSCROLL);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboWindow);
    PtrBiosOptionsComboWindow->SetScrollRate(0, 25);
    PtrBiosOptionsComboSizer = new wxFlexGridSizer(2, 1, 5);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboSizer);
    // Each text entry is kept with its maximum character count, so the size pass at the end can
    // widen it to fit that many characters.
    std::vector<std::pair<wxTextCtrl*, int>> textFields;   // with the characters each holds
    // Starts at row 1, so table row 0 gets no control. The control arrays are indexed by table
    // row, so PtrSimpleTxtGui[row] and PtrSimpleCmbBoxGui[row] belong to table[row], and a row has
    // at most one of the two.
    for (int row = 1; row < BEGINNER_FIELD_COUNT; ++row) {
        const SimpleFieldDesc& field = table[row];
        // Phy-enable rows get no control here. They become the check boxes of the lower row.
        if (field.ControlKind == SIMPLE_CONTROL_PHY_ENABLES) continue;
        PtrBiosOptionsComboSizer->Add(Label(PtrBiosOptionsComboWindow, field.Label), 0, wxALIGN_CENTER_VERTICAL);
        if (field.ControlKind == SIMPLE_CONTROL_TEXT) {
            PtrSimpleTxtGui[row] = new wxTextCtrl(PtrBiosOptionsComboWindow, wxID_ANY, wxEmptyString,
                                                  wxDefaultPosition, wxSize(130, 24));
            KX_ASSERT_NOT_NULL(PtrSimpleTxtGui[row]);
            // SimpleFieldMaxLength limits the entry, and the same count sizes it later.
            PtrSimpleTxtGui[row]->SetMaxLength(unsigned(SimpleFieldMaxLength(field)));
            textFields.emplace_back(PtrSimpleTxtGui[row], SimpleFieldMaxLength(field));
            PtrBiosOptionsComboSizer->Add(PtrSimpleTxtGui[row], 0, wxEXPAND);
        } else {
            wxArrayString entries;
            // A read-only choice of SimpleChoiceEntries(row). Only listed values can be selected,
            // which is what the FindString in ShowBeginnerControls relies on.
            for (const std::string& e : SimpleChoiceEntries(row)) entries.Add(ToWx(e));
            PtrSimpleCmbBoxGui[row] = new wxComboBox(PtrBiosOptionsComboWindow, wxID_ANY, wxEmptyString,
                                                     wxDefaultPosition, wxSize(130, 24), entries, wxCB_READONLY);
            KX_ASSERT_NOT_NULL(PtrSimpleCmbBoxGui[row]);
            PtrBiosOptionsComboSizer->Add(PtrSimpleCmbBoxGui[row], 0, wxEXPAND);
        }
    }
    // The grid asks for its natural width plus 25 and is 225 high. The window holding it asks for
    // only 100 high, so the window scrolls vertically over the grid in steps of 25.
    const wxSize natural = PtrBiosOptionsComboSizer->CalcMin();
    PtrBiosOptionsComboSizer->SetMinSize(natural.x + 25, 225);
    PtrBiosOptionsComboWindow->SetSizer(PtrBiosOptionsComboSizer);
    PtrBiosOptionsComboWindow->SetMinSize(wxSize(natural.x + 25, 100));   // more once the texts are known
    PtrBiosOptionsComboWindow->FitInside();
    PtrBiosOptionsCbWindowSizer->Add(PtrBiosOptionsComboWindow, 1, wxEXPAND);
    PtrDisplaySizerChld->Add(PtrBiosOptionsCbWindowSizer, 0, wxALL, 12);

    PtrBiosOptionsStaticBox1 = new wxStaticBox(panel, wxID_ANY, wxString::FromAscii("Route Groups"));
    KX_ASSERT_NOT_NULL(PtrBiosOptionsStaticBox1);
    PtrBiosOptionsCbWindowSizer1 = new wxStaticBoxSizer(PtrBiosOptionsStaticBox1, wxHORIZONTAL);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsCbWindowSizer1);
    PtrBiosOptionsCbGridSizer1 = new wxFlexGridSizer(2, 1, 5);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsCbGridSizer1);
    wxWindow* groups = PtrBiosOptionsStaticBox1;
    // The route-group list starts empty. ShowBeginnerControls fills it from RouteGroupLines.
    PtrRouteGrp = new wxListBox(groups, ID_ROUTE_GROUP_LIST, wxDefaultPosition, wxSize(150, 50), 0, nullptr,
                                wxLB_SINGLE | wxLB_NEEDED_SB);
    KX_ASSERT_NOT_NULL(PtrRouteGrp);
    // The tooltip goes on the list only, not on the size and offset fields.
    PtrRouteGrp->SetToolTip(wxString::FromAscii(kRouteGroupTip));
    PtrTableSize = new wxTextCtrl(groups, wxID_ANY);
    KX_ASSERT_NOT_NULL(PtrTableSize);
    PtrOffset = new wxTextCtrl(groups, wxID_ANY);
    KX_ASSERT_NOT_NULL(PtrOffset);
    auto* setMask = new wxButton(groups, ID_ROUTE_GROUP_SET, wxString::FromAscii("Set Mask"));
    KX_ASSERT_NOT_NULL(setMask);
    PtrBiosOptionsCbGridSizer1->Add(Label(groups, "Route Group Masks"), 0, wxALIGN_CENTER_VERTICAL);
    PtrBiosOptionsCbGridSizer1->Add(PtrRouteGrp, 0, wxEXPAND);
    PtrBiosOptionsCbGridSizer1->Add(Label(groups, "Table Size ( x 64 Bytes)"), 0, wxALIGN_CENTER_VERTICAL);
    PtrBiosOptionsCbGridSizer1->Add(PtrTableSize);
    PtrBiosOptionsCbGridSizer1->Add(Label(groups, "Table Offset"), 0, wxALIGN_CENTER_VERTICAL);
    PtrBiosOptionsCbGridSizer1->Add(PtrOffset);
    PtrBiosOptionsCbGridSizer1->Add(Label(groups, " "), 0, wxALIGN_CENTER_VERTICAL);
    PtrBiosOptionsCbGridSizer1->Add(setMask);
    // The list takes the height that the settings beside it leave, and scrolls.
    PtrBiosOptionsCbGridSizer1->AddGrowableRow(0);
    PtrBiosOptionsCbWindowSizer1->Add(PtrBiosOptionsCbGridSizer1, 0, wxEXPAND);
    PtrDisplaySizerChld->Add(PtrBiosOptionsCbWindowSizer1, 0, wxALL | wxEXPAND, 12);
    PtrDisplaySizer->Add(PtrDisplaySizerChld);

    PtrDisplaySizer->Add(Label(panel, "Phy Settings:"), 0, wxLEFT, 5);

    // Lower row: three columns of phy enable boxes, then the phy selection and details.
    auto* phyRow = new wxBoxSizer(wxHORIZONTAL);
    phyRow->Add(25, 1);
    for (int column = 0; column < 3; ++column) {
        auto* boxes = new wxBoxSizer(wxVERTICAL);
        boxes->SetMinSize(110, 200);
        // Thirteen boxes per column, so the three columns cover indices 0 to 38. All of them share
        // ID_PHY_ENABLE, so one handler serves every box.
        for (int n = 13 * column; n < 13 * (column + 1); ++n) {
            PtrSimpleChkBoxGui[n] = new wxCheckBox(panel, ID_PHY_ENABLE, ToWx(PhyEnableLabel(n)));
            KX_ASSERT_NOT_NULL(PtrSimpleChkBoxGui[n]);
            boxes->Add(PtrSimpleChkBoxGui[n], 1);
        }
        phyRow->Add(boxes, 0, wxALL, 5);
        phyRow->Add(25, 1);
    }
    auto* phyColumn = new wxBoxSizer(wxVERTICAL);
    phyColumn->Add(Label(panel, "Phy Selection:"), 0, wxTOP | wxBOTTOM, 5);
    // The phy-selection choice starts with no entries. ShowBeginnerControls later picks an entry
    // in it by its text.
    PtrBiosOptionsComboBox = new wxComboBox(panel, ID_BEGINNER_PHY, wxEmptyString, wxDefaultPosition,
                                            wxSize(100, -1), 0, nullptr, wxCB_READONLY);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboBox);
    phyColumn->Add(PtrBiosOptionsComboBox);
    phyColumn->Add(5, 5);
    PtrBiosOptionsStaticBox2 =
        new wxStaticBox(panel, wxID_ANY, wxString::FromAscii("Individual Phy Expander Settings"));
    KX_ASSERT_NOT_NULL(PtrBiosOptionsStaticBox2);
    PtrBiosOptionsCbWindowSizer2 = new wxStaticBoxSizer(PtrBiosOptionsStaticBox2, wxVERTICAL);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsCbWindowSizer2);
    const wxSize detailSize(300, 150);   // grows with the details it holds
    PtrBiosOptionsComboWindow2 = new wxScrolledWindow(PtrBiosOptionsStaticBox2, wxID_ANY, wxDefaultPosition,
                                                      detailSize);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboWindow2);
    PtrBiosOptionsComboWindow2->SetScrollRate(0, 25);
    PtrBiosOptionsComboSizer2 = new wxFlexGridSizer(2, 1, 5);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboSizer2);
    // The details grid and its window both ask for at least 300 x 150.
    PtrBiosOptionsComboSizer2->SetMinSize(detailSize);
    PtrBiosOptionsComboWindow2->SetSizer(PtrBiosOptionsComboSizer2);
    PtrBiosOptionsComboWindow2->SetMinSize(detailSize);
    PtrBiosOptionsCbWindowSizer2->Add(PtrBiosOptionsComboWindow2, 1, wxEXPAND);
    phyColumn->Add(PtrBiosOptionsCbWindowSizer2);
    phyRow->Add(phyColumn);
    PtrDisplaySizer->Add(phyRow);

    // The log window takes the spare height.
    PtrDisplaySizer->Add(Label(panel, "Log Window:"), 0, wxLEFT | wxBOTTOM, 5);
    auto* log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                               wxTE_MULTILINE | wxTE_READONLY);
    KX_ASSERT_NOT_NULL(log);
    log->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                        wxString::FromAscii("Courier New")));
    PtrDisplaySizer->Add(log, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    PtrTextCtrl = std::make_shared<WxTextWindow>(log);
    KX_ASSERT_NOT_NULL(PtrTextCtrl);
    // FlashLogCtrlRef points at the PtrTextCtrl member itself, so it sees whatever log that member
    // holds later.
    FlashLogCtrlRef = &PtrTextCtrl;
    // Every link kind except inband SSP sends its log here, which covers more link kinds than the
    // advanced page does.
    if (LinkKind != LINK_INBAND_SSP) {
        KX_ASSERT_NOT_NULL(PtrConnHandle);
        PtrConnHandle->SetLogWindow(PtrTextCtrl);
    }

    // Buttons, each with its tooltip (sections named by the labels).
    auto button = [&](int id, const char* label, const char* tipSection) {
        // Sized to the label, so that a row fits a narrow page.
        auto* b = new wxButton(panel, id, wxString::FromAscii(label), wxDefaultPosition, wxDefaultSize,
                               wxBU_EXACTFIT);
        KX_ASSERT_NOT_NULL(b);
        b->SetToolTip(ToolTipFor(tipSection));
        return b;
    };
    wxButton* readText = button(ID_READ_TEXT_FILE, "Read from Text File", "Read From Text File");
    PtrBeginnerToFileButton = button(ID_SAVE_TEXT_FILE, "Save to Text File", "Save To Text File");
    wxButton* writeSeeprom = button(ID_BEGINNER_WRITE_SEEPROM, "Write to SEEPROM", "Write to SEEPROM");
    wxButton* downloadMfg = button(ID_DOWNLOAD_MFG, "Download MFG", "Download MFG");
    wxButton* downloadFirmware = button(ID_DOWNLOAD_FIRMWARE, "Download Firmware", "Download Firmware");
    wxButton* uploadFirmware = button(ID_UPLOAD_FIRMWARE, "Upload Firmware", "Upload Firmware");
    wxButton* readSeeprom = button(ID_BEGINNER_READ_SEEPROM, "Read from SEEPROM", "Read from SEEPROM");
    wxButton* uploadMfg = button(ID_UPLOAD_MFG, "Upload MFG", "Upload MFG");
    wxButton* version = button(ID_FIRMWARE_VERSION, "Firmware Version", "Firmware Version");
    // The Erase Flash button and the region choice exist only for link kinds other than inband
    // SSP. While they are null, the row below skips them.
    wxButton* erase = nullptr;
    if (LinkKind != LINK_INBAND_SSP) {
        erase = button(ID_ERASE_FLASH, "Erase Flash", "Erase Flash");
        wxArrayString regions;
        regions.Add(wxString::FromAscii(REGION_BOOT_LOADER));
        regions.Add(wxString::FromAscii(REGION_FIRMWARE));
        PtrSimpleCmbRegionGui = new wxComboBox(panel, wxID_ANY, wxString::FromAscii(REGION_FIRMWARE),
                                               wxDefaultPosition, wxSize(150, -1), regions, wxCB_READONLY);
        KX_ASSERT_NOT_NULL(PtrSimpleCmbRegionGui);
        // Entry 1 is REGION_FIRMWARE, the second entry added, which matches the choice's initial
        // text.
        PtrSimpleCmbRegionGui->SetSelection(1);
    }

    const int flags = wxALIGN_CENTER_VERTICAL | wxALL;   // margin 10 around every item
    auto* first = new wxBoxSizer(wxHORIZONTAL);
    if (PtrSimpleCmbRegionGui) first->Add(PtrSimpleCmbRegionGui, 0, flags, 10);
    // Upper row, after the region choice: download firmware, download MFG, write SEEPROM, save
    // text, then erase when present.
    for (wxWindow* w : {static_cast<wxWindow*>(downloadFirmware), static_cast<wxWindow*>(downloadMfg),
                        static_cast<wxWindow*>(writeSeeprom), static_cast<wxWindow*>(PtrBeginnerToFileButton)})
        first->Add(w, 0, flags, 10);
    if (erase) first->Add(erase, 0, flags, 10);
    auto* second = new wxBoxSizer(wxHORIZONTAL);
    // Lower row: upload firmware, upload MFG, read SEEPROM, firmware version, then read text.
    for (wxWindow* w : {static_cast<wxWindow*>(uploadFirmware), static_cast<wxWindow*>(uploadMfg),
                        static_cast<wxWindow*>(readSeeprom), static_cast<wxWindow*>(version),
                        static_cast<wxWindow*>(readText)})
        second->Add(w, 0, flags, 10);
    PtrDisplaySizer->Add(first, 0, wxALIGN_CENTER_HORIZONTAL);
    PtrDisplaySizer->Add(second, 0, wxALIGN_CENTER_HORIZONTAL);

    // The mark is set only after every control exists, so a page that is shown counts as complete.
    BeginnerPageMark = PtrBiosOptionsComboWindow;
    PtrDisplaySizer->Layout();
    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();

    // The sizes above are the least each control gets: the texts it is to show decide.
    std::vector<std::string> groupLines, phyEntries;
    // Sample texts used only to measure the controls. Each route-group line is formatted with
    // 0xFFFF, and there is one entry per phy selection.
    for (int g = 0; g < ROUTE_GROUP_COUNT; ++g) groupLines.push_back(RouteGroupLine(g, 0xFFFF));
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n) phyEntries.push_back(PhySelectionEntry(n));
    wxScrolledWindow* settings = PtrBiosOptionsComboWindow;
    wxFlexGridSizer* settingsGrid = PtrBiosOptionsComboSizer;
    wxListBox* groupList = PtrRouteGrp;
    wxComboBox* phys = PtrBiosOptionsComboBox;
    // The lambda captures copies of the control pointers and the sample texts. It returns true
    // when any control's minimum size changed.
    kx::KeepPageTextsWhole(panel, settings, [=] {
        bool changed = false;
        for (const auto& [entry, chars] : textFields) changed |= kx::GrowEntryToChars(entry, chars);
        changed |= kx::GrowListToLines(groupList, groupLines);
        changed |= kx::GrowChoiceToTexts(phys, phyEntries);
        // The settings window shows all its rows where the page has room (100 high, the
        // least it gets, shows about four).
        const wxSize natural = settingsGrid->CalcMin();
        // The height is at least 100. Natural (200, 400) gives a window of (225, 400); natural
        // (200, 60) gives (225, 100).
        const wxSize window(natural.x + 25, std::max(100, natural.y));
        // The grid keeps its 225-pixel least height, as set when the page was built.
        settingsGrid->SetMinSize(natural.x + 25, 225);
        if (settings->GetMinSize() != window) {
            settings->SetMinSize(window);
            changed = true;
        }
        return changed;
    });
}

// After a read the page's controls change and its phy details are made anew: painted at
// once, as the read's progress was.
void kalvexFrame::RefreshBootImagePage() {
    // The core's refresh runs inside ChangePage, so the rebuilt controls are painted at once.
    ChangePage([this] { kalvexCore::RefreshBootImagePage(); });
}

bool kalvexFrame::ReadBeginnerControls(BeginnerPageValues& values) {
    // Without a shown page the control pointers are cleared and values is left untouched. The
    // false return tells the caller that nothing was read.
    if (!BeginnerPageShown()) {
        ResetBeginnerControls();
        return false;
    }
    for (int row = 1; row < BEGINNER_FIELD_COUNT; ++row) {
        if (PtrSimpleTxtGui[row]) values.Text[row] = FromWx(PtrSimpleTxtGui[row]->GetValue());
        // An unselected choice is stored as an empty string.
        if (PtrSimpleCmbBoxGui[row]) values.Choice[row] = FromWx(SelectedText(PtrSimpleCmbBoxGui[row]));
    }
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n)
        values.PhyEnable[n] = PtrSimpleChkBoxGui[n] && PtrSimpleChkBoxGui[n]->GetValue();
    return true;
}

void kalvexFrame::ShowBeginnerControls(const BeginnerPageValues& values) {
    if (!BeginnerPageShown()) {
        ResetBeginnerControls();
        return;
    }
    for (int row = 1; row < BEGINNER_FIELD_COUNT; ++row) {
        if (PtrSimpleTxtGui[row]) PtrSimpleTxtGui[row]->ChangeValue(ToWx(values.Text[row]));
        if (PtrSimpleCmbBoxGui[row]) {
            // A value with no entry leaves the choice as it was.
            int entry = PtrSimpleCmbBoxGui[row]->FindString(ToWx(values.Choice[row]), true);
            if (entry != wxNOT_FOUND) PtrSimpleCmbBoxGui[row]->SetSelection(entry);
        }
    }
    for (int n = 0; n < BEGINNER_PHY_BOXES; ++n)
        if (PtrSimpleChkBoxGui[n]) PtrSimpleChkBoxGui[n]->SetValue(values.PhyEnable[n]);
    KX_ASSERT_NOT_NULL(PtrRouteGrp);
    PtrRouteGrp->Clear();
    for (const std::string& line : values.RouteGroupLines) PtrRouteGrp->Append(ToWx(line));

    // The phy selection is refreshed only after the check boxes hold their new values. Then the
    // first enabled phy is selected and its details are shown. With no phy enabled, the selection
    // and details are left as they are.
    OnPhyEnableChecked();
    const int phy = FirstEnabledPhy(values);
    if (phy < 0) return;
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboBox);
    PtrBiosOptionsComboBox->SetStringSelection(ToWx(PhySelectionEntry(phy)));
    OnPhySelected();
}

void kalvexFrame::ClearBeginnerPanel() {
    if (!BeginnerPageShown()) {
        ResetBeginnerControls();
        return;
    }
    // Only the text entries of rows 1 to ROW_SPINUP_DELAY are emptied. Choices and check boxes
    // keep their state.
    for (int row = 1; row <= ROW_SPINUP_DELAY; ++row)
        if (PtrSimpleTxtGui[row]) PtrSimpleTxtGui[row]->ChangeValue(wxEmptyString);
    KX_ASSERT_NOT_NULL(PtrBiosOptionsComboBox);
    // The phy choice loses all its entries, and the phy details are cleared with it.
    PtrBiosOptionsComboBox->Clear();
    ClearPhyDetails();
}
