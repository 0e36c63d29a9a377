// What --capture and --trace switch on in the program: the line tap under
// the link, and the operator's part of the trace (buttons, keys, boxes).
// The start-up makes one of these from the command line and keeps it for the
// whole run; without the options it does nothing and costs nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "link/tap/ProgramTap.h"
#include "window/OperatorWitness.h"

namespace MainUnit {

// Tells a recorder's trace what the operator did, one line each.
class OperatorTrace final : public IOperatorWitness {
public:
    explicit OperatorTrace(tap::LineRecorder& recorder) : recorder_(recorder) {}
    void Clicked(Component c) override;
    void Typed(Component c, char key) override;
    void Pasted(Component c, const std::string& octets) override;
    void CloseAsked() override;
    void MessageShown(std::string_view text, std::string_view detail) override;
    void ErrorShown(std::string_view message) override;

private:
    tap::LineRecorder& recorder_;
};

class SessionTap {
public:
    // Problems with the files are reported through report, by default on
    // standard error as "<program>: ..."; the program runs on without what
    // failed.
    SessionTap(const tap::TapOptions& options, std::string_view program, tap::LineRecorder::Report report = {});
    ~SessionTap();
    SessionTap(const SessionTap&) = delete;
    SessionTap& operator=(const SessionTap&) = delete;

    tap::LineRecorder* Recorder() const { return line_.Recorder(); }

private:
    tap::ProgramTap line_;
    std::unique_ptr<OperatorTrace> operator_;
};

}  // namespace MainUnit
