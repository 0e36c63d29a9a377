// The tap's recorder: the octets of both directions go in with their time;
// the frame decoder cuts them into frames for the capture and into frames,
// text lines and noise for the trace. Notes (what the operator did) go to the
// trace between them, in the order things happened.
//
// Text and noise are gathered into runs and written when the run is over: at
// the end of a line (LF, or CR followed by something else), where a frame
// begins, where text turns into noise or back, and whenever anything else is
// recorded, so that the trace keeps the order of events across directions.
// A run carries the time of its last octet; it is text when every octet of it
// is, noise otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/frame/Decoder.h"
#include "link/tap/PcapWriter.h"
#include "link/tap/TraceWriter.h"
#include "platform/LineTap.h"

namespace tap {

class LineRecorder : public platform::ILineObserver {
public:
    using Clock = std::chrono::system_clock;
    // Told once per output that fails, with a sentence for the user.
    using Report = std::function<void(const std::string&)>;

    // Either writer may be missing. The writers must be open already.
    LineRecorder(std::unique_ptr<PcapWriter> capture, std::unique_ptr<TraceWriter> trace, Report report);
    ~LineRecorder() override;

    void OnLine(platform::LineDirection direction, const std::uint8_t* octets, std::size_t count,
                Clock::time_point when) override;
    // A line of the operator's story ('*') or of the recorder's own ('#').
    void Note(std::string_view text, Clock::time_point when = Clock::now(), char mark = '*');
    // Writes out what is still gathered (the end of the session).
    void Finish(Clock::time_point when = Clock::now());

    bool Capturing() const { return capture_ != nullptr; }
    bool Tracing() const { return trace_ != nullptr; }

private:
    struct Side;
    class SideSink;

    void Frame(Side& side, const frame::FrameView& f);
    void Stray(Side& side, const std::uint8_t* octets, std::size_t count);
    void EndRun(Side& side);
    void Trace(char mark, std::string_view text, Clock::time_point when);
    void CheckOutputs();

    std::unique_ptr<PcapWriter> capture_;
    std::unique_ptr<TraceWriter> trace_;
    Report report_;
    std::unique_ptr<Side> sides_[2];
    Clock::time_point now_;
};

// ---- Start-up ---------------------------------------------------------------------

struct TapOptions {
    std::string capture;  // pcap file, "-" for standard output; empty: none
    std::string trace;    // trace file, "-" for standard error; empty: none
    bool Any() const { return !capture.empty() || !trace.empty(); }
};

inline constexpr std::string_view kCaptureHelp =
    "Write every frame on the line to FILE as a pcap capture Wireshark decodes (27.010); "
    "- for standard output, e.g. | wireshark -k -i -";
inline constexpr std::string_view kTraceHelp =
    "Write a decoded trace of the line, one line per event, to FILE; - for standard error";

// Opens what the options ask for. A capture or trace that cannot be written
// is reported through report (once) and left out; the session goes on. Null
// when nothing is asked for or nothing could be opened.
std::unique_ptr<LineRecorder> StartRecorder(const TapOptions& options, std::string_view program,
                                            const LineRecorder::Report& report);

// The program's tap: StartRecorder with reports to standard error
// ("<program>: ..."), installed as the serial line's observer; it takes
// itself off when the returned object goes.
class ProgramTap {
public:
    ProgramTap(const TapOptions& options, std::string_view program);
    ~ProgramTap();
    ProgramTap(const ProgramTap&) = delete;
    ProgramTap& operator=(const ProgramTap&) = delete;
    // Null when nothing is recorded.
    LineRecorder* Recorder() const { return recorder_.get(); }

private:
    std::unique_ptr<LineRecorder> recorder_;
};

}  // namespace tap
