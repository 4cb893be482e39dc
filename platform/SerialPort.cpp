#include "platform/SerialPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Busy.h"
#include "platform/Clock.h"

namespace plat {

namespace {

constexpr int kErrorInvalidFunction = 1;
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorOther = 0x7FFF0000;  // no Windows counterpart: the text is strerror's

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// "\\.\COM3" and "COM3" name the same port.
std::string PortKey(const std::string& portName) {
    std::string s = portName;
    if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
    return Upper(s);
}

std::mutex g_pathsLock;
std::map<std::string, std::string> g_paths;

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

void FramingFromTermios(const termios& t, DCB& d) {
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    d.Parity = NOPARITY;
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR)
            d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
        else
            d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    d.StopBits = (t.c_cflag & CSTOPB) ? (d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
}

// A Windows port has no line discipline: no line editing, echo, signals, translation or
// flow control, and reads that never wait in the driver.
void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool IsPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;  // Unix98 pseudo-terminal slaves
}

// Waits up to the deadline of the current clock; under a virtual clock a slice of real
// time in which nothing arrives and time stands still moves time on to the deadline.
// With a busy hook on this thread the wait is cut into pieces, the hook called between
// them; once the deadline has passed (it may pass while the hook runs) one last poll
// that does not wait finds what came in time. Returns the poll result (0 when the time
// ran out).
int PollUntil(int fd, short events, uint64_t deadline, bool hasDeadline) {
    pollfd p{fd, events, 0};
    const bool busy = GetBusyHook() != nullptr;
    if (!hasDeadline) {
        for (;;) {
            int r = poll(&p, 1, busy ? static_cast<int>(kBusySliceMs) : -1);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                BusyWait();
                continue;
            }
            return r;
        }
    }
    Clock& clock = CurrentClock();
    auto* virt = clock.IsVirtual() ? dynamic_cast<VirtualClock*>(&clock) : nullptr;
    for (;;) {
        const uint64_t now = clock.NowMs();
        if (now >= deadline) {
            int r;
            do r = poll(&p, 1, 0);
            while (r < 0 && errno == EINTR);
            return r;
        }
        const uint64_t left = deadline - now;
        int slice = virt ? 2 : static_cast<int>(left > 1000000 ? 1000000 : left);
        if (busy && slice > static_cast<int>(kBusySliceMs)) slice = static_cast<int>(kBusySliceMs);
        int r = poll(&p, 1, slice);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) return r;
        if (busy) BusyWait();
        if (virt && virt->NowMs() == now) virt->AdvanceTo(deadline);
    }
}

}  // namespace

void SetSerialDevicePath(const std::string& portName, const std::string& devicePath) {
    std::lock_guard<std::mutex> lk(g_pathsLock);
    if (devicePath.empty())
        g_paths.erase(PortKey(portName));
    else
        g_paths[PortKey(portName)] = devicePath;
}

std::string SerialDevicePath(const std::string& portName) {
    std::lock_guard<std::mutex> lk(g_pathsLock);
    auto it = g_paths.find(PortKey(portName));
    return it == g_paths.end() ? std::string() : it->second;
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Fail(int windowsError, int errnoValue) {
    lastError_ = windowsError;
    lastErrno_ = errnoValue;
    return false;
}

bool SerialPort::FailErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Fail(kErrorFileNotFound, e);
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return Fail(kErrorAccessDenied, e);
    case EBADF:
        return Fail(kErrorInvalidHandle, e);
    case ENOTTY:
        return Fail(kErrorInvalidFunction, e);
    case EINVAL:
        return Fail(kErrorInvalidParameter, e);
    case EIO:
        return Fail(kErrorGenFailure, e);
    default:
        return Fail(kErrorOther, e);
    }
}

std::string SerialPort::LastErrorText() const {
    switch (lastError_) {
    case 0:
        return "The operation completed successfully.";
    case kErrorInvalidFunction:
        return "Incorrect function.";
    case kErrorFileNotFound:
        return "The system cannot find the file specified.";
    case kErrorAccessDenied:
        return "Access is denied.";
    case kErrorInvalidHandle:
        return "The handle is invalid.";
    case kErrorGenFailure:
        return "A device attached to the system is not functioning.";
    case kErrorInvalidParameter:
        return "The parameter is incorrect.";
    default:
        return std::strerror(lastErrno_);
    }
}

