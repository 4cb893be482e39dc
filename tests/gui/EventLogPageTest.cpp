/*
 * Tests the Event Log page, which reads event entries from flash regions on a page thread and
 * prints the ones whose types are ticked. The fixture builds the bench without its default
 * devices, attaches them itself and loads two regions into flash before the window exists, so the
 * page reads known entries. Region builds such a region, and WaitForPageThread pumps events until
 * the thread ends. The tests cover a read of one type, an empty selection, all types, and a
 * failing in-band read.
 */
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/toolbar.h>

#include <chrono>
#include <vector>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/NorFlash.h"
#include "src/app/EventLogHandler.h"
#include "src/app/kalvexIds.h"

namespace {

bool WaitForPageThread(kalvexFrame* frame, int seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (frame->PageThreadActive && std::chrono::steady_clock::now() < until) {
        Flush();
        wxMilliSleep(5);
    }
    Flush();
    return !frame->PageThreadActive;
}

// A region as the firmware keeps it: header, then (type, text) entries, then the end marker.
std::vector<uint8_t> Region(uint8_t flags, const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // Space after the last entry stays 0xFF, and the 20 bytes of header start zeroed.
    std::vector<uint8_t> r(EVENT_LOG_REGION_SIZE, 0xFF);
    std::fill(r.begin(), r.begin() + 20, 0);
    r[0] = 0x65; r[1] = 0x50; r[2] = 0x65; r[3] = 0x74;
    r[14] = 20;
    r[16] = 2;
    r[17] = flags;
    uint32_t at = 20;
    for (const auto& [type, text] : entries) {
        // Worked example: "Fan 2 stopped" has 13 characters, so code = (13 + 6) / 4 = 4 and size =
        // 4 × 4 + 8 = 24. The text fills offsets 9 to 21, offset 22 stays zero, and the code is
        // repeated at offset 23. An empty text gives code 1 and 12 bytes.
        uint8_t code = uint8_t((text.size() + 1 + 2 + 3) / 4);
        uint32_t size = 4u * code + 8u;
        std::fill(r.begin() + at, r.begin() + at + size, 0);
        // The type is stored little-endian at offsets 4 to 7, after four zero bytes.
        for (int i = 0; i < 4; ++i) r[at + 4 + uint32_t(i)] = uint8_t(type >> (8 * i));
        r[at + 8] = code;
        std::copy(text.begin(), text.end(), r.begin() + at + 9);
        r[at + size - 1] = code;
        at += size;
    }
    return r;
}

std::string StaticBoxLabel(wxWindow* panel) {
    for (wxWindow* child : panel->GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(child)) return FromWx(box->GetLabel());
    return "";
}

struct EventLogPage : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    std::unique_ptr<sim::Bench> bench;
    sim::DefaultDeviceSet devices;
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        sim::BenchOptions options;
        options.defaultDevices = false;
        bench = std::make_unique<sim::Bench>(options);
        // Devices are attached by hand, so the flash can be preloaded before CreateMainWindow.
        devices = sim::AttachDefaultDeviceSet(bench->expander());
        devices.flash->Load(0x0F0000, Region(6, {{4, "Fan 2 stopped"}, {6, "Enclosure page 2 changed"}}));
        // The type-0 entry with empty text is matched by no single box, so it can only surface
        // with ALL EVENTS.
        devices.flash->Load(0x100000, Region(4, {{1, "POST passed"}, {4, "Temperature high"}, {0, ""}}));
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    void TearDown() override {
        EXPECT_TRUE(WaitForPageThread(frame));
        frame->Destroy();
        Flush();
    }
    wxTextCtrl* Log() { return frame->PtrLogControl; }
};

