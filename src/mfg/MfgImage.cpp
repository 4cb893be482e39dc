// The stored form of the manufacturing region: page table, working image, page names,
// the image writer and the image validator.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/FileWriter.h"
#include "src/device/BootRecord.h"
#include "src/device/cmnUtil.h"
#include "src/device/kalvexCore.h"
#include "src/mfg/MfgBytes.h"
#include "src/mfg/MfgConverter.h"
#include "src/mfg/MfgUtil.h"

using mfg::GetLe16;
using mfg::PutLe16;

namespace {

using K = MfgPageKind;

// One row per page: id, INI section, name suffix, whether the SES or HAL prefix names it, kind,
// the room of its structure in bytes, and the size of one record for element pages. A null section
// keeps a row out of FindMfgPageBySection. A null suffix leaves the page without a display name.
// The serial-number row has neither and a zero length, so FindMfgPage knows it but it is never
// written.
const MfgPageInfo kPages[] = {
    {MFG_PAGE_POLLING_INTERVAL, "MFG_CFG_PAGE_POLLING_INTERVAL", "Polling Interval", true, K::Fixed, 8, 0},
    {MFG_PAGE_GPIO_CFG, "MFG_CFG_PAGE_GPIO_CFG", "GPIO Config", true, K::Fixed, 84, 0},
    {MFG_PAGE_PATTERN, "MFG_CFG_PAGE_PATTERN", "Pattern Page", true, K::Fixed, 28, 0},
    {MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, "SUPPORTED_DIAGNOSTIC_PAGES", "Diagnostic Page", true,
     K::DiagnosticPages, MFG_CODE_PAGE_ROOM, 0},
    {MFG_PAGE_SUPPORTED_ELE_TYPE, "MFG_CFG_PAGE_SUPPORTED_ELE_TYPE", "Supported Element Types", true,
     K::ElementTypes, MFG_CODE_PAGE_ROOM, 0},
    {MFG_PAGE_DEVICE, "MFG_CFG_PAGE_DEVICE", "Device Page", true, K::Element, 32, 28},
    {MFG_PAGE_POWER_SUPPLY, "MFG_CFG_PAGE_POWER_SUPPLY", "Power Supply Page", true, K::Element, 32, 64},
    {MFG_PAGE_COOLING, "MFG_CFG_PAGE_COOLING", "Cooling Page", true, K::Element, 32, 68},
    {MFG_PAGE_TEMP_SENSOR, "MFG_CFG_PAGE_TEMP_SENSOR", "Temperature Sensor Page", true, K::Element, 32, 44},
    {MFG_PAGE_AUDIBLE_ALARM, "MFG_CFG_PAGE_AUDIBLE_ALARM", "Alarm Page", true, K::Element, 32, 24},
    {MFG_PAGE_ENCLOSURE, "MFG_CFG_PAGE_ENCLOSURE", "Enclosure Page", true, K::Element, 32, 28},
    {MFG_PAGE_ARRAY_DEVICE, "MFG_CFG_PAGE_ARRAY_DEVICE", "Array Device Page", true, K::Element, 32, 28},
    {MFG_PAGE_SGPIO_CFG, "MFG_CFG_PAGE_SGPIO_CFG", nullptr, true, K::Fixed, 12, 0},
    {MFG_PAGE_SGPIO_PATTERN, "MFG_CFG_PAGE_SGPIO_PATTERN", nullptr, true, K::Fixed, 12, 0},
    {MFG_PAGE_HAL_BOOT_RECORD, "HAL_BOOT_RECORD", "Boot Record Page", false, K::Fixed, 224, 0},
    {MFG_PAGE_ISTWI_CHANNEL_0, "ISTWI_CHANNEL_0", "ISTWI Channel 0 Page", false, K::Fixed, 44, 0},
    {MFG_PAGE_ISTWI_CHANNEL_1, "ISTWI_CHANNEL_1", "ISTWI Channel 1 Page", false, K::Fixed, 44, 0},
    {MFG_PAGE_ISTWI_CHANNEL_SEP, "ISTWI_CHANNEL_SEP", "ISTWI Channel SEP Page", false, K::Fixed, 44, 0},
    {MFG_PAGE_INQUIRY_DATA, "INQUIRY_DATA", "Inquiry Data Page", false, K::Fixed, 12, 0},
    {MFG_PAGE_MEM_CONTROL, "MEM_CONTROL", "Memory Control Register Page", false, K::Fixed, 20, 0},
    {MFG_PAGE_WATCHDOG_TIMER, "WATCHDOG_TIMER", "Watchdog Timer Page", false, K::Fixed, 12, 0},
    {MFG_PAGE_HAL_SCSI_COMMAND_CONTROL, "HAL_SCSI_COMMAND_CONTROL", "SCSI Command Control Page", false,
     K::Fixed, 8, 0},
    {MFG_PAGE_HAL_PHY_CONNECTOR_INFO, "HAL_PHY_CONNECTOR_INFO", "PHY Connector Info Page", false,
     K::Fixed, 148, 0},
    {MFG_PAGE_SERIAL_NUMBER, nullptr, nullptr, false, K::SerialNumber, 0, 0},
};

// The count byte of a code list or element page and how many entries the page's length
// holds; false for other pages and for pages too short to hold the count.
bool PageCount(uint16_t pageId, const std::vector<uint8_t>& page, int* count, int* holds) {
    // Unknown ids and fixed pages give false, so the validator checks counts only on code lists
    // and element pages.
    const MfgPageInfo* info = FindMfgPage(pageId);
    if (!info) return false;
    // Code lists keep the count in byte 4 and one code per byte from byte 5. A 12-byte page holds
    // 7 codes, so a count of 9 is over.
    if (info->kind == K::DiagnosticPages || info->kind == K::ElementTypes) {
        if (page.size() < 5) return false;
        *count = page[4];
        *holds = static_cast<int>(page.size()) - 5;
        return true;
    }
    // Element pages keep the record count in byte 5 and whole records after the fixed part. A page
    // of MFG_ELEMENT_FIXED_SIZE + 60 bytes with 28-byte records holds 2, and the leftover 4 bytes
    // count for nothing.
    if (info->kind == K::Element && info->recordSize && page.size() >= MFG_ELEMENT_FIXED_SIZE) {
        *count = page[5];
        *holds = static_cast<int>((page.size() - MFG_ELEMENT_FIXED_SIZE) / info->recordSize);
        return true;
    }
    return false;
}

// InitMfgPageNames joins one of these to a row's name suffix, chosen by the row's ses flag.
constexpr const char* kSesPrefix = "SES MFG Configuration Page ";
constexpr const char* kHalPrefix = "HAL MFG Configuration Page ";
constexpr const char* kNoMemory =
    "Not enough memory available for the operation to proceed.\nPlease check your system memory status\n";

}  // namespace

