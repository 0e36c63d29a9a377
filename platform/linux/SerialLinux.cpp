// The serial calls over Linux terminal devices.
//
// A handle is the file descriptor, carried in the pointer-sized HANDLE as
// Windows carries its own. What Windows keeps inside the driver and
// Linux has no place for (the read time-outs, the queue sizes) is kept here
// per handle. Every failure sets the thread's last SerialError.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LineTap.h"
#include "platform/Serial.h"
#include "platform/linux/Termios2.h"

namespace platform {

namespace {

thread_local SerialError t_lastError;

int Fd(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
HANDLE ToHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

struct PortState {
    std::string device;
    COMMTIMEOUTS timeouts{};
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    // Octets taken from the kernel in one read but not yet asked for. The
    // program reads one octet at a time; taking what waits in one system call
    // and handing it out from here keeps a flood from costing a poll and a
    // read per octet. They count as waiting input, as in a driver's queue.
    std::string readAhead;
};

constexpr std::size_t kReadAheadChunk = 4096;

std::mutex g_mutex;  // the tables below; the program itself has one thread
std::map<HANDLE, PortState> g_ports;
std::map<int, std::string> g_devices;

void SetError(SerialErrorCode code, int systemError, const std::string& device) {
    t_lastError = SerialError{code, systemError, device};
}

SerialErrorCode CodeForOpenErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        // A /dev/ttyS node with no UART behind it fails its open with EIO.
        case EIO: return SerialErrorCode::NotFound;
        case EACCES:
        case EPERM: return SerialErrorCode::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK: return SerialErrorCode::Busy;
        case EISDIR: return SerialErrorCode::NotATerminal;
        default: return SerialErrorCode::Other;
    }
}

bool Known(HANDLE h, std::string* device = nullptr, COMMTIMEOUTS* timeouts = nullptr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_ports.find(h);
    if (it == g_ports.end()) {
        SetError(SerialErrorCode::BadHandle, EBADF, {});
        return false;
    }
    if (device) *device = it->second.device;
    if (timeouts) *timeouts = it->second.timeouts;
    return true;
}

// ENOTTY and EINVAL come from devices without modem lines (pseudo-terminals,
// some USB adapters); like the platform results the driver ignores, they are
// no failure of the port.
void ChangeLines(int fd, unsigned long request, int lines) {
    if (lines != 0) ::ioctl(fd, request, &lines);
}

}  // namespace

SerialError GetLastSerialError() { return t_lastError; }

void SetComDevice(int number, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices[number] = path;
}

std::string ComDevicePath(const std::string& comName) {
    if (comName.size() == 4 && comName.compare(0, 3, "COM") == 0 && comName[3] >= '1' && comName[3] <= '9') {
        const int number = comName[3] - '0';
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_devices.find(number);
        if (it != g_devices.end()) return it->second;
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    return comName;
}

}  // namespace platform

using namespace platform;

// The system error value each of the layer's reasons stands for.
DWORD GetLastError() {
    switch (GetLastSerialError().code) {
        case SerialErrorCode::None: return ERROR_SUCCESS;
        case SerialErrorCode::NotFound: return ERROR_FILE_NOT_FOUND;
        // Windows refuses a port another program holds with "access denied".
        case SerialErrorCode::PermissionDenied:
        case SerialErrorCode::Busy: return ERROR_ACCESS_DENIED;
        case SerialErrorCode::NotATerminal: return ERROR_INVALID_FUNCTION;
        case SerialErrorCode::Disconnected: return ERROR_DEVICE_NOT_CONNECTED;
        case SerialErrorCode::BadHandle: return ERROR_INVALID_HANDLE;
        case SerialErrorCode::Other: return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const std::string device = ComDevicePath(fileName ? fileName : "");
    // No O_CREAT: the device must exist. O_NONBLOCK keeps open() from waiting
    // for carrier; reads and writes wait through poll() instead.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        SetError(CodeForOpenErrno(e), e, device);
        return INVALID_HANDLE_VALUE;
    }
    // Refuse anything that is not a terminal before a single octet can reach
    // it: a regular file or a FIFO named by mistake must stay as it was.
    if (!::isatty(fd)) {
        ::close(fd);
        SetError(SerialErrorCode::NotATerminal, 0, device);
        return INVALID_HANDLE_VALUE;
    }
    // Exclusive: flock holds against every other opener that asks (root
    // included); TIOCEXCL makes the kernel refuse later plain opens.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        SetError(e == EWOULDBLOCK ? SerialErrorCode::Busy : SerialErrorCode::Other, e, device);
        return INVALID_HANDLE_VALUE;
    }
    ::ioctl(fd, TIOCEXCL);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ports[ToHandle(fd)] = PortState{device, {}, 0, 0, {}};
    }
    SetError(SerialErrorCode::None, 0, device);
    return ToHandle(fd);
}

