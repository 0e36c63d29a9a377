// The serial calls over Linux terminal devices.
//
// A handle is the file descriptor, carried in the pointer-sized HANDLE as
// Windows carries its own. What Windows keeps inside the driver and
// Linux has no place for (the read time-outs, the queue sizes, and an input
// queue that keeps filling while the program is busy elsewhere) is kept here
// per handle. Every failure sets the thread's last SerialError.
//
// The input queue. A Windows serial driver takes in what the line brings
// whether or not the program reads, into a queue that SetupComm only
// recommends a size for. The kernel's terminal queue holds 4095 octets, which
// is a third of a second at 115200 bit/s: a receive tick that comes a little
// late would find the line backed up. So once a port's line is set up, a
// reader thread of this layer moves what arrives into a queue of its own
// (kInputQueueLimit), and the calls serve from that queue first. The thread
// touches nothing but its port; a hang-up it meets is kept and reported by
// the first call that finds the queue empty, so the octets that came before
// it are delivered first.
//
// A device is left as it was found: its terminal settings are kept at open
// and put back at close, whatever the program did to them in between, and
// also when the program is ended by a signal that would end it at once
// (Ctrl+C in the terminal it was started from, SIGTERM, a hang-up). The
// program's own terminal is never opened as a port: the probe and the frames
// would land among what the operator types, and its settings are theirs.
//
// A write waits for the line at most as long as the write time-outs allow
// (SetCommTimeouts), by the platform's clock, so that a modem that stops
// reading cannot hold the program for good.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/PortKeeper.h"
#include "platform/Ports.h"
#include "platform/Serial.h"
#include "platform/SerialCounters.h"
#include "platform/Ui.h"
#include "platform/linux/Termios2.h"

namespace platform {

namespace {

thread_local SerialError t_lastError;

HANDLE ToHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
std::atomic<std::uint64_t> g_systemCalls{0};

// Every call into the kernel made for a port goes through here, so that the
// benchmarks can tell what receiving costs.
void Count() { g_systemCalls.fetch_add(1, std::memory_order_relaxed); }

// With the kernel's 4095 octets behind it, a count of waiting input stays
// below 65536 (callers may take it as 16 bits), and at 115200 bit/s a receive
// tick may come about three seconds late before the line backs up.
constexpr std::size_t kInputQueueLimit = 32 * 1024;
constexpr std::size_t kReadChunk = 4096;
// After a read that found little the reader lets input gather this long
// before the next one: one read per stretch instead of one per frame (at
// 115200 bit/s some 1150 octets a read). A read that found the kernel's queue
// half full or more is followed by the next at once, so a fast line is
// drained as fast as it fills.
constexpr int kGatherMs = 100;
constexpr std::size_t kFastLine = kReadChunk / 2;
// A write waiting for the line looks at the clock this often, so that the
// clock in use decides when it gives up.
constexpr int kWriteLookMs = 50;

struct Port {
    Port(std::string d, int f) : device(std::move(d)), fd(f) {}
    ~Port() { StopReader(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const std::string device;
    const int fd;
    struct termios2 found {};  // the settings the device had when it was opened
    bool foundKnown = false;
    bool writeGaveUp = false;  // a write timed out: what it left queued is not waited for at close

    std::mutex m;                     // everything below, and every read of fd
    std::condition_variable arrived;  // input taken in, the line ended, or the port closing
    COMMTIMEOUTS timeouts{};
    DWORD inQueue = 0;  // as asked by SetupComm; the kernel sizes its own queues
    DWORD outQueue = 0;
    std::string input;  // taken in: input[head..] not yet handed out
    std::size_t head = 0;
    bool ended = false;  // the device went away or failed; endErrno says how
    int endErrno = 0;
    bool stopping = false;  // the reader is to finish
    int wake = -1;          // eventfd that ends the reader's waits
    std::thread reader;

    std::size_t Held() const { return input.size() - head; }

    void StartReader();
    void StopReader();
    void Drain();
};

std::mutex g_mutex;  // the tables below
std::map<HANDLE, std::shared_ptr<Port>> g_ports;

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

// The terminal behind a descriptor: for /dev/tty the one it stands for.
// 0 when it is none.
unsigned TerminalOf(int fd) {
    unsigned device = 0;
    Count();
    if (::ioctl(fd, TIOCGDEV, &device) == 0 && device != 0) return device;
    struct stat st {};
    Count();
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return static_cast<unsigned>(st.st_rdev);
    return 0;
}

// True when fd is the terminal the program runs in: the controlling
// terminal of its session, or the one behind standard input, output or
// error (a program started with its streams on another terminal).
bool IsOwnTerminal(int fd) {
    pid_t session = -1;
    Count();
    if (::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0)) return true;
    const unsigned device = TerminalOf(fd);
    if (device == 0) return false;
    for (int stream = 0; stream <= 2; ++stream) {
        Count();
        if (::isatty(stream) && TerminalOf(stream) == device) return true;
    }
    return false;
}

// What the signal handler puts back: the settings found of every open port,
// in slots it can read without a lock. A slot is filled before its
// descriptor is published and emptied before the descriptor is closed.
struct FoundSlot {
    std::atomic<int> fd{-1};
    struct termios2 found {};
};
constexpr std::size_t kFoundSlots = 16;  // the driver holds one port; tests a few
FoundSlot g_foundSlots[kFoundSlots];
std::mutex g_slotsMutex;  // who takes or frees a slot

extern "C" void PutBackAndEnd(int signal) {
    for (FoundSlot& slot : g_foundSlots)
        if (const int fd = slot.fd.load(std::memory_order_acquire); fd >= 0) ::ioctl(fd, TCSETS2, &slot.found);
    // The disposition is the default again (SA_RESETHAND): the program ends
    // as it would have without this handler.
    ::raise(signal);
}

// Only signals whose disposition is still the default: a handler of the
// program's own keeps the signal.
void PutBackOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction act {};
            act.sa_handler = PutBackAndEnd;
            act.sa_flags = SA_RESETHAND;
            sigemptyset(&act.sa_mask);
            ::sigaction(signal, &act, nullptr);
        }
    });
}

