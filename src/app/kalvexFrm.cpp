/*
 * The main window: it builds the menus for each link kind, a toolbar, a status bar and a splitter
 * holding the device tree on the left and the page panel on the right. The event table routes
 * every command, and commands that reach the device run as long operations with their own refusal
 * text for the close box. The parallel, serial and SMP handlers pass 0, 1 and 2 to OpenConnection
 * and show a page only when it returns 0, while the inband SSP handlers rebuild the tree under a
 * busy cursor instead. Tree selection is held on an expander item of the current link's tree. The
 * close box is refused while a page thread or a long operation runs.
 */
#include "src/app/kalvexFrm.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "platform/Profile.h"
#include "src/app/appStartup.h"
#include "src/app/kalvexIds.h"
#include "src/app/kalvexIcon.xpm"

wxIMPLEMENT_CLASS(kalvexFrame, wxFrame);

namespace {
// The first lines of the close box's refusal that several long commands share.
const char* const kOpening = "The link to the expander is still being opened.";
const char* const kTree = "The expander tree is still being built.";
const char* const kRouteTable = "The route table is still being read.";
const char* const kReset = "The expander reset is still running.";
const char* const kZoneRead = "The zone masks are still being read.";
const char* const kSeepromRead = "The SEEPROM read is still running.";
const char* const kSeepromWrite = "The SEEPROM write is still running.";
}  // namespace

