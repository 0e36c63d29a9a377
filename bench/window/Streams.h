// The stream scenarios' run: the real window over the simulated modem (its
// own process, on a pseudo-terminal) streaming numbered lines on DLCI 1 and
// DLCI 2, beside other readers of the same streams, with the modem's log
// read back to tell what left it when. Line rate, instructions, unthrottled.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"

namespace bench {

struct StreamRun {
    double seconds = 0;
    double cpuShare = 0;
    double systemCalls = 0;   // the serial layer's, while measured
    double catCpuShare = -1;  // the floor's, when it ran
    double catOctets = 0;
    std::vector<double> readerOctets;  // what each reader wrote over its whole run
    std::vector<double> tickGaps;      // between firings of a 5 ms timer
    std::vector<ObservedWindow::Arrival> arrivals;
    QString pri1, pri2;
    double startAt = 0, endAt = 0;  // our clock
    double offset = 0;              // our clock minus the modem's
    std::vector<LoggedFrame> sent;
    QStringList boxes;  // texts of the message boxes that came up

    // Octets of the frames the modem sent within the measured stretch.
    double LineOctets() const;
};

// A program reading the same streams beside ours, from a simulated modem of
// its own on the same kind of pseudo-terminal set up raw at 115200 bit/s:
// `command` with "{}" for the device (a terminal program opens the port
// itself), else the device is its standard input; what it writes goes to
// `output`. `cat` is the floor: what a program that only reads the octets
// and throws them away spends on them.
struct Reader {
    std::vector<std::string> command = {"cat"};
    std::string output = "/dev/null";
};

// Runs the window over the modem streaming on DLCI 1 and 2 at `rate` octets a
// second each (0: as fast as the line takes them), beside `readers`, each
// with a modem of its own (the first is the floor the CPU is compared with).
// `measuring` is told when the measured stretch starts (true) and ends.
bool RunStreams(benchmark::State& state, std::uint32_t rate, double seconds, bool watchLoop,
                const std::vector<Reader>& readers, StreamRun& run, const std::function<void(bool)>& measuring = {});

// Lines the clocks up: a key typed now is read by the modem later, so (our
// time before the key) - (modem's time of the read) is a lower bound of our
// clock minus the modem's; the largest of a few is within the key's own path
// (well under a millisecond) of it. The multiplexer must be on.
bool ModemClockOffset(benchmark::State& state, QWidget& w, const std::string& log, double& offset);

struct Losses {
    long lostOctets = 0, duplicatedOctets = 0, outOfOrderOctets = 0, garbled = 0;
};

// Everything the modem sent on a channel from the start of the run until
// `settle` before its end must be in the box, once and in order. `leftAt`
// gets when each stream line left the modem, on our clock.
Losses CheckLosses(const StreamRun& run, double settle, std::map<std::pair<int, long>, double>& leftAt);

}  // namespace bench
