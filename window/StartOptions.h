// The program's command line, free of any toolkit so that every face starts
// the same way. Arguments are taken as the bytes given: a device path goes
// to the system exactly as it was typed, whatever its encoding.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "link/tap/ProgramTap.h"
#include "platform/HelpText.h"
#include "platform/OptionTable.h"
#include "window/BoxText.h"

namespace MainUnit {

struct StartOptions {
    std::array<std::string, 4> comDevices;  // COM1..COM4; empty: the default device
    bool simulate = false;
    std::vector<std::string> simulatorOptions;
    std::size_t scrollback = BoxText::kDefaultMaxLines;  // lines each channel box keeps
    tap::TapOptions tap;                                 // --capture, --trace
    bool answerModemCommands = true;                     // off: --no-control-replies
    bool askModemManager = true;                         // off: --leave-modem-manager
};

inline constexpr std::size_t kMaxScrollback = 1000000;

struct StartCommand {
    enum class Action { Run, Help, Version, ListPorts, Fail };
    Action action = Action::Run;
    StartOptions options;
    std::string error;  // for Fail: what was wrong, without the program's name
    // For Fail, the exit status: platform::kExitUsage or kExitBadValue.
    int status = 0;
    // For Help: --help-all, which lists the toolkit's own options too.
    bool helpAll = false;
};

// Parses the arguments after the program's name (a face's toolkit's own
// options already taken out). A mistake gives Fail with the reason; otherwise
// --version, then --help, wins over a start.
StartCommand ParseStartOptions(const std::vector<std::string>& args);
// The command line's one table, from which it is read and --help printed:
// every option, its help and what it sets in `into`.
std::vector<platform::Option> StartTable(StartCommand& into);
// Names the devices COM1..COM4 stand for, the bytes as given.
void MapComDevices(const StartOptions& options);
// What --list-ports prints: the serial devices found and which COM entry
// each stands for, the devices the command line names holding theirs.
std::string ListPorts(const StartOptions& options);
// Hands the link what the command line says of it.
void ApplyLinkOptions(const StartOptions& options);
// The text --help prints, for a console or for a message box.
std::string StartHelp(std::string_view program, platform::HelpLayout layout = platform::HelpLayout::Console);

}  // namespace MainUnit