// Logged by ValidateMfgImage when a page id has no row in the table.
const char* const MfgPageIdInvalid = "Page Id invalid, check the value \n";

// The order in which pages are laid down in the image file, and the set of pages whose ids and
// lengths the writer stamps. It holds every table row except the serial-number page, each once,
// with the SGPIO pages moved up behind the GPIO page.
const uint16_t MfgWriteOrder[23] = {
    MFG_PAGE_POLLING_INTERVAL, MFG_PAGE_GPIO_CFG, MFG_PAGE_SGPIO_CFG, MFG_PAGE_SGPIO_PATTERN,
    MFG_PAGE_PATTERN, MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, MFG_PAGE_SUPPORTED_ELE_TYPE,
    MFG_PAGE_POWER_SUPPLY, MFG_PAGE_AUDIBLE_ALARM, MFG_PAGE_ENCLOSURE, MFG_PAGE_DEVICE,
    MFG_PAGE_ARRAY_DEVICE, MFG_PAGE_TEMP_SENSOR, MFG_PAGE_COOLING, MFG_PAGE_HAL_BOOT_RECORD,
    MFG_PAGE_ISTWI_CHANNEL_0, MFG_PAGE_ISTWI_CHANNEL_1, MFG_PAGE_ISTWI_CHANNEL_SEP,
    MFG_PAGE_INQUIRY_DATA, MFG_PAGE_MEM_CONTROL, MFG_PAGE_WATCHDOG_TIMER,
    MFG_PAGE_HAL_SCSI_COMMAND_CONTROL, MFG_PAGE_HAL_PHY_CONNECTOR_INFO,
};

