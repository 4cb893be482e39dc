// Advanced boot-image page: a labelled hex cell per boot-record byte, the option-record
// list with its add, modify and delete buttons, and the image transfer buttons. The shared
// text-file buttons of both boot-image pages are handled here too.
#include <wx/button.h>
#include <wx/font.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "src/app/WxLayout.h"
#include "src/app/kalvexFrm.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/DlgAddOptionCmd.h"
#include "src/bootimage/DlgModifyOptionCmd.h"
#include "src/bootimage/advancedPage.h"
#include "src/bootimage/optionCmdEntry.h"

namespace {

const char* AdvancedTitle(uint8_t linkKind) {
    switch (linkKind) {
    case LINK_EPP: return "&Fixed Boot Expander Image : EPP Interface";
    case LINK_SERIAL: return "&Fixed Boot Expander Image : Serial Interface";
    case LINK_INBAND_SSP: return "&Fixed Boot Expander Image : Inband Interface";
    case LINK_INBAND_SMP: return "&Fixed Boot Expander Image : SMP Interface";
    default: return "&Fixed Boot Expander Image";
    }
}

}  // namespace

// Clears every pointer to an advanced-page control. Afterwards GetAdvancedCell and SetAdvancedCell
// fall back to the core's copy, and RefreshOptionRecordList updates only the core, instead of
// reaching controls that are no longer shown.
void kalvexFrame::ResetAdvancedControls() {
    for (auto& cell : EI_TextCtrl) cell = nullptr;
    PtrStringListBox = nullptr;
    PtrAddress = nullptr;
    PtrDataElement = nullptr;
    PtrDisplayText2 = nullptr;
    PtrAddOptionalCmd = nullptr;
    PtrModifyCmd = nullptr;
    PtrDeleteCmd = nullptr;
    PtrFromFileButton = nullptr;
    PtrAdvancedToFileButton = nullptr;
}

