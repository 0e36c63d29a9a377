// The Windows program's command line: which device each of the window's COM
// ports stands for, --help and --version.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace win32face {

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::array<std::string, 4> comDevices;  // empty: the port of the same name
    std::string error;                      // for Action::Error
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string HelpText();
std::string VersionText();

// Shows text the way a Windows user expects from a program without a
// console: on the output it was given (a console it was started from, or a
// redirection), otherwise in a message box.
void Tell(const std::string& utf8, bool isError);

// Names the devices COM1..COM4 stand for.
void MapComDevices(const CommandLine& line);

}  // namespace win32face