// Linear search of the table; callers take the nullptr for a missing id as an unknown page.
const MfgPageInfo* FindMfgPage(uint16_t pageId) {
    for (const MfgPageInfo& p : kPages)
        if (p.id == pageId) return &p;
    return nullptr;
}

// Exact, case-sensitive match on the section; rows with a null section never match.
const MfgPageInfo* FindMfgPageBySection(const std::string& section) {
    for (const MfgPageInfo& p : kPages)
        if (p.section && section == p.section) return &p;
    return nullptr;
}

// ---- working image ----

uint8_t* MfgWorkImage::PageBytes(uint16_t pageId, size_t* size) {
    // Ids without a byte array fall through to default and return nullptr with size 0, so callers
    // try ElementPage next. These are the element pages and the serial-number page.
    uint8_t* p = nullptr;
    size_t n = 0;
    switch (pageId) {
// sizeof is taken of the member expression itself, so n is the member's full storage.
#define MFG_PAGE_CASE(id, member) \
    case id: p = member; n = sizeof member; break;
    MFG_PAGE_CASE(MFG_PAGE_POLLING_INTERVAL, PollingInterval)
    MFG_PAGE_CASE(MFG_PAGE_GPIO_CFG, GpioCfg)
    MFG_PAGE_CASE(MFG_PAGE_PATTERN, Pattern)
    MFG_PAGE_CASE(MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES, DiagnosticPages)
    MFG_PAGE_CASE(MFG_PAGE_SUPPORTED_ELE_TYPE, SupportedEleType)
    MFG_PAGE_CASE(MFG_PAGE_SGPIO_CFG, SgpioCfg)
    MFG_PAGE_CASE(MFG_PAGE_SGPIO_PATTERN, SgpioPattern)
    MFG_PAGE_CASE(MFG_PAGE_HAL_BOOT_RECORD, BootRecord)
    MFG_PAGE_CASE(MFG_PAGE_ISTWI_CHANNEL_0, IstwiChannel0)
    MFG_PAGE_CASE(MFG_PAGE_ISTWI_CHANNEL_1, IstwiChannel1)
    MFG_PAGE_CASE(MFG_PAGE_ISTWI_CHANNEL_SEP, IstwiChannelSep)
    MFG_PAGE_CASE(MFG_PAGE_INQUIRY_DATA, InquiryData)
    MFG_PAGE_CASE(MFG_PAGE_MEM_CONTROL, MemControl)
    MFG_PAGE_CASE(MFG_PAGE_WATCHDOG_TIMER, WatchdogTimer)
    MFG_PAGE_CASE(MFG_PAGE_HAL_SCSI_COMMAND_CONTROL, ScsiCommandControl)
    MFG_PAGE_CASE(MFG_PAGE_HAL_PHY_CONNECTOR_INFO, PhyConnectorInfo)
#undef MFG_PAGE_CASE
    default: break;
    }
    // size may be null for callers that only want the pointer.
    if (size) *size = n;
    return p;
}

// Element pages are kept apart: a fixed part plus a Records vector sized to the parsed record
// count.
MfgElementPage* MfgWorkImage::ElementPage(uint16_t pageId) {
    switch (pageId) {
    case MFG_PAGE_DEVICE: return &Device;
    case MFG_PAGE_POWER_SUPPLY: return &PowerSupply;
    case MFG_PAGE_COOLING: return &Cooling;
    case MFG_PAGE_TEMP_SENSOR: return &TempSensor;
    case MFG_PAGE_AUDIBLE_ALARM: return &AudibleAlarm;
    case MFG_PAGE_ENCLOSURE: return &Enclosure;
    case MFG_PAGE_ARRAY_DEVICE: return &ArrayDevice;
    default: return nullptr;
    }
}

