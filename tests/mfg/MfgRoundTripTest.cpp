// Round trips (image to text to image, text to image to text) over images the writer can
// produce, and a deterministic mutation loop through every parser of outside input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "MfgTestSupport.h"
#include "src/mfg/MfgBytes.h"

namespace {

// Fills the working image with random contents the text form can carry: every field the
// text shows gets a random value within its width; reserved fields and bits stay zero;
// Text fields hold printable characters up to their first zero, or a non-printable byte.
class RandomFill {
public:
    RandomFill(MfgConverter& m, uint32_t seed, int maxElements) : m_(m), rng_(seed), maxElements_(maxElements) {}

    void Fill() {
        MfgWorkImage& im = m_.MfgImage;
        im.ClearPages();
        im.DiagnosticPages[4] = static_cast<uint8_t>(Below(50));   // beyond 43 as well
        im.SupportedEleType[4] = static_cast<uint8_t>(Below(50));
        for (uint16_t id : MfgWriteOrder)
            if (MfgElementPage* e = im.ElementPage(id)) e->Fixed[5] = static_cast<uint8_t>(Below(maxElements_ + 1));
        for (auto& [key, d] : m_.MfgFieldTable) FillField(key, d);
        // Codes of the two lists, padding included.
        for (int i = 5; i < MFG_CODE_PAGE_ROOM; ++i) {
            im.DiagnosticPages[i] = Byte();
            im.SupportedEleType[i] = Byte();
        }
    }

private:
    uint32_t Below(uint32_t n) { return n ? rng_() % n : 0; }
    uint8_t Byte() { return static_cast<uint8_t>(rng_()); }

    void FillText(uint8_t* p, int n, const std::string& key) {
        std::memset(p, 0, n);
        if (!mfg::Contains(key, "Text")) {
            for (int i = 0; i < n; ++i) p[i] = Byte();
            return;
        }
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.%# \"'";
        auto letter = [&] { return static_cast<uint8_t>(letters[Below(sizeof letters - 1)]); };
        switch (Below(5)) {
        case 0: break;   // all zero
        case 1: {
            int len = static_cast<int>(Below(n + 1));
            for (int i = 0; i < len; ++i) p[i] = letter();
            break;
        }
        case 2: {        // blank-padded to the whole field, or blanks in front
            std::memset(p, ' ', n);
            int len = static_cast<int>(Below(n + 1));
            int at = Below(2) ? 0 : n - len;
            for (int i = 0; i < len; ++i) p[at + i] = letter();
            break;
        }
        case 3: {        // in quotes of one kind
            if (n < 2) break;
            int len = 2 + static_cast<int>(Below(n - 1));
            p[0] = p[len - 1] = Below(2) ? '"' : '\'';
            for (int i = 1; i < len - 1; ++i) p[i] = letter();
            break;
        }
        default:
            for (int i = 0; i < n; ++i) p[i] = Byte();
            p[Below(n)] = 0x01;   // not printable: written as numbers
        }
    }

    void FillField(const std::string& key, MfgFieldDesc& d) {
        const std::string last = key.substr(key.rfind('.') + 1);
        if (last.rfind("Reserve", 0) == 0 || last == "PageLength" || last == "PageId") return;
        if (mfg::Contains(key, "NumberOf")) return;   // counts set above
        if (!d.members.empty() && d.bits == -1) {
            FillRecords(key, d);
            return;
        }
        if (!d.address) return;
        if (!d.members.empty()) {
            uint32_t value = 0;
            for (const auto& mem : d.members) {
                value = mem->count >= 32 ? 0 : value << mem->count;
                if (!mfg::Contains(mem->name, "Reserve")) value |= rng_() & ((1u << mem->count) - 1);
            }
            mfg::PutLe(d.address, d.size, value);
            return;
        }
        if (d.size < 0) return;   // the code lists
        FillText(d.address, d.size, key);
    }