// A command whose handler reaches the device is bound with KX_EVT_LONG_MENU or
// KX_EVT_LONG_BUTTON (kalvexFrm.h), so that it runs as a long operation.
// clang-format off
wxBEGIN_EVENT_TABLE(kalvexFrame, wxFrame)
    EVT_MENU(ID_QUIT, kalvexFrame::OnQuit)
    EVT_MENU(ID_ABOUT, kalvexFrame::OnAbout)
    KX_EVT_LONG_MENU(ID_EPP_REGISTERS, kalvexFrame::OnEppRegisters, kOpening)
    KX_EVT_LONG_MENU(ID_EPP_DIAGNOSTICS, kalvexFrame::OnEppDiagnostics, kOpening)
    KX_EVT_LONG_MENU(ID_EPP_ZONE, kalvexFrame::OnEppZone, kZoneRead)
    KX_EVT_LONG_MENU(ID_EPP_BEGINNER, kalvexFrame::OnEppBeginner, kOpening)
    KX_EVT_LONG_MENU(ID_EPP_ADVANCED, kalvexFrame::OnEppAdvanced, kOpening)
    KX_EVT_LONG_MENU(ID_EPP_EVENT_LOG, kalvexFrame::OnEppEventLog, kOpening)
    KX_EVT_LONG_MENU(ID_SSP_EVENT_LOG, kalvexFrame::OnSspEventLog, kTree)
    EVT_MENU(ID_EPP_SETUP, kalvexFrame::OnEppSetup)
    KX_EVT_LONG_MENU(ID_SERIAL_REGISTERS, kalvexFrame::OnSerialRegisters, kOpening)
    KX_EVT_LONG_MENU(ID_SERIAL_DIAGNOSTICS, kalvexFrame::OnSerialDiagnostics, kOpening)
    KX_EVT_LONG_MENU(ID_SERIAL_ZONE, kalvexFrame::OnSerialZone, kZoneRead)
    KX_EVT_LONG_MENU(ID_SERIAL_BEGINNER, kalvexFrame::OnSerialBeginner, kOpening)
    KX_EVT_LONG_MENU(ID_SERIAL_ADVANCED, kalvexFrame::OnSerialAdvanced, kOpening)
    KX_EVT_LONG_MENU(ID_SERIAL_EVENT_LOG, kalvexFrame::OnSerialEventLog, kOpening)
    EVT_MENU(ID_SERIAL_SETUP, kalvexFrame::OnSerialSetup)
    KX_EVT_LONG_MENU(ID_SSP_BEGINNER, kalvexFrame::OnSspBeginner, kTree)
    KX_EVT_LONG_MENU(ID_SSP_ADVANCED, kalvexFrame::OnSspAdvanced, kTree)
    EVT_MENU(ID_MFG_REGION, kalvexFrame::OnMfgRegionConfig)
    KX_EVT_LONG_MENU(ID_REFRESH, kalvexFrame::OnRefresh, kTree)
    EVT_BUTTON(ID_ROUTE_GROUP_SET, kalvexFrame::OnRouteGroupSet)
    KX_EVT_LONG_BUTTON(ID_ZONE_COMMIT, kalvexFrame::OnZoneCommit, "The zone masks are still being written.")
    EVT_BUTTON(ID_MFG_TEXT_TO_IMAGE, kalvexFrame::OnMfgTextToImage)
    EVT_BUTTON(ID_MFG_IMAGE_TO_TEXT, kalvexFrame::OnMfgImageToText)
    KX_EVT_LONG_BUTTON(ID_REG_READ, kalvexFrame::OnReadRegister, "The register read is still running.")
    EVT_BUTTON(ID_PERFORM_TESTS, kalvexFrame::OnPerformTests)
    KX_EVT_LONG_BUTTON(ID_REG_WRITE, kalvexFrame::OnWriteRegister, "The register write is still running.")
    KX_EVT_LONG_BUTTON(ID_SAVE_BINARY, kalvexFrame::OnSaveBinary, "The SEEPROM image is still being saved to a file.")
    KX_EVT_LONG_BUTTON(ID_LOAD_BINARY, kalvexFrame::OnLoadBinary, "The SEEPROM image is still being written from a file.")
    KX_EVT_LONG_BUTTON(ID_ADV_READ_SEEPROM, kalvexFrame::OnAdvReadSeeprom, kSeepromRead)
    KX_EVT_LONG_BUTTON(ID_ADV_WRITE_SEEPROM, kalvexFrame::OnAdvWriteSeeprom, kSeepromWrite)
    EVT_BUTTON(ID_ADD_OPTION, kalvexFrame::OnAddOption)
    EVT_BUTTON(ID_DELETE_OPTION, kalvexFrame::OnDeleteOption)
    EVT_BUTTON(ID_MODIFY_OPTION, kalvexFrame::OnModifyOption)
    KX_EVT_LONG_BUTTON(ID_BEGINNER_WRITE_SEEPROM, kalvexFrame::OnBeginnerWriteSeeprom, kSeepromWrite)
    KX_EVT_LONG_BUTTON(ID_BEGINNER_READ_SEEPROM, kalvexFrame::OnBeginnerReadSeeprom, kSeepromRead)
    KX_EVT_LONG_BUTTON(ID_ERASE_FLASH, kalvexFrame::OnEraseFlash, "The flash erase is still running.")
    EVT_BUTTON(ID_READ_TEXT_FILE, kalvexFrame::OnReadTextFile)
    EVT_BUTTON(ID_SAVE_TEXT_FILE, kalvexFrame::OnSaveTextFile)
    KX_EVT_LONG_BUTTON(ID_DOWNLOAD_FIRMWARE, kalvexFrame::OnDownloadFirmware, "The firmware download is still running.")
    KX_EVT_LONG_BUTTON(ID_DOWNLOAD_MFG, kalvexFrame::OnDownloadMfg, "The manufacturing image download is still running.")
    KX_EVT_LONG_BUTTON(ID_UPLOAD_FIRMWARE, kalvexFrame::OnUploadFirmware, "The firmware upload is still running.")
    KX_EVT_LONG_BUTTON(ID_UPLOAD_MFG, kalvexFrame::OnUploadMfg, "The manufacturing image upload is still running.")
    KX_EVT_LONG_BUTTON(ID_FIRMWARE_VERSION, kalvexFrame::OnFirmwareVersion, "The firmware version is still being read.")
    EVT_BUTTON(ID_READ_EVENT_LOG, kalvexFrame::OnReadEventLog)
    EVT_CHECKBOX(ID_PHY_ENABLE, kalvexFrame::OnPhyEnable)
    EVT_CHECKBOX(ID_ZONE_ENABLE, kalvexFrame::OnZoneEnable)
    EVT_COMBOBOX(ID_ZONE_PHY, kalvexFrame::OnZonePhy)
    EVT_COMBOBOX(ID_BEGINNER_PHY, kalvexFrame::OnBeginnerPhy)
    EVT_COMBOBOX(ID_PHY_SETTING, kalvexFrame::OnPhySetting)
    EVT_COMBOBOX(ID_PHY_ROUTE_GROUP, kalvexFrame::OnPhyRouteGroup)
    EVT_LISTBOX(ID_ROUTE_GROUP_LIST, kalvexFrame::OnRouteGroupList)
    EVT_LISTBOX(ID_OPTION_LIST, kalvexFrame::OnOptionList)
    KX_EVT_LONG_MENU(ID_EPP_ROUTE_TABLE, kalvexFrame::OnEppRouteTable, kRouteTable)
    KX_EVT_LONG_MENU(ID_SSP_ROUTE_TABLE, kalvexFrame::OnSspRouteTable, kRouteTable)
    KX_EVT_LONG_MENU(ID_SMP_BEGINNER, kalvexFrame::OnSmpBeginner, kTree)
    KX_EVT_LONG_MENU(ID_SMP_ADVANCED, kalvexFrame::OnSmpAdvanced, kTree)
    KX_EVT_LONG_MENU(ID_EPP_RESET, kalvexFrame::OnEppReset, kReset)
    KX_EVT_LONG_MENU(ID_SERIAL_RESET, kalvexFrame::OnSerialReset, kReset)
    KX_EVT_LONG_MENU(ID_SMP_RESET, kalvexFrame::OnSmpReset, kReset)
    KX_EVT_LONG_MENU(ID_SSP_RESET, kalvexFrame::OnSspReset, kReset)
    EVT_TREE_SEL_CHANGED(ID_TREE, kalvexFrame::OnTreeSelChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {
// One menu entry: its command id, its label (an ampersand marks the access key) and its status-bar
// help. Both texts pass through FromAscii, so they must be plain ASCII.
struct MenuItemDef {
    int id;
    const char* label;
    const char* help;
};

// The menu shows these in array order; FillLinkMenu(…, 0) appends them all.
const MenuItemDef kParallelItems[] = {
    {ID_EPP_BEGINNER, "(&Beginner User Mode)Expander Image Utility...\t", "Launch Basic Expander Image"},
    {ID_EPP_ADVANCED, "(&Advanced User Mode)Expander Boot Image Utility...\t", "Launch Advanced Expander Image"},
    {ID_EPP_SETUP, "&Enhanced Parallel Port Setup...\t", "(Enhanced Parallel Port Setup"},
    {ID_EPP_ZONE, "&Zone View...\t", "Launch Expander Zone View"},
    {ID_EPP_REGISTERS, "Read/Write Internal Expander &Registers...\t", "Read Expander Registers"},
    {ID_EPP_DIAGNOSTICS, "User Invoked &Diagnostics...\t", "Diagnostics Tests"},
    {ID_EPP_EVENT_LOG, "&Read Firmware Event Log...\t", "Firmware Event Log"},
    {ID_EPP_ROUTE_TABLE, "&View Route Table...\t", "Route Table View"},
    {ID_EPP_RESET, "Reset Expander...\t", "Reset Expander"},
};

const MenuItemDef kSerialItems[] = {
    {ID_SERIAL_BEGINNER, "(&Beginner User Mode)Expander Image Utility...\t", "Launch Basic Expander Image"},
    {ID_SERIAL_ADVANCED, "(&Advanced User Mode)Expander Boot Image Utility...\t", "Launch Advanced Expander Image"},
    {ID_SERIAL_SETUP, "&Serial Port Setup...\t", "(Serial Port Setup"},
    {ID_SERIAL_RESET, "Reset Expander...\t", "Reset Expander"},
    {ID_SERIAL_REGISTERS, "Read/Write Internal Expander &Registers...\t", "Read Expander Registers"},
};

// The constructor leaves out the reset entry unless CardType is "SAS"; every other entry is always
// appended.
const MenuItemDef kInbandSspItems[] = {
    {ID_SSP_BEGINNER, "(Beginner User Mode)Expander Boot Image Utility...\t", "Launch Basic Expander Image"},
    {ID_SSP_ADVANCED, "(Advanced User Mode)Expander Boot Image Utility...\t", "Launch Expander Image"},
    {ID_SSP_EVENT_LOG, "&Read Firmware Event Log...\t", "Firmware Event Log"},
    {ID_SSP_ROUTE_TABLE, "&View Route Table...\t", "Route Table View"},
    {ID_SSP_RESET, "Reset Expander...\t", "Reset Expander"},
};

const MenuItemDef kInbandSmpItems[] = {
    {ID_SMP_BEGINNER, "(Beginner User Mode)Expander Boot Image Utility...\t", "Launch Basic Expander Image"},
    {ID_SMP_ADVANCED, "(Advanced User Mode)Expander Boot Image Utility...\t", "Launch Advanced Expander Image"},
    {ID_SMP_RESET, "Reset Expander...\t", "Reset Expander"},
};

void Append(wxMenu* menu, const MenuItemDef& item) {
    menu->Append(item.id, wxString::FromAscii(item.label), wxString::FromAscii(item.help));
}

// A tool image from the current folder; a blank image when the file is missing.
wxBitmap ToolBitmap(const char* path) {
    // The path is resolved against the current working folder, not the program's folder.
    wxString file = wxString::FromAscii(path);
    if (wxFileExists(file)) {
        // Mutes the toolkit's error log while loading, so an unreadable file falls through to the
        // blank image without a message box.
        wxLogNull quiet;
        wxBitmap bitmap(file, wxBITMAP_TYPE_BMP);
        if (bitmap.IsOk()) return bitmap;
    }
    // A 16 by 15 light-grey square keeps the toolbar's layout when the image is missing.
    wxImage blank(16, 15);
    blank.SetRGB(wxRect(0, 0, 16, 15), 192, 192, 192);
    return wxBitmap(blank);
}

// The right end of the widest label among the tree's shown items, unscrolled.
int LabelsRight(wxTreeCtrl* tree, const wxTreeItemId& item) {
    // Recurses only into expanded items, so labels under collapsed nodes never widen the pane. The
    // rectangle covers the label text only and is in scrolled client coordinates; the caller adds
    // the scroll offset. GetRight is inclusive, hence the +1: a label spanning x 20..119 gives
    // 120.
    int right = 0;
    wxRect r;
    if (tree->GetBoundingRect(item, r, true)) right = r.GetRight() + 1;
    if (!tree->IsExpanded(item)) return right;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        right = std::max(right, LabelsRight(tree, c));
    return right;
}

// The sash position is the least width of the tree's pane: the pane widens so that the
// tree's labels show in full as far as the page beside it leaves room (beyond that the tree
// scrolls sideways). It follows the tree's items and the page only until the user moves
// the sash: from then on the user's width stands.
class TreePaneWidth {
public:
    // Owns itself: it is created with new and deleted in OnDestroy when the tree goes. Idle events
    // drive the resizing, so the width catches up after items are added, expanded or collapsed.
    TreePaneWidth(wxSplitterWindow* splitter, wxTreeCtrl* tree, wxWindow* page, int least)
        : splitter_(splitter), tree_(tree), page_(page), least_(least) {
        tree_->Bind(wxEVT_IDLE, &TreePaneWidth::OnIdle, this);
        tree_->Bind(wxEVT_DESTROY, &TreePaneWidth::OnDestroy, this);
        // Sent for the user's drags only (the programme's own positions send nothing).
        splitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &TreePaneWidth::OnSashMoved, this);
    }

private:
    // Space kept right of the widest label.
    static constexpr int kLabelMargin = 6;
    // Space kept right of the page's least width.
    static constexpr int kPageMargin = 10;

    // Skip lets the splitter still handle the event. A splitter event is a command event, so one
    // from a splitter inside this one could arrive here too, which is why only splitter_'s own
    // events count.
    void OnSashMoved(wxSplitterEvent& event) {
        event.Skip();
        if (event.GetEventObject() == splitter_) userWidth_ = true;
    }
    // Example: sash 230 and tree client width 226 give frame 4. With labels right 300 and no
    // scroll, labels is 300+0+6+4 = 310. With a page sizer minimum of 400 and a page width of 600,
    // room is 230+600-410 = 420. The width is max(230, min(310, 420)) = 310. If room fell below
    // least_, least_ would win.
    void OnIdle(wxIdleEvent& event) {
        event.Skip();
        if (userWidth_) return;
        int labels = 0;
        const wxTreeItemId root = tree_->GetRootItem();
        if (root.IsOk()) {
            int x = 0, y = 0;
            // x is the horizontal scroll offset; adding it turns the scrolled label edge into an
            // unscrolled one.
            tree_->CalcUnscrolledPosition(0, 0, &x, &y);
            // The tree's border and scroll bar, and the splitter's border before the sash.
            const int frame = splitter_->GetSashPosition() - tree_->GetClientSize().x;
            labels = LabelsRight(tree_, root) + x + kLabelMargin + frame;
        }
        // The page keeps its least width and a margin right of it.
        wxSizer* pageSizer = page_->GetSizer();
        const int page = pageSizer ? pageSizer->GetMinSize().x + kPageMargin : 0;
        const int room = splitter_->GetSashPosition() + page_->GetSize().x - page;
        // Nothing changed since the last idle event, so the sash is left alone. Without this check
        // every idle event would reposition the sash.
        if (labels == labels_ && room == room_) return;
        labels_ = labels;
        room_ = room;
        const int width = std::max(least_, std::min(labels, room));
        if (width != splitter_->GetSashPosition()) splitter_->SetSashPosition(width);
    }
    // Reacts only to the tree's own destruction. It unbinds all three handlers before deleting
    // itself, so no bound handler refers to a freed object, and no member is touched after the
    // delete.
    void OnDestroy(wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() != tree_) return;
        tree_->Unbind(wxEVT_IDLE, &TreePaneWidth::OnIdle, this);
        tree_->Unbind(wxEVT_DESTROY, &TreePaneWidth::OnDestroy, this);
        splitter_->Unbind(wxEVT_SPLITTER_SASH_POS_CHANGED, &TreePaneWidth::OnSashMoved, this);
        delete this;
    }

    wxSplitterWindow* splitter_;
    wxTreeCtrl* tree_;
    wxWindow* page_;
    int least_;
    // The inputs the width was last computed from. Starting both at -1 makes the first idle event
    // compute the width.
    int labels_ = -1;
    int room_ = -1;
    // Once set it is never cleared, so the automatic sizing stops for good after the user's first
    // drag.
    bool userWidth_ = false;
};
}  // namespace

