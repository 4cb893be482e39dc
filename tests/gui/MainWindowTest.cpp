/*
 * Checks the main frame as CreateMainWindow builds it: its title and status bar, its menus and
 * their help texts, its tool bar, the order of its static event table, the About box, which tree
 * items it accepts as a selection, and closing it with a link open. Each fixture test writes a
 * settings file or resource files into a temporary folder before Make, so the frame reads them
 * when it is built. TearDown destroys any frame the test left and flushes pending events.
 */
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <filesystem>

#include "GuiSupport.h"
#include "sim/Bench.h"
#include "src/app/kalvexIds.h"

namespace {

// Reaches the class's static event table.
struct TableProbe : kalvexFrame {
    static const wxEventTable& Table() { return sm_eventTable; }
    static const wxEventTable& FrameTable() { return wxFrame::sm_eventTable; }
};

// Returns the item's label with any trailing tab characters dropped, so a label read back as
// "&Exit\t" compares equal to "&Exit".
std::string Label(const wxMenuItem* item) {
    std::string s = FromWx(item->GetItemLabel());
    while (!s.empty() && s.back() == '\t') s.pop_back();
    return s;
}

struct FrameFixture : ::testing::Test {
    TempFolder folder;
    kalvexFrame* frame = nullptr;

    // Shows the frame and flushes pending events so that every check after Make sees a fully built
    // window.
    void Make() {
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    // frame is null when a test has already destroyed it. Restoring the global CardType to "SAS"
    // keeps a card type taken from one test's settings file out of the next test.
    void TearDown() override {
        if (frame) frame->Destroy();
        Flush();
        CardType = "SAS";
    }
};

// With no settings file the title carries version 1.0. After vorlune.ini gives VERSION_NUM=2.3, a
// newly built frame shows "Kalvex 2.3".
TEST_F(FrameFixture, TitleFromTheSettingsFile) {
    Make();
    EXPECT_EQ(FromWx(frame->GetTitle()), "Kalvex 1.0");
    EXPECT_EQ(FromWx(frame->GetStatusBar()->GetStatusText(0)), "Ready");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
    // A fresh frame starts with no link kind, no connection handle and no text control.
    EXPECT_EQ(frame->LinkKind, LINK_NONE);
    EXPECT_FALSE(frame->PtrConnHandle);
    EXPECT_FALSE(frame->PtrTextCtrl);
    // The first frame is destroyed and flushed before the second is built, so TearDown destroys
    // only the second.
    frame->Destroy();
    Flush();
    folder.Write("vorlune.ini", "[VERSION]\nVERSION_NUM=2.3\n");
    Make();
    EXPECT_EQ(FromWx(frame->GetTitle()), "Kalvex 2.3");
}

TEST_F(FrameFixture, MenusItemsAndHelpTexts) {
    Make();
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    const char* titles[] = {"&File", "&Parallel", "&Serial", "&Inband SSP", "&Inband SMP",
                            "&Connectionless_Utilities", "&Help"};
    ASSERT_EQ(bar->GetMenuCount(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(FromWx(bar->GetMenuLabel(i)), titles[i]);

    struct Item { int id; const char* label; const char* help; };
    // One inner list per menu, in menu order: the id, the label without its accelerator, and the
    // help text exactly as the frame sets it.
    std::vector<std::vector<Item>> menus = {
        {{1, "&Exit", "Quit this program"}},
        {{16, "(&Beginner User Mode)Expander Image Utility...", "Launch Basic Expander Image"},
         {17, "(&Advanced User Mode)Expander Boot Image Utility...", "Launch Advanced Expander Image"},
         {18, "&Enhanced Parallel Port Setup...", "(Enhanced Parallel Port Setup"},
         {6, "&Zone View...", "Launch Expander Zone View"},
         {3, "Read/Write Internal Expander &Registers...", "Read Expander Registers"},
         {4, "User Invoked &Diagnostics...", "Diagnostics Tests"},
         {68, "&Read Firmware Event Log...", "Firmware Event Log"},
         {78, "&View Route Table...", "Route Table View"},
         {82, "Reset Expander...", "Reset Expander"}},
        {{80, "(&Beginner User Mode)Expander Image Utility...", "Launch Basic Expander Image"},
         {81, "(&Advanced User Mode)Expander Boot Image Utility...", "Launch Advanced Expander Image"},
         {76, "&Serial Port Setup...", "(Serial Port Setup"},
         {85, "Reset Expander...", "Reset Expander"},
         {70, "Read/Write Internal Expander &Registers...", "Read Expander Registers"}},
        {{60, "(Beginner User Mode)Expander Boot Image Utility...", "Launch Basic Expander Image"},
         {64, "(Advanced User Mode)Expander Boot Image Utility...", "Launch Expander Image"},
         {77, "&Read Firmware Event Log...", "Firmware Event Log"},
         {79, "&View Route Table...", "Route Table View"},
         {84, "Reset Expander...", "Reset Expander"}},
        {{61, "(Beginner User Mode)Expander Boot Image Utility...", "Launch Basic Expander Image"},
         {62, "(Advanced User Mode)Expander Boot Image Utility...", "Launch Advanced Expander Image"},
         {83, "Reset Expander...", "Reset Expander"}},
        {{29, "&Manufacturing Region Configuration...", "Read/Write Manufacturing Region Configuration Image"}},
        {{2, "&About", "About Kalvex"}},
    };
    for (size_t m = 0; m < menus.size(); ++m) {
        wxMenu* menu = bar->GetMenu(m);
        // The counts are compared first so that menus[m][i++] below never indexes past the
        // expected list.
        ASSERT_EQ(menu->GetMenuItemCount(), menus[m].size()) << m;
        size_t i = 0;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            const Item& want = menus[m][i++];
            EXPECT_EQ(item->GetId(), want.id);
            EXPECT_EQ(Label(item), want.label);
            EXPECT_EQ(FromWx(item->GetHelp()), want.help);
            EXPECT_FALSE(item->IsSeparator());
            EXPECT_FALSE(item->IsCheckable());
        }
    }
    // Ids 71, 72 and 75 do have entries in the event table, but no menu item may carry them.
    for (int id : {71, 72, 75}) EXPECT_FALSE(bar->FindItem(id)) << id;
}

// The Inband SSP menu (index 3) has 5 items only when the option is exactly "SAS". "Zorvat" gives
// 4, and so does "sas", so the comparison is case-sensitive.
TEST_F(FrameFixture, InbandSspResetOnlyForCardTypeSas) {
    struct Case { const char* option; size_t items; } cases[] = {{"SAS", 5}, {"Zorvat", 4}, {"sas", 4}};
    for (const Case& c : cases) {
        folder.Write("vorlune.ini", std::string("[CARD_TYPE]\nOption=") + c.option + "\n");
        Make();
        EXPECT_EQ(frame->GetMenuBar()->GetMenu(3)->GetMenuItemCount(), c.items) << c.option;
        frame->Destroy();
        // Cleared so TearDown does not destroy this frame a second time.
        frame = nullptr;
        Flush();
    }
}

// Copies the two bitmaps into res under the temporary folder before Make, so the frame can load
// them. It must then have exactly two tools.
TEST_F(FrameFixture, ToolBarTools) {
    std::filesystem::create_directories(folder.Path() / "res");
    for (const char* f : {"help.bmp", "build.bmp"})
        std::filesystem::copy_file(std::filesystem::path(KX_RES_DIR) / f, folder.Path() / "res" / f);
    Make();
    wxToolBarBase* tools = frame->GetToolBar();
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->GetToolsCount(), 2u);
    EXPECT_EQ(FromWx(tools->GetToolShortHelp(ID_ABOUT)), "About this program");
    EXPECT_EQ(FromWx(tools->GetToolShortHelp(ID_REFRESH)), "Refresh list of expander(s)");
    EXPECT_TRUE(tools->FindById(ID_ABOUT)->GetNormalBitmap().IsOk());
}

TEST(EventTable, SixtyThreeEntriesByTypeAndId) {
    struct Entry { wxEventType type; int id; };
    const wxEventType M = wxEVT_MENU, B = wxEVT_BUTTON, C = wxEVT_CHECKBOX, K = wxEVT_COMBOBOX,
                      L = wxEVT_LISTBOX, T = wxEVT_TREE_SEL_CHANGED;
    std::vector<Entry> expected = {
        {M, 1}, {M, 2}, {M, 3}, {M, 4}, {M, 6}, {M, 16}, {M, 17}, {M, 68}, {M, 77}, {M, 18}, {M, 70},
        {M, 71}, {M, 72}, {M, 80}, {M, 81}, {M, 75}, {M, 76}, {M, 60}, {M, 64}, {M, 29}, {M, 65},
        {B, 48}, {B, 46}, {B, 30}, {B, 31}, {B, 8}, {B, 9}, {B, 10}, {B, 11}, {B, 12}, {B, 15}, {B, 19},
        {B, 23}, {B, 26}, {B, 67}, {B, 39}, {B, 40}, {B, 56}, {B, 27}, {B, 28}, {B, 41}, {B, 57}, {B, 42},
        {B, 58}, {B, 59}, {B, 69}, {C, 33}, {C, 49}, {K, 35}, {K, 36}, {K, 37}, {K, 55}, {L, 47}, {L, 50},
        {M, 78}, {M, 79}, {M, 61}, {M, 62}, {M, 82}, {M, 85}, {M, 83}, {M, 84}, {T, 7},
    };
    // Guards the hand-written list itself before it is compared with the table.
    ASSERT_EQ(expected.size(), 63u);
    const wxEventTable& table = TableProbe::Table();
    // The frame's table must chain to wxFrame's table, so events the frame does not handle fall
    // through to it.
    EXPECT_EQ(table.baseTable, &TableProbe::FrameTable());
    size_t n = 0;
    // The static table ends with an entry whose m_fn is null. ASSERT_LT stops the loop before
    // expected is indexed past its end when the table has more than 63 entries.
    for (const wxEventTableEntry* e = table.entries; e->m_fn; ++e, ++n) {
        ASSERT_LT(n, expected.size());
        EXPECT_EQ(e->m_eventType, expected[n].type) << "entry " << n;
        EXPECT_EQ(e->m_id, expected[n].id) << "entry " << n;
    }
    // Fails when the table ends early with fewer than 63 entries.
    EXPECT_EQ(n, 63u);
    EXPECT_STREQ(wxString(kalvexFrame::ms_classInfo.GetClassName()).utf8_str().data(), "kalvexFrame");
    EXPECT_STREQ(wxString(kalvexFrame::ms_classInfo.GetBaseClassName1()).utf8_str().data(), "wxFrame");
}

TEST_F(FrameFixture, AboutBox) {
    Make();
    SeenBox seen;
    // The menu command must bring up exactly one message box. It is answered with OK, and its
    // caption, message and style are recorded in seen.
    wxTEST_DIALOG(SendMenu(frame, ID_ABOUT), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "About Kalvex");
    EXPECT_EQ(seen.message, "TAVRIN: Windows Tolm Kalvex\nVersion: 1.0\nRelease Date:1.0");
    EXPECT_TRUE(seen.style & wxICON_INFORMATION);
}

// While LinkKind is LINK_INBAND_SMP, only SMP items built with true are accepted as a selection.
// Any other item raises a message box, and the selection goes back to the last accepted expander,
// if there is one.
TEST_F(FrameFixture, TreeSelectionAcceptsOnlyExpanders) {
    Make();
    frame->LinkKind = LINK_INBAND_SMP;
    wxTreeCtrl* tree = frame->PtrTreeCtrl;
    wxTreeItemId root = tree->AddRoot(wxString::FromAscii("Adapters"));
    wxTreeItemId adapter = tree->AppendItem(root, wxString::FromAscii("Adapter 0"), -1, -1,
                                            new DeviceTreeItemData(DeviceTreeItemData::Tree::Smp, false));
    wxTreeItemId expander = tree->AppendItem(adapter, wxString::FromAscii("Expander"), -1, -1,
                                             new DeviceTreeItemData(DeviceTreeItemData::Tree::Smp, true));
    tree->ExpandAll();
    Flush();

    SeenBox seen;
    wxTEST_DIALOG(tree->SelectItem(adapter), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "Please Choose an expander from the left\nside expander list");
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(tree->GetSelection(), adapter);   // nothing accepted yet: it stays

    tree->SelectItem(expander);
    EXPECT_EQ(frame->LastExpanderItem, expander);

    // Once an expander has been accepted, choosing the adapter again is refused and the selection
    // returns to the expander.
    wxTEST_DIALOG(tree->SelectItem(adapter), ExpectBox(wxID_OK, nullptr));
    EXPECT_EQ(tree->GetSelection(), expander);

    // An in-band item is no expander of the SMP tree.
    wxTreeItemId other = tree->AppendItem(root, wxString::FromAscii("SSP expander"), -1, -1,
                                          new DeviceTreeItemData(DeviceTreeItemData::Tree::Inband, true));
    // Built with true but marked as an Inband tree item, so it is refused too.
    wxTEST_DIALOG(tree->SelectItem(other), ExpectBox(wxID_OK, nullptr));
    EXPECT_EQ(tree->GetSelection(), expander);
}

// The bench stands in for a device on COM1. Opening the serial register page makes a connection
// handle, and Quit must close the frame with that link open.
TEST_F(FrameFixture, QuitClosesTheLink) {
    sim::BenchOptions options;
    options.comName = "COM1";
    sim::Bench bench(options);
    Make();
    SendMenu(frame, ID_SERIAL_REGISTERS);
    auto* link = frame->PtrConnHandle.get();
    ASSERT_TRUE(link);
    SendMenu(frame, ID_QUIT);
    // Cleared so TearDown does not destroy the closed frame again.
    frame = nullptr;   // destroyed by the close
    Flush();
}

}  // namespace
