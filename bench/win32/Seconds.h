// The performance counter in seconds, for the Win32 benches' own timings.
#pragma once

#include <windows.h>

namespace winbench {

inline double Now() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) ::QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace winbench
