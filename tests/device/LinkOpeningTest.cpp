/*
 * Tests how kalvexCore opens its link and reads and writes device registers as hex text, using a
 * scripted link and a scripted UI instead of hardware. TestCore overrides MakeConnection so that
 * each link built by OpenConnection is recorded with its request, base and port. Settings come
 * from a vorlune.ini written into a temporary folder. RegisterFixture skips OpenConnection and
 * installs a scripted link directly. The register tests then check message boxes, the result
 * window, the log window and every link access.
 */
#include <gtest/gtest.h>

#include <vector>

#include "src/device/FlashDriver.h"
#include "src/device/kalvexCore.h"
#include "support/ScriptedLink.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

namespace {

// Records the link objects made and the settings each was made with.
class TestCore : public kalvexCore {
public:
    using kalvexCore::kalvexCore;
    // link points at the object handed back, so it is valid only while the core keeps it; the
    // tests check this against PtrConnHandle.
    struct Made { int request; uint16_t base; std::string port; ScriptedLink* link; };
    std::unique_ptr<CIOConnection> MakeConnection(int request, uint16_t base, const std::string& port) override {
        // Request 2 builds no link and adds nothing to made.
        if (request == 2) return nullptr;
        auto link = std::make_unique<ScriptedLink>();
        // Each link's Open returns the status set on the core before the call; -1 makes the open
        // fail.
        link->openStatus = openStatus;
        made.push_back({request, base, port, link.get()});
        return link;
    }
    std::vector<Made> made;
    int openStatus = 0;
};

struct LinkOpeningFixture : ::testing::Test {
    TempFolder folder;
    ScriptedUi ui;
    TestCore core{&ui};
};

TEST_F(LinkOpeningFixture, SameKindKeepsTheLinkWithoutReadingSettingsOrOpening) {
    EXPECT_EQ(core.OpenConnection(0), 0);
    ASSERT_EQ(core.made.size(), 1u);
    EXPECT_EQ(core.LinkKind, LINK_EPP);
    EXPECT_EQ(core.made[0].base, 0x378);
    EXPECT_EQ(core.made[0].link->opens, 1);
    // Written after the first open, this base of 0x278 must not be used: keeping the same kind
    // rereads no settings.
    folder.Write("vorlune.ini", "[LPT]\nLPT_BASE=0x278\n");
    EXPECT_EQ(core.OpenConnection(0), 0);
    EXPECT_EQ(core.made.size(), 1u);
    EXPECT_EQ(core.made[0].link->opens, 1);
    EXPECT_EQ(core.PtrConnHandle.get(), core.made[0].link);
}

// Requests 0, 1, 0 change the kind each time, so three links are made; with no ini the serial port
// is COM1.
TEST_F(LinkOpeningFixture, ChangingKindMakesANewLinkEachTime) {
    core.OpenConnection(0);
    core.OpenConnection(1);
    core.OpenConnection(0);
    ASSERT_EQ(core.made.size(), 3u);
    EXPECT_EQ(core.made[1].port, "COM1");
    EXPECT_EQ(core.PtrConnHandle.get(), core.made[2].link);
    EXPECT_EQ(FlashConnection, core.made[2].link);   // the flash driver holds the newest
    EXPECT_EQ(core.LinkKind, LINK_EPP);
}

TEST_F(LinkOpeningFixture, PortSettings) {
    // "278" is taken as hex 0x278, and text that is not a number or does not fit 16 bits falls
    // back to 0x378.
    struct Case { const char* value; uint16_t base; } cases[] = {
        {"278", 0x278}, {"0x3BC", 0x3BC}, {"0x378", 0x378}, {"nonsense", 0x378}, {"0x123456", 0x378},
    };
    for (const Case& c : cases) {
        folder.Write("vorlune.ini", std::string("[LPT]\r\nLPT_BASE=") + c.value + "\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM4\r\n");
        // Resetting the kind forces a new link each pass, so the file is read again.
        core.LinkKind = LINK_NONE;
        core.OpenConnection(0);
        EXPECT_EQ(core.made.back().base, c.base) << c.value;
    }
    core.OpenConnection(1);
    EXPECT_EQ(core.made.back().port, "COM4");
}

// A failed open still returns its status, records the serial kind and keeps the new link as
// current.
TEST_F(LinkOpeningFixture, AFailedOpenKeepsTheLinkCurrent) {
    core.openStatus = -1;
    EXPECT_EQ(core.OpenConnection(1), -1);
    EXPECT_EQ(core.LinkKind, LINK_SERIAL);
    EXPECT_EQ(core.PtrConnHandle.get(), core.made.back().link);
}

// Request 7 matches no kind: it returns 0 and builds nothing.
TEST_F(LinkOpeningFixture, UnknownRequestDoesNothing) {
    EXPECT_EQ(core.OpenConnection(7), 0);
    EXPECT_TRUE(core.made.empty());
    EXPECT_EQ(core.LinkKind, LINK_NONE);
}

struct RegisterFixture : ::testing::Test {
    ScriptedUi ui;
    kalvexCore core{&ui};
    ScriptedLink* link = nullptr;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    std::shared_ptr<MemoryTextWindow> result = std::make_shared<MemoryTextWindow>();
    void SetUp() override {
        auto l = std::make_unique<ScriptedLink>();
        link = l.get();
        core.PtrConnHandle = std::move(l);
        core.PtrTextCtrl = log;
        core.PtrResult = result;
    }
};

TEST_F(RegisterFixture, ReadShowsTheTextAsTyped) {
    // Each pair is a status and a value, consumed one per read in order.
    link->reads = {{0, 0xE3A0F020}, {0, 0x1}};
    // Set beforehand to show that a register read clears it.
    core.ConnVerified = true;
    core.ReadRegister(" 0X0");
    core.ReadRegister("c0000200");
    EXPECT_FALSE(core.ConnVerified);
    // The address appears exactly as typed, the value as eight lowercase hex digits.
    EXPECT_EQ(result->Text(), " 0X0: e3a0f020\nc0000200: 00000001\n");
    EXPECT_EQ(link->accesses[1].address, 0xC0000200u);
    EXPECT_EQ(log->Text(), "");
}

TEST_F(RegisterFixture, ReadRefusesAnUnalignedAddress) {
    // Addresses with either low bit set are refused before any access, for example 0x40F00003.
    for (const char* text : {"0x1", "2", "0x40F00003"}) {
        ui.boxes.clear();
        core.ReadRegister(text);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Invalid Hex Address\nThe Hex Address should be divisible by 4\n");
        EXPECT_EQ(ui.boxes[0].caption, "Message");
    }
    EXPECT_TRUE(link->accesses.empty());
}

TEST_F(RegisterFixture, EntriesThatAreNotOneToEightHexDigitsAreRefused) {
    const std::string address = "Invalid Hex Address\nThe Hex Address should be 1 to 8 hex digits\n";
    const std::string value = "Invalid Hex Value\nThe Hex Value should be 1 to 8 hex digits\n";
    for (const char* text : {"zzz", "100001000", "0x100001000", "", "   ", "0x", "12 34", "0x1g", "-4", "+4",
                             "0x0x4", "4h", "x4"}) {
        SCOPED_TRACE(text);
        ui.boxes.clear();
        core.ReadRegister(text);
        // The same entry is tried as a read address, a write address and a write value, giving
        // three boxes in that order.
        core.WriteRegister(text, "1");
        core.WriteRegister("0x10", text);
        ASSERT_EQ(ui.BoxTexts(), (std::vector<std::string>{address, address, value}));
        EXPECT_EQ(ui.boxes[0].caption, "Message");
    }
    EXPECT_TRUE(link->accesses.empty());
    EXPECT_EQ(result->Text(), "");
    EXPECT_EQ(log->Text(), "");

    // Blanks around, 0x or 0X, one to eight digits in either case.
    ui.boxes.clear();
    // Three reads and the write's read-back take these four values; with the write itself that
    // makes five accesses.
    link->reads = {{0, 0x11}, {0, 0x22}, {0, 0x33}, {0, 0x7}};
    core.ReadRegister("\t0xC0000200  ");
    core.ReadRegister("FFFFFFFC");
    core.ReadRegister("0Xc");
    core.WriteRegister(" 00000010 ", " 0x7\t");
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_EQ(link->accesses.size(), 5u);
    EXPECT_EQ(link->accesses[0].address, 0xC0000200u);
    EXPECT_EQ(link->accesses[1].address, 0xFFFFFFFCu);
    EXPECT_EQ(link->accesses[2].address, 0xCu);
    EXPECT_EQ(link->accesses[3].address, 0x10u);
    EXPECT_EQ(link->accesses[3].value, 0x7u);
}

TEST_F(RegisterFixture, ReadFailureIsACommunicationError) {
    link->reads = {{1, 0}};
    core.ReadRegister("0");
    EXPECT_EQ(log->Text(), "COMMUNICATION ERROR\n");
    EXPECT_EQ(result->Text(), "");
}

TEST_F(RegisterFixture, WriteVerifiesTheReadBack) {
    // Read-back 0x1234 matches, 0x0 differs from 0xff, and status 1 adds COMMUNICATION ERROR and
    // leaves no result line.
    link->reads = {{0, 0x1234}, {0, 0x0}, {1, 0}};
    core.WriteRegister("0x3", "1234");   // unaligned writes are made
    core.WriteRegister("0x10", "ff");
    core.WriteRegister("0x14", "1");
    EXPECT_EQ(log->Text(),
              "Value Written, Reading back\nValue Written is verified OK\n"
              "Value Written, Reading back\nVerification failed\n"
              "Value Written, Reading back\nVerification failed\nCOMMUNICATION ERROR\n");
    // The result line shows the value read back, so the 0xff write shows 00000000.
    EXPECT_EQ(result->Text(), "0x3: New Value 00001234\n0x10: New Value 00000000\n");
    EXPECT_EQ(link->accesses[0].kind, 'w');
    EXPECT_EQ(link->accesses[0].address, 3u);
    EXPECT_EQ(link->accesses[0].value, 0x1234u);
}

}  // namespace
