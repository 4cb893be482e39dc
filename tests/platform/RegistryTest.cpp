#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Kalvex\\Test";

TEST(Registry, EnumeratesInOrderWithWindowsSizes) {
    plat::HKEY key = nullptr;
    EXPECT_EQ(plat::RegOpenKeyEx("SOFTWARE\\Kalvex\\Missing", &key), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    plat::RegSetStringValue(kKey, "LPT1", "0x378");
    plat::RegSetDwordValue(kKey, "Count", 0x01020304);
    plat::RegSetStringValue(kKey, "Serial0", "COM1");
    plat::RegSetStringValue(kKey, "lpt1", "0x278");  // same name: replaced where it stands
    ASSERT_EQ(plat::RegOpenKeyEx("software\\KALVEX\\test", &key), plat::ERROR_SUCCESS);

    char name[16];
    uint8_t data[16];
    uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
    ASSERT_EQ(plat::RegEnumValue(key, 0, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_STREQ(name, "LPT1");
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
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_MORE_DATA);
    nameSize = sizeof name, dataSize = 4;
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 5u);
    nameSize = sizeof name, dataSize = 0;
    EXPECT_EQ(plat::RegEnumValue(key, 2, name, &nameSize, &type, nullptr, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(dataSize, 5u);
    EXPECT_STREQ(name, "Serial0");

    nameSize = sizeof name, dataSize = sizeof data;
    EXPECT_EQ(plat::RegEnumValue(key, 3, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_NO_MORE_ITEMS);

    plat::RegDeleteValue(kKey, "COUNT");
    nameSize = sizeof name, dataSize = sizeof data;
    ASSERT_EQ(plat::RegEnumValue(key, 1, name, &nameSize, &type, data, &dataSize),
              plat::ERROR_SUCCESS);
    EXPECT_STREQ(name, "Serial0");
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
        ASSERT_EQ(dev.rfind("\\Device\\", 0), 0u);
        EXPECT_EQ(com.rfind("COM", 0), 0u);
        EXPECT_EQ(plat::SerialDevicePath(com), "/dev/" + dev.substr(8));
    }
    plat::RegCloseKey(key);
}

}  // namespace
