#include "window/qt/StartUp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QGuiApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "platform/Serial.h"
#include "sim/ChildModem.h"

namespace qtface {

StartOptions ParseCommandLine(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demonstrates the basic option of the 3GPP TS 27.010 multiplexer over a modem on a serial port.\n"
        "COM1..COM4 stand for /dev/ttyS0../dev/ttyS3 unless named otherwise."));
    parser.addHelpOption();
    parser.addVersionOption();
    std::array<QCommandLineOption, 4> com = {
        QCommandLineOption(QStringLiteral("com1"), QStringLiteral("Device for COM1 (default /dev/ttyS0)."), QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com2"), QStringLiteral("Device for COM2 (default /dev/ttyS1)."), QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com3"), QStringLiteral("Device for COM3 (default /dev/ttyS2)."), QStringLiteral("path")),
        QCommandLineOption(QStringLiteral("com4"), QStringLiteral("Device for COM4 (default /dev/ttyS3)."), QStringLiteral("path")),
    };
    for (const auto& o : com) parser.addOption(o);
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Start the simulated modem and put it on COM1."));
    const QCommandLineOption simOption(
        QStringLiteral("sim-option"),
        QStringLiteral("Pass an option to the simulated modem, e.g. --sim-option=--baud=19200 (repeatable)."),
        QStringLiteral("option"));
    parser.addOption(simulate);
    parser.addOption(simOption);
    const auto help = [](std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); };
    const QCommandLineOption capture(QStringLiteral("capture"), help(tap::kCaptureHelp), QStringLiteral("file"));
    const QCommandLineOption trace(QStringLiteral("trace"), help(tap::kTraceHelp), QStringLiteral("file"));
    parser.addOption(capture);
    parser.addOption(trace);
    parser.process(app);  // --help, --version and unknown options end here

    StartOptions options;
    for (std::size_t i = 0; i < com.size(); ++i) options.comDevices[i] = parser.value(com[i]);
    options.simulate = parser.isSet(simulate);
    options.simulatorOptions = parser.values(simOption);
    options.tap.capture = parser.value(capture).toStdString();
    options.tap.trace = parser.value(trace).toStdString();
    if ((parser.isSet(capture) && options.tap.capture.empty()) || (parser.isSet(trace) && options.tap.trace.empty())) {
        fprintf(stderr, "%s: --capture and --trace need a file name, or - for a standard stream\n",
                qPrintable(app.applicationName()));
        ::exit(2);
    }
    if (!options.simulatorOptions.isEmpty() && !options.simulate) {
        fprintf(stderr, "%s: --sim-option needs --simulate\n", qPrintable(app.applicationName()));
        ::exit(2);
    }
    // The program reads the simulated modem's standard output for its device.
    for (qsizetype i = 0; i < options.simulatorOptions.size(); ++i) {
        const QString& o = options.simulatorOptions[i];
        if (o == QStringLiteral("--capture=-") ||
            (o == QStringLiteral("--capture") && i + 1 < options.simulatorOptions.size() &&
             options.simulatorOptions[i + 1] == QStringLiteral("-"))) {
            fprintf(stderr, "%s: the simulated modem cannot capture to standard output under --simulate; name a file\n",
                    qPrintable(app.applicationName()));
            ::exit(2);
        }
    }
    if (options.simulate && !options.comDevices[0].isEmpty()) {
        fprintf(stderr, "%s: --simulate puts the simulated modem on COM1; leave out --com1\n",
                qPrintable(app.applicationName()));
        ::exit(2);
    }
    return options;
}

void MapComDevices(const StartOptions& options) {
    for (std::size_t i = 0; i < options.comDevices.size(); ++i)
        if (!options.comDevices[i].isEmpty())
            platform::SetComDevice(static_cast<int>(i) + 1, options.comDevices[i].toStdString());
}

SimulatedModem::~SimulatedModem() {
    if (!process_) return;
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

QString SimulatedModem::Start(const QStringList& options, QString* error) {
    const QString program = QString::fromStdString(sim::FindModemSimulator());
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef __linux__
    // The destructor ends it on a normal exit; this ends it when the program
    // is killed or loses its display and has no chance to.
    process_->setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::raise(SIGTERM);  // the program died before the line above
    });
#endif
    process_->start(program, options);
    if (!process_->waitForStarted(5000)) {
        *error = QStringLiteral("The simulated modem %1 did not start: %2").arg(program, process_->errorString());
        process_.reset();
        return {};
    }
    // Its first line names the device to open.
    while (!process_->canReadLine()) {
        if (!process_->waitForReadyRead(5000)) {
            *error = QStringLiteral("The simulated modem named no device.");
            return {};
        }
    }
    return QString::fromLocal8Bit(process_->readLine()).trimmed();
}

QIcon ProgramIcon() {
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons/hicolor"), {QStringLiteral("cmux-demo.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext()) icon.addFile(sizes.next());
    return icon;
}

void PresentToDesktop(QGuiApplication& app) {
    app.setWindowIcon(ProgramIcon());
    // The installed menu entry is cmux-demo.desktop; Wayland matches windows
    // to it by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("cmux-demo"));
}

}  // namespace qtface
