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
    // Writes out what is still gathered (the end of the session), lets the
    // readers take what waits for them and ends both outputs.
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
    bool captureDropsTold_ = false;
    bool traceDropsTold_ = false;
    bool finished_ = false;
};

}  // namespace tap
