// The serial calls the driver makes, shaped after the Windows serial
// communications interface so that the driver's code reads the same on every
// system: on Windows this header shrinks to <windows.h> plus the small
// additions at the end; on Linux the calls are translated to termios in
// linux/SerialLinux.cpp.
//
// Every call reports failure by its result. The reason of the last failure on
// this thread is kept as a SerialError (GetLastSerialError), with a message a
// user can act on.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using HANDLE = std::intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Access, sharing and creation values of CreateFileA that the driver uses.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The device control block, 28 octets, laid out as the Windows one; the
// one-bit fields of its flags word are given as masks.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD Flags;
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
};
static_assert(sizeof(DCB) == 28, "the device control block is 28 octets");

namespace dcb {
inline constexpr DWORD fBinary = 0x0001;
inline constexpr DWORD fParity = 0x0002;
inline constexpr DWORD fOutxCtsFlow = 0x0004;
inline constexpr DWORD fOutxDsrFlow = 0x0008;
inline constexpr DWORD fDtrControlMask = 0x0030;  // 0 disable, 0x10 enable, 0x20 handshake
inline constexpr DWORD fDtrControlEnable = 0x0010;
inline constexpr DWORD fDtrControlHandshake = 0x0020;
inline constexpr DWORD fDsrSensitivity = 0x0040;
inline constexpr DWORD fTXContinueOnXoff = 0x0080;
inline constexpr DWORD fOutX = 0x0100;
inline constexpr DWORD fInX = 0x0200;
inline constexpr DWORD fErrorChar = 0x0400;
inline constexpr DWORD fNull = 0x0800;
inline constexpr DWORD fRtsControlMask = 0x3000;  // 0 disable, 0x1000 enable, 0x2000 handshake, 0x3000 toggle
inline constexpr DWORD fRtsControlEnable = 0x1000;
inline constexpr DWORD fRtsControlHandshake = 0x2000;
inline constexpr DWORD fAbortOnError = 0x4000;

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
}  // namespace dcb

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD Flags;
    DWORD cbInQue;
    DWORD cbOutQue;
};

// Opens a serial device by its name ("COM1" ... "COM4"); see SetComDevice for
// what the names stand for. The device must exist and is held exclusively.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
bool SetCommState(HANDLE handle, const DCB& dcb);
bool SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue);
bool SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts);
bool ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat);
// Returns true with *bytesRead 0 when nothing came within the read time-out;
// false when the device failed or went away (a modem unplugged, the other end
// of a pseudo-terminal closed).
bool ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* bytesRead);
bool WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* bytesWritten);
bool CloseHandle(HANDLE handle);

// ---- Additions of this layer -------------------------------------------------

enum class SerialErrorCode {
    None,
    NotFound,          // no such device
    PermissionDenied,  // not allowed to open it
    Busy,              // another program holds it
    NotATerminal,      // a file, a directory, a FIFO: nothing to send to
    Disconnected,      // the device went away while open
    BadHandle,         // not an open port
    Other,
};

struct SerialError {
    SerialErrorCode code = SerialErrorCode::None;
    int systemError = 0;  // errno, or 0
    std::string device;   // the path the name stood for
    // One sentence a user can act on, in English (the system's own reason).
    std::string Describe() const;
};

SerialError GetLastSerialError();

// The device a COM name stands for. "COM1" ... "COM4" name /dev/ttyS0 ...
// /dev/ttyS3 until the program names another device for them.
void SetComDevice(int number, const std::string& path);
std::string ComDevicePath(const std::string& comName);

}  // namespace platform
