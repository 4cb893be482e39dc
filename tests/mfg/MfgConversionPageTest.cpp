// The conversion page's two buttons, driven through the user-interface seam.
#include <gtest/gtest.h>

#include "MfgTestSupport.h"
#include "src/device/kalvexCore.h"

namespace {

// A lone pattern left after a pair is joined to the pair's pattern with ';', a lone pattern equal
// to the pair's pattern is dropped, a well-formed list is unchanged, and a trailing description
// with no pattern is dropped.
TEST(MfgConversionPage, WildcardsAreMendedIntoPairs) {
    EXPECT_EQ(MendWildcard("Flash File (*.bin)|*.bin|*.img|All Files (*.*)|*.*"),
              "Flash File (*.bin)|*.bin;*.img|All Files (*.*)|*.*");
    EXPECT_EQ(MendWildcard("Config Text File (*.ini)|*.ini|*.ini|All Files (*.*)|*.*"),
              "Config Text File (*.ini)|*.ini|All Files (*.*)|*.*");
    EXPECT_EQ(MendWildcard("Configuration File (*.ini)|*.ini|All Files (*.*)|*.*"),
              "Configuration File (*.ini)|*.ini|All Files (*.*)|*.*");
    EXPECT_EQ(MendWildcard("Images (*.png)|*.png|Lone description"), "Images (*.png)|*.png");
}

TEST(MfgConversionPage, ImageToTextWithItsDialogs) {
    MfgFixture f;
    WriteBytes(f.Path("region.bin"), ReadBytes(DataPath("several_pages.bin")));
    // The scripted answers are used in order: the first for the open dialog, the second for the
    // save dialog.
    f.ui.files = {f.Path("region.bin"), f.Path("region.ini")};
    MemoryTextWindow result;
    EXPECT_EQ(f.mfg.BinaryImageToConfigText(&result), 0);
    EXPECT_EQ(result.Text(), "Reading from Image file " + f.Path("region.bin") + " .Please wait...\n" +
                                 "Writing to text file " + f.Path("region.ini") + " .Please wait...\n" + "Done. \n");
    EXPECT_EQ(ReadText(f.Path("region.ini")), ReadText(DataPath("several_pages.ini")));
    ASSERT_EQ(f.ui.fileRequests.size(), 2u);
    EXPECT_EQ(f.ui.fileRequests[0].message, "Select MFG Region Image File");
    EXPECT_EQ(f.ui.fileRequests[0].wildcard, "Flash File (*.bin)|*.bin;*.img|All Files (*.*)|*.*");
    EXPECT_FALSE(f.ui.fileRequests[0].save);
    EXPECT_EQ(f.ui.fileRequests[1].message, "Save MFG Region Config Text File");
    EXPECT_EQ(f.ui.fileRequests[1].wildcard, "Config Text File (*.ini)|*.ini|All Files (*.*)|*.*");
    EXPECT_TRUE(f.ui.fileRequests[1].save);
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].caption, "Generate MFG Config Text File");
    EXPECT_EQ(f.ui.boxes[0].text,
              "This will generate text file from image file " + f.Path("region.bin") + " ... Continue ?");
    EXPECT_EQ(f.ui.boxes[0].buttons, kx::BoxButtons::OkCancel);
    // The busy state is entered once and is balanced by the end of the conversion.
    EXPECT_EQ(f.ui.busy, 0);
    EXPECT_EQ(f.ui.busyCalls, 1);
}

TEST(MfgConversionPage, TextToImageWithItsDialogs) {
    MfgFixture f;
    WriteText(f.Path("cfg.ini"), ReadText(DataPath("boot_record.ini")));
    f.ui.files = {f.Path("cfg.ini"), f.Path("cfg.bin")};
    MemoryTextWindow result;
    f.mfg.MfgImage.RegionHeader[1] = 0x33;   // reset before the parse
    EXPECT_EQ(f.mfg.ConfigTextToBinaryImage(&result), 0);
    EXPECT_EQ(result.Text(), "Parsing from Configuration Text ini file " + f.Path("cfg.ini") + " .Please wait...\n" +
                                 "Writing to image file " + f.Path("cfg.bin") + " .Please wait...\n" + "Done. \n");
    // The output matches the reference bytes, so the 0x33 written into the working region header
    // does not reach the file.
    EXPECT_EQ(ReadBytes(f.Path("cfg.bin")), ReadBytes(DataPath("boot_record.bin")));
    ASSERT_EQ(f.ui.fileRequests.size(), 2u);
    EXPECT_EQ(f.ui.fileRequests[0].message, "Select MFG Region Configuration ini File");
    EXPECT_EQ(f.ui.fileRequests[0].wildcard, "Configuration File (*.ini)|*.ini|All Files (*.*)|*.*");
    EXPECT_EQ(f.ui.fileRequests[1].message, "Save MFG Region Image File");
    EXPECT_EQ(f.ui.fileRequests[1].wildcard, "MFG Region Image File (*.bin)|*.bin|All Files (*.*)|*.*");
    EXPECT_TRUE(f.ui.fileRequests[1].save);
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].caption, "Generate MFG Image File");
    EXPECT_EQ(f.ui.boxes[0].text,
              "This will generate Image file from Configuration file " + f.Path("cfg.ini") + " ... Continue ?");
}

