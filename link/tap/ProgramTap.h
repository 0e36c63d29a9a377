// Starting the tap from a command line: the options both programs take, and
// the program's tap hung on the serial driver's reads and writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/tap/LineRecorder.h"
#include "platform/Messages.h"

namespace tap {

struct TapOptions {
    std::string capture;  // pcap file, "-" for standard output; empty: none
    std::string trace;    // trace file, "-" for standard error; empty: none
    bool Any() const { return !capture.empty() || !trace.empty(); }
};

// The options' help, for platform::Tr where it is shown.
inline constexpr const char* kCaptureHelp =
    platform::TrLater("Write every frame on the line to FILE as a pcap capture Wireshark decodes (27.010); "
                      "- for standard output, e.g. | wireshark -k -i -");
inline constexpr const char* kTraceHelp =
    platform::TrLater("Write a decoded trace of the line, one line per event, to FILE; - for standard error");

// Opens what the options ask for. A capture or trace that cannot be written
// is reported through report (once) and left out; the session goes on. Null
// when nothing is asked for or nothing could be opened.
std::unique_ptr<LineRecorder> StartRecorder(const TapOptions& options, std::string_view program,
                                            const LineRecorder::Report& report);

// The program's tap: StartRecorder with reports to standard error
// ("<program>: ...") unless given where else to report, installed as the
// serial line's observer; it takes itself off when the returned object goes.
class ProgramTap {
public:
    ProgramTap(const TapOptions& options, std::string_view program, LineRecorder::Report report = {});
    ~ProgramTap();
    ProgramTap(const ProgramTap&) = delete;
    ProgramTap& operator=(const ProgramTap&) = delete;
    // Null when nothing is recorded.
    LineRecorder* Recorder() const { return recorder_.get(); }

private:
    std::unique_ptr<LineRecorder> recorder_;
};

}  // namespace tap
