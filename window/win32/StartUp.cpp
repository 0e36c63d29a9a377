/*
 * Sends one message to a single outlet, chosen by which handles the process can get: the UTF-8
 * bytes go unchanged to a standard handle, and UTF-16 goes to a console or message box.
 */
#include "window/win32/StartUp.h"

#include "platform/Serial.h"
#include "window/win32/Win32Form.h"

namespace win32face {

void Tell(const std::string& utf8, bool isError, const std::string& forBox) {
    const HANDLE out = ::GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A process without a console may have a null or unusable handle here, which GetFileType
    // reports as unknown.
    if (out && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
        DWORD written = 0;
        ::WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        return;
    }
    // Fails when the parent has no console, which leaves the message box.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console =
            ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The shell may already have printed its prompt, so the text starts on a new line.
            const std::wstring wide = L"\r\n" + Wide(utf8);
            DWORD written = 0;
            ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            ::CloseHandle(console);
            ::FreeConsole();
            return;
        }
        ::FreeConsole();
    }
    ::MessageBoxW(nullptr, Wide(forBox.empty() ? utf8 : forBox).c_str(), L"cmux-demo",
                  MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace win32face