// kalvexCore receives only the address of wxUi_. Bases are built in the order the class declares
// them, not the order listed here.
kalvexFrame::kalvexFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, style, wxString::FromAscii("frame")),
      WxUserInterfaceHolder(this),
      kalvexCore(&wxUi_) {
    ImageLength = 0;
    ConnVerified = false;
    // No link is chosen until a link menu is used. OnTreeSelChanged compares this against
    // LINK_INBAND_SMP to pick the tree kind it accepts.
    LinkKind = LINK_NONE;
    LastPhy = 0;

    SetIcon(wxIcon(Tavrin_Icon_xpm));
    InitInbandAccess();

    wxMenu* ptrFileMenu = new wxMenu;
    wxMenu* ptrHelpMenu = new wxMenu;
    wxMenu* ptrParallelMenu = new wxMenu;
    wxMenu* ptrInbandMenu = new wxMenu;
    wxMenu* ptrSerialMenu = new wxMenu;
    wxMenu* ptrUtilityMenu = new wxMenu;
    wxMenu* ptrSMPMenu = new wxMenu;
    wxMenuBar* ptrMenuBar = new wxMenuBar;
    KX_ASSERT_NOT_NULL(ptrFileMenu);
    KX_ASSERT_NOT_NULL(ptrHelpMenu);
    KX_ASSERT_NOT_NULL(ptrParallelMenu);
    KX_ASSERT_NOT_NULL(ptrInbandMenu);
    KX_ASSERT_NOT_NULL(ptrSerialMenu);
    KX_ASSERT_NOT_NULL(ptrUtilityMenu);
    KX_ASSERT_NOT_NULL(ptrMenuBar);
    KX_ASSERT_NOT_NULL(ptrSMPMenu);

    ptrFileMenu->Append(ID_QUIT, wxString::FromAscii("&Exit"), wxString::FromAscii("Quit this program"));
    ptrHelpMenu->Append(ID_ABOUT, wxString::FromAscii("&About"), wxString::FromAscii("About Kalvex"));
    // 0 selects the parallel entries and 1 the serial entries.
    FillLinkMenu(ptrParallelMenu, 0);
    FillLinkMenu(ptrSerialMenu, 1);
    ptrUtilityMenu->Append(ID_MFG_REGION, wxString::FromAscii("&Manufacturing Region Configuration...\t"),
                           wxString::FromAscii("Read/Write Manufacturing Region Configuration Image"));
    // CardType must already be read here; CreateMainWindow calls ReadCardType before it constructs
    // the frame.
    for (const MenuItemDef& item : kInbandSspItems)
        if (item.id != ID_SSP_RESET || CardType == "SAS") Append(ptrInbandMenu, item);
    for (const MenuItemDef& item : kInbandSmpItems) Append(ptrSMPMenu, item);

    ptrMenuBar->Append(ptrFileMenu, wxString::FromAscii("&File"));
    ptrMenuBar->Append(ptrParallelMenu, wxString::FromAscii("&Parallel"));
    ptrMenuBar->Append(ptrSerialMenu, wxString::FromAscii("&Serial"));
    ptrMenuBar->Append(ptrInbandMenu, wxString::FromAscii("&Inband SSP"));
    ptrMenuBar->Append(ptrSMPMenu, wxString::FromAscii("&Inband SMP"));
    ptrMenuBar->Append(ptrUtilityMenu, wxString::FromAscii("&Connectionless_Utilities"));
    ptrMenuBar->Append(ptrHelpMenu, wxString::FromAscii("&Help"));
    SetMenuBar(ptrMenuBar);

    wxToolBar* ptrToolBar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxNO_BORDER);
    KX_ASSERT_NOT_NULL(ptrToolBar);
    ptrToolBar->AddTool(ID_ABOUT, wxString::FromAscii("About"), ToolBitmap("res/help.bmp"),
                        wxString::FromAscii("About this program"), wxITEM_NORMAL);
    // Realize follows each AddTool; the second call lays out both tools.
    ptrToolBar->Realize();
    ptrToolBar->AddTool(ID_REFRESH, wxString::FromAscii("Refresh"), ToolBitmap("res/build.bmp"),
                        wxString::FromAscii("Refresh list of expander(s)"), wxITEM_NORMAL);
    ptrToolBar->Realize();

    // Two status fields; only the first is written here.
    CreateStatusBar(2);
    SetStatusText(wxGetTranslation(wxString::FromAscii("Ready")), 0);

    wxBoxSizer* ptrMainSizer = new wxBoxSizer(wxHORIZONTAL);
    wxSplitterWindow* ptrSplitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                         wxSP_3D);
    KX_ASSERT_NOT_NULL(ptrMainSizer);
    KX_ASSERT_NOT_NULL(ptrSplitter);
    ptrMainSizer->Add(ptrSplitter, 1, wxEXPAND);
    // The tree and the panel are children of the splitter, which is what SplitVertically requires.
    PtrTreeCtrl = new wxTreeCtrl(ptrSplitter, ID_TREE, wxDefaultPosition, wxSize(180, 180),
                                 wxTR_DEFAULT_STYLE | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT);
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    PtrDisplaySizer = new wxBoxSizer(wxVERTICAL);
    KX_ASSERT_NOT_NULL(PtrDisplaySizer);
    PtrDisplayPanel = new wxPanel(ptrSplitter, wxID_ANY, wxDefaultPosition, wxSize(192, 192),
                                  wxTAB_TRAVERSAL | wxNO_BORDER);
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    PtrDisplaySizer->SetMinSize(180, 180);
    // 230 is also the least width given to TreePaneWidth below, so automatic sizing never makes
    // the pane narrower than it starts. The 80-pixel minimum pane size limits only what the user
    // can drag to.
    ptrSplitter->SplitVertically(PtrTreeCtrl, PtrDisplayPanel, 230);
    ptrSplitter->SetMinimumPaneSize(80);
    // The pointer is not kept; the object deletes itself when the tree is destroyed.
    new TreePaneWidth(ptrSplitter, PtrTreeCtrl, PtrDisplayPanel, 230);   // goes with the tree
    PtrDisplayPanel->SetAutoLayout(true);
    PtrDisplayPanel->SetSizer(PtrDisplaySizer);
    SetSizer(ptrMainSizer);
    wxRect area = wxGetClientDisplayRect();
    // The frame's least size is 90% of the display's work area, for example 1728 by 936 on a 1920
    // by 1040 area, and SetSizeHints applies it to the frame.
    ptrMainSizer->SetMinSize(area.width * 90 / 100, area.height * 90 / 100);
    ptrMainSizer->SetSizeHints(this);
    // Pages are created as children of the display panel, which BeginPage empties.
    WxUi().SetPageParent(PtrDisplayPanel);

    BuildBootFieldTable();
    InitMfgTables();
    // The close box must pass through OnCloseWindow, which can refuse while work is running.
    Bind(wxEVT_CLOSE_WINDOW, &kalvexFrame::OnCloseWindow, this);
}