bool SerialPort::Open(const std::string& portName) {
    Close();
    std::string path = SerialDevicePath(portName);
    if (path.empty()) {
        if (!portName.empty() && portName[0] == '/') {
            path = portName;
        } else {
            const std::string key = PortKey(portName);
            unsigned n = 0;
            bool ok = key.size() > 3 && key.size() <= 6 && key.compare(0, 3, "COM") == 0;
            for (size_t i = 3; ok && i < key.size(); ++i) {
                ok = key[i] >= '0' && key[i] <= '9';
                n = n * 10 + static_cast<unsigned>(key[i] - '0');
            }
            if (!ok || n == 0) return Fail(kErrorFileNotFound, ENOENT);
            path = "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A ttyS node without a UART behind it fails with EIO: there is no such port.
        const int e = errno;
        return e == EIO ? Fail(kErrorFileNotFound, e) : FailErrno(e);
    }
    // flock refuses a second open file description, also within this process;
    // TIOCEXCL keeps other programs out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return FailErrno(e == EWOULDBLOCK ? EBUSY : e);
    }
    if (isatty(fd)) ioctl(fd, TIOCEXCL);
    fd_ = fd;
    isPty_ = IsPtySlave(fd);
    kept_ = DCB{};
    timeouts_ = COMMTIMEOUTS{};
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
        FramingFromTermios(t, kept_);
        MakeRaw(t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    lastError_ = 0;
    lastErrno_ = 0;
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        if (isatty(fd_)) ioctl(fd_, TIOCNXCL);  // the flag belongs to the device, not the fd
        ::close(fd_);                            // drops the flock as well
        fd_ = -1;
    }
    isPty_ = false;
}

bool SerialPort::GetCommState(DCB& dcb) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return FailErrno(errno);
    DCB d = kept_;
    const speed_t code = cfgetospeed(&t);
    d.BaudRate = 0;
    for (const Speed& s : kSpeeds) {
        if (s.code == code) d.BaudRate = s.baud;
    }
    if (!isPty_) FramingFromTermios(t, d);
    dcb = d;
    lastError_ = 0;
    return true;
}

bool SerialPort::SetCommState(const DCB& dcb) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    const Speed* speed = nullptr;
    for (const Speed& s : kSpeeds) {
        if (s.baud == dcb.BaudRate) speed = &s;
    }
    if (!speed || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY ||
        dcb.StopBits > TWOSTOPBITS)
        return Fail(kErrorInvalidParameter, EINVAL);
    // 1.5 stop bits go only with 5 data bits, 2 stop bits only with 6 to 8.
    if ((dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) ||
        (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5))
        return Fail(kErrorInvalidParameter, EINVAL);

    termios t{};
    if (tcgetattr(fd_, &t) != 0) return FailErrno(errno);
    MakeRaw(t);
    // A pseudo-terminal keeps its own data size and parity whatever is asked, and a request
    // that changes nothing else then fails with EINVAL: it is asked for what it holds, and
    // the framing asked for is kept by the port (GetCommState reports it).
    if (!isPty_) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR);
        switch (dcb.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        switch (dcb.Parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= CMSPAR | PARENB | PARODD; break;
        case SPACEPARITY: t.c_cflag |= CMSPAR | PARENB; break;
        default: break;
        }
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    cfsetispeed(&t, speed->code);
    cfsetospeed(&t, speed->code);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return FailErrno(errno);
    kept_ = dcb;
    lastError_ = 0;
    return true;
}

bool SerialPort::SetupComm(uint32_t, uint32_t) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    return true;
}

bool SerialPort::SetCommMask(uint32_t) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    return true;
}

