// The simulator's I/O loop: one poll over the modem's end of the line and a
// wake-up pipe for signals, the timers of the noise, the load-test streams
// and the hang-up, and the session log. All modem behaviour is Responder's.
#pragma once

#include <cstdio>
#include <ostream>

#include "sim/Options.h"

namespace sim {

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the line, writes the device path and a newline to announce
    // (flushed), serves until Stop() or the hang-up, then cleans up.
    // Returns the exit status: 0, or 1 when the line cannot be served (the
    // reason goes to errors).
    int Run(std::ostream& announce, std::ostream& errors);

    // Safe from a signal handler: ends Run soon after.
    static void Stop();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace sim
