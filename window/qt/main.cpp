#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StandardStreams.h"
#include "sim/ChildModem.h"
#include "window/StartOptions.h"
#include "window/SessionTap.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/StartUp.h"

namespace {

constexpr const char* kProgram = "cmux-demo";

// Prints the help, the version or a mistake and gives the exit status; -1
// when the program is to start.
int Answer(const MainUnit::StartCommand& command) {
    using Action = MainUnit::StartCommand::Action;
    switch (command.action) {
        case Action::Run: return -1;
        case Action::Help:
            std::fputs(MainUnit::StartHelp(kProgram).c_str(), stdout);
            if (command.helpAll) std::fputs(qtface::ToolkitHelp().c_str(), stdout);
            return 0;
        case Action::Version: std::printf("%s %s\n", kProgram, CMUX_VERSION); return 0;
        case Action::ListPorts: std::fputs(MainUnit::ListPorts(command.options).c_str(), stdout); return 0;
        case Action::Fail: std::fprintf(stderr, "%s: %s\n", kProgram, command.error.c_str()); return command.status;
    }
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens: a closed standard stream would otherwise be
    // taken by the display connection, and a capture to "-" written into it.
    platform::MendStandardStreams();
    // --help, --version and mistakes are answered before the toolkit starts,
    // so on a terminal without a display too, and before anything is opened.
    const MainUnit::StartCommand command = MainUnit::ParseStartOptions(qtface::WithoutToolkitOptions(argc, argv));
    if (const int status = Answer(command); status >= 0) return status;

    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(CMUX_VERSION));
    qtface::NameToDesktop();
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