// Builds the page in this order: BeginAdvancedPage, clear the old control pointers, BeginPage,
// then add the controls while the panel is frozen.
void kalvexFrame::ShowAdvancedPage() {
    BeginAdvancedPage();
    ResetAdvancedControls();
    BeginPage();
    wxPanel* panel = PtrDisplayPanel;
    // Painting is held while many controls are added. The Thaw below must balance this Freeze.
    panel->Freeze();

    // The boot record, byte by byte.
    auto* titleBox = new wxStaticBox(panel, wxID_ANY, wxString::FromAscii(AdvancedTitle(LinkKind)),
                                     wxDefaultPosition, wxSize(100, 100));
    auto* titleSizer = new wxStaticBoxSizer(titleBox, wxVERTICAL);
    titleSizer->SetMinSize(80, 80);
    auto* cells = new wxScrolledWindow(titleBox, wxID_ANY, wxDefaultPosition, wxSize(90, 90),
                                       wxHSCROLL | wxVSCROLL);
    cells->SetScrollRate(15, 15);
    // Two columns, label and cell, so there is one row per boot-record byte.
    auto* grid = new wxFlexGridSizer(2, 1, 3);
    wxFont courier(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                   wxString::FromAscii("Courier New"));
    // The cell index i is the byte offset that GetAdvancedCell and SetAdvancedCell take. Every
    // byte from 0 to BOOT_RECORD_SIZE - 1 gets its own label and cell.
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
        grid->Add(new wxStaticText(cells, wxID_ANY, ToWx(AdvancedByteLabel(i))), 0, wxALIGN_CENTER_VERTICAL);
        auto* cell = new wxTextCtrl(cells, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(50, 25));
        EI_TextCtrl[i] = cell;
        KX_ASSERT_NOT_NULL(EI_TextCtrl[i]);
        // A cell takes at most two characters, one byte written as two hex digits.
        cell->SetMaxLength(2);
        cell->SetFont(courier);
        grid->Add(cell, 0);
    }
    grid->Add(5, 5);
    cells->SetSizer(grid);
    titleSizer->Add(cells, 1, wxEXPAND);

    // The option records.
    auto* optionBox = new wxStaticBox(panel, wxID_ANY, wxString::FromAscii("&Option Records"));
    auto* optionSizer = new wxStaticBoxSizer(optionBox, wxHORIZONTAL);
    auto* listColumn = new wxBoxSizer(wxVERTICAL);
    listColumn->SetMinSize(200, 150);
    // Single selection, because SelectedOptionRecord reads the one selected line.
    auto* list = new wxListBox(optionBox, ID_OPTION_LIST, wxDefaultPosition, wxSize(250, 130), 0, nullptr,
                               wxLB_SINGLE | wxLB_NEEDED_SB);
    PtrStringListBox = list;
    KX_ASSERT_NOT_NULL(PtrStringListBox);
    listColumn->Add(list, 1, wxEXPAND);
    // One row of three columns holds the add, modify and delete buttons.
    auto* listButtons = new wxGridSizer(1, 3, 30, 10);
    // Creates a button whose tooltip comes from ToolTipFor(tip). It adds the button to the sizer,
    // centred vertically, with the given extra flags and border. It returns the button so that the
    // caller can keep a pointer to it.
    auto addButton = [&](wxWindow* parent, wxSizer* sizer, int id, const char* label, const char* tip, int flags,
                         int border) {
        auto* b = new wxButton(parent, id, wxString::FromAscii(label));
        b->SetToolTip(ToolTipFor(tip));
        sizer->Add(b, 0, wxALIGN_CENTER_VERTICAL | flags, border);
        return b;
    };
    PtrAddOptionalCmd = addButton(optionBox, listButtons, ID_ADD_OPTION, "Add Optional Record",
                                  "Add Optional Record", 0, 0);
    PtrModifyCmd = addButton(optionBox, listButtons, ID_MODIFY_OPTION, "Modify Optional Record",
                             "Modify Optional Record", 0, 0);
    PtrDeleteCmd = addButton(optionBox, listButtons, ID_DELETE_OPTION, "Delete Optional Record",
                             "Delete Optional Record", 0, 0);
    listColumn->Add(listButtons, 0, wxTOP, 5);
    optionSizer->Add(listColumn, 0, wxEXPAND);

    // Two columns, label and field, for the address and data of the selected item. Both fields are
    // read-only and are filled by OnOptionList.
    auto* fields = new wxFlexGridSizer(2, 2, 25, 10);
    auto* addressLabel = new wxStaticText(optionBox, wxID_ANY, wxString::FromAscii("Address (Hex):"));
    PtrDisplayText2 = addressLabel;
    fields->Add(addressLabel, 0, wxALIGN_CENTER_VERTICAL);
    auto* address = new wxTextCtrl(optionBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY);
    fields->Add(address, 0);
    fields->Add(new wxStaticText(optionBox, wxID_ANY, wxString::FromAscii("Data (DWord):")), 0,
                wxALIGN_CENTER_VERTICAL);
    auto* data = new wxTextCtrl(optionBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY);
    fields->Add(data, 0);
    PtrAddress = address;
    PtrDataElement = data;
    KX_ASSERT_NOT_NULL(PtrAddress);
    KX_ASSERT_NOT_NULL(PtrDataElement);
    address->SetFont(courier);
    data->SetFont(courier);
    optionSizer->Add(fields, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // Log window and the transfer buttons.
    auto* log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, 110),
                               wxTE_MULTILINE | wxTE_READONLY);
    log->SetFont(courier);
    // The log control is wrapped in a shared WxTextWindow, so the connection handle below can hold
    // the same log.
    PtrTextCtrl = std::make_shared<WxTextWindow>(log);
    KX_ASSERT_NOT_NULL(PtrTextCtrl);

    // Two rows of three columns for the six transfer buttons.
    auto* buttons = new wxGridSizer(2, 3, 10, 10);
    PtrFromFileButton = addButton(panel, buttons, ID_READ_TEXT_FILE, "Read from Text File", "Read From Text File",
                                  wxALL, 10);
    PtrAdvancedToFileButton = addButton(panel, buttons, ID_SAVE_TEXT_FILE, "Save to Text File", "Save To Text File",
                                        wxALL, 10);
    // These four buttons are kept in no member. Their events are told apart only by their IDs.
    addButton(panel, buttons, ID_ADV_READ_SEEPROM, "Read from SEEPROM", "Read From SEEPROM", wxALL, 10);
    addButton(panel, buttons, ID_ADV_WRITE_SEEPROM, "Write to SEEPROM", "Write to SEEPROM", wxALL, 10);
    addButton(panel, buttons, ID_SAVE_BINARY, "Save to Binary File", "Save to Binary File", wxALL, 10);
    addButton(panel, buttons, ID_LOAD_BINARY, "Download from Binary File", "Download From Binary File", wxALL, 10);

    // Only the byte grid takes a proportion of 1, so it gets the spare height of the page.
    PtrDisplaySizer->Add(titleSizer, 1, wxEXPAND | wxALL, 25);
    PtrDisplaySizer->Add(optionSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 25);
    PtrDisplaySizer->Add(new wxStaticText(panel, wxID_ANY, wxString::FromAscii("Log Window:")), 0,
                         wxEXPAND | wxLEFT | wxBOTTOM | wxTOP, 5);
    PtrDisplaySizer->Add(log, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
    PtrDisplaySizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    PtrDisplaySizer->Add(5, 5);

    // Only EPP and serial links send their log to this window. Other link kinds leave the
    // connection handle alone.
    if (LinkKind == LINK_EPP || LinkKind == LINK_SERIAL) {
        KX_ASSERT_NOT_NULL(PtrConnHandle);
        PtrConnHandle->SetLogWindow(PtrTextCtrl);
    }
    panel->Thaw();
    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();
    // The log's given height is the least it gets: it shows at least ten lines.
    kx::KeepPageTextsWhole(panel, log,
                           [log] { return kx::GrowMinSize(log, wxSize(100, kx::LinesHeight(log, 10))); });
}

// ---- cells and list for the core ----

