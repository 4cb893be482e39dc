// Route-table view: the register view over the EPP link and the in-band view over SMP,
// both a read-only grid of the entries in use.
#include <wx/font.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

#include "src/app/kalvexFrm.h"
#include "src/bootimage/routeTable.h"

namespace {

// The page frame: the titled box taking the page, a scrolled window in it and the grid
// of the window with the first and the header row.
struct RouteGrid {
    wxScrolledWindow* window = nullptr;
    wxFlexGridSizer* grid = nullptr;
    int columns = 0;

    void AddRow(const std::vector<std::string>& cells) {
        for (const std::string& cell : cells) grid->Add(new wxStaticText(window, wxID_ANY, ToWx(cell)));
    }
    void Finish() {
        window->Layout();
        window->FitInside();
    }
};

RouteGrid BuildRouteGrid(wxPanel* panel, wxBoxSizer* pageSizer, uint8_t linkKind, int columns) {
    RouteGrid g;
    g.columns = columns;
    auto* box = new wxStaticBox(panel, wxID_ANY, ToWx(RouteTableTitle(linkKind)));
    auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
    KX_ASSERT_NOT_NULL(boxSizer);
    boxSizer->SetMinSize(80, 80);
    pageSizer->Add(boxSizer, 1, wxEXPAND | wxALL, 25);

    g.window = new wxScrolledWindow(panel, wxID_ANY);
    KX_ASSERT_NOT_NULL(g.window);
    g.window->SetScrollRate(15, 15);
    // Rows grow as needed: the first two rows and up to 1024 entries.
    g.grid = new wxFlexGridSizer(0, columns, 20, 20);
    KX_ASSERT_NOT_NULL(g.grid);
    g.window->SetSizer(g.grid);
    boxSizer->Add(g.window, 1, wxEXPAND);
    g.AddRow(RouteTableFirstRow(columns));
    g.AddRow(RouteTableHeaderRow(columns));
    return g;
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
    RouteGrid grid = BuildRouteGrid(PtrDisplayPanel, PtrDisplaySizer, LinkKind, columns);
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
    for (const RouteTableRow& row : rows) grid.AddRow(RouteTableCells(row, columns));
    if (inband) grid.grid->Add(5, 5, 0, wxEXPAND | wxALL);
    grid.Finish();
    PtrDisplayPanel->Layout();
}
