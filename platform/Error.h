// The run-time library's general error: a message and a numeric help-context
// code. The driver raises it (codes 101-104); the window's one dispatch point
// shows its message in an error box and lets the program go on.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    Exception(const std::string& message, int helpContext) : std::runtime_error(message), helpContext_(helpContext) {}

    std::string Message() const { return what(); }
    int HelpContext() const noexcept { return helpContext_; }

private:
    int helpContext_;
};

}  // namespace platform
