#include "link/tap/LineRecorder.h"

#include <vector>

#include "platform/Messages.h"


namespace tap {

namespace {

constexpr std::size_t kLongestRun = 256;  // a run this long is written out as it is

char MarkOf(platform::LineDirection d) { return d == platform::LineDirection::ToModem ? '>' : '<'; }

}  // namespace

// Kept per direction, so a frame or text half received one way is not mixed with octets going the
// other way.
struct LineRecorder::Side {
    explicit Side(platform::LineDirection d) : direction(d) {}
    platform::LineDirection direction;
    frame::Decoder decoder;
    std::vector<std::uint8_t> run;
    bool runEndsWithCr = false;
    bool runHasText = false;  // more than line breaks
    Clock::time_point runTime;
};

class LineRecorder::SideSink : public frame::DecoderSink {
public:
    SideSink(LineRecorder& r, Side& s) : r_(r), s_(s) {}
    void OnFrame(const frame::FrameView& f) override { r_.Frame(s_, f); }
    void OnStray(const std::uint8_t* octets, std::size_t count) override { r_.Stray(s_, octets, count); }

private:
    LineRecorder& r_;
    Side& s_;
};

LineRecorder::LineRecorder(std::unique_ptr<PcapWriter> capture, std::unique_ptr<TraceWriter> trace, Report report)
    : capture_(std::move(capture)), trace_(std::move(trace)), report_(std::move(report)) {
    sides_[0] = std::make_unique<Side>(platform::LineDirection::ToModem);
    sides_[1] = std::make_unique<Side>(platform::LineDirection::FromModem);
}

LineRecorder::~LineRecorder() { Finish(); }

void LineRecorder::OnLine(platform::LineDirection direction, const std::uint8_t* octets, std::size_t count,
                          Clock::time_point when) {
    now_ = when;
    Side& side = *sides_[direction == platform::LineDirection::ToModem ? 0 : 1];
    // The other direction's text came earlier, so its line must go out before anything decoded
    // here. A frame it has half received stays in its decoder.
    EndRun(*sides_[direction == platform::LineDirection::ToModem ? 1 : 0]);
    // One read of the line may complete many frames: their records and lines
    // go out together when it has been decoded.
    if (capture_) capture_->Hold();
    if (trace_) trace_->Hold();
    SideSink sink(*this, side);
    side.decoder.Feed(octets, count, sink);
    if (capture_) capture_->Release();
    if (trace_) trace_->Release();
    // Comes after both releases because it may destroy either writer.
    CheckOutputs();
}

void LineRecorder::Note(std::string_view text, Clock::time_point when, char mark) {
    for (auto& s : sides_) EndRun(*s);
    Trace(mark, text, when);
    CheckOutputs();
}

void LineRecorder::Finish(Clock::time_point when) {
    now_ = when;
    for (auto& s : sides_) {
        SideSink sink(*this, *s);
        s->decoder.Flush(sink);
        EndRun(*s);
    }
    CheckOutputs();
    if (finished_) return;
    finished_ = true;
    // The readers take what waits (for as long as they keep taking); what
    // they did not take is told in one sentence each.
    std::uint64_t frames = 0, lines = 0;
    if (capture_) {
        capture_->Output().Close();
        frames = capture_->Output().Dropped();
    }
    CheckOutputs();  // a write that failed while the capture was drained
    if (frames) {
        const std::string n = std::to_string(frames);
        if (report_) report_(platform::Tr("frames left out of the capture, its reader not keeping up: %1", {n}));
        Trace('#', "frames left out of the capture: " + n, now_);
    }
    const bool traceOnStandardError = trace_ && trace_->Output().IsStandardError();
    if (trace_) {
        trace_->Output().Close();
        lines = trace_->Output().Dropped();
    }
    CheckOutputs();
    if (lines && report_ && !traceOnStandardError)
        report_(platform::Tr("lines left out of the trace, its reader not keeping up: %1", {std::to_string(lines)}));
}

void LineRecorder::Frame(Side& side, const frame::FrameView& f) {
    EndRun(side);
    if (capture_) capture_->Write(side.direction, f.octets, f.size, now_);
    if (trace_) trace_->FrameLine(now_, MarkOf(side.direction), f);
}

void LineRecorder::Stray(Side& side, const std::uint8_t* octets, std::size_t count) {
    if (!trace_) return;  // the capture holds frames only
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t o = octets[i];
        const bool lineBreak = o == '\r' || o == '\n';
        // A CR ends a line unless another line break follows: in "AT\rAT" the second A starts a
        // new run, while "\r\nOK\r\n" stays one run up to its last LF.
        if (!side.run.empty() && ((side.runEndsWithCr && !lineBreak) || side.run.size() >= kLongestRun)) EndRun(side);
        side.run.push_back(o);
        // Overwritten by each octet, so a run carries the time of its last one.
        side.runTime = now_;
        side.runEndsWithCr = o == '\r';
        if (!lineBreak) side.runHasText = true;
        // "\r\n" in front of an answer belongs to the answer.
        if (o == '\n' && side.runHasText) EndRun(side);
    }
}

void LineRecorder::EndRun(Side& side) {
    if (side.run.empty()) return;
    Trace(MarkOf(side.direction), DescribeStray(side.run.data(), side.run.size()), side.runTime);
    side.run.clear();
    side.runEndsWithCr = false;
    side.runHasText = false;
}

void LineRecorder::Trace(char mark, std::string_view text, Clock::time_point when) {
    if (trace_) trace_->Line(when, mark, text);
}

// An output that failed is reported once and let go; the other goes on. An
// output whose reader does not keep up is reported once, when it first
// leaves a record out; on standard error unless that is where the stalled
// trace goes (the report would wait for the same reader).
void LineRecorder::CheckOutputs() {
    if (capture_ && !captureDropsTold_ && capture_->Output().Dropped() > 0) {
        captureDropsTold_ = true;
        if (report_)
            report_(platform::Tr("the capture's reader is not keeping up: frames are left out of the capture, "
                                 "each whole, until it takes them again"));
        if (trace_) trace_->Line(now_, '#', "capture's reader not keeping up: frames left out, each whole");
    }
    if (trace_ && !traceDropsTold_ && trace_->Output().Dropped() > 0) {
        traceDropsTold_ = true;
        if (report_ && !trace_->Output().IsStandardError())
            report_(platform::Tr("the trace's reader is not keeping up: lines are left out of the trace, "
                                 "each whole, until it takes them again"));
    }
    if (capture_ && capture_->Failed()) {
        if (report_)
            report_(platform::Tr("the capture stopped: %1; the session goes on without it", {capture_->Problem()}));
        if (trace_) trace_->Line(now_, '#', "capture stopped: " + capture_->Problem());
        capture_.reset();
    }
    if (trace_ && trace_->Failed()) {
        if (report_) report_(platform::Tr("the trace stopped: %1; the session goes on without it", {trace_->Problem()}));
        trace_.reset();
    }
}

}  // namespace tap
