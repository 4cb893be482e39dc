/*
 * GUI tests that drive the main window's advanced page through menu, button and list events
 * against a simulated bench whose SEEPROM sits on the expander, and check the page's cells,
 * option-record list and log, the chip's bytes and the files written. The fixture builds a virtual
 * clock, the bench and its devices, then the frame with its file chooser swapped for a queue of
 * canned paths, and opens the page in SetUp. Modal dialogs are answered by callbacks queued with
 * AnswerNextDialog before the command that opens them, since that command blocks inside the
 * dialog's modal loop until it ends.
 */
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/valtext.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>

#include "GuiSupport.h"
#include "platform/Clock.h"
#include "sim/Bench.h"
#include "sim/DefaultDevices.h"
#include "sim/SeepromChip.h"
#include "src/app/kalvexIds.h"
#include "src/bootimage/DlgAddOptionCmd.h"
#include "src/bootimage/DlgModifyOptionCmd.h"

namespace {

// Bench without its own default devices or serial link; the fixture attaches the default device
// set to the expander itself, so the test keeps a handle on the SEEPROM.
sim::BenchOptions EppBench() {
    sim::BenchOptions o;
    o.defaultDevices = false;
    o.serial = false;
    return o;
}

// Answers the next modal dialog of type D from inside its modal loop.
template <class D>
void AnswerNextDialog(std::function<void(D&)> answer, int triesLeft = 50) {
    // CallAfter runs the lambda from the event loop, which keeps running inside the dialog's modal
    // loop, so the answer acts on the live dialog. If no modal D is up yet it queues itself again,
    // up to 51 tries with the default of 50, then records a failure instead of hanging.
    wxTheApp->CallAfter([answer, triesLeft] {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<D*>(w);
            if (d && d->IsModal()) {
                answer(*d);
                return;
            }
        }
        if (triesLeft > 0) AnswerNextDialog<D>(answer, triesLeft - 1);
        else ADD_FAILURE() << "no modal dialog came up";
    });
}

// Sends the button command straight to the dialog, so its own handler (validation, EndModal) runs
// as on a real click without moving the mouse.
template <class D>
void Press(D& dialog, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(e);
}

// Whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Members are built in declaration order: clock exists before ScopedClock takes its address, and
// the bench exists before its expander gets the devices.
struct AdvancedPageFixture : ::testing::Test {
    TempFolder folder;
    plat::VirtualClock clock;
    plat::ScopedClock useClock{&clock};
    sim::Bench bench{EppBench()};
    sim::DefaultDeviceSet devices = sim::AttachDefaultDeviceSet(bench.expander());
    kalvexFrame* frame = nullptr;
    std::vector<kx::FileRequest> fileRequests;
    // Consumed front first by the chooser below; every request is logged in fileRequests even when
    // the queue is empty and the chooser returns false.
    std::vector<std::string> files;   // next answers of the file dialogs

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        frame->WxUi().fileChooser = [this](const kx::FileRequest& r, std::string& path) {
            fileRequests.push_back(r);
            if (files.empty()) return false;
            path = files.front();
            files.erase(files.begin());
            return true;
        };
        // Events are flushed before and after the menu command that builds the advanced page, so
        // every test starts on a finished page.
        Flush();
        SendMenu(frame, ID_EPP_ADVANCED);
        Flush();
    }
    void TearDown() override {
        // A top-level wx window is deleted later from the event loop; the Flush lets that happen
        // before the bench and clock are torn down.
        frame->Destroy();
        Flush();
    }
    wxListBox* List() { return frame->PtrStringListBox.get(); }
    std::string Line(unsigned n) { return FromWx(List()->GetString(n)); }
    std::string Cell(int i) { return FromWx(frame->EI_TextCtrl[i]->GetValue()); }
    std::string Log() { return FromWx(static_cast<WxTextWindow*>(frame->PtrTextCtrl.get())->Control()->GetValue()); }
    // SetSelection raises no event in wx, so the list event is processed by hand; that is what
    // makes the page fill its address and data fields for the chosen line.
    void Select(int line) {
        List()->SetSelection(line);
        wxCommandEvent e(wxEVT_LISTBOX, ID_OPTION_LIST);
        e.SetEventObject(List());
        e.SetInt(line);
        List()->ProcessWindowEvent(e);
    }
    std::string Path(const char* name) { return (folder.Path() / name).string(); }
};

