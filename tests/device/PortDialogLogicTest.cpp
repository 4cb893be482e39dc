#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "sim/Bench.h"
#include "src/app/portDialogs.h"
#include "support/TempFolder.h"

namespace {

// Empties a registry key for a test and puts its values back afterwards.
class KeyScope {
public:
    explicit KeyScope(const char* key) : key_(key) {
        plat::HKEY h = nullptr;
        if (plat::RegOpenKeyEx(key_, &h) == plat::ERROR_SUCCESS) {
            for (uint32_t i = 0;; ++i) {
                char name[512];
                uint8_t data[512];
                uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
                if (plat::RegEnumValue(h, i, name, &nameSize, &type, data, &dataSize) != plat::ERROR_SUCCESS) break;
                saved_.push_back({name, type, std::vector<uint8_t>(data, data + dataSize)});
            }
            plat::RegCloseKey(h);
        }
        plat::RegClearKey(key_);
    }
    ~KeyScope() {
        plat::RegClearKey(key_);
        // The machine's serial ports come back from a scan: written back as plain values
        // they would no longer count as the machine's, and a later scan would add them twice.
        if (std::string(key_) == plat::SERIALCOMM_KEY) {
            plat::RegScanSerialPorts("/dev", "/sys/class/tty");
            return;
        }
        for (const Saved& s : saved_) {
            if (s.type == plat::REG_DWORD && s.data.size() == 4)
                plat::RegSetDwordValue(key_, s.name, uint32_t(s.data[0]) | uint32_t(s.data[1]) << 8 |
                                                         uint32_t(s.data[2]) << 16 | uint32_t(s.data[3]) << 24);
            else
                plat::RegSetStringValue(key_, s.name, std::string(s.data.begin(), s.data.end()).c_str());
        }
    }

private:
    struct Saved { std::string name; uint32_t type; std::vector<uint8_t> data; };
    const char* key_;
    std::vector<Saved> saved_;
};

std::string Settings() {
    std::ifstream in("vorlune.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Setting(const char* section, const char* key) {
    return plat::GetProfileString(section, key, "<none>", plat::LocalPath(".\\vorlune.ini").c_str());
}

using Names = std::vector<std::string>;

TEST(ParallelPortList, EntriesByTheLastCharacterOfTheValueName) {
    KeyScope scope(plat::PARALLEL_PORTS_KEY);
    EXPECT_TRUE(ListParallelPorts().empty());

    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel0", "\\DosDevices\\LPT1");
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel2", "\\DosDevices\\LPT3");
    EXPECT_EQ(ListParallelPorts(), Names{"LPT1 at 378"});

    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel3", "\\DosDevices\\LPT4");
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "\\Device\\Parallel1", "\\DosDevices\\LPT2");
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "", "nameless");
    EXPECT_EQ(ListParallelPorts(), (Names{"LPT1 at 378", "LPT3 at 3BC", "LPT2 at 278"}));
}

// Every value is read with the same room (79 name characters, 100 data bytes); one that
// does not fit is passed over and the values after it are still listed.
TEST(ParallelPortList, ValuesTooLongForTheBuffersAreSkipped) {
    KeyScope scope(plat::PARALLEL_PORTS_KEY);
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "A", std::string(99, 'x'));   // 100 bytes with NUL
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, std::string(78, 'n') + "1", "short");
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "B0", std::string(100, 'x'));
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, std::string(79, 'n') + "0", "short");
    plat::RegSetStringValue(plat::PARALLEL_PORTS_KEY, "Last3", "short");
    EXPECT_EQ(ListParallelPorts(), (Names{"LPT2 at 278", "LPT3 at 3BC"}));
}

