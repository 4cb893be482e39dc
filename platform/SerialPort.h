// A serial port over termios, shaped like the Windows communications calls the program
// makes. Port names: "COMn" names the device registered for it (SetSerialDevicePath,
// used by the bench for its pseudo-terminal), else /dev/ttyS(n-1); a name starting with
// '/' is a device path. Windows-only settings are accepted and have no effect.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

inline constexpr uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                         SPACEPARITY = 4;
inline constexpr uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
inline constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;
inline constexpr uint32_t EV_RXCHAR = 0x0001, EV_TXEMPTY = 0x0004;
inline constexpr uint32_t PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4,
                          PURGE_RXCLEAR = 0x8;

struct DCB {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    char EofChar = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
};

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Registers the device path that the Windows port name stands for ("" removes it).
void SetSerialDevicePath(const std::string& portName, const std::string& devicePath);
std::string SerialDevicePath(const std::string& portName);

// The calls are virtual so that tests can script a port.
class SerialPort {
public:
    SerialPort() = default;
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, exclusively.
    virtual bool Open(const std::string& portName);
    virtual bool IsOpen() const { return fd_ >= 0; }
    virtual void Close();

    virtual bool GetCommState(DCB& dcb);
    virtual bool SetCommState(const DCB& dcb);
    virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue);
    virtual bool SetCommMask(uint32_t mask);
    // ReadIntervalTimeout MAXDWORD with the other read time-outs 0: reads return at once.
    virtual bool SetCommTimeouts(const COMMTIMEOUTS& timeouts);
    virtual bool PurgeComm(uint32_t flags);
    virtual bool ReadFile(void* buffer, uint32_t size, uint32_t* read);
    virtual bool WriteFile(const void* buffer, uint32_t size, uint32_t* written);
    virtual bool FlushFileBuffers();

    // The error of the last failed call, and its text (as the system words it).
    virtual int LastError() const { return lastError_; }
    virtual std::string LastErrorText() const;

private:
    bool Fail(int windowsError, int errnoValue = 0);
    bool FailErrno(int errnoValue);
    bool WaitReady(short events, uint64_t deadline, bool hasDeadline);

    int fd_ = -1;
    int lastError_ = 0;
    int lastErrno_ = 0;
    COMMTIMEOUTS timeouts_{};
    // Settings kept by the port itself: the Windows-only fields, and the framing of a
    // pseudo-terminal (which has no line, so its driver drops data size and parity).
    DCB kept_{};
    bool isPty_ = false;
};

}  // namespace plat
