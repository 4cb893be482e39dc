/*
 * Tests the Diagnostics page, whose selected tests run on a page thread while the main window's
 * commands are disabled. The fixture opens the page on virtual time over the default bench. Each
 * test waits for the thread with WaitForPageThread, which pumps events so the thread's window work
 * can run here. MainCommandsEnabled checks that every top menu, the toolbar and the tree are
 * enabled, which is how the tests see whether commands were switched off and back on. The SEEPROM
 * test answers the thread's file requests and message box from this thread.
 */
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <chrono>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "src/app/Diag.h"
#include "src/app/kalvexIds.h"

namespace {

// Lets the page thread run to its end (its window work comes to this thread).
bool WaitForPageThread(kalvexFrame* frame, int seconds = 300) {
    // The deadline is in real time, because the thread's device work does not follow the virtual
    // clock.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (frame->PageThreadActive && std::chrono::steady_clock::now() < until) {
        Flush();
        wxMilliSleep(5);
    }
    // One last pump delivers window work queued just before the thread ended.
    Flush();
    return !frame->PageThreadActive;
}

bool MainCommandsEnabled(kalvexFrame* frame) {
    wxMenuBar* menus = frame->GetMenuBar();
    for (size_t i = 0; i < menus->GetMenuCount(); ++i)
        if (!menus->IsEnabledTop(i)) return false;
    return frame->GetToolBar()->IsEnabled() && frame->PtrTreeCtrl->IsEnabled();
}

struct DiagnosticsPage : ::testing::Test {
    plat::VirtualClock clock;
    plat::ScopedClock scoped{&clock};
    TempFolder folder;
    sim::Bench bench;
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        Flush();
        SendMenu(frame, ID_EPP_DIAGNOSTICS);
        Flush();
    }
    void TearDown() override {
        // Teardown waits for any run to end before destroying the window the thread reports to.
        EXPECT_TRUE(WaitForPageThread(frame));
        frame->Destroy();
        Flush();
    }
    wxTextCtrl* Log() { return frame->PtrLogControl; }
};

TEST_F(DiagnosticsPage, ShowsTheSevenTestsAndChecksTheLink) {
    const char* labels[] = {"Flash Diagnostic", "Ram Diagnostic", "IIC Diagnostics(Bus Idle test)",
                            "Seeprom Diagnostic", "Phy Test", "Firmware Validity Test", "Seeprom Checksum Test"};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(frame->PtrTestBoxes[i]);
        EXPECT_EQ(FromWx(frame->PtrTestBoxes[i]->GetLabel()), labels[i]);
        EXPECT_EQ(frame->PtrTestBoxes[i]->GetId(), 34);
        EXPECT_FALSE(frame->PtrTestBoxes[i]->GetValue());
    }
    ASSERT_TRUE(frame->PtrPerformButton);
    EXPECT_EQ(FromWx(frame->PtrPerformButton->GetLabel()), "Perform Test(s)");
    EXPECT_EQ(frame->PtrPerformButton->GetId(), ID_PERFORM_TESTS);
    ASSERT_TRUE(frame->PtrResult);
    EXPECT_TRUE(frame->ConnVerified);
    EXPECT_EQ(FromWx(Log()->GetValue()), "");
    EXPECT_GE(Log()->GetSize().GetWidth(), 500);
}

TEST_F(DiagnosticsPage, RunsTheTickedTestsOnItsThreadWithTheCommandsOff) {
    frame->PtrTestBoxes[1]->SetValue(true);   // RAM
    frame->PtrTestBoxes[5]->SetValue(true);   // firmware validity
    frame->PtrTestBoxes[6]->SetValue(true);   // SEEPROM checksum
    // These checks come right after the click, without pumping, so the page must disable its
    // controls inside the handler itself.
    SendButton(frame, ID_PERFORM_TESTS);
    // Off at once, before the thread has done anything.
    EXPECT_TRUE(frame->PageThreadActive);
    EXPECT_FALSE(MainCommandsEnabled(frame));
    EXPECT_FALSE(frame->PtrPerformButton->IsEnabled());
    EXPECT_FALSE(frame->PtrTestBoxes[0]->IsEnabled());
    EXPECT_FALSE(Log()->IsEnabled());
    // A second click while the run is on starts nothing.
    SendButton(frame, ID_PERFORM_TESTS);

    ASSERT_TRUE(WaitForPageThread(frame));
    const std::string log = FromWx(Log()->GetValue());
    // RAM is the first ticked test, so its line starts the log with nothing before it.
    EXPECT_EQ(log.find("INFO: Performing RAM Test...\n"), 0u);
    EXPECT_NE(log.find("INFO: RAM Diagnostic successful...\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: Firmware validity test successful...\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: SEEPROM Checksum test successful...\n"), std::string::npos);
    size_t runs = 0;
    // Three "Performing" lines, one per ticked test, show that the second click added no run.
    for (size_t at = log.find("Performing"); at != std::string::npos; at = log.find("Performing", at + 1)) ++runs;
    EXPECT_EQ(runs, 3u);
    EXPECT_EQ(log.find("Flash Diagnostic"), std::string::npos);

    EXPECT_TRUE(MainCommandsEnabled(frame));
    EXPECT_TRUE(frame->PtrPerformButton->IsEnabled());
    EXPECT_TRUE(frame->PtrTestBoxes[0]->IsEnabled());
    EXPECT_TRUE(Log()->IsEnabled());
    // The busy cursor has been restored.
    EXPECT_FALSE(wxIsBusy());
    SaveScreenshot(frame, "diagnostics-page");
}

TEST_F(DiagnosticsPage, SeepromTestAsksForItsFilesAndBoxesFromItsThread) {
    std::vector<kx::FileRequest> requests;
    const std::string path = (folder.Path() / "seeprom.rxp").string();
    // Records each request and answers it with one path, so the test's save and the later load use
    // the same file.
    frame->WxUi().fileChooser = [&](const kx::FileRequest& r, std::string& chosen) {
        requests.push_back(r);
        chosen = path;
        return true;
    };
    frame->PtrTestBoxes[3]->SetValue(true);
    SendButton(frame, ID_PERFORM_TESTS);
    SeenBox seen;
    // The wait runs inside wxTEST_DIALOG, because the thread's box only opens while this thread
    // pumps events.
    wxTEST_DIALOG(EXPECT_TRUE(WaitForPageThread(frame)), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Application Warning");
    EXPECT_EQ(seen.message, "This file contents will be copied into SEEPROM." + path + " Continue ?");
    // The first request saves, the second opens: the test saves the SEEPROM to the file and then
    // copies it back.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_FALSE(requests[1].save);
    const std::string log = FromWx(Log()->GetValue());
    EXPECT_NE(log.find("INFO: SEEPROM Diagnostic successful...\n"), std::string::npos);
    EXPECT_NE(log.find("Writing pattern 6(00000000) on the SEEPROM"), std::string::npos);
    EXPECT_TRUE(MainCommandsEnabled(frame));
}

}  // namespace
