// The manufacturing-region image: its stored form, the working image, the field schema
// that the INI writer and parser walk, the image writer and validator, the serial-number
// patch and the two conversions of the conversion page. No toolkit, no link: it reports
// through the user-interface seam, a log sink and standard output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/device/UserInterface.h"

namespace plat {
class ProfileSnapshot;
}

// ---- page ids ----
inline constexpr uint16_t MFG_PAGE_POLLING_INTERVAL = 0x32;
inline constexpr uint16_t MFG_PAGE_GPIO_CFG = 0x33;
inline constexpr uint16_t MFG_PAGE_PATTERN = 0x34;
inline constexpr uint16_t MFG_PAGE_SUPPORTED_DIAGNOSTIC_PAGES = 0x35;
inline constexpr uint16_t MFG_PAGE_SUPPORTED_ELE_TYPE = 0x36;
inline constexpr uint16_t MFG_PAGE_DEVICE = 0x37;
inline constexpr uint16_t MFG_PAGE_POWER_SUPPLY = 0x38;
inline constexpr uint16_t MFG_PAGE_COOLING = 0x39;
inline constexpr uint16_t MFG_PAGE_TEMP_SENSOR = 0x3A;
inline constexpr uint16_t MFG_PAGE_AUDIBLE_ALARM = 0x3C;
inline constexpr uint16_t MFG_PAGE_ENCLOSURE = 0x40;
inline constexpr uint16_t MFG_PAGE_ARRAY_DEVICE = 0x45;
inline constexpr uint16_t MFG_PAGE_SGPIO_CFG = 0x58;
inline constexpr uint16_t MFG_PAGE_SGPIO_PATTERN = 0x59;
inline constexpr uint16_t MFG_PAGE_HAL_BOOT_RECORD = 0xFF00;
inline constexpr uint16_t MFG_PAGE_ISTWI_CHANNEL_0 = 0xFF02;
inline constexpr uint16_t MFG_PAGE_ISTWI_CHANNEL_1 = 0xFF03;
inline constexpr uint16_t MFG_PAGE_ISTWI_CHANNEL_SEP = 0xFF04;
inline constexpr uint16_t MFG_PAGE_INQUIRY_DATA = 0xFF05;
inline constexpr uint16_t MFG_PAGE_MEM_CONTROL = 0xFF06;
inline constexpr uint16_t MFG_PAGE_WATCHDOG_TIMER = 0xFF07;
inline constexpr uint16_t MFG_PAGE_HAL_SCSI_COMMAND_CONTROL = 0xFF08;
inline constexpr uint16_t MFG_PAGE_HAL_PHY_CONNECTOR_INFO = 0xFF09;
inline constexpr uint16_t MFG_PAGE_SERIAL_NUMBER = 0xFF0E;

// ---- stored form ----
inline constexpr uint8_t MFG_REGION_SIGNATURE = 0xF9;
inline constexpr uint8_t MFG_REGION_KIND = 0x10;          // region header byte 2
inline constexpr uint8_t MFG_PAGE_SIGNATURE = 0xF9;
inline constexpr uint8_t MFG_DEFAULT_PAGE_VERSION = 4;
inline constexpr int MFG_REGION_HEADER_SIZE = 8;
inline constexpr int MFG_STORE_HEADER_SIZE = 4;
inline constexpr int MFG_PAGE_HEADER_SIZE = 4;
inline constexpr int MFG_ELEMENT_FIXED_SIZE = 32;
inline constexpr int MFG_MAX_CODES = 43;                  // room of the two code lists
inline constexpr int MFG_CODE_PAGE_ROOM = 5 + MFG_MAX_CODES;
inline constexpr int MFG_MAX_ELEMENTS = 255;
inline constexpr int MFG_PHY_CONNECTORS = 36;
inline constexpr int MFG_BOOT_RECORD_PAGE_SIZE = 224;

enum class MfgPageKind { Fixed, DiagnosticPages, ElementTypes, Element, SerialNumber };

