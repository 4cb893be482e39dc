/*
 * Exercises the main window's Beginner page through wx events against a simulated expander bench.
 * BeginnerFixture installs a virtual clock before the bench and window exist, writes a toolTip.ini
 * into the temporary folder, creates the window and opens the page through its menu command. The
 * tests check the page's controls, firmware access over the parallel port, the round trip between
 * a boot record and the page, and the in-band variant. The SerialBeginner tests use OnRepaint,
 * which hooks GTK's draw signal, and ConsoleClock, which keeps virtual sleeps in step with the
 * console thread. Together they watch what is painted, and what propagates, while a SEEPROM read
 * runs over the serial link.
 */
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <dlfcn.h>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/FirmwareImages.h"
#include "sim/SerialConsole.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/beginnerPage.h"
#include "src/device/Seeprom.h"

namespace {

// Sends the event to the control's own handlers, so it propagates to the frame as a user's change
// would. The event carries no value, so the caller must set the selection or check state first.
void SendCommand(wxWindow* control, wxEventType type, int id) {
    wxCommandEvent e(type, id);
    e.SetEventObject(control);
    control->ProcessWindowEvent(e);
}

// With no selection this returns an empty string, so a comparison fails readably instead of
// reading index -1.
std::string Selected(wxComboBox* box) {
    int i = box->GetSelection();
    return i == wxNOT_FOUND ? std::string() : FromWx(box->GetString(unsigned(i)));
}

// Member order matters: the virtual clock is installed by ScopedClock before the bench and the
// frame are built, and the scope ends after they are gone.
struct BeginnerFixture : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    sim::Bench bench{BenchWithoutConsole()};
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        // The sections are named after button labels, and their TIP_HELP texts are what the first
        // test expects as tooltips. A button without a section, such as Firmware Version, gets an
        // empty tooltip.
        folder.Write("toolTip.ini", "[Erase Flash]\nTIP_HELP=Erases every region\n"
                                    "[Save To Text File]\nTIP_HELP=Boot record to .dat\n");
        frame = CreateMainWindow();
        frame->Show();
        Flush();
        SendMenu(frame, ID_EPP_BEGINNER);
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
    }
    // Reads the page's log; this assumes the frame's text window is a WxTextWindow.
    std::string Log() { return FromWx(static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control()->GetValue()); }
    // Searches only the display panel, so a null result means the current page has no such
    // control.
    wxWindow* Find(int id) { return frame->PtrDisplayPanel->FindWindow(id); }
};

