// The window's controls as a test finds and answers them.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "window/qt/ReceiveBox.h"

namespace testing_window {

inline QPushButton* Button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
inline QPlainTextEdit* Box(QWidget* w, const char* name) { return w->findChild<QPlainTextEdit*>(name); }
// What a receive box holds: the text, whether or not it is on the screen yet.
inline QString Received(QWidget* w, const char* name) { return w->findChild<qtface::ReceiveBox*>(name)->toPlainText(); }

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

}  // namespace testing_window