// Fresh page: user mode 2, no image, every cell empty, an empty list, all command buttons present,
// and the page's log shared with the link.
TEST_F(AdvancedPageFixture, ThePageStartsEmpty) {
    EXPECT_EQ(frame->UserMode, 2);
    EXPECT_EQ(frame->ImageLength, 0);
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
        ASSERT_TRUE(frame->EI_TextCtrl[i]) << i;
        EXPECT_EQ(Cell(i), "");
    }
    ASSERT_TRUE(List());
    EXPECT_EQ(List()->GetCount(), 0u);
    EXPECT_EQ(FromWx(frame->PtrDisplayText2->GetLabel()), "Address (Hex):");
    for (int id : {ID_ADD_OPTION, ID_MODIFY_OPTION, ID_DELETE_OPTION, ID_READ_TEXT_FILE, ID_SAVE_TEXT_FILE,
                   ID_ADV_READ_SEEPROM, ID_ADV_WRITE_SEEPROM, ID_SAVE_BINARY, ID_LOAD_BINARY})
        EXPECT_TRUE(frame->PtrDisplayPanel->FindWindow(id)) << id;
    // The link writes into this page's log.
    EXPECT_EQ(frame->PtrConnHandle->PtrLogWindow, frame->PtrTextCtrl);

    // Save with nothing loaded.
    SeenBox seen;
    // wxTEST_DIALOG runs the command and expects exactly one message box, answered with OK and
    // recorded in seen.
    wxTEST_DIALOG(SendButton(frame, ID_SAVE_TEXT_FILE), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.message, "No image loaded");
}

TEST_F(AdvancedPageFixture, ReadEditWriteOverTheParallelPort) {
    // Reading the bench's SEEPROM fills the cells and gives two option records in the list.
    SendButton(frame, ID_ADV_READ_SEEPROM);
    Flush();
    EXPECT_EQ(Cell(0), "54");
    EXPECT_EQ(Cell(4), "51");
    ASSERT_EQ(List()->GetCount(), 2u);
    EXPECT_EQ(Line(0), "OPTIONAL RECORD 0");
    EXPECT_NE(Log().find("INFO: Read image from SEEPROM completed successfully.\n"), std::string::npos);

    Select(0);
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "c0010148");
    EXPECT_EQ(FromWx(frame->PtrDataElement->GetValue()), "ffffffff");

    // Add a record through the dialog.
    AnswerNextDialog<DlgAddOptionCmd>([](DlgAddOptionCmd& d) {
        EXPECT_EQ(FromWx(d.GetTitle()), "Add Optional Command");
        d.AddressText->SetValue(wxS("c0040148"));
        d.DataText->SetValue(wxS("12345678"));
        Press(d, wxID_OK);
    });
    // The dialog answer is queued first because SendButton only returns once the modal dialog has
    // ended.
    SendButton(frame, ID_ADD_OPTION);
    Flush();
    ASSERT_EQ(List()->GetCount(), 3u);
    EXPECT_EQ(Line(2), "OPTIONAL RECORD 2");
    Select(2);
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "c0040148");

    // A cancelled add changes nothing.
    AnswerNextDialog<DlgAddOptionCmd>([](DlgAddOptionCmd& d) { Press(d, wxID_CANCEL); });
    SendButton(frame, ID_ADD_OPTION);
    Flush();
    EXPECT_EQ(List()->GetCount(), 3u);

    // Modify it: the dialog shows the record, the fields change when selected again.
    AnswerNextDialog<DlgModifyOptionCmd>([](DlgModifyOptionCmd& d) {
        EXPECT_EQ(FromWx(d.AddressText->GetValue()), "c0040148");
        EXPECT_EQ(FromWx(d.DataText->GetValue()), "12345678");
        d.AddressText->SetValue(wxS("c0041548"));
        d.DataText->SetValue(wxS("3"));
        Press(d, wxID_OK);
    });
    SendButton(frame, ID_MODIFY_OPTION);
    Flush();
    // Modifying leaves the shown fields as they were; only a new selection reads the changed
    // record, with data "3" shown zero-padded to eight digits.
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "c0040148");
    Select(2);
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "c0041548");
    EXPECT_EQ(FromWx(frame->PtrDataElement->GetValue()), "00000003");
    SaveScreenshot(frame, "advanced-page");

    // Delete the first record.
    Select(0);
    SendButton(frame, ID_DELETE_OPTION);
    Flush();
    ASSERT_EQ(List()->GetCount(), 2u);
    EXPECT_EQ(Line(0), "OPTIONAL RECORD 1");
    // After a delete no line is selected, so the address field is empty.
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "");

    // Edit a cell and write.
    frame->EI_TextCtrl[20]->SetValue(wxS("41"));
    SendButton(frame, ID_ADV_WRITE_SEEPROM);
    Flush();
    EXPECT_NE(Log().find("INFO: DONE.\n"), std::string::npos) << Log();
    // The image starts at byte 64 of the chip, so cell 20 lands at offset 84 and its text "41"
    // becomes the byte 0x41.
    EXPECT_EQ(devices.seeprom->At(64 + 20), 0x41);
    // The stream now starts with record 1 of the bench, then the modified record.
    const std::vector<uint8_t> stream = devices.seeprom->Contents(64 + 220, 13);
    const std::vector<uint8_t> expected = {0x5C, 0x00, 0x40, 0xA3, 0x0F, 0x34, 0x00, 0x00, 0x00, 0x00,
                                           0xDC, 0x00, 0x41};
    EXPECT_EQ(stream, expected);
}

