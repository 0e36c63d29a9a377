// The real window, offscreen, over the simulated modem program on a
// pseudo-terminal, with the modem's log of every octet on the line.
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
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/ReceiveBox.h"

namespace testing_window {

inline QPushButton* Button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
inline QPlainTextEdit* Box(QWidget* w, const char* name) { return w->findChild<QPlainTextEdit*>(name); }
// What a receive box holds: the text, whether or not it is on the screen yet.
inline QString Received(QWidget* w, const char* name) {
    return w->findChild<qtface::ReceiveBox*>(name)->toPlainText();
}

// Answers the next modal box that opens with OK and keeps its text; the
// timer starts before the click that opens it.
class BoxAnswerer : public QObject {
public:
    QString text, informative;
    int answered = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    void Arm() {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                informative = box->informativeText();
                icon = box->icon();
                ++answered;
                box->accept();
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }
};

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
