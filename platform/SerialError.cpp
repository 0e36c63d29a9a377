// The sentence a user reads when a port cannot be had. The reasons are the
// same on every system; what the user can do about them is not.

#include <cstring>

#include "platform/Serial.h"

namespace platform {

namespace {

#ifdef _WIN32
// "COM7" rather than the "\\.\COM7" that reaches it.
std::string FriendlyName(const std::string& device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

std::string SystemReason(int error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                             sizeof text, nullptr);
    if (n == 0)
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.' ||
                               reason.back() == ' '))
        reason.pop_back();
    const std::string number = "system error " + std::to_string(error);
    return reason.empty() ? number : number + ": " + reason;
}

constexpr const char* kNotFoundAdvice =
    ": check that the modem is plugged in, look up its port in the Device Manager and name it with "
    "--com1 ... --com4 (for example --com1 COM7).";
constexpr const char* kPermissionAdvice = ": ask the administrator for access to the port.";
constexpr const char* kTerminalExample = "COM7";
#else
std::string FriendlyName(const std::string& device) { return device; }
std::string SystemReason(int error) { return std::strerror(error); }

constexpr const char* kNotFoundAdvice =
    ": check that the modem is plugged in, or name its device with --com1 ... --com4.";
constexpr const char* kPermissionAdvice =
    ": add your user to the dialout group (sudo adduser $USER dialout) and log in again.";
constexpr const char* kTerminalExample = "/dev/ttyUSB0";
#endif

}  // namespace

std::string SerialError::Describe() const {
    const std::string dev = device.empty() ? std::string("the port") : FriendlyName(device);
    const std::string sys = systemError ? " (" + SystemReason(systemError) + ")" : std::string();
    switch (code) {
        case SerialErrorCode::None: return {};
        case SerialErrorCode::NotFound: return dev + " does not exist" + sys + kNotFoundAdvice;
        case SerialErrorCode::PermissionDenied: return "Not allowed to open " + dev + sys + kPermissionAdvice;
        case SerialErrorCode::Busy:
            return dev + " is held by another program" + sys + ": close that program and try again.";
        case SerialErrorCode::NotATerminal:
            return dev + " is not a serial device" + sys + ": name a terminal device such as " + kTerminalExample +
                   ".";
        case SerialErrorCode::Disconnected:
            return dev + " went away" + sys + ": the modem was unplugged or switched off.";
        case SerialErrorCode::BadHandle: return "The port is not open.";
        case SerialErrorCode::Other: return "The port " + dev + " failed" + sys + ".";
    }
    return {};
}

}  // namespace platform
