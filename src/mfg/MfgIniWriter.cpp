// Image to commented INI text: loads each page of a region image into the working image
// and prints its fields by walking the schema.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/FileWriter.h"
#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgTexts.h"
#include "src/mfg/MfgUtil.h"

using mfg::Contains;
using mfg::GetLe;
using mfg::GetLe16;
using mfg::TypeWidth;

namespace {

// The separator is a ';' and 71 '~' and brackets every comment block; kBanner uses '#' and opens
// each printed section after a blank line.
const std::string kSeparator = ";" + std::string(71, '~') + "\n";
const std::string kBanner = "\n;" + std::string(71, '#') + "\n";

// Gives lowercase hex, zero-padded to the requested digit count, so Hex(0xA, 4) gives "000a".
// Eight digits of a uint32_t and the terminator fit the buffer.
std::string Hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

// Bytes up to the first zero, as characters.
std::string TextOf(const uint8_t* p, int n) {
    // Stops after n bytes or at the first zero, whichever comes first, so a 20-byte field holding
    // "ABC" and then zeros yields "ABC".
    std::string s;
    for (int i = 0; i < n && p[i]; ++i) s += static_cast<char>(p[i]);
    return s;
}

// A text value as written: the settings reader trims blanks off both ends and takes off
// a pair of matching quotes, so a text it would change goes in a pair of its own.
std::string TextValue(const std::string& text) {
    // An empty text is returned bare. " ab" becomes "\" ab\"". 'x' already in single quotes
    // becomes "\"'x'\"", so the reader strips only the outer pair. "ab" stays as it is.
    if (text.empty()) return text;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    const bool quoted = text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0];
    if (!quoted && !blank(text.front()) && !blank(text.back())) return text;
    return "\"" + text + "\"";
}

// Values of n bytes of elements of width w: "0x.." and a blank each.
std::string HexValues(const uint8_t* p, int n, int w) {
    // Reads each element little-endian and drops a trailing part shorter than w. For example, n=5
    // and w=2 give two values, "0x0102 0x0304 ".
    std::string s;
    for (int i = 0; i + w <= n; i += w) s += "0x" + Hex(GetLe(p + i, w), 2 * w) + " ";
    return s;
}

std::string ToCrLf(const std::string& text) {
    // Turns every '\n' into "\r\n". The reserve leaves room for about one line break per 16
    // characters.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string HeaderBlock(uint8_t version) {
    // Joins the 58 entries of MfgHeaderBlock. Only the first "%02x" in each entry is replaced, by
    // the version as two hex digits.
    std::string s;
    for (int i = 0; i < 58; ++i) {
        std::string t = MfgHeaderBlock[i];
        size_t at = t.find("%02x");
        if (at != std::string::npos) t.replace(at, 4, Hex(version, 2));
        s += t;
    }
    return s;
}

}  // namespace

uint32_t MfgConverter::TakeLowBits(const std::string& type, uint32_t& value, int n) {
    // Masks value to the type's width, then returns the n low bits and shifts them out, so
    // repeated calls walk a container upward from bit 0. A width of 0 counts as 32 bits. Example:
    // type U16, value 0x1234ABCD, n=4. value becomes 0xABCD, 0xD is returned and 0xABC is left. n
    // >= 32 returns everything without a 32-bit shift, and n <= 0 returns 0.
    int width = 8 * TypeWidth(type);
    if (width == 0) width = 32;
    uint32_t widthMask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
    value &= widthMask;
    if (n <= 0) return 0;
    if (n >= 32) {
        uint32_t all = value;
        value = 0;
        return all;
    }
    uint32_t low = value & ((1u << n) - 1);
    value >>= n;
    return low;
}

