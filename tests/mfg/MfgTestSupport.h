// Shared pieces of the manufacturing-region tests: a converter over a scripted user
// interface with its log lines recorded, file helpers and a small image builder.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "src/device/cmnUtil.h"
#include "src/mfg/MfgConverter.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

using Bytes = std::vector<uint8_t>;

inline std::string DataPath(const std::string& name) {
    return std::string(KX_TEST_DATA_DIR) + "/mfg/" + name;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes ReadBytes(const std::string& path) {
    std::string s = ReadText(path);
    return Bytes(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

inline void WriteText(const std::string& path, const std::string& s) {
    std::ofstream(path, std::ios::binary) << s;
}

// Text with LF line ends turned into CRLF (how the writer writes every line).
inline std::string CrLf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct LogLine {
    int kind;
    std::string text;
    bool operator==(const LogLine& o) const { return kind == o.kind && text == o.text; }
};
// How a failed comparison shows a line.
inline void PrintTo(const LogLine& l, std::ostream* os) {
    *os << "{" << l.kind << ", \"";
    for (char c : l.text) *os << (c == '\n' ? std::string("\\n") : std::string(1, c));
    *os << "\"}";
}

// The converter with a scripted user interface, in a fresh current folder.
class MfgFixture {
public:
    MfgFixture()
        : mfg(&ui, [this](int kind, const std::string& text) { log.push_back({kind, text}); }) {}

    std::string Path(const std::string& name) const { return (folder.Path() / name).string(); }
    std::vector<std::string> Infos() const {
        std::vector<std::string> v;
        for (const LogLine& l : log)
            if (l.kind == LOG_INFO) v.push_back(l.text);
        return v;
    }

    TempFolder folder;
    ScriptedUi ui;
    std::vector<LogLine> log;
    MfgConverter mfg;
};

// Builds region images by hand: the region header, then records of store header and page.
class ImageBuilder {
public:
    explicit ImageBuilder(uint8_t version = 4) : bytes{0xF9, version, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01} {}
    // A page of the given id whose body follows the 4-byte page header; PageLength is the
    // body size + 4 unless given.
    ImageBuilder& Page(uint16_t id, const Bytes& body, int pageLength = -1, int checksumDelta = 0) {
        Bytes page;
        uint16_t length = static_cast<uint16_t>(pageLength >= 0 ? pageLength : body.size() + 4);
        page.push_back(static_cast<uint8_t>(length));
        page.push_back(static_cast<uint8_t>(length >> 8));
        page.push_back(static_cast<uint8_t>(id));
        page.push_back(static_cast<uint8_t>(id >> 8));
        page.insert(page.end(), body.begin(), body.end());
        uint8_t sum = 0;
        for (size_t i = 0; i < page.size() && i < length; ++i) sum = static_cast<uint8_t>(sum + page[i]);
        bytes.push_back(0xF9);
        bytes.push_back(static_cast<uint8_t>(sum + checksumDelta));
        bytes.push_back(0xFF);
        bytes.push_back(0xFF);
        bytes.insert(bytes.end(), page.begin(), page.end());
        return *this;
    }
    Bytes bytes;
};
