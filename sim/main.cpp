// cmux-modem-sim: a simulated modem on a pseudo-terminal.
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/StandardStreams.h"
#include "sim/Options.h"
#include "sim/Server.h"

namespace {
void OnSignal(int) { sim::Server::Stop(); }
}  // namespace

int main(int argc, char** argv) {
    // Before the pseudo-terminal opens: it must not take a closed standard
    // stream's number and receive the capture or the device's name.
    platform::MendStandardStreams();
    // The system's own words (strerror) in the user's language and its
    // characters; numbers in options stay in the C locale's form.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    sim::Options options;
    std::string error;
    int status = 0;
    switch (sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error, &status)) {
        case sim::ParseOutcome::Help: std::cout << sim::UsageText(); return 0;
        case sim::ParseOutcome::Error: std::cerr << error << "\n"; return status;
        case sim::ParseOutcome::Run: break;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a closed stdout must not end the modem
    sim::Server server(options);
    // A capture on standard output leaves it to the capture alone.
    return server.Run(options.capture == "-" ? std::cerr : std::cout, std::cerr);
}