std::string MfgConverter::ComposeFieldText(const std::string& key, const MfgFieldDesc& d) {
    // The descriptor's own comment block heads the text in every case, even when an early return
    // below prints no value.
    std::string t = kSeparator + d.comment + kSeparator;
    // Bits containers set bits to 8 times their width, while List leaves bits unset, so bits == -1
    // is what marks an element list.
    if (!d.members.empty() && d.bits == -1) {
        // Element list: the records, each field with its own comment block.
        if (!d.address || d.size <= 0) return t;
        const size_t size = static_cast<size_t>(d.size);
        size_t consumed = 0;
        // Records are cut from the flat buffer by walking the members in order, each taking count
        // bytes. The device record, for example, takes 20+1+1+1+1+4 = 28 bytes, so 56 bytes print
        // records <0> and <1>. A member that would run past the end ends the walk, so the rest of
        // a partial record is not printed.
        for (int j = 0; consumed < size; ++j) {
            const size_t start = consumed;
            for (const auto& m : d.members) {
                if (m->count <= 0) continue;
                const size_t count = static_cast<size_t>(m->count);
                if (consumed + count > size) {
                    consumed = size;
                    break;
                }
                const uint8_t* p = d.address + consumed;
                consumed += count;
                // Reserved members still advance consumed, which keeps the later fields of the
                // record aligned.
                if (Contains(m->name, "Reserve")) continue;
                int w = TypeWidth(m->type);
                if (w == 0) {
                    Fail("This case should not occur \n");
                    PlainBox("Unexpected error occured while generating config file\n");
                    continue;
                }
                // Builds keys such as "ElementIdentityHdr<1>.DeviceId".
                std::string k = key + "<" + std::to_string(j) + ">." + m->name;
                std::string v;
                if (w == 1 && Contains(k, "Text") && IsPrintableText(p, m->count))
                    v = TextValue(TextOf(p, m->count));
                else
                    v = HexValues(p, m->count, w);
                t += kSeparator + m->comment + kSeparator + k + "=" + v + "\n";
            }
            // When every member has a count of 0 or less, nothing is consumed, and this check ends
            // what would otherwise be an endless loop.
            if (consumed == start) break;
        }
        return t;
    }
    if (!d.members.empty()) {
        // Bit-field container: from bit 0 up, reserved bit fields skipped.
        const int w = d.bits / 8;
        if (!d.address || (w != 1 && w != 2 && w != 4)) return t;
        uint32_t value = GetLe(d.address, w);
        // Members are listed from the most significant field down, so the reverse walk starts at
        // bit 0. For "Pat.Fan.Bits." with {FaultPattern 4, OkPattern 4}, OkPattern is bits 0-3 and
        // FaultPattern bits 4-7.
        for (auto it = d.members.rbegin(); it != d.members.rend(); ++it) {
            const MfgMemberDesc& m = **it;
            if (Contains(m.name, "Reserve")) {
                // Counts of 32 or more clear value rather than shifting by 32.
                value = m.count >= 32 ? 0 : value >> m.count;
                continue;
            }
            uint32_t v = TakeLowBits(d.type, value, m.count);
            // Bit-container keys end in ".", so this line reads, for example,
            // "Pat.Fan.Bits.OkPattern=0x0d, 4": the value padded to the container width, then the
            // bit count.
            t += key + m.name + "=0x" + Hex(v, 2 * w) + ", " + std::to_string(m.count) + "\n";
        }
        return t;
    }
    const int w = TypeWidth(d.type);
    if (!d.address || w == 0) return t;
    if (Contains(d.type, "*")) {
        // An array whose size is still -1, because LoadPage has not set it, prints an empty value.
        const int size = d.size > 0 ? d.size : 0;
        if (d.type == "U8*" && Contains(key, "Text") && IsPrintableText(d.address, size))
            t += key + "=" + TextValue(TextOf(d.address, size)) + "\n";
        else
            t += key + "=" + HexValues(d.address, size, w) + "\n";
        return t;
    }
    t += key + "=0x" + Hex(GetLe(d.address, w), 2 * w) + "\n";
    return t;
}

void MfgConverter::WriteMfgPageSection(const std::string& section, std::string* out) {
    if (!out) return;
    // The map is ordered by key, so lower_bound on "section." reaches the section's first key, and
    // the loop ends at the first key without that prefix.
    const std::string prefix = section + ".";
    std::vector<std::pair<int, std::string>> texts;
    for (auto it = MfgFieldTable.lower_bound(prefix);
         it != MfgFieldTable.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string key = it->first.substr(prefix.size());
        // Bit-container keys end in ".", which leaves an empty last component, so they are never
        // filtered out here.
        const size_t dot = key.rfind('.');
        const std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
        // Skips the two page-header fields and any field whose last component starts with
        // "Reserve". "Cfg.Gpio8.Bits.Reserved1" is therefore skipped, while
        // "bootRec.ComponentReserved" is kept.
        if (last.compare(0, 7, "Reserve") == 0 || last == "PageId" || last == "PageLength") continue;
        texts.emplace_back(it->second.index, ComposeFieldText(key, it->second));
    }
    // A section with no printable field gets only a separator, with no banner and no "[section]"
    // line.
    if (texts.empty()) {
        *out += kSeparator + "\n";
        return;
    }
    // Map order is alphabetical; sorting on the PageBuilder index restores the order in which the
    // fields were defined.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    *out += kBanner + "[" + section + "]\n\n";
    for (const auto& t : texts) *out += t.second;
    *out += kSeparator + "\n";
}

