/*
 * Turns the Windows program's arguments into a CommandLine, supplies the help and version texts,
 * shows text to the user and hands the chosen devices to the serial layer. Parsing opens nothing
 * and prints nothing: its result says what to do, and a mistake comes back as an action with its
 * message. The device names take effect only once MapComDevices is called with that result.
 */
#include "window/win32/CommandLine.h"

#include "platform/Serial.h"
#include "window/win32/Win32Form.h"

#ifndef CMUX_VERSION
#define CMUX_VERSION "unknown"
#endif

namespace win32face {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    // Returns a copy of the result with the error set, so a caller can leave the loop with it in
    // one statement.
    auto fail = [&line](const std::string& why) {
        line.action = CommandLine::Action::Error;
        line.error = why;
        return line;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool hasValue = false;
        // Only arguments that begin with "--" are split, at the first "=": "--com1=COM7" becomes
        // "--com1" and "COM7", and a later "=" stays in the value.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        }
        // Parsing ends here, so arguments after it are not looked at, while a mistake before it
        // has already been returned.
        if (a == "-h" || a == "--help" || a == "/?") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (a == "-v" || a == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        // The length check comes first, so that a[5] exists and "--com10" is not taken for port 1.
        // For "--com3" the index below is '3' - '1' = 2.
        if (a.size() == 6 && a.rfind("--com", 0) == 0 && a[5] >= '1' && a[5] <= '4') {
            if (!hasValue) {
                if (i + 1 >= args.size()) return fail("Missing value after " + a + ".");
                value = args[++i];
            }
            // Catches "--com1=" as well as an empty argument following the option.
            if (value.empty()) return fail("Empty value after " + a + ".");
            line.comDevices[static_cast<std::size_t>(a[5] - '1')] = value;
            continue;
        }
        if (a == "--simulate" || a == "--sim-option")
            return fail(a + " is available on Linux only: the simulated modem runs on a pseudo-terminal.");
        // Quotes the argument as it was given, since a has lost any "=value" by now.
        return fail("Unknown option: " + args[i] + ".");
    }
    return line;
}

std::string HelpText() {
    return "Usage: cmux-demo.exe [--com1 COMn] [--com2 COMn] [--com3 COMn] [--com4 COMn]\n"
           "Demonstrates the basic option of the 3GPP TS 27.010 multiplexer over a modem on a serial port.\n"
           "\n"
           "  --com1 COMn ... --com4 COMn   the port the window's COM1 ... COM4 stands for, for example\n"
           "                                --com1 COM7 for a USB modem on COM7 (see the Device Manager)\n"
           "  -h, --help                    show this help\n"
           "  -v, --version                 show the version\n";
}

std::string VersionText() { return std::string("cmux-demo ") + CMUX_VERSION + "\n"; }

void Tell(const std::string& utf8, bool isError) {
    const HANDLE out = ::GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
        DWORD written = 0;
        ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        return;
    }
    // Fails when the parent process has no console, which leaves the message box.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                             nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const std::wstring wide = L"\r\n" + Wide(utf8);
            DWORD written = 0;
            ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            ::CloseHandle(console);
            ::FreeConsole();
            return;
        }
        ::FreeConsole();
    }
    ::MessageBoxW(nullptr, Wide(utf8).c_str(), L"cmux-demo", MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

void MapComDevices(const CommandLine& line) {
    // Entry 0 is COM1, hence the + 1; ports the user did not name are left alone.
    for (std::size_t i = 0; i < line.comDevices.size(); ++i)
        if (!line.comDevices[i].empty()) platform::SetComDevice(static_cast<int>(i) + 1, line.comDevices[i]);
}

}  // namespace win32face
