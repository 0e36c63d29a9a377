// The program's start: its command line, the simulated modem it may start,
// and the window.
#pragma once

#include <QIcon>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

#include "link/tap/ProgramTap.h"

class QCoreApplication;
class QGuiApplication;

namespace qtface {

struct StartOptions {
    std::array<QString, 4> comDevices;  // empty: the default device
    bool simulate = false;
    QStringList simulatorOptions;
    tap::TapOptions tap;  // --capture, --trace
};

// Parses the command line; --help and --version print and exit as usual,
// bad options print the reason and exit with 2.
StartOptions ParseCommandLine(QCoreApplication& app);

// The simulated modem as a child process: started from beside the program,
// its device mapped to COM1, ended when this object goes.
class SimulatedModem {
public:
    SimulatedModem() = default;
    ~SimulatedModem();
    // The device path, or an error text in *error.
    QString Start(const QStringList& options, QString* error);

private:
    std::unique_ptr<QProcess> process_;
};

// Names the devices COM1..COM4 stand for.
void MapComDevices(const StartOptions& options);

// The program's icon in every size rendered at build time (empty when the
// build had no renderer).
QIcon ProgramIcon();

// Gives the windows the program's icon and tells the desktop which menu
// entry they belong to.
void PresentToDesktop(QGuiApplication& app);

}  // namespace qtface