// The page writes only an image read or loaded since it was built, and a new page starts
// without the option records of the one before.
TEST_F(AdvancedPageFixture, NoImageAndNoRecordsUntilAReadOrALoad) {
    // writeRefused checks that a write without an image only shows the box: the chip still holds
    // the default image and the log has no "DONE.".
    const std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
    auto writeRefused = [&] {
        SeenBox seen;
        wxTEST_DIALOG(SendButton(frame, ID_ADV_WRITE_SEEPROM), ExpectBox(wxID_OK, &seen));
        EXPECT_EQ(seen.message, "No image loaded");
        EXPECT_EQ(devices.seeprom->Contents(64, uint32_t(image.size())), image);
        EXPECT_EQ(Log().find("DONE."), std::string::npos) << Log();
    };
    writeRefused();

    SendButton(frame, ID_ADV_READ_SEEPROM);
    Flush();
    ASSERT_EQ(List()->GetCount(), 2u);
    ASSERT_EQ(frame->OptionItemList.size(), 9u);
    // Opening the page again drops the records read before: empty list, no option items, sequence
    // back to 0, and writing is refused again.
    SendMenu(frame, ID_EPP_ADVANCED);
    Flush();
    EXPECT_EQ(List()->GetCount(), 0u);
    EXPECT_TRUE(frame->OptionItemList.empty());
    EXPECT_EQ(frame->OptionRecordSeq, 0);
    writeRefused();

    // A record added now is the page's first, with the first sequence numbers.
    AnswerNextDialog<DlgAddOptionCmd>([](DlgAddOptionCmd& d) {
        d.AddressText->SetValue(wxS("c0040148"));
        d.DataText->SetValue(wxS("12345678"));
        Press(d, wxID_OK);
    });
    SendButton(frame, ID_ADD_OPTION);
    Flush();
    // One record after the reset is listed as record 0 with three option items.
    ASSERT_EQ(List()->GetCount(), 1u);
    EXPECT_EQ(Line(0), "OPTIONAL RECORD 0");
    ASSERT_EQ(frame->OptionItemList.size(), 3u);
    EXPECT_EQ(*frame->OptionItemList[0].PtrWord, 0x0040005Cu);
}

