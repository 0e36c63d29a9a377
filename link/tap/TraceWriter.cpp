#include "link/tap/TraceWriter.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "link/frame/Control.h"
#include "link/tap/Text.h"

namespace tap {

namespace {

constexpr std::size_t kHexShown = 32;  // octets of a noise run written out

std::string Hex(const std::uint8_t* octets, std::size_t count) {
    std::string s = frame::ToHex(octets, count < kHexShown ? count : kHexShown);
    if (count > kHexShown) s += " ...";
    return s;
}

// An empty run counts as text.
bool AllText(const std::uint8_t* octets, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!IsTextOctet(octets[i])) return false;
    return true;
}

// " MSC command" or " message type 08 response": a type of several octets,
// or one 27.010 does not name, by its octets.
void AppendMessageType(std::string& s, const std::uint8_t* typeOctets, std::size_t count) {
    const std::string_view name = frame::MessageName(frame::MessageType(typeOctets[0]));
    if (name.empty() || count > 1) {
        s += " message type ";
        s += frame::ToHex(typeOctets, count);
    } else {
        s += ' ';
        s += name;
    }
    s += frame::MessageIsCommand(typeOctets[0]) ? " command" : " response";
}

// The messages on the control channel as the link reads them
// (frame::ReadControlMessage), one after another: each its type, its length
// and its value. The close-down this program sends has the type alone. What
// cannot be read as a message is shown as it came.
std::string DescribeMessages(const std::uint8_t* info, std::size_t n) {
    if (n == 0) return " (no message)";
    std::string s;
    for (std::size_t at = 0; at < n;) {
        if (at > 0) s += ';';
        const std::optional<frame::ControlMessageRead> read = frame::ReadControlMessage(info + at, n - at);
        if (!read) {
            AppendMessageType(s, info + at, 1);
            if ((info[at] & 0x01) == 0) return s + ", does not fit: " + frame::ToHex(info + at, n - at);
            return s + ", length octet " + frame::ToHex(info + at + 1, 1) +
                   " does not fit: " + frame::ToHex(info + at + 1, n - at - 1);
        }
        const frame::ControlMessage& m = read->message;
        AppendMessageType(s, info + at, 1 + m.typeTail.size());
        if (!read->hasLength) {
            s += ", no length octet";
        } else {
            s += ", len ";
            s += std::to_string(m.value.size());
            if (!m.value.empty()) {
                s += ": ";
                s += frame::ToHex(m.value.data(), m.value.size());
            }
        }
        at += read->size;
    }
    return s;
}

// The time as "%10.3f" milliseconds would print it, from whole microseconds:
// formatting a double costs more than the rest of a trace line, and there is
// one line a frame.
void AppendMilliseconds(std::string& line, std::chrono::nanoseconds since) {
    if (since.count() < 0) {
        char head[32];
        const int n = std::snprintf(head, sizeof head, "%10.3f", std::chrono::duration<double, std::milli>(since).count());
        line.append(head, static_cast<std::size_t>(n > 0 ? n : 0));
        return;
    }
    const std::uint64_t us = (static_cast<std::uint64_t>(since.count()) + 500) / 1000;
    char digits[32];
    char* end = std::to_chars(digits, digits + sizeof digits, us / 1000).ptr;
    const unsigned frac = static_cast<unsigned>(us % 1000);
    *end++ = '.';
    *end++ = static_cast<char>('0' + frac / 100);
    *end++ = static_cast<char>('0' + frac / 10 % 10);
    *end++ = static_cast<char>('0' + frac % 10);
    const auto width = static_cast<std::size_t>(end - digits);
    if (width < 10) line.append(10 - width, ' ');
    line.append(digits, width);
}

}  // namespace

