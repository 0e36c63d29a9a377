#include "sim/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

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

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        auto fail = [&](const std::string& why) {
            error = "cmux-modem-sim: " + why;
            return ParseOutcome::Error;
        };
        auto flag = [&](bool& target) {
            if (hasValue) return false;
            target = true;
            return true;
        };
        auto need = [&]() {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        unsigned long long u = 0;

        if (name == "-h" || name == "--help") return ParseOutcome::Help;
        static const struct {
            const char* name;
            bool Options::*target;
        } flags[] = {{"--silent", &Options::silent},           {"--no-close-reply", &Options::noCloseReply},
                     {"--msc-after-open", &Options::mscAfterOpen}, {"--msc-hold", &Options::mscHold},
                     {"--shared-flags", &Options::sharedFlags},   {"--echo-frames", &Options::echoFrames}};
        bool isFlag = false;
        for (const auto& f : flags) {
            if (name != f.name) continue;
            bool on = false;
            if (!flag(on)) return fail("option " + name + " takes no value");
            o.*f.target = true;
            isFlag = true;
        }
        if (isFlag) continue;
        if (name == "--no-echo" || name == "--like-module") {
            bool on = false;
            if (!flag(on)) return fail("option " + name + " takes no value");
            if (name == "--no-echo") {
                o.echo = false;
            } else {
                o.sharedFlags = o.mscHold = true;
                if (o.messageBeforeUa.empty()) o.messageBeforeUa = "RING";
                if (o.startupMessage.empty()) o.startupMessage = "RDY";
            }
            continue;
        }
        static const char* const withValue[] = {"--device", "--link",        "--baud",          "--dial-result",
                                                "--refuse-dlci", "--noise",  "--bad-fcs-every",
                                                "--hangup-after", "--stream", "--log",
                                                "--capture", "--trace", "--message-before-ua",
                                                "--startup-message"};
        bool known = false;
        for (const char* n : withValue) known = known || name == n;
        if (!known) return fail("unknown option '" + args[i] + "' (see --help)");
        if (!need()) return fail("option " + name + " needs a value");

        if (name == "--device" || name == "--link" || name == "--log") {
            if (value.empty()) return fail("option " + name + " needs a path");
            (name == "--device" ? o.device : name == "--link" ? o.link : o.logFile) = value;
        } else if (name == "--message-before-ua" || name == "--startup-message") {
            if (value.empty() || value.size() > 100) return fail("option " + name + " wants a text of 1 to 100 characters");
            (name == "--message-before-ua" ? o.messageBeforeUa : o.startupMessage) = value;
        } else if (name == "--capture" || name == "--trace") {
            if (value.empty()) return fail("option " + name + " needs a path, or - for a standard stream");
            (name == "--capture" ? o.capture : o.trace) = value;
        } else if (name == "--baud") {
            if (!ParseUnsigned(value, 4000000, u) || u == 0)
                return fail("--baud wants a line speed in bit/s (1-4000000), not '" + value + "'");
            o.baud = static_cast<std::uint32_t>(u);
        } else if (name == "--dial-result") {
            const std::string v = Upper(value);
            if (v == "OK") o.dialResult = DialResult::Ok;
            else if (v == "CONNECT") o.dialResult = DialResult::Connect;
            else if (v == "NO CARRIER" || v == "NO_CARRIER" || v == "NOCARRIER") o.dialResult = DialResult::NoCarrier;
            else if (v == "BUSY") o.dialResult = DialResult::Busy;
            else return fail("--dial-result wants OK, CONNECT, \"NO CARRIER\" or BUSY, not '" + value + "'");
        } else if (name == "--refuse-dlci") {
            if (!ParseUnsigned(value, 63, u)) return fail("--refuse-dlci wants a DLCI 0-63, not '" + value + "'");
            o.refusedDlcis.push_back(static_cast<int>(u));
        } else if (name == "--noise") {
            if (!ParseSeconds(value, o.noiseRate) || o.noiseRate > 1e6)
                return fail("--noise wants octets per second (0-1000000), not '" + value + "'");
        } else if (name == "--bad-fcs-every") {
            if (!ParseUnsigned(value, 1000000, u) || u == 0)
                return fail("--bad-fcs-every wants a count of frames (1 or more), not '" + value + "'");
            o.badFcsEvery = static_cast<unsigned>(u);
        } else if (name == "--hangup-after") {
            if (!ParseSeconds(value, o.hangupAfter))
                return fail("--hangup-after wants seconds (0 or more), not '" + value + "'");
        } else if (name == "--stream") {
            const auto colon = value.find(':');
            unsigned long long dlci = 0, rate = 0;
            if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 63, dlci) || dlci == 0 ||
                !ParseUnsigned(value.substr(colon + 1), 100000000, rate))
                return fail("--stream wants DLCI:OCTETS_PER_SECOND with DLCI 1-63, not '" + value + "'");
            for (const StreamOption& s : o.streams)
                if (s.dlci == dlci) return fail("--stream given twice for DLCI " + std::to_string(dlci));
            o.streams.push_back({static_cast<std::uint8_t>(dlci), static_cast<std::uint32_t>(rate)});
        }
    }
    return ParseOutcome::Run;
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
