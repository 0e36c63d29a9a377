#include "sim/Options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/HelpText.h"
#include "platform/Messages.h"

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

using Set = platform::OptionSet;

Set Message(std::string& field) {
    return [&field](std::string_view name, const std::string& value) {
        if (value.empty() || value.size() > 100)
            return platform::Tr("%1: a text of 1 to 100 characters is needed", {name});
        field = value;
        return std::string();
    };
}

}  // namespace

std::vector<platform::Option> OptionTable(Options& o, bool& help) {
    using platform::Tr;
    ResponderConfig& r = o.responder;
    return {
        {"device", 0, "PATH", Tr("serve this existing device instead of a new pseudo-terminal"),
         platform::SetsPath(o.device)},
        {"link", 0, "PATH", Tr("make PATH a symbolic link to the device (removed at exit)"), platform::SetsPath(o.link)},
        {"baud", 0, "N", Tr("answer only while the computer has set N bit/s on the line"),
         [&r](std::string_view, const std::string& value) {
             unsigned long long u = 0;
             if (!ParseUnsigned(value, 4000000, u) || u == 0)
                 return Tr("--baud: a line speed in bit/s (1-4000000) is needed, not '%1'", {value});
             r.requiredBaud = static_cast<std::uint32_t>(u);
             return std::string();
         }},
        {"no-echo", 0, "", Tr("start in command mode with echo off (as after ATE0)"),
         [&r](std::string_view, const std::string&) {
             r.echo = false;
             return std::string();
         }},
        {"dial-result", 0, "RESULT", Tr("answer to ATD: OK (default), CONNECT, NO CARRIER or BUSY"),
         [&r](std::string_view, const std::string& value) {
             const std::string v = Upper(value);
             if (v == "OK")
                 r.dialResult = DialResult::Ok;
             else if (v == "CONNECT")
                 r.dialResult = DialResult::Connect;
             else if (v == "NO CARRIER" || v == "NO_CARRIER" || v == "NOCARRIER")
                 r.dialResult = DialResult::NoCarrier;
             else if (v == "BUSY")
                 r.dialResult = DialResult::Busy;
             else
                 return Tr("--dial-result: OK, CONNECT, \"NO CARRIER\" or BUSY is needed, not '%1'", {value});
             return std::string();
         }},
        {"refuse-dlci", 0, "N", Tr("answer SABM on DLCI N (0-63) with DM; may be repeated"),
         [&r](std::string_view, const std::string& value) {
             unsigned long long u = 0;
             if (!ParseUnsigned(value, 63, u)) return Tr("--refuse-dlci: a DLCI 0-63 is needed, not '%1'", {value});
             r.refusedDlcis.set(static_cast<std::size_t>(u));
             return std::string();
         }},
        {"silent", 0, "", Tr("never answer anything"), platform::SetsFlag(r.silent)},
        {"no-close-reply", 0, "", Tr("leave multiplexer mode on close-down without answering it"),
         platform::SetsFlag(r.noCloseReply)},
        {"noise", 0, "RATE",
         Tr("send RATE random octets per second on average between frames (the same series of octets every run)"),
         [&o](std::string_view, const std::string& value) {
             if (!ParseSeconds(value, o.noiseRate) || o.noiseRate > 1e6)
                 return Tr("--noise: octets per second (0-1000000) are needed, not '%1'", {value});
             return std::string();
         }},
        {"bad-fcs-every", 0, "K", Tr("give every K-th frame sent a wrong FCS"),
         [&r](std::string_view, const std::string& value) {
             unsigned long long u = 0;
             if (!ParseUnsigned(value, 1000000, u) || u == 0)
                 return Tr("--bad-fcs-every: a count of frames (1 or more) is needed, not '%1'", {value});
             r.badFcsEvery = static_cast<unsigned>(u);
             return std::string();
         }},
        {"hangup-after", 0, "SECONDS", Tr("close the line after SECONDS (modem unplugged), then exit"),
         [&o](std::string_view, const std::string& value) {
             if (!ParseSeconds(value, o.hangupAfter))
                 return Tr("--hangup-after: seconds (0 or more) are needed, not '%1'", {value});
             return std::string();
         }},
        {"msc-after-open", 0, "", Tr("send an MSC command after each UA on a data channel"),
         platform::SetsFlag(r.mscAfterOpen)},
        {"msc-hold", 0, "",
         Tr("send that MSC and hold the channel's data until it is answered; unanswered, send it again every 340 ms, "
            "three times, then let the data go (as Linux's n_gsm does)"),
         [&r](std::string_view, const std::string&) {
             r.mscAfterOpen = r.holdUntilMscAnswered = true;
             return std::string();
         }},
        {"shared-flags", 0, "",
         Tr("send a frame that follows another without an opening flag of its own: the closing flag before opens it"),
         platform::SetsFlag(r.sharedFlags)},
        {"message-before-ua", 0, "TEXT",
         Tr("before each UA, send CR LF TEXT CR LF on every open data channel (a RING or a reply that happens to "
            "leave first)"),
         Message(r.messageBeforeUa)},
        {"startup-message", 0, "TEXT", Tr("once DLCI 1 is open, send CR LF TEXT CR LF on it"), Message(r.startupMessage)},
        {"echo-frames", 0, "", Tr("send every SABM and DISC back as received, before the answer"),
         platform::SetsFlag(r.echoFrames)},
        {"like-module", 0, "",
         Tr("behave as modules seen in the field do: --shared-flags, --msc-hold, --message-before-ua RING, "
            "--startup-message RDY"),
         [&r](std::string_view, const std::string&) {
             r.sharedFlags = r.mscAfterOpen = r.holdUntilMscAnswered = true;
             if (r.messageBeforeUa.empty()) r.messageBeforeUa = "RING";
             if (r.startupMessage.empty()) r.startupMessage = "RDY";
             return std::string();
         }},
        {"stream", 0, "DLCI:RATE",
         Tr("once DLCI (1-63) is open, send numbered lines \"<DLCI> <8-digit number> <letters>\" CR LF, 48 octets "
            "each, one per UIH frame, at RATE octets per second counted in whole frames (0: as fast as the line "
            "takes them); may be repeated"),
         [&o](std::string_view, const std::string& value) {
             const auto colon = value.find(':');
             unsigned long long dlci = 0, rate = 0;
             if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 63, dlci) || dlci == 0 ||
                 !ParseUnsigned(value.substr(colon + 1), 100000000, rate))
                 return Tr("--stream: DLCI:OCTETS_PER_SECOND with DLCI 1-63 is needed, not '%1'", {value});
             for (const StreamOption& st : o.streams)
                 if (st.dlci == dlci) return Tr("--stream given twice for DLCI %1", {std::to_string(dlci)});
             o.streams.push_back({static_cast<std::uint8_t>(dlci), static_cast<std::uint32_t>(rate)});
             return std::string();
         }},
        {"log", 0, "FILE",
         Tr("write every read and write with a time stamp to FILE: \"<seconds> > <hex>\" computer to modem, "
            "\"<seconds> < <hex>\" back"),
         platform::SetsPath(o.logFile)},
        {"capture", 0, "FILE",
         Tr("write every frame on the line to FILE as a pcap capture that Wireshark decodes (27.010, link type 236); "
            "- for standard output, flushed per frame (the device is then announced on standard error)"),
         platform::SetsFileOrStream(o.capture)},
        {"trace", 0, "FILE",
         Tr("write a decoded trace of the line, one line per frame, text line or run of noise, to FILE; - for "
            "standard error"),
         platform::SetsFileOrStream(o.trace)},
        {"help", 'h', "", Tr("show this help and exit"), platform::SetsFlag(help)},
    };
}

