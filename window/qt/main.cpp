#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ChildModem.h"
#include "window/StartOptions.h"
#include "window/SessionTap.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/StartUp.h"

namespace {

constexpr const char* kProgram = "cmux-demo";

// What QApplication takes out of the command line before the program sees it.
constexpr const char* kToolkitOptions =
    "\n"
    "Options the Qt toolkit takes:\n"
    "  -platform <name[:options]>    QPA plugin, e.g. xcb, wayland or offscreen.\n"
    "  -platformpluginpath <path>    Path to the platform plugins.\n"
    "  -platformtheme <theme>        Platform theme.\n"
    "  -plugin <plugin>              Additional plugins to load, can be given more than once.\n"
    "  -qwindowgeometry <geometry>   Geometry of the first window.\n"
    "  -qwindowicon <icon>           Default window icon.\n"
    "  -qwindowtitle <title>         Title of the first window.\n"
    "  -reverse                      Right-to-left layout.\n"
    "  -session <session>            Session to restore.\n"
    "  -display <display>            X11 display to use (xcb only).\n"
    "  -name <name>                  Application name (xcb only).\n"
    "  -style <style>                Widget style, e.g. fusion.\n"
    "  -stylesheet <file>            Style sheet to apply.\n";

std::vector<std::string> Arguments(int argc, char* argv[]) { return std::vector<std::string>(argv + 1, argv + argc); }

// Prints the help, the version or a mistake and gives the exit status; -1
// when the program is to start.
int Answer(const MainUnit::StartCommand& command) {
    using Action = MainUnit::StartCommand::Action;
    switch (command.action) {
        case Action::Run: return -1;
        case Action::Help:
            std::fputs(MainUnit::StartHelp(kProgram).c_str(), stdout);
            if (command.helpAll) std::fputs(kToolkitOptions, stdout);
            return 0;
        case Action::Version: std::printf("%s %s\n", kProgram, CMUX_VERSION); return 0;
        case Action::Fail: std::fprintf(stderr, "%s: %s\n", kProgram, command.error.c_str()); return command.status;
    }
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help, --version and mistakes are answered before the toolkit starts,
    // so on a terminal without a display too, and before anything is opened.
    // An argument unknown here may be the toolkit's own: that waits until
    // the toolkit has taken its options out.
    if (const MainUnit::StartCommand first = MainUnit::ParseStartOptions(Arguments(argc, argv));
        !first.unknownArgument)
        if (const int status = Answer(first); status >= 0) return status;

    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(CMUX_VERSION));
    qtface::NameToDesktop();
    const MainUnit::StartCommand command = MainUnit::ParseStartOptions(Arguments(argc, argv));
    if (const int status = Answer(command); status >= 0) return status;
    MainUnit::StartOptions options = command.options;

    std::unique_ptr<sim::ChildModem> simulator;
    if (options.simulate) {
        try {
            simulator = std::make_unique<sim::ChildModem>(sim::FindModemSimulator(), options.simulatorOptions);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: the simulated modem did not start: %s\n", kProgram, e.what());
            return 1;
        }
        options.comDevices[0] = simulator->DevicePath();
    }
    MainUnit::MapComDevices(options);
    MainUnit::ApplyLinkOptions(options);

    // Before the window, so that the trace begins with the session.
    MainUnit::SessionTap seeingTheLine(options.tap, "cmux-demo");
    qtface::QtServices services;
    qtface::TForm1Widget window(nullptr, options.scrollback);
    window.show();
    qtface::GiveIcon(app);
    return app.exec();
}