void HoldFound(int fd, const struct termios2& found) {
    PutBackOnSignals();
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (FoundSlot& slot : g_foundSlots)
        if (slot.fd.load(std::memory_order_relaxed) < 0) {
            slot.found = found;
            slot.fd.store(fd, std::memory_order_release);
            return;
        }
}

void DropFound(int fd) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (FoundSlot& slot : g_foundSlots)
        if (slot.fd.load(std::memory_order_relaxed) == fd) slot.fd.store(-1, std::memory_order_release);
}

std::shared_ptr<Port> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_ports.find(h);
    if (it == g_ports.end()) {
        SetError(SerialErrorCode::BadHandle, EBADF, {});
        return nullptr;
    }
    return it->second;
}

// ENOTTY and EINVAL come from devices without modem lines (pseudo-terminals,
// some USB adapters); like the platform results the driver ignores, they are
// no failure of the port.
void ChangeLines(int fd, unsigned long request, int lines) {
    if (lines != 0) {
        Count();
        ::ioctl(fd, request, &lines);
    }
}

// One read of what the kernel holds, appended to the queue. A read of 0 (the
// line is raw, so never "no data") or an error other than "nothing now" ends
// the port. Called with p.m held.
void TakeIn(Port& p) {
    if (p.ended || p.stopping || p.Held() >= kInputQueueLimit) return;
    char chunk[kReadChunk];
    const std::size_t room = std::min(sizeof chunk, kInputQueueLimit - p.Held());
    ssize_t n;
    do {
        Count();
        n = ::read(p.fd, chunk, room);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (p.head == p.input.size()) {
            p.input.clear();
            p.head = 0;
        } else if (p.head > p.input.size() / 2) {
            p.input.erase(0, p.head);
            p.head = 0;
        }
        p.input.append(chunk, static_cast<std::size_t>(n));
        p.arrived.notify_all();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    p.ended = true;
    p.endErrno = n < 0 ? errno : EIO;
    p.arrived.notify_all();
}

// Hands out up to count octets from the queue. Called with p.m held.
DWORD Take(Port& p, void* buffer, DWORD count) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, p.Held()));
    if (n == 0) return 0;
    std::memcpy(buffer, p.input.data() + p.head, n);
    p.head += n;
    if (p.head == p.input.size()) {
        p.input.clear();
        p.head = 0;
    }
    return n;
}

void Port::StartReader() {
    if (reader.joinable()) return;
    Count();
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return;  // no reader: calls read the kernel's queue themselves
    try {
        reader = std::thread([this] { Drain(); });
    } catch (const std::system_error&) {
        ::close(wake);
        wake = -1;
    }
}

void Port::StopReader() {
    if (!reader.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m);
        stopping = true;
    }
    const std::uint64_t one = 1;
    Count();
    [[maybe_unused]] const ssize_t w = ::write(wake, &one, sizeof one);
    reader.join();
    Count();
    ::close(wake);
    wake = -1;
}