kalvexFrame::~kalvexFrame() {
    // Removes the pages in the destructor body, which runs before the members and bases of the
    // frame are torn down.
    if (PtrDisplayPanel) PtrDisplayPanel->DestroyChildren();
}

void kalvexFrame::OnCloseWindow(wxCloseEvent& event) {
    // A page thread is checked first, so its notice takes precedence over the long-operation
    // notice. When the close cannot be vetoed, as after Close(true) in OnQuit, both checks are
    // passed by.
    if (PageThreadActive && event.CanVeto()) {
        event.Veto();
        // PageThreadWork may be null; the generic text stands in then.
        const std::string work = PageThreadWork ? PageThreadWork : "A test is still running.";
        kx::ShowPlainMessage(WxUi(), work + "\nPlease wait until it ends.\n");
        return;
    }
    if (LongOperationWork && event.CanVeto()) {
        event.Veto();
        ShowLongOperationNotice();
        return;
    }
    // Skip lets the default handling destroy the frame.
    event.Skip();
}

// Any value of which other than 0 or 1 leaves the menu empty.
void kalvexFrame::FillLinkMenu(wxMenu* menu, int which) {
    if (which == 0) {
        for (const MenuItemDef& item : kParallelItems) Append(menu, item);
    } else if (which == 1) {
        for (const MenuItemDef& item : kSerialItems) Append(menu, item);
    }
}

