// What the serial layer can tell about its own cost, for the benchmarks.
#pragma once

#include <cstdint>

namespace platform {

// Calls into the kernel the serial layer has made for its ports since the
// program started, from every thread (its reader threads included).
std::uint64_t SerialSystemCalls();

}  // namespace platform
