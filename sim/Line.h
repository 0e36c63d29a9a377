// The modem's end of the line: a new pseudo-terminal pair or an existing
// device, in raw mode, and the line speed the computer has set on it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct LineEnds {
    int modemFd = -1;     // the end the simulator reads and writes (non-blocking)
    int computerFd = -1;  // held open by the simulator, or -1 (see OpenPseudoTerminal)
    std::string computerPath;
};

// A new pseudo-terminal pair in raw mode. The simulator keeps a descriptor
// of the computer's end open itself, so that the pair stays usable while
// the program closes and reopens its port, as a modem stays on the line when
// the port is closed. Throws std::runtime_error with the reason.
LineEnds OpenPseudoTerminal();
// An existing device, raw, non-blocking. Throws std::runtime_error.
LineEnds OpenDevice(const std::string& path);

// The output speed in bit/s set on the line of fd, 0 when it cannot be read.
// On a pseudo-terminal master the kernel answers with the other end's
// settings, which are shared, so this is the speed the program has set.
std::uint32_t LineSpeed(int fd);
// Speed and framing the computer set on the line, e.g. "9600 bit/s 8N1".
std::string LineSettings(int fd);

}  // namespace sim