void kalvexFrame::OnQuit(wxCommandEvent&) {
    // The connection is closed before the forced close. A forced close cannot be vetoed, so Exit
    // goes ahead even while a long operation runs.
    if (PtrConnHandle) PtrConnHandle->Close();
    Close(true);
}

void kalvexFrame::OnAbout(wxCommandEvent&) {
    ShowMessageDialog(this, wxGetTranslation(ToWx(AboutText())), wxGetTranslation(wxString::FromAscii("About Kalvex")),
                      wxOK | wxICON_INFORMATION | wxCENTRE);
}

// OnTreeSelChanged ignores changes while the flag is set, because SelectItem sends its event
// before returning. The flag is cleared unconditionally, so nested calls would unmute early.
void kalvexFrame::SelectTreeItemQuietly(const wxTreeItemId& item) {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    TreeEventsMuted = true;
    PtrTreeCtrl->SelectItem(item);
    TreeEventsMuted = false;
}

// Accepts the selection only if the item carries DeviceTreeItemData for the current link's tree
// (SMP under LINK_INBAND_SMP, inband otherwise) and that data is an expander. Items without such
// data fail the cast and are refused like any other non-expander.
void kalvexFrame::OnTreeSelChanged(wxTreeEvent&) {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    if (TreeEventsMuted) return;
    wxTreeItemId item = PtrTreeCtrl->GetSelection();
    if (!item.IsOk()) return;
    auto* data = dynamic_cast<DeviceTreeItemData*>(PtrTreeCtrl->GetItemData(item));
    DeviceTreeItemData::Tree expected =
        LinkKind == LINK_INBAND_SMP ? DeviceTreeItemData::Tree::Smp : DeviceTreeItemData::Tree::Inband;
    if (data && data->Kind() == expected && data->IsExpander()) {
        LastExpanderItem = item;
        return;
    }
    kx::ShowPlainMessage(WxUi(), "Please Choose an expander from the left\nside expander list");
    // Selecting the previous expander fires this handler again, where it normally passes and is
    // stored. The inequality guard avoids reselecting the very item that was just refused.
    if (LastExpanderItem.IsOk() && LastExpanderItem != item) PtrTreeCtrl->SelectItem(LastExpanderItem);
}