    void FillRecords(const std::string& key, MfgFieldDesc& d) {
        const std::string section = key.substr(0, key.find('.'));
        const MfgPageInfo* info = FindMfgPageBySection(section);
        uint8_t* records = d.address;   // the phy connectors
        int n = MFG_PHY_CONNECTORS, size = 4;
        if (MfgElementPage* e = m_.MfgImage.ElementPage(info->id)) {
            n = e->Fixed[5];
            size = info->recordSize;
            e->Records.assign(static_cast<size_t>(n) * size, 0);
            records = e->Records.data();
        }
        for (int j = 0; j < n; ++j) {
            uint8_t* p = records + j * size;
            for (const auto& mem : d.members) {
                if (!mfg::Contains(mem->name, "Reserve"))
                    FillText(p, mem->count, key + "<" + std::to_string(j) + ">." + mem->name);
                p += mem->count;
            }
        }
    }

    MfgConverter& m_;
    std::mt19937 rng_;
    int maxElements_;
};

void SelectSections(MfgConverter& m, std::mt19937& rng, bool all) {
    m.SectionNames.clear();
    for (uint16_t id : MfgWriteOrder)
        if (all || rng() % 3 != 0) m.SectionNames.insert(FindMfgPage(id)->section);
}

TEST(MfgRoundTrip, ImageToTextToImageIsByteIdentical) {
    struct Case {
        uint32_t seed;
        bool allSections;
        int maxElements;
    };
    const Case cases[] = {{1, true, 0}, {2, true, 1}, {3, true, 3}, {4, false, 2}, {5, false, 5},
                          {6, true, 12}, {7, false, 1}, {8, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        MfgFixture f;
        std::mt19937 rng(c.seed);
        f.mfg.InitMfgRegionHeader();
        f.mfg.MfgImage.RegionHeader[1] = static_cast<uint8_t>(rng());
        RandomFill(f.mfg, c.seed, c.maxElements).Fill();
        SelectSections(f.mfg, rng, c.allSections);
        ASSERT_EQ(f.mfg.WriteMfgImageFile(f.Path("a.bin")), 0);
        ASSERT_EQ(f.mfg.ValidateMfgImage(f.Path("a.bin")), 0);

        ASSERT_EQ(f.mfg.ConvertMfgImageToText(f.Path("a.bin"), f.Path("a.ini")), 1);
        f.mfg.InitMfgRegionHeader();
        ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("a.ini"), f.Path("b.bin")), 0);
        const Bytes a = ReadBytes(f.Path("a.bin"));
        EXPECT_EQ(ReadBytes(f.Path("b.bin")), a);

        // And back to the same text.
        ASSERT_EQ(f.mfg.ConvertMfgImageToText(f.Path("b.bin"), f.Path("b.ini")), 1);
        EXPECT_EQ(ReadText(f.Path("b.ini")), ReadText(f.Path("a.ini")));
        EXPECT_TRUE(f.ui.boxes.empty());
    }
}

// The images under the test data, which also seed the mutation loop below: image to text
// to image gives the same bytes.
std::vector<std::string> DataImages() {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(DataPath("")))
        if (e.path().extension() == ".bin") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(MfgRoundTrip, DataImagesComeBackByteIdentical) {
    const std::vector<std::string> images = DataImages();
    ASSERT_FALSE(images.empty());
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        MfgFixture f;
        ASSERT_EQ(f.mfg.ValidateMfgImage(path), 0);
        ASSERT_EQ(f.mfg.ConvertMfgImageToText(path, f.Path("a.ini")), 1);
        f.mfg.InitMfgRegionHeader();
        ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("a.ini"), f.Path("b.bin")), 0);
        EXPECT_EQ(ReadBytes(f.Path("b.bin")), ReadBytes(path));
        EXPECT_TRUE(f.ui.boxes.empty());
    }
}

