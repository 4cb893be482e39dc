// Manufacturing images for the download tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/LinkRig.h"

// The test data's image with a serial-number page (its last page) for the download to fill,
// its rest erased up to size bytes.
inline std::vector<uint8_t> MfgFileWithSerialPage(size_t size = 0) {
    std::vector<uint8_t> image = ReadWholeFile(std::string(KX_TEST_DATA_DIR) + "/mfg/several_pages.bin");
    const std::vector<uint8_t> serialPage = {0x08, 0x00, 0x0E, 0xFF, '0', '0', '0', '0'};
    uint8_t sum = 0;
    for (uint8_t b : serialPage) sum = uint8_t(sum + b);
    image.insert(image.end(), {0xF9, sum, 0xFF, 0xFF});
    image.insert(image.end(), serialPage.begin(), serialPage.end());
    if (image.size() < size) image.resize(size, 0xFF);
    return image;
}
