/*
 * Writes the boot record and the option item list as a text file of named sections, and reads such
 * a file back. Each section is a name line, a '{' line, field lines of name, type and hex values,
 * and a '}' line. The field table maps "SECTION.field" to a place in the record or in the
 * four-byte option word. FormatBootRecordText emits the record section, then one section per
 * option header and one per data word that follows it. BootTextReader takes lines one at a time,
 * stores values into the record and option word, and appends the word to the item list as each
 * option section closes; Finish must follow the last line.
 */
#include "src/bootimage/bootRecordText.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/FileWriter.h"
#include "src/device/Seeprom.h"
#include "src/device/kalvexCore.h"
#include "src/mfg/MfgUtil.h"

namespace {

constexpr const char* kRule = "# #######################################################################\n";
constexpr const char* kDelimiters = " \r\n\t,";

std::string Hex(const char* format, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Big-endian: byte 0 is the most significant, so PutBe(p, 2, 0x1234) stores 0x12 then 0x34.
uint32_t GetBe(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

void PutBe(uint8_t* p, int bytes, uint32_t v) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Element size and whether the type word names an array; 0 for an unknown type word.
int TypeElementSize(const std::string& type, bool* array) {
    *array = !type.empty() && type.back() == '*';
    // Example: "U16*" gives 2 and an array, "U8" gives 1, and "U64" gives 0.
    std::string base = *array ? type.substr(0, type.size() - 1) : type;
    if (base == "U32") return 4;
    if (base == "U16") return 2;
    if (base == "U8") return 1;
    return 0;
}

// Splits on spaces, tabs, CR, LF and commas, dropping empty pieces, so "U8*\t0x01,0x02\n" gives
// U8*, 0x01 and 0x02.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    size_t at = text.find_first_not_of(kDelimiters);
    while (at != std::string::npos) {
        size_t end = text.find_first_of(kDelimiters, at);
        tokens.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(kDelimiters, end);
    }
    return tokens;
}

// A negative RecordOffset places the field in the option word rather than the record.
const uint8_t* FieldBytes(const BootFieldDesc& d, const uint8_t* record, const uint8_t* word) {
    return d.RecordOffset >= 0 ? record + d.RecordOffset : word;
}

void WriteFieldLine(std::string& out, const std::string& name, const BootFieldDesc& d, const uint8_t* p) {
    char column[64];
    // Names shorter than 30 characters are padded to 30; longer ones are written as they are, with
    // the type following at once.
    std::snprintf(column, sizeof column, "%-30s", name.c_str());
    out += name.size() >= 30 ? name : std::string(column);
    bool array = false;
    int size = TypeElementSize(d.Type, &array);
    // An unknown type word prints its bytes one at a time.
    if (size == 0) size = 1;
    const char* format = size == 4 ? "0x%08x" : size == 2 ? "0x%04x" : "0x%02x";
    out += d.Type;
    out += '\t';
    // An array prints Size / element values; for example, a six-byte U16* field prints as three
    // 0x%04x values. A scalar prints one value, or none when the field is smaller than its type.
    int count = array ? int(d.Size) / size : (int(d.Size) >= size ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        out += Hex(format, GetBe(p + i * size, size));
    }
    out += '\n';
}

bool IsOptionSection(const std::string& name) {
    return name == BOOT_TEXT_SET_ADDRESS || name == BOOT_TEXT_WR_DWORD || name == BOOT_TEXT_WR_BLOCK ||
           name == BOOT_TEXT_WR_DWORD_DATA || name == BOOT_TEXT_WR_BLOCK_DATA;
}

bool IsHeaderSection(const std::string& name) {
    return name == BOOT_TEXT_SET_ADDRESS || name == BOOT_TEXT_WR_DWORD || name == BOOT_TEXT_WR_BLOCK;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers check IsHexDigit first; any other character falls through to the last line.
uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    return uint32_t(c - 'A' + 10);
}

}  // namespace

// A "0x" prefix counts only when a hex digit follows it, and reading stops at the first other
// character. "0x1Fz" gives 0x1F and "xyz" gives false; with more than eight digits only the last
// eight remain.
bool ParseHexValueToken(const std::string& token, uint32_t* value) {
    size_t at = 0;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') && IsHexDigit(token[2])) at = 2;
    if (at >= token.size() || !IsHexDigit(token[at])) return false;
    uint32_t v = 0;
    for (; at < token.size() && IsHexDigit(token[at]); ++at) v = (v << 4) | HexDigit(token[at]);
    *value = v;
    return true;
}

void WriteTextSection(std::string& out, const BootFieldMap& table, const std::string& structName,
                      const uint8_t* record, const uint8_t* optionWord) {
    out += structName;
    out += "\n{\n";
    const std::string prefix = structName + ".";
    // The table is walked from the first key not below "SECTION." for as long as keys carry that
    // prefix, so a section's fields come out in the table's order.
    for (auto it = table.lower_bound(prefix); it != table.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        const BootFieldDesc& d = it->second;
        // A record field past BOOT_RECORD_SIZE, an option-word field wider than four bytes, or a
        // field whose buffer is null is left out. The record section passes no option word, so
        // only record fields print there.
        if (d.RecordOffset >= 0 ? (record == nullptr || d.RecordOffset + int(d.Size) > BOOT_RECORD_SIZE)
                                : (optionWord == nullptr || d.Size > 4))
            continue;
        WriteFieldLine(out, it->first.substr(prefix.size()), d, FieldBytes(d, record, optionWord));
    }
    out += "}\n";
}

std::string FormatBootRecordText(const BootFieldMap& table, const uint8_t* record, const OptionItems& items) {
    std::string out;
    out += kRule;
    out += "# This is Boot Record Text file \n";
    out += "# Please put your version string here. This is only for your reference\n";
    out += "# File Version :: ________ \n";
    out += "# \n";
    out += "# Note: This version is not reflected in binary image\n";
    out += kRule;
    out += "\n";
    WriteTextSection(out, table, BOOT_TEXT_RECORD_SECTION, record, nullptr);

    size_t i = 0;
    while (i < items.size()) {
        // Items without a word are skipped, as are headers whose kind is 0; the next item is then
        // read as a header.
        if (!items[i].PtrWord) {
            ++i;
            continue;
        }
        uint32_t header = *items[i].PtrWord;
        uint8_t kind = OptionRecordKind(header);
        ++i;
        if (kind == 0) continue;
        uint8_t bytes[4];
        OptionWordToBytes(header, bytes);
        WriteTextSection(out, table,
                         kind == SET_ADDRESS ? BOOT_TEXT_SET_ADDRESS : kind == WR_DWORD ? BOOT_TEXT_WR_DWORD
                                                                                        : BOOT_TEXT_WR_BLOCK,
                         record, bytes);
        const char* dataSection = kind == WR_DWORD ? BOOT_TEXT_WR_DWORD_DATA : BOOT_TEXT_WR_BLOCK_DATA;
        // The header's data-word count decides how many items follow as data sections, stopping at
        // the list's end. A data item without a word prints as 0.
        for (int k = OptionDataWordCount(header); k > 0 && i < items.size(); --k, ++i) {
            OptionWordToBytes(items[i].PtrWord ? *items[i].PtrWord : 0, bytes);
            WriteTextSection(out, table, dataSection, record, bytes);
        }
    }
    return out;
}

// Gives the cap on the item list that CloseSection enforces, taken from the stream space the image
// buffer leaves after the record and trailer.
size_t BootTextMaxOptionItems() {
    // Every item takes at least three stream bytes.
    return size_t(IMAGE_BUFFER_SIZE - BOOT_RECORD_SIZE - SEEPROM_STREAM_TRAILER) / 3;
}

BootTextReader::BootTextReader(const BootFieldMap& table, uint8_t* record, uint8_t* optionWord,
                               OptionItems& items, uint8_t& optionRecordSeq)
    : table_(table), record_(record), word_(optionWord), items_(items), seq_(optionRecordSeq) {
    // A reader always starts from an empty item list, while the record and option word keep their
    // bytes.
    items_.clear();
}

bool BootTextReader::Line(const std::string& rawPiece) {
    // Failed is sticky: once a line fails, every later Line and Finish returns false.
    if (state_ == State::Failed) return false;
    std::string piece = rawPiece;
    // A CR LF line end reads as a line feed, as a text-mode read gives it.
    if (piece.size() >= 2 && piece[piece.size() - 2] == '\r' && piece.back() == '\n') piece.erase(piece.size() - 2, 1);

    // Only spaces count as leading blanks, and only a '#' in the first column makes a comment.
    const size_t lead = piece.find_first_not_of(' ') == std::string::npos ? piece.size() : piece.find_first_not_of(' ');
    const std::string rest = piece.substr(lead);
    // A line of at most one character after the spaces counts as empty. A last '}' with no line
    // end is therefore skipped here, and Finish then closes the section.
    const bool empty = rest.size() <= 1 || rest[0] == '\n';
    const bool comment = !piece.empty() && piece[0] == '#';

    switch (state_) {
    case State::Outside: {
        if (comment || empty) return true;
        std::vector<std::string> tokens = Tokens(rest);
        if (tokens.empty()) return true;
        // The first token names the section; the rest of the line is ignored.
        section_ = tokens[0];
        state_ = State::ExpectOpen;
        return true;
    }
    case State::ExpectOpen:
        if (comment) return true;
        if (empty) {
            state_ = State::Outside;   // the name is dropped
            return true;
        }
        // Anything on the line after '{' is ignored.
        if (rest[0] != '{') {
            state_ = State::Failed;
            return false;
        }
        state_ = State::Inside;
        return true;
    case State::Inside:
        if (comment || empty) return true;
        if (rest[0] == '}') {
            state_ = State::Outside;
            if (!CloseSection()) {
                state_ = State::Failed;
                return false;
            }
            return true;
        }
        if (!FieldLine(rest)) {
            state_ = State::Failed;
            return false;
        }
        return true;
    case State::Failed:
        break;
    }
    return false;
}

bool BootTextReader::FieldLine(const std::string& rest) {
    std::vector<std::string> tokens = Tokens(rest);
    if (tokens.empty()) return true;   // nothing but delimiters: no field
    // Fields are looked up as "section.name". An unknown name, a missing type, or a type other
    // than U8, U16 or U32 (with or without '*') fails the file. The element size comes from the
    // file's type word, not the table's.
    auto it = table_.find(section_ + "." + tokens[0]);
    if (it == table_.end() || tokens.size() < 2) return false;
    bool array = false;
    const int element = TypeElementSize(tokens[1], &array);
    if (element == 0) return false;

    const BootFieldDesc& d = it->second;
    uint8_t* dest = nullptr;
    size_t size = 0;
    if (d.RecordOffset >= 0) {
        if (d.RecordOffset + int(d.Size) > BOOT_RECORD_SIZE) return false;
        dest = record_ + d.RecordOffset;
        size = d.Size;
    } else {
        dest = word_;
        // Option-word fields are capped at four bytes. word_ is not cleared between sections, so
        // bytes a section does not write keep what earlier sections put there.
        size = d.Size < 4 ? d.Size : 4;
    }
    // Values are stored big-endian element by element, as the record holds its fields.
    const size_t values = array ? tokens.size() - 2 : (tokens.size() > 2 ? 1 : 0);
    for (size_t k = 0; k < values; ++k) {
        size_t at = k * size_t(element);
        if (at + size_t(element) > size) break;
        uint32_t v = 0;
        if (ParseHexValueToken(tokens[2 + k], &v)) PutBe(dest + at, element, v);
    }
    return true;
}

bool BootTextReader::CloseSection() {
    // Only option sections add an item, one per closed section, and it carries the current
    // recordIndex_.
    if (!IsOptionSection(section_)) return true;   // BOOT_RECORD, or a name that holds no field
    // A list already at BootTextMaxOptionItems fails the file.
    if (items_.size() >= BootTextMaxOptionItems()) return false;
    uint32_t word = OptionWordFromBytes(word_);
    if (IsHeaderSection(section_)) {
        uint8_t kind = OptionRecordKind(word);
        if (kind == SET_ADDRESS) {
            // Each SET_ADDRESS header starts a new record number, which the following WR_DWORD and
            // data sections share. seq_ ends up holding the sequence of the last SET_ADDRESS or
            // WR_DWORD header read.
            ++recordIndex_;
            seq_ = OptionRecordSequence(word);
        } else if (kind == WR_DWORD) {
            seq_ = OptionRecordSequence(word);
        }
    }
    items_.emplace_back(word, recordIndex_);
    return true;
}

bool BootTextReader::Finish() {
    if (state_ == State::Failed) return false;
    // A section still open at the end is closed as if its '}' had been read.
    if (state_ == State::Inside) {
        state_ = State::Outside;
        if (!CloseSection()) {
            state_ = State::Failed;
            return false;
        }
    }
    state_ = State::Outside;
    return true;
}

int ParseBootRecordText(const std::string& text, const BootFieldMap& table, uint8_t* record, uint8_t* optionWord,
                        OptionItems& items, uint8_t& optionRecordSeq) {
    BootTextReader reader(table, record, optionWord, items, optionRecordSeq);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        // Each piece keeps its '\n'. A line longer than BOOT_TEXT_LINE_MAX is fed in pieces of
        // that length, as fgets with a BOOT_TEXT_LINE_MAX + 1 buffer gives it in ReadFromTextFile.
        // Values go straight into the caller's buffers, so a failed parse may leave some fields
        // changed.
        size_t len = (nl == std::string::npos ? text.size() : nl + 1) - at;
        if (len > size_t(BOOT_TEXT_LINE_MAX)) len = BOOT_TEXT_LINE_MAX;
        if (!reader.Line(text.substr(at, len))) return STATUS_FAILED;
        at += len;
    }
    return reader.Finish() ? STATUS_OK : STATUS_FAILED;
}

