// Drives cmux-demo.exe from outside, as an operator would, through window
// messages: cmux_session.exe PATH-TO-cmux-demo.exe [OPTION...], the options
// handed on to the program (e.g. --capture, --trace). The program runs against
// the simulated modem on COM1; this finds its window and controls, clicks,
// types (Cyrillic too), waits for the status texts and the echoes, and fails
// on any message box. Exit status 0 when the whole session went through.
// Every wait is multiplied by CMUX_WAIT_SCALE (default 1): under emulation
// (a 32-bit Wine in a virtual machine) and on a loaded machine the program
// takes several times as long.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "window/Phases.h"
#include "window/win32/Win32Form.h"

namespace {

using MainUnit::Component;
using win32face::TForm1Window;
using win32face::Wide;

HWND g_window = nullptr;
DWORD g_thread = 0;
std::wstring g_box;  // the text of a message box the program showed

std::string Narrow(const std::wstring& w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

int Scale() {
    const char* s = std::getenv("CMUX_WAIT_SCALE");
    const int n = s ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

HWND Ctl(Component c) { return ::GetDlgItem(g_window, TForm1Window::ControlId(c)); }

// WM_GETTEXT is carried across processes; the status line answers it with
// the text of its one panel.
std::wstring TextOf(HWND w) {
    wchar_t text[4096] = {};
    ::SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

BOOL CALLBACK FindMessageBox(HWND w, LPARAM) {
    wchar_t cls[16] = {};
    ::GetClassNameW(w, cls, 16);
    if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(w)) {
        wchar_t text[1024] = {};
        ::GetDlgItemTextW(w, 0xFFFF, text, 1024);
        g_box = text;
        ::PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

bool WaitFor(const char* what, const std::function<bool()>& done, int seconds = 15) {
    seconds *= Scale();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ::EnumThreadWindows(g_thread, &FindMessageBox, 0);
        if (!g_box.empty()) {
            std::printf("FAIL: waiting for %s, the program said: %s\n", what, Narrow(g_box).c_str());
            return false;
        }
        if (done()) {
            std::printf("ok: %s\n", what);
            return true;
        }
        ::Sleep(50);
    }
    std::printf("FAIL: %s did not happen in %d s\n", what, seconds);
    return false;
}

bool StatusIs(std::string_view text) {
    return WaitFor(std::string(text).c_str(), [text] { return TextOf(Ctl(Component::Status)) == Wide(text); });
}

bool BoxHas(Component box, const std::wstring& text) {
    return WaitFor(Narrow(L"\"" + text + L"\" in " + Wide(MainUnit::EntryOf(box).name)).c_str(),
                   [box, text] { return TextOf(Ctl(box)).find(text) != std::wstring::npos; });
}

// A click as the button takes it from the mouse; posted, so that this
// program does not wait for the handler and its pauses.
void Click(Component c) { ::PostMessageW(Ctl(c), BM_CLICK, 0, 0); }

void Type(Component c, const std::wstring& text) {
    for (wchar_t ch : text) {
        ::PostMessageW(Ctl(c), WM_CHAR, ch, 1);
        ::Sleep(20);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::printf("usage: cmux_session PATH-TO-cmux-demo.exe [OPTION...]\n");
        return 2;
    }
    // Paths with blanks are quoted; a quote inside an argument is left to
    // the caller, who has none.
    std::string command = std::string("\"") + argv[1] + "\"";
    for (int i = 2; i < argc; ++i) command += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("FAIL: cannot start %s (%lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    auto fail = [&pi] {
        ::TerminateProcess(pi.hProcess, 1);
        return 1;
    };
    ::WaitForInputIdle(pi.hProcess, 10000 * Scale());
    if (!WaitFor("the window", [] {
            g_window = ::FindWindowW(L"TForm1", Wide(MainUnit::kCaption).c_str());
            return g_window != nullptr;
        }))
        return fail();
    g_thread = ::GetWindowThreadProcessId(g_window, nullptr);
    if (!StatusIs(MainUnit::kStatusNoConnection)) return fail();

    Click(Component::Find);
    if (!StatusIs(MainUnit::kStatusModemConnected)) return fail();
    Click(Component::OpenM);
    if (!StatusIs(MainUnit::kStatusMuxOn)) return fail();
    // The send boxes are enabled before the channels are opened; a key
    // typed then goes out before the second channel's answer and is taken
    // for it. "Быстрое разъединение" is enabled once both are open.
    if (!WaitFor("both channels open", [] { return ::IsWindowEnabled(Ctl(Component::NormalATH)) != FALSE; }))
        return fail();

    Type(Component::Pere1, L"Привет, A1");
    Type(Component::Pere2, L"Мир 2\r");
    if (!BoxHas(Component::Pere1, L"Привет, A1") || !BoxHas(Component::Pri1, L"Привет, A1")) return fail();
    if (!BoxHas(Component::Pere2, L"Мир 2\r\n") || !BoxHas(Component::Pri2, L"Мир 2\r\n")) return fail();

    Type(Component::Number, L"+79001234567");
    if (!WaitFor("the number typed", [] { return TextOf(Ctl(Component::Number)) == L"+79001234567"; })) return fail();
    Click(Component::Call);
    if (!BoxHas(Component::Pri1, L"atd+79001234567\r\n\r\nOK")) return fail();
    Click(Component::NormalATH);
    if (!BoxHas(Component::Pri2, L"ath\r\n\r\nOK")) return fail();

    Click(Component::CloseM);
    if (!StatusIs(MainUnit::kStatusNormalMode)) return fail();
    Click(Component::Free);
    if (!StatusIs(MainUnit::kStatusNoConnection)) return fail();
    Click(Component::Button1);
    if (::WaitForSingleObject(pi.hProcess, 10000 * Scale()) != WAIT_OBJECT_0) {
        std::printf("FAIL: the program did not exit\n");
        return fail();
    }
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    std::printf("%s: the program exited with %lu\n", code == 0 ? "ok" : "FAIL", code);
    return code == 0 ? 0 : 1;
}
