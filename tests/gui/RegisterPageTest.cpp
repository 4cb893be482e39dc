/*
 * GUI tests of the register page, run against the simulated bench. Each test opens the page from a
 * menu: the parallel-port (EPP) menu or the serial menu. It then types into the address and value
 * fields and presses Read or Write. Finally it checks the text in the result box and the log box,
 * and for writes the word now in the expander's memory. The fixture builds the main window in
 * SetUp and destroys it in TearDown, so each test starts from a freshly shown window.
 */
#include <wx/statusbr.h>

#include "GuiSupport.h"
#include "sim/Bench.h"
#include "src/app/kalvexIds.h"
#include "src/device/SerialConnection.h"

namespace {

// Members are built in declaration order before SetUp runs, so the temporary folder and the bench
// already exist when the window is created, and they outlive the window's destruction in TearDown.
struct PageFixture : ::testing::Test {
    TempFolder folder;
    sim::Bench bench;
    kalvexFrame* frame = nullptr;

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
    }
    // The cast assumes the result window is a WxTextWindow. The tests compare the control's whole
    // value, so each check sees every line added since the page opened, not just the latest one.
    wxTextCtrl* ResultBox() {
        return static_cast<WxTextWindow*>(frame->PtrResult.get())->Control();
    }
    wxTextCtrl* LogBox() {
        return static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control();
    }
};

TEST_F(PageFixture, ReadAndWriteOverTheParallelPort) {
    SendMenu(frame, ID_EPP_REGISTERS);
    Flush();
    ASSERT_TRUE(frame->PtrRegAddressText);
    EXPECT_EQ(frame->LinkKind, LINK_EPP);
    EXPECT_TRUE(frame->ConnVerified);   // the page's own link check passed

    frame->PtrRegAddressText->SetValue(wxString::FromAscii("0x00000000"));
    SendButton(frame, ID_REG_READ);
    Flush();
    // The read line repeats the address exactly as typed, with its 0x prefix and eight digits.
    EXPECT_EQ(FromWx(ResultBox()->GetValue()), "0x00000000: e3a0f020\n");

    // The address is given without a 0x prefix, yet the bench read at 0x1000 below finds the new
    // word, so the page takes the text as hex.
    frame->PtrRegAddressText->SetValue(wxString::FromAscii("1000"));
    frame->PtrRegValueText->SetValue(wxString::FromAscii("0xDEADBEEF"));
    SendButton(frame, ID_REG_WRITE);
    Flush();
    EXPECT_EQ(FromWx(LogBox()->GetValue()), "Value Written, Reading back\nValue Written is verified OK\n");
    // The result box keeps the earlier read line and appends the write's line after it; the
    // written value is shown in lower case.
    EXPECT_EQ(FromWx(ResultBox()->GetValue()), "0x00000000: e3a0f020\n1000: New Value deadbeef\n");
    uint32_t word = 0;
    ASSERT_TRUE(bench.expander().Read32(0x1000, word));
    EXPECT_EQ(word, 0xDEADBEEFu);

    SeenBox seen;
    // 0x1002 is not a multiple of 4, so the page shows a message box and produces no result line.
    frame->PtrRegAddressText->SetValue(wxString::FromAscii("0x1002"));
    wxTEST_DIALOG(SendButton(frame, ID_REG_READ), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Message");
    EXPECT_EQ(seen.message, "Invalid Hex Address\nThe Hex Address should be divisible by 4\n");
    SaveScreenshot(frame, "register-page");
}

TEST_F(PageFixture, ReadAndWriteOverTheSerialConsole) {
    SendMenu(frame, ID_SERIAL_REGISTERS);
    Flush();
    ASSERT_TRUE(frame->PtrRegAddressText);
    EXPECT_EQ(frame->LinkKind, LINK_SERIAL);
    EXPECT_TRUE(frame->ConnVerified);
    frame->PtrRegAddressText->SetValue(wxString::FromAscii("0"));
    SendButton(frame, ID_REG_READ);
    Flush();
    EXPECT_EQ(FromWx(ResultBox()->GetValue()), "0: e3a0f020\n");

    frame->PtrRegAddressText->SetValue(wxString::FromAscii("0x2000"));
    frame->PtrRegValueText->SetValue(wxString::FromAscii("12345678"));
    SendButton(frame, ID_REG_WRITE);
    Flush();
    EXPECT_EQ(FromWx(LogBox()->GetValue()), "Value Written, Reading back\nValue Written is verified OK\n");
}

TEST_F(PageFixture, NoExpanderOnTheParallelPort) {
    // The missing expander is set before the menu is sent, so the page's own link check fails
    // while the page is opening.
    bench.epp()->SetNoExpander(true);
    SeenBox seen;
    wxTEST_DIALOG(SendMenu(frame, ID_EPP_REGISTERS), ExpectBox(wxID_OK, &seen));
    Flush();
    EXPECT_EQ(seen.caption, "Application Error");
    EXPECT_EQ(seen.message,
              "Could not connect to the Expander\n\n1. Check Parallel Port is in EPP mode\n"
              "2. Your LPT port is connected to the Expander via straight cable\n3. Parallel cable is disconnected\n");
    EXPECT_FALSE(frame->ConnVerified);
    EXPECT_EQ(FromWx(LogBox()->GetValue()), "ERROR: No connection to Expander!!!....\n\n\nOperation terminated\n");

    // After the failed check the page's fields still exist. A read then adds "COMMUNICATION ERROR"
    // to the log instead of raising a box.
    frame->PtrRegAddressText->SetValue(wxString::FromAscii("0"));
    SendButton(frame, ID_REG_READ);
    Flush();
    EXPECT_EQ(FromWx(LogBox()->GetValue()),
              "ERROR: No connection to Expander!!!....\n\n\nOperation terminated\nCOMMUNICATION ERROR\n");
}

// The window as created by SetUp, with no page opened.
TEST_F(PageFixture, MainWindowScreenshot) { SaveScreenshot(frame, "main-window"); }

}  // namespace
