// The decoded trace: one line per event, readable in a terminal and easy to
// grep. Each line starts with the milliseconds since the trace started and a
// direction mark: ">" computer to modem, "<" modem to computer, "*" what the
// operator did or was shown, "#" the trace's own notes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/frame/Decoder.h"
#include "link/tap/OutputFile.h"

namespace tap {

// "SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good", then the info as text (and as hex
// when it is not all text); on DLCI 0 the control-channel message by name.
std::string DescribeFrame(const frame::FrameView& f);
// Octets that are no frame: "text ..." for a run of text, "noise N octets: ..." otherwise.
std::string DescribeStray(const std::uint8_t* octets, std::size_t count);

class TraceWriter {
public:
    using Clock = std::chrono::system_clock;

    // "-" for standard error. The first line names the program and the start
    // time. False (with the reason in Problem()) when it cannot be written.
    bool Open(const std::string& path, std::string_view program, Clock::time_point start);
    // mark is '>', '<', '*' or '#'.
    bool Line(Clock::time_point when, char mark, std::string_view text);
    // A line of DescribeFrame's words, built in place.
    bool FrameLine(Clock::time_point when, char mark, const frame::FrameView& f);
    bool Failed() const { return out_.Failed(); }
    // See OutputFile: what is written in between goes out in one call.
    void Hold() { out_.Hold(); }
    void Release() { out_.Release(); }
    const std::string& Problem() const { return out_.Problem(); }
    const OutputFile& Output() const { return out_; }
    OutputFile& Output() { return out_; }

private:
    void StartLine(Clock::time_point when, char mark, std::string*& line);
    bool EndLine(std::string* line);

    OutputFile out_;
    Clock::time_point start_;
    std::string line_;  // kept between lines: no allocation each
    Clock::time_point stampWhen_{};
    char stampMark_ = 0;
    std::string stamp_;  // the time column of stampWhen_ and the mark
    struct Header {
        std::uint32_t key = 0;  // address, control, length; 0 for none
        std::string words;
    };
    static constexpr std::size_t kHeadersKept = 4;  // by the DLCI's low bits
    Header headers_[kHeadersKept];
};

}  // namespace tap
