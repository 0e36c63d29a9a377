#include "sim/CommandLine.h"

#include <cctype>
#include <vector>

namespace sim {

namespace {
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::uint8_t kBS = 0x08;
constexpr std::uint8_t kDEL = 0x7F;

bool IsA(std::uint8_t o) { return o == 'A' || o == 'a'; }
bool IsT(std::uint8_t o) { return o == 'T' || o == 't'; }

std::string Result(const std::string& text) { return "\r\n" + text + "\r\n"; }
}  // namespace

// Repeats the ranges table in ParseCmux() field by field. Change both together, or the modem
// offers values that it then refuses.
const char* const kCmuxRanges = "+CMUX: (0),(0),(1-6),(1-127),(1-255),(0-100),(2-255),(1-255),(1-7)";

// Leaves done_ and doneOverflowed_ alone, so Put() can store the finished line there and then
// clear for the next one.
void LineAssembler::Clear() {
    buffer_.clear();
    overflowed_ = false;
}

// The length of buffer_ is the state: 0 waits for "A", 1 waits for "T", 2 or more is inside a
// line. Backspace walks back through the same states, so "AT", backspace, "T" is again the start
// of a line.
LineAssembler::Took LineAssembler::Put(std::uint8_t o) {
    if (buffer_.empty()) {
        if (!IsA(o)) return Took::Dropped;
        buffer_.push_back(static_cast<char>(o));
        return Took::Kept;
    }
    if (buffer_.size() == 1) {  // "A" so far
        if (IsT(o)) {
            buffer_.push_back(static_cast<char>(o));
            return Took::Kept;
        }
        // The newer A may be the real start: "AAT" still gives "AT".
        if (IsA(o)) {
            buffer_[0] = static_cast<char>(o);
            return Took::Kept;
        }
        if (o == kBS || o == kDEL) {
            buffer_.clear();
            return Took::Kept;
        }
        if (o == kLF) return Took::Kept;
        buffer_.clear();  // "A" then something else: no command after all
        // A CR here ends no line, but it counts as Kept so that it is echoed.
        return o == kCR ? Took::Kept : Took::Dropped;
    }
    switch (o) {
        case kCR:
            done_ = buffer_;
            doneOverflowed_ = overflowed_;
            Clear();
            return Took::Line;
        case kLF: return Took::Kept;
        case kBS:
        case kDEL: buffer_.pop_back(); return Took::Kept;
        default:
            // Past 255 characters the rest is lost, yet the line still runs to its CR. The flag
            // stays set even when backspaces make room again, because characters are already
            // missing.
            if (buffer_.size() < kMaxLine)
                buffer_.push_back(static_cast<char>(o));
            else
                overflowed_ = true;
            return Took::Kept;
    }
}

const char* DialResultText(DialResult r) {
    switch (r) {
        case DialResult::Ok: return "OK";
        case DialResult::Connect: return "CONNECT";
        case DialResult::NoCarrier: return "NO CARRIER";
        case DialResult::Busy: return "BUSY";
    }
    return "OK";
}

namespace {

// AT+CMUX=<mode>[,<subset>[,<port_speed>[,<N1>[,<T1>[,<N2>[,<T2>[,<T3>[,<k>]]]]]]]]:
// only the basic option (mode 0) with UIH frames (subset 0); empty fields
// keep their defaults. The port speed is accepted but the line stays at the
// speed it has.
bool ParseCmux(const std::string& args, std::size_t& n1) {
    struct Range {
        long lo, hi;
    };
    static const Range ranges[] = {{0, 0}, {0, 0}, {1, 6}, {1, 127}, {1, 255}, {0, 100}, {2, 255}, {1, 255}, {1, 7}};
    std::vector<std::string> fields(1);
    for (char c : args) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    // More than nine fields, or no mode at all, is refused; later fields may be left out or empty.
    if (fields.size() > std::size(ranges) || fields[0].empty()) return false;
    n1 = 127;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty()) continue;
        // Five digits keep v at 99999 or below, so it cannot overflow.
        if (f.size() > 5) return false;
        long v = 0;
        for (char c : f) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + (c - '0');
        }
        if (v < ranges[i].lo || v > ranges[i].hi) return false;
        // Field 3 is N1: "0,,,64" gives 64, while "0" alone leaves 127.
        if (i == 3) n1 = static_cast<std::size_t>(v);
    }
    return true;
}

// Expects the upper-case, blank-free text that ExecuteLine() makes. An empty string passes, so a
// bare ATD is answered like a dialled number.
bool IsDialString(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ';' && i + 1 == s.size()) continue;  // stay in command state after the call
        if (std::isdigit(static_cast<unsigned char>(c))) continue;
        if (std::string("+*#,TPW!@ABCD").find(c) != std::string::npos) continue;
        return false;
    }
    return true;
}

// What a modem says of itself when a program looks for modems: a desktop's
// modem manager tells a modem from other serial devices by these, and takes
// one that answers none of them for a device it cannot use.
struct Identity {
    const char* command;
    const char* answer;  // before the OK; empty: OK alone
};
constexpr Identity kIdentity[] = {
    {"+GCAP", "+GCAP: +CGSM"},   {"+CGMI", "cmux-demo"},     {"+GMI", "cmux-demo"},  {"+CGMM", "cmux-modem-sim"},
    {"+GMM", "cmux-modem-sim"},  {"+CGMR", "1.0"},           {"+GMR", "1.0"},        {"+CGSN", "350000000000006"},
    {"+GSN", "350000000000006"}, {"+CPIN?", "+CPIN: READY"}, {"+CFUN?", "+CFUN: 1"}, {"+CFUN=1", ""},
};

}  // namespace

CommandOutcome ExecuteLine(const std::string& line, Where where, bool& echo, const InterpreterSettings& settings) {
    CommandOutcome out;
    // Blanks mean nothing in a command line; letters count in either case.
    std::string cmd;
    for (char c : line)
        if (c != ' ') cmd.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (cmd.size() < 2 || cmd.compare(0, 2, "AT") != 0) {
        out.text = Result("ERROR");
        return out;
    }
    const std::string body = cmd.substr(2);
    if (body.empty() || body == "Z" || body == "Z0") {
        out.text = Result("OK");
    } else if (body == "E" || body == "E0" || body == "E1") {
        echo = body == "E1";
        out.text = Result("OK");
    } else if (body == "I" || body == "I0") {
        out.text = Result(settings.identification) + Result("OK");
    } else if (body == "H" || body == "H0") {
        out.text = Result("OK");
    } else if (body[0] == 'D' && IsDialString(body.substr(1))) {
        out.text = Result(DialResultText(settings.dialResult));
    } else if (where == Where::CommandMode && body == "+CMUX=?") {
        out.text = Result(kCmuxRanges) + Result("OK");
    } else if (where == Where::CommandMode && body.compare(0, 6, "+CMUX=") == 0 &&
               ParseCmux(body.substr(6), out.maxFrameInfo)) {
        out.text = Result("OK");
        out.startMux = true;
    } else {
        out.text = Result("ERROR");
        for (const Identity& id : kIdentity)
            if (body == id.command) out.text = (*id.answer ? Result(id.answer) : std::string()) + Result("OK");
    }
    return out;
}

}  // namespace sim
