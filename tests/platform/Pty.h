// Test helpers shared by the platform and driver tests: a pseudo-terminal
// whose slave stands in for a serial port, kernel termios read-back, and a
// child process that gives up root before it runs a check.
#pragma once

#include <asm/termbits.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Serial.h"

namespace testutil {

// A pseudo-terminal pair. The slave's path is what a COM name is mapped to;
// the test plays the modem on the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const noexcept { return master_; }
    const std::string& SlavePath() const noexcept { return slave_; }

    // What the modem sends.
    void Write(std::string_view bytes) const;
    // What the port sent, collected until `want` octets came or `wait` passed.
    std::string Read(std::size_t want, std::chrono::milliseconds wait = std::chrono::milliseconds(500)) const;
    // Hangs up the line: the slave's readers see POLLHUP and EIO.
    void CloseMaster();

private:
    int master_ = -1;
    std::string slave_;
};

// A stream the modem writes on the master from a thread of its own, every
// octet telling its position, so that a lost, doubled or swapped octet shows.
// The writer gives up when the object goes, even with the line backed up for
// good.
class StreamWriter {
public:
    StreamWriter(const Pty& pty, std::size_t size);
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;
    // True when everything was written within the wait.
    bool Finished(std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
    const std::string& Stream() const { return stream_; }

private:
    void Write();

    int fd_;
    int flags_ = 0;
    std::string stream_;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

// The terminal settings the kernel keeps for an open descriptor.
struct termios2 GetTermios(int fd);

// Octets waiting for reading on a plain descriptor (FIONREAD), such as the
// master's.
int InputWaiting(int fd);
// Octets waiting for a port of the serial layer: what the layer has taken in
// and what the kernel still holds for it (ClearCommError); -1 when it fails.
int PortInputWaiting(HANDLE port);
// Waits until at least n octets wait for the port; false when they did not
// come.
bool WaitForPortInput(HANDLE port, int n, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

// Runs check in a child process that has dropped root for nobody (65534) and
// returns its result (0 to 125), or -1 when the child could not drop
// privileges or died. Only for a root parent.
int RunAsNobody(const std::function<int()>& check);
bool IsRoot();

// A path that certainly names nothing.
inline constexpr const char* kAbsentDevice = "/nonexistent-cmux-test/ttyNONE";

}  // namespace testutil