namespace {

void AppendNumber(std::string& out, std::size_t n) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Written straight into the line, piece by piece: there is a line for every
// frame on the line, and temporaries would cost more than the words.
bool CarriesMessages(const frame::FrameView& f) {
    return f.Dlci() == 0 && (f.Type() == frame::kUIH || f.Type() == frame::kUI);
}

// "UIH DLCI 1 C/R 1 P/F 0 len 3 FCS good"
void AppendHeader(std::string& s, const frame::FrameView& f) {
    const std::string_view type = frame::ControlName(f.control);
    if (type.empty()) {
        s += "ctl ";
        frame::AppendHex(s, f.control);
    } else {
        s += type;
    }
    s += " DLCI ";
    AppendNumber(s, f.Dlci());
    s += f.CommandResponse() ? " C/R 1" : " C/R 0";
    s += (f.control & frame::kPF) ? " P/F 1" : " P/F 0";
    s += " len ";
    AppendNumber(s, f.infoLength);
    if (f.fcsGood) {
        s += " FCS good";
    } else {
        const std::uint8_t want = frame::FrameFcs(f.address, f.control, f.info, f.infoLength);
        s += " FCS bad (";
        frame::AppendHex(s, f.fcs);
        s += ", not ";
        frame::AppendHex(s, want);
        s += ")";
    }
}

// The messages of the control channel, or the info as text.
void AppendBody(std::string& s, const frame::FrameView& f) {
    if (CarriesMessages(f)) {
        s += DescribeMessages(f.info, f.infoLength);
        return;
    }
    if (f.infoLength == 0) return;
    s.push_back(' ');
    if (!AppendQuoted(s, f.info, f.infoLength)) {
        s += " [";
        s += frame::ToHex(f.info, f.infoLength);
        s += "]";
    }
}

}  // namespace

std::string DescribeFrame(const frame::FrameView& f) {
    std::string s;
    s.reserve(48 + 2 * f.infoLength);
    AppendHeader(s, f);
    AppendBody(s, f);
    return s;
}

std::string DescribeStray(const std::uint8_t* octets, std::size_t count) {
    if (AllText(octets, count)) return "text " + Quoted(octets, count);
    // The count is that of the full run, even where the hex stops after kHexShown octets.
    return "noise " + std::to_string(count) + (count == 1 ? " octet: " : " octets: ") + Hex(octets, count);
}

bool TraceWriter::Open(const std::string& path, std::string_view program, Clock::time_point start) {
    start_ = start;
    const std::time_t t = Clock::to_time_t(start);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
    std::string head = "# ";
    head += program;
    head += " trace from ";
    head += stamp;
    head += "; ms since then; > computer to modem, < modem to computer, * operator\n";
    return out_.Open(path, 2, head);
}

// The frames of one read of the line share its time: the column is written
// once for them.
// Into the output's gathering when it gathers (no copy), else into line_;
// line is set to where the line is being built.
void TraceWriter::StartLine(Clock::time_point when, char mark, std::string*& line) {
    if (stamp_.empty() || when != stampWhen_ || mark != stampMark_) {
        stamp_.clear();
        AppendMilliseconds(stamp_, when - start_);
        stamp_.push_back(' ');
        stamp_.push_back(mark);
        stamp_.push_back(' ');
        stampWhen_ = when;
        stampMark_ = mark;
    }
    if (line) {
        *line += stamp_;
    } else {
        line_.assign(stamp_);
        line = &line_;
    }
}

bool TraceWriter::EndLine(std::string* line) {
    line->push_back('\n');
    if (line != &line_) {
        out_.EndRecord();
        return true;
    }
    return out_.Write(line_.data(), line_.size());
}

bool TraceWriter::Line(Clock::time_point when, char mark, std::string_view text) {
    if (out_.Failed()) return false;
    std::string* line = out_.Gathering();
    StartLine(when, mark, line);
    *line += text;
    return EndLine(line);
}

bool TraceWriter::FrameLine(Clock::time_point when, char mark, const frame::FrameView& f) {
    if (out_.Failed()) return false;
    std::string* line = out_.Gathering();
    StartLine(when, mark, line);
    // A stream repeats the same few headers: each channel's last one is kept
    // as words (a damaged frame's and the control channel's are not).
    if (f.fcsGood && !CarriesMessages(f)) {
        const std::uint32_t key = f.address | std::uint32_t{f.control} << 8 |
                                  static_cast<std::uint32_t>(f.infoLength) << 16 | std::uint32_t{1} << 31;
        Header& h = headers_[f.address >> 2 & (kHeadersKept - 1)];
        if (h.key != key) {
            h.key = key;
            h.words.clear();
            AppendHeader(h.words, f);
        }
        *line += h.words;
    } else {
        AppendHeader(*line, f);
    }
    AppendBody(*line, f);
    return EndLine(line);
}

}  // namespace tap