TEST_F(BeginnerFixture, PageControlsOverTheParallelPort) {
    ASSERT_TRUE(frame->BeginnerPageShown());
    EXPECT_EQ(frame->UserMode, 1);
    EXPECT_EQ(frame->ImageLength, 0);
    EXPECT_EQ(frame->PtrSimpleFieldTable, BeginnerFieldTable);
    EXPECT_FALSE(frame->PtrSimpleTxtGui[0]);   // the safety byte has no control
    // Rows 1 to 5 are text fields and rows 6 to 9 are combo boxes. Row 0 is checked above to have
    // no control.
    for (int row = 1; row <= 5; ++row) ASSERT_TRUE(frame->PtrSimpleTxtGui[row]) << row;
    for (int row = 6; row <= 9; ++row) ASSERT_TRUE(frame->PtrSimpleCmbBoxGui[row]) << row;
    EXPECT_EQ(frame->PtrSimpleCmbBoxGui[ROW_SPIN_NUM]->GetCount(), 36u);
    for (int n = 0; n < 39; ++n) ASSERT_TRUE(frame->PtrSimpleChkBoxGui[n]) << n;
    EXPECT_EQ(FromWx(frame->PtrSimpleChkBoxGui[37]->GetLabel()), "STP Targ Enable:");
    EXPECT_EQ(frame->PtrSimpleChkBoxGui[12]->GetId(), ID_PHY_ENABLE);
    ASSERT_TRUE(frame->PtrSimpleCmbRegionGui);
    EXPECT_EQ(FromWx(frame->PtrSimpleCmbRegionGui->GetValue()), "FIRMWARE REGION");
    ASSERT_TRUE(Find(ID_ERASE_FLASH));
    EXPECT_EQ(FromWx(Find(ID_ERASE_FLASH)->GetToolTipText()), "Erases every region");
    EXPECT_EQ(FromWx(frame->PtrBeginnerToFileButton->GetToolTipText()), "Boot record to .dat");
    EXPECT_EQ(FromWx(Find(ID_FIRMWARE_VERSION)->GetToolTipText()), "");
    for (int id : {ID_READ_TEXT_FILE, ID_SAVE_TEXT_FILE, ID_BEGINNER_WRITE_SEEPROM, ID_BEGINNER_READ_SEEPROM,
                   ID_DOWNLOAD_FIRMWARE, ID_UPLOAD_FIRMWARE, ID_DOWNLOAD_MFG, ID_UPLOAD_MFG, ID_ROUTE_GROUP_SET})
        EXPECT_TRUE(Find(id)) << id;
    // Matched as a substring, spelled exactly as the page writes it.
    EXPECT_NE(FromWx(frame->PtrRouteGrp->GetToolTipText()).find("The are 10 route groups"), std::string::npos);

    // Firmware version over the link; the log is the page's.
    SendButton(frame, ID_FIRMWARE_VERSION);
    Flush();
    // The whole log is compared, so any extra line written by the version read fails the test.
    EXPECT_EQ(Log(), "\n\nReading Firmware version from flash ... PLEASE WAIT"
                     "\n\n Current Firmware Version is  2.1.0.7\n\n ...DONE");

    // Upload of the boot loader region into a chosen file.
    frame->PtrSimpleCmbRegionGui->SetStringSelection(wxString::FromAscii("BOOT LOADER REGION"));
    const std::string out = (folder.Path() / "boot.fw").string();
    // The hook answers the page's save dialog with a path, so no real dialog opens. It also checks
    // the prompt text and that a save, not an open, was requested.
    frame->WxUi().fileChooser = [&](const kx::FileRequest& r, std::string& path) {
        EXPECT_EQ(r.message, "Select A FileName For Firmware Image File");
        EXPECT_TRUE(r.save);
        path = out;
        return true;
    };
    SendButton(frame, ID_UPLOAD_FIRMWARE);
    Flush();
    // Read in binary mode and compared byte for byte. The boot loader image, not the firmware
    // image, shows that the region combo's choice selected what was uploaded.
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> uploaded((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(uploaded, sim::DefaultBootLoaderImage());
    SaveScreenshot(frame, "beginner-page");
}

TEST_F(BeginnerFixture, RecordToPageAndBack) {
    // Zero-filled, so only the fields set below carry values for the page to show.
    uint8_t record[BOOT_RECORD_SIZE] = {};
    const uint8_t wwn[8] = {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    std::memcpy(record + BR_EXPANDER_WWN_HIGH, wwn, 8);
    std::memcpy(record + BR_VENDOR_IDENT, "TAVRIN", 6);
    // Puts 62 in bits 16 and up, 5 in bits 8 to 15, and 0x13 in the low byte. The page shows these
    // as delay 992 (62 × 16), spin-up count 5, and the three mode selections checked below.
    BootRecordSetU32(record, BR_SPINUP_CONTROL, (62u << 16) | (5u << 8) | 0x10u | 3u);
    BootRecordSetU32(record, BR_PHY_ENABLES, 0xFFFFFFF0u);   // phys 0-3 disabled
    // The second enable word 0x7F turns on phys 32 to 38. With 28 enabled in the first word, 28 +
    // 7 = 35 phys are listed.
    BootRecordSetU32(record, BR_PHY_ENABLES + 4, 0x7Fu);
    BootRecordSetU32(record, BR_TAB_ROUTE, 1u << 4);
    // One byte per phy from BR_ROUTE_GROUP, so this puts phy 4 in route group 2.
    record[BR_ROUTE_GROUP + 4] = 2;
    // Group 0 gets table size 10 in bits 10 and up and offset 0 below, which the list then shows
    // as "10" and "00".
    BootRecordSetU16(record, BR_ROUTE_GROUP_DESCRIPTOR, uint16_t((10 << 10) | 0));
    // The frame's record matches the one shown, so the Set Mask steps below write into a known
    // record and the final comparison has a base.
    std::memcpy(frame->BootRecord, record, BOOT_RECORD_SIZE);

    // Shown twice so that the list counts below would catch controls that are added to rather than
    // refilled.
    frame->ShowBootRecordInPanel(record);
    frame->ShowBootRecordInPanel(record);
    Flush();
    EXPECT_EQ(FromWx(frame->PtrSimpleTxtGui[ROW_WWN]->GetValue()), "5001020304050607");
    EXPECT_EQ(FromWx(frame->PtrSimpleTxtGui[ROW_VENDOR]->GetValue()), "TAVRIN");
    EXPECT_EQ(FromWx(frame->PtrSimpleTxtGui[ROW_SPINUP_DELAY]->GetValue()), "992");
    EXPECT_EQ(Selected(frame->PtrSimpleCmbBoxGui[ROW_SPIN_NUM]), "5");
    EXPECT_EQ(Selected(frame->PtrSimpleCmbBoxGui[ROW_SPIN_MODE]), "Self Time Mode");
    EXPECT_EQ(Selected(frame->PtrSimpleCmbBoxGui[ROW_HIGH_PRIORITY]), "Disable");
    EXPECT_EQ(Selected(frame->PtrSimpleCmbBoxGui[ROW_LOSS_OF_SPINUP]), "Do Not Clear Timer");
    EXPECT_EQ(frame->PtrRouteGrp->GetCount(), 10u);   // twice shown, still ten lines
    EXPECT_EQ(frame->PtrBiosOptionsComboBox->GetCount(), 35u);
    // Only enabled phys are listed, and the first of them is shown. LastPhy records which phy's
    // detail controls are on the page.
    EXPECT_EQ(Selected(frame->PtrBiosOptionsComboBox), "Phy 4");   // the lowest enabled phy
    EXPECT_EQ(frame->LastPhy, 4);
    ASSERT_TRUE(frame->PtrSimpleRouteType[4]);
    EXPECT_EQ(Selected(frame->PtrSimpleRouteType[4]), "Table/Direct");
    EXPECT_EQ(Selected(frame->PtrSimplePhyRouteGroup[4]), "Route Group 2");

    // Phy 4 becomes subtractive, then phy 5 is shown: phy 4 keeps the change.
    frame->PtrSimpleRouteType[4]->SetStringSelection(wxString::FromAscii("Subtractive"));
    // The change is only marked Changed in PhySettingsTable; the route bits are not stored yet.
    SendCommand(frame->PtrSimpleRouteType[4], wxEVT_COMBOBOX, ID_PHY_SETTING);
    EXPECT_EQ(frame->PhySettingsTable[4].Changed, 1);
    frame->PtrBiosOptionsComboBox->SetStringSelection(wxString::FromAscii("Phy 5"));
    // Showing another phy destroys phy 4's detail controls and stores their pending change in the
    // table before that.
    SendCommand(frame->PtrBiosOptionsComboBox, wxEVT_COMBOBOX, ID_BEGINNER_PHY);
    EXPECT_EQ(frame->LastPhy, 5);
    EXPECT_FALSE(frame->PtrSimpleRouteType[4]);
    EXPECT_EQ(frame->PhySettingsTable[4].SubtractiveRoute, 1);
    EXPECT_EQ(frame->PhySettingsTable[4].TableRoute, 0);

    // The shown phy's pending change is stored by the conversion; a box turned off too.
    frame->PtrSimplePhyTx[5]->SetStringSelection(wxString::FromAscii("Tx Inverted"));
    // Phy 5's change stays pending, because phy 5 is still the shown phy.
    SendCommand(frame->PtrSimplePhyTx[5], wxEVT_COMBOBOX, ID_PHY_SETTING);
    frame->PtrSimpleChkBoxGui[36]->SetValue(false);
    // Unticking box 36 drops that phy from the list (35 to 34) and clears bit 4 of the second
    // enable word (0x7F to 0x6F).
    SendCommand(frame->PtrSimpleChkBoxGui[36], wxEVT_CHECKBOX, ID_PHY_ENABLE);
    EXPECT_EQ(frame->PtrBiosOptionsComboBox->GetCount(), 34u);
    // Returns 0 after writing the page into ImageBuffer. The third test shows it returns -1 when
    // the page is gone.
    ASSERT_EQ(frame->ReadBootRecordFromPanel(), 0);
    EXPECT_EQ(0, std::memcmp(ImageBuffer + BR_EXPANDER_WWN_HIGH, wwn, 8));
    // The spin-up word comes back unchanged, so the combos encode exactly what they decoded.
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_SPINUP_CONTROL), (62u << 16) | (5u << 8) | 0x10u | 3u);
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_PHY_ENABLES + 4), 0x6Fu);
    // Phy 4's bit has moved from the table-route word to the subtractive word. Phy 5's pending Tx
    // change lands as bit 5 of the polarity word.
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_SUB_ROUTE), 1u << 4);
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_TAB_ROUTE), 0u);
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, BR_TX_POLARITY), 1u << 5);
    // The conversion also updates the frame's own copy of the record.
    EXPECT_EQ(0, std::memcmp(frame->BootRecord, ImageBuffer, BOOT_RECORD_SIZE));

    // Route groups: selecting shows the fields; Set Mask without edits keeps the mask.
    frame->PtrRouteGrp->SetSelection(0);
    // Selecting a row fills the size and offset fields from that group's descriptor.
    SendCommand(frame->PtrRouteGrp, wxEVT_LISTBOX, ID_ROUTE_GROUP_LIST);
    EXPECT_EQ(FromWx(frame->PtrTableSize->GetValue()), "10");
    EXPECT_EQ(FromWx(frame->PtrOffset->GetValue()), "00");
    // Set Mask with untouched fields writes back the same descriptor, 10 << 10.
    SendButton(frame, ID_ROUTE_GROUP_SET);
    EXPECT_EQ(BootRecordGetU16(frame->BootRecord, BR_ROUTE_GROUP_DESCRIPTOR), 10 << 10);

    // Group 1 over group 0's range is refused with the box; after it, accepted.
    frame->PtrRouteGrp->SetSelection(1);
    // Size 1 at offset 64 is refused as lying inside group 0's range. The box is answered with OK,
    // and the row keeps its old mask.
    frame->PtrTableSize->SetValue(wxString::FromAscii("1"));
    frame->PtrOffset->SetValue(wxString::FromAscii("64"));
    SeenBox seen;
    wxTEST_DIALOG(SendButton(frame, ID_ROUTE_GROUP_SET), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Route Table Information is inconsistant; Could not set.");
    EXPECT_EQ(FromWx(frame->PtrRouteGrp->GetString(1)), "Group 1, Mask    0");
    // Offset 640 is 0x280, and size 1 in bits 10 and up adds 0x400, giving 0x680. It is shown in
    // hex in the list and stored two bytes after group 0's descriptor.
    frame->PtrOffset->SetValue(wxString::FromAscii("640"));
    SendButton(frame, ID_ROUTE_GROUP_SET);
    EXPECT_EQ(FromWx(frame->PtrRouteGrp->GetString(1)), "Group 1, Mask  680");
    EXPECT_EQ(BootRecordGetU16(frame->BootRecord, BR_ROUTE_GROUP_DESCRIPTOR + 2), 0x680);
    SaveScreenshot(frame, "beginner-page-record");

    // Clearing empties the identity fields, the phy list and the details only.
    frame->ClearBeginnerPanel();
    EXPECT_EQ(FromWx(frame->PtrSimpleTxtGui[ROW_WWN]->GetValue()), "");
    EXPECT_EQ(frame->PtrBiosOptionsComboBox->GetCount(), 0u);
    EXPECT_FALSE(frame->PtrSimplePhyTx[5]);
    EXPECT_EQ(Selected(frame->PtrSimpleCmbBoxGui[ROW_SPIN_MODE]), "Self Time Mode");
    EXPECT_TRUE(frame->PtrSimpleChkBoxGui[4]->GetValue());
}

