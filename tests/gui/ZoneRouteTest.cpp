// The zone-mask page and the two route-table views in the window, over the bench's EPP
// link and in band through the simulated host system.
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>

#include <algorithm>

#include "GuiSupport.h"
#include "NexoLib/NexoLib.h"
#include "sim/Bench.h"
#include "sim/RouteTable.h"
#include "sim/host/HostSystem.h"
#include "sim/host/SmpTarget.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/WxRouteTableGrid.h"
#include "src/device/PhyBlocks.h"

namespace {

// The texts of the labels and of the route-table grid's cells under w.
void CollectTexts(wxWindow* w, std::vector<std::string>& out) {
    // Walks every descendant depth first: a label adds its text, a route-table grid adds each of
    // its cells row by row, and then the child's own children are visited, so the texts come out
    // in window order.
    for (wxWindow* child : w->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) out.push_back(FromWx(text->GetLabel()));
        if (auto* grid = dynamic_cast<WxRouteTableGrid*>(child))
            for (size_t r = 0; r < grid->Rows(); ++r)
                for (int c = 0; c < grid->Columns(); ++c) out.push_back(grid->Cell(r, c));
        CollectTexts(child, out);
    }
}

// Counts every descendant, not just the direct children: each child adds one for itself plus the
// size of its subtree, so a panel with two children, one of which holds three windows, gives 2 + 3
// = 5.
size_t CountWindows(wxWindow* w) {
    size_t n = 0;
    for (wxWindow* child : w->GetChildren()) n += 1 + CountWindows(child);
    return n;
}

// Depth-first search that returns the first grid met, or null when the subtree holds none; callers
// ASSERT on the result before using it.
WxRouteTableGrid* FindGrid(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        if (auto* grid = dynamic_cast<WxRouteTableGrid*>(child)) return grid;
        if (WxRouteTableGrid* grid = FindGrid(child)) return grid;
    }
    return nullptr;
}

// Exact whole-string match, so the padding spaces in a grid cell or label must match as well.
bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Each test gets its own temporary folder, bench and main window. The frame is made in SetUp,
// after the members exist, and destroyed in TearDown, which gtest runs before the members are
// destroyed.
struct ZoneRouteFixture : ::testing::Test {
    TempFolder folder;
    sim::Bench bench;
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        // Runs the pending events after Show so the window is laid out before the test drives it.
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        // wxWidgets deletes a destroyed top-level window later, from pending events; the flush
        // lets that deletion happen before the bench goes away.
        Flush();
    }
    // Reads the register straight through the bench's expander, bypassing the window. The address
    // is base + phy * stride + register; EXPECT is used because gtest allows ASSERT only in
    // functions returning void. On a failed read 0 is returned.
    uint32_t Mask(int phy, uint32_t reg) {
        uint32_t v = 0;
        EXPECT_TRUE(bench.expander().Read32(PHY_REGS_BASE + uint32_t(phy) * PHY_REGS_STRIDE + reg, v));
        return v;
    }
    void SetMask(int phy, uint32_t reg, uint32_t value) {
        // An ASSERT failure here returns only from SetMask, not from the calling test, which then
        // goes on with the register unwritten.
        ASSERT_TRUE(bench.expander().Write32(PHY_REGS_BASE + uint32_t(phy) * PHY_REGS_STRIDE + reg, value));
    }
    // wxWidgets' SetSelection sends no event, so the combobox event is built by hand and run
    // through the frame's handlers, as a user's choice would be.
    void SelectPhy(int phy) {
        frame->PtrZoneSelectionCBox->SetSelection(phy);
        wxCommandEvent e(wxEVT_COMBOBOX, ID_ZONE_PHY);
        e.SetEventObject(frame->PtrZoneSelectionCBox);
        frame->ProcessWindowEvent(e);
    }
    // SetValue on a checkbox sends no event either; the built event carries the box as its object,
    // as a real click would.
    void ClickBox(int phy, bool value) {
        frame->PtrZoneChkBoxGui[phy]->SetValue(value);
        wxCommandEvent e(wxEVT_CHECKBOX, ID_ZONE_ENABLE);
        e.SetEventObject(frame->PtrZoneChkBoxGui[phy]);
        frame->ProcessWindowEvent(e);
    }
    std::string Text0() { return FromWx(frame->PtrZoneMask0->GetValue()); }
    std::string Text1() { return FromWx(frame->PtrZoneMask1->GetValue()); }
    // Phys whose zone-enable box is off, in ascending order.
    std::vector<int> Unchecked() {
        std::vector<int> out;
        for (int p = 0; p < PHY_COUNT; ++p)
            if (!frame->PtrZoneChkBoxGui[p]->GetValue()) out.push_back(p);
        return out;
    }
    std::vector<std::string> PageTexts() {
        std::vector<std::string> t;
        CollectTexts(frame->PtrDisplayPanel, t);
        return t;
    }
};

