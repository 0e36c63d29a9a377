// The exit statuses both programs give, so that a script reads them alike.
#pragma once

namespace platform {

inline constexpr int kExitUsage = 1;      // an unknown option, a value missing, a stray argument
inline constexpr int kExitBadValue = 2;   // a value that cannot be used, options that contradict each other
inline constexpr int kExitCannotRun = 3;  // the device cannot be served, the simulated modem did not start
inline constexpr int kExitNoDisplay = 4;  // no display to open the window on

}  // namespace platform
