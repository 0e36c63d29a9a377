#include <QApplication>
#include <cstdio>

#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/StartUp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cmux-demo"));
    QApplication::setApplicationVersion(QStringLiteral(CMUX_VERSION));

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

    qtface::QtServices services;
    qtface::TForm1Widget window;
    window.show();
    return app.exec();
}
