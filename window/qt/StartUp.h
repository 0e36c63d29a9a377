// What the program's start asks of the toolkit beyond the window: its own
// command-line options, its icon and its place on the desktop. The program's
// command line is window/StartOptions.
#pragma once

#include <QIcon>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/tap/LineRecorder.h"
#include "platform/linux/ModemManagerKeeper.h"

class QGuiApplication;

namespace qtface {

// The client of ModemManager, installed as the serial layer's port keeper
// while this lives unless the command line said --leave-modem-manager (ask
// false). What ModemManager is asked and answers goes to standard error as
// "<program>: ..." and, when there is a trace, into it. Made after the
// session's tap and gone after the window, which closes its port first.
class ModemManagerAtStart {
public:
    ModemManagerAtStart(bool ask, tap::LineRecorder* trace, std::string program);
    ~ModemManagerAtStart();
    ModemManagerAtStart(const ModemManagerAtStart&) = delete;
    ModemManagerAtStart& operator=(const ModemManagerAtStart&) = delete;

private:
    std::unique_ptr<platform::ModemManagerKeeper> keeper_;
};

// An option the toolkit takes out of the command line as it starts.
struct ToolkitOption {
    std::string_view name;   // as the toolkit reads it, with one dash
    std::string_view value;  // empty: a flag
    const char* help;        // empty: not listed
};
std::span<const ToolkitOption> ToolkitOptions();

// The arguments after the program's name without the options the toolkit
// takes out when it starts, so that the command line can be answered before
// the toolkit starts (which, without a display, aborts the program).
std::vector<std::string> WithoutToolkitOptions(int argc, char* argv[]);
// The toolkit's options, for --help-all.
std::string ToolkitHelp();

// The program's icon in the sizes embedded at build time (empty when the
// build had no renderer).
QIcon ProgramIcon();

// Tells the desktop which menu entry the windows belong to (before the first
// window is shown: Wayland takes it when a window is made), and gives them
// the program's icon. The icon may come after the window is shown, which
// then appears sooner (decoding the icon and handing it to the display takes
// a few milliseconds); the window takes it up at once.
void NameToDesktop();
void GiveIcon(QGuiApplication& app);

}  // namespace qtface
