/*
 * Runs plat::SerialPort, a Win32-style serial API over POSIX terminals, against a pseudo-terminal.
 * SetUp opens a pty, closes its slave descriptor so the port opens the slave by name, and makes
 * the master nonblocking. The helpers poll the master or the port with 1 ms sleeps for up to 2000
 * tries, so bytes the pty delivers late still arrive, and a missing byte shows up as a short
 * string rather than a hang. The tests cover DCB round trips and their effect on the pty's
 * termios, raw byte transfer, refused settings, immediate and timed reads, purging, exclusive
 * opening and how COM names map to device paths.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace {

// A pseudo-terminal: the port opens the slave, the test plays the device on the master.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        int slave = -1;
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        close(slave);
        // Nonblocking lets reads on the master return -1 at once when nothing is waiting, which
        // the polling loop and the echo check rely on.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        path_ = name;
    }
    void TearDown() override { close(master_); }

    void DeviceSends(const std::string& s) {
        ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    std::string DeviceReceives(size_t n) {
        std::string s;
        for (int tries = 0; s.size() < n && tries < 2000; ++tries) {
            char buf[64];
            // Reads no more than is still missing, so bytes past n stay queued.
            ssize_t r = read(master_, buf, std::min(sizeof buf, n - s.size()));
            if (r > 0)
                s.append(buf, static_cast<size_t>(r));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return s;
    }
    // Immediate reads until n bytes came (the pty hands data over asynchronously).
    std::string PortReceives(plat::SerialPort& port, size_t n) {
        std::string s;
        for (int tries = 0; s.size() < n && tries < 2000; ++tries) {
            char c;
            uint32_t got = 0;
            // One byte per call; with immediate timeouts an empty queue gives success with got 0,
            // which triggers the sleep.
            EXPECT_TRUE(port.ReadFile(&c, 1, &got));
            if (got)
                s += c;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return s;
    }
    void Immediate(plat::SerialPort& port) {
        plat::COMMTIMEOUTS t;
        // Setting only ReadIntervalTimeout to MAXDWORD is how these tests get reads that return at
        // once with whatever is buffered.
        t.ReadIntervalTimeout = plat::MAXDWORD;
        ASSERT_TRUE(port.SetCommTimeouts(t));
    }

    // Device end of the pty; path_ holds the slave's name, which the ports open.
    int master_ = -1;
    std::string path_;
};

TEST_F(SerialPortTest, SettingsRoundTripAndRawBytes) {
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(path_)) << port.LastErrorText();
    plat::DCB dcb;
    // Starting from the current state keeps the fields not set below at their values.
    ASSERT_TRUE(port.GetCommState(dcb));
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = plat::MARKPARITY;
    dcb.StopBits = plat::ONESTOPBIT;
    dcb.EofChar = '%';
    dcb.XonLim = 80;
    dcb.XoffLim = 200;
    ASSERT_TRUE(port.SetCommState(dcb));
    plat::DCB back;
    // Zeroed first, so a GetCommState that left it untouched would fail the check.
    back.BaudRate = 0;
    ASSERT_TRUE(port.GetCommState(back));
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, plat::MARKPARITY);
    EXPECT_EQ(back.StopBits, plat::ONESTOPBIT);
    EXPECT_EQ(back.EofChar, '%');
    EXPECT_EQ(back.XonLim, 80);
    EXPECT_EQ(back.XoffLim, 200);
    termios t{};
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    // The speed must reach the terminal itself, as read back through the master.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

    EXPECT_TRUE(port.SetupComm(8192, 8192));
    EXPECT_TRUE(port.SetCommMask(plat::EV_RXCHAR | plat::EV_TXEMPTY));
    Immediate(port);
    // Raw: no CR translation either way, no echo.
    uint32_t n = 0;
    ASSERT_TRUE(port.WriteFile("p 4 3f\r", 7, &n));
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(port.FlushFileBuffers());
    EXPECT_EQ(DeviceReceives(7), "p 4 3f\r");
    // Carries the EofChar '%' and a CR; both arrive unchanged, so neither ends nor alters the
    // input.
    DeviceSends("=x3fyz%w\r");
    EXPECT_EQ(PortReceives(port, 9), "=x3fyz%w\r");
    char c;
    EXPECT_EQ(read(master_, &c, 1), -1);  // nothing echoed

    dcb.ByteSize = 9;
    // Nine data bits, one and a half stop bits and the baud rate 12345 are each refused, and the
    // failure sets LastError.
    EXPECT_FALSE(port.SetCommState(dcb));
    EXPECT_EQ(port.LastError(), 87);
    dcb.ByteSize = 8;
    dcb.StopBits = plat::ONE5STOPBITS;
    EXPECT_FALSE(port.SetCommState(dcb));
    dcb.StopBits = plat::ONESTOPBIT;
    dcb.BaudRate = 12345;
    EXPECT_FALSE(port.SetCommState(dcb));
}

// A pseudo-terminal keeps 8 data bits and no parity, and refuses a request that changes
// nothing else: the console's framing, set again on one opening and on each later one, is
// taken and reported as asked, the line's speed and stop bits are set, and bytes pass.
TEST_F(SerialPortTest, PseudoTerminalTakesTheConsoleFramingOnEveryOpening) {
    plat::DCB dcb;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = plat::MARKPARITY;
    dcb.StopBits = plat::ONESTOPBIT;
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        plat::SerialPort port;
        ASSERT_TRUE(port.Open(path_)) << port.LastErrorText();
        // Set twice per opening: the second call repeats a request that changes nothing and must
        // succeed as well.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(port.SetCommState(dcb)) << port.LastErrorText();
        plat::DCB back;
        ASSERT_TRUE(port.GetCommState(back));
        EXPECT_EQ(back.BaudRate, 19200u);
        EXPECT_EQ(back.ByteSize, 7);
        EXPECT_EQ(back.Parity, plat::MARKPARITY);
        Immediate(port);
        uint32_t n = 0;
        ASSERT_TRUE(port.WriteFile("d 4\r", 4, &n));
        EXPECT_EQ(DeviceReceives(4), "d 4\r");
        DeviceSends("= 3f\r\n% ");
        EXPECT_EQ(PortReceives(port, 8), "= 3f\r\n% ");
    }
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(path_));
    // A later opening changes speed and stop bits, which reach the terminal, while the reported
    // byte size stays 7.
    dcb.StopBits = plat::TWOSTOPBITS;
    dcb.BaudRate = 9600;
    ASSERT_TRUE(port.SetCommState(dcb)) << port.LastErrorText();
    termios t{};
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    plat::DCB back;
    ASSERT_TRUE(port.GetCommState(back));
    EXPECT_EQ(back.StopBits, plat::TWOSTOPBITS);
    EXPECT_EQ(back.ByteSize, 7);
}

TEST_F(SerialPortTest, ImmediateReadsAndPurge) {
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(path_));
    Immediate(port);
    char buf[8];
    // Preset to 99 so the check proves ReadFile wrote 0.
    uint32_t got = 99;
    EXPECT_TRUE(port.ReadFile(buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);

    DeviceSends("xyz");
    // Taking one byte leaves y and z queued for the purge to discard.
    EXPECT_EQ(PortReceives(port, 1), "x");
    EXPECT_TRUE(port.PurgeComm(plat::PURGE_RXCLEAR | plat::PURGE_TXCLEAR));
    EXPECT_TRUE(port.ReadFile(buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialPortTest, TotalTimeoutRunsOnTheClock) {
    // With a virtual clock in scope, the 5000 ms total timeout advances that clock instead of
    // sleeping.
    plat::VirtualClock clock;
    plat::ScopedClock scope(&clock);
    plat::SerialPort port;
    ASSERT_TRUE(port.Open(path_));
    plat::COMMTIMEOUTS t;
    t.ReadTotalTimeoutConstant = 5000;
    ASSERT_TRUE(port.SetCommTimeouts(t));
    char buf[4];
    uint32_t got = 99;
    // Nothing arrives, so the read waits out the total timeout and still returns success with 0
    // bytes.
    EXPECT_TRUE(port.ReadFile(buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(clock.NowMs(), 5000u);
}

TEST_F(SerialPortTest, OpensExclusively) {
    plat::SerialPort a, b;
    ASSERT_TRUE(a.Open(path_));
    // A second opening of a device already held fails with error 5 until the first port closes.
    EXPECT_FALSE(b.Open(path_));
    EXPECT_EQ(b.LastError(), 5);
    EXPECT_EQ(b.LastErrorText(), "Access is denied.");
    a.Close();
    EXPECT_TRUE(b.Open(path_));
}

TEST_F(SerialPortTest, PortNames) {
    plat::SerialPort port;
    EXPECT_FALSE(port.Open("/dev/kx-no-such-tty"));
    // A missing device gives error 2 with the matching text and leaves the port closed.
    EXPECT_EQ(port.LastError(), 2);
    EXPECT_EQ(port.LastErrorText(), "The system cannot find the file specified.");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Open("COM250"));  // /dev/ttyS249
    EXPECT_EQ(port.LastError(), 2);
    // Calls on a closed port fail and set LastError.
    EXPECT_FALSE(port.ReadFile(nullptr, 0, nullptr));  // closed
    EXPECT_EQ(port.LastError(), 6);

    plat::SetSerialDevicePath("COM77", path_);
    EXPECT_EQ(plat::SerialDevicePath("com77"), path_);
    EXPECT_TRUE(port.Open("com77"));
    port.Close();
    EXPECT_TRUE(port.Open("\\\\.\\COM77"));
    port.Close();
    // Mapping to an empty path removes the entry, so COM77 no longer opens.
    plat::SetSerialDevicePath("COM77", "");
    EXPECT_EQ(plat::SerialDevicePath("COM77"), "");
    EXPECT_FALSE(port.Open("COM77"));
}

}  // namespace
