/*
 * Reads the simulator's command line into Options and derives the responder's configuration from
 * them. ParseOptions() lets getopt_long split the arguments, checks each value and stores it at
 * once; the first bad one ends the parse with a message for the user. ResponderConfigOf() then
 * takes over just the settings that shape the modem's answers. It checks nothing again and relies
 * on the ranges enforced while parsing.
 */
#include "sim/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <getopt.h>

namespace sim {

namespace {

// Accepts digits only, so signs and blanks, which strtoull would take, are refused. Nineteen
// digits always fit in 64 bits, so the conversion cannot overflow before the comparison with max.
// v is written even when it turns out to be too large.
bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long& v) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return v <= max;
}

// Reads a non-negative decimal number, for rates as well as for seconds. The whole string must be
// used up: "1.5" and "1e3" pass, "5s" does not. strtod also accepts "inf", "nan" and leading
// blanks, hence the extra tests. v is overwritten even on failure.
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

// Written by hand, apart from the option table and the limits in ParseOptions(); a new option or a
// changed range has to be entered here too.
std::string UsageText() {
    return "Usage: cmux-modem-sim [OPTION]...\n"
           "A modem on a pseudo-terminal that speaks AT commands and the basic option of the\n"
           "3GPP TS 27.010 multiplexer as the responder. It prints the device the computer\n"
           "should open on its first line and serves until SIGTERM or SIGINT.\n"
           "\n"
           "  --device PATH          serve this existing device instead of a new pseudo-terminal\n"
           "  --link PATH            make PATH a symbolic link to the device (removed at exit)\n"
           "  --baud N               answer only while the computer has set N bit/s on the line\n"
           "  --no-echo              start in command mode with echo off (as after ATE0)\n"
           "  --dial-result RESULT   answer to ATD: OK (default), CONNECT, NO CARRIER or BUSY\n"
           "  --refuse-dlci N        answer SABM on DLCI N (0-63) with DM; may be repeated\n"
           "  --silent               never answer anything\n"
           "  --no-close-reply       leave multiplexer mode on close-down without answering it\n"
           "  --noise RATE           send RATE random octets per second on average between frames\n"
           "                         (the same series of octets every run)\n"
           "  --bad-fcs-every K      give every K-th frame sent a wrong FCS\n"
           "  --hangup-after SECONDS close the line after SECONDS (modem unplugged), then exit\n"
           "  --msc-after-open       send an MSC command after each UA on a data channel\n"
           "  --msc-hold             send that MSC and hold the channel's data until it is\n"
           "                         answered; unanswered, send it again every 340 ms, three\n"
           "                         times, then let the data go (as Linux's n_gsm does)\n"
           "  --shared-flags         send a frame that follows another without an opening flag\n"
           "                         of its own: the closing flag before opens it\n"
           "  --message-before-ua TEXT\n"
           "                         before each UA, send CR LF TEXT CR LF on every open data\n"
           "                         channel (a RING or a reply that happens to leave first)\n"
           "  --startup-message TEXT once DLCI 1 is open, send CR LF TEXT CR LF on it\n"
           "  --echo-frames          send every SABM and DISC back as received, before the answer\n"
           "  --like-module          behave as modules seen in the field do: --shared-flags,\n"
           "                         --msc-hold, --message-before-ua RING, --startup-message RDY\n"
           "  --stream DLCI:RATE     once DLCI (1-63) is open, send numbered lines\n"
           "                         \"<DLCI> <8-digit number> <letters>\" CR LF, 48 octets each,\n"
           "                         one per UIH frame, at RATE octets per second counted in whole\n"
           "                         frames (0: as fast as the line takes them); may be repeated\n"
           "  --log FILE             write every read and write with a time stamp to FILE:\n"
           "                         \"<seconds> > <hex>\" computer to modem, \"<seconds> < <hex>\" back\n"
           "  --capture FILE         write every frame on the line to FILE as a pcap capture that\n"
           "                         Wireshark decodes (27.010, link type 236); - for standard\n"
           "                         output, flushed per frame (the device is then announced on\n"
           "                         standard error)\n"
           "  --trace FILE           write a decoded trace of the line, one line per frame, text\n"
           "                         line or run of noise, to FILE; - for standard error\n"
           "  -h, --help             show this help and exit\n"
           "\n"
           "Exit status: 0 when ended by a signal or after --hangup-after, 1 when the device\n"
           "cannot be served, 2 for a bad command line.\n";
}