// Deleting the items invalidates their ids, so the remembered expander is reset too. Without the
// reset the next refusal would try to select a dead item.
void kalvexFrame::ClearTree() {
    KX_ASSERT_NOT_NULL(PtrTreeCtrl);
    PtrTreeCtrl->DeleteAllItems();
    LastExpanderItem = wxTreeItemId();
}

// Clear(false) only detaches the sizer entries, and DestroyChildren then deletes the controls. The
// cached pointers are dropped afterwards so none of them refer to destroyed windows.
void kalvexFrame::BeginPage() {
    KX_ASSERT_NOT_NULL(PtrDisplayPanel);
    KX_ASSERT_NOT_NULL(PtrDisplaySizer);
    PtrDisplaySizer->Clear(false);
    PtrDisplayPanel->DestroyChildren();
    PtrTextCtrl.reset();
    PtrResult.reset();
    PtrRegAddressText = nullptr;
    PtrRegValueText = nullptr;
}

wxString kalvexFrame::ToolTipFor(const char* label) {
    // The tip text is looked up by the control's label in the tooltip profile file found through
    // LocalPath.
    const std::string file = plat::LocalPath(TOOLTIP_FILE);
    return ToWx(plat::GetProfileString(label, "TIP_HELP", "", file.c_str(), 80));
}


