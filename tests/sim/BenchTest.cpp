/*
 * Checks that a sim::Bench, while it lives, installs its EPP bridge as the port I/O backend, lists
 * LPT1 and COM1 in the platform registry and maps COM1 to its console's slave path, and that
 * destroying it takes all of these back. The second test builds a bench from BenchOptions with
 * only a bridge at 0x278 and confirms the parts left out stay absent. RegistryValue reads the
 * registry back the way a client of these keys would.
 */
#include "sim/Bench.h"

#include <gtest/gtest.h>

#include "platform/PortIo.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace {

// Returns the data of the value named wanted as a C string, or an empty string when the key does
// not open or no value has that name; a later match overwrites an earlier one.
std::string RegistryValue(const char* key, const std::string& wanted) {
    plat::HKEY k = nullptr;
    if (plat::RegOpenKeyEx(key, &k) != plat::ERROR_SUCCESS) return "";
    std::string found;
    for (uint32_t i = 0;; ++i) {
        char name[128];
        uint8_t data[128];
        uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (plat::RegEnumValue(k, i, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
        if (std::string(name, nameSize) == wanted) found = reinterpret_cast<char*>(data);
    }
    plat::RegCloseKey(k);
    return found;
}

TEST(Bench, InstallsItsPortsAndWithdrawsThem) {
    std::string consolePath;
    {
        sim::Bench bench;
        ASSERT_NE(bench.epp(), nullptr);
        ASSERT_NE(bench.console(), nullptr);
        EXPECT_EQ(plat::GetPortIoBackend(), bench.epp());
        // 0x77A is the base 0x378 plus 0x402, so this read reaches the bridge only while the
        // bench's backend is installed.
        EXPECT_EQ(plat::Inp32(0x77A), sim::EppBridge::kEcrPowerOn) << "the bridge answers at 0x378";
        EXPECT_EQ(RegistryValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel0"), "\\DosDevices\\LPT1");
        EXPECT_EQ(RegistryValue(plat::SERIALCOMM_KEY, "\\Device\\KalvexBench0"), "COM1");
        consolePath = bench.console()->SlavePath();
        EXPECT_EQ(plat::SerialDevicePath("COM1"), consolePath);

        // The expander behind the bridge is the bench's.
        plat::Out32(0x77A, 0x95);
        plat::Out32(0x37B, 0x0B);
        plat::Out32(0x37C, 0xA9);
        // Sends address bytes 0 to 3, then 7, through the EPP address port (base+3) and data port
        // (base+4); the four data bytes are 0x40F00000 low byte first.
        for (uint8_t i = 0; i < 4; ++i) {
            plat::Out32(0x37B, i);
            plat::Out32(0x37C, static_cast<uint8_t>(0x40F00000u >> (8 * i)));
        }
        plat::Out32(0x37B, 0x07);
        plat::Out32(0x37C, 0x00);
        // Bit 0 of the status port (base+1) is the EPP timeout flag, so zero means every cycle
        // above was answered.
        EXPECT_EQ(plat::Inp32(0x379) & 1, 0);
        EXPECT_EQ(bench.expander().ArmRunControl(), 0);
    }
    EXPECT_EQ(plat::GetPortIoBackend(), nullptr);
    EXPECT_EQ(plat::Inp32(0x77A), 0xFF);
    EXPECT_EQ(RegistryValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel0"), "");
    EXPECT_EQ(RegistryValue(plat::SERIALCOMM_KEY, "\\Device\\KalvexBench0"), "");
    // COM1 is the machine's again, if it has one.
    EXPECT_NE(plat::SerialDevicePath("COM1"), consolePath);
}

TEST(Bench, OptionsChooseItsParts) {
    sim::BenchOptions o;
    o.epp = true;
    o.eppBase = 0x278;
    o.installPortIo = false;
    o.serial = false;
    o.defaultDevices = false;
    sim::Bench bench(o);
    EXPECT_EQ(bench.console(), nullptr);
    ASSERT_NE(bench.epp(), nullptr);
    EXPECT_EQ(bench.epp()->Base(), 0x278);
    EXPECT_EQ(plat::GetPortIoBackend(), nullptr);
    uint32_t v = 0;
    ASSERT_TRUE(bench.expander().Read32(0x10000000, v));
    EXPECT_EQ(v, 0xFFFFFFFFu) << "no devices: the erased flash window";
}

}  // namespace