TEST_F(BeginnerFixture, InbandPageAndPageReplacement) {
    // The link kind is set directly and the page rebuilt. The in-band page has no region combo and
    // no erase button.
    frame->LinkKind = LINK_INBAND_SSP;
    frame->ShowBeginnerPage();
    Flush();
    EXPECT_FALSE(frame->PtrSimpleCmbRegionGui);
    EXPECT_FALSE(Find(ID_ERASE_FLASH));
    EXPECT_TRUE(Find(ID_DOWNLOAD_FIRMWARE));
    // The title is found by scanning the panel's static texts, since it has no id of its own.
    bool titled = false;
    for (wxWindow* w : frame->PtrDisplayPanel->GetChildren())
        if (auto* t = dynamic_cast<wxStaticText*>(w))
            titled = titled || FromWx(t->GetLabel()) == "Beginning User Expander Image Creator: Inband Interface";
    EXPECT_TRUE(titled);

    // Another page replaces it: the page's conversions then have nothing to work on.
    SendMenu(frame, ID_EPP_REGISTERS);
    Flush();
    EXPECT_FALSE(frame->BeginnerPageShown());
    EXPECT_EQ(frame->ReadBootRecordFromPanel(), -1);
    frame->ShowBootRecordInPanel(frame->BootRecord);
    frame->ClearBeginnerPanel();
    EXPECT_FALSE(frame->PtrRouteGrp);
}

