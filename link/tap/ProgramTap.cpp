/*
 * Opens the capture and the trace asked for, hands whichever opened to one recorder, and keeps it
 * observing the serial line while a ProgramTap lives. A failed open is reported and costs only
 * that output. With neither open there is no recorder and no observer is set.
 */
#include "link/tap/ProgramTap.h"

#include <cstdio>

namespace tap {

std::unique_ptr<LineRecorder> StartRecorder(const TapOptions& options, std::string_view program,
                                            const LineRecorder::Report& report) {
    const auto start = LineRecorder::Clock::now();
    std::unique_ptr<PcapWriter> capture;
    std::unique_ptr<TraceWriter> trace;
    if (!options.capture.empty()) {
        capture = std::make_unique<PcapWriter>();
        if (!capture->Open(options.capture)) {
            if (report) report(platform::Tr("no capture: %1; the session goes on without it", {capture->Problem()}));
            capture.reset();
        }
    }
    // The 2 is the descriptor a trace path of "-" means, so a capture file that standard error is
    // also redirected into is caught too.
    if (!options.trace.empty() && capture && capture->Output().IsFileOf(options.trace, 2)) {
        // Checked before opening: the trace's open would cut the capture short.
        if (report) report(platform::Tr("no trace: it would go into the capture's file; the session goes on without it"));
    } else if (!options.trace.empty()) {
        trace = std::make_unique<TraceWriter>();
        if (!trace->Open(options.trace, program, start)) {
            if (report) report(platform::Tr("no trace: %1; the session goes on without it", {trace->Problem()}));
            trace.reset();
        }
    }
    if (!capture && !trace) return nullptr;
    return std::make_unique<LineRecorder>(std::move(capture), std::move(trace), report);
}

ProgramTap::ProgramTap(const TapOptions& options, std::string_view program, LineRecorder::Report report) {
    if (!report) {
        // The name is copied because program is only a view, which the report handed to the
        // recorder may outlast.
        report = [name = std::string(program)](const std::string& sentence) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), sentence.c_str());
        };
    }
    recorder_ = StartRecorder(options, program, report);
    if (recorder_) platform::SetLineObserver(recorder_.get());
}

ProgramTap::~ProgramTap() {
    if (!recorder_) return;
    // Comes before Finish and the recorder's destruction, as the observer was set as a bare
    // pointer.
    platform::SetLineObserver(nullptr);
    recorder_->Finish();
}

}  // namespace tap
