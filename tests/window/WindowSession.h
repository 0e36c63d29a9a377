// The real window, offscreen, over the simulated modem (the simulator's
// responder, with the simulator's options, on a thread of the test) on a
// pseudo-terminal, in virtual time: every octet on the line is kept, and time
// passes only in the program's pauses and whenever the window is idle (then
// up to the next tick due).
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "platform/Serial.h"
#include "tests/window/PluggedModem.h"
#include "tests/window/WindowControls.h"
#include "tests/window/VirtualTime.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/ReceiveBox.h"

namespace testing_window {

// Virtual time for the real window: the program's pauses let it paint while
// the line settles, and whenever the event loop runs with no handler of the
// window's running, time moves on to the next tick due.
class WindowTime {
public:
    explicit WindowTime(qtface::TForm1Widget*& window) : window_(window) {
        time_.DriveTimers();
        time_.WhileSettling([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
        idle_.setInterval(1);
        QObject::connect(&idle_, &QTimer::timeout, [this] {
            if (stepping_) return;
            // A few ticks a look, so that a test waiting for many (a long
            // stream) need not wait for the event loop between each.
            QElapsedTimer look;
            look.start();
            stepping_ = true;
            while (!time_.Pausing() && window_ && !window_->Form().Busy() && look.elapsed() < 50)
                if (!time_.StepToNextTimer()) break;
            stepping_ = false;
        });
        idle_.start();
    }
    VirtualTime& Time() { return time_; }

private:
    VirtualTime time_{LineSettles(PluggedModem::CurrentSide)};
    qtface::TForm1Widget*& window_;
    QTimer idle_;
    bool stepping_ = false;
};

// Octets as "F9 07 FF ..." text.
inline QString Hex(const std::string& octets) {
    QStringList parts;
    for (unsigned char c : octets) parts << QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

class WindowSession {
public:
    explicit WindowSession(std::vector<std::string> simArgs = {}) {
        services_ = std::make_unique<qtface::QtServices>();
        time_ = std::make_unique<WindowTime>(shown_);
        modem_ = std::make_unique<PluggedModem>(simArgs);  // on the virtual clock from its start
        window_ = std::make_unique<qtface::TForm1Widget>();
        shown_ = window_.get();
        window_->show();
    }
    ~WindowSession() {
        shown_ = nullptr;
        window_.reset();
        modem_.reset();
        time_.reset();
        services_.reset();
    }

    qtface::TForm1Widget& Window() { return *window_; }
    PluggedModem& Modem() { return *modem_; }
    VirtualTime& Time() { return time_->Time(); }

    // Every octet the program wrote (">") or the modem sent ("<"), in order,
    // as "F9 07 FF ...".
    QString Line(char direction) const { return Hex(direction == '>' ? modem_->Received() : modem_->Sent()); }

    void Click(const char* button) { QTest::mouseClick(Button(window_.get(), button), Qt::LeftButton); }

private:
    std::unique_ptr<qtface::QtServices> services_;
    std::unique_ptr<WindowTime> time_;
    std::unique_ptr<PluggedModem> modem_;
    qtface::TForm1Widget* shown_ = nullptr;
    std::unique_ptr<qtface::TForm1Widget> window_;
};

}  // namespace testing_window
