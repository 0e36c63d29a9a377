// What one tick's worth of lines costs a receive box of the Win32 face as the
// box holds more: cmux_win_boxcost.exe [SCROLLBACK...] (default 1000, 10000
// and the largest). For each, the window is made with that scrollback, Pri1
// is filled to it, and then 300 ticks' worth of the line rate on one channel
// (40 lines of 48 octets) are put in one after the other, each followed by
// the painting it causes; the front is cut as the scrollback moves on.
// Prints per scrollback the median, the 99th percentile and the largest
// time of one tick's change, in milliseconds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/win32/Seconds.h"
#include "platform/win32/Win32Ui.h"
#include "window/StartOptions.h"
#include "window/win32/Win32Form.h"

namespace {

using winbench::Now;

std::string Lines(long from, long count) {
    std::string text;
    for (long n = from; n < from + count; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "1 %08ld abcdefghijklmnopqrstuvwxyzabcdefghi\r\n", n);
        text += line;
    }
    return text;
}

// Lets the window paint what changed, as the message loop would.
void Paint() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p / 100 * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {1000, MainUnit::BoxText::kDefaultMaxLines, MainUnit::kMaxScrollback};
    platform::win32::Win32Services services;
    for (const std::size_t scrollback : sizes) {
        win32face::TForm1Window window(scrollback);
        window.Show(SW_SHOWNORMAL);
        Paint();
        const HWND box = window.Control(MainUnit::Component::Pri1);
        long next = 0;
        const double fillStart = Now();
        for (long left = static_cast<long>(scrollback); left > 0;) {
            const long n = std::min(left, 100000L);
            window.AppendReceived(MainUnit::Component::Pri1, Lines(next, n));
            next += n;
            left -= n;
        }
        window.FlushBoxes();  // brings the control up to the text
        Paint();
        const double filled = Now() - fillStart;
        std::vector<double> ticks;
        for (int tick = 0; tick < 300; ++tick) {
            const double t0 = Now();
            window.AppendReceived(MainUnit::Component::Pri1, Lines(next, 40));
            next += 40;
            window.FlushBoxes();  // the change, as when the handler has finished
            ::UpdateWindow(box);
            Paint();
            ticks.push_back(Now() - t0);
        }
        std::printf("box_cost scrollback=%zu lines_in_control=%ld filled_s=%.2f tick_median_ms=%.2f tick_p99_ms=%.2f "
                    "tick_max_ms=%.2f\n",
                    scrollback, static_cast<long>(::SendMessageW(box, EM_GETLINECOUNT, 0, 0)), filled,
                    Percentile(ticks, 50) * 1e3, Percentile(ticks, 99) * 1e3, Percentile(ticks, 100) * 1e3);
        std::fflush(stdout);
    }
    return 0;
}