// The element list of an element page: its descriptor in the table.
static MfgFieldDesc* ElementListOf(MfgFieldMap& table, const char* section) {
    // Returns the first descriptor of the section that has members and bits == -1, or null when
    // the section has none.
    const std::string prefix = std::string(section) + ".";
    for (auto it = table.lower_bound(prefix);
         it != table.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (!it->second.members.empty() && it->second.bits == -1) return &it->second;
    return nullptr;
}

bool MfgConverter::LoadPage(uint16_t pageId, const uint8_t* page, uint16_t length) {
    // Returns false for unknown ids and serial-number pages, and the caller reports that as an
    // invalid page id.
    const MfgPageInfo* info = FindMfgPage(pageId);
    if (!info || info->kind == MfgPageKind::SerialNumber) return false;
    auto take = [&](uint8_t* to, size_t room, size_t from, size_t want) {
        // Copies at most want bytes from page offset from, within the page and the room.
        std::memset(to, 0, room);
        // The whole destination has already been cleared, so any bytes a short page does not
        // supply read as zero.
        if (from >= length) return size_t{0};
        size_t n = std::min({want, room, static_cast<size_t>(length) - from});
        std::memcpy(to, page + from, n);
        return n;
    };
    switch (info->kind) {
    case MfgPageKind::Fixed: {
        size_t room = 0;
        uint8_t* s = MfgImage.PageBytes(pageId, &room);
        take(s, room, 0, room);
        if (pageId == MFG_PAGE_HAL_BOOT_RECORD) {
            // In the HAL_BOOT_RECORD schema, offset 220 is bootRec.BootControl (r + 216).
            // Reversing these four bytes makes GetLe read that field in the opposite byte order.
            std::swap(s[220], s[223]);
            std::swap(s[221], s[222]);
        }
        return true;
    }
    case MfgPageKind::DiagnosticPages:
    case MfgPageKind::ElementTypes: {
        size_t room = 0;
        uint8_t* s = MfgImage.PageBytes(pageId, &room);
        // The first five bytes are the page header plus the count byte at offset 4.
        take(s, room, 0, 5);
        size_t m = s[4];
        // On a diagnostic page, m grows until the count byte plus m is a multiple of 4. A count of
        // 6 becomes 7, since 1 + 7 = 8.
        if (info->kind == MfgPageKind::DiagnosticPages)
            while ((m + 1) % 4 != 0) ++m;   // the page's padding bytes are shown too
        // Bounded by the room for 43 codes and by the page itself.
        size_t n = take(s + 5, room - 5, 5, std::min<size_t>(m, MFG_MAX_CODES));
        const char* key = info->kind == MfgPageKind::DiagnosticPages
                              ? "SUPPORTED_DIAGNOSTIC_PAGES.PageCodes"
                              : "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE.Info.ElementTypes";
        auto it = MfgFieldTable.find(key);
        // Sets the array descriptor's size to the bytes actually copied, so the printed value
        // covers only those codes.
        if (it != MfgFieldTable.end()) it->second.size = static_cast<int>(n);
        return true;
    }
    case MfgPageKind::Element: {
        MfgElementPage* e = MfgImage.ElementPage(pageId);
        // Byte 5 of the fixed part is ElementTypeInfo.NumberOfElements in the schema.
        take(e->Fixed, sizeof e->Fixed, 0, sizeof e->Fixed);
        // n records as the page says, as far as the page holds them.
        size_t n = e->Fixed[5];
        // Example: with recordSize 28 and 60 bytes after the fixed part, held is 2, so a count
        // byte of 3 is cut to 2.
        size_t held = length > MFG_ELEMENT_FIXED_SIZE ? (length - MFG_ELEMENT_FIXED_SIZE) / info->recordSize : 0;
        n = std::min(n, held);
        e->Records.assign(page + MFG_ELEMENT_FIXED_SIZE,
                          page + MFG_ELEMENT_FIXED_SIZE + n * info->recordSize);
        if (MfgFieldDesc* list = ElementListOf(MfgFieldTable, info->section)) {
            // The descriptor now points into Records and stays valid only until Records changes;
            // ResetElementDescriptor detaches it again.
            list->address = e->Records.empty() ? nullptr : e->Records.data();
            list->size = static_cast<int>(e->Records.size());
        }
        return true;
    }
    default:
        return false;
    }
}

void MfgConverter::ResetElementDescriptor(uint16_t pageId) {
    const MfgPageInfo* info = FindMfgPage(pageId);
    MfgElementPage* e = MfgImage.ElementPage(pageId);
    if (!info || !e) return;
    // Swapping with an empty vector frees the storage itself, not just the contents.
    std::vector<uint8_t>().swap(e->Records);
    if (MfgFieldDesc* list = ElementListOf(MfgFieldTable, info->section)) {
        // Restores the values List gives a descriptor, so no stale pointer is printed for a later
        // page.
        list->address = nullptr;
        list->size = -1;
    }
}

int MfgConverter::ConvertMfgImageToText(const std::string& imagePath, const std::string& textPath) {
    lastFailure_.clear();
    std::FILE* f = std::fopen(imagePath.c_str(), "rb");
    if (!f) {
        // errno is read at once, before any later call can change it.
        const char* reason = std::strerror(errno);
        Fail(mfg::Format("Could not open file %s\n", imagePath.c_str()));
        std::fprintf(stderr, "Open failed on input file: %s\n", reason);
        PlainBox("Failed to open input Image binary file\n");
        return -1;
    }
    plat::FileWriter out;
    if (!out.Open(textPath)) {
        const char* reason = std::strerror(errno);
        Fail("Could not open output text file to write\n");
        std::fprintf(stderr, "Open file failed on putput file, reason : %s\n", reason);
        PlainBox("Failed to open/create output text configuration file\n");
        std::fclose(f);
        return -1;
    }

    // rc stays 1 on success and becomes -1 on any format error. In both cases the text built so
    // far is still written below.
    int rc = 1;
    std::string text;
    mfg::ImageReader in(f);
    uint8_t header[MFG_REGION_HEADER_SIZE];
    // Byte 0 must be the region signature and byte 2 the region kind. Byte 1 is printed as the
    // version in the header block.
    if (in.Read(header, sizeof header) != sizeof header || header[0] != MFG_REGION_SIGNATURE) {
        Fail("Invalid Region\n");
        rc = -1;
    } else if (header[2] != MFG_REGION_KIND) {
        Fail("This is not a manufacturing region configuration file \n");
        rc = -1;
    } else {
        std::memcpy(MfgImage.RegionHeader, header, sizeof header);
        MfgImage.ClearPages();
        text += HeaderBlock(header[1]);
        WriteMfgPageSection("HAL_STORE_REGION_HEADER", &text);
        std::vector<uint8_t> page;
        for (;;) {
            if (in.RestIsErased()) break;   // the erased rest of an uploaded region
            uint8_t rec[MFG_STORE_HEADER_SIZE + MFG_PAGE_HEADER_SIZE];
            size_t got = in.Read(rec, sizeof rec);
            if (got == 0) break;
            // Length and id are little-endian at bytes 4 and 6 of the combined store and page
            // header. Rejecting a length below the page-header size also keeps rest from wrapping.
            const uint16_t length = GetLe16(rec + 4);
            if (got < sizeof rec || rec[0] != MFG_PAGE_SIGNATURE || length < MFG_PAGE_HEADER_SIZE) {
                Fail("Invalid Page\n");
                rc = -1;
                break;
            }
            // The page buffer holds the page header taken from the record, followed by the rest of
            // the page read from the image.
            page.assign(length, 0);
            std::memcpy(page.data(), rec + MFG_STORE_HEADER_SIZE, MFG_PAGE_HEADER_SIZE);
            const size_t rest = length - MFG_PAGE_HEADER_SIZE;
            if (in.Read(page.data() + MFG_PAGE_HEADER_SIZE, rest) != rest) {
                Fail("Invalid Page\n");
                rc = -1;
                break;
            }
            const uint16_t pageId = GetLe16(rec + 6);
            // Each page is loaded, then its section is printed from the image as it stands, and
            // then its element records are dropped.
            if (!LoadPage(pageId, page.data(), length)) {
                Fail(MfgPageIdInvalid);
                rc = -1;
                break;
            }
            // LoadPage returns true only when FindMfgPage found the page, so this lookup yields an
            // entry.
            WriteMfgPageSection(FindMfgPage(pageId)->section, &text);
            ResetElementDescriptor(pageId);
        }
    }
    std::fclose(f);

    // Reached after a format error too, so partial text is still committed in CRLF form.
    const std::string bytes = ToCrLf(text);
    if (!out.Commit(bytes.data(), bytes.size())) {
        const char* reason = std::strerror(errno);
        Fail("Could not open output text file to write\n");
        std::fprintf(stderr, "Open file failed on putput file, reason : %s\n", reason);
        PlainBox("Failed to open/create output text configuration file\n");
        return -1;
    }
    // Returns 1 when every page converted and -1 when reading failed even though the text was
    // written.
    return rc;
}
