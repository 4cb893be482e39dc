// Commented INI text to image: fills the working image from the text through the
// private-profile calls (on one reading of the file), walking the schema, then has the
// image writer write the file.
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/Profile.h"
#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgUtil.h"

using mfg::Contains;
using mfg::IsArrayType;
using mfg::IsScalarType;
using mfg::PutLe;
using mfg::TypeWidth;

namespace {

constexpr uint32_t kValueBuffer = 500;

// The whole value, however long: a value that fills the buffer is read again into one
// twice the size.
std::string Lookup(const std::string& section, const std::string& key, const plat::ProfileSnapshot& text) {
    char first[kValueBuffer];
    uint32_t n = text.GetString(section.c_str(), key.c_str(), "", first, kValueBuffer);
    if (n + 1 < kValueBuffer) return std::string(first, n);
    std::vector<char> buf(kValueBuffer);
    while (n + 1 >= buf.size() && buf.size() < (1u << 31)) {
        buf.resize(buf.size() * 2);
        n = text.GetString(section.c_str(), key.c_str(), "", buf.data(), static_cast<uint32_t>(buf.size()));
    }
    return std::string(buf.data(), n);
}

uint32_t Number(const std::string& text) {
    uint32_t v = 0;
    ParseMfgHex(text.c_str(), &v);
    return v;
}

// How many entries a page's count field may give, and what they are: the codes of a
// code list, the records of an element page; 0 for any other field.
int CountRoom(const std::string& section, const std::string& base, const char** unit) {
    const MfgPageInfo* info = FindMfgPageBySection(section);
    if (!info) return 0;
    *unit = "codes";
    switch (info->kind) {
    case MfgPageKind::DiagnosticPages: return base == "Info.NumberOfPages" ? MFG_MAX_CODES : 0;
    case MfgPageKind::ElementTypes: return base == "Info.NumberOfElementTypes" ? MFG_MAX_CODES : 0;
    case MfgPageKind::Element:
        *unit = "elements";
        return base == "ElementTypeInfo.NumberOfElements" ? MFG_MAX_ELEMENTS : 0;
    default: return 0;
    }
}

// True when the hex number at the start of text (read as ParseMfgHex reads it, but never
// wrapped to a width) is above room; written is then the number as the text has it.
bool CountAbove(const std::string& text, int room, std::string* written) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    uint64_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        const char c = *p;
        if (v <= static_cast<uint64_t>(room)) v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (v <= static_cast<uint64_t>(room)) return false;
    written->assign(start, p);
    return true;
}

// The token [b, e) as a number of width bytes: an optional 0x, then hex digits only, and
// a value the element holds.
bool TokenNumber(const char* b, const char* e, int width, uint32_t* value) {
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) b += 2;
    if (b == e) return false;
    const uint64_t max = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint64_t v = 0;
    for (; b < e; ++b) {
        const char c = *b;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (v > max) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Fills bytes of an array field of type from a value: characters under the text rule,
// else one blank- or tab-separated token per element; elements without a token are 0,
// tokens past the last element are not stored. False when a token is not a number its
// element holds.
bool FillArray(uint8_t* p, size_t bytes, int width, bool textRule, const std::string& value) {
    std::memset(p, 0, bytes);
    if (width == 1 && textRule && value.size() <= bytes) {
        std::memcpy(p, value.data(), value.size());
        return true;
    }
    const size_t elements = bytes / width;
    size_t i = 0;
    size_t at = 0;
    for (;;) {
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
        if (at >= value.size()) return true;
        size_t end = at;
        while (end < value.size() && value[end] != ' ' && value[end] != '\t') ++end;
        uint32_t v = 0;
        if (!TokenNumber(value.data() + at, value.data() + end, width, &v)) return false;
        if (i < elements) PutLe(p + i * width, width, v);
        ++i;
        at = end;
    }
}

struct RecordType {
    const char* type;
    uint16_t pageId;
    int size;
};
const RecordType kRecordTypes[] = {
    {"ELEMENT_IDENTITY_DEVICE*", MFG_PAGE_DEVICE, 28},
    {"POWER_SUPPLY_IDENTITY*", MFG_PAGE_POWER_SUPPLY, 64},
    {"COOLING_IDENTITY*", MFG_PAGE_COOLING, 68},
    {"TEMP_SENSOR_IDENTITY*", MFG_PAGE_TEMP_SENSOR, 44},
    {"ELEMENT_IDENTITY_ENCLOSURE*", MFG_PAGE_ENCLOSURE, 28},
    {"ELEMENT_IDENTITY_AUDIBLE_ALARM*", MFG_PAGE_AUDIBLE_ALARM, 24},
    {"ELEMENT_IDENTITY_ARRAY_DEVICE*", MFG_PAGE_ARRAY_DEVICE, 28},
};

}  // namespace