TEST_F(ZoneRouteFixture, ZonePageEditsAndCommits) {
    // Set before the page is opened, so the page reads these values for phy 4.
    SetMask(4, ZONE_MASK0, 0x5);
    SetMask(4, ZONE_MASK1, 0x8);
    SendMenu(frame, ID_EPP_ZONE);
    Flush();
    ASSERT_TRUE(frame->PtrZoneSelectionCBox);
    // Phys 0 to 35, one entry each.
    EXPECT_EQ(frame->PtrZoneSelectionCBox->GetCount(), 36u);
    EXPECT_EQ(FromWx(frame->PtrZoneSelectionCBox->GetString(35)), "Phy 35");
    EXPECT_EQ(FromWx(frame->PtrZoneChkBoxGui[7]->GetLabel()), "Phy 7 Zone Enable");
    EXPECT_EQ(frame->PtrZoneSelectionCBox->GetSelection(), 0);
    EXPECT_TRUE(frame->ConnVerified);
    // Phy 0 as the bench's image loads it: every phy's zone enable off.
    EXPECT_EQ(Unchecked().size(), size_t(PHY_COUNT));
    // Mask texts are right-aligned to eight characters, so 0xf shows as seven spaces and "f".
    EXPECT_EQ(Text0(), "ffffffff");
    EXPECT_EQ(Text1(), "       f");

    SelectPhy(4);
    EXPECT_EQ(frame->LastPhy, 4);
    // A set mask bit means a box is off: mask 0 = 0x5 has bits 0 and 2 set (phys 0 and 2), and
    // mask 1 = 0x8 has bit 3 set, which is phy 32 + 3 = 35.
    EXPECT_EQ(Unchecked(), (std::vector<int>{0, 2, 35}));
    EXPECT_EQ(Text0(), "       5");
    EXPECT_EQ(Text1(), "       8");

    // Box 33 off: the texts follow at once, the register not yet.
    ClickBox(33, false);
    // Box 33 is bit 1 of mask 1, so 0x8 | 0x2 = 0xa.
    EXPECT_EQ(Text1(), "       a");
    EXPECT_EQ(Mask(4, ZONE_MASK1), 0x8u);

    // A typed mask goes to the phy shown when another one is chosen.
    frame->PtrZoneMask1->SetValue(wxString::FromAscii("ffffffff"));
    SelectPhy(9);
    SelectPhy(4);
    EXPECT_EQ(Text1(), "ffffffff");
    // Only bits 0 to 3 of mask 1 have boxes: ffffffff marks phys 32 to 35 off, beside phys 0 and 2
    // from mask 0.
    EXPECT_EQ(Unchecked(), (std::vector<int>{0, 2, 32, 33, 34, 35}));
    ClickBox(1, true);   // any click drops bits 4-31 again
    EXPECT_EQ(Text1(), "       f");
    SaveScreenshot(frame, "zone-page");

    SeenBox seen;
    // Answering No to the SEEPROM question still leaves the registers written from the texts: mask
    // 0 stays 0x5 and mask 1 becomes 0xF.
    wxTEST_DIALOG(SendButton(frame, ID_ZONE_COMMIT), ExpectBox(wxID_NO, &seen));
    EXPECT_EQ(seen.caption, "Save zone mask to SEEPROM?");
    EXPECT_EQ(seen.message, "Save zone mask for all phys to option records in SEEPROM?");
    EXPECT_TRUE(seen.style & wxYES_NO);
    EXPECT_EQ(Mask(4, ZONE_MASK0), 0x5u);
    EXPECT_EQ(Mask(4, ZONE_MASK1), 0xFu);
}

