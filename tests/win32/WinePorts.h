// The ports tests/win32/run.sh sets up in the Wine prefix: COM1, COM2 and
// COM4 are simulated modems on pseudo-terminals (COM2 answers only at 19200
// bit/s; COM4's stops reading when asked, see StopModem4), COM3 is mapped
// too, so that Wine numbers no other device into it. A COM number the prefix
// does not map is absent.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace winetest {

// COM4's modem stops reading, as one whose firmware stalls, while the file
// CMUX_COM4_STOP names exists; run.sh stops the simulator and makes the file
// "<that>ped" once it has. False when run.sh gave no such file or the modem
// did not follow within the wait.
inline bool SetModem4Reading(bool reading, std::chrono::seconds wait = std::chrono::seconds(10)) {
    const char* stop = std::getenv("CMUX_COM4_STOP");
    if (!stop) return false;
    const std::string path = std::string("Z:") + stop, done = path + "ped";
    if (reading) {
        ::DeleteFileA(path.c_str());
    } else {
        std::ofstream(path).put('\n');
    }
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        const bool stopped = ::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (stopped != reading) return true;
        ::Sleep(10);
    }
    return false;
}
// COM4's modem stopped for the life of the object, and reading again after
// it whatever the test's fate.
class StoppedModem4 {
public:
    StoppedModem4() : stopped_(SetModem4Reading(false)) {}
    ~StoppedModem4() { Resume(); }
    StoppedModem4(const StoppedModem4&) = delete;
    StoppedModem4& operator=(const StoppedModem4&) = delete;
    bool Stopped() const { return stopped_; }
    bool Resume() {
        if (!stopped_) return true;
        stopped_ = !SetModem4Reading(true);
        return !stopped_;
    }

private:
    bool stopped_;
};

inline bool PortsAreSetUp() { return std::getenv("CMUX_WINE_PORTS") != nullptr; }

#define CMUX_NEED_WINE_PORTS() \
    do { \
        if (!winetest::PortsAreSetUp()) GTEST_SKIP() << "run by tests/win32/run.sh"; \
    } while (0)

// The computer-to-modem octets a simulator's log shows, in order: the log
// lines "<seconds> > <hex>". The log is a Linux file, reached through Wine's
// drive Z:. (Not named after a port: "com2.log" opens the device COM2.)
inline std::string SentOctets(const char* logVariable) {
    const char* unixPath = std::getenv(logVariable);
    if (!unixPath) return {};
    std::ifstream in(std::string("Z:") + unixPath);
    std::string line, octets;
    while (std::getline(in, line)) {
        const auto mark = line.find(" > ");
        if (mark == std::string::npos || line[0] == '#') continue;
        for (std::size_t at = mark + 3; at + 1 < line.size(); at += 3)
            octets.push_back(static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16)));
    }
    return octets;
}

}  // namespace winetest