BOOL SetCommState(HANDLE h, LPDCB lpDCB) {
    std::string device;
    if (!Known(h, &device)) return FALSE;
    if (!lpDCB) {
        SetError(SerialErrorCode::Other, EINVAL, device);
        return FALSE;
    }
    const DCB& dcb = *lpDCB;
    const int fd = Fd(h);
    struct termios2 current {};
    if (::ioctl(fd, TCGETS2, &current) != 0) {
        SetError(SerialErrorCode::Other, errno, device);
        return false;
    }
    const posix::LineRequest req = posix::TranslateDcb(dcb, current);
    if (::ioctl(fd, TCSETS2, &req.tio) != 0) {
        SetError(errno == EIO ? SerialErrorCode::Disconnected : SerialErrorCode::Other, errno, device);
        return false;
    }
    ChangeLines(fd, TIOCMBIC, req.dropLines);
    ChangeLines(fd, TIOCMBIS, req.raiseLines);
    // The kernel keeps the nearest it can do; a rate the UART cannot divide to
    // comes back changed, which counts as a failure of the call.
    struct termios2 kept {};
    if (::ioctl(fd, TCGETS2, &kept) == 0 && kept.c_ospeed != 0 && dcb.BaudRate != 0) {
        const double ratio = static_cast<double>(kept.c_ospeed) / dcb.BaudRate;
        if (ratio < 0.98 || ratio > 1.02) {
            SetError(SerialErrorCode::Other, EINVAL, device);
            return false;
        }
    }
    return true;
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    if (!Known(h)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ports[h].inQueue = inQueue;  // the kernel sizes its own queues
    g_ports[h].outQueue = outQueue;
    return true;
}

BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts) {
    if (!Known(h)) return FALSE;
    if (!timeouts) {
        SetError(SerialErrorCode::Other, EINVAL, {});
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ports[h].timeouts = *timeouts;
    return true;
}

BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
    std::string device;
    if (!Known(h, &device)) return FALSE;
    const int fd = Fd(h);
    int in = 0, out = 0;
    if (::ioctl(fd, FIONREAD, &in) != 0 || ::ioctl(fd, TIOCOUTQ, &out) != 0) {
        SetError(errno == EIO ? SerialErrorCode::Disconnected : SerialErrorCode::Other, errno, device);
        return false;
    }
    std::size_t ahead = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ahead = g_ports[h].readAhead.size();
    }
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>((in < 0 ? 0 : in) + ahead);
        stat->cbOutQue = static_cast<DWORD>(out < 0 ? 0 : out);
    }
    return true;
}

namespace platform {
namespace {

// Hands out up to count octets taken ahead; 0 when none are there.
DWORD TakeAhead(HANDLE h, void* buffer, DWORD count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string& ahead = g_ports[h].readAhead;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, ahead.size()));
    if (n == 0) return 0;
    std::memcpy(buffer, ahead.data(), n);
    ahead.erase(0, n);
    return n;
}

