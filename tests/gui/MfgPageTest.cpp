/*
 * Drives the manufacturing region page through its image-to-text and text-to-image buttons and
 * compares the files it writes with reference files. The fixture replaces the frame's file chooser
 * with a queue: each request takes the next path from files, and an empty queue answers as if the
 * user had cancelled. Each test therefore loads the input path and then the output path, in the
 * order the page asks for them.
 */
#include <deque>
#include <fstream>
#include <iterator>

#include "GuiSupport.h"
#include "src/app/kalvexIds.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct MfgPageFixture : ::testing::Test {
    TempFolder folder;
    kalvexFrame* frame = nullptr;
    std::deque<std::string> files;
    std::filesystem::path data = std::filesystem::path(KX_TEST_DATA_DIR) / "mfg";

    void SetUp() override {
        frame = CreateMainWindow();
        frame->Show();
        frame->WxUi().fileChooser = [this](const kx::FileRequest&, std::string& path) {
            if (files.empty()) return false;
            path = files.front();
            files.pop_front();
            return true;
        };
        Flush();
    }
    void TearDown() override {
        frame->Destroy();
        Flush();
    }
    // Reads the page's result text by casting PtrResult to WxTextWindow and taking its control's
    // value.
    std::string Result() { return FromWx(static_cast<WxTextWindow*>(frame->PtrResult.get())->Control()->GetValue()); }
};

TEST_F(MfgPageFixture, BothConversionsFromThePage) {
    SendMenu(frame, ID_MFG_REGION);
    Flush();
    ASSERT_TRUE(frame->PtrResult);
    EXPECT_TRUE(frame->FindWindow(ID_MFG_TEXT_TO_IMAGE));
    EXPECT_TRUE(frame->FindWindow(ID_MFG_IMAGE_TO_TEXT));

    const std::string text = (folder.Path() / "out.ini").string();
    // The page asks for the input image first and then the output text file, so the paths are
    // queued in that order.
    files = {(data / "several_pages.bin").string(), text};
    SeenBox seen;
    wxTEST_DIALOG(SendButton(frame, ID_MFG_IMAGE_TO_TEXT), ExpectBox(wxID_OK, &seen));
    Flush();
    EXPECT_EQ(seen.caption, "Generate MFG Config Text File");
    EXPECT_EQ(ReadAll(text), ReadAll(data / "several_pages.ini"));
    EXPECT_NE(Result().find("Done. \n"), std::string::npos);

    const std::string image = (folder.Path() / "out.bin").string();
    files = {(data / "boot_record.ini").string(), image};
    wxTEST_DIALOG(SendButton(frame, ID_MFG_TEXT_TO_IMAGE), ExpectBox(wxID_OK, &seen));
    Flush();
    EXPECT_EQ(seen.caption, "Generate MFG Image File");
    EXPECT_EQ(ReadAll(image), ReadAll(data / "boot_record.bin"));
    SaveScreenshot(frame, "mfg-page");
}

// The same path is given for input and output. The page must refuse it with an error box, and the
// existing contents "keep" must stay untouched.
TEST_F(MfgPageFixture, SameFileIsRefused) {
    SendMenu(frame, ID_MFG_REGION);
    const std::string same = (folder.Path() / "x.bin").string();
    folder.Write("x.bin", "keep");
    files = {same, same};
    SeenBox refused;
    wxTEST_DIALOG(SendButton(frame, ID_MFG_IMAGE_TO_TEXT), ExpectBox(wxID_OK, nullptr),
                  ExpectBox(wxID_OK, &refused));
    EXPECT_EQ(refused.message, "Input and output files must be different.\n");
    EXPECT_EQ(ReadAll(same), "keep");
}

}  // namespace
