#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ExitStatus.h"
#include "platform/Messages.h"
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
    return platform::kExitUsage;
}

// Qt ends the program with an abort when it finds no display, after several
// lines of its own. While the application starts, its messages wait here;
// a fatal one is told as one line of ours and ends the program with a status
// of its own. Once it has started, they go where Qt would have put them.
QtMessageHandler g_qtHandler = nullptr;
std::vector<std::pair<QtMsgType, QString>> g_waiting;

void HoldWhileStarting(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        g_waiting.emplace_back(type, text);
        return;
    }
    const std::string line =
        platform::Tr("cannot open the window: no display (DISPLAY is \"%1\"); start it in a desktop session, or "
                     "with xvfb-run for a virtual one",
                     {std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""});
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    std::fflush(stderr);
    std::_Exit(platform::kExitNoDisplay);
}

void StartedSoTellAsQtWould() {
    qInstallMessageHandler(g_qtHandler);
    for (const auto& [type, text] : g_waiting) qt_message_output(type, QMessageLogContext(), text);
    g_waiting.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    // The system's own words (strerror) in the user's language and its
    // characters; the rest of the locale as Qt sets it later.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    // Before anything opens: a closed standard stream would otherwise be
    // taken by the display connection, and a capture to "-" written into it.
    platform::MendStandardStreams();
    // --help, --version and mistakes are answered before the toolkit starts,
    // so on a terminal without a display too, and before anything is opened.
    const MainUnit::StartCommand command = MainUnit::ParseStartOptions(qtface::WithoutToolkitOptions(argc, argv));
    if (const int status = Answer(command); status >= 0) return status;

    g_qtHandler = qInstallMessageHandler(HoldWhileStarting);
    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    StartedSoTellAsQtWould();
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(CMUX_VERSION));
    qtface::NameToDesktop();
    MainUnit::StartOptions options = command.options;

    std::unique_ptr<sim::ChildModem> simulator;
    if (options.simulate) {
        try {
            simulator = std::make_unique<sim::ChildModem>(sim::FindModemSimulator(), options.simulatorOptions);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", kProgram,
                         platform::Tr("the simulated modem did not start: %1", {e.what()}).c_str());
            return platform::kExitCannotRun;
        }
        options.comDevices[0] = simulator->DevicePath();
    }
    MainUnit::MapComDevices(options);
    MainUnit::ApplyLinkOptions(options);

    // Before the window, so that the trace begins with the session.
    MainUnit::SessionTap seeingTheLine(options.tap, "cmux-demo");
    // Asked on the system bus only when a port is opened, and only when
    // ModemManager is there.
    qtface::ModemManagerAtStart modemManager(options.askModemManager, seeingTheLine.Recorder(), kProgram);
    qtface::QtServices services;
    qtface::TForm1Widget window(nullptr, options.scrollback);
    window.show();
    qtface::GiveIcon(app);
    return app.exec();
}
