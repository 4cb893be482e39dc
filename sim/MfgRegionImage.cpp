/*
 * Builds manufacturing-region images byte by byte. MfgPage puts the 4-byte page header in front of
 * a body, and BuildMfgRegionImage writes the region header and then each page behind a store
 * header that carries its checksum. MfgBootRecordPage turns a big-endian SEEPROM boot record into
 * a little-endian page whose record bytes sum to 0. DefaultMfgRegionImage assembles fixed pages
 * with these helpers.
 */
#include "sim/MfgRegionImage.h"

#include <algorithm>

#include "sim/SeepromChip.h"

namespace sim {

namespace {
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Text(std::vector<uint8_t>& b, size_t at, size_t width, const std::string& text) {
    // Text shorter than width is padded with 0 bytes; longer text is cut at width.
    for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? uint8_t(text[i]) : 0;
}

// The fixed part of an element page (behind the page header): type code, element count,
// control method, next poll, polling interval, running interval, 20 text bytes.
std::vector<uint8_t> ElementPageBody(uint8_t typeCode, uint8_t count, uint16_t interval, const std::string& text,
                                     size_t recordSize) {
    // The fixed part is 28 bytes, followed by count zeroed records: 2 records of 28 bytes give 84
    // bytes. Byte 3, the next poll, stays 0, and the interval fills both the polling and the
    // running fields.
    std::vector<uint8_t> b(28 + count * recordSize, 0);
    b[0] = typeCode;
    b[1] = count;
    b[2] = 0x01;
    Put16(b, 4, interval);
    Put16(b, 6, interval);
    Text(b, 8, 20, text);
    return b;
}
}  // namespace

uint8_t MfgPageChecksum(const uint8_t* data, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    return uint8_t(sum);
}

std::vector<uint8_t> MfgPage(uint16_t id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> page(4 + body.size(), 0);
    // The length is kept to 16 bits, so a 65540-byte page would record 4.
    Put16(page, 0, uint16_t(page.size()));
    Put16(page, 2, id);
    std::copy(body.begin(), body.end(), page.begin() + 4);
    return page;
}

std::vector<uint8_t> BuildMfgRegionImage(const std::vector<std::vector<uint8_t>>& pages, uint8_t version) {
    std::vector<uint8_t> image = {kMfgRegionSignature, version, kMfgRegionMarker, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    for (const auto& page : pages) {
        image.push_back(kMfgRegionSignature);
        // The checksum covers the whole page, its page header included.
        image.push_back(MfgPageChecksum(page.data(), page.size()));
        image.push_back(0xFF);
        image.push_back(0xFF);
        image.insert(image.end(), page.begin(), page.end());
    }
    return image;
}

std::vector<uint8_t> MfgBootRecordPage(const std::vector<uint8_t>& r) {
    std::vector<uint8_t> rec(kBootRecordSize, 0);
    // A short record gives an all-zero body, whose bytes already sum to 0.
    if (r.size() < kBootRecordSize) return MfgPage(kMfgPageBootRecord, rec);
    auto swap = [&](size_t from, size_t to, size_t width) {
        // Reverses each width-byte group: bytes 12 34 56 78 become 78 56 34 12.
        for (size_t at = from; at < to; at += width)
            for (size_t i = 0; i < width; ++i) rec[at + i] = r[at + width - 1 - i];
    };
    swap(0, 156, 4);     // the dword fields and arrays, SGPIO control included
    swap(156, 176, 2);   // route-group descriptors
    std::copy(r.begin() + 176, r.begin() + 212, rec.begin() + 176);   // route groups
    swap(212, 216, 4);
    // BootControl: bits 23-0 most significant first behind the checksum byte.
    rec[217] = r[217];
    rec[218] = r[218];
    rec[219] = 0;
    rec[216] = 0;
    // Byte 216 is zeroed before summing and then set to 0x100 minus the sum. A sum of 0x37 gives
    // 0xC9; a sum of 0 gives 0x100, which wraps to 0.
    rec[216] = uint8_t(0x100 - MfgPageChecksum(rec.data(), rec.size()));
    return MfgPage(kMfgPageBootRecord, rec);
}

std::vector<uint8_t> MfgSerialNumberPage(const std::string& serial, size_t width) {
    std::vector<uint8_t> body(width, '0');
    // The leftover width is filled with '0': "TLM0001234" in 16 bytes gives "000000TLM0001234". A
    // serial longer than width keeps its last width characters.
    const size_t n = std::min(serial.size(), width);
    std::copy(serial.end() - long(n), serial.end(), body.end() - long(n));
    return MfgPage(kMfgPageSerialNumber, body);
}

std::vector<uint8_t> DefaultMfgRegionImage() {
    std::vector<std::vector<uint8_t>> pages;

    std::vector<uint8_t> polling(4, 0);
    Put16(polling, 0, 30);    // post-init wait
    Put16(polling, 2, 100);   // base polling interval
    pages.push_back(MfgPage(kMfgPagePollingInterval, polling));

    std::vector<uint8_t> gpio(80, 0);
    Put32(gpio, 0, 0x00000210);     // group configuration: activity, fault
    Put32(gpio, 20, 0x00000021);    // pattern selection
    gpio[24] = 0xF0;                // GPIO 4-7 inputs
    gpio[26] = 0xFF;                // all active high
    Put32(gpio, 28, 0xFFFFFFFF);    // group 1 outputs
    Put32(gpio, 32, 0x0000000F);
    gpio[76] = 0;                   // group 1: drive active LEDs
    gpio[77] = 1;
    gpio[78] = 2;
    pages.push_back(MfgPage(kMfgPageGpioCfg, gpio));

    // Three diagnostic page codes: 5 + 3 rounded up to 8.
    pages.push_back(MfgPage(kMfgPageDiagnosticPages, {3, 0x00, 0x01, 0x02}));
    // Two element types: 5 + 2, not rounded.
    pages.push_back(MfgPage(kMfgPageElementTypes, {2, 0x01, 0x17}));

    std::vector<uint8_t> device = ElementPageBody(0x01, 2, 10, "Device Slot", 28);
    for (uint8_t i = 0; i < 2; ++i) {
        // Element records start behind the 28-byte fixed part, 28 bytes each.
        const size_t at = 28 + 28u * i;
        Text(device, at, 20, "Slot " + std::to_string(i));
        device[at + 20] = i;       // device id
        device[at + 21] = i;       // bay number
        device[at + 22] = 1;       // phy descriptors
    }
    pages.push_back(MfgPage(kMfgPageDevice, device));

    pages.push_back(MfgBootRecordPage(DefaultBootRecord(0)));

    pages.push_back(MfgPage(kMfgPageInquiryData, {0x0D, 0x00, 0x05, 0x02, 31, 0x00, 0x00, 0x02}));

    std::vector<uint8_t> watchdog(8, 0);
    Put32(watchdog, 0, 0x000003E7);   // prescaler
    Put32(watchdog, 4, 5000);         // time-out
    pages.push_back(MfgPage(kMfgPageWatchdogTimer, watchdog));

    pages.push_back(MfgSerialNumberPage("TLM0001234"));
    return BuildMfgRegionImage(pages);
}

}  // namespace sim
