// The part of the library Kalvex links into itself: the six entry points, adapters only,
// the three family-1 device ids, the adapter count on standard output, no traces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "../FakeHost.h"
#include "NexoLib/NexoLib.h"
#include "NexoLib/NexoLibInternal.h"
#include "platform/DebugOutput.h"

using namespace nxtest;

namespace {

// Builds a PCI hardware id carrying the given device number, with n as both the instance suffix
// and the adapter's index.
std::string Pci(uint16_t device, int n) {
    char text[96];
    std::snprintf(text, sizeof text, "PCI\\VEN_1F0C&DEV_%04X&SUBSYS_00011F0C&REV_01\\4&77&0&%04X", device, n);
    return text;
}

// Each Add registers a PCI node for the device number, gives it the path \\.\ScsiN: where N is its
// index, and serves that path with a new scripted adapter.
class EmbeddedTest : public ::testing::Test {
protected:
    void Add(uint16_t device) {
        const int n = static_cast<int>(fw.size());
        fw.push_back(std::make_unique<ScriptedAdapter>());
        const std::string path = "\\\\.\\Scsi" + std::to_string(n) + ":";
        host.AddAdapterNode(Pci(device, n), path);
        host.SetHandler(path, fw.back()->Handler());
    }
    FakeHost host;
    plat::DebugOutputCapture debug;
    std::vector<std::unique_ptr<ScriptedAdapter>> fw;
};

// Discovery of two adapters must print exactly the banner and the count, write no debug output,
// and leave the tracked-allocation total at zero. After that, an expander page read, a refused SAS
// device page address form and an SMP pass-through run, and they must also leave no trace.
TEST_F(EmbeddedTest, DiscoversAdaptersOnlyPrintsTheCountAndTracesNothing) {
    Add(0x0A40);
    Add(0x0A10);
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    testing::internal::CaptureStdout();
    uint32_t count = 0;
    EXPECT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out, "\n********* Adapters Discovered ********** \n Adapter Count  2\n\n");
    EXPECT_TRUE(debug.Writes().empty());
    // Existing comment explains the zero total.
    EXPECT_EQ(nexolib::TrackedTotal(), 0);   // allocations go straight to the heap

    uint8_t rec[600] = {};
    uint32_t length = sizeof rec;
    ASSERT_EQ(NexoLibGetAdapterInfo(0, nullptr, rec, &length), NEXOLIB_OK);
    uint32_t id = Le32(rec);
    fw[0]->pages[{15, 0, 0x11}] = std::vector<uint8_t>(32, 0x5A);
    uint8_t page[32] = {};
    length = sizeof page;
    EXPECT_EQ(NexoLibConfigGetSasExpanderPage0(&id, page, &length, 1, 1, 0xFFFF), NEXOLIB_OK);
    EXPECT_EQ(page[31], 0x5A);
    EXPECT_EQ(NexoLibConfigGetSasDevicePage0(&id, page, &length, 1, 5, 0, 0, 0), NEXOLIB_INVALID_PAGE_ADDRESS_FORM);
    uint8_t smp[2064] = {};
    length = sizeof smp;
    EXPECT_EQ(NexoLibCsmiSasSmpPassThrough(&id, smp, &length), NEXOLIB_OK);
    EXPECT_EQ(length, 2092u);
    EXPECT_TRUE(debug.Writes().empty());
}

// Three table entries belong to family 1. Here 0x0A13 is unknown, so the count call reports
// UNKNOWN_DEVICE_ID, prints a count of 0 and sets the caller's count from 9 to 0.
TEST_F(EmbeddedTest, FamilyOneHasThreeDeviceIds) {
    size_t n = 0;
    const nexolib::SupportedDevice* t = nexolib::SupportedDevices(&n);
    int family1 = 0;
    for (size_t i = 0; i < n; ++i) family1 += t[i].familyBit == NEXOLIB_DISCOVER_FAMILY_1;
    EXPECT_EQ(family1, 3);
    Add(0x0A13);   // a family-1 id only the shared library knows
    ASSERT_EQ(NexoLibInit(), NEXOLIB_OK);
    testing::internal::CaptureStdout();
    uint32_t count = 9;
    EXPECT_EQ(NexoLibGetAdapterCount(&count, 0), NEXOLIB_UNKNOWN_DEVICE_ID);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Adapter Count  0"), std::string::npos);
    EXPECT_EQ(count, 0u);
}

}  // namespace
