// A full manufacturing region (all 23 pages, the seven element pages at 215 records)
// converted image -> INI text -> image: milliseconds a round. Arg 0: the text is read back
// right after it was written; arg 1: its modification time is set a minute back first.
// Against the build before (each lookup checked the file, and a file changed within the
// last 2 s was read again and compared at every key), alternated in one run: just written
// 2806/2711/3022 ms -> 82/87/84 ms; a minute old 107/120/120 ms -> 71/76/73 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "support/TempFolder.h"

namespace {

constexpr int kRecords = 215;

// Every element page with kRecords records: a text, and numbers in every other field
// that the text form carries (reserved fields stay zero).
void FillFullRegion(MfgConverter& m) {
    m.InitMfgRegionHeader();
    m.MfgImage.ClearPages();
    m.SectionNames.clear();
    for (uint16_t id : MfgWriteOrder) {
        const MfgPageInfo* info = FindMfgPage(id);
        m.SectionNames.insert(info->section);
        MfgElementPage* e = m.MfgImage.ElementPage(id);
        if (!e) continue;
        e->Fixed[5] = kRecords;
        e->Records.assign(static_cast<size_t>(kRecords) * info->recordSize, 0);
        const MfgFieldDesc* list = nullptr;
        for (const auto& [key, d] : m.MfgFieldTable)
            if (key.rfind(std::string(info->section) + ".", 0) == 0 && !d.members.empty() && d.bits == -1) list = &d;
        if (!list) continue;
        for (int j = 0; j < kRecords; ++j) {
            uint8_t* p = e->Records.data() + static_cast<size_t>(j) * info->recordSize;
            for (const auto& mem : list->members) {
                if (!mfg::Contains(mem->name, "Reserve")) {
                    if (mfg::Contains(mem->name, "Text")) {
                        std::snprintf(reinterpret_cast<char*>(p), mem->count, "Element %03d", j);
                    } else {
                        for (int i = 0; i < mem->count; ++i) p[i] = static_cast<uint8_t>(j + i + 1);
                    }
                }
                p += mem->count;
            }
        }
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_MfgFullRegionImageToTextToImage(benchmark::State& state) {
    const bool oldText = state.range(0) != 0;
    TempFolder folder;
    const std::string a = (folder.Path() / "a.bin").string();
    const std::string text = (folder.Path() / "a.ini").string();
    const std::string b = (folder.Path() / "b.bin").string();
    MfgConverter m(nullptr, nullptr);
    FillFullRegion(m);
    if (m.WriteMfgImageFile(a) != 0) {
        state.SkipWithError("image not written");
        return;
    }
    for (auto _ : state) {
        if (m.ConvertMfgImageToText(a, text) != 1) {
            state.SkipWithError("image to text failed");
            return;
        }
        if (oldText) {
            timespec t[2];
            clock_gettime(CLOCK_REALTIME, &t[0]);
            t[0].tv_sec -= 60;
            t[1] = t[0];
            utimensat(AT_FDCWD, text.c_str(), t, 0);
        }
        m.InitMfgRegionHeader();
        if (m.ParseMfgIni(text, b) != 0) {
            state.SkipWithError("text to image failed");
            return;
        }
    }
    struct stat st {};
    ::stat(text.c_str(), &st);
    state.counters["text_MB"] = double(st.st_size) / 1e6;
    if (ReadFile(a) != ReadFile(b)) state.SkipWithError("the image came back different");
}
BENCHMARK(BM_MfgFullRegionImageToTextToImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