// A mask text that is not 1 to 8 hex digits is refused, on a phy change and on the commit.
TEST_F(ZoneRouteFixture, ZoneMaskTextsThatAreNoHexNumberAreRefused) {
    // The same refusal text is expected on a phy change and on the commit.
    const std::string refusal = "Invalid Hex Mask 0\nThe Hex Mask 0 should be 1 to 8 hex digits\n";
    SetMask(4, ZONE_MASK0, 0x5);
    SendMenu(frame, ID_EPP_ZONE);
    Flush();
    SelectPhy(4);
    frame->PtrZoneMask0->SetValue(wxString::FromAscii("12zz"));
    SeenBox seen;
    // The refusal box comes up during the phy change. The selection then returns to phy 4 and the
    // bad text stays in the field, so it can be corrected.
    wxTEST_DIALOG(SelectPhy(9), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, refusal);
    EXPECT_EQ(frame->PtrZoneSelectionCBox->GetSelection(), 4);   // back to the phy the text is for
    EXPECT_EQ(frame->LastPhy, 4);
    EXPECT_EQ(Text0(), "12zz");

    seen = SeenBox();
    wxTEST_DIALOG(SendButton(frame, ID_ZONE_COMMIT), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, refusal);
    // The refused commit leaves the register untouched.
    EXPECT_EQ(Mask(4, ZONE_MASK0), 0x5u);

    // 0x and eight digits: the whole mask.
    frame->PtrZoneMask0->SetValue(wxString::FromAscii("0x12345678"));
    // seen still holds the earlier box; the test checks only the register here.
    wxTEST_DIALOG(SendButton(frame, ID_ZONE_COMMIT), ExpectBox(wxID_NO, &seen));
    EXPECT_EQ(Mask(4, ZONE_MASK0), 0x12345678u);
}

TEST_F(ZoneRouteFixture, ZonePageWithoutExpander) {
    // With no expander on the EPP link the page is still built, but the register read fails with
    // an error box and a log line.
    bench.epp()->SetNoExpander(true);
    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ZONE), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Application Error");
    ASSERT_TRUE(frame->PtrZoneSelectionCBox);   // the page stays as built
    auto* log = static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control();
    EXPECT_NE(FromWx(log->GetValue()).find("No connection to Expander"), std::string::npos);
    bench.epp()->SetNoExpander(false);
    // Restoring the expander is not enough: a commit needs the phy registers to have been read
    // first.
    wxTEST_DIALOG(SendButton(frame, ID_ZONE_COMMIT), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "Zone masks not written: the phy registers were not read from the Expander.\n");
}

TEST_F(ZoneRouteFixture, RegisterRouteTableView) {
    SeenBox seen;
    // Answering No skips the boot record, so the columns it would fill show NA.
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_NO, &seen));
    Flush();
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(seen.message, "Do you want to read boot record ?");
    std::vector<std::string> texts = PageTexts();
    EXPECT_TRUE(Has(texts, "Route Group Index"));
    EXPECT_TRUE(Has(texts, "Log Window:"));
    EXPECT_TRUE(Has(texts, "5000c5001a2b3c01"));
    EXPECT_TRUE(Has(texts, "   4     5     6     7  "));
    EXPECT_TRUE(Has(texts, "32  33  "));
    EXPECT_TRUE(Has(texts, "    NA  "));
    EXPECT_TRUE(frame->PtrTextCtrl);
    SaveScreenshot(frame, "route-table-epp");

    // With the boot record: the bench's record puts every phy in group 0 at start 0.
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_YES, &seen));
    Flush();
    texts = PageTexts();
    EXPECT_TRUE(Has(texts, "    0  "));
    EXPECT_TRUE(Has(texts, " 65 "));
    EXPECT_FALSE(Has(texts, "    NA  "));
}

