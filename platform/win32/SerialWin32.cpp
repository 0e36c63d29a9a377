// The additions of the serial layer on Windows. The calls themselves are
// kernel32's; what is left is which device a COM name stands for, that what
// the driver opens is a serial port, that it is left with the settings it
// had, the reason of the last failure, and an input queue of the layer's own.
//
// The input queue. A serial driver takes in what the line brings whether or
// not the program reads, into a queue of about the size SetupComm asked for.
// Not every one does: Wine's port on a pseudo-terminal holds the 4095 octets
// of the terminal's own queue, a third of a second at 115200 bit/s, so a
// receive tick that read what it found would read no faster than that. So
// once SetupComm has been called for a port, a reader thread of this layer
// moves what the device holds into a queue of that size (kQueueFloor at
// least, kQueueCeiling at most), and ClearCommError and ReadFile are served
// from it first. The reader never waits in the device: it asks how much
// waits (ClearCommError) and reads just that, which comes back at once, and
// between looks waits on its stop event (kLookMs), so it holds the device no
// longer than a call and a write of the program's is never queued behind it.
// A failure of the device it meets is kept and reported by the first call
// that finds the queue empty, so the octets that came before it are delivered
// first; a read that finds the queue empty is the device's own read, with
// the read time-outs the driver set, so a device that went away fails it as
// it did without the queue. Writes, time-outs and the line's settings are
// kernel32's as they are. The program never calls PurgeComm, which would not
// empty this queue.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Ports.h"
#include "platform/Serial.h"

namespace platform {

namespace {

// The queue holds what a tick three seconds late finds at 115200 bit/s (as
// on Linux); with the device's own queue behind it, a count of waiting input
// stays below 65536 (callers take it as 16 bits).
constexpr std::size_t kQueueFloor = 32 * 1024;
constexpr std::size_t kQueueCeiling = 60 * 1024;
// After a look that found little the reader lets input gather this long:
// one read per stretch instead of one per frame (at 115200 bit/s some 1150
// octets a read). A look that found half the 4095 octets a pseudo-terminal
// holds is followed by the next at once: a fast line is drained as fast as
// it fills. A receive tick that finds the queue short of what it asks reads
// the device itself, so the pause delays nothing.
constexpr DWORD kLookMs = 100;
constexpr std::size_t kFastLine = 2048;

struct Port {
    explicit Port(HANDLE h) : handle(h) {}
    ~Port() { StopReader(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const HANDLE handle;
    // What the port had when it was opened, put back when it is closed.
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool timeoutsKnown = false;

    std::mutex m;  // everything below, and every read of the device
    std::size_t limit = kQueueFloor;
    std::string input;  // taken in: input[head..] not yet handed out
    std::size_t head = 0;
    DWORD errors = 0;    // the line's errors ClearCommError found, not yet reported
    DWORD endError = 0;  // the device failed or went away: how; 0 while it works
    bool stopping = false;
    HANDLE wake = nullptr;  // ends the reader's waits
    std::thread reader;

    std::size_t Held() const { return input.size() - head; }
    void TakeIn();
    DWORD Take(void* buffer, DWORD count);
    void StartReader();
    void StopReader();
    void Drain();
};

std::mutex g_mutex;  // the table below
std::map<HANDLE, std::shared_ptr<Port>> g_ports;

std::shared_ptr<Port> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_ports.find(h);
    return it == g_ports.end() ? nullptr : it->second;
}

// Appends what the device says waits, as far as the queue has room. Called
// with m held.
void Port::TakeIn() {
    if (endError != 0 || stopping || Held() >= limit) return;
    DWORD found = 0;
    COMSTAT stat{};
    if (!(::ClearCommError)(handle, &found, &stat)) {
        endError = ::GetLastError();
        return;
    }
    errors |= found;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(stat.cbInQue, limit - Held()));
    if (want == 0) return;
    if (head == input.size()) {
        input.clear();
        head = 0;
    } else if (head > input.size() / 2) {
        input.erase(0, head);
        head = 0;
    }
    const std::size_t at = input.size();
    input.resize(at + want);
    DWORD n = 0;
    const bool ok = (::ReadFile)(handle, input.data() + at, want, &n, nullptr) != FALSE;
    if (!ok) endError = ::GetLastError();
    input.resize(at + (ok ? std::min(n, want) : 0));
}

// Hands out up to count octets. Called with m held.
DWORD Port::Take(void* buffer, DWORD count) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, Held()));
    std::memcpy(buffer, input.data() + head, n);
    head += n;
    if (head == input.size()) {
        input.clear();
        head = 0;
    }
    return n;
}