// A hand-written text with values that do not fit: after one cycle text and image are stable.
TEST(MfgRoundTrip, EditedTextIsStableAfterOneCycle) {
    MfgFixture f;
    WriteText(f.Path("t0.ini"),
              "[VERSION]\nversion=7\n"
              "[MFG_CFG_PAGE_GPIO_CFG]\nCfg.GpioGrpCfg.Bits.GrpCfg1=0x13, 4\nCfg.VSPattern0.Dword=0x123456789\n"
              "[SUPPORTED_DIAGNOSTIC_PAGES]\nInfo.NumberOfPages=0x5\nPageCodes=1 2 3 4 5 6 7 8 9\n"
              "[MFG_CFG_PAGE_COOLING]\nElementTypeInfo.NumberOfElements=2\n"
              "coolingDataBlock<0>.ElementIdentityHdr.DeviceId=0x33\n"
              "coolingDataBlock<0>.ElementIdentityHdr.ElementText(0-19)=Fan one\n"
              "coolingDataBlock<0>.Thresholds.HighSpeed=0x12345\n"
              "[HAL_BOOT_RECORD]\nHAL_BootRecPage.bootRec.BootControl.u.Bits.HeartbeatGpioNum=0xF, 3\n"
              "[HAL_PHY_CONNECTOR_INFO]\nPhyConnector<0>.PhysicalLink=0x1\n");
    f.mfg.InitMfgRegionHeader();
    ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("t0.ini"), f.Path("i1.bin")), 0);
    ASSERT_EQ(f.mfg.ConvertMfgImageToText(f.Path("i1.bin"), f.Path("t1.ini")), 1);
    f.mfg.InitMfgRegionHeader();
    ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("t1.ini"), f.Path("i2.bin")), 0);
    ASSERT_EQ(f.mfg.ConvertMfgImageToText(f.Path("i2.bin"), f.Path("t2.ini")), 1);
    f.mfg.InitMfgRegionHeader();
    ASSERT_EQ(f.mfg.ParseMfgIni(f.Path("t2.ini"), f.Path("i3.bin")), 0);
    EXPECT_EQ(ReadText(f.Path("t2.ini")), ReadText(f.Path("t1.ini")));
    EXPECT_EQ(ReadBytes(f.Path("i3.bin")), ReadBytes(f.Path("i2.bin")));
    // HeartbeatGpioNum 0xF overflowed into reserved bits, which the text does not carry:
    // the first image differs from the later ones there only.
    const Bytes i1 = ReadBytes(f.Path("i1.bin"));
    const Bytes i2 = ReadBytes(f.Path("i2.bin"));
    ASSERT_EQ(i1.size(), i2.size());
    int differ = 0;
    for (size_t i = 0; i < i1.size(); ++i) differ += i1[i] != i2[i];
    EXPECT_EQ(differ, 2);   // a BootControl byte and the record's checksum byte
    const std::string t1 = ReadText(f.Path("t1.ini"));
    EXPECT_NE(t1.find("Cfg.VSPattern0.Dword=0x23456789\r\n"), std::string::npos);
    EXPECT_NE(t1.find("Cfg.GpioGrpCfg.Bits.GrpCfg2=0x00000001, 4\r\n"), std::string::npos);
    EXPECT_NE(t1.find("coolingDataBlock<0>.Thresholds.HighSpeed=0x2345 \r\n"), std::string::npos);
    EXPECT_NE(t1.find("coolingDataBlock<1>.ElementIdentityHdr.DeviceId=0x00 \r\n"), std::string::npos);
    EXPECT_NE(t1.find("PageCodes=0x01 0x02 0x03 0x04 0x05 0x06 0x07 \r\n"), std::string::npos);
}