// The reader: waits for input, takes in what has come, lets more gather, and
// stops taking in while the queue is full (the line then backs up as it
// would with nobody reading). It ends when the port closes; a hang-up only
// stops it from watching the line.
void Port::Drain() {
    for (;;) {
        bool watch;
        int timeout;
        {
            std::lock_guard<std::mutex> lock(m);
            if (stopping) return;
            watch = !ended && Held() < kInputQueueLimit;
            // A full queue is looked at again after a while; an ended line never.
            timeout = watch || ended ? -1 : kGatherMs;
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
        Count();
        const int ready = ::poll(fds, watch ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (fds[0].revents) continue;  // stopping is looked at above
        if (!watch || fds[1].revents == 0) continue;
        std::size_t got;
        {
            std::lock_guard<std::mutex> lock(m);
            if (stopping) return;
            const std::size_t before = Held();
            TakeIn(*this);
            got = Held() - before;
            // POLLHUP or POLLERR with nothing to read is a hang-up as well,
            // or the reader would spin on it.
            if (!ended && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) {
                ended = true;
                endErrno = (fds[1].revents & POLLNVAL) ? EBADF : EIO;
                arrived.notify_all();
            }
        }
        if (got >= kFastLine) continue;
        Count();
        ::poll(fds, 1, kGatherMs);
    }
}

}  // namespace

std::uint64_t SerialSystemCalls() { return g_systemCalls.load(std::memory_order_relaxed); }

SerialError GetLastSerialError() { return t_lastError; }
void SetLastSerialError(const SerialError& error) { t_lastError = error; }

std::string ComDevicePath(const std::string& comName) {
    if (comName.size() == 4 && comName.compare(0, 3, "COM") == 0 && comName[3] >= '1' && comName[3] <= '9')
        return ComDeviceFor(comName[3] - '0');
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
        // What Windows' serial drivers answer a speed they cannot keep.
        case SerialErrorCode::SpeedRefused: return ERROR_INVALID_PARAMETER;
        case SerialErrorCode::WriteTimedOut: return ERROR_TIMEOUT;
        // Refused as a console named as a port is on Windows.
        case SerialErrorCode::ControllingTerminal: return ERROR_INVALID_FUNCTION;
        case SerialErrorCode::Other: return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    const std::string device = ComDevicePath(fileName ? fileName : "");
    // No O_CREAT: the device must exist. O_NONBLOCK keeps open() from waiting
    // for carrier; reads and writes wait through poll() instead.
    Count();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        SetError(CodeForOpenErrno(e), e, device);
        return INVALID_HANDLE_VALUE;
    }
    // Refuse anything that is not a terminal before a single octet can reach
    // it: a regular file or a FIFO named by mistake must stay as it was.
    Count();
    if (!::isatty(fd)) {
        ::close(fd);
        SetError(SerialErrorCode::NotATerminal, 0, device);
        return INVALID_HANDLE_VALUE;
    }
    if (IsOwnTerminal(fd)) {
        ::close(fd);
        SetError(SerialErrorCode::ControllingTerminal, 0, device);
        return INVALID_HANDLE_VALUE;
    }
    // Exclusive: flock holds against every other opener that asks (root
    // included); TIOCEXCL makes the kernel refuse later plain opens.
    Count();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        SetError(e == EWOULDBLOCK ? SerialErrorCode::Busy : SerialErrorCode::Other, e, device);
        return INVALID_HANDLE_VALUE;
    }
    Count();
    ::ioctl(fd, TIOCEXCL);
    auto port = std::make_shared<Port>(device, fd);
    Count();
    port->foundKnown = ::ioctl(fd, TCGETS2, &port->found) == 0;
    if (port->foundKnown) HoldFound(fd, port->found);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ports[ToHandle(fd)] = std::move(port);
    }
    // Another program that opened the device before us (a modem manager)
    // would read our modem's answers and restore its own line settings when
    // it lets go: it is asked to before the line is set or an octet written.
    if (IPortKeeper* keeper = PortKeeper()) keeper->Opened(device);
    SetError(SerialErrorCode::None, 0, device);
    return ToHandle(fd);
}