void Port::StartReader() {
    if (reader.joinable()) return;
    wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake) return;  // no reader: the calls read the device themselves
    try {
        reader = std::thread([this] { Drain(); });
    } catch (const std::system_error&) {
        (::CloseHandle)(wake);
        wake = nullptr;
    }
}

void Port::StopReader() {
    if (!reader.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m);
        stopping = true;
    }
    ::SetEvent(wake);
    reader.join();
    (::CloseHandle)(wake);
    wake = nullptr;
}

// The reader: takes in what waits, looks again at once while the line is
// fast and after kLookMs otherwise, and stops looking once the device failed.
void Port::Drain() {
    for (;;) {
        DWORD waitMs;
        {
            std::lock_guard<std::mutex> lock(m);
            if (stopping) return;
            const std::size_t before = Held();
            TakeIn();
            waitMs = endError != 0 ? INFINITE : Held() - before >= kFastLine ? 0 : kLookMs;
        }
        if (::WaitForSingleObject(wake, waitMs) != WAIT_TIMEOUT) return;
    }
}

// The last device a COM name was turned into on this thread, named in the
// reason of a failure.
thread_local std::string t_lastDevice;

// The reason OpenSerialDevice leaves when it refuses what opened. Bit 29
// marks an error value of a program's own: no system error has it.
constexpr DWORD kErrorNotASerialDevice = 0x20000000u | 1u;

SerialErrorCode CodeFor(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return SerialErrorCode::None;
        case kErrorNotASerialDevice: return SerialErrorCode::NotATerminal;
        // A write that the write time-outs ended succeeds with fewer octets
        // written; the driver leaves this reason for it.
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT: return SerialErrorCode::WriteTimedOut;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT: return SerialErrorCode::NotFound;
        // A port another program holds is refused as "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return SerialErrorCode::Busy;
        case ERROR_INVALID_HANDLE: return SerialErrorCode::BadHandle;
        // What the serial drivers report once the device behind an open
        // handle is gone (an unplugged USB modem).
        case ERROR_INVALID_FUNCTION:
        case ERROR_BAD_COMMAND:
        case ERROR_NOT_READY:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED: return SerialErrorCode::Disconnected;
        default: return SerialErrorCode::Other;
    }
}

}  // namespace

SerialError GetLastSerialError() {
    const DWORD error = ::GetLastError();
    // The system has no sentence of its own for the program's reasons.
    const bool own = error == kErrorNotASerialDevice || error == ERROR_TIMEOUT || error == WAIT_TIMEOUT;
    const int systemError = own ? 0 : static_cast<int>(error);
    return SerialError{CodeFor(error), systemError, t_lastDevice};
}

void SetLastSerialError(const SerialError& error) {
    t_lastDevice = error.device;
    DWORD value = static_cast<DWORD>(error.systemError);
    if (error.code == SerialErrorCode::NotATerminal) value = kErrorNotASerialDevice;
    if (error.code == SerialErrorCode::WriteTimedOut) value = ERROR_TIMEOUT;
    ::SetLastError(value);
}