// A code list longer than its page: the count stored is the codes stored, and the cut is
// said on standard output and in the result window.
TEST(MfgConversionPage, ACodeListLongerThanItsPageIsCutAndSaidSo) {
    struct Case {
        const char* section;
        const char* key;
        uint16_t id;
    };
    const Case cases[] = {{"SUPPORTED_DIAGNOSTIC_PAGES", "Info.NumberOfPages", MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES},
                          {"MFG_CFG_PAGE_SUPPORTED_ELE_TYPE", "Info.NumberOfElementTypes", MFG_PAGE_SUPPORTED_ELE_TYPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        MfgFixture f;
        // Asks for 0xC8 = 200 codes in a section whose page holds 43.
        WriteText(f.Path("in.ini"), "[" + std::string(c.section) + "]\n" + c.key + "=0xC8\n");
        f.ui.files = {f.Path("in.ini"), f.Path("out.bin")};
        MemoryTextWindow result;
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.mfg.ConfigTextToBinaryImage(&result), 0);
        const std::string note = std::string(c.section) + ": " + c.key +
                                 " 0xC8 is more than the page holds; the list was cut to 43 codes\n";
        // The cut is reported once on standard output, and the same line appears in the result
        // window between the parsing and writing lines.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), note);
        EXPECT_EQ(result.Text(), "Parsing from Configuration Text ini file " + f.Path("in.ini") + " .Please wait...\n" +
                                     note + "Writing to image file " + f.Path("out.bin") + " .Please wait...\n" +
                                     "Done. \n");
        const Bytes image = ReadBytes(f.Path("out.bin"));
        // 8 bytes of region header, a 4-byte store header, and a 48-byte page.
        ASSERT_EQ(image.size(), 8u + 4 + 48);
        // Bytes 12 and 13 hold PageLength and bytes 14 and 15 the page id, both little-endian, as
        // the first fields after the store header.
        EXPECT_EQ(image[12] | image[13] << 8, 48);   // PageLength
        EXPECT_EQ(image[14] | image[15] << 8, c.id);
        EXPECT_EQ(image[16], 43);                    // the count
        // The cut image still passes the validator.
        EXPECT_EQ(f.mfg.ValidateMfgImage(f.Path("out.bin")), 0);
    }
}

TEST(MfgConversionPage, CancellingAnyDialogLeavesEverythingAsItWas) {
    // Step 0 cancels the first file dialog with an empty path, step 1 answers Cancel to the
    // confirmation box, and step 2 cancels the save dialog; each is run for both directions.
    for (int step = 0; step < 3; ++step) {
        for (bool toText : {false, true}) {
            SCOPED_TRACE(step * 2 + toText);
            MfgFixture f;
            WriteBytes(f.Path("in.bin"), ImageBuilder().bytes);
            WriteText(f.Path("in.ini"), "[VERSION]\nversion=4\n");
            const std::string in = toText ? f.Path("in.bin") : f.Path("in.ini");
            const std::string out = f.Path("out.any");
            if (step == 0) f.ui.files = {""};
            if (step == 1) {
                f.ui.files = {in, out};
                f.ui.answers = {kx::BoxAnswer::Cancel};
            }
            if (step == 2) f.ui.files = {in, ""};
            MemoryTextWindow result;
            int rc = toText ? f.mfg.BinaryImageToConfigText(&result) : f.mfg.ConfigTextToBinaryImage(&result);
            // A cancel returns 1, writes no output file, prints nothing to the result window and
            // never enters the busy state.
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(result.Text(), "");
            EXPECT_FALSE(std::ifstream(out));
            EXPECT_EQ(f.ui.busyCalls, 0);
        }
    }
}