// Runs f at the end of each repaint of a top-level window (GTK's "draw" signal of its
// widget) while it lives.
class OnRepaint {
public:
    // GLib's functions are looked up in the already loaded toolkit. If either lookup fails, id_
    // stays 0, nothing is connected, Ok() reports false and the destructor does nothing. This
    // object is passed as the handler's data, which is why copying is deleted.
    OnRepaint(wxWindow* w, std::function<void()> f) : widget_(w->GetHandle()), f_(std::move(f)) {
        using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
        auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
        disconnect_ = reinterpret_cast<Disconnect>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
        if (connect && disconnect_)
            id_ = connect(widget_, "draw", reinterpret_cast<void (*)()>(&Draw), this, nullptr, 1 /* after */);
    }
    // Disconnects before f_ and whatever it captures go away, so a later repaint cannot call into
    // a destroyed object.
    ~OnRepaint() {
        if (id_) disconnect_(widget_, id_);
    }
    OnRepaint(const OnRepaint&) = delete;
    OnRepaint& operator=(const OnRepaint&) = delete;
    bool Ok() const { return id_ != 0; }

private:
    using Disconnect = void (*)(void*, unsigned long);
    // Matches the draw handler's arguments (widget, cairo context, data). Returning 0 lets any
    // further handlers run.
    static int Draw(void*, void*, void* self) {
        static_cast<OnRepaint*>(self)->f_();
        return 0;
    }
    void* widget_;
    std::function<void()> f_;
    Disconnect disconnect_ = nullptr;
    // Zero means not connected, since GLib handler ids are nonzero.
    unsigned long id_ = 0;
};