// Swapping with an empty vector releases the storage, which clear() would keep.
void MfgWorkImage::FreeRecordArrays() {
    for (MfgElementPage* e : {&Device, &PowerSupply, &Cooling, &TempSensor, &Enclosure,
                              &AudibleAlarm, &ArrayDevice})
        std::vector<uint8_t>().swap(e->Records);
}

// Zeroes every fixed page and every element fixed part, then drops the records; RegionHeader is
// left as it is.
void MfgWorkImage::ClearPages() {
    for (const MfgPageInfo& info : kPages) {
        size_t n = 0;
        if (uint8_t* p = PageBytes(info.id, &n)) std::memset(p, 0, n);
        if (MfgElementPage* e = ElementPage(info.id)) std::memset(e->Fixed, 0, sizeof e->Fixed);
    }
    FreeRecordArrays();
}

// ---- small free functions ----

bool IsPrintableText(const uint8_t* bytes, int length) {
    // A null pointer or a length of zero or less is not text.
    if (!bytes || length <= 0) return false;
    // Zero bytes pass as padding; any other byte must be printable ASCII, so "AB\0\0" passes and a
    // tab fails.
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0 && (bytes[i] < 32 || bytes[i] > 126)) return false;
    return true;
}

// Reads hex from the start of text after blanks and tabs, ignoring what follows: " 1F zz" gives
// 0x1F. It returns false, with value 0, when no digit is read.
bool ParseMfgHex(const char* text, uint32_t* value) {
    uint32_t v = 0;
    bool any = false;
    if (text) {
        const char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        // The 0x prefix is skipped only before a hex digit. So "0x" alone reads its 0 and returns
        // true with value 0.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
            p += 2;
        // With nine digits, "123456789" shifts the first digit out and leaves 0x23456789.
        for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
            char c = *p;
            // OR-ing 0x20 lowercases A-F before the letter offset is applied.
            uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = (v << 4) | d;   // keeps the low 32 bits of a wider number
            any = true;
        }
    }
    if (value) *value = v;
    return any;
}

// Splits a wildcard string at '|' into description and pattern fields; an even field count is
// returned unchanged. With an odd count, pattern-like fields that follow a pair join that pair's
// pattern list: "Ini (*.ini)|*.ini|*.txt" becomes "Ini (*.ini)|*.ini;*.txt".
std::string MendWildcard(const std::string& wildcard) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t bar = wildcard.find('|', start);
        f.push_back(wildcard.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (f.size() % 2 == 0) return wildcard;
    // A pattern has a '*' but no blank or '(', so a description such as "Ini (*.ini)" is not taken
    // for one.
    auto isPattern = [](const std::string& s) {
        return s.find('*') != std::string::npos && s.find(' ') == std::string::npos &&
               s.find('(') == std::string::npos;
    };
    std::string out;
    size_t i = 0;
    while (i + 1 < f.size()) {
        std::string desc = f[i];
        std::string pat = f[i + 1];
        i += 2;
        // A pattern with no description of its own joins the pattern before it.
        while (i < f.size() && isPattern(f[i])) {
            // A pattern already in the ';' list is not added again, so "*.ini" after "*.ini"
            // leaves the list as it is.
            bool known = false;
            size_t s = 0;
            while (s <= pat.size()) {
                size_t e = pat.find(';', s);
                if (pat.substr(s, e == std::string::npos ? std::string::npos : e - s) == f[i]) known = true;
                if (e == std::string::npos) break;
                s = e + 1;
            }
            if (!known) pat += ";" + f[i];
            ++i;
        }
        if (!out.empty()) out += "|";
        out += desc + "|" + pat;
    }
    return out;
}

// ---- the converter ----

