#include <QApplication>
#include <cstdio>
#include <string_view>

#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/SessionTap.h"
#include "window/qt/StartUp.h"

namespace {

void NameTheApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("cmux-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CMUX_VERSION));
}

// --help and --version answer on a terminal without a display too.
void AnswerHelpWithoutDisplay(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help" || a == "-v" || a == "--version" || a == "--help-all") {
            QCoreApplication app(argc, argv);
            NameTheApplication();
            qtface::ParseCommandLine(app);  // prints and exits
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    AnswerHelpWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    NameTheApplication();
    qtface::PresentToDesktop(app);

    const qtface::StartOptions options = qtface::ParseCommandLine(app);
    qtface::MapComDevices(options);
    qtface::SimulatedModem simulator;
    if (options.simulate) {
        QString error;
        const QString device = simulator.Start(options.simulatorOptions, &error);
        if (device.isEmpty()) {
            std::fprintf(stderr, "cmux-demo: %s\n", qPrintable(error));
            return 1;
        }
        qtface::StartOptions mapped = options;
        mapped.comDevices[0] = device;
        qtface::MapComDevices(mapped);
    }

    // Before the window, so that the trace begins with the session.
    MainUnit::SessionTap seeingTheLine(options.tap, "cmux-demo");
    qtface::QtServices services;
    qtface::TForm1Widget window;
    window.show();
    return app.exec();
}