// Virtual time whose sleeps first wait until the console thread has answered what was
// sent to it (the serial link's pauses are what its replies are waited for).
struct ConsoleClock : plat::VirtualClock {
    sim::SerialConsole* console = nullptr;
    // Waits up to 5000 for the console thread to answer, then advances virtual time. With no
    // console set, this is a plain virtual sleep.
    void Sleep(uint32_t ms) override {
        if (console) console->WaitUntilAnswered(5000);
        VirtualClock::Sleep(ms);
    }
};

// The Beginner page over the serial link (its accesses take real time on the console's
// pseudo-terminal).
struct SerialBeginner : ::testing::Test {
    ConsoleClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    sim::Bench bench;
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        // Set before the window exists, so the page's first sleeps already wait for the console.
        clock.console = bench.console();
        frame = CreateMainWindow();
        frame->Show();
        Flush();
        SendMenu(frame, ID_SERIAL_BEGINNER);
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
    }
    std::string Log() { return FromWx(static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control()->GetValue()); }
};

// A SEEPROM read shows the record on the page once the read is over, then starts the
// processor again. The page's change makes no device access, yet the window is painted
// as during the read: once the read is over, before the page changes, and again with the
// page changed, before the processor is started.
TEST_F(SerialBeginner, ThePageShownAfterAReadIsPaintedBeforeTheOperationGoesOn) {
    ASSERT_TRUE(frame->BeginnerPageShown());
    // The read replaces this value, so a repaint can tell whether the page has changed yet.
    // ChangeValue sets it without sending a text event.
    const wxString before = wxS("(before)");
    wxTextCtrl* vendor = frame->PtrSimpleTxtGui[ROW_VENDOR];
    ASSERT_TRUE(vendor);
    vendor->ChangeValue(before);
    struct Shown {
        bool readOver, pageNew, starting;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> repaints;
    // Records only repaints during the long operation. The field is re-read from the frame each
    // time because the page may have no such control at that moment.
    OnRepaint watch(frame, [&] {
        if (!frame->LongOperationWork) return;
        const std::string log = Log();
        wxTextCtrl* field = frame->PtrSimpleTxtGui[ROW_VENDOR];
        repaints.push_back({log.find("Verified checksum") != std::string::npos, field && field->GetValue() != before,
                            log.find("Starting the ARM processor") != std::string::npos});
    });
    ASSERT_TRUE(watch.Ok());
    // The read's confirmation box is answered with Yes.
    wxTEST_DIALOG(SendButton(frame, ID_BEGINNER_READ_SEEPROM), wxExpectModal<wxMessageDialog>(wxID_YES));
    ASSERT_NE(Log().find("Read image from SEEPROM completed successfully."), std::string::npos) << Log();
    EXPECT_NE(FromWx(vendor->GetValue()), FromWx(before));
    // Only that each state was painted at some point is checked, not the order of the repaints.
    const auto seen = [&](Shown s) { return std::find(repaints.begin(), repaints.end(), s) != repaints.end(); };
    EXPECT_TRUE(seen({true, false, false}));   // the read over, the page as before
    EXPECT_TRUE(seen({true, true, false}));    // the record shown, the processor not yet started
}

// A handler that throws in the window's pump once the page has changed (a timer's): its
// exception comes out of the operation, once the processor has been started again.
TEST_F(SerialBeginner, AnExceptionFromAHandlerAfterThePageChangedComesOutOnceTheProcessorRuns) {
    ASSERT_TRUE(frame->BeginnerPageShown());
    const wxString before = wxS("(before)");
    ASSERT_TRUE(frame->PtrSimpleTxtGui[ROW_VENDOR]);
    frame->PtrSimpleTxtGui[ROW_VENDOR]->ChangeValue(before);
    int throws = 0;
    // Fires every millisecond while the operation pumps events. It throws only once, and only
    // after the page has changed during the operation.
    wxTimer thrower;
    thrower.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxTextCtrl* field = frame->PtrSimpleTxtGui[ROW_VENDOR];
        if (throws || !frame->LongOperationWork || !field || field->GetValue() == before) return;
        ++throws;
        throw std::runtime_error("from a timer");
    });
    thrower.Start(1);
    auto read = [&] {
        wxTEST_DIALOG(SendButton(frame, ID_BEGINNER_READ_SEEPROM), wxExpectModal<wxMessageDialog>(wxID_YES));
    };
    // The exception comes out of SendButton, after the operation has finished its own steps.
    EXPECT_THROW(read(), std::runtime_error);
    thrower.Stop();
    EXPECT_EQ(throws, 1);
    // After the throw, the operation flag is cleared, the processor runs again (run control 1),
    // both log lines are present and the button is enabled.
    EXPECT_FALSE(frame->LongOperationWork);
    EXPECT_EQ(bench.expander().ArmRunControl(), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("Starting the ARM processor....\n\nINFO: Done....\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Read image from SEEPROM completed successfully."), std::string::npos) << log;
    EXPECT_TRUE(frame->FindWindow(ID_BEGINNER_READ_SEEPROM)->IsEnabled());
}

}  // namespace
