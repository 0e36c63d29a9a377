// The sentence a user reads when a port cannot be had. The reasons are the
// same on every system; what the user can do about them is not.

#include <cstring>

#include "platform/Messages.h"
#include "platform/Serial.h"

namespace platform {

namespace {

#ifdef _WIN32
// "COM7" rather than the "\\.\COM7" that reaches it.
std::string FriendlyName(const std::string& device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

// The system's own sentence for the error, in the system's language.
std::string SystemReason(int error) {
    wchar_t text[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, text, 512, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.' || text[n - 1] == L' ')) --n;
    // The number leads in both results, so the reason still says something when the system has no
    // text for the error. The trimming above takes off the line end and the full stop, because the
    // text goes into brackets in the middle of a sentence.
    const std::string number = "ошибка " + std::to_string(error);
    if (n == 0) return number;
    // The first call only measures. As n is passed rather than -1, no terminator is counted, and
    // size is exactly the number of UTF-8 octets the second call writes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string reason(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), reason.data(), size, nullptr, nullptr);
    return number + ": " + reason;
}

// Each advice begins with its own colon, as Describe puts it straight after the device and the
// bracketed reason.
constexpr const char* kNotFoundAdvice =
    ": проверьте, что модем подключен, найдите его порт в диспетчере устройств и укажите его параметром "
    "--com1 ... --com4 (например, --com1 COM7).";
constexpr const char* kPermissionAdvice = ": попросите администратора дать доступ к порту.";
constexpr const char* kNotATerminalAdvice = ": укажите последовательный порт, например COM7.";
constexpr const char* kExampleDevice = "COM7";
#else
std::string FriendlyName(const std::string& device) { return device; }
// strerror may reuse its buffer at a later call; the returned string holds a copy.
std::string SystemReason(int error) { return std::strerror(error); }

constexpr const char* kNotFoundAdvice =
    ": проверьте, что модем подключен, или укажите его устройство параметром --com1 ... --com4.";
constexpr const char* kPermissionAdvice =
    ": добавьте пользователя в группу dialout (sudo adduser $USER dialout) и войдите в систему заново.";
constexpr const char* kNotATerminalAdvice = ": укажите устройство терминала, например /dev/ttyUSB0.";
constexpr const char* kExampleDevice = "/dev/ttyUSB0";
#endif

}  // namespace

// Russian, as the rest of the window; the system's own reason follows the
// device in brackets, in whatever language the system gives it.
std::string SerialError::Describe() const {
    // With no device known the plain word for a port takes its place, so that the sentence still
    // reads whole.
    const std::string dev = device.empty() ? std::string("порт") : FriendlyName(device);
    // The leading space and the brackets belong to sys, so it can be put directly after any word
    // and vanishes when systemError is 0. On Linux, NotFound with ENOENT for /dev/ttyUSB0 gives
    // "Устройства /dev/ttyUSB0 нет (No such file or directory)", then the advice.
    const std::string sys = systemError ? " (" + SystemReason(systemError) + ")" : std::string();
    switch (code) {
        case SerialErrorCode::None: return {};
        case SerialErrorCode::NotFound: return "Устройства " + dev + " нет" + sys + kNotFoundAdvice;
        case SerialErrorCode::PermissionDenied: return "Нет права открыть " + dev + sys + kPermissionAdvice;
        case SerialErrorCode::Busy: return dev + " занят другой программой" + sys + ": закройте ее и попробуйте еще раз.";
        case SerialErrorCode::NotATerminal: return dev + " не последовательный порт" + sys + kNotATerminalAdvice;
        case SerialErrorCode::Disconnected: return dev + " пропал" + sys + ": модем отключен от компьютера или выключен.";
        // Neither the device nor the system's reason is used here: without an open port there is
        // no device to name.
        case SerialErrorCode::BadHandle: return "Порт не открыт.";
        case SerialErrorCode::SpeedRefused:
            return dev + " не может работать на выбранной скорости" + sys + ": выберите другую скорость.";
        case SerialErrorCode::WriteTimedOut:
            // %2 stands right against the word before it because sys brings its own space; a
            // translation has to keep it that way.
            return Tr("%1 did not take what was written to it in time%2: the modem has stopped reading. Release the "
                      "port, check the modem and find it again.",
                      {dev, sys});
        case SerialErrorCode::ControllingTerminal:
            return Tr("%1 is the terminal this program runs in%2: the probe and the frames would go to the operator "
                      "and its settings would be changed. Name the modem's own device, for example %3.",
                      {dev, sys, kExampleDevice});
        case SerialErrorCode::Other: return "Ошибка порта " + dev + sys + ".";
    }
    // The switch has no default, so only a value outside the enumerators gets here, and it reads
    // as no error.
    return {};
}

}  // namespace platform
