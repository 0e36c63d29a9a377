// The ports tests/win32/run.sh sets up in the Wine prefix: COM1 and COM2 are
// simulated modems on pseudo-terminals (COM2 answers only at 19200 bit/s),
// COM3 and COM4 are mapped too, so that Wine numbers no other device into
// them. A COM number the prefix does not map is absent.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace winetest {

inline bool PortsAreSetUp() { return std::getenv("CMUX_WINE_PORTS") != nullptr; }

#define CMUX_NEED_WINE_PORTS()                                                           \
    do {                                                                                 \
        if (!winetest::PortsAreSetUp()) GTEST_SKIP() << "run by tests/win32/run.sh";     \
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
