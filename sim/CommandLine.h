// The modem's command interpreter: how a command line is put together from
// single characters, and what each command answers. Used in command mode on
// the bare line and, after the multiplexer has started, on every data channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Collects one command line. A line starts at "AT" (either case); octets
// before it are not part of any line and are dropped, so the frames and the
// probe octet a program sends while looking for a modem cannot spoil the
// next command. LF is ignored, backspace takes back the last character, CR
// ends the line.
class LineAssembler {
public:
    static constexpr std::size_t kMaxLine = 255;

    enum class Took { Dropped, Kept, Line };

    // Kept and Line mean the octet belongs to a command line (a modem with
    // echo on sends it back); Line means line() now holds a whole line,
    // without its CR, until the next call.
    Took Put(std::uint8_t octet);
    const std::string& line() const { return done_; }
    // More than kMaxLine characters came: the line is answered with ERROR.
    bool Overflowed() const { return doneOverflowed_; }
    void Clear();

private:
    std::string buffer_;
    std::string done_;
    bool overflowed_ = false;
    bool doneOverflowed_ = false;
};

enum class DialResult { Ok, Connect, NoCarrier, Busy };
const char* DialResultText(DialResult r);

struct InterpreterSettings {
    DialResult dialResult = DialResult::Ok;
    std::string identification;
};

// What a line asks the modem to do. text is the answer as it goes on the
// line (CR LF around every result); startMux with the maximum frame size N1
// when AT+CMUX was accepted.
struct CommandOutcome {
    std::string text;
    bool startMux = false;
    std::size_t maxFrameInfo = 0;
};

// where: CommandMode accepts +CMUX; a multiplexer channel answers it ERROR.
enum class Where { CommandMode, Channel };

// Executes one line (without "AT" stripped, without CR). echo is the
// interpreter's echo setting, changed by ATE0/ATE1.
CommandOutcome ExecuteLine(const std::string& line, Where where, bool& echo, const InterpreterSettings& settings);

// The answer to AT+CMUX=?.
extern const char* const kCmuxRanges;

}  // namespace sim
