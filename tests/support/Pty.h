// The one pseudo-terminal helper of the tests and benchmarks: the slave's
// path is what a COM name is mapped to, the test plays the modem on the
// master. Reads wait for what they are told to expect (a count of octets, a
// condition on what came) under a generous bound, never for a fixed time.
#pragma once

#include <asm/termbits.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Serial.h"

namespace testkit {

// How long a wait for something that is expected may last before the test
// gives up: long enough for a loaded machine or a sanitizer build.
inline constexpr std::chrono::milliseconds kPatience{10000};

class Pty {
public:
    struct Options {
        bool nonBlocking = false;  // the master's reads and writes
        bool keepSlave = false;    // hold the slave open from the start (KeepSlaveOpen)
        bool leaveLocked = false;  // the slave stays locked: its open fails with EIO, as a node with no device
    };
    Pty() : Pty(Options{}) {}
    explicit Pty(Options options);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const noexcept { return master_; }
    const std::string& SlavePath() const noexcept { return slave_; }
    // Maps a COM number of the serial layer to this slave, through a name of
    // its own (a link in a folder of this Pty's) that goes when the line
    // hangs up. The kernel gives a freed /dev/pts number to the next
    // terminal opened, so after a hang-up the slave's own name may stand
    // for another test's terminal by the time the program opens it again;
    // the link's name stands for nothing, as a port unplugged does.
    void MapCom(int number);

    // Holds the slave open here too, so the line does not hang up between
    // the program's opens; the descriptor, -1 when it could not be opened.
    int KeepSlaveOpen();
    void ReleaseSlave();
    // Raw, 8 data bits, no echo on the slave's side, as a port is used.
    void MakeRaw();

    // What the modem sends; all of it, or an exception.
    void Write(std::string_view octets) const;
    void Write(const std::vector<std::uint8_t>& octets) const {
        Write(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
    }

    // What the port sent, collected until `want` octets came (never more) or
    // the bound passed.
    std::string Read(std::size_t want, std::chrono::milliseconds bound = kPatience) const;
    std::vector<std::uint8_t> ReadOctets(std::size_t want, std::chrono::milliseconds bound = kPatience) const;
    // Collects into `got` until done(got) holds; false when the bound passed
    // or the line hung up first.
    bool ReadUntil(std::string& got, const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds bound = kPatience) const;
    // Whatever comes before the line has been quiet for `quiet`: for "nothing
    // more was sent", the one place a test waits for an absence.
    std::string ReadQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) const;
    // Octets waiting for the master now (FIONREAD).
    int Waiting() const;

    // Hangs up the line: the slave's readers see POLLHUP and EIO.
    void HangUp();
    void CloseMaster() { HangUp(); }

private:
    void RemoveLink();

    int master_ = -1;
    int keep_ = -1;
    std::string slave_;
    std::string linkFolder_;  // made by the first MapCom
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
    // True when everything was written within the bound.
    bool Finished(std::chrono::milliseconds bound = kPatience) const;
    const std::string& Stream() const { return stream_; }

private:
    void Write();

    int fd_;
    int flags_ = 0;
    std::string stream_;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

// Polls done() until it holds or the bound passes; what it held at the end.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kPatience);
// Waits until the thread (gettid) of this process sleeps in the kernel, as a
// read waiting for the line does.
bool WaitUntilAsleep(pid_t thread, std::chrono::milliseconds bound = kPatience);

// The terminal settings the kernel keeps for an open descriptor.
struct termios2 GetTermios(int fd);
// Octets waiting for reading on a plain descriptor (FIONREAD), -1 when it fails.
int InputWaiting(int fd);
// Octets waiting for a port of the serial layer: what the layer has taken in
// and what the kernel still holds for it (ClearCommError); -1 when it fails.
int PortInputWaiting(HANDLE port);
// Waits until at least n octets wait for the port; false when they did not
// come.
bool WaitForPortInput(HANDLE port, int n, std::chrono::milliseconds bound = kPatience);

// A path that certainly names nothing.
inline constexpr const char* kAbsentDevice = "/nonexistent-cmux-test/ttyNONE";

// Runs check in a child process that has dropped root for nobody (65534) and
// returns its result (0 to 125), or -1 when the child could not drop
// privileges or died. Only for a root parent.
int RunAsNobody(const std::function<int()>& check);
bool IsRoot();

}  // namespace testkit