void MfgConverter::ReadSectionNames(const plat::ProfileSnapshot& text) {
    SectionNames.clear();
    std::vector<char> buf(4096);
    for (;;) {
        uint32_t n = text.GetSectionNames(buf.data(), static_cast<uint32_t>(buf.size()));
        if (n + 2 < buf.size() || buf.size() >= (64u << 20)) {
            size_t end = n < buf.size() ? n : buf.size() - 1;
            buf[end] = '\0';
            for (size_t i = 0; i < end;) {
                size_t len = std::strlen(buf.data() + i);
                if (len) SectionNames.emplace(buf.data() + i, len);
                i += len + 1;
            }
            return;
        }
        buf.assign(buf.size() * 2, '\0');   // the complete list, however long
    }
}

int MfgConverter::ParseField(const std::string& key, const MfgFieldDesc& d, const plat::ProfileSnapshot& text) {
    auto corrupt = [this](int n, const char* out) {
        Fail(out);
        PlainBox("Input Configuration Ini file is corrupt_" + std::to_string(n) + ".\nParsing Error.\n");
        return -1;
    };
    const size_t dot = key.find('.');
    const std::string section = key.substr(0, dot);
    const std::string base = dot == std::string::npos ? std::string() : key.substr(dot + 1);
    // An array value that is neither a text of its field nor numbers of its elements.
    auto refuse = [&](const std::string& name, size_t bytes, int width, bool textRule, const std::string& value) {
        const std::string what = width == 1 && textRule
                                     ? mfg::Format("more than %zu characters and not a list of 8-bit numbers", bytes)
                                     : mfg::Format("not a list of %d-bit numbers", 8 * width);
        Fail(mfg::Format("%s: %s %s is %s; the image was not written\n", section.c_str(), name.c_str(),
                         value.c_str(), what.c_str()));
        return -1;
    };

    if (!d.members.empty() && d.bits == -1) {
        // Element list.
        const RecordType* rt = nullptr;
        for (const RecordType& r : kRecordTypes)
            if (d.type == r.type) rt = &r;
        const bool phy = d.type == "HAL_PHY_CONNECTOR_INFO*";
        if (!rt && !phy) return corrupt(4, "Parsing Error\n");
        const int recordSize = phy ? 4 : rt->size;
        const int maxRecords = phy ? MFG_PHY_CONNECTORS : MFG_MAX_ELEMENTS;

        // The record count: the first record whose probe field has no value.
        const MfgMemberDesc* probe = nullptr;
        for (size_t i = 1; i < d.members.size() && !probe; ++i)
            if (!Contains(d.members[i]->name, "Reserve")) probe = d.members[i].get();
        int n = 0;
        while (probe && n < maxRecords &&
               !Lookup(section, base + "<" + std::to_string(n) + ">." + probe->name, text).empty())
            ++n;

        uint8_t* records = nullptr;
        if (phy) {
            if (!d.address) return 0;
            records = d.address;
        } else {
            MfgElementPage* e = MfgImage.ElementPage(rt->pageId);
            e->Records.assign(static_cast<size_t>(n) * recordSize, 0);
            records = e->Records.data();
        }
        for (int j = 0; j < n; ++j) {
            uint8_t* rec = records + static_cast<size_t>(j) * recordSize;
            int offset = 0;
            for (const auto& m : d.members) {
                if (m->count <= 0) continue;
                if (offset + m->count > recordSize) break;   // never past the record
                uint8_t* p = rec + offset;
                offset += m->count;
                const bool isArray = Contains(m->type, "*");
                if (Contains(m->name, "Reserve")) {
                    if (!IsScalarType(m->type) && !IsArrayType(m->type)) return corrupt(5, "Parsing Error\n");
                    std::memset(p, 0, m->count);
                    continue;
                }
                if (isArray && !IsArrayType(m->type)) return corrupt(6, "Parsing Error\n");
                if (!isArray && !IsScalarType(m->type)) return corrupt(7, "Parsing Error\n");
                const std::string k = base + "<" + std::to_string(j) + ">." + m->name;
                const std::string value = Lookup(section, k, text);
                const int w = TypeWidth(m->type);
                if (isArray) {
                    const bool textRule = Contains(k, "Text");
                    if (!FillArray(p, m->count, w, textRule, value)) return refuse(k, m->count, w, textRule, value);
                } else {
                    std::memset(p, 0, m->count);
                    PutLe(p, w <= m->count ? w : 1, Number(value));
                }
            }
        }
        return 0;
    }

    if (!d.members.empty()) {
        // Bit-field container: most significant bit field first, values ORed unmasked.
        if (!IsScalarType(d.type)) return corrupt(3, "parse error\n");
        uint32_t value = 0;
        for (const auto& m : d.members) {
            const bool reserved = Contains(m->name, "Reserve");
            if (!IsScalarType(m->type)) return corrupt(reserved ? 1 : 2, "parse error\n");
            value = m->count >= 32 ? 0 : value << m->count;
            if (!reserved) value |= Number(Lookup(section, base + m->name, text));
        }
        if (d.address) PutLe(d.address, TypeWidth(d.type), value);
        return 0;
    }

    if (Contains(d.type, "*")) {
        if (!IsArrayType(d.type)) return corrupt(8, "Parsing Error\n");
        const int w = TypeWidth(d.type);
        const bool variable = key == "SUPPORTED_DIAGNOSTIC_PAGES.PageCodes" ||
                              key == "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE.Info.ElementTypes";
        const int bytes = variable ? MFG_MAX_CODES : (d.size > 0 ? d.size / w * w : 0);
        if (d.address && bytes > 0) {
            const bool textRule = Contains(base, "Text");
            const std::string value = Lookup(section, base, text);
            if (!FillArray(d.address, bytes, w, textRule, value)) return refuse(base, bytes, w, textRule, value);
        }
        return 0;
    }

    if (!IsScalarType(d.type)) return corrupt(9, "Parsing Error\n");
    if (!d.address) return 0;
    const std::string value = Lookup(section, base, text);
    // A count above its page's room is cut to it before it is stored in its width.
    const char* unit = "";
    const int room = CountRoom(section, base, &unit);
    std::string written;
    if (room > 0 && CountAbove(value, room, &written)) {
        Note(mfg::Format("%s: %s %s is more than the page holds; the list was cut to %d %s\n", section.c_str(),
                         base.c_str(), written.c_str(), room, unit));
        PutLe(d.address, TypeWidth(d.type), static_cast<uint32_t>(room));
        return 0;
    }
    PutLe(d.address, TypeWidth(d.type), Number(value));
    return 0;
}

int MfgConverter::ParseMfgIni(const std::string& textPath, const std::string& imagePath) {
    lastFailure_.clear();
    notes_.clear();
    // Every parse starts from a zeroed image: nothing of an earlier conversion stays.
    MfgImage.ClearPages();
    const plat::ProfileSnapshot text(textPath.c_str());
    ReadSectionNames(text);
    uint32_t version = 0;
    if (ParseMfgHex(Lookup("VERSION", "version", text).c_str(), &version))
        MfgImage.RegionHeader[1] = static_cast<uint8_t>(version);
    for (const auto& [key, desc] : MfgFieldTable) {
        if (ParseField(key, desc, text) != 0) {
            MfgImage.FreeRecordArrays();
            return -1;
        }
    }
    // The writer starts its own notes: the parser's stay in front of them.
    const std::string parsed = notes_;
    const int rc = WriteMfgImageFile(imagePath);
    notes_ = parsed + notes_;
    return rc;
}