// ---- the two buttons ----

namespace {
constexpr const char* kTextFileMessage = "Text file for Expander Image File";

// A byte of an Advanced cell for the text file: at most two hex digits after leading
// blanks; false when there is none (the byte keeps its value).
bool CellByteForText(const std::string& text, uint8_t* byte) {
    // Blanks include CR and LF here. One or two hex digits are read, so "a" gives 0x0a and "1f3"
    // gives 0x1f.
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || !IsHexDigit(text[at])) return false;
    uint32_t v = HexDigit(text[at]);
    if (at + 1 < text.size() && IsHexDigit(text[at + 1])) v = (v << 4) | HexDigit(text[at + 1]);
    *byte = uint8_t(v);
    return true;
}
}  // namespace

int kalvexCore::SaveToTextFile() {
    if (ImageLength == 0) {
        ShowMessageBox(ui_, MSG_ERROR, "No image loaded");
        return STATUS_FAILED;
    }
    // In UserMode 2 the Advanced cells are written over ImageBuffer, with a cell lacking a hex
    // digit keeping its byte, and the record is taken from there. Any other mode goes through
    // BootImagePageToRecord.
    if (UserMode == 2) {
        for (int i = 0; i < BOOT_RECORD_SIZE; ++i) {
            uint8_t b = 0;
            if (CellByteForText(GetAdvancedCell(i), &b)) ImageBuffer[i] = b;
        }
        std::memcpy(BootRecord, ImageBuffer, BOOT_RECORD_SIZE);
    } else if (BootImagePageToRecord() != 0) {
        LogMessage(LOG_ERROR, "Read from GUI to internal structure failed..\n");
        return STATUS_FAILED;
    }

    kx::FileRequest request;
    request.message = kTextFileMessage;
    request.wildcard = "Expander ROM File (*.dat)|*.dat|\nAll Files (*.*)|*.*";
    request.save = true;
    std::string path;
    if (!ui_->AskFile(request, path)) {
        LogMessage(LOG_INFO, "Operation canceled by user.\n");
        return STATUS_FAILED;
    }
    // The field table is built on first use by either button.
    if (BootFieldTable.empty()) BuildBootFieldTable();
    const std::string text = FormatBootRecordText(BootFieldTable, BootRecord, OptionItemList);
    plat::FileWriter file;
    if (!file.Open(path) || !file.Commit(text.data(), text.size())) {
        LogMessage(LOG_ERROR, "Could not write the text file %s\n", path.c_str());
        return STATUS_FILE_ERROR;
    }
    return STATUS_OK;
}