TEST_F(AdvancedPageFixture, ImageAndTextFiles) {
    SendButton(frame, ID_ADV_READ_SEEPROM);
    Flush();
    // Each button takes the next queued path; here the saved binary must equal the bench's default
    // image.
    files = {Path("image.rxp")};
    SendButton(frame, ID_SAVE_BINARY);
    Flush();
    EXPECT_EQ(FileBytes(Path("image.rxp")), sim::DefaultSeepromImage(0));

    files = {Path("image.dat")};
    SendButton(frame, ID_SAVE_TEXT_FILE);
    Flush();
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[1].message, "Text file for Expander Image File");

    // Change the SEEPROM, then put the saved image back.
    devices.seeprom->Load(64, std::vector<uint8_t>(256, 0x11));
    files = {Path("image.rxp")};
    SeenBox seen;
    wxTEST_DIALOG(SendButton(frame, ID_LOAD_BINARY), ExpectBox(wxID_OK, &seen));
    EXPECT_EQ(seen.caption, "Application Warning");
    EXPECT_EQ(devices.seeprom->Contents(64, uint32_t(sim::DefaultSeepromImage(0).size())),
              sim::DefaultSeepromImage(0));

    // The text file back into the cells and the list.
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) frame->EI_TextCtrl[i]->Clear();
    List()->Clear();
    files = {Path("image.dat")};
    SendButton(frame, ID_READ_TEXT_FILE);
    Flush();
    EXPECT_EQ(Cell(0), "54");
    EXPECT_EQ(List()->GetCount(), 2u);
    EXPECT_EQ(frame->ImageLength, BOOT_RECORD_SIZE);
}

// An entry that is not 1 to 8 hex digits keeps the dialog open with a box naming it.
TEST_F(AdvancedPageFixture, OptionDialogsRefuseEntriesThatAreNoHexNumber) {
    std::vector<std::string> seenTexts;
    bool stayedOpen = false;
    // Each refused pair is checked inside one modal run: a bad address character, an empty
    // address, a bad data character, empty data. The dialog must still be modal after all four,
    // and the final valid entry closes it.
    AnswerNextDialog<DlgAddOptionCmd>([&](DlgAddOptionCmd& d) {
        const std::pair<const char*, const char*> refused[] = {
            {"12zz", "1"}, {"", "1"}, {"c0040148", "g"}, {"c0040148", ""}};
        for (auto [address, data] : refused) {
            d.AddressText->SetValue(wxString::FromAscii(address));
            d.DataText->SetValue(wxString::FromAscii(data));
            SeenBox seen;
            // The box is raised from the dialog's OK handler, so the expectation wraps Press
            // inside the dialog's own modal loop.
            wxTEST_DIALOG(Press(d, wxID_OK), ExpectBox(wxID_OK, &seen));
            seenTexts.push_back(seen.message);
        }
        stayedOpen = d.IsModal();
        d.AddressText->SetValue(wxS("c0040148"));
        d.DataText->SetValue(wxS("12345678"));
        Press(d, wxID_OK);
    });
    SendButton(frame, ID_ADD_OPTION);
    Flush();
    EXPECT_TRUE(stayedOpen);
    const std::string address = "Invalid Hex Address\nThe Hex Address should be 1 to 8 hex digits\n";
    const std::string data = "Invalid Hex Data\nThe Hex Data should be 1 to 8 hex digits\n";
    EXPECT_EQ(seenTexts, (std::vector<std::string>{address, address, data, data}));
    ASSERT_EQ(List()->GetCount(), 1u);
    Select(0);
    EXPECT_EQ(FromWx(frame->PtrAddress->GetValue()), "c0040148");
    EXPECT_EQ(FromWx(frame->PtrDataElement->GetValue()), "12345678");
}

