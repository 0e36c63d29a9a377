// Drives cmux-demo.exe from outside for the benchmarks of the Win32 face
// under Wine (bench/win32_bench.py runs it against the simulated modem on
// COM1 and reads what this writes):
//
//   cmux_win_bench.exe MODE SECONDS OUT PROGRAM [PROGRAM-OPTION...]
//
//   stream   finds the modem at 115200 bit/s, opens the multiplexer, clears
//            the boxes, then for SECONDS notes each new last line of Pri1
//            and Pri2 as it shows ("seen T DLCI LINES", the lines it shows); then writes both
//            boxes' texts to OUT.pri1 and OUT.pri2, clicks "Очистить поля"
//            under the full box and notes how long the box took to empty
//            ("clear T SECONDS"), and types ten keys into Pere1 ("key T")
//            so that the modem's log can be lined up with this clock
//   clear    the same opening, then every ten seconds for SECONDS clicks
//            both "Очистить поля" and notes how long Pri1 took to empty
//   openmux  finds the modem, clicks "Отрыть MUX" once and waits for both
//            channels; a message box meanwhile is noted ("box TEXT"); after
//            SECONDS writes Pri1's text to OUT.pri1 ("read T") and types
//            the ten keys
//
// Times T are this process's QueryPerformanceCounter in seconds. OUT is a
// Windows path; OUT itself gets the notes, one a line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "bench/win32/Seconds.h"
#include "window/Layout.h"
#include "window/win32/Win32Form.h"

