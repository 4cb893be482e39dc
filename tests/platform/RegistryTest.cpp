/*
 * Checks the plat registry layer against Windows behaviour. Key paths and value names match
 * without regard to case, values enumerate in the order first written, and a replaced value keeps
 * its slot and its first spelling. RegEnumValue reports name sizes without the NUL and string data
 * sizes with it. The serial device map pairs \Device\<node> names with COM names, and
 * SerialDevicePath resolves each COM name back to a device path. The fixture builds a fake /dev
 * and /sys tree and rescans it with RegScanSerialPorts; TearDown rescans the real paths so later
 * tests see the machine's ports again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "support/TempFolder.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Kalvex\\Test";

TEST(Registry, EnumeratesInOrderWithWindowsSizes) {
    plat::HKEY key = nullptr;
    // A key never written reports not found and leaves the output handle null.
    EXPECT_EQ(plat::RegOpenKeyEx("SOFTWARE\\Kalvex\\Missing", &key), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    // Writes go by path, not by handle; the key exists once a value is written under it, as the
    // open below shows.
    plat::RegSetStringValue(kKey, "LPT1", "0x378");
    // Enumeration returns the DWORD's bytes least significant first, so 0x01020304 comes back as
    // 04 03 02 01.
    plat::RegSetDwordValue(kKey, "Count", 0x01020304);
    plat::RegSetStringValue(kKey, "Serial0", "COM1");
    plat::RegSetStringValue(kKey, "lpt1", "0x278");  // same name: replaced where it stands
    // Opening with other letter case reaches the same key.
    ASSERT_EQ(plat::RegOpenKeyEx("software\\KALVEX\\test", &key), plat::ERROR_SUCCESS);

    char name[16];
    uint8_t data[16];
    uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
    // Index 0 still carries the name LPT1 although the replacing write spelled it lpt1, while the
    // data is the newer one.
    ASSERT_EQ(plat::RegEnumValue(key, 0, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_STREQ(name, "LPT1");
    // The name size is the character count without the NUL (4), but REG_SZ data counts it: 0x278
    // is five characters plus one, giving 6.
    EXPECT_EQ(nameSize, 4u);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_EQ(dataSize, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "0x278");

    nameSize = sizeof name, dataSize = sizeof data;
    ASSERT_EQ(plat::RegEnumValue(key, 1, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_DWORD);
    ASSERT_EQ(dataSize, 4u);
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(data[3], 0x01);

    // Name buffer without room for the NUL; data buffer too small; data size only.
    nameSize = 7;
    dataSize = sizeof data;
    // Serial0 has seven characters, so a seven-character name buffer leaves no room for the
    // terminator and the call fails.
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_MORE_DATA);
    nameSize = sizeof name, dataSize = 4;
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_MORE_DATA);
    // On a short data buffer the needed size is written back: COM1 plus its NUL is 5.
    EXPECT_EQ(dataSize, 5u);
    nameSize = sizeof name, dataSize = 0;
    // A null data pointer asks for the size only; the call succeeds and still fills in the name.
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, nullptr, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(dataSize, 5u);
    EXPECT_STREQ(name, "Serial0");

    nameSize = sizeof name, dataSize = sizeof data;
    // Three values are stored, so index 3 is past the end.
    EXPECT_EQ(plat::RegEnumValue(key, 3, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_NO_MORE_ITEMS);

    // Deleting Count, spelt in other case, moves the later values down one index, so Serial0 goes
    // from 2 to 1.
    plat::RegDeleteValue(kKey, "COUNT");
    nameSize = sizeof name, dataSize = sizeof data;
    ASSERT_EQ(plat::RegEnumValue(key, 1, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_STREQ(name, "Serial0");
    // The key is emptied while the open handle stays usable.
    plat::RegClearKey(kKey);
    nameSize = sizeof name, dataSize = sizeof data;
    EXPECT_EQ(plat::RegEnumValue(key, 0, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(plat::RegCloseKey(key), plat::ERROR_SUCCESS);
}

TEST(Registry, DeviceMapsListMachinePorts) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::PARALLEL_PORTS_KEY, &key), plat::ERROR_SUCCESS);
    char name[64];
    uint8_t data[64];
    uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
    EXPECT_EQ(plat::RegEnumValue(key, 0, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_NO_MORE_ITEMS);
    plat::RegCloseKey(key);

    // Every listed serial port names a device under its COM name.
    ASSERT_EQ(plat::RegOpenKeyEx(plat::SERIALCOMM_KEY, &key), plat::ERROR_SUCCESS);
    for (uint32_t i = 0;; ++i) {
        nameSize = sizeof name, dataSize = sizeof data;
        long r = plat::RegEnumValue(key, i, name, &nameSize, &type, data, &dataSize);
        if (r == plat::ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, plat::ERROR_SUCCESS);
        const std::string dev = name, com = reinterpret_cast<char*>(data);
        SCOPED_TRACE(dev);
        // The name must start with \Device\; substr(8) below drops those eight characters, so
        // \Device\ttyS0 must resolve to /dev/ttyS0.
        ASSERT_EQ(dev.rfind("\\Device\\", 0), 0u);
        EXPECT_EQ(com.rfind("COM", 0), 0u);
        EXPECT_EQ(plat::SerialDevicePath(com), "/dev/" + dev.substr(8));
    }
    plat::RegCloseKey(key);
}

// A made-up /dev and /sys/class/tty: ttyS0 and ttyS2 have a UART behind them (ttyS2 has no
// type file), ttyS1 reports none, ttyS3 has no device; plus a USB and an ACM node and
// names that are no serial ports.
struct FakeSerialDevices : ::testing::Test {
    TempFolder folder;
    // Roots of the fake tree, handed to RegScanSerialPorts in place of /dev and /sys/class/tty.
    std::string dev, sys;

    void SetUp() override {
        namespace fs = std::filesystem;
        dev = (folder.Path() / "dev").string();
        sys = (folder.Path() / "tty").string();
        // Of these nodes, only ttyS0, ttyS2, ttyUSB0 and ttyACM1 appear in the expected listing
        // below.
        for (const char* node : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyACM1", "ttyS",
                                 "ttyS1x", "ttyUSB12345", "tty0", "ttyAMA0"}) {
            fs::create_directories(dev);
            std::ofstream(dev + "/" + node);
        }
        // ttyS3 gets no directory here, which is what leaves it without a device.
        for (const char* node : {"ttyS0", "ttyS1", "ttyS2"}) fs::create_directories(sys + "/" + node + "/device");
        std::ofstream(sys + "/ttyS0/type") << "4\n";
        std::ofstream(sys + "/ttyS1/type") << "0\n";
        // From here on the serial map and COM lookups see only the fake nodes, until TearDown.
        plat::RegScanSerialPorts(dev, sys);
    }
    // Rescanning the real paths keeps the map from pointing into the deleted temp folder.
    void TearDown() override { plat::RegScanSerialPorts("/dev", "/sys/class/tty"); }

    using Listing = std::vector<std::pair<std::string, std::string>>;
    // Reads the serial map as name/COM pairs in enumeration order; returns empty if the key won't
    // open and stops at the first non-success, a too-small buffer included.
    static Listing SerialMap() {
        Listing out;
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(plat::SERIALCOMM_KEY, &key) != plat::ERROR_SUCCESS) return out;
        for (uint32_t i = 0;; ++i) {
            char name[128];
            uint8_t data[128];
            uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (plat::RegEnumValue(key, i, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
            out.emplace_back(name, reinterpret_cast<char*>(data));
        }
        plat::RegCloseKey(key);
        return out;
    }
};

// A ttyS node keeps COM<n+1> while it is free; the others take the lowest free numbers.
// A port added by the bench keeps its name and pushes the machine's ports on to free
// ones; each name opens its own device, and withdrawing the port gives the names back.
TEST_F(FakeSerialDevices, EveryListedNameIsUniqueAndOpensItsDevice) {
    // ttyS0 and ttyS2 keep COM1 and COM3, their number plus one; ttyUSB0 takes the lowest free
    // name, COM2, and ttyACM1 the next, COM4.
    const Listing machine{{"\\Device\\ttyS0", "COM1"}, {"\\Device\\ttyS2", "COM3"},
                          {"\\Device\\ttyUSB0", "COM2"}, {"\\Device\\ttyACM1", "COM4"}};
    EXPECT_EQ(SerialMap(), machine);
    EXPECT_EQ(plat::SerialDevicePath("COM3"), dev + "/ttyS2");

    // Adding COM1 takes ttyS0's name, so ttyS0 moves to the lowest free, COM2, and the others
    // follow to COM4 and COM5; a lower-case com2 is listed as written yet still clashes with COM2.
    struct Case {
        const char* added;
        Listing map;
    } cases[] = {
        {"COM1", {{"\\Device\\ttyS0", "COM2"}, {"\\Device\\ttyS2", "COM3"}, {"\\Device\\ttyUSB0", "COM4"},
                  {"\\Device\\ttyACM1", "COM5"}, {"\\Device\\KalvexBench0", "COM1"}}},
        {"COM3", {{"\\Device\\ttyS0", "COM1"}, {"\\Device\\ttyS2", "COM4"}, {"\\Device\\ttyUSB0", "COM2"},
                  {"\\Device\\ttyACM1", "COM5"}, {"\\Device\\KalvexBench0", "COM3"}}},
        {"com2", {{"\\Device\\ttyS0", "COM1"}, {"\\Device\\ttyS2", "COM3"}, {"\\Device\\ttyUSB0", "COM4"},
                  {"\\Device\\ttyACM1", "COM5"}, {"\\Device\\KalvexBench0", "com2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        // The added port is listed last, after the machine's ports.
        plat::RegAddSerialPort("\\Device\\KalvexBench0", c.added, "/dev/pts/bench");
        EXPECT_EQ(SerialMap(), c.map);
        for (const auto& [name, com] : c.map) {
            const std::string node = name.substr(8);
            // Every COM name, the moved ones included, must open its own node.
            EXPECT_EQ(plat::SerialDevicePath(com), node == "KalvexBench0" ? "/dev/pts/bench" : dev + "/" + node)
                << com;
        }
        // Removal needs the name and the matching path together.
        plat::RegRemoveSerialPort("\\Device\\KalvexBench0", "/dev/pts/other");   // not this port's
        EXPECT_EQ(SerialMap().size(), 5u);
        plat::RegRemoveSerialPort("\\Device\\KalvexBench0", "/dev/pts/bench");
        EXPECT_EQ(SerialMap(), machine);
        EXPECT_EQ(plat::SerialDevicePath("COM1"), dev + "/ttyS0");
        // With only the four machine ports listed again, COM5 maps to nothing and resolves to an
        // empty string.
        EXPECT_EQ(plat::SerialDevicePath("COM5"), "");
    }

    // Deleting the value withdraws the port as well.
    plat::RegAddSerialPort("\\Device\\KalvexBench0", "COM1", "/dev/pts/bench");
    plat::RegDeleteValue(plat::SERIALCOMM_KEY, "\\Device\\KalvexBench0");
    EXPECT_EQ(SerialMap(), machine);
    EXPECT_EQ(plat::SerialDevicePath("COM1"), dev + "/ttyS0");
}

}  // namespace