// All 1024 entries in use: a row for each, in index order under the first two rows, and
// the page made of as many windows as for a table of two entries.
TEST_F(ZoneRouteFixture, AFullRouteTableMakesNoWindowPerCell) {
    // The table is mapped onto the bench's expander, so the route-table view reads these entries.
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(bench.expander(), table);
    table->SetEntry(7, {0x5000C50000000007ULL, 1u << 7, 0});
    table->SetEntry(900, {0x5000C50000000384ULL, 0, 0x8});
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_NO, nullptr));
    Flush();
    // Window count with only two entries in use, taken as the baseline.
    const size_t fewWindows = CountWindows(frame->PtrDisplayPanel);

    for (unsigned i = 0; i < sim::kRouteTableEntries; ++i)
        table->SetEntry(i, {0x5000C50000000000ULL + i, 0xFu << (i % 29), i % 2});
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_NO, nullptr));
    Flush();
    // The same number of windows with 1024 entries: the grid draws its cells itself instead of
    // holding a window per cell.
    EXPECT_EQ(CountWindows(frame->PtrDisplayPanel), fewWindows);
    WxRouteTableGrid* grid = FindGrid(frame->PtrDisplayPanel);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->Rows(), 2u + sim::kRouteTableEntries);
    EXPECT_EQ(grid->Cell(0, 4), " ");
    EXPECT_EQ(grid->Cell(1, 4), "   Phy List");
    for (unsigned i = 0; i < sim::kRouteTableEntries; ++i) ASSERT_EQ(grid->Cell(2 + i, 0), std::to_string(i));
    // Row 1025 is entry 1023 (two header rows come first), and 0x5000C50000000000 + 1023 ends in
    // 3ff.
    EXPECT_EQ(grid->Cell(1025, 1), "5000c500000003ff");
    EXPECT_EQ(grid->Cell(1025, 4), "   8     9     10     11  32  ");
}

// A repaint of the full table's grid draws the rows in view, at the table's top and
// scrolled to its middle: each row that shows, and at most one more (above the view's top
// when that lies in the gap below it); not the table's other rows.
TEST_F(ZoneRouteFixture, AFullRouteTablePaintsOnlyTheRowsInView) {
    auto table = std::make_shared<sim::RouteTable>();
    sim::RouteTable::MapOnto(bench.expander(), table);
    for (unsigned i = 0; i < sim::kRouteTableEntries; ++i)
        table->SetEntry(i, {0x5000C50000000000ULL + i, 0xFu << (i % 29), i % 2});
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_NO, nullptr));
    Flush();
    WxRouteTableGrid* grid = FindGrid(frame->PtrDisplayPanel);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->Rows(), 2u + sim::kRouteTableEntries);
    int unitX = 0, unitY = 0;
    grid->GetScrollPixelsPerUnit(&unitX, &unitY);
    // Scroll positions are in units of unitY pixels, so a zero value would make the division below
    // meaningless.
    ASSERT_GT(unitY, 0);

    for (const size_t row : {size_t(0), grid->Rows() / 2}) {
        SCOPED_TRACE(row);
        // Scrolls so that the row's top pixel sits at the view's top, converting the pixel offset
        // to scroll units; the second pass uses row 513, the middle of 1026 rows.
        grid->Scroll(0, grid->CellRect(row, 0).y / unitY);
        Flush();
        // Throws away what the scroll itself painted, so only the repaint asked for by Refresh is
        // counted.
        grid->TakePainted();
        grid->Refresh();
        WxRouteTableGrid::Painted painted;
        // Polls for up to 500 rounds of 10 ms, about five seconds, until a paint has been
        // recorded.
        for (int i = 0; i < 500 && painted.paints == 0; ++i) {
            Flush();
            painted = grid->TakePainted();
            if (painted.paints == 0) wxMilliSleep(10);
        }
        ASSERT_GT(painted.paints, 0u) << "not repainted";
        // The rows that meet the view.
        const int top = grid->CalcUnscrolledPosition(wxPoint(0, 0)).y;
        const int bottom = top + grid->GetClientSize().y;
        size_t first = grid->Rows(), end = 0;
        for (size_t r = 0; r < grid->Rows(); ++r) {
            const wxRect cell = grid->CellRect(r, 0);
            // A row meets the view unless it begins at or below the bottom or its last pixel
            // (GetBottom is y + height - 1) lies above the top.
            if (cell.y >= bottom || cell.GetBottom() < top) continue;
            first = std::min(first, r);
            end = r + 1;
        }
        ASSERT_LT(first, end);
        EXPECT_GE(first, row > 0 ? 1u : 0u);   // scrolled: the top rows are out of view
        EXPECT_LE(painted.first, first);
        EXPECT_GE(painted.end, end);
        // The painted span may exceed the rows in view by one row at most.
        EXPECT_LE(painted.end - painted.first, end - first + 1)
            << "rows " << painted.first << " to " << painted.end << " drawn, " << first << " to " << end
            << " in view";
    }
}