std::string kalvexFrame::GetAdvancedCell(int index) {
    // An index outside the boot record reads as an empty string, and the cell array is not
    // touched.
    if (index < 0 || index >= BOOT_RECORD_SIZE) return "";
    wxTextCtrl* cell = EI_TextCtrl[index].get();
    // While no cell exists, the value comes from the core's copy instead.
    return cell ? FromWx(cell->GetValue()) : kalvexCore::GetAdvancedCell(index);
}

void kalvexFrame::SetAdvancedCell(int index, const std::string& text) {
    if (index < 0 || index >= BOOT_RECORD_SIZE) return;
    // ChangeValue sets the text without sending a text-changed event, which SetValue would send.
    if (wxTextCtrl* cell = EI_TextCtrl[index].get()) cell->ChangeValue(ToWx(text));
    else kalvexCore::SetAdvancedCell(index, text);
}

void kalvexFrame::RefreshOptionRecordList() {
    // The core rebuilds OptionListLines first. The list box, when shown, is then cleared and
    // filled to match those lines exactly.
    kalvexCore::RefreshOptionRecordList();
    wxListBox* list = PtrStringListBox.get();
    if (!list) return;
    list->Clear();
    for (const std::string& line : OptionListLines) list->Append(ToWx(line));
}

// The record number is parsed from the text of the selected line, not taken from the line's
// position. The result is false when nothing is selected or the text gives no number.
bool kalvexFrame::SelectedOptionRecord(int* record) {
    KX_ASSERT_NOT_NULL(PtrStringListBox);
    if (PtrStringListBox->GetSelection() == wxNOT_FOUND) return false;
    return OptionRecordNumberFromLine(FromWx(PtrStringListBox->GetStringSelection()), record);
}

// ---- option-record list ----

void kalvexFrame::OnOptionList(wxCommandEvent&) {
    int record = 0;
    if (!SelectedOptionRecord(&record)) return;
    // The item is looked up in OptionItemList by its record number. Nothing is shown if it is
    // missing or if either field control is absent.
    OptionRecordView view = ViewOptionRecord(OptionItemList, record);
    if (!view.found || !PtrAddress || !PtrDataElement) return;
    PtrAddress->ChangeValue(ToWx(FormatOptionCmdEntry(view.address)));
    // Items without a write show an empty data field.
    PtrDataElement->ChangeValue(view.hasWrite ? ToWx(FormatOptionCmdEntry(view.data)) : wxString());
}

void kalvexFrame::OnAddOption(wxCommandEvent&) {
    KX_ASSERT_NOT_NULL(PtrStringListBox);
    DlgAddOptionCmd ptrAddOptRecDlg(PtrDisplayPanel, wxS("Add Optional Command"));
    ptrAddOptRecDlg.ShowModal();
    // The dialog's values are passed on whatever way the dialog was closed. AddOptionRecord
    // returns a negative number when it adds nothing.
    int record = AddOptionRecord(ptrAddOptRecDlg.GetAddress(), ptrAddOptRecDlg.GetData());
    if (record < 0) return;
    // Only the new item's line is appended, so the rest of the list and its selection stay as they
    // are.
    PtrStringListBox->Append(ToWx(OptionRecordLine(record)));
}

void kalvexFrame::OnModifyOption(wxCommandEvent&) {
    int record = 0;
    if (!SelectedOptionRecord(&record)) return;
    OptionRecordView view = ViewOptionRecord(OptionItemList, record);
    // Only items that have a write can be modified. The dialog is preloaded with their current
    // address and data.
    if (!view.found || !view.hasWrite) return;
    DlgModifyOptionCmd ptrModifyOptRecDlg(PtrDisplayPanel, wxS("Modify Optional Command"));
    ptrModifyOptRecDlg.SetAddress(view.address);
    ptrModifyOptRecDlg.SetData(view.data);
    ptrModifyOptRecDlg.ShowModal();
    ModifyOptionRecord(record, ptrModifyOptRecDlg.GetAddress(), ptrModifyOptRecDlg.GetData());
}

void kalvexFrame::OnDeleteOption(wxCommandEvent&) {
    int record = 0;
    if (!SelectedOptionRecord(&record)) return;
    // The selected row is taken before the delete, so that the same row can be removed from the
    // list afterwards.
    const int line = PtrStringListBox->GetSelection();
    if (!DeleteOptionRecord(record)) return;
    // The list row is removed only when the core has deleted the record. The address and data
    // fields are cleared because they may show the deleted item.
    PtrStringListBox->Delete(static_cast<unsigned int>(line));
    if (PtrAddress) PtrAddress->Clear();
    if (PtrDataElement) PtrDataElement->Clear();
}

// ---- text-file buttons of both boot-image pages ----

void kalvexFrame::OnReadTextFile(wxCommandEvent&) { ReadFromTextFile(); }

// Both boot-image pages give their save button ID_SAVE_TEXT_FILE, so this one handler serves both.
void kalvexFrame::OnSaveTextFile(wxCommandEvent&) { SaveToTextFile(); }
