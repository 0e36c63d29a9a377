// How a drill knows the line has settled, without any toolkit: the octets
// the driver moved each way (LineCounts, tests/window/VirtualTime.h), what
// waits in the system for the port (WaitingInTheLine) and a modem program read through its log and its
// state under /proc (ChildLine). A drill waits for these before it lets the
// program's time move on; they are what it can observe of the line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include "link/SubUnit.h"
#include "platform/PortKeeper.h"
#include "tests/window/VirtualTime.h"

namespace drills {

using testing_window::LineCounts;

// Octets that wait in the system for a reader of the terminal device: what
// the modem sent that no reader of the program has taken in yet.
inline int WaitingInTheLine(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) n = 0;
    ::close(fd);
    return n;
}

// The state /proc gives a process ('S' asleep, 'T' stopped, ...); 0 when
// there is no such process.
inline char ProcessState(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);)
        if (l.rfind("State:", 0) == 0) {
            const std::size_t at = l.find_first_not_of(" \t", 6);
            return at == std::string::npos ? '?' : l[at];
        }
    return 0;
}

// A modem program whose log the drill reads: settled when it has logged
// every octet the program wrote, sits waiting in its poll, and everything it
// logged as sent has reached the program. A stopped or ended modem has
// nothing in flight.
class ChildLine : public platform::IPortKeeper {
public:
    static constexpr std::int32_t kPortTakesIn = 32 * 1024;

    ChildLine(pid_t pid, std::string device, std::function<std::size_t(char)> logged, const LineCounts& counts)
        : pid_(pid),
          device_(std::move(device)),
          logged_(std::move(logged)),
          counts_(counts),
          wroteBefore_(counts.Written()),
          readBefore_(counts.Read()) {}

    bool operator()() {
        const Proc before = Look();
        if (before.state == 'T' || before.state == 't' || before.state == 'Z' || before.state == 0) return true;
        if (before.state != 'S') return false;
        const std::size_t heard = logged_('>'), said = logged_('<');
        const Proc after = Look();
        if (after.state != 'S' || after.switches != before.switches) return false;
        if (heard != counts_.Written() - wroteBefore_) return false;
        const std::size_t read = counts_.Read() - readBefore_;
        // A port the program has closed dropped what it had taken in and
        // not read; what waits in the line is read after the next open.
        if (!SubUnit::ModemPort) return true;
        const std::size_t queued = static_cast<std::size_t>(SubUnit::RxQueueCount());
        // The serial layer takes in 32 KiB at most: the rest comes as the
        // program reads.
        if (said == read + queued + lost_ || queued >= kPortTakesIn) {
            shortSince_.reset();
            return true;
        }
        // Octets the modem sent while a port was closing, as it closed: once
        // the line holds nothing for a while, they are written off.
        if (said > read + queued + lost_ && WaitingInTheLine(device_) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!shortSince_) shortSince_ = now;
            if (now - *shortSince_ > std::chrono::milliseconds(500)) {
                lost_ = said - read - queued;
                shortSince_.reset();
                return true;
            }
        }
        return false;
    }

    std::string InFlight() {
        const Proc p = Look();
        return std::string("modem ") + (p.state ? p.state : '-') + ", heard " + std::to_string(logged_('>')) + " of " +
               std::to_string(counts_.Written() - wroteBefore_) + ", sent " + std::to_string(logged_('<')) + ", read " +
               std::to_string(counts_.Read() - readBefore_) + ", waiting " + std::to_string(SubUnit::RxQueueCount()) +
               " and " + std::to_string(WaitingInTheLine(device_)) + " in the line, lost " + std::to_string(lost_) +
               (SubUnit::ModemPort ? "" : ", no port");
    }

    // Told by the serial layer: the program closed the modem's device, and
    // what it had taken in and not read went with it. What the modem sent
    // was read, went so, or waits in the line for the next opening.
    void Opened(const std::string&) override {}
    void Closed(const std::string& device) override {
        if (device != device_) return;
        const std::size_t said = logged_('<');
        const std::size_t kept = counts_.Read() - readBefore_ + static_cast<std::size_t>(WaitingInTheLine(device_));
        lost_ = said > kept ? said - kept : 0;
    }
    std::string Refusal(const std::string&) const override { return {}; }

private:
    struct Proc {
        char state = 0;
        std::string switches;
    };
    Proc Look() const {
        Proc p;
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string l; std::getline(status, l);) {
            if (l.rfind("State:", 0) == 0) {
                const std::size_t at = l.find_first_not_of(" \t", 6);
                p.state = at == std::string::npos ? '?' : l[at];
            }
            if (l.find("ctxt_switches:") != std::string::npos) p.switches += l;
        }
        return p;
    }

    pid_t pid_;
    std::string device_;
    std::function<std::size_t(char)> logged_;
    const LineCounts& counts_;
    std::size_t wroteBefore_, readBefore_;  // what went to and came from modems before this one
    std::size_t lost_ = 0;
    std::optional<std::chrono::steady_clock::time_point> shortSince_;
};

// The octets a modem program's log holds one way ('>' from the program,
// '<' to it): each line "<seconds> <direction> <hex octets>".
inline std::size_t LoggedOctets(const std::string& path, char direction) {
    std::ifstream log(path);
    std::size_t n = 0;
    for (std::string l; std::getline(log, l);) {
        const std::size_t blank = l.find(' ');
        if (blank == std::string::npos || l.size() < blank + 4 || l[blank + 1] != direction || l[blank + 2] != ' ')
            continue;
        n += (l.size() - blank - 3 + 1) / 3;
    }
    return n;
}

}  // namespace drills