TEST_F(ZoneRouteFixture, BootRecordLinesReachTheNewLogWhenNoPageHadOne) {
    SeenBox seen;
    // The boot record is read while the page is built, and its progress line goes to the log
    // window that the page creates.
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_ROUTE_TABLE), ExpectBox(wxID_YES, &seen));
    Flush();
    auto* log = static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control();
    EXPECT_NE(FromWx(log->GetValue()).find("INFO: Reading Tolm Image...Please wait...\n"), std::string::npos);
    EXPECT_TRUE(Has(PageTexts(), " 65 "));
}

TEST_F(ZoneRouteFixture, InbandRouteTableView) {
    // Installs a simulated host whose expander is the bench's, so the in-band menu item reaches
    // the same registers over SMP.
    sim::DefaultHost host = sim::BuildDefaultHostSystem(bench.expander());
    sim::InstallHostSystem(host.host);
    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_SSP_ROUTE_TABLE), ExpectBox(wxID_OK, &seen));
    Flush();
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(seen.message, "Please wait. It may take some time ...");
    EXPECT_EQ(frame->LinkKind, LINK_INBAND_SSP);
    // In-band, the page has no log window, and the EPP page's "Route Group Index" label is absent.
    EXPECT_FALSE(frame->PtrTextCtrl);
    std::vector<std::string> texts = PageTexts();
    EXPECT_FALSE(Has(texts, "Route Group Index"));
    EXPECT_TRUE(Has(texts, "5001b4d00c0ffee0"));
    EXPECT_TRUE(Has(texts, "   32     33  "));
    EXPECT_TRUE(Has(texts, "64"));
    SaveScreenshot(frame, "route-table-inband");

    // A controller node selected: no request goes out.
    wxTreeItemId root = frame->PtrTreeCtrl->GetRootItem();
    wxTreeItemIdValue cookie;
    wxTreeItemId controller = frame->PtrTreeCtrl->GetFirstChild(root, cookie);
    frame->SelectTreeItemQuietly(controller);
    // Clears the recorded SMP exchanges, so the check below sees only what this request sends.
    host.smp->ClearExchanges();
    wxTEST_DIALOG(frame->ShowRouteTablePage(true), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "No target expander selected ");
    EXPECT_TRUE(seen.style & wxICON_INFORMATION);
    // With a controller node selected, the page reports the missing target and sends no SMP
    // request.
    EXPECT_TRUE(host.smp->Exchanges().empty());
    // Reinitialises the library and uninstalls the host, so later tests in the process do not use
    // this test's host.
    NexoLibInit();
    sim::InstallHostSystem(nullptr);
}

}  // namespace