// ---- link menus ----

void kalvexFrame::OnEppBeginner(wxCommandEvent&) {
    // The tree belongs to whichever link was used before, so it is cleared before a new parallel
    // connection is opened. UserMode is set before the open, so it stays 1 even if the open fails.
    ClearTree();
    ConnVerified = false;
    UserMode = 1;
    if (OpenConnection(0) == 0) ShowBeginnerPage();
}

void kalvexFrame::OnEppAdvanced(wxCommandEvent&) {
    // The advanced page leaves UserMode as it was.
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowAdvancedPage();
}

void kalvexFrame::OnEppZone(wxCommandEvent&) {
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowZonePage();
}

void kalvexFrame::OnEppRegisters(wxCommandEvent&) {
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowRegisterPage();
}

void kalvexFrame::OnEppDiagnostics(wxCommandEvent&) {
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowDiagnosticsPage();
}

void kalvexFrame::OnEppEventLog(wxCommandEvent&) {
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowEventLogPage();
}

void kalvexFrame::OnEppRouteTable(wxCommandEvent&) {
    ClearTree();
    ConnVerified = false;
    if (OpenConnection(0) == 0) ShowRouteTablePage(false);
}

void kalvexFrame::OnEppSetup(wxCommandEvent&) {
    // Only the setup dialog opens here; no connection is attempted.
    ClearTree();
    ConnVerified = false;
    ShowEppSetupDialog();
}

