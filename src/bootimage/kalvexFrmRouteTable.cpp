// Route-table view: the register view over the EPP link and the in-band view over SMP,
// both a read-only grid of the entries in use.
#include <wx/font.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

#include "src/app/kalvexFrm.h"
#include "src/bootimage/WxRouteTableGrid.h"
#include "src/bootimage/routeTable.h"

namespace {

// The page frame: the titled box taking the page and in it the grid, a scrolled window,
// with the first and the header row. One window draws all the cells: a window per cell
// makes a full table take seconds to build.
WxRouteTableGrid* BuildRouteGrid(wxPanel* panel, wxBoxSizer* pageSizer, uint8_t linkKind, int columns) {
    auto* box = new wxStaticBox(panel, wxID_ANY, ToWx(RouteTableTitle(linkKind)));
    auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
    KX_ASSERT_NOT_NULL(boxSizer);
    boxSizer->SetMinSize(80, 80);
    pageSizer->Add(boxSizer, 1, wxEXPAND | wxALL, 25);

    auto* grid = new WxRouteTableGrid(panel, columns);
    KX_ASSERT_NOT_NULL(grid);
    grid->SetScrollRate(15, 15);
    boxSizer->Add(grid, 1, wxEXPAND);
    grid->AddRow(RouteTableFirstRow(columns));
    grid->AddRow(RouteTableHeaderRow(columns));
    grid->Finish();
    return grid;
}

// Keeps the lines of the boot-record read when no page log window is there to take them.
class HeldLog : public kx::TextWindow {
public:
    void AppendText(const std::string& text) override { text_ += text; }
    void Clear() override { text_.clear(); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

wxFont CourierFont() {
    return wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxString::FromAscii("Courier New"));
}

}  // namespace

void kalvexFrame::ShowRouteTablePage(bool inband) {
    const int columns = inband ? 3 : 5;
    bool bootRecordRead = false;
    bool prepared = true;
    std::shared_ptr<HeldLog> held;
    if (!inband) {
        // The register view may read the boot record first; its lines go to the log window
        // of the page shown, and a failed read leaves that page. Without a log window there
        // the lines are held for the new page's log, which then shows a failure too.
        if (!PtrTextCtrl) {
            held = std::make_shared<HeldLog>();
            PtrTextCtrl = held;
        }
        prepared = PrepareRouteTableView(&bootRecordRead);
        if (held) PtrTextCtrl.reset();
        if (!prepared && !held) return;
    }

    BeginPage();
    WxRouteTableGrid* grid = BuildRouteGrid(PtrDisplayPanel, PtrDisplaySizer, LinkKind, columns);
    if (!inband) {
        PtrDisplaySizer->Add(new wxStaticText(PtrDisplayPanel, wxID_ANY, wxString::FromAscii("Log Window:")), 0,
                             wxEXPAND | wxLEFT | wxBOTTOM, 5);
        auto* log = new wxTextCtrl(PtrDisplayPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                                   wxTE_MULTILINE | wxTE_READONLY);
        KX_ASSERT_NOT_NULL(log);
        log->SetFont(CourierFont());
        PtrDisplaySizer->Add(log, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
        PtrTextCtrl = std::make_shared<WxTextWindow>(log);
        if (held) PtrTextCtrl->AppendText(held->Text());
        if (PtrConnHandle) PtrConnHandle->SetLogWindow(PtrTextCtrl);
    }
    // The in-band view has no log window: PtrTextCtrl stays null while it is shown.
    PtrDisplayPanel->Layout();
    PtrDisplayPanel->Show();
    if (!prepared) return;

    std::vector<RouteTableRow> rows;
    if (inband) ReadRouteTableInband(rows);
    else ReadRouteTableRows(bootRecordRead, rows);
    for (const RouteTableRow& row : rows) grid->AddRow(RouteTableCells(row, columns));
    if (inband) grid->AddSpacer(5, 5);
    grid->Finish();
    PtrDisplayPanel->Layout();
}