BOOL SetCommState(HANDLE h, LPDCB lpDCB) {
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return FALSE;
    const std::string& device = port->device;
    if (!lpDCB) {
        SetError(SerialErrorCode::Other, EINVAL, device);
        return FALSE;
    }
    const DCB& dcb = *lpDCB;
    const int fd = port->fd;
    struct termios2 current {};
    Count();
    if (::ioctl(fd, TCGETS2, &current) != 0) {
        SetError(SerialErrorCode::Other, errno, device);
        return false;
    }
    const posix::LineRequest req = posix::TranslateDcb(dcb, current);
    Count();
    if (::ioctl(fd, TCSETS2, &req.tio) != 0) {
        SetError(errno == EIO ? SerialErrorCode::Disconnected : SerialErrorCode::Other, errno, device);
        return false;
    }
    // The line is raw from here on, so a read of 0 octets can only mean a
    // hang-up: input may be taken in without anyone asking.
    port->StartReader();
    ChangeLines(fd, TIOCMBIC, req.dropLines);
    ChangeLines(fd, TIOCMBIS, req.raiseLines);
    // A rate the device cannot make counts as a failure of the call. Some
    // drivers (USB adapters) report the rate they keep; a UART of the 8250
    // family keeps the divisor nearest its clock and reports the rate asked
    // for, so its clock tells.
    struct termios2 kept {};
    Count();
    bool speedKept = ::ioctl(fd, TCGETS2, &kept) != 0 || kept.c_ospeed == 0 ||
                     posix::SpeedKept(kept.c_ospeed, dcb.BaudRate);
    struct serial_struct uart {};
    Count();
    if (speedKept && ::ioctl(fd, TIOCGSERIAL, &uart) == 0 && uart.type != PORT_UNKNOWN && uart.baud_base > 0)
        speedKept =
            posix::SpeedKept(posix::DividedSpeed(static_cast<std::uint32_t>(uart.baud_base), dcb.BaudRate), dcb.BaudRate);
    if (!speedKept) {
        SetError(SerialErrorCode::SpeedRefused, 0, device);
        return false;
    }
    return true;
}

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return false;
    std::lock_guard<std::mutex> lock(port->m);
    port->inQueue = inQueue;
    port->outQueue = outQueue;
    return true;
}

BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts) {
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return FALSE;
    if (!timeouts) {
        SetError(SerialErrorCode::Other, EINVAL, port->device);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(port->m);
    port->timeouts = *timeouts;
    return true;
}

BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return false;
    std::lock_guard<std::mutex> lock(port->m);
    int in = 0, out = 0;
    int failed = 0;
    if (port->stopping) {
        SetError(SerialErrorCode::BadHandle, EBADF, port->device);
        return false;
    }
    if (port->ended) {
        failed = port->endErrno;
    } else {
        Count();
        if (::ioctl(port->fd, FIONREAD, &in) != 0) failed = errno;
        Count();
        if (!failed && ::ioctl(port->fd, TIOCOUTQ, &out) != 0) failed = errno;
    }
    // What was taken in before the line went away still waits to be read;
    // the failure is reported once it has been.
    if (failed && port->Held() == 0) {
        SetError(failed == EIO || port->ended ? SerialErrorCode::Disconnected : SerialErrorCode::Other, failed,
                 port->device);
        return false;
    }
    if (failed) in = out = 0;
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(port->Held() + static_cast<std::size_t>(in < 0 ? 0 : in));
        stat->cbOutQue = static_cast<DWORD>(out < 0 ? 0 : out);
    }
    return true;
}