struct MfgPageInfo {
    uint16_t id;
    const char* section;      // INI section name; nullptr for the serial-number page
    const char* nameSuffix;   // display-name suffix; nullptr when the page has no name
    bool ses;                 // enclosure-services page (else hardware page)
    MfgPageKind kind;
    uint16_t length;          // PageLength of a fixed page; the room of a code page
    uint16_t recordSize;      // element pages
};

// The page table, by id.
const MfgPageInfo* FindMfgPage(uint16_t pageId);
const MfgPageInfo* FindMfgPageBySection(const std::string& section);
// Said for an image page whose id is not in the table: the converter stops there (and at
// the serial-number page, which has no text form), the validator fails the image.
extern const char* const MfgPageIdInvalid;
// The 23 pages the image writer knows, in the order it writes them.
extern const uint16_t MfgWriteOrder[23];

// ---- working image ----
// An element page: the 32-byte fixed part and its separately held records.
struct MfgElementPage {
    uint8_t Fixed[MFG_ELEMENT_FIXED_SIZE] = {};
    std::vector<uint8_t> Records;   // n records, owned by the conversion that loaded them
};

// One structure per page, each page's bytes as stored (PageHeader first, little-endian).
struct MfgWorkImage {
    uint8_t RegionHeader[MFG_REGION_HEADER_SIZE] = {};
    uint8_t PollingInterval[8] = {};
    uint8_t GpioCfg[84] = {};
    uint8_t DiagnosticPages[MFG_CODE_PAGE_ROOM] = {};
    uint8_t SupportedEleType[MFG_CODE_PAGE_ROOM] = {};
    MfgElementPage Device, PowerSupply, Cooling, TempSensor, Enclosure, AudibleAlarm,
        ArrayDevice;
    uint8_t Pattern[28] = {};
    uint8_t SgpioCfg[12] = {};
    uint8_t SgpioPattern[12] = {};
    uint8_t BootRecord[MFG_BOOT_RECORD_PAGE_SIZE] = {};
    uint8_t IstwiChannel0[44] = {};
    uint8_t IstwiChannel1[44] = {};
    uint8_t IstwiChannelSep[44] = {};
    uint8_t InquiryData[12] = {};
    uint8_t MemControl[20] = {};
    uint8_t WatchdogTimer[12] = {};
    uint8_t ScsiCommandControl[8] = {};
    uint8_t PhyConnectorInfo[148] = {};

    // The structure of a page held as stored, with its size; nullptr for element pages
    // and unknown ids.
    uint8_t* PageBytes(uint16_t pageId, size_t* size);
    MfgElementPage* ElementPage(uint16_t pageId);
    // Zeroes every page and drops the record arrays; the region header stays.
    void ClearPages();
    void FreeRecordArrays();
};

// ---- schema ----
struct MfgMemberDesc {
    std::string name;
    std::string type;
    int count = 0;              // bits of a bit field, bytes of a record field
    const char* comment = "";
};
using MfgMemberList = std::vector<std::shared_ptr<const MfgMemberDesc>>;

struct MfgFieldDesc {
    uint8_t* address = nullptr;  // in the working image; null for an unloaded element list
    int bits = -1;               // container width, -1 otherwise
    int size = -1;               // bytes; -1 while known only from a loaded image
    int index = 0;               // rank within the page
    const char* comment = "";
    std::string type;
    MfgMemberList members;       // shared with copies of the descriptor
};

// Key "PAGE_NAME.path" to descriptor, in byte-wise key order.
using MfgFieldMap = std::map<std::string, MfgFieldDesc>;

// True when every byte is zero or 32..126; false for length 0.
bool IsPrintableText(const uint8_t* bytes, int length);

// A file-dialog wildcard with every pattern paired to a description: a pattern field
// that follows a pattern joins it (";"), a trailing lone description is dropped.
std::string MendWildcard(const std::string& wildcard);

// Hex number as the INI parser reads it: leading blanks, optional 0x, digits up to the
// first non-hex character; false when no digit was found (value 0).
bool ParseMfgHex(const char* text, uint32_t* value);

