// The additions of the serial layer on Windows. The calls themselves are
// kernel32's; what is left is which device a COM name stands for, that what
// the driver opens is a serial port, that it is left with the settings it
// had, and the reason of the last failure.

#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Ports.h"
#include "platform/Serial.h"

namespace platform {

namespace {

std::mutex g_mutex;  // the table below; the program itself has one thread
// What each open port had when it was opened, put back when it is closed.
struct Found {
    DCB dcb;
    COMMTIMEOUTS timeouts;
    bool timeoutsKnown;
};
std::map<HANDLE, Found> g_found;
// The last device a COM name was turned into on this thread, named in the
// reason of a failure.
thread_local std::string t_lastDevice;

// The number of a COM name ("COM7", "com12"); 0 when it is none.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6) return 0;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number >= 1 && number <= 255 ? number : 0;
}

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
    Found found{dcb, {}, false};
    found.timeoutsKnown = ::GetCommTimeouts(h, &found.timeouts) != FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_found[h] = found;
    }
    ::SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL CloseSerialDevice(HANDLE h) {
    std::optional<Found> found;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto it = g_found.find(h); it != g_found.end()) {
            found = it->second;
            g_found.erase(it);
        }
    }
    // A device that went away takes neither; the handle is closed all the
    // same, and the reason of a failure before the close stays.
    if (found) {
        const DWORD error = ::GetLastError();
        ::SetCommState(h, &found->dcb);
        if (found->timeoutsKnown) ::SetCommTimeouts(h, &found->timeouts);
        ::SetLastError(error);
    }
    return (::CloseHandle)(h);
}

std::string ComDevicePath(const std::string& comName) {
    std::string target = comName;
    if (const int number = ComNumber(comName)) target = ComDeviceFor(number);
    // Only the \\.\ form opens COM10 and above; it opens COM1 to COM9 as well.
    if (const int number = ComNumber(target)) target = "\\\\.\\COM" + std::to_string(number);
    t_lastDevice = target;
    return target;
}

}  // namespace platform
