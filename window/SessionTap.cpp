/*
 * Turns operator events and shown boxes into one-line notes in a recorder's trace. OperatorTrace
 * builds each line from quoted window texts or quoted octets and passes it to the recorder.
 * SessionTap owns the line tap and, when that tap is tracing, registers an OperatorTrace as the
 * one global witness until it is destroyed.
 */
#include "window/SessionTap.h"

#include <utility>

#include "link/tap/Text.h"

namespace MainUnit {

namespace {

// Window texts are UTF-8 already; only quotes and line breaks need care.
std::string QuotedUtf8(std::string_view text) {
    // A line break becomes backslash and n, so a box text of several lines stays one trace line.
    std::string s = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') s.push_back('\\');
        if (ch == '\n') {
            s += "\\n";
            continue;
        }
        s.push_back(ch);
    }
    return s + "\"";
}

std::string Named(Component c) {
    const LayoutEntry& e = EntryOf(c);
    std::string s(e.name);
    if (!e.text.empty()) {
        s += ' ';
        s += QuotedUtf8(e.text);
    }
    return s;
}

std::string Octets(const std::string& octets) {
    return tap::Quoted(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size());
}

}  // namespace

void OperatorTrace::Clicked(Component c) { recorder_.Note("click " + Named(c)); }

void OperatorTrace::Typed(Component c, char key) {
    recorder_.Note("key " + Named(c) + " " + Octets(std::string(1, key)));
}

void OperatorTrace::Pasted(Component c, const std::string& octets) {
    recorder_.Note("paste " + Named(c) + " " + std::to_string(octets.size()) + " octets " + Octets(octets));
}

void OperatorTrace::CloseAsked() { recorder_.Note("close the window"); }

void OperatorTrace::MessageShown(std::string_view text, std::string_view detail) {
    std::string s = "message box " + QuotedUtf8(text);
    if (!detail.empty()) s += " detail " + QuotedUtf8(detail);
    recorder_.Note(s);
}

void OperatorTrace::ErrorShown(std::string_view message) { recorder_.Note("error box " + QuotedUtf8(message)); }

SessionTap::SessionTap(const tap::TapOptions& options, std::string_view program, tap::LineRecorder::Report report)
    : line_(options, program, std::move(report)) {
    // With no recorder, or one that is not tracing, no witness is set and events go untold.
    if (line_.Recorder() && line_.Recorder()->Tracing()) {
        operator_ = std::make_unique<OperatorTrace>(*line_.Recorder());
        SetOperatorWitness(operator_.get());
    }
}

// The witness is unset before the members go; operator_ then goes before line_, whose recorder it
// refers to.
SessionTap::~SessionTap() {
    if (operator_) SetOperatorWitness(nullptr);
}

}  // namespace MainUnit
