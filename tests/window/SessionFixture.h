// The real window, offscreen, over the simulated modem program on a
// pseudo-terminal, with the modem's log of every octet on the line: for the
// drills whose modem must be a process of its own (stopped with SIGSTOP,
// ended, streaming by its own clock); they bring their virtual time. The
// window's other tests use WindowSession (WindowSession.h).
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "platform/Serial.h"
#include "sim/ChildModem.h"
#include "tests/window/WindowControls.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/ReceiveBox.h"

namespace testing_window {

class Session {
public:
    explicit Session(std::vector<std::string> simArgs = {}) {
        logPath_ = dir_.filePath(QStringLiteral("line.log")).toStdString();
        simArgs.push_back("--log");
        simArgs.push_back(logPath_);
        modem_ = std::make_unique<sim::ChildModem>(CMUX_MODEM_SIM, simArgs);
        platform::SetComDevice(1, modem_->DevicePath());
        services_ = std::make_unique<qtface::QtServices>();
        window_ = std::make_unique<qtface::TForm1Widget>();
        window_->show();
    }
    ~Session() {
        window_.reset();
        services_.reset();
    }

    qtface::TForm1Widget& Window() { return *window_; }
    sim::ChildModem& Modem() { return *modem_; }

    // Every octet the program wrote (">") or the modem sent ("<"), in order,
    // as "F9 07 FF ...".
    QString Line(char direction) const {
        QFile f(QString::fromStdString(logPath_));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList parts;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QList<QByteArray> fields = raw.split(' ');
            if (fields.size() >= 3 && fields[1].size() == 1 && fields[1][0] == direction)
                parts << QString::fromLatin1(raw.mid(fields[0].size() + 3));
        }
        return parts.join(QLatin1Char(' '));
    }

    void Click(const char* button) { QTest::mouseClick(Button(window_.get(), button), Qt::LeftButton); }

private:
    QTemporaryDir dir_;
    std::string logPath_;
    std::unique_ptr<sim::ChildModem> modem_;
    std::unique_ptr<qtface::QtServices> services_;
    std::unique_ptr<qtface::TForm1Widget> window_;
};

}  // namespace testing_window