// Values go into o as they are read, so after Error it may hold part of the command line; options
// not given leave their fields untouched. getopt keeps its position in global variables, so only
// one call may run at a time.
ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    // Each option once: its name, whether it takes a value, what it sets.
    enum Id : int {
        // Options without a short form start at 256, above any character, so they cannot collide
        // with 'h' or with the '?' and ':' that getopt_long returns for errors.
        kHelp = 'h', kDevice = 256, kLink, kBaud, kNoEcho, kDialResult, kRefuseDlci, kSilent, kNoCloseReply, kNoise,
        kBadFcsEvery, kHangupAfter, kMscAfterOpen, kMscHold, kSharedFlags, kMessageBeforeUa, kStartupMessage,
        kEchoFrames, kLikeModule, kStream, kLog, kCapture, kTrace
    };
    // The null flag pointers make getopt_long return the id itself. The all-zero entry marks the
    // end of the table and must stay last.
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
    // Sets the message and yields Error, so a case can refuse its value in a single return
    // statement.
    auto fail = [&](const std::string& why) {
        error = "cmux-modem-sim: " + why;
        return ParseOutcome::Error;
    };
    // getopt_long wants writable char pointers, so it gets copies and args stays as it was. The
    // copies must not be resized once argv points into them.
    std::vector<std::string> copies(args);
    std::vector<char*> argv{const_cast<char*>("cmux-modem-sim")};
    for (std::string& a : copies) argv.push_back(a.data());
    // The closing null is expected by getopt but not counted in argc.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    // Stops at the first argument that is no option; no messages of its own.
    optind = 0;
    opterr = 0;
    bool help = false;
    // The zero in optind makes glibc's getopt start afresh, so a second call in the same process
    // does not carry on where the last one ended.
    for (;;) {
        // Set only when a long option is recognised; after -h or an error it is still -1.
        int longIndex = -1;
        // The "+" ends the scan at the first argument that is no option. The ":" has a missing
        // value reported as ':' instead of '?', which gives it a message of its own.
        const int id = ::getopt_long(argc, argv.data(), "+:h", kOptions, &longIndex);
        if (id == -1) break;
        // The last argument consumed. That is the option itself for "--baud=9600", but the value
        // for "--baud 9600".
        const std::string given = optind - 1 < argc && optind >= 1 ? argv[static_cast<std::size_t>(optind - 1)] : "";
        const std::string value = optarg ? optarg : "";
        // For messages about a value the name comes from the table, so it is right in both
        // spellings and complete even if the user shortened the option, as getopt_long permits.
        const std::string name = longIndex >= 0 ? std::string("--") + kOptions[longIndex].name : given;
        unsigned long long u = 0;
        switch (id) {
            case '?':
                if (given.find('=') != std::string::npos && given.compare(0, 2, "--") == 0)
                    return fail("option " + given.substr(0, given.find('=')) + " takes no value");
                return fail("unknown option '" + given + "' (see --help)");
            // With "--baud" as the last argument the message reads "option --baud needs a value".
            case ':': return fail("option " + given.substr(0, given.find('=')) + " needs a value");
            // Only noted here: the remaining options are still checked, and a bad one after --help
            // is reported as an error.
            case kHelp: help = true; break;
            case kSilent: o.silent = true; break;
            case kNoCloseReply: o.noCloseReply = true; break;
            case kMscAfterOpen: o.mscAfterOpen = true; break;
            case kMscHold: o.mscHold = true; break;
            case kSharedFlags: o.sharedFlags = true; break;
            case kEchoFrames: o.echoFrames = true; break;
            case kNoEcho: o.echo = false; break;
            // Fills in a text only where none has been set. A text of the user's own therefore
            // wins on either side of --like-module: an earlier one is kept, a later one overwrites
            // RING or RDY.
            case kLikeModule:
                o.sharedFlags = o.mscHold = true;
                if (o.messageBeforeUa.empty()) o.messageBeforeUa = "RING";
                if (o.startupMessage.empty()) o.startupMessage = "RDY";
                break;
            case kDevice:
            case kLink:
            case kLog:
                // "--log=" does count as having a value for getopt_long, an empty one, so it has
                // to be refused here.
                if (value.empty()) return fail("option " + name + " needs a path");
                (id == kDevice ? o.device : id == kLink ? o.link : o.logFile) = value;
                break;
            case kMessageBeforeUa:
            case kStartupMessage:
                // The limit counts octets, so a character that takes two in UTF-8 counts twice.
                if (value.empty() || value.size() > 100)
                    return fail("option " + name + " wants a text of 1 to 100 characters");
                (id == kMessageBeforeUa ? o.messageBeforeUa : o.startupMessage) = value;
                break;
            case kCapture:
            case kTrace:
                // "-" is stored like any path; the choice of the standard stream is left to
                // whoever opens it.
                if (value.empty()) return fail("option " + name + " needs a path, or - for a standard stream");
                (id == kCapture ? o.capture : o.trace) = value;
                break;
            case kBaud:
                // ParseUnsigned() has no lower limit, so 0 is refused separately.
                if (!ParseUnsigned(value, 4000000, u) || u == 0)
                    return fail("--baud wants a line speed in bit/s (1-4000000), not '" + value + "'");
                o.baud = static_cast<std::uint32_t>(u);
                break;
            case kDialResult: {
                // Letters count in either case, and NO CARRIER may be written with an underscore
                // or in one word, which spares the quotes in a shell.
                const std::string v = Upper(value);
                if (v == "OK") o.dialResult = DialResult::Ok;
                else if (v == "CONNECT") o.dialResult = DialResult::Connect;
                else if (v == "NO CARRIER" || v == "NO_CARRIER" || v == "NOCARRIER") o.dialResult = DialResult::NoCarrier;
                else if (v == "BUSY") o.dialResult = DialResult::Busy;
                else return fail("--dial-result wants OK, CONNECT, \"NO CARRIER\" or BUSY, not '" + value + "'");
                break;
            }
            case kRefuseDlci:
                // The upper limit also matters later: ResponderConfigOf() uses the number as an
                // index without another check.
                if (!ParseUnsigned(value, 63, u)) return fail("--refuse-dlci wants a DLCI 0-63, not '" + value + "'");
                o.refusedDlcis.push_back(static_cast<int>(u));
                break;
            case kNoise:
                // Fractions are welcome: 0.5 means one octet every two seconds on average.
                if (!ParseSeconds(value, o.noiseRate) || o.noiseRate > 1e6)
                    return fail("--noise wants octets per second (0-1000000), not '" + value + "'");
                break;
            case kBadFcsEvery:
                if (!ParseUnsigned(value, 1000000, u) || u == 0)
                    return fail("--bad-fcs-every wants a count of frames (1 or more), not '" + value + "'");
                o.badFcsEvery = static_cast<unsigned>(u);
                break;
            case kHangupAfter:
                // 0 is a valid time, and so are fractions of a second.
                if (!ParseSeconds(value, o.hangupAfter))
                    return fail("--hangup-after wants seconds (0 or more), not '" + value + "'");
                break;
            case kStream: {
                const auto colon = value.find(':');
                unsigned long long dlci = 0, rate = 0;
                // The order matters: the test for a missing colon comes first, so the two
                // substrings are taken only when there is one. "1:1000" gives DLCI 1 and 1000
                // octets per second; "1:2:3" fails because "2:3" is not a number. DLCI 0 is
                // refused since it is the multiplexer's control channel.
                if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 63, dlci) || dlci == 0 ||
                    !ParseUnsigned(value.substr(colon + 1), 100000000, rate))
                    return fail("--stream wants DLCI:OCTETS_PER_SECOND with DLCI 1-63, not '" + value + "'");
                // A channel has one rate, so a second --stream for it is an error, whereas
                // repeating --refuse-dlci with the same number does no harm.
                for (const StreamOption& st : o.streams)
                    if (st.dlci == dlci) return fail("--stream given twice for DLCI " + std::to_string(dlci));
                // Neither cast loses anything: 63 fits in 8 bits and 100000000 in 32.
                o.streams.push_back({static_cast<std::uint8_t>(dlci), static_cast<std::uint32_t>(rate)});
                break;
            }
            default: return fail("unknown option '" + given + "' (see --help)");
        }
    }
    // Whatever the scan stopped at is refused, including an argument after "--": the program takes
    // options only.
    if (optind < argc) return fail("unknown option '" + std::string(argv[static_cast<std::size_t>(optind)]) + "' (see --help)");
    return help ? ParseOutcome::Help : ParseOutcome::Run;
}

// Leaves out what does not concern the answers themselves, such as the device, the noise, the
// streams and the log files; these have to be taken from Options directly.
ResponderConfig ResponderConfigOf(const Options& o) {
    ResponderConfig c;
    c.echo = o.echo;
    c.dialResult = o.dialResult;
    // Turns the list into flags, so a DLCI named twice is simply set twice.
    for (int d : o.refusedDlcis) c.refusedDlcis.set(static_cast<std::size_t>(d));
    c.silent = o.silent;
    c.noCloseReply = o.noCloseReply;
    // Holding data waits for the answer to an MSC, so --msc-hold has to switch on the sending of
    // that MSC as well; otherwise there would be nothing to answer.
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