namespace {

using MainUnit::Component;
using win32face::TForm1Window;

HWND g_window = nullptr;
DWORD g_thread = 0;
std::wstring g_box;
FILE* g_notes = nullptr;

using winbench::Now;

std::string Narrow(const std::wstring& w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

HWND Ctl(Component c) { return ::GetDlgItem(g_window, TForm1Window::ControlId(c)); }

LRESULT Send(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT timeoutMs = 10000) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(w, msg, wp, lp, SMTO_NORMAL, timeoutMs, &result);
    return static_cast<LRESULT>(result);
}

std::wstring TextOf(HWND w) {
    const auto length = static_cast<std::size_t>(Send(w, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<std::size_t>(Send(w, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// The lines a box shows, its last (after the last line break) included.
// (EM_GETLINE, which would read the last line itself, does not come back
// across processes under Wine.) While the box is not full, the line before
// the last is the stream's line number first + count - 2.
long LineCount(HWND box) { return static_cast<long>(Send(box, EM_GETLINECOUNT, 0, 0)); }

// A message box of the program's is answered and noted. (Looked for by its
// class: enumerating the thread's windows asks wineserver about each one,
// which under a poll would load it more than the program does.)
void AnswerMessageBox() {
    for (HWND w = nullptr; (w = ::FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) {
        if (::GetWindowThreadProcessId(w, nullptr) != g_thread || !::IsWindowVisible(w)) continue;
        wchar_t text[1024] = {};
        ::GetDlgItemTextW(w, 0xFFFF, text, 1024);
        g_box = text;
        std::fprintf(g_notes, "box %s\n", Narrow(text).c_str());
        ::PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
}

bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
    const double end = Now() + seconds;
    while (Now() < end) {
        AnswerMessageBox();
        if (done()) return true;
        ::Sleep(20);
    }
    return false;
}

void Click(Component c) { ::PostMessageW(Ctl(c), BM_CLICK, 0, 0); }

std::wstring StatusOf() { return TextOf(Ctl(Component::Status)); }

bool Open(bool multiplexer) {
    Send(Ctl(Component::BitRate), CB_SETCURSEL, 12, 0);  // 115200
    Click(Component::Find);
    if (!WaitFor([] { return StatusOf() == win32face::Wide(MainUnit::kStatusModemConnected); })) return false;
    if (!multiplexer) return true;
    Click(Component::OpenM);
    return WaitFor([] { return ::IsWindowEnabled(Ctl(Component::NormalATH)) != FALSE; });
}

void WriteText(const std::string& path, HWND box) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const std::string text = Narrow(TextOf(box));
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Clicks a clear button and waits for the box under it to empty.
double ClearAnswer(Component button, HWND box) {
    const double t0 = Now();
    Click(button);
    WaitFor([box] { return Send(box, WM_GETTEXTLENGTH, 0, 0) < 200; }, 30);
    return Now() - t0;
}

// Ten keys into Pere1, whose frames the modem's log shows: our clock
// against the modem's.
void TypeKeys() {
    for (int k = 0; k < 10; ++k) {
        std::fprintf(g_notes, "key %.6f\n", Now());
        ::PostMessageW(Ctl(Component::Pere1), WM_CHAR, 'z', 0);
        ::Sleep(30);
    }
    ::Sleep(500);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: cmux_win_bench.exe stream|clear|openmux SECONDS OUT PROGRAM [OPTION...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const double seconds = std::atof(argv[2]);
    const std::string out = argv[3];
    g_notes = std::fopen(out.c_str(), "w");
    if (!g_notes) return 2;
    std::string command = std::string("\"") + argv[4] + "\"";
    for (int i = 5; i < argc; ++i) command += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
    ::WaitForInputIdle(pi.hProcess, 20000);
    WaitFor([] {
        g_window = ::FindWindowW(L"TForm1", win32face::Wide(MainUnit::kCaption).c_str());
        return g_window != nullptr;
    });
    if (!g_window) {
        std::fprintf(g_notes, "fail no window\n");
        ::TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    g_thread = ::GetWindowThreadProcessId(g_window, nullptr);
    std::fprintf(g_notes, "pid %lu\n", pi.dwProcessId);
    const HWND pri1 = Ctl(Component::Pri1), pri2 = Ctl(Component::Pri2);
    int status = 0;

    if (mode == "openmux") {
        if (!Open(false)) status = 1;
        const double t0 = Now();
        Click(Component::OpenM);
        if (status == 0 && !WaitFor([] { return ::IsWindowEnabled(Ctl(Component::NormalATH)) != FALSE || !g_box.empty(); }))
            status = 1;
        std::fprintf(g_notes, "opened %.6f\n", Now() - t0);
        WaitFor([] { return false; }, seconds);
        std::fprintf(g_notes, "read %.6f\n", Now());
        WriteText(out + ".pri1", pri1);
        TypeKeys();
    } else if (!Open(true)) {
        std::fprintf(g_notes, "fail opening\n");
        status = 1;
    } else if (mode == "stream") {
        ClearAnswer(Component::BitBtn4, pri1);
        ClearAnswer(Component::BitBtn5, pri2);
        std::fprintf(g_notes, "start %.6f\n", Now());
        std::fflush(g_notes);  // the script measures CPU from here
        // The first line after the clear, which the line counts are counted from.
        for (int k = 0; k < 2; ++k) {
            const HWND box = k == 0 ? pri1 : pri2;
            WaitFor([box] { return LineCount(box) >= 2; });
            const std::wstring text = TextOf(box);
            std::fprintf(g_notes, "first %d %ld\n", k + 1,
                         text.size() > 10 ? std::wcstol(text.c_str() + 2, nullptr, 10) : -1L);
        }
        long last[2] = {-2, -2};
        const double end = Now() + seconds;
        while (Now() < end) {
            for (int k = 0; k < 2; ++k) {
                const long n = LineCount(k == 0 ? pri1 : pri2);
                if (n != last[k]) std::fprintf(g_notes, "seen %.6f %d %ld\n", Now(), k + 1, n);
                last[k] = n;
            }
            AnswerMessageBox();
            ::Sleep(40);
        }
        std::fprintf(g_notes, "end %.6f\n", Now());
        std::fflush(g_notes);
        WriteText(out + ".pri1", pri1);
        WriteText(out + ".pri2", pri2);
        std::fprintf(g_notes, "clear %.6f %.6f\n", Now(), ClearAnswer(Component::BitBtn4, pri1));
        TypeKeys();
    } else if (mode == "clear") {
        const double end = Now() + seconds;
        while (Now() < end) {
            WaitFor([] { return false; }, 10);
            const double t = Now();
            std::fprintf(g_notes, "clear %.6f %.6f\n", t, ClearAnswer(Component::BitBtn4, pri1));
            ClearAnswer(Component::BitBtn5, pri2);
        }
    }
    std::fflush(g_notes);
    Click(Component::Button1);
    if (::WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 1);
    std::fclose(g_notes);
    return status;
}