// One read of what waits now: >0 octets, 0 when nothing waits, -1 when the
// device is gone or failed (the error is set).
ssize_t ReadWaiting(HANDLE h, const std::string& device, char* chunk, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(Fd(h), chunk, size);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        TapLine(LineDirection::FromModem, chunk, static_cast<std::size_t>(n));
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // read() of 0 from a terminal in raw mode, or EIO: the device is gone.
    SetError(SerialErrorCode::Disconnected, n < 0 ? errno : 0, device);
    return -1;
}

}  // namespace
}  // namespace platform

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead) *bytesRead = 0;
    std::string device;
    COMMTIMEOUTS to{};
    if (!Known(h, &device, &to)) return FALSE;
    if (overlapped) {
        SetError(SerialErrorCode::Other, EINVAL, device);
        return FALSE;
    }
    if (count == 0) return true;
    if (const DWORD n = TakeAhead(h, buffer, count)) {
        if (bytesRead) *bytesRead = n;
        return true;
    }
    const int fd = Fd(h);
    char chunk[kReadAheadChunk];
    auto deliver = [&](ssize_t got) {
        const DWORD n = static_cast<DWORD>(std::min<ssize_t>(got, count));
        std::memcpy(buffer, chunk, n);
        if (static_cast<DWORD>(got) > n) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_ports[h].readAhead.append(chunk + n, static_cast<std::size_t>(got) - n);
        }
        if (bytesRead) *bytesRead = n;
        return true;
    };
    // What waits already is taken without a wait.
    ssize_t got = ReadWaiting(h, device, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got > 0) return deliver(got);

    // The total time-out bounds the wait for the first octet. Totals of 0
    // mean no time-out at all, unless the interval is MAXDWORD, which means
    // "return at once".
    const unsigned long long total =
        static_cast<unsigned long long>(to.ReadTotalTimeoutMultiplier) * count + to.ReadTotalTimeoutConstant;
    int waitMs;
    if (to.ReadIntervalTimeout == 0xFFFFFFFFu && to.ReadTotalTimeoutMultiplier == 0 &&
        to.ReadTotalTimeoutConstant == 0)
        waitMs = 0;
    else if (total == 0)
        waitMs = -1;
    else
        waitMs = total > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(total);
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        SetError(SerialErrorCode::Other, errno, device);
        return false;
    }
    if (ready == 0) return true;  // nothing came
    if (p.revents & POLLIN) {
        got = ReadWaiting(h, device, chunk, sizeof chunk);
        if (got < 0) return false;
        return got > 0 ? deliver(got) : true;
    }
    // POLLHUP, POLLERR, POLLNVAL with nothing to read: a hang-up is a failed
    // read, never "nothing came", or an unplugged modem would look like silence.
    SetError(SerialErrorCode::Disconnected, (p.revents & POLLNVAL) ? EBADF : EIO, device);
    return false;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    std::string device;
    if (!Known(h, &device)) return FALSE;
    if (overlapped) {
        SetError(SerialErrorCode::Other, EINVAL, device);
        return FALSE;
    }
    const int fd = Fd(h);
    const auto* p = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    // No write time-out: like the synchronous write it stands for, it returns
    // when everything is in the kernel's queue or the device fails.
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n > 0) {
            TapLine(LineDirection::ToModem, p + done, static_cast<std::size_t>(n));
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd, POLLOUT, 0};
            const int r = ::poll(&pf, 1, 1000);
            if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pf.revents & POLLOUT)) {
                SetError(SerialErrorCode::Disconnected, EIO, device);
                break;
            }
            continue;
        }
        SetError(n < 0 && errno == EIO ? SerialErrorCode::Disconnected : SerialErrorCode::Other, n < 0 ? errno : 0,
                 device);
        break;
    }
    if (bytesWritten) *bytesWritten = done;
    return done == count;
}

BOOL CloseHandle(HANDLE h) {
    if (!Known(h)) return FALSE;
    const int fd = Fd(h);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ports.erase(h);
    }
    return ::close(fd) == 0;
}