// Mutated images and texts through the validator, the converter, the parser and the
// serial-number patch: no crash, no access outside a buffer (run under ASan/UBSan).
TEST(MfgFuzz, MutatedInputsThroughEveryParser) {
    MfgFixture seedFixture;
    {
        RandomFill(seedFixture.mfg, 99, 2).Fill();
        std::mt19937 rng(99);
        SelectSections(seedFixture.mfg, rng, true);
        ASSERT_EQ(seedFixture.mfg.WriteMfgImageFile(seedFixture.Path("seed.bin")), 0);
    }
    Bytes seed = ReadBytes(seedFixture.Path("seed.bin"));
    seed.insert(seed.end(), {0xF9, 0x00, 0xFF, 0xFF, 0x14, 0x00, 0x0E, 0xFF});   // a serial page
    seed.insert(seed.end(), 16, '7');
    std::vector<Bytes> seeds = {seed};
    for (const std::string& path : DataImages()) {
        Bytes b = ReadBytes(path);
        if (b.size() > 8) seeds.push_back(b);   // the mutations want a page to work on
    }
    ASSERT_EQ(seedFixture.mfg.ConvertMfgImageToText(seedFixture.Path("seed.bin"), seedFixture.Path("seed.ini")), 1);
    const std::string seedText = ReadText(seedFixture.Path("seed.ini"));

    MfgFixture f;
    std::mt19937 rng(2024);
    testing::internal::CaptureStdout();   // the converters' failure lines
    auto mutate = [&](Bytes b) {
        switch (rng() % 6) {
        case 0: b.resize(rng() % (b.size() + 1)); break;                 // truncate
        case 1: for (int i = 0; i < 8; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: {                                                        // a length field
            size_t at = rng() % (b.size() - 1);
            static const uint16_t lengths[] = {0, 1, 2, 3, 4, 5, 0xFF, 0x7FFF, 0xFFFF};
            uint16_t v = lengths[rng() % 9];
            b[at] = static_cast<uint8_t>(v);
            b[at + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case 3: b.resize(b.size() + rng() % 70000, rng() % 2 ? 0xFF : 0x00); break;
        case 4: for (auto& x : b) if (rng() % 16 == 0) x = static_cast<uint8_t>(rng()); break;
        default: b[8 + rng() % (b.size() - 8)] = static_cast<uint8_t>(rng() % 256); break;
        }
        return b;
    };
    for (int round = 0; round < 300; ++round) {
        Bytes image = mutate(seeds[rng() % seeds.size()]);
        WriteBytes(f.Path("m.bin"), image);
        f.mfg.ValidateMfgImage(f.Path("m.bin"));
        f.mfg.ConvertMfgImageToText(f.Path("m.bin"), f.Path("m.ini"));
        // The patch over a buffer exactly as long as the image: nothing past its end.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[image.size() ? image.size() : 1]);
        if (!image.empty()) std::memcpy(buf.get(), image.data(), image.size());
        f.mfg.PatchMfgSerialNumber(buf.get(), image.size(),
                                   [&](const std::string&, const std::string&, int n, std::string& s) {
                                       s.assign(static_cast<size_t>(rng() % 40), 'S');
                                       (void)n;
                                       return rng() % 5 != 0;
                                   });
        if (round % 10 == 0) {
            // The text the converter made of the mutated image parses again.
            f.mfg.InitMfgRegionHeader();
            f.mfg.ParseMfgIni(f.Path("m.ini"), f.Path("m2.bin"));
        }
        f.ui.boxes.clear();
        f.log.clear();
    }
    // Mutated texts.
    for (int round = 0; round < 25; ++round) {
        std::string text = seedText;
        for (int i = 0; i < 40; ++i) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0: text[at] = static_cast<char>(rng()); break;
            case 1: text.insert(at, std::string(rng() % 600, 'F')); break;
            case 2: text.erase(at, rng() % 50); break;
            default: text.insert(at, "\n[MFG_CFG_PAGE_DEVICE]\nElementIdentityHdr<" + std::to_string(rng() % 300) +
                                         ">.DeviceId=0x1\nElementTypeInfo.NumberOfElements=0xFFFF\n");
            }
            if (text.empty()) text = "x";
        }
        WriteText(f.Path("t.ini"), text);
        f.mfg.InitMfgRegionHeader();
        f.mfg.ParseMfgIni(f.Path("t.ini"), f.Path("t.bin"));
        f.mfg.ValidateMfgImage(f.Path("t.bin"));
        f.ui.boxes.clear();
        f.log.clear();
    }
    testing::internal::GetCapturedStdout();
    SUCCEED();
}

}  // namespace