MfgConverter::MfgConverter(kx::UserInterface* ui, LogSink log) : ui_(ui), log_(std::move(log)) {
    // The region header is built once here, before any parse; ParseMfgIni later replaces only its
    // version byte.
    InitMfgRegionHeader();
    InitMfgFieldTable();
    InitMfgPageNames();
}

// Compares character by character after tolower, and on an equal prefix the shorter string sorts
// first. So "abc" comes before "ABCD", while "Abc" and "aBC" are equivalent keys.
bool MfgConverter::CaseBlindLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// Printed at once and also kept in lastFailure_, which ParseMfgIni clears at the start of each
// parse.
void MfgConverter::Fail(const std::string& stdoutText) {
    std::fputs(stdoutText.c_str(), stdout);
    std::fflush(stdout);
    lastFailure_ += stdoutText;
}

// Works like Fail but keeps the text in notes_, which WriteMfgImageFile clears on each write.
void MfgConverter::Note(const std::string& stdoutText) {
    std::fputs(stdoutText.c_str(), stdout);
    std::fflush(stdout);
    notes_ += stdoutText;
}

void MfgConverter::PlainBox(const std::string& text, kx::BoxIcon icon) {
    // Without a user interface no box is shown.
    if (!ui_) return;
    kx::BoxRequest r;
    r.caption = "Message";
    r.text = text;
    r.buttons = kx::BoxButtons::Ok;
    r.icon = icon;
    r.centre = true;
    r.hasParent = false;
    ui_->ShowBox(r);
}

void MfgConverter::Log(int kind, const std::string& text) {
    // An empty sink drops the message.
    if (log_) log_(kind, text);
}

void MfgConverter::InitMfgPageNames() {
    // Rows without a name suffix, the SGPIO and serial-number pages, get no entry and later show
    // an empty name.
    for (const MfgPageInfo& p : kPages)
        if (p.nameSuffix) MfgPageNames[p.id] = std::string(p.ses ? kSesPrefix : kHalPrefix) + p.nameSuffix;
}

void MfgConverter::GetMfgPageName(uint16_t pageId, std::string& name) const {
    auto it = MfgPageNames.find(pageId);
    // An unknown id gives an empty name rather than a failure, so the validator's messages still
    // print.
    name = it == MfgPageNames.end() ? std::string() : it->second;
}

