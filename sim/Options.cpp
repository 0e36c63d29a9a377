#include "sim/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <getopt.h>

#include "platform/ExitStatus.h"
#include "platform/HelpText.h"
#include "platform/Messages.h"

namespace sim {

namespace {

bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long& v) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return v <= max;
}

bool ParseSeconds(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(v) && v >= 0 && v < 1e9 &&
           !std::isspace(static_cast<unsigned char>(s[0]));
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string UsageText() {
    using platform::Tr;
    const std::vector<std::string> paragraphs{
        Tr("Usage: cmux-modem-sim [OPTION]..."),
        Tr("A modem on a pseudo-terminal that speaks AT commands and the basic option of the 3GPP TS 27.010 "
           "multiplexer as the responder. It prints the device the computer should open on its first line and "
           "serves until SIGTERM or SIGINT."),
        "",
    };
    const std::vector<platform::HelpRow> rows{
        {"--device PATH", Tr("serve this existing device instead of a new pseudo-terminal")},
        {"--link PATH", Tr("make PATH a symbolic link to the device (removed at exit)")},
        {"--baud N", Tr("answer only while the computer has set N bit/s on the line")},
        {"--no-echo", Tr("start in command mode with echo off (as after ATE0)")},
        {"--dial-result RESULT", Tr("answer to ATD: OK (default), CONNECT, NO CARRIER or BUSY")},
        {"--refuse-dlci N", Tr("answer SABM on DLCI N (0-63) with DM; may be repeated")},
        {"--silent", Tr("never answer anything")},
        {"--no-close-reply", Tr("leave multiplexer mode on close-down without answering it")},
        {"--noise RATE", Tr("send RATE random octets per second on average between frames (the same series of "
                            "octets every run)")},
        {"--bad-fcs-every K", Tr("give every K-th frame sent a wrong FCS")},
        {"--hangup-after SECONDS", Tr("close the line after SECONDS (modem unplugged), then exit")},
        {"--msc-after-open", Tr("send an MSC command after each UA on a data channel")},
        {"--msc-hold", Tr("send that MSC and hold the channel's data until it is answered; unanswered, send it "
                          "again every 340 ms, three times, then let the data go (as Linux's n_gsm does)")},
        {"--shared-flags", Tr("send a frame that follows another without an opening flag of its own: the closing "
                              "flag before opens it")},
        {"--message-before-ua TEXT", Tr("before each UA, send CR LF TEXT CR LF on every open data channel (a RING "
                                        "or a reply that happens to leave first)")},
        {"--startup-message TEXT", Tr("once DLCI 1 is open, send CR LF TEXT CR LF on it")},
        {"--echo-frames", Tr("send every SABM and DISC back as received, before the answer")},
        {"--like-module", Tr("behave as modules seen in the field do: --shared-flags, --msc-hold, "
                             "--message-before-ua RING, --startup-message RDY")},
        {"--stream DLCI:RATE", Tr("once DLCI (1-63) is open, send numbered lines \"<DLCI> <8-digit number> "
                                  "<letters>\" CR LF, 48 octets each, one per UIH frame, at RATE octets per second "
                                  "counted in whole frames (0: as fast as the line takes them); may be repeated")},
        {"--log FILE", Tr("write every read and write with a time stamp to FILE: \"<seconds> > <hex>\" computer "
                          "to modem, \"<seconds> < <hex>\" back")},
        {"--capture FILE", Tr("write every frame on the line to FILE as a pcap capture that Wireshark decodes "
                              "(27.010, link type 236); - for standard output, flushed per frame (the device is "
                              "then announced on standard error)")},
        {"--trace FILE", Tr("write a decoded trace of the line, one line per frame, text line or run of noise, to "
                            "FILE; - for standard error")},
        {"-h, --help", Tr("show this help and exit")},
    };
    return platform::HelpText(paragraphs, rows, platform::HelpLayout::Console, 25) + "\n" +
           platform::HelpText({Tr("Exit status: 0 when ended by a signal or after --hangup-after, 1 for a bad "
                                  "command line (an unknown option, a value missing), 2 for a value that cannot be "
                                  "used, 3 when the device cannot be served.")},
                              {}, platform::HelpLayout::Console, 0);
}

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error, int* status) {
    // Each option once: its name, whether it takes a value, what it sets.
    enum Id : int {
        kHelp = 'h', kDevice = 256, kLink, kBaud, kNoEcho, kDialResult, kRefuseDlci, kSilent, kNoCloseReply, kNoise,
        kBadFcsEvery, kHangupAfter, kMscAfterOpen, kMscHold, kSharedFlags, kMessageBeforeUa, kStartupMessage,
        kEchoFrames, kLikeModule, kStream, kLog, kCapture, kTrace
    };
    static const option kOptions[] = {
        {"help", no_argument, nullptr, kHelp},
        {"device", required_argument, nullptr, kDevice},
        {"link", required_argument, nullptr, kLink},
        {"baud", required_argument, nullptr, kBaud},
        {"no-echo", no_argument, nullptr, kNoEcho},
        {"dial-result", required_argument, nullptr, kDialResult},
        {"refuse-dlci", required_argument, nullptr, kRefuseDlci},
        {"silent", no_argument, nullptr, kSilent},
        {"no-close-reply", no_argument, nullptr, kNoCloseReply},
        {"noise", required_argument, nullptr, kNoise},
        {"bad-fcs-every", required_argument, nullptr, kBadFcsEvery},
        {"hangup-after", required_argument, nullptr, kHangupAfter},
        {"msc-after-open", no_argument, nullptr, kMscAfterOpen},
        {"msc-hold", no_argument, nullptr, kMscHold},
        {"shared-flags", no_argument, nullptr, kSharedFlags},
        {"message-before-ua", required_argument, nullptr, kMessageBeforeUa},
        {"startup-message", required_argument, nullptr, kStartupMessage},
        {"echo-frames", no_argument, nullptr, kEchoFrames},
        {"like-module", no_argument, nullptr, kLikeModule},
        {"stream", required_argument, nullptr, kStream},
        {"log", required_argument, nullptr, kLog},
        {"capture", required_argument, nullptr, kCapture},
        {"trace", required_argument, nullptr, kTrace},
        {nullptr, 0, nullptr, 0},
    };
    auto fail = [&](const std::string& why, int exitStatus = platform::kExitBadValue) {
        error = "cmux-modem-sim: " + why;
        if (status) *status = exitStatus;
        return ParseOutcome::Error;
    };
    std::vector<std::string> copies(args);
    std::vector<char*> argv{const_cast<char*>("cmux-modem-sim")};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    // Stops at the first argument that is no option; no messages of its own.
    optind = 0;
    opterr = 0;
    bool help = false;
    for (;;) {
        int longIndex = -1;
        const int id = ::getopt_long(argc, argv.data(), "+:h", kOptions, &longIndex);
        if (id == -1) break;
        const std::string given = optind - 1 < argc && optind >= 1 ? argv[static_cast<std::size_t>(optind - 1)] : "";
        const std::string value = optarg ? optarg : "";
        const std::string name = longIndex >= 0 ? std::string("--") + kOptions[longIndex].name : given;
        unsigned long long u = 0;
        switch (id) {
            case '?':
                if (given.find('=') != std::string::npos && given.compare(0, 2, "--") == 0)
                    return fail(platform::Tr("%1 takes no value", {given.substr(0, given.find('='))}));
                return fail(platform::Tr("unknown option '%1' (see --help)", {given}), platform::kExitUsage);
            case ':':
                return fail(platform::Tr("option '%1' needs a value (see --help)", {given.substr(0, given.find('='))}),
                            platform::kExitUsage);
            case kHelp: help = true; break;
            case kSilent: o.silent = true; break;
            case kNoCloseReply: o.noCloseReply = true; break;
            case kMscAfterOpen: o.mscAfterOpen = true; break;
            case kMscHold: o.mscHold = true; break;
            case kSharedFlags: o.sharedFlags = true; break;
            case kEchoFrames: o.echoFrames = true; break;
            case kNoEcho: o.echo = false; break;
            case kLikeModule:
                o.sharedFlags = o.mscHold = true;
                if (o.messageBeforeUa.empty()) o.messageBeforeUa = "RING";
                if (o.startupMessage.empty()) o.startupMessage = "RDY";
                break;
            case kDevice:
            case kLink:
            case kLog:
                if (value.empty()) return fail(platform::Tr("%1: a path is needed, not an empty string", {name}));
                (id == kDevice ? o.device : id == kLink ? o.link : o.logFile) = value;
                break;
            case kMessageBeforeUa:
            case kStartupMessage:
                if (value.empty() || value.size() > 100)
                    return fail(platform::Tr("%1: a text of 1 to 100 characters is needed", {name}));
                (id == kMessageBeforeUa ? o.messageBeforeUa : o.startupMessage) = value;
                break;
            case kCapture:
            case kTrace:
                if (value.empty())
                    return fail(platform::Tr("%1: a file name is needed, or - for a standard stream", {name}));
                (id == kCapture ? o.capture : o.trace) = value;
                break;
            case kBaud:
                if (!ParseUnsigned(value, 4000000, u) || u == 0)
                    return fail(platform::Tr("--baud: a line speed in bit/s (1-4000000) is needed, not '%1'", {value}));
                o.baud = static_cast<std::uint32_t>(u);
                break;
            case kDialResult: {
                const std::string v = Upper(value);
                if (v == "OK") o.dialResult = DialResult::Ok;
                else if (v == "CONNECT") o.dialResult = DialResult::Connect;
                else if (v == "NO CARRIER" || v == "NO_CARRIER" || v == "NOCARRIER") o.dialResult = DialResult::NoCarrier;
                else if (v == "BUSY") o.dialResult = DialResult::Busy;
                else
                    return fail(platform::Tr("--dial-result: OK, CONNECT, \"NO CARRIER\" or BUSY is needed, not '%1'",
                                             {value}));
                break;
            }
            case kRefuseDlci:
                if (!ParseUnsigned(value, 63, u))
                    return fail(platform::Tr("--refuse-dlci: a DLCI 0-63 is needed, not '%1'", {value}));
                o.refusedDlcis.push_back(static_cast<int>(u));
                break;
            case kNoise:
                if (!ParseSeconds(value, o.noiseRate) || o.noiseRate > 1e6)
                    return fail(platform::Tr("--noise: octets per second (0-1000000) are needed, not '%1'", {value}));
                break;
            case kBadFcsEvery:
                if (!ParseUnsigned(value, 1000000, u) || u == 0)
                    return fail(
                        platform::Tr("--bad-fcs-every: a count of frames (1 or more) is needed, not '%1'", {value}));
                o.badFcsEvery = static_cast<unsigned>(u);
                break;
            case kHangupAfter:
                if (!ParseSeconds(value, o.hangupAfter))
                    return fail(platform::Tr("--hangup-after: seconds (0 or more) are needed, not '%1'", {value}));
                break;
            case kStream: {
                const auto colon = value.find(':');
                unsigned long long dlci = 0, rate = 0;
                if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 63, dlci) || dlci == 0 ||
                    !ParseUnsigned(value.substr(colon + 1), 100000000, rate))
                    return fail(platform::Tr("--stream: DLCI:OCTETS_PER_SECOND with DLCI 1-63 is needed, not '%1'",
                                             {value}));
                for (const StreamOption& st : o.streams)
                    if (st.dlci == dlci)
                        return fail(platform::Tr("--stream given twice for DLCI %1", {std::to_string(dlci)}));
                o.streams.push_back({static_cast<std::uint8_t>(dlci), static_cast<std::uint32_t>(rate)});
                break;
            }
            default: return fail(platform::Tr("unknown option '%1' (see --help)", {given}), platform::kExitUsage);
        }
    }
    if (optind < argc)
        return fail(platform::Tr("unexpected argument '%1' (see --help)", {argv[static_cast<std::size_t>(optind)]}),
                    platform::kExitUsage);
    return help ? ParseOutcome::Help : ParseOutcome::Run;
}

ResponderConfig ResponderConfigOf(const Options& o) {
    ResponderConfig c;
    c.echo = o.echo;
    c.dialResult = o.dialResult;
    for (int d : o.refusedDlcis) c.refusedDlcis.set(static_cast<std::size_t>(d));
    c.silent = o.silent;
    c.noCloseReply = o.noCloseReply;
    c.mscAfterOpen = o.mscAfterOpen || o.mscHold;
    c.holdUntilMscAnswered = o.mscHold;
    c.sharedFlags = o.sharedFlags;
    c.echoFrames = o.echoFrames;
    c.messageBeforeUa = o.messageBeforeUa;
    c.startupMessage = o.startupMessage;
    c.badFcsEvery = o.badFcsEvery;
    c.requiredBaud = o.baud;
    return c;
}

}  // namespace sim
