// The command line of cmux-modem-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/OptionTable.h"
#include "sim/Responder.h"

namespace sim {

struct StreamOption {
    std::uint8_t dlci = 1;
    std::uint32_t octetsPerSecond = 0;  // 0: as fast as the line takes them
};

struct Options {
    std::string device;  // serve this device instead of a new pseudo-terminal
    std::string link;    // symbolic link to the device the computer opens
    std::string logFile;
    std::string capture;        // pcap of every frame; "-" standard output
    std::string trace;          // decoded trace; "-" standard error
    ResponderConfig responder;  // how the modem answers: the options set it directly
    double noiseRate = 0;       // random octets per second
    double hangupAfter = -1;    // seconds; negative: never
    std::vector<StreamOption> streams;
};

enum class ParseOutcome { Run, Help, Error };

// args without the program name. On Error, error holds one line for stderr
// and *status (when given) the exit status: platform::kExitUsage or
// kExitBadValue.
ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                          int* status = nullptr);
std::string UsageText();
ResponderConfig ResponderConfigOf(const Options& options);
// The command line's one table: every option, its help and what it sets in
// `into` (--help sets `help`).
std::vector<platform::Option> OptionTable(Options& into, bool& help);

}  // namespace sim