bool SerialPort::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::PurgeComm(uint32_t flags) {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    const bool rx = flags & PURGE_RXCLEAR;
    // Bytes written to a pseudo-terminal are already on their way to the far end: there is
    // no transmit buffer of a line to clear, and flushing would drop a command in flight.
    const bool tx = (flags & PURGE_TXCLEAR) && !isPty_;
    if (rx || tx) {
        if (tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0)
            return FailErrno(errno);
    }
    return true;
}

bool SerialPort::WaitReady(short events, uint64_t deadline, bool hasDeadline) {
    return PollUntil(fd_, events, deadline, hasDeadline) > 0;
}

bool SerialPort::ReadFile(void* buffer, uint32_t size, uint32_t* read) {
    BusyPoint();
    if (read) *read = 0;
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (size == 0) return true;
    if (!buffer) return Fail(kErrorInvalidParameter, EINVAL);
    auto* p = static_cast<uint8_t*>(buffer);
    const COMMTIMEOUTS& to = timeouts_;
    // Shapes of the Windows time-outs: return at once with what has arrived; wait up to the
    // constant for the first byte and return with it; else total and interval limits
    // (both zero: wait until the buffer is full).
    const bool immediate = to.ReadIntervalTimeout == MAXDWORD &&
                           to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
    const bool firstByte = to.ReadIntervalTimeout == MAXDWORD &&
                           to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           to.ReadTotalTimeoutConstant > 0 &&
                           to.ReadTotalTimeoutConstant < MAXDWORD;
    Clock& clock = CurrentClock();
    const uint64_t start = clock.NowMs();
    bool hasTotal = false;
    uint64_t totalDeadline = 0;
    if (firstByte) {
        hasTotal = true;
        totalDeadline = start + to.ReadTotalTimeoutConstant;
    } else if (!immediate && (to.ReadTotalTimeoutMultiplier || to.ReadTotalTimeoutConstant)) {
        hasTotal = true;
        totalDeadline = start + static_cast<uint64_t>(to.ReadTotalTimeoutMultiplier) * size +
                        to.ReadTotalTimeoutConstant;
    }
    const bool hasInterval = !immediate && !firstByte && to.ReadIntervalTimeout != 0;
    uint64_t lastByte = start;

    uint32_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd_, p + got, size - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            lastByte = clock.NowMs();
            if (got == size || firstByte) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const int e = errno;
            if (read) *read = got;
            return FailErrno(e);
        }
        if (immediate) break;
        bool hasDeadline = hasTotal;
        uint64_t deadline = totalDeadline;
        if (hasInterval && got > 0) {
            const uint64_t d = lastByte + to.ReadIntervalTimeout;
            if (!hasDeadline || d < deadline) deadline = d;
            hasDeadline = true;
        }
        if (!WaitReady(POLLIN, deadline, hasDeadline)) {
            if (hasDeadline && clock.NowMs() >= deadline) break;
        }
    }
    if (read) *read = got;
    lastError_ = 0;
    return true;
}

bool SerialPort::WriteFile(const void* buffer, uint32_t size, uint32_t* written) {
    BusyPoint();
    if (written) *written = 0;
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (size == 0) return true;
    if (!buffer) return Fail(kErrorInvalidParameter, EINVAL);
    const auto* p = static_cast<const uint8_t*>(buffer);
    const COMMTIMEOUTS& to = timeouts_;
    const bool hasDeadline = to.WriteTotalTimeoutMultiplier || to.WriteTotalTimeoutConstant;
    const uint64_t deadline = CurrentClock().NowMs() +
                              static_cast<uint64_t>(to.WriteTotalTimeoutMultiplier) * size +
                              to.WriteTotalTimeoutConstant;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const int e = errno;
            if (written) *written = done;
            return FailErrno(e);
        }
        // A write time-out ends the call with what was written, as a success.
        if (!WaitReady(POLLOUT, deadline, hasDeadline) && hasDeadline &&
            CurrentClock().NowMs() >= deadline)
            break;
    }
    if (written) *written = done;
    lastError_ = 0;
    return true;
}

bool SerialPort::FlushFileBuffers() {
    if (fd_ < 0) return Fail(kErrorInvalidHandle);
    if (tcdrain(fd_) != 0) return FailErrno(errno);
    return true;
}

}  // namespace plat