std::string UsageText() {
    using platform::Tr;
    const std::vector<std::string> paragraphs{
        Tr("Usage: cmux-modem-sim [OPTION]..."),
        Tr("A modem on a pseudo-terminal that speaks AT commands and the basic option of the 3GPP TS 27.010 "
           "multiplexer as the responder. It prints the device the computer should open on its first line and "
           "serves until SIGTERM or SIGINT."),
        "",
    };
    Options unused;
    bool help = false;
    return platform::HelpText(paragraphs, platform::HelpRows(OptionTable(unused, help)), platform::HelpLayout::Console, 25) +
           "\n" +
           platform::HelpText({Tr("Exit status: 0 when ended by a signal or after --hangup-after, 1 for a bad "
                                  "command line (an unknown option, a value missing), 2 for a value that cannot be "
                                  "used, 3 when the device cannot be served.")},
                              {}, platform::HelpLayout::Console, 0);
}

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error, int* status) {
    // Abbreviations of the long names are taken, as getopt_long, which read
    // this command line before the table, took them.
    bool help = false;
    if (const auto mistake = platform::ReadOptions(OptionTable(o, help), args, platform::Prefixes::Taken)) {
        error = "cmux-modem-sim: " + mistake->sentence;
        if (status) *status = mistake->status;
        return ParseOutcome::Error;
    }
    return help ? ParseOutcome::Help : ParseOutcome::Run;
}

ResponderConfig ResponderConfigOf(const Options& o) { return o.responder; }

}  // namespace sim
