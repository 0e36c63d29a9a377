// Runs cmux-modem-sim as a child process for a program or a test that needs
// a modem: starts it, learns the device it serves from its first line of
// output, and ends it (by its process id) when the object goes.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

class ChildModem {
public:
    // Starts executable with args and waits up to startTimeout for the line
    // naming its device (a path). Throws std::runtime_error when it cannot be
    // started, exits first (a bad option: its stderr is the caller's), stays
    // silent or prints something else first; the message then holds what it
    // printed and how it ended. The child is ended with SIGTERM when the
    // thread that started it ends, however that happens.
    explicit ChildModem(const std::string& executable, const std::vector<std::string>& args = {},
                        std::chrono::milliseconds startTimeout = std::chrono::seconds(5));
    // Stop().
    ~ChildModem();
    ChildModem(const ChildModem&) = delete;
    ChildModem& operator=(const ChildModem&) = delete;

    // The device the program should open (e.g. /dev/pts/7).
    const std::string& DevicePath() const { return devicePath_; }
    pid_t Pid() const { return pid_; }

    // Waits until the child has ended by itself; true with its wait status
    // when it did within timeout.
    bool WaitExit(std::chrono::milliseconds timeout, int* status = nullptr);
    // Sends SIGTERM and waits for the child (SIGKILL after stopTimeout).
    // Returns the wait status; later calls return the same.
    int Stop(std::chrono::milliseconds stopTimeout = std::chrono::seconds(3));

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string devicePath_;
};

// Where cmux-modem-sim is for a program that wants to start one: the
// environment variable CMUX_MODEM_SIM when set; else beside the running
// executable, or in ../sim/ from it (the build tree); else the bare name, for
// PATH. Returns the first that exists and can be run.
std::string FindModemSimulator();

}  // namespace sim