HANDLE OpenSerialDevice(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                        DWORD flags, HANDLE templateFile) {
    const HANDLE h = (::CreateFileA)(name, access, share, security, creation, flags, templateFile);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder is refused by the open itself, as "access denied", which
        // would read as a port another program holds.
        const DWORD error = ::GetLastError();
        const DWORD attributes = name ? ::GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        ::SetLastError(error == ERROR_ACCESS_DENIED && folder ? kErrorNotASerialDevice : error);
        return h;
    }
    // A file opened for writing would take the probe and the frames over
    // its first octets; NUL, a console and a pipe would swallow them. Only a
    // serial port's driver answers GetCommState.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb)) {
        (::CloseHandle)(h);
        ::SetLastError(kErrorNotASerialDevice);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<Port>(h);
    port->dcb = dcb;
    port->timeoutsKnown = ::GetCommTimeouts(h, &port->timeouts) != FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_ports[h] = std::move(port);
    }
    ::SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL CloseSerialDevice(HANDLE h) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto it = g_ports.find(h); it != g_ports.end()) {
            port = std::move(it->second);
            g_ports.erase(it);
        }
    }
    // A device that went away takes neither; the handle is closed all the
    // same, and the reason of a failure before the close stays. The reader
    // is gone before the handle is, so that it never reads a handle the
    // system has given to something else.
    if (port) {
        const DWORD error = ::GetLastError();
        port->StopReader();
        ::SetCommState(h, &port->dcb);
        if (port->timeoutsKnown) ::SetCommTimeouts(h, &port->timeouts);
        ::SetLastError(error);
    }
    return (::CloseHandle)(h);
}

BOOL SetupSerialDevice(HANDLE h, DWORD inQueue, DWORD outQueue) {
    if (!(::SetupComm)(h, inQueue, outQueue)) return FALSE;
    if (const std::shared_ptr<Port> port = Find(h)) {
        {
            std::lock_guard<std::mutex> lock(port->m);
            port->limit = std::clamp<std::size_t>(inQueue, kQueueFloor, kQueueCeiling);
        }
        port->StartReader();
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ClearSerialDeviceError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
    const std::shared_ptr<Port> port = Find(h);
    if (!port) return (::ClearCommError)(h, errors, stat);
    std::lock_guard<std::mutex> lock(port->m);
    DWORD found = 0;
    COMSTAT device{};
    // What was taken in before the device failed still waits to be read;
    // the failure is reported once it has been.
    const DWORD error = port->endError != 0                      ? port->endError
                        : (::ClearCommError)(h, &found, &device) ? ERROR_SUCCESS
                                                                 : ::GetLastError();
    if (error != ERROR_SUCCESS && port->Held() == 0) {
        ::SetLastError(error);
        return FALSE;
    }
    if (error != ERROR_SUCCESS) device = COMSTAT{};
    if (errors) *errors = port->errors | found;
    port->errors = 0;
    if (stat) {
        *stat = device;
        stat->cbInQue = static_cast<DWORD>(port->Held() + device.cbInQue);
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadSerialDevice(HANDLE h, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    const std::shared_ptr<Port> port = overlapped ? nullptr : Find(h);
    if (!port) return (::ReadFile)(h, buffer, count, bytesRead, overlapped);
    std::lock_guard<std::mutex> lock(port->m);
    if (port->Held() < count) port->TakeIn();
    if (const DWORD n = port->Take(buffer, count); n > 0 || count == 0) {
        if (bytesRead) *bytesRead = n;
        ::SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (port->endError != 0) {
        if (bytesRead) *bytesRead = 0;
        ::SetLastError(port->endError);
        return FALSE;
    }
    // Nothing waits: the device's own read, which waits as the read
    // time-outs allow and fails as the device does. The queue stays held
    // meanwhile, so that nothing the reader takes in can pass it.
    return (::ReadFile)(h, buffer, count, bytesRead, nullptr);
}

std::string ComDevicePath(const std::string& comName) {
    std::string target = comName;
    if (const int number = ComNumberOf(comName)) target = ComDeviceFor(number);
    // Only the \\.\ form opens COM10 and above; it opens COM1 to COM9 as well.
    if (const int number = ComNumberOf(target)) target = "\\\\.\\COM" + std::to_string(number);
    t_lastDevice = target;
    return target;
}

}  // namespace platform