TEST(ParallelPortChoice, OkWritesTheBaseOfTheEntry) {
    TempFolder folder;
    struct Case { const char* entry; const char* base; } cases[] = {
        {"LPT1 at 378", "0x378"}, {"LPT2 at 278", "0x278"}, {"LPT3 at 3BC", "0x3BC"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(StoreParallelPortChoice(c.entry));
        EXPECT_EQ(Setting("LPT", "LPT_BASE"), c.base);
    }
    // No match writes nothing (and is no failure): the file keeps its content byte for byte.
    folder.Write("vorlune.ini", "[LPT]\r\nLPT_BASE=0x278\r\n");
    for (const char* text : {"", "LPT4 at 378", "lpt1 at 378"}) {
        EXPECT_TRUE(StoreParallelPortChoice(text)) << text;
        EXPECT_EQ(Settings(), "[LPT]\r\nLPT_BASE=0x278\r\n");
    }
}

TEST(ParallelPortChoice, OtherSettingsStay) {
    TempFolder folder;
    folder.Write("vorlune.ini", "[VERSION]\nVERSION_NUM=2.3\n[SERIAL]\nSERIAL_PORT_NAME=COM4\n");
    StoreParallelPortChoice("LPT3 at 3BC");
    EXPECT_EQ(Setting("LPT", "LPT_BASE"), "0x3BC");
    EXPECT_EQ(Setting("VERSION", "VERSION_NUM"), "2.3");
    EXPECT_EQ(Setting("SERIAL", "SERIAL_PORT_NAME"), "COM4");
}

// The registry's order is not the ports': the list goes by the number after "COM" (COM2
// before COM12), names of another form after those, in the registry's order.
TEST(SerialPortList, NamesUpToTheFirstFailureInTheOrderOfTheirNumbers) {
    KeyScope scope(plat::SERIALCOMM_KEY);
    EXPECT_TRUE(ListSerialPorts().empty());
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial1", "COM12");
    const std::string longest(127, 'C');
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Long", longest);
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial2", "COM2");
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Usb", "COMX");
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial0", "COM1");
    EXPECT_EQ(ListSerialPorts(), (Names{"COM1", "COM2", "COM12", longest, "COMX"}));
    plat::RegSetDwordValue(plat::SERIALCOMM_KEY, "\\Device\\Odd", 5);   // not a string: the list ends
    plat::RegSetStringValue(plat::SERIALCOMM_KEY, "\\Device\\Serial3", "COM4");
    EXPECT_EQ(ListSerialPorts(), (Names{"COM1", "COM2", "COM12", longest, "COMX"}));
}

// A machine with two UARTs of its own and the bench installed: the bench's console keeps
// COM1, the machine's ports move on to COM2 and COM3, and each name opens its own device.
TEST(SerialPortList, WithTheBenchEveryPortIsListedOnceAndOpensItsDevice) {
    TempFolder folder;
    namespace fs = std::filesystem;
    const std::string dev = (folder.Path() / "dev").string(), sys = (folder.Path() / "tty").string();
    fs::create_directories(dev);
    for (const char* node : {"ttyS0", "ttyS1"}) {
        std::ofstream(dev + "/" + node);
        fs::create_directories(sys + "/" + node + "/device");
    }
    plat::RegScanSerialPorts(dev, sys);
    EXPECT_EQ(ListSerialPorts(), (Names{"COM1", "COM2"}));
    {
        sim::BenchOptions options;
        options.epp = false;
        sim::Bench bench(options);
        Names names = ListSerialPorts();
        EXPECT_EQ(names, (Names{"COM1", "COM2", "COM3"}));   // the console first, by its number
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

        plat::SerialPort console;
        ASSERT_TRUE(console.Open("COM1"));
        uint32_t n = 0;
        ASSERT_TRUE(console.WriteFile("d 0\r", 4, &n));
        ASSERT_TRUE(bench.console()->WaitForCommands(1, 5000));
        EXPECT_EQ(bench.console()->Commands().front(), "d 0");

        plat::SerialPort uart;
        ASSERT_TRUE(uart.Open("COM2"));
        ASSERT_TRUE(uart.WriteFile("x", 1, &n));
        uart.Close();
        EXPECT_EQ(fs::file_size(dev + "/ttyS0"), 1u) << "COM2 is the machine's first UART";
    }
    EXPECT_EQ(ListSerialPorts(), (Names{"COM1", "COM2"}));
    EXPECT_EQ(plat::SerialDevicePath("COM1"), dev + "/ttyS0");
    plat::RegScanSerialPorts("/dev", "/sys/class/tty");
}

TEST(SerialPortChoice, OkWritesANewName) {
    TempFolder folder;
    EXPECT_TRUE(StoreSerialPortChoice("COM3"));
    EXPECT_EQ(Setting("SERIAL", "SERIAL_PORT_NAME"), "COM3");
    EXPECT_TRUE(StoreSerialPortChoice("COM12"));
    EXPECT_EQ(Setting("SERIAL", "SERIAL_PORT_NAME"), "COM12");
}

// The port the dialogs show chosen when they open: the stored one, where the list has it.
TEST(StoredPort, IsTheEntryShownChosen) {
    TempFolder folder;
    const Names parallel{"LPT1 at 378", "LPT3 at 3BC", "LPT2 at 278"};
    const Names serial{"COM1", "COM2", "COM12"};
    struct Case {
        const char* file;
        std::string entry;   // StoredParallelPortEntry
        int parallelIndex;
        std::string name;    // StoredSerialPortName
        int serialIndex;
    } cases[] = {
        {"", "", -1, "", -1},   // nothing stored
        {"[LPT]\r\nLPT_BASE=0x3BC\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM12\r\n", "LPT3 at 3BC", 1, "COM12", 2},
        {"[lpt]\nlpt_base=278\n[serial]\nserial_port_name=COM2\n", "LPT2 at 278", 2, "COM2", 1},
        {"[LPT]\nLPT_BASE=0x3bc\n[SERIAL]\nSERIAL_PORT_NAME=COM7\n", "LPT3 at 3BC", 1, "COM7", -1},   // not listed
        {"[LPT]\nLPT_BASE=0x2F8\n[SERIAL]\nSERIAL_PORT_NAME=\n", "", -1, "", -1},   // no port of the list
        {"[LPT]\nLPT_BASE=LPT1\n[SERIAL]\nSERIAL_PORT_NAME=com1\n", "", -1, "com1", -1},
        {"[LPT]\nLPT_BASE=0x10378\n", "", -1, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        folder.Write("vorlune.ini", c.file);
        EXPECT_EQ(StoredParallelPortEntry(), c.entry);
        EXPECT_EQ(StoredPortIndex(parallel, StoredParallelPortEntry()), c.parallelIndex);
        EXPECT_EQ(StoredSerialPortName(), c.name);
        EXPECT_EQ(StoredPortIndex(serial, StoredSerialPortName()), c.serialIndex);
    }
    const std::string longest(127, 'C');   // the longest name the list holds
    folder.Write("vorlune.ini", "[SERIAL]\nSERIAL_PORT_NAME=" + longest + "\n");
    EXPECT_EQ(StoredSerialPortName(), longest);
    EXPECT_EQ(StoredPortIndex(Names{"COM1", longest}, StoredSerialPortName()), 1);
}

// OK on a dialog opened and left as it was keeps the stored port, byte for byte: the stored
// port shown chosen, or nothing chosen (the stored one not listed, or the list empty).
TEST(StoredPort, UntouchedOkKeepsIt) {
    TempFolder folder;
    const std::string before = "[LPT]\r\nLPT_BASE=278\r\n[SERIAL]\r\nSERIAL_PORT_NAME=COM9\r\n";
    folder.Write("vorlune.ini", before);
    EXPECT_TRUE(StoreParallelPortChoice(StoredParallelPortEntry()));
    EXPECT_TRUE(StoreSerialPortChoice(StoredSerialPortName()));
    EXPECT_TRUE(StoreSerialPortChoice(""));
    EXPECT_EQ(Settings(), before);
    // With nothing stored, nothing chosen writes nothing: the link keeps its default port.
    folder.Write("vorlune.ini", "[VERSION]\r\nVERSION_NUM=2.3\r\n");
    EXPECT_TRUE(StoreSerialPortChoice(""));
    EXPECT_EQ(Settings(), "[VERSION]\r\nVERSION_NUM=2.3\r\n");
    // Another port is written.
    EXPECT_TRUE(StoreParallelPortChoice("LPT1 at 378"));
    EXPECT_TRUE(StoreSerialPortChoice("COM1"));
    EXPECT_EQ(Setting("LPT", "LPT_BASE"), "0x378");
    EXPECT_EQ(Setting("SERIAL", "SERIAL_PORT_NAME"), "COM1");
}

}  // namespace
