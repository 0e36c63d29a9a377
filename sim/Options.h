// The command line of cmux-modem-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    std::string capture;  // pcap of every frame; "-" standard output
    std::string trace;    // decoded trace; "-" standard error
    std::uint32_t baud = 0;
    bool echo = true;
    DialResult dialResult = DialResult::Ok;
    std::vector<int> refusedDlcis;
    bool silent = false;
    bool noCloseReply = false;
    bool mscAfterOpen = false;
    bool mscHold = false;
    bool sharedFlags = false;
    bool echoFrames = false;
    std::string messageBeforeUa;
    std::string startupMessage;
    double noiseRate = 0;  // random octets per second
    unsigned badFcsEvery = 0;
    double hangupAfter = -1;  // seconds; negative: never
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

}  // namespace sim
