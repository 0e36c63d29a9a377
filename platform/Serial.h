// The serial calls the driver makes: the Windows serial communications
// interface itself. On Windows this header is <windows.h> plus the small
// additions at the end. Elsewhere it declares the same types, with the same
// fields and bit fields, the same constants and the same calls, in the global
// namespace as <windows.h> does; on Linux the calls are translated to termios
// in linux/SerialLinux.cpp. The driver's code is therefore one text for both.
//
// Every call reports failure by its result and leaves the reason in
// GetLastError. The additions keep that reason as a SerialError
// (GetLastSerialError), with a sentence a user can act on.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform {
// kernel32's CreateFileA, keeping only a serial device: what opened is kept
// when it is a character device that answers GetCommState. A file, NUL, a
// pipe, a disk or a console named as a port is closed again before a single
// octet can reach it, and the open fails as "not a serial port"
// (GetLastSerialError).
HANDLE OpenSerialDevice(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                        DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
}  // namespace platform
// The driver's CreateFileA is that one; (::CreateFileA)(...) still reaches
// kernel32 itself.
#define CreateFileA(...) ::platform::OpenSerialDevice(__VA_ARGS__)
namespace platform {
// kernel32's CloseHandle; for a port OpenSerialDevice opened, the device
// control block and the time-outs it had then are put back first, so that
// the device is left as it was found. Any other handle is closed as it is.
BOOL CloseSerialDevice(HANDLE hObject);
}  // namespace platform
// Every CloseHandle of a program that includes this header is that one;
// (::CloseHandle)(...) still reaches kernel32 itself.
#define CloseHandle(...) platform::CloseSerialDevice(__VA_ARGS__)
namespace platform {
// kernel32's SetupComm, ReadFile and ClearCommError. Once SetupComm has been
// called for a port OpenSerialDevice opened, a thread of this layer keeps
// moving what the port has taken in into an input queue of that size (of at
// least 32 KiB), as a Windows serial driver does; ClearCommError counts it
// with what the device holds, and ReadFile hands it out first, in order. A
// device that went away fails the first read that finds the queue empty, as
// before. Any other handle reaches kernel32 as it is.
BOOL SetupSerialDevice(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL ReadSerialDevice(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                      LPOVERLAPPED lpOverlapped);
BOOL ClearSerialDeviceError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
}  // namespace platform
// (::ReadFile)(...) and the others still reach kernel32 itself.
#define SetupComm(...) ::platform::SetupSerialDevice(__VA_ARGS__)
#define ReadFile(...) ::platform::ReadSerialDevice(__VA_ARGS__)
#define ClearCommError(...) ::platform::ClearSerialDeviceError(__VA_ARGS__)

#else  // the stand-in

typedef std::uint32_t DWORD;  // 32 bits, as on Windows (not unsigned long)
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef int BOOL;
typedef void* HANDLE;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Access, sharing and creation values of CreateFileA.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The device control block, 28 octets; the flags word is one-bit and two-bit
// fields, the first declared in the lowest bit.
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3;
inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

// The system error values the layer leaves in GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Opens a serial device by its name: "COM1" ... "COM9" stand for what
// SetComDevice named for them, anything else is a path. The device must exist
// and is held exclusively. The program's own terminal (/dev/tty, or the
// device of standard input, output or error) is refused before anything can
// reach it. The terminal settings it had are kept and put back by
// CloseHandle.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
// The write fields bound a write as kernel32's do: a write the line has not
// taken within WriteTotalTimeoutMultiplier times its octets plus
// WriteTotalTimeoutConstant milliseconds (both 0: no bound) gives up and
// succeeds with fewer octets written, the reason kept as WriteTimedOut.
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
// Succeeds with *lpNumberOfBytesRead 0 when nothing came within the read
// time-out; fails when the device failed or went away (a modem unplugged, the
// other end of a pseudo-terminal closed). No overlapped I/O: lpOverlapped
// must be null.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();

#endif  // _WIN32

static_assert(sizeof(DCB) == 28, "the device control block is 28 octets on every system");
static_assert(sizeof(COMSTAT) == 12, "the port status is three 32-bit words");
static_assert(sizeof(DWORD) == 4, "a DWORD is 32 bits on every system");

// ---- Additions of this layer -------------------------------------------------

namespace platform {

enum class SerialErrorCode {
    None,
    NotFound,             // no such device
    PermissionDenied,     // not allowed to open it
    Busy,                 // another program holds it
    NotATerminal,         // a file, a directory, a FIFO, NUL: no serial port to send to
    Disconnected,         // the device went away while open
    BadHandle,            // not an open port
    SpeedRefused,         // the device keeps another speed than the one asked for
    WriteTimedOut,        // the line took no more octets within the write time-outs
    ControllingTerminal,  // the terminal the program runs in: the operator's, not a modem's
    Other,
};

struct SerialError {
    SerialErrorCode code = SerialErrorCode::None;
    int systemError = 0;  // errno on Linux, the GetLastError value on Windows; 0 when none
    std::string device;   // the device the name stood for
    // One sentence a user can act on, in Russian as the window (the system's own
    // reason in brackets); the newer ones in the user's language through
    // platform::Tr.
    std::string Describe() const;
};

// The reason of the last failed call on this thread.
SerialError GetLastSerialError();
// Puts a reason back, for a caller that must make further calls (closing
// what it opened) before it reports a failure.
void SetLastSerialError(const SerialError& error);

// The device a COM name stands for; the driver hands this to CreateFileA.
// "COM1" ... "COM4" stand for what was named for them, else for what
// FindComPorts found (platform/Ports.h), else for /dev/ttyS0 ... /dev/ttyS3
// on Linux and the ports of the same names on Windows. On Windows the
// result is in the \\.\COMn form (the only one that reaches COM10 and
// above). Anything that is no COM name is returned as it is. An empty path
// takes back what was named.
void SetComDevice(int number, const std::string& path);
std::string ComDevicePath(const std::string& comName);

// How long a write may wait for the line before it gives up: what its octets
// take at the line's speed (start, data, parity and stop bits each),
// `margin` times over, and `floorMs` more, so that even a single octet may
// wait about a second. A modem that stops reading (its firmware stalled, a
// pseudo-terminal nobody reads) then holds the program for that long at
// most; one that only reads slowly loses nothing.
struct WriteBound {
    DWORD margin;
    DWORD floorMs;
};
inline constexpr WriteBound kWriteBound{2, 1000};

// kWriteBound as the write fields of the time-outs for a line set up as
// `line`: a whole number of milliseconds per octet (rounded up) and the
// floor. The read fields are 0.
COMMTIMEOUTS WriteTimeoutsFor(const DCB& line);
// The wait those fields allow a write of `count` octets, in milliseconds;
// 0 when they set no bound.
std::uint64_t WriteWaitMs(const COMMTIMEOUTS& timeouts, DWORD count);

}  // namespace platform
