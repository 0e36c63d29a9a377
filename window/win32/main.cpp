// cmux-demo.exe: the window on plain Win32.

#include <string>
#include <vector>

#include "platform/ExitStatus.h"
#include "platform/Messages.h"
#include "platform/win32/Win32Ui.h"
#include "window/SessionTap.h"
#include "window/StartOptions.h"
#include "window/win32/StartUp.h"
#include "window/win32/Win32Form.h"

// Turns the command line into one action: help, version, the port list and a parse failure each go
// out through Tell and end the program before a window exists. A run applies the port and link
// options, then builds the tap, the services and the window in that order, and the message loop's
// result becomes the exit status.
int main(int argc, char* argv[]) {
    using Action = MainUnit::StartCommand::Action;
    const MainUnit::StartCommand command = MainUnit::ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
        case Action::Help:
            win32face::Tell(MainUnit::StartHelp("cmux-demo.exe"), false,
                            MainUnit::StartHelp("cmux-demo.exe", platform::HelpLayout::Box));
            return 0;
        case Action::Version: win32face::Tell("cmux-demo " CMUX_VERSION "\n", false); return 0;
        case Action::ListPorts: win32face::Tell(MainUnit::ListPorts(command.options), false); return 0;
        case Action::Fail: win32face::Tell("cmux-demo: " + command.error + "\n", true); return command.status;
        case Action::Run: break;
    }
    // Reached by Run alone, so a command line parsed as Help or Version gets its answer and status
    // 0 even with simulate set.
    if (command.options.simulate) {
        win32face::Tell("cmux-demo: " +
                            platform::Tr("--simulate is an option of the Linux program: the simulated modem needs a "
                                         "pseudo-terminal.") +
                            "\n",
                        true);
        return platform::kExitBadValue;
    }
    MainUnit::MapComDevices(command.options);
    MainUnit::ApplyLinkOptions(command.options);
    // A program without a console has nowhere to say that a capture or trace
    // cannot be written but the way it says everything else.
    MainUnit::SessionTap seeingTheLine(command.options.tap, "cmux-demo", [](const std::string& sentence) {
        win32face::Tell("cmux-demo: " + sentence + "\n", true);
    });

    // Locals are destroyed in reverse order: the window goes first, while the services and the tap
    // still exist. Moving this below the window would reverse that.
    platform::win32::Win32Services services;
    win32face::TForm1Window window(command.options.scrollback);
    window.Show(SW_SHOWNORMAL);
    return platform::win32::RunMessageLoop();
}
