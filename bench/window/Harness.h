// The real window, offscreen, driven as an operator would drive it, with
// clocks on what reaches its receive boxes, and the figures' small helpers.
// Shared by the window benchmarks (one file a scenario in bench/window/).
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "window/StartOptions.h"
#include "window/qt/Boxes.h"
#include "window/qt/FormWidget.h"

namespace bench {

// A duration or size from the environment, or the default.
inline double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::strtod(v, nullptr);
    return d > 0 ? d : fallback;
}

inline void SetCounter(benchmark::State& state, const char* name, double v) { state.counters[name] = v; }

// CLOCK_MONOTONIC in seconds: the simulated modem's log counts on the same
// clock (from its own start), so the two can be lined up.
inline double Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Lets the event loop run for a while, as the idle program would.
inline void RunFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p / 100.0 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Notes the gaps between firings of a 5 ms timer while started: how long
// the event loop was kept from everything else.
class LoopWatch {
public:
    explicit LoopWatch(std::vector<double>& gaps) : gaps_(gaps) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double t = Now();
            if (last_ > 0) gaps_.push_back(t - last_);
            last_ = t;
        });
    }
    void Start() { timer_.start(); }
    void Stop() { timer_.stop(); }

private:
    std::vector<double>& gaps_;
    QTimer timer_;
    double last_ = 0;
};

// The window with a clock on its receive boxes: every frame's data handed to
// a box is noted with the moment it is in the box.
class ObservedWindow : public qtface::TForm1Widget {
public:
    struct Arrival {
        double at;
        int dlci;
        std::string octets;
    };
    std::vector<Arrival> arrivals;
    bool recording = false;

    // The stream benchmarks count every line the modem sent in the boxes,
    // so by default they keep as much as the program may be told to keep.
    explicit ObservedWindow(std::size_t scrollback = MainUnit::kMaxScrollback)
        : qtface::TForm1Widget(nullptr, scrollback) {}

    void AppendReceived(MainUnit::Component c, const std::string& octets) override {
        qtface::TForm1Widget::AppendReceived(c, octets);
        if (recording) arrivals.push_back({Now(), c == MainUnit::Component::Pri1 ? 1 : 2, octets});
    }
};

// Answers every modal box with OK and keeps its text: a box would otherwise
// hold the run up for good. It watches for boxes being shown rather than
// polling for them on a timer, so that it adds no wake-ups of its own to the
// CPU the program is measured at.
class BoxAnswerer : public QObject {
public:
    QStringList texts;
    BoxAnswerer() { QCoreApplication::instance()->installEventFilter(this); }
    ~BoxAnswerer() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                QPointer<QMessageBox> shown(box);
                QTimer::singleShot(0, this, [this, shown] {
                    if (!shown) return;
                    texts << shown->text();
                    shown->accept();
                });
            }
        return false;
    }
};

inline QString BoxText(QWidget& w, const char* name) {
    auto* box = w.findChild<qtface::ReceiveBox*>(QString::fromLatin1(name));
    return box ? box->toPlainText() : QString();
}

inline void SendKey(QWidget* target, char ch) {
    const QString text(QChar::fromLatin1(ch));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (ch - 'a'), Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (ch - 'a'), Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

inline long RssKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        long v = 0;
        if (key == "VmRSS:" && in >> v) return v;
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// A frame's data of `octets` text octets, numbered, ending in CR LF or not.
inline std::string StreamData(long k, std::size_t octets, bool breaks) {
    std::string data(octets, 'x');
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%08ld ", k % 100000000);
    data.replace(0, static_cast<std::size_t>(n), number);
    if (breaks) data.replace(octets - 2, 2, "\r\n");
    return data;
}

inline void ClickButton(QWidget& w, const char* name) {
    if (auto* b = w.findChild<QPushButton*>(QString::fromLatin1(name))) b->click();
}

// Finds the modem at 115200 bit/s and opens the multiplexer; empty on
// success, else what went wrong.
inline std::string OpenMultiplexer(ObservedWindow& w) {
    if (auto* rate = w.findChild<QComboBox*>(QStringLiteral("BitRate"))) rate->setCurrentIndex(12);
    ClickButton(w, "Find");
    if (w.StatusText() != QStringLiteral("Модем подключен")) return "the modem was not found";
    ClickButton(w, "OpenM");
    if (!w.Form().Timer1->Enabled()) return "the multiplexer did not start";
    return {};
}

}  // namespace bench