void MfgConverter::InitMfgRegionHeader() {
    // ValidateMfgImage checks bytes 0 and 2. Byte 1 is the page version it logs, which ParseMfgIni
    // overwrites from a VERSION section.
    static const uint8_t header[MFG_REGION_HEADER_SIZE] = {
        MFG_REGION_SIGNATURE, MFG_DEFAULT_PAGE_VERSION, MFG_REGION_KIND, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    std::memcpy(MfgImage.RegionHeader, header, sizeof header);
}

void MfgConverter::SetMfgPageIds() {
    // Bytes 2-3 of each page header carry its id, little-endian; bytes 0-1 are left to
    // SetMfgPageLengths.
    for (uint16_t id : MfgWriteOrder) {
        if (uint8_t* p = MfgImage.PageBytes(id, nullptr)) PutLe16(p + 2, id);
        else if (MfgElementPage* e = MfgImage.ElementPage(id)) PutLe16(e->Fixed + 2, id);
    }
}

void MfgConverter::SetMfgPageLengths() {
    for (uint16_t id : MfgWriteOrder) {
        // Every id in the write order has a table row, so info is never null here.
        const MfgPageInfo* info = FindMfgPage(id);
        if (MfgElementPage* e = MfgImage.ElementPage(id)) {
            // An element page's length follows its count byte, not the Records vector: 3 device
            // records of 28 bytes give MFG_ELEMENT_FIXED_SIZE + 84. BuildMfgPageRecord zero-fills
            // whatever Records lacks.
            PutLe16(e->Fixed, static_cast<uint16_t>(MFG_ELEMENT_FIXED_SIZE + info->recordSize * e->Fixed[5]));
            continue;
        }
        // Each non-element id in the write order has a byte array, so p is set.
        uint8_t* p = MfgImage.PageBytes(id, nullptr);
        int length = info->length;
        const bool codes = info->kind == MfgPageKind::DiagnosticPages || info->kind == MfgPageKind::ElementTypes;
        if (codes && p[4] > MFG_MAX_CODES) {
            // The count says what the page holds.
            Note(mfg::Format("%s: %s 0x%02X is more than the page holds; the list was cut to %d codes\n",
                             info->section,
                             info->kind == MfgPageKind::DiagnosticPages ? "Info.NumberOfPages"
                                                                        : "Info.NumberOfElementTypes",
                             p[4], MFG_MAX_CODES));
            // Capping the count before the length is derived keeps the stored count and length in
            // agreement.
            p[4] = MFG_MAX_CODES;
        }
        // Diagnostic lists round header plus codes up to a multiple of 4, so 6 codes give (6 + 5 +
        // 3) / 4 * 4 = 12. Element-type lists take exactly 6 + 5 = 11. Fixed pages keep their
        // table length, such as 84 for GPIO.
        if (info->kind == MfgPageKind::DiagnosticPages) length = (p[4] + 5 + 3) / 4 * 4;
        else if (info->kind == MfgPageKind::ElementTypes) length = p[4] + 5;
        if (length > info->length) length = info->length;   // the room of the structure
        PutLe16(p, static_cast<uint16_t>(length));
    }
}

// Sum modulo 256: bytes 0xF0 and 0x20 give 0x10.
uint8_t MfgConverter::ComputePageChecksum(const uint8_t* data, uint16_t length) {
    uint8_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

// The stored size is the store header plus the length in the page's bytes 0-1, so
// SetMfgPageLengths must have run first. An id with no storage gives 0.
size_t MfgConverter::MfgPageRecordSize(uint16_t pageId) {
    const uint8_t* p = MfgImage.PageBytes(pageId, nullptr);
    if (MfgElementPage* e = MfgImage.ElementPage(pageId)) p = e->Fixed;
    return p ? MFG_STORE_HEADER_SIZE + GetLe16(p) : 0;
}

uint8_t* MfgConverter::BuildMfgPageRecord(uint16_t pageId, uint8_t* out, size_t room) {
    const MfgPageInfo* info = FindMfgPage(pageId);
    // Returns nullptr for an unknown id, the serial-number page, a null buffer or too little room;
    // otherwise it returns the byte just past the page.
    if (!info || info->kind == MfgPageKind::SerialNumber || !out) return nullptr;
    size_t have = 0;
    const uint8_t* structure = MfgImage.PageBytes(pageId, &have);
    MfgElementPage* element = MfgImage.ElementPage(pageId);
    if (element) {
        structure = element->Fixed;
        have = sizeof element->Fixed;
    }
    // On element pages the length in bytes 0-1 can exceed the structure's size, because the
    // records follow the fixed part.
    const uint16_t length = GetLe16(structure);
    if (room < MFG_STORE_HEADER_SIZE + static_cast<size_t>(length)) return nullptr;

    // The page in a zeroed buffer: never more than the structure (and records) hold.
    uint8_t* page = out + MFG_STORE_HEADER_SIZE;
    std::memset(page, 0, length);
    std::memcpy(page, structure, length < have ? length : have);
    // Records shorter than the length leave zeros; longer ones are cut to it.
    if (element && length > MFG_ELEMENT_FIXED_SIZE) {
        size_t want = length - MFG_ELEMENT_FIXED_SIZE;
        size_t n = want < element->Records.size() ? want : element->Records.size();
        if (n) std::memcpy(page + MFG_ELEMENT_FIXED_SIZE, element->Records.data(), n);
    }
    if (pageId == MFG_PAGE_HAL_BOOT_RECORD && length >= MFG_BOOT_RECORD_PAGE_SIZE) {
        // Checksum byte 219 of the little-endian record, then BootControl's bytes reversed:
        // the checksum ends up first, the 220 bytes still sum to 0.
        uint8_t* record = page + MFG_PAGE_HEADER_SIZE;
        record[BR_CHECKSUM] = BootRecordChecksum(record);
        std::swap(record[BR_BOOT_CONTROL], record[BR_BOOT_CONTROL + 3]);
        std::swap(record[BR_BOOT_CONTROL + 1], record[BR_BOOT_CONTROL + 2]);
    }
    // The store header is the signature, the 8-bit sum of the page as stored (after the
    // boot-record swap), then two 0xFF bytes.
    out[0] = MFG_PAGE_SIGNATURE;
    out[1] = ComputePageChecksum(page, length);
    out[2] = 0xFF;
    out[3] = 0xFF;
    return page + length;
}

int MfgConverter::WriteMfgImageFile(const std::string& path) {
    // Clearing here drops the parser's notes, which ParseMfgIni saves beforehand and puts back in
    // front.
    notes_.clear();
    // Ids and lengths must be stamped before sizes are taken, since MfgPageRecordSize and
    // BuildMfgPageRecord read bytes 0-1 of each page.
    SetMfgPageIds();
    SetMfgPageLengths();
    size_t total = MFG_REGION_HEADER_SIZE;
    // Only pages whose section appeared in the text are sized and written. A text with only the
    // polling section gives the header plus one record of 4 + its length.
    for (uint16_t id : MfgWriteOrder)
        if (SectionNames.count(FindMfgPage(id)->section)) total += MfgPageRecordSize(id);

    // Sized to what the pages need: at most 23 records of at most 4 + 65535 bytes.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[total]());
    if (!image) {
        Fail("Memory problem\n");
        PlainBox(kNoMemory);
        // Records are released on this path too, as they are after a successful build.
        MfgImage.FreeRecordArrays();
        return -1;
    }
    std::memcpy(image.get(), MfgImage.RegionHeader, MFG_REGION_HEADER_SIZE);
    uint8_t* at = image.get() + MFG_REGION_HEADER_SIZE;
    uint8_t* end = image.get() + total;
    for (uint16_t id : MfgWriteOrder) {
        if (!SectionNames.count(FindMfgPage(id)->section)) continue;
        uint8_t* next = BuildMfgPageRecord(id, at, static_cast<size_t>(end - at));
        // A null result leaves at where it is, so that page is skipped; the buffer was sized from
        // the same lengths.
        if (next) at = next;
    }
    MfgImage.FreeRecordArrays();

    plat::FileWriter file;
    // Only the bytes up to at are committed, so skipped pages leave no gap.
    if (!file.Open(path) || !file.Commit(image.get(), static_cast<size_t>(at - image.get()))) {
        // errno is read before later calls can change it.
        const char* reason = std::strerror(errno);
        Fail("Could not open output image file to write\n");
        std::fprintf(stderr, "Open file failed on output file, reason : %s\n", reason);
        PlainBox("Failed to open/create output image file\n");
        return -1;
    }
    return 0;
}

int MfgConverter::ValidateMfgImage(const std::string& path) {
    // Opened as raw bytes. A failed open is the only path that returns without the final summary
    // box.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ShowMessageBox(ui_, MSG_ERROR, "Could not open Image binary file %s", path.c_str());
        return -1;
    }
    int result = 0;
    mfg::ImageReader in(f);
    uint8_t header[MFG_REGION_HEADER_SIZE];
    // A file shorter than the region header is rejected without walking any pages.
    if (in.Read(header, sizeof header) != sizeof header) {
        ShowMessageBox(ui_, MSG_ERROR, "Invalid MFG image. Page Empty");
        Log(LOG_INFO, "Invalid MFG image. Page Empty");
        result = -1;
    } else {
        // Both header checks run, and the page walk continues after a failure, so every fault is
        // logged before the summary box.
        if (header[0] != MFG_REGION_SIGNATURE) {
            ShowMessageBox(ui_, MSG_ERROR, "Invalid MFG image. Region is not valid");
            Log(LOG_INFO, "Invalid MFG image. Region is not valid\n");
            result = -1;
        }
        if (header[2] != MFG_REGION_KIND) {
            ShowMessageBox(ui_, MSG_ERROR, "Page invalid. This is not a proper MFG image");
            Log(LOG_INFO, "Page invalid. This is not a proper MFG image\n");
            result = -1;
        }
        Log(LOG_INFO, mfg::Format("MFG Page Version is %02x\n", header[1]));
        Log(LOG_INFO, "Validating MFG Image. Please Wait...\n");
        std::vector<uint8_t> page;
        for (;;) {
            if (in.RestIsErased()) break;   // the erased rest of an uploaded region
            // The store header and page header are read together: the page length sits at offset 4
            // and the page id at offset 6.
            uint8_t rec[MFG_STORE_HEADER_SIZE + MFG_PAGE_HEADER_SIZE];
            size_t got = in.Read(rec, sizeof rec);
            // Nothing left is a clean end; a partial header is a truncation.
            if (got == 0) break;
            if (got < sizeof rec) {
                Log(LOG_INFO, "Invalid MFG image. Page header is truncated\n");
                result = -1;
                break;
            }
            Log(LOG_PLAIN, "# ");
            // The length counts the whole page, its header included.
            const uint16_t length = GetLe16(rec + 4);
            std::string name;
            GetMfgPageName(GetLe16(rec + 6), name);
            if (rec[0] != MFG_PAGE_SIGNATURE) {
                Log(LOG_INFO, mfg::Format("Invalid MFG image. Page %s is not valid\n", name.c_str()));
                result = -1;
            }
            if (length < MFG_PAGE_HEADER_SIZE) {
                // No length to step over: the next page cannot be found.
                if (rec[0] == MFG_PAGE_SIGNATURE)
                    Log(LOG_INFO, mfg::Format("Invalid MFG image. Page %s is not valid\n", name.c_str()));
                result = -1;
                break;
            }
            // The page is rebuilt whole so the checksum covers the same bytes the writer summed.
            page.assign(length, 0);
            std::memcpy(page.data(), rec + MFG_STORE_HEADER_SIZE, MFG_PAGE_HEADER_SIZE);
            size_t rest = length - MFG_PAGE_HEADER_SIZE;
            if (in.Read(page.data() + MFG_PAGE_HEADER_SIZE, rest) != rest) {
                Log(LOG_INFO, mfg::Format("Invalid MFG image. Page %s is truncated\n", name.c_str()));
                result = -1;
                break;
            }
            // What the converter refuses fails here, with its text. The serial-number
            // page, which has no text form, stays valid for a download.
            if (!FindMfgPage(GetLe16(rec + 6))) {
                Log(LOG_INFO, MfgPageIdInvalid);
                result = -1;
            }
            uint8_t sum = ComputePageChecksum(page.data(), length);
            if (sum != rec[1]) {
                Log(LOG_INFO, mfg::Format("Invalid MFG image. Incorrect Checksum. Page %s is not valid\n",
                                          name.c_str()));
                Log(LOG_INFO, mfg::Format("Checksum found = %02x Expecting = %02x\n", rec[1], sum));
                result = -1;
            }
            // A count beyond the page would have the firmware read past it.
            int count = 0, holds = 0;
            // Codes or records counted past the page's length fail even when the checksum agrees.
            if (PageCount(GetLe16(rec + 6), page, &count, &holds) && count > holds) {
                Log(LOG_INFO, mfg::Format("Invalid MFG image. Page %s is not valid\n", name.c_str()));
                Log(LOG_INFO, mfg::Format("Count found = %d Page holds = %d\n", count, holds));
                result = -1;
            }
        }
    }
    Log(LOG_PLAIN, "\n\n");
    std::fclose(f);
    // One summary box closes any failed validation, after the per-check messages.
    if (result == -1) ShowMessageBox(ui_, MSG_ERROR, "Invalid MFG image.\n");
    return result;
}