// An address the option-record reader refuses: after either dialog's OK a box names it,
// and the list keeps what it had.
TEST_F(AdvancedPageFixture, OptionDialogsRefuseAddressesTheReaderRefuses) {
    // The record is added directly, without a dialog, and its three words are kept to prove the
    // refused edits change nothing.
    frame->AddOptionRecord(int32_t(0xC0040148), 0x12345678);
    frame->RefreshOptionRecordList();
    ASSERT_EQ(List()->GetCount(), 1u);
    const std::vector<uint32_t> words = {*frame->OptionItemList[0].PtrWord, *frame->OptionItemList[1].PtrWord,
                                         *frame->OptionItemList[2].PtrWord};

    // The box comes once the dialog has ended: its expectation is set from inside the dialog.
    auto enter = [this](auto* dialogType, int command, const char* address) {
        using D = std::remove_pointer_t<decltype(dialogType)>;
        // The hook is only made after Press, inside the dialog callback, so it catches the box
        // shown once ShowModal has returned; if the dialog never appeared the hook stays null and
        // AnswerNextDialog has already reported the failure.
        SeenBox seen;
        ExpectBox expect(wxID_OK, &seen);
        std::unique_ptr<wxTestingModalHook> hook;
        AnswerNextDialog<D>([&](D& d) {
            d.AddressText->SetValue(wxString::FromAscii(address));
            d.DataText->SetValue(wxS("1"));
            Press(d, wxID_OK);
            hook = std::make_unique<wxTestingModalHook>(__FILE__, __LINE__, "the box after the dialog");
            hook->AddExpectation(expect);
        });
        SendButton(frame, command);
        Flush();
        if (hook) hook->CheckUnmetExpectations();
        return seen;
    };
    // The null pointer only carries the dialog type into the generic lambda.
    SeenBox added = enter(static_cast<DlgAddOptionCmd*>(nullptr), ID_ADD_OPTION, "20000000");
    EXPECT_EQ(added.message, "Invalid Address 20000000\nAn option record can not write to this Address\n");
    // The refusal box uses the error icon.
    EXPECT_NE(added.style & wxICON_ERROR, 0);
    Select(0);
    SeenBox modified = enter(static_cast<DlgModifyOptionCmd*>(nullptr), ID_MODIFY_OPTION, "40500000");
    EXPECT_EQ(modified.message, "Invalid Address 40500000\nAn option record can not write to this Address\n");

    ASSERT_EQ(List()->GetCount(), 1u);
    ASSERT_EQ(frame->OptionItemList.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(*frame->OptionItemList[i].PtrWord, words[i]);
}

TEST_F(AdvancedPageFixture, OptionDialogs) {
    // The title passed in is not used: the add dialog sets its own id, size, colour, button label
    // and default button.
    DlgAddOptionCmd add(frame->PtrDisplayPanel, wxS("ignored"));
    EXPECT_EQ(add.GetId(), 1);
    EXPECT_EQ(add.GetSize(), wxSize(430, 280));
    EXPECT_EQ(add.GetBackgroundColour(), wxTheColourDatabase->Find(wxS("WHEAT")));
    // Address and data read -1 until a valid OK has stored them.
    EXPECT_EQ(add.GetAddress(), -1);
    EXPECT_EQ(add.GetData(), -1);
    auto* ok = dynamic_cast<wxButton*>(add.FindWindow(wxID_OK));
    ASSERT_TRUE(ok);
    EXPECT_EQ(FromWx(ok->GetLabel()), "Add");
    EXPECT_EQ(add.GetDefaultItem(), ok);
    auto* validator = dynamic_cast<wxTextValidator*>(add.AddressText->GetValidator());
    ASSERT_TRUE(validator);
    // The address validator lets any letters and digits through, such as "gz", so the hex check is
    // left to the OK handler; space, comma and period are refused per key.
    EXPECT_TRUE(validator->IsValid(wxS("c0040148gz")).empty());
    for (const char* refused : {" ", ",", "."}) EXPECT_FALSE(validator->IsValid(wxString::FromAscii(refused)).empty());
    EXPECT_EQ(add.DataText->GetPosition(), wxPoint(230, 80));

    // Typing: at most 8 characters, only letters and digits.
    add.Show();
    Flush();
    add.AddressText->SetFocus();
    Flush();
    wxUIActionSimulator typist;
    // Punctuation and spaces are dropped and input stops at 8 characters: "a,b. c123456789" leaves
    // "abc12345".
    typist.Text("a,b. c123456789");
    Flush();
    EXPECT_EQ(FromWx(add.AddressText->GetValue()), "abc12345");

    DlgModifyOptionCmd modify(frame->PtrDisplayPanel, wxS("ignored"));
    EXPECT_EQ(FromWx(modify.GetTitle()), "Modify Optional Command");
    // SetAddress and SetData only write the text fields, data padded to eight digits; GetAddress
    // still gives -1.
    modify.SetAddress(0x10000100);
    modify.SetData(5);
    EXPECT_EQ(FromWx(modify.AddressText->GetValue()), "10000100");
    EXPECT_EQ(FromWx(modify.DataText->GetValue()), "00000005");
    EXPECT_EQ(modify.GetAddress(), -1);   // the fields only
    // Unlike the add dialog, the modify dialog's address field has no validator.
    EXPECT_FALSE(modify.AddressText->GetValidator());
    auto* modifyOk = dynamic_cast<wxButton*>(modify.FindWindow(wxID_OK));
    ASSERT_TRUE(modifyOk);
    EXPECT_EQ(FromWx(modifyOk->GetLabel()), "Ok");
}

}  // namespace