void kalvexFrame::OnSerialBeginner(wxCommandEvent&) {
    // The serial handlers keep the current tree. UserMode changes only after OpenConnection(1)
    // succeeds.
    ConnVerified = false;
    if (OpenConnection(1) != 0) return;
    UserMode = 1;
    ShowBeginnerPage();
}

void kalvexFrame::OnSerialAdvanced(wxCommandEvent&) {
    ConnVerified = false;
    if (OpenConnection(1) == 0) ShowAdvancedPage();
}

void kalvexFrame::OnSerialRegisters(wxCommandEvent&) {
    ConnVerified = false;
    if (OpenConnection(1) == 0) ShowRegisterPage();
}

void kalvexFrame::OnSerialDiagnostics(wxCommandEvent&) {
    ConnVerified = false;
    if (OpenConnection(1) == 0) ShowDiagnosticsPage();
}

void kalvexFrame::OnSerialZone(wxCommandEvent&) {
    ConnVerified = false;
    if (OpenConnection(1) == 0) ShowZonePage();
}

void kalvexFrame::OnSerialEventLog(wxCommandEvent&) {
    ConnVerified = false;
    if (OpenConnection(1) == 0) ShowEventLogPage();
}

// Opens only the dialog; the tree, ConnVerified and the connection are left untouched.
void kalvexFrame::OnSerialSetup(wxCommandEvent&) { ShowSerialSetupDialog(); }

// LinkKind is set first so that tree selections made while rebuilding are checked against the
// inband tree. The busy cursor is scoped to the rebuild and ends before the page is built.
void kalvexFrame::OnSspBeginner(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    UserMode = 1;
    ConnVerified = false;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    ShowBeginnerPage();
}

void kalvexFrame::OnSspAdvanced(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    ConnVerified = false;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    ShowAdvancedPage();
}

// This and the route-table handler leave UserMode and ConnVerified as they were.
void kalvexFrame::OnSspEventLog(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    ShowEventLogPage();
}

// true asks ShowRouteTablePage for the inband form, where the parallel menu passes false.
void kalvexFrame::OnSspRouteTable(wxCommandEvent&) {
    LinkKind = LINK_INBAND_SSP;
    {
        kx::BusyCursor busy(WxUi());
        RebuildInbandTree();
    }
    ShowRouteTablePage(true);
}

// A failed OpenConnection(2) returns before anything is changed. The SMP beginner sets UserMode 1
// and the advanced handler sets 2; the parallel and serial advanced handlers do not set it at all.
void kalvexFrame::OnSmpBeginner(wxCommandEvent&) {
    if (OpenConnection(2) != 0) return;
    UserMode = 1;
    ConnVerified = false;
    // Expanders are discovered before the page is shown, so the page starts with the SMP tree
    // filled.
    DiscoverSmpExpanders();
    ShowBeginnerPage();
}

void kalvexFrame::OnSmpAdvanced(wxCommandEvent&) {
    if (OpenConnection(2) != 0) return;
    UserMode = 2;
    ConnVerified = false;
    DiscoverSmpExpanders();
    ShowAdvancedPage();
}