int kalvexCore::ReadFromTextFile() {
    kx::FileRequest request;
    request.message = kTextFileMessage;
    request.wildcard = "Expander ROM File (*.dat)|*.dat|All Files (*.*)|*.*";
    std::string path;
    if (!ui_->AskFile(request, path)) {
        LogMessage(LOG_INFO, "Operation canceled by user.\n");
        return STATUS_FAILED;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!f) {
        LogMessage(LOG_ERROR, "Could not open the text file %s\n", path.c_str());
        return STATUS_FILE_ERROR;
    }
    if (BootFieldTable.empty()) BuildBootFieldTable();

    // Read into copies: a file that does not parse changes nothing.
    uint8_t record[BOOT_RECORD_SIZE];
    uint8_t word[4];
    // The copies start from the current values, so fields, option-word bytes and the sequence
    // number that the file does not set keep those values.
    std::memcpy(record, BootRecord, sizeof record);
    std::memcpy(word, OptionRecordWord, sizeof word);
    OptionItems items;
    uint8_t seq = OptionRecordSeq;
    bool ok = true;
    {
        BootTextReader reader(BootFieldTable, record, word, items, seq);
        char line[BOOT_TEXT_LINE_MAX + 1];
        while (ok && std::fgets(line, sizeof line, f.get())) ok = reader.Line(line);
        // A read error fails the file even when every line parsed; Finish closes a section left
        // open.
        ok = ok && !std::ferror(f.get()) && reader.Finish();
    }
    f.reset();
    if (!ok) {
        kx::BoxRequest box;
        box.caption = "Text File Format";
        box.text = "Could not parse file " + path + " ";
        box.buttons = kx::BoxButtons::Ok;
        box.icon = kx::BoxIcon::Information;
        ui_->ShowBox(box);
        return STATUS_FAILED;
    }

    std::memcpy(BootRecord, record, sizeof record);
    std::memcpy(OptionRecordWord, word, sizeof word);
    OptionItemList = std::move(items);
    OptionRecordSeq = seq;
    // The image then holds only the record, since ImageLength becomes BOOT_RECORD_SIZE.
    std::memcpy(ImageBuffer, BootRecord, BOOT_RECORD_SIZE);
    ImageLength = BOOT_RECORD_SIZE;
    // UserMode 2 stays on the Advanced page; any other mode switches to the Beginner page as mode
    // 1.
    if (UserMode == 2) {
        ShowImageInAdvancedPage();
    } else {
        UserMode = 1;
        RefreshBootImagePage();
    }
    return STATUS_OK;
}
