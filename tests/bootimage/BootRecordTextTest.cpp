/*
 * Tests the text form of a boot record and its option records. Writing the default bench image
 * must match the golden file, and reading that file must restore the image. A table of small texts
 * pins the reader's grammar, and a mutation test feeds damaged copies of the golden file to check
 * the status and item bounds. Fixture tests run the core's SaveToTextFile and ReadFromTextFile
 * with a scripted user interface, checking dialogs, messages and log text, and which of
 * BootRecord, ImageBuffer, the advanced cells and the option list change. Each parse binds to a
 * Table whose field map points into that Table's own record and word buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "BenchCore.h"
#include "src/bootimage/bootRecordText.h"
#include "support/SaveTargets.h"

namespace {

// The default bench image's option records as the stream reader gives them.
OptionItems BenchItems(uint8_t* seq = nullptr) {
    // A fresh core reads the default SEEPROM image's option records through a callback that copies
    // from the vector; the list is moved out before the core goes away, and seq, when given,
    // receives the core's record sequence.
    ScriptedUi ui;
    kalvexCore core(&ui);
    std::vector<uint8_t> image = sim::DefaultSeepromImage(0);
    OptionStreamReader read = [&](uint8_t* buf, uint32_t off, uint32_t n) {
        // A read past the image end fails with -1 instead of copying.
        if (off + n > image.size()) return -1;
        std::memcpy(buf, image.data() + off, n);
        return 0;
    };
    // Option records start right after the boot record and run to the image's end.
    EXPECT_EQ(core.ReadOptionRecordsFrom(read, BOOT_RECORD_SIZE, uint32_t(image.size())), 0);
    if (seq) *seq = core.OptionRecordSeq;
    return std::move(core.OptionItemList);
}

// Items compare as (word value, record index) pairs, read through each item's word pointer.
std::vector<std::pair<uint32_t, int>> Words(const OptionItems& items) {
    std::vector<std::pair<uint32_t, int>> w;
    for (const OptionItem& i : items) w.emplace_back(*i.PtrWord, i.RecordIndex);
    return w;
}

// Binds the field map to record and word, so a parse writes only into these two buffers.
struct Table {
    uint8_t record[BOOT_RECORD_SIZE] = {};
    uint8_t word[4] = {};
    BootFieldMap map;
    Table() { BuildBootFieldTable(map, record, word); }
};

TEST(BootRecordText, TheBenchImageWritesAsTheGoldenFile) {
    Table t;
    std::vector<uint8_t> record = sim::DefaultBootRecord(0);
    // The output must equal the golden file byte for byte.
    EXPECT_EQ(FormatBootRecordText(t.map, record.data(), BenchItems()), ReadText(GoldenPath("bench-image.dat")));
}

TEST(BootRecordText, TheGoldenFileReadsBackAsTheImage) {
    Table t;
    // Bytes the file does not set stay 0xEE, which shows which fields the read leaves alone.
    std::memset(t.record, 0xEE, sizeof t.record);
    OptionItems items;
    items.emplace_back(0x12345678, 9);   // emptied by the read
    uint8_t seq = 3;
    ASSERT_EQ(ParseBootRecordText(ReadText(GoldenPath("bench-image.dat")), t.map, t.record, t.word, items, seq), 0);

    std::vector<uint8_t> expected = sim::DefaultBootRecord(0);
    for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
        SCOPED_TRACE(i);
        // Reserved (212-215) is not in the file: it keeps what the record held.
        EXPECT_EQ(t.record[i], i >= BR_RESERVED && i < BR_BOOT_CONTROL ? 0xEE : expected[size_t(i)]);
    }
    uint8_t benchSeq = 0;
    // Both the items and the sequence match those read from the SEEPROM image.
    EXPECT_EQ(Words(items), Words(BenchItems(&benchSeq)));
    EXPECT_EQ(seq, benchSeq);
}

struct GrammarCase {
    const char* name;
    std::string text;
    int status;
    std::function<void(const Table&, const OptionItems&)> check;
};

// Wraps field lines in a BOOT_RECORD section with its braces.
std::string Record(const std::string& fields) { return "BOOT_RECORD\n{\n" + fields + "}\n"; }

TEST(BootRecordText, Grammar) {
    const GrammarCase cases[] = {
        {"only the named field changes", Record("SpinupControl                 U32\t0x00123456\n"), 0,
         [](const Table& t, const OptionItems&) {
             for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
                 uint8_t want = 0xA5;
                 // Byte 80 takes the value's top byte and byte 83 its lowest, so the field is
                 // stored big-endian.
                 if (i >= 80 && i < 84) want = uint8_t(0x00123456u >> (8 * (83 - i)));
                 ASSERT_EQ(t.record[i], want) << i;
             }
         }},
        {"commas, blanks, tabs, with or without 0x",
         "# head\r\nBOOT_RECORD\r\n# a comment before the brace\r\n  {\r\n"
         "RouteGroupDescriptor[0-9]\tU16*  1,0x2 ,  3\t0X4,\r\n\r\n  }\r\n",
         0,
         [](const Table& t, const OptionItems&) {
             // Four U16 values fill bytes 156-163 big-endian; CR LF endings, a comment before an
             // indented brace, an uppercase 0X and mixed commas, blanks and tabs are all accepted.
             const uint8_t want[8] = {0, 1, 0, 2, 0, 3, 0, 4};
             EXPECT_EQ(std::memcmp(t.record + 156, want, 8), 0);
             EXPECT_EQ(t.record[164], 0xA5);
         }},
        {"40 values for 36 bytes store the first 36",
         Record("RouteGroup[0-35] U8* " + [] {
             std::string v;
             for (int i = 1; i <= 40; ++i) v += std::to_string(i) + ",";
             return v;
         }() + "\n"),
         0,
         [](const Table& t, const OptionItems&) {
             // Values are hex with or without 0x: the 36th value, written 36, stores 0x36 at byte
             // 211, and values 37-40 are dropped.
             EXPECT_EQ(t.record[176], 0x01);
             EXPECT_EQ(t.record[211], 0x36);
             EXPECT_EQ(t.record[212], 0xA5);
         }},
        {"a value that is no number keeps its element, the next goes on",
         Record("RouteGroup[0-35] U8* 1 zz 0x1ff\n"), 0,
         [](const Table& t, const OptionItems&) {
             EXPECT_EQ(t.record[176], 0x01);
             // The skipped value leaves byte 177 at 0xA5 but still uses up its element, so 0x1ff
             // goes to byte 178.
             EXPECT_EQ(t.record[177], 0xA5);
             EXPECT_EQ(t.record[178], 0xFF);   // low 8 bits
         }},
        {"no value keeps the field; a long value keeps its low 32 bits",
         Record("Signature U32\nPhyConfig U32 0x123456789\n"), 0,
         [](const Table& t, const OptionItems&) {
             // Signature at offset 0 keeps 0xA5A5A5A5, while PhyConfig at 120 takes 0x123456789
             // cut to 32 bits.
             EXPECT_EQ(BootRecordGetU32(t.record, 0), 0xA5A5A5A5u);
             EXPECT_EQ(BootRecordGetU32(t.record, 120), 0x23456789u);
         }},
        {"a line longer than 255 characters reads as two",
         Record("Signature U32 0x1" + std::string(300, ' ') + "\n"), 0,
         [](const Table& t, const OptionItems&) { EXPECT_EQ(BootRecordGetU32(t.record, 0), 1u); }},
        {"the rest of a long field line is a field line of its own",
         Record("RouteGroup[0-35] U8* " + std::string(240, ' ') + "5 6\n"), -1, nullptr},
        {"an indented # inside a section is a field line", Record("  # not a comment\n"), -1, nullptr},
        {"a blank line between name and brace drops the name", "BOOT_RECORD\n\n{\nSignature U32 1\n}\n", -1,
         nullptr},
        {"a section name without its brace", "BOOT_RECORD\nSignature U32 1\n}\n", -1, nullptr},
        {"a key that is not in the table", Record("Reserved U32 1\n"), -1, nullptr},
        {"a field of another structure", "SET_ADDRESS\n{\nSignature U32 1\n}\n", -1, nullptr},
        {"an unknown type word", Record("Signature U64 1\n"), -1, nullptr},
        {"a missing type word", Record("Signature\n"), -1, nullptr},
        {"a line of delimiters only holds no field", Record("\t\n , \n"), 0, nullptr},
        {"option words: records counted at SET_ADDRESS, data never counts",
         "SET_ADDRESS\n{\nBytes U8* 0x5c,0x00,0x10,0x00\n}\n"
         "WR_BLOCK\n{\nBytes U8* 0xb1,0x01,0x48,0x00\n}\n"
         "WR_BLOCK_DATA\n{\nBytes U8* 0x10,0,0,0\n}\n"
         "SET_ADDRESS\n{\nBytes U8* 0xdc,0,0x40,0\n}\n",
         0,
         [](const Table&, const OptionItems& items) {
             // Each section adds one item whose word is its four bytes taken little-endian; the
             // index moves on only at the second SET_ADDRESS, so the WR_BLOCK and its data stay in
             // record 0.
             std::vector<std::pair<uint32_t, int>> want = {
                 {0x0010005C, 0}, {0x004801B1, 0}, {0x00000010, 0}, {0x004000DC, 1}};
             EXPECT_EQ(Words(items), want);
         }},
        {"a header section is counted by its word's kind",
         "WR_DWORD\n{\nBytes U8* 0x5c,0x00,0x10,0x00\n}\nSET_ADDRESS\n{\nBytes U8* 0xa1,0x0f,0x48,0\n}\n", 0,
         [](const Table&, const OptionItems& items) {
             // The SET_ADDRESS section after the WR_DWORD header stays in record 0, so the section
             // name alone does not start a new record.
             std::vector<std::pair<uint32_t, int>> want = {{0x0010005C, 0}, {0x00480FA1, 0}};
             EXPECT_EQ(Words(items), want);
         }},
        {"a text that ends inside a section closes it", "SET_ADDRESS\n{\nBytes U8* 0x5c,0x00,0x10,0x00\n", 0,
         [](const Table&, const OptionItems& items) { EXPECT_EQ(items.size(), 1u); }},
        {"a section of an unknown name adds no item", "COMMENTS\n{\n}\n", 0,
         [](const Table&, const OptionItems& items) { EXPECT_TRUE(items.empty()); }},
        {"a U32 line on the byte field stores big-endian", "WR_DWORD_DATA\n{\nBytes U32 0x11223344\n}\n", 0,
         [](const Table&, const OptionItems& items) {
             ASSERT_EQ(items.size(), 1u);
             // The four bytes go in big-endian and read back little-endian as the item's word.
             EXPECT_EQ(*items[0].PtrWord, 0x44332211u);
         }},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        // 0xA5 everywhere marks the bytes a case leaves untouched.
        std::memset(t.record, 0xA5, sizeof t.record);
        OptionItems items;
        uint8_t seq = 0;
        EXPECT_EQ(ParseBootRecordText(c.text, t.map, t.record, t.word, items, seq), c.status);
        if (c.check) c.check(t, items);
    }
}

// Mutated copies of the golden file: the reader never writes outside the record and the
// option-record word, whatever it is fed (the sanitizer build watches this).
TEST(BootRecordText, MutatedFilesStayInBounds) {
    const std::string golden = ReadText(GoldenPath("bench-image.dat"));
    const std::string alphabet = " \t\r\n,#{}x0123456789abcdefU*8RECORD_.[]";
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run applies the same mutations.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 400; ++round) {
        std::string text = golden;
        // Up to 12 edits per round: one replaced character, a cut of up to 39 characters, or a run
        // of up to 299 copies of one character, all drawn from the file's own vocabulary.
        for (int k = int(next() % 12); k >= 0; --k) {
            size_t at = next() % text.size();
            switch (next() % 3) {
            case 0: text[at] = alphabet[next() % alphabet.size()]; break;
            case 1: text.erase(at, next() % 40); break;
            default: text.insert(at, std::string(next() % 300, alphabet[next() % alphabet.size()])); break;
            }
        }
        Table t;
        OptionItems items;
        uint8_t seq = 0;
        int st = ParseBootRecordText(text, t.map, t.record, t.word, items, seq);
        // Whatever the text, the status is 0 or -1, the item count stays within
        // BootTextMaxOptionItems and no record index exceeds that count.
        ASSERT_TRUE(st == 0 || st == -1);
        ASSERT_LE(items.size(), BootTextMaxOptionItems());
        for (const OptionItem& i : items) ASSERT_LE(i.RecordIndex, int(items.size()));
    }
}

TEST(BootRecordText, SequenceFollowsTheHeaderWords) {
    Table t;
    OptionItems items;
    uint8_t seq = 0;
    ASSERT_EQ(ParseBootRecordText("SET_ADDRESS\n{\nBytes U8* 0xdc,0,0x40,0\n}\n"   // seq 3
                                  "WR_DWORD\n{\nBytes U8* 0x21,0x0f,0x48,0\n}\n",  // seq 0
                                  t.map, t.record, t.word, items, seq),
              0);
    // The sequence ends as the last header word sets it.
    EXPECT_EQ(seq, 0);
    seq = 2;
    ASSERT_EQ(ParseBootRecordText("WR_BLOCK\n{\nBytes U8* 0xf1,0,0,0\n}\n", t.map, t.record, t.word, items, seq), 0);
    EXPECT_EQ(seq, 2);   // WR_BLOCK leaves it
}

struct TextFileFixture : ::testing::Test {
    TempFolder folder;
    ScriptedUi ui;
    std::shared_ptr<MemoryTextWindow> log = std::make_shared<MemoryTextWindow>();
    PageCore core{&ui};

    // BootRecord and ImageBuffer both start as the default record, with the bench's option items
    // and a nonzero ImageLength, so a save has an image to write.
    void SetUp() override {
        core.PtrTextCtrl = log;
        core.BuildBootFieldTable();
        std::vector<uint8_t> record = sim::DefaultBootRecord(0);
        std::memcpy(core.BootRecord, record.data(), BOOT_RECORD_SIZE);
        std::memcpy(ImageBuffer, record.data(), BOOT_RECORD_SIZE);
        core.OptionItemList = BenchItems();
        core.ImageLength = BOOT_RECORD_SIZE;
    }
    std::string Path(const char* name) { return (folder.Path() / name).string(); }
};

// With no image, the save stops at an error box before any file dialog opens.
TEST_F(TextFileFixture, SaveNeedsAnImage) {
    core.ImageLength = 0;
    EXPECT_NE(core.SaveToTextFile(), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Application Error");
    EXPECT_EQ(ui.boxes[0].text, "No image loaded");
    EXPECT_TRUE(ui.fileRequests.empty());
}

TEST_F(TextFileFixture, BeginnerSaveTakesThePageAndWritesTheGoldenFile) {
    core.UserMode = 1;
    // Zeroing ImageBuffer shows that a Beginner save takes its image from the page, which PageCore
    // fills from BootRecord.
    std::memset(ImageBuffer, 0, BOOT_RECORD_SIZE);
    ui.files.push_back(Path("out.dat"));
    folder.Write("out.dat", std::string(20000, 'x'));   // replaced as a whole
    ASSERT_EQ(core.SaveToTextFile(), 0);
    EXPECT_EQ(core.pageReads, 1);
    ASSERT_EQ(ui.fileRequests.size(), 1u);
    EXPECT_TRUE(ui.fileRequests[0].save);
    EXPECT_EQ(ui.fileRequests[0].message, "Text file for Expander Image File");
    EXPECT_EQ(ui.fileRequests[0].wildcard, "Expander ROM File (*.dat)|*.dat|\nAll Files (*.*)|*.*");
    EXPECT_EQ(ReadText(Path("out.dat")), ReadText(GoldenPath("bench-image.dat")));
    EXPECT_EQ(log->Text(), "");   // nothing logged on success
}

TEST_F(TextFileFixture, BeginnerSaveStopsWhenThePageDoesNotConvert) {
    core.UserMode = 1;
    core.pageResult = -1;
    EXPECT_NE(core.SaveToTextFile(), 0);
    EXPECT_EQ(log->Text(), "ERROR: Read from GUI to internal structure failed..\n\n\nOperation terminated\n");
    EXPECT_TRUE(ui.fileRequests.empty());
}

TEST_F(TextFileFixture, AdvancedSaveReadsTheCellsAsAtMostTwoDigits) {
    core.UserMode = 2;
    core.AdvancedCells[5] = "1FF";   // 0x1F
    core.AdvancedCells[6] = "";      // keeps 0x45
    core.AdvancedCells[7] = "zz";    // keeps 0x60
    core.AdvancedCells[8] = " 7";    // 0x07
    ui.files.push_back(Path("cells.dat"));
    // The cell index is the byte offset: cells 4-7 make the high WWN word, and the parsed cells
    // land in both BootRecord and ImageBuffer.
    ASSERT_EQ(core.SaveToTextFile(), 0);
    // In mode 2 the save reads the cells, never the page.
    EXPECT_EQ(core.pageReads, 0);
    const std::string text = ReadText(Path("cells.dat"));
    EXPECT_NE(text.find("ExpanderWwn.Word.High         U32\t0x511f4560\n"), std::string::npos);
    EXPECT_NE(text.find("ExpanderWwn.Word.Low          U32\t0x07a0003f\n"), std::string::npos);
    EXPECT_EQ(core.BootRecord[5], 0x1F);
    EXPECT_EQ(ImageBuffer[8], 0x07);
}

TEST_F(TextFileFixture, SaveCancelledOrNotWritable) {
    core.UserMode = 1;
    // With no file queued in the scripted user interface, the dialog ends as cancelled.
    EXPECT_NE(core.SaveToTextFile(), 0);   // no file chosen
    EXPECT_EQ(log->Text(), "INFO: Operation canceled by user.\n\n");
    log->Clear();
    ui.files.push_back(Path("no-such-folder/out.dat"));
    // A path inside a missing folder fails with an ERROR line, and the folder is not created.
    EXPECT_NE(core.SaveToTextFile(), 0);
    EXPECT_NE(log->Text().find("ERROR: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("no-such-folder")));
}

TEST_F(TextFileFixture, SaveWritesThroughALinkAndRefusesAReadOnlyFile) {
    core.UserMode = 1;
    // The save writes through to the link's target and leaves the link in place.
    const LinkedTarget dat = MakeLinkedTarget(folder.Path(), "out.dat");
    ui.files.push_back(dat.link.string());
    ASSERT_EQ(core.SaveToTextFile(), 0);
    EXPECT_TRUE(dat.LinkKept());
    EXPECT_EQ(dat.Content(), ReadText(GoldenPath("bench-image.dat")));

    // A read-only file keeps its old content, and the failure is logged with its path.
    PutReadOnly(Path("ro.dat"));
    ui.files.push_back(Path("ro.dat"));
    EXPECT_NE(core.SaveToTextFile(), 0);
    EXPECT_NE(log->Text().find("ERROR: Could not write the text file " + Path("ro.dat") + "\n"), std::string::npos)
        << log->Text();
    EXPECT_EQ(ReadText(Path("ro.dat")), "old");
}

TEST_F(TextFileFixture, ReadOnTheAdvancedPageFillsCellsAndList) {
    core.UserMode = 2;
    std::memset(core.BootRecord, 0, BOOT_RECORD_SIZE);
    core.OptionItemList.clear();
    core.ImageLength = 0;
    ui.files.push_back(GoldenPath("bench-image.dat"));
    // Reading in mode 2 fills the cells as lower-case two-digit hex and lists one line per option
    // record, with no page refresh.
    ASSERT_EQ(core.ReadFromTextFile(), 0);
    EXPECT_EQ(ui.fileRequests[0].wildcard, "Expander ROM File (*.dat)|*.dat|All Files (*.*)|*.*");
    EXPECT_FALSE(ui.fileRequests[0].save);
    EXPECT_EQ(core.ImageLength, BOOT_RECORD_SIZE);
    EXPECT_EQ(core.UserMode, 2);
    EXPECT_EQ(core.AdvancedCells[0], "54");
    EXPECT_EQ(core.AdvancedCells[219], "c9");
    EXPECT_EQ(ImageBuffer[4], 0x51);
    EXPECT_EQ(core.OptionListLines, (std::vector<std::string>{"OPTIONAL RECORD 0", "OPTIONAL RECORD 1"}));
    EXPECT_EQ(core.refreshes, 0);
}

TEST_F(TextFileFixture, ReadOtherwiseShowsTheBeginnerPage) {
    core.UserMode = 0;
    // A file holding only the signature changes bytes 0-3; other bytes keep their values, and the
    // option list ends empty.
    folder.Write("some.dat", Record("Signature U32 0x41424344\n"));
    ui.files.push_back(Path("some.dat"));
    ASSERT_EQ(core.ReadFromTextFile(), 0);
    // Mode 0 switches to the Beginner page and refreshes it once.
    EXPECT_EQ(core.UserMode, 1);
    EXPECT_EQ(core.refreshes, 1);
    EXPECT_EQ(BootRecordGetU32(core.BootRecord, 0), 0x41424344u);
    EXPECT_EQ(BootRecordGetU32(ImageBuffer, 0), 0x41424344u);
    EXPECT_EQ(core.BootRecord[4], 0x51);   // the rest as it was
    EXPECT_TRUE(core.OptionItemList.empty());
}

TEST_F(TextFileFixture, AFileThatDoesNotParseChangesNothing) {
    core.UserMode = 2;
    // The third section names an unknown field, so the whole file fails and the valid sections
    // before it have no effect.
    folder.Write("bad.dat", Record("Signature U32 0x41424344\n") + "SET_ADDRESS\n{\nBytes U8* 1,2,3,4\n}\n" +
                                Record("NoSuchField U32 1\n"));
    ui.files.push_back(Path("bad.dat"));
    const size_t items = core.OptionItemList.size();
    EXPECT_NE(core.ReadFromTextFile(), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Text File Format");
    EXPECT_EQ(ui.boxes[0].text, "Could not parse file " + Path("bad.dat") + " ");
    EXPECT_EQ(ui.boxes[0].icon, kx::BoxIcon::Information);
    EXPECT_EQ(ui.boxes[0].buttons, kx::BoxButtons::Ok);
    // BootRecord, the option list and the cells all keep their earlier state.
    EXPECT_EQ(core.BootRecord[0], 'T');
    EXPECT_EQ(core.OptionItemList.size(), items);
    EXPECT_EQ(core.AdvancedCells[0], "");   // the page is not refreshed

    log->Clear();
    // The file queue is now empty, so this dialog ends as cancelled.
    EXPECT_NE(core.ReadFromTextFile(), 0);   // cancelled
    EXPECT_EQ(log->Text(), "INFO: Operation canceled by user.\n\n");
}

}  // namespace