namespace platform {
namespace {

// How long a read waits for its first octet; -1 for no limit. Totals of 0
// mean no time-out at all, unless the interval is MAXDWORD, which means
// "return at once".
int ReadWaitMs(const COMMTIMEOUTS& to, DWORD count) {
    const unsigned long long total = static_cast<unsigned long long>(to.ReadTotalTimeoutMultiplier) * count +
                                     to.ReadTotalTimeoutConstant;
    if (to.ReadIntervalTimeout == 0xFFFFFFFFu && to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0)
        return 0;
    if (total == 0) return -1;
    return total > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(total);
}

// Hands out what is queued, topped up from the kernel when the queue holds
// less than asked for. 0 when nothing waits; -1 when the line has ended and
// nothing is left (the error is set). Called with p.m held.
long TakeWaiting(Port& p, void* buffer, DWORD count) {
    if (p.stopping) {  // closed meanwhile by another thread
        SetError(SerialErrorCode::BadHandle, EBADF, p.device);
        return -1;
    }
    if (p.Held() < count) TakeIn(p);
    if (const DWORD n = Take(p, buffer, count)) return n;
    if (p.ended) {
        SetError(SerialErrorCode::Disconnected, p.endErrno, p.device);
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace platform

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead) *bytesRead = 0;
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return FALSE;
    if (overlapped) {  // this layer does no overlapped I/O
        SetError(SerialErrorCode::Other, EINVAL, port->device);
        return FALSE;
    }
    if (count == 0) return true;
    std::unique_lock<std::mutex> lock(port->m);
    auto deliver = [&](long got) {
        if (got < 0) return false;
        if (bytesRead) *bytesRead = static_cast<DWORD>(got);
        return true;
    };
    // What waits already is taken without a wait.
    long got = TakeWaiting(*port, buffer, count);
    if (got != 0) return deliver(got);

    // The total time-out bounds the wait for the first octet.
    const int waitMs = ReadWaitMs(port->timeouts, count);
    if (waitMs == 0) return true;
    if (port->reader.joinable()) {
        // The reader takes in what comes and says so.
        auto somethingHappened = [&] { return port->Held() > 0 || port->ended || port->stopping; };
        if (waitMs < 0)
            port->arrived.wait(lock, somethingHappened);
        else
            port->arrived.wait_for(lock, std::chrono::milliseconds(waitMs), somethingHappened);
        return deliver(TakeWaiting(*port, buffer, count));
    }
    lock.unlock();
    pollfd p{port->fd, POLLIN, 0};
    int ready;
    do {
        Count();
        ready = ::poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        SetError(SerialErrorCode::Other, errno, port->device);
        return false;
    }
    if (ready == 0) return true;  // nothing came
    lock.lock();
    got = TakeWaiting(*port, buffer, count);
    if (got != 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return deliver(got);
    // POLLHUP, POLLERR, POLLNVAL with nothing to read: a hang-up is a failed
    // read, never "nothing came", or an unplugged modem would look like silence.
    SetError(SerialErrorCode::Disconnected, (p.revents & POLLNVAL) ? EBADF : EIO, port->device);
    return false;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return FALSE;
    if (overlapped) {
        SetError(SerialErrorCode::Other, EINVAL, port->device);
        return FALSE;
    }
    const std::string& device = port->device;
    const int fd = port->fd;
    std::uint64_t boundMs;
    {
        std::lock_guard<std::mutex> lock(port->m);
        boundMs = WriteWaitMs(port->timeouts, count);
    }
    const auto* p = static_cast<const unsigned char*>(buffer);
    DWORD done = 0;
    bool ok = true;
    // The clock is read only once the line has backed up: nearly every write
    // goes into the kernel's queue at once.
    std::optional<Clock::time_point> deadline;
    while (done < count) {
        Count();
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int waitMs = kWriteLookMs;
            if (boundMs > 0) {
                const Clock::time_point now = Now();
                if (!deadline) deadline = now + std::chrono::milliseconds(boundMs);
                if (now >= *deadline) {
                    // As kernel32: the write succeeds with what the line took.
                    std::lock_guard<std::mutex> lock(port->m);
                    port->writeGaveUp = true;
                    SetError(SerialErrorCode::WriteTimedOut, 0, device);
                    break;
                }
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                waitMs = static_cast<int>(std::min<long long>(left, kWriteLookMs));
            }
            pollfd pf{fd, POLLOUT, 0};
            Count();
            const int r = ::poll(&pf, 1, waitMs);
            if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pf.revents & POLLOUT)) {
                SetError(SerialErrorCode::Disconnected, EIO, device);
                ok = false;
                break;
            }
            continue;
        }
        SetError(n < 0 && errno == EIO ? SerialErrorCode::Disconnected : SerialErrorCode::Other, n < 0 ? errno : 0, device);
        ok = false;
        break;
    }
    if (bytesWritten) *bytesWritten = done;
    return ok;
}

BOOL CloseHandle(HANDLE h) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_ports.find(h);
        if (it == g_ports.end()) {
            SetError(SerialErrorCode::BadHandle, EBADF, {});
            return false;
        }
        port = std::move(it->second);
        g_ports.erase(it);
    }
    // The reader is gone before the descriptor is, so that it can never read
    // a descriptor number the system has given to something else; a read
    // waiting in another thread gives up. What was queued goes with the port.
    port->StopReader();
    const int fd = port->fd;
    std::lock_guard<std::mutex> lock(port->m);
    port->stopping = true;
    port->arrived.notify_all();
    // What a write that gave up left queued would hold the close until the
    // line takes it (half a minute on a serial port whose modem stopped
    // reading); the operator was told it did not go out.
    if (port->writeGaveUp) {
        Count();
        ::ioctl(fd, TCFLSH, TCOFLUSH);
    }
    if (port->foundKnown) {
        DropFound(fd);
        Count();
        ::ioctl(fd, TCSETS2, &port->found);
    }
    Count();
    ::ioctl(fd, TIOCNXCL);
    Count();
    ::flock(fd, LOCK_UN);
    Count();
    const bool closed = ::close(fd) == 0;
    if (IPortKeeper* keeper = PortKeeper()) keeper->Closed(port->device);
    return closed;
}