TEST(MfgConversionPage, TheSameFileAsInputAndOutputIsRefused) {
    for (bool toText : {false, true}) {
        MfgFixture f;
        const std::string path = f.Path(toText ? "same.bin" : "same.ini");
        if (toText) WriteBytes(path, ReadBytes(DataPath("region_only.bin")));
        else WriteText(path, ReadText(DataPath("boot_record.ini")));
        const std::string before = ReadText(path);
        // The second choice names the same file another way.
        f.ui.files = {path, (f.folder.Path() / "." / (toText ? "same.bin" : "same.ini")).string()};
        MemoryTextWindow result;
        int rc = toText ? f.mfg.BinaryImageToConfigText(&result) : f.mfg.ConfigTextToBinaryImage(&result);
        // Refused with -1 before any progress line, and the input file is left unchanged.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(ReadText(path), before);
        EXPECT_EQ(result.Text(), "");
        EXPECT_EQ(f.ui.boxes.back().text, "Input and output files must be different.\n");
    }
}

TEST(MfgConversionPage, AFailedConversionIsNotFollowedByDone) {
    MfgFixture f;
    Bytes image = ImageBuilder().Page(MFG_PAGE_POLLING_INTERVAL, {1, 0, 2, 0}).bytes;
    // Appends an 8-byte record after the valid page whose first byte is not the 0xF9 that each
    // record in Walk starts with.
    image.push_back(0xF8);   // a record that is not a page
    image.resize(image.size() + 7, 0);
    WriteBytes(f.Path("bad.bin"), image);
    f.ui.files = {f.Path("bad.bin"), f.Path("bad.ini")};
    MemoryTextWindow result;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.mfg.BinaryImageToConfigText(&result), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Page\n");
    // After a failure the result window ends with the reason; no "Done." line follows.
    EXPECT_EQ(result.Text(), "Reading from Image file " + f.Path("bad.bin") + " .Please wait...\n" + "Invalid Page\n");
    EXPECT_EQ(f.ui.busy, 0);

    MfgFixture g;
    WriteText(g.Path("ok.ini"), "[VERSION]\nversion=4\n");
    // The output folder does not exist, so the image cannot be opened for writing.
    g.ui.files = {g.Path("ok.ini"), g.Path("missing/dir/out.bin")};
    MemoryTextWindow result2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.mfg.ConfigTextToBinaryImage(&result2), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result2.Text(), "Parsing from Configuration Text ini file " + g.Path("ok.ini") + " .Please wait...\n" +
                                  "Could not open output image file to write\n");

    // A text too long for its field and not numbers: said in the result window, no image.
    MfgFixture h;
    // The value has 26 characters, more than the 20 the key allows, and is not a list of numbers.
    WriteText(h.Path("long.ini"), "[MFG_CFG_PAGE_DEVICE]\nElementTypeInfo.Text(0-19)=Power Supply Unit Left 01\n");
    h.ui.files = {h.Path("long.ini"), h.Path("long.bin")};
    MemoryTextWindow result3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(h.mfg.ConfigTextToBinaryImage(&result3), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result3.Text(), "Parsing from Configuration Text ini file " + h.Path("long.ini") + " .Please wait...\n" +
                                  "MFG_CFG_PAGE_DEVICE: ElementTypeInfo.Text(0-19) Power Supply Unit Left 01 is more "
                                  "than 20 characters and not a list of 8-bit numbers; the image was not written\n");
    EXPECT_FALSE(std::ifstream(h.Path("long.bin")));
    EXPECT_EQ(h.ui.busy, 0);
}

TEST(MfgConversionPage, ThroughTheMainWindow) {
    TempFolder folder;
    ScriptedUi ui;
    kalvexCore core(&ui);
    auto result = std::make_shared<MemoryTextWindow>();
    core.PtrResult = result;
    // Each conversion through the core clears ConnVerified, as the checks after each call show.
    core.ConnVerified = true;
    const std::string in = (folder.Path() / "r.bin").string();
    const std::string out = (folder.Path() / "r.ini").string();
    WriteBytes(in, ReadBytes(DataPath("region_only.bin")));
    ui.files = {in, out};
    core.MfgBinaryImageToConfigText();
    EXPECT_FALSE(core.ConnVerified);
    EXPECT_EQ(ReadText(out), ReadText(DataPath("region_only.ini")));
    EXPECT_NE(result->Text().find("Done. \n"), std::string::npos);

    ui.files = {out, (folder.Path() / "r2.bin").string()};
    core.ConnVerified = true;
    core.MfgConfigTextToBinaryImage();
    EXPECT_FALSE(core.ConnVerified);
    // Region image to text and back again reproduces the original bytes.
    EXPECT_EQ(ReadBytes((folder.Path() / "r2.bin").string()), ReadBytes(in));
}

}  // namespace