// Asks for a serial number: false when cancelled. maxLen may be below 0.
using MfgSerialPrompt = std::function<bool(const std::string& title, const std::string& current,
                                           int maxLen, std::string& entered)>;

class MfgConverter {
public:
    // kind is one of LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_PLAIN; text is final, no format.
    using LogSink = std::function<void(int kind, const std::string& text)>;

    MfgConverter(kx::UserInterface* ui, LogSink log);
    MfgConverter(const MfgConverter&) = delete;
    MfgConverter& operator=(const MfgConverter&) = delete;

    MfgWorkImage MfgImage;
    MfgFieldMap MfgFieldTable;
    std::map<uint16_t, std::string> MfgPageNames;

    // Schema (built by the constructor).
    void InitMfgFieldTable();
    void InitHalFieldTable();
    void AddIstwiChannelFields(uint8_t* page, const std::string& prefix);
    static void AddFieldMember(const std::string& name, const std::string& type, int count,
                               MfgMemberList& list, const char* comment);

    // Page names (filled by the constructor).
    void InitMfgPageNames();
    void GetMfgPageName(uint16_t pageId, std::string& name) const;

    // Image writer.
    void InitMfgRegionHeader();
    void SetMfgPageIds();
    void SetMfgPageLengths();
    static uint8_t ComputePageChecksum(const uint8_t* data, uint16_t length);
    // Bytes the page's record takes (store header and page) by its current PageLength.
    size_t MfgPageRecordSize(uint16_t pageId);
    // Writes the store header and the page at out; nullptr when room is too small or the
    // id is not a page of the writer.
    uint8_t* BuildMfgPageRecord(uint16_t pageId, uint8_t* out, size_t room);
    // 0 when the file was written, -1 otherwise (reported).
    int WriteMfgImageFile(const std::string& path);
    // 0 when the image file passes every check, -1 otherwise.
    int ValidateMfgImage(const std::string& path);

    // INI writer: 1 when the whole image was converted, -1 when it stopped (reported).
    int ConvertMfgImageToText(const std::string& imagePath, const std::string& textPath);
    // Appends one page's section (line feeds as "\n"); a null out writes nothing.
    void WriteMfgPageSection(const std::string& section, std::string* out);
    static uint32_t TakeLowBits(const std::string& type, uint32_t& value, int n);

    // INI parser: 0 when the text was read and the image written, -1 otherwise (reported).
    int ParseMfgIni(const std::string& textPath, const std::string& imagePath);
    // Section names of the text just parsed (letter case ignored).
    struct CaseBlindLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::set<std::string, CaseBlindLess> SectionNames;

    // Serial-number patch of an image in memory (size bytes, zeros after the file):
    // 0 to go on, -1 to stop (the reason has been shown).
    int PatchMfgSerialNumber(uint8_t* image, size_t size, const MfgSerialPrompt& prompt);

    // The conversion page's two buttons, with their file choices through the seam. The
    // progress lines go to result. 0 done, 1 cancelled, -1 failed or refused.
    int ConfigTextToBinaryImage(kx::TextWindow* result);
    int BinaryImageToConfigText(kx::TextWindow* result);

    // The standard-output text of the last failed conversion (empty when none).
    const std::string& LastFailure() const { return lastFailure_; }

private:
    void Fail(const std::string& stdoutText);
    void Note(const std::string& stdoutText);
    void PlainBox(const std::string& text, kx::BoxIcon icon = kx::BoxIcon::None);
    void Log(int kind, const std::string& text);
    bool LoadPage(uint16_t pageId, const uint8_t* page, uint16_t length);
    void ResetElementDescriptor(uint16_t pageId);
    std::string ComposeFieldText(const std::string& key, const MfgFieldDesc& desc);
    int ParseField(const std::string& key, const MfgFieldDesc& desc, const plat::ProfileSnapshot& text);
    void ReadSectionNames(const plat::ProfileSnapshot& text);

    kx::UserInterface* ui_;
    LogSink log_;
    std::string lastFailure_;
    std::string notes_;   // standard-output notes of the last image written
};