TEST_F(EventLogPage, ReadsTheFaultEventsOverTheParallelPort) {
    SendMenu(frame, ID_EPP_EVENT_LOG);
    Flush();
    EXPECT_EQ(StaticBoxLabel(frame->PtrDisplayPanel), "Select Event Types : EPP Interface");
    const char* labels[] = {"POST EVENTS", "SOD EVENTS", "TIMESTAMP RESET EVENTS", "FAULT EVENTS",
                            "WATCHDOG RESET EVENTS", "SES EVENTS", "ALL EVENTS"};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(frame->PtrTestBoxes[i]);
        EXPECT_EQ(FromWx(frame->PtrTestBoxes[i]->GetLabel()), labels[i]);
    }
    ASSERT_TRUE(frame->PtrReadLogButton);
    EXPECT_EQ(FromWx(frame->PtrReadLogButton->GetLabel()), "Read Event Log");
    EXPECT_EQ(frame->PtrReadLogButton->GetId(), ID_READ_EVENT_LOG);
    ASSERT_TRUE(frame->PtrEventLogHandler);
    EXPECT_TRUE(frame->ConnVerified);

    // Box 3 is FAULT EVENTS; only the two type-4 entries are expected.
    frame->PtrTestBoxes[3]->SetValue(true);
    SendButton(frame, ID_READ_EVENT_LOG);
    // Checked without pumping: the handler disables these before the thread does anything.
    EXPECT_FALSE(frame->PtrReadLogButton->IsEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabledTop(1));
    EXPECT_FALSE(frame->GetToolBar()->IsEnabled());
    ASSERT_TRUE(WaitForPageThread(frame));
    // The region loaded at 0x100000 is printed before the one at 0x0F0000.
    EXPECT_EQ(FromWx(Log()->GetValue()),
              "INFO: Log retrieval in progress.. Please wait ...\n\nTemperature high\nFan 2 stopped\n"
              "\nNo more event log available ...");
    EXPECT_TRUE(frame->PtrReadLogButton->IsEnabled());
    EXPECT_TRUE(frame->PtrTestBoxes[3]->IsEnabled());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabledTop(1));
    EXPECT_TRUE(frame->GetToolBar()->IsEnabled());
    EXPECT_FALSE(wxIsBusy());
    SaveScreenshot(frame, "event-log-page");
}

TEST_F(EventLogPage, NothingTickedSkipsWithTheControlsOn) {
    SendMenu(frame, ID_EPP_EVENT_LOG);
    Flush();
    SendButton(frame, ID_READ_EVENT_LOG);
    // With nothing ticked, nothing is disabled. The skip message is still written by the page
    // thread.
    EXPECT_TRUE(frame->PtrReadLogButton->IsEnabled());
    EXPECT_TRUE(frame->PtrTestBoxes[0]->IsEnabled());
    ASSERT_TRUE(WaitForPageThread(frame));
    EXPECT_EQ(FromWx(Log()->GetValue()), "INFO: No Event types selected. Skipping ...\n\n");
    EXPECT_TRUE(frame->PtrReadLogButton->IsEnabled());
}

TEST_F(EventLogPage, AllEventsAndAnotherBoxShowEveryEntry) {
    SendMenu(frame, ID_EPP_EVENT_LOG);
    Flush();
    frame->PtrTestBoxes[0]->SetValue(true);
    frame->PtrTestBoxes[6]->SetValue(true);
    SendButton(frame, ID_READ_EVENT_LOG);
    ASSERT_TRUE(WaitForPageThread(frame));
    // With ALL EVENTS ticked, the extra POST box changes nothing: every entry is printed.
    EXPECT_EQ(FromWx(Log()->GetValue()),
              "INFO: Log retrieval in progress.. Please wait ...\n\nPOST passed\nTemperature high\n\n"
              "Fan 2 stopped\nEnclosure page 2 changed\n\nNo more event log available ...");
}

}  // namespace

namespace {

TEST_F(EventLogPage, InbandWithoutAnExpanderReportsTheFailedRead) {
    // No expander is found in band, so the read fails and a box is shown.
    frame->LinkKind = LINK_INBAND_SSP;   // as the Inband SSP command sets it, the tree left empty
    frame->ShowEventLogPage();
    Flush();
    EXPECT_EQ(StaticBoxLabel(frame->PtrDisplayPanel), "Select Event Types : Inband Interface");
    frame->PtrTestBoxes[6]->SetValue(true);
    SendButton(frame, ID_READ_EVENT_LOG);
    SeenBox choose;
    // The box opens during the thread's run, so it is answered while the wait pumps events.
    wxTEST_DIALOG(EXPECT_TRUE(WaitForPageThread(frame)), ExpectBox(wxID_OK, &choose));
    EXPECT_EQ(choose.caption, "Message");
    EXPECT_EQ(FromWx(Log()->GetValue()),
              "INFO: Log retrieval in progress.. Please wait ...\n\nINFO: \nRead operation failed in log region....\n\n");
}

}  // namespace
