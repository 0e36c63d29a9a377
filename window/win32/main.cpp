// cmux-demo.exe: the window on plain Win32.

#include <string>
#include <vector>

#include "platform/win32/Win32Ui.h"
#include "window/win32/CommandLine.h"
#include "window/win32/Win32Form.h"

int main(int argc, char* argv[]) {
    const win32face::CommandLine line = win32face::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
        case win32face::CommandLine::Action::Help: win32face::Tell(win32face::HelpText(), false); return 0;
        case win32face::CommandLine::Action::Version: win32face::Tell(win32face::VersionText(), false); return 0;
        case win32face::CommandLine::Action::Error:
            win32face::Tell("cmux-demo: " + line.error + "\n\n" + win32face::HelpText(), true);
            return 2;
        case win32face::CommandLine::Action::Run: break;
    }
    win32face::MapComDevices(line);

    platform::win32::Win32Services services;
    win32face::TForm1Window window;
    window.Show(SW_SHOWNORMAL);
    return platform::win32::RunMessageLoop();
}
