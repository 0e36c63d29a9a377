// Fault drills on the real window, offscreen: the modem unplugged inside each
// kind of handler, a silent modem, frames with a wrong check sequence among
// good ones, half a minute of line noise before normal traffic, and a flood
// of operator clicks and keys inside every command. Each drill asks that the
// program lives on, shows the expected box, ends in a phase of the table and
// loses nothing that arrived whole. Time is virtual (tests/window/VirtualTime.h),
// the line settling by what the drill observes of its modem (LineSettle.h):
// the pauses, ticks and clock of half a minute take what the CPU needs.

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "link/SubUnit.h"
#include "platform/LineTap.h"
#include "platform/Ui.h"
#include "sim/Frames.h"
#include "tests/drills/LineSettle.h"
#include "tests/support/FrameReader.h"
#include "tests/support/GoldenFrames.h"
#include "tests/support/ModemThread.h"
#include "tests/window/SessionFixture.h"
#include "tests/window/VirtualTime.h"
#include "tests/window/WindowSession.h"
#include "window/Phases.h"

using MainUnit::Component;
using MainUnit::Phase;
using testing_window::Box;
using testing_window::Button;
using testing_window::Received;
using testing_window::Session;
using testing_window::WindowSession;

namespace {

const QString kReadNotPossible = QStringLiteral("RS232.ReadString: Read not possible !");
const QString kSendNotPossible = QStringLiteral("RS232.SendData: Send not possible !");
const QString kModemNotFound = QStringLiteral("Модем не найден! Попробуйте изменить скорость.");
const QString kMuxOn = QStringLiteral("Мультиплексный режим установлен");

// Answers every modal box that opens, for as long as it lives, and keeps
// what each said.
class AllBoxes : public QObject {
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString text;
    };
    QList<Shown> shown;

    AllBoxes() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.append({box->icon(), box->text()});
                box->accept();
            }
        });
        timer_.start();
    }
    QStringList Texts() const {
        QStringList t;
        for (const Shown& s : shown) t << s.text;
        return t;
    }

private:
    QTimer timer_;
};

// Virtual time for a drill on the real window: the window's timers tick in
// it, and its message loop runs between the steps the drill lets it take.
void RunTheWindowIn(testing_window::VirtualTime& time) {
    time.DriveTimers();
    time.WhileRunning([] { QCoreApplication::processEvents(); });
}

// The drill's time over a session with the modem program: the line
// settles by the modem's log.
struct SessionTime {
    testing_window::LineCounts counts;
    testing_window::VirtualTime time;
    std::unique_ptr<drills::ChildLine> line;

    explicit SessionTime(Session& s) {
        RunTheWindowIn(time);
        Watch(s.Modem().Pid(), s.Modem().DevicePath(), [&s](char d) {
            const QString hex = s.Line(d);
            return hex.isEmpty() ? std::size_t{0} : static_cast<std::size_t>(hex.size() + 1) / 3;
        });
    }
    ~SessionTime() { platform::SetPortKeeper(nullptr); }
    void Watch(pid_t pid, const std::string& device, std::function<std::size_t(char)> logged) {
        line = std::make_unique<drills::ChildLine>(pid, device, std::move(logged), counts);
        platform::SetPortKeeper(line.get());
        time.SettlesBy([this] { return (*line)(); }, [this] { return line->InFlight(); });
    }
};

// The phase the enabled components show; -1 when they match none.
int PhaseShown(qtface::TForm1Widget& w) {
    for (Phase p : {Phase::NoPort, Phase::ModemFound, Phase::MultiplexerOn}) {
        bool all = true;
        for (const auto& row : MainUnit::kPhaseTable) {
            const bool enabled = w.IsEnabled(row.component);
            all = all && enabled == row.enabled[static_cast<std::size_t>(p)];
        }
        if (all) return static_cast<int>(p);
    }
    return -1;
}

// True when another opener could have the device whole: the program let go.
bool Released(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void PostClick(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(at);
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                                   Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                                   Qt::NoModifier));
}

void PostKey(QWidget* w, int key, const QString& text) {
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

QString Hex(const testkit::Octets& octets) { return QString::fromStdString(testkit::Hex(octets)); }

// What the log holds one way, cut by the kit's frame reader.
std::vector<testkit::Piece> Pieces(const QString& hexLine) {
    const testkit::Octets octets = testkit::FromHex(hexLine.toStdString());
    testkit::FrameReader reader;
    for (std::size_t at = 0; at < octets.size(); at += 4096)
        reader.Feed(octets.data() + at, std::min<std::size_t>(4096, octets.size() - at));
    reader.Finish();
    return reader.TakePieces();
}

std::vector<testkit::ReadFrame> Frames(const QString& hexLine) {
    std::vector<testkit::ReadFrame> frames;
    for (testkit::Piece& p : Pieces(hexLine))
        if (p.frame) frames.push_back(std::move(*p.frame));
    return frames;
}

// The octets the program wrote: frames, AT lines (each up to its CR) and
// probe octets, as "F9 07 FF ...".
QStringList Tokens(const QString& hexLine) {
    QStringList tokens;
    for (const testkit::Piece& p : Pieces(hexLine)) {
        if (p.frame) {
            tokens << Hex(p.frame->octets);
            continue;
        }
        testkit::Octets part;
        for (const std::uint8_t o : p.other) {
            part.push_back(o);
            if (o == '\r' || (o == 0 && part.size() == 1)) {
                tokens << Hex(part);
                part.clear();
            }
        }
        if (!part.empty()) tokens << Hex(part);
    }
    return tokens;
}

const QString kCloseDown = Hex(golden::close_down);
const QString kSabm0 = Hex(golden::sabm_dlci0);
const QString kSabm1 = Hex(golden::sabm_dlci1);
const QString kSabm2 = Hex(golden::sabm_dlci2);
const QString kAt = Hex(golden::Text("AT\r"));
const QString kAtCmux = Hex(golden::Text("AT+CMUX=0\r"));

}  // namespace

class WindowDrills : public QObject {
    Q_OBJECT

private slots:
    // ---- The modem unplugged ------------------------------------------------------

    void unplugged_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("FindClick") << "FindClick";
        QTest::newRow("OpenMClick") << "OpenMClick";
        QTest::newRow("receive tick") << "tick";
    }

    // The simulated modem program ends (the line hangs up) at a chosen point
    // of a handler. The error box tells it; the port can be released, a modem
    // found again, and the program ended.
    void unplugged() {
        QFETCH(QString, during);
        Session s({"--stream", "1:2400"});
        auto& w = s.Window();
        AllBoxes boxes;
        SessionTime st(s);
        testing_window::VirtualTime& vt = st.time;
        int pauses = 0;
        int unplugAtPause = -1;
        bool unplugInTick = false;
        bool unplugged = false;
        auto unplug = [&] {
            unplugged = true;
            s.Modem().Stop();
        };
        platform::SetSleepHook([&](std::uint32_t ms) {
            // What the modem answered so far is in before it goes (a
            // hang-up drops what still waits in the line).
            vt.Settle();
            if (++pauses == unplugAtPause) {
                QTRY_VERIFY(drills::WaitingInTheLine(s.Modem().DevicePath()) == 0);
                unplug();
            }
            vt.Pause(ms);
        });
        platform::SetProcessMessagesHook([&] {
            // Inside a read with no command running: a receive tick.
            if (unplugInTick && !unplugged && w.Form().Busy() && pauses == 0) unplug();
            QCoreApplication::processEvents();
        });

        Phase expected = Phase::NoPort;
        QString reported = kReadNotPossible;  // the first call that meets the lost device says so
        std::vector<Component> notReached;    // left as they were before the handler
        if (during == "FindClick") {
            unplugAtPause = 2;  // the first 400 ms pause, behind Connect's
            s.Click("Find");
        } else {
            s.Click("Find");
            QCOMPARE(PhaseShown(w), static_cast<int>(Phase::ModemFound));
            pauses = 0;
            if (during == "OpenMClick") {
                // Behind the second SABM on DLCI 0. The answers that came
                // during the first pause were taken in before the line went
                // and are read: the multiplexer starts, and the hang-up shows
                // at the write of the first channel's SABM, before the
                // handler's last step.
                unplugAtPause = 2;
                reported = kSendNotPossible;
                expected = Phase::MultiplexerOn;
                notReached = {Component::Call, Component::NormalATH};
                s.Click("OpenM");
                QCOMPARE(w.StatusText(), kMuxOn);
            } else {
                s.Click("OpenM");
                QCOMPARE(w.StatusText(), kMuxOn);
                // The stream on DLCI 1 may come ahead of the answer to the
                // SABM on DLCI 2, and OpenMClick then reports the second
                // channel; only the box of the unplugging counts here.
                for (const auto& b : boxes.shown) QCOMPARE(b.text, QStringLiteral("Не могу установить второй канал!"));
                boxes.shown.clear();
                expected = Phase::MultiplexerOn;
                pauses = 0;
                unplugInTick = true;
                // The next tick has the stream's octets to read.
                QTRY_VERIFY_WITH_TIMEOUT(SubUnit::RxQueueCount() > 0, 10000);
                QVERIFY(vt.RunUntil([&] { return boxes.shown.size() == 1; }, std::chrono::seconds(10)));
            }
        }
        QVERIFY(unplugged);
        QTRY_COMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, reported);
        QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
        QVERIFY(!w.Form().Timer1->Enabled());
        // Everything as in the phase the handler was in (as far as it got),
        // except that the port can now be released.
        for (const auto& row : MainUnit::kPhaseTable) {
            if (row.component == Component::Timer1 || row.component == Component::Free) continue;
            const bool reached = std::find(notReached.begin(), notReached.end(), row.component) == notReached.end();
            QCOMPARE(w.IsEnabled(row.component), reached && row.enabled[static_cast<std::size_t>(expected)]);
        }
        QVERIFY(Button(&w, "Free")->isEnabled());
        vt.RunFor(std::chrono::milliseconds(800));  // no further box: the lost port is not polled again
        QCOMPARE(boxes.shown.size(), 1);

        s.Click("Free");
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::NoPort));
        QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));
        QCOMPARE(SubUnit::ModemPort, nullptr);

        // A modem plugged in again is found.
        unplugAtPause = -1;
        unplugInTick = false;
        QTemporaryDir againDir;
        const std::string againLog = againDir.filePath(QStringLiteral("line.log")).toStdString();
        sim::ChildModem again(CMUX_MODEM_SIM, {"--log", againLog});
        st.Watch(again.Pid(), again.DevicePath(), [&](char d) { return drills::LoggedOctets(againLog, d); });
        platform::SetComDevice(1, again.DevicePath());
        s.Click("Find");
        QCOMPARE(w.StatusText(), QStringLiteral("Модем подключен"));
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::ModemFound));
        QCOMPARE(boxes.shown.size(), 1);

        s.Click("Button1");
        QVERIFY(!w.isVisible());
    }

    // ---- A modem that does not answer ---------------------------------------------

    void notAnswering_data() {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("silent") << QStringList{"--silent"};
        QTest::newRow("only at 115200 bit/s") << QStringList{"--baud", "115200"};
    }

    // The in-process modem, with the simulator's options.
    void notAnswering() {
        QFETCH(QStringList, simArgs);
        std::vector<std::string> args;
        for (const QString& a : simArgs) args.push_back(a.toStdString());
        WindowSession s(args);
        auto& w = s.Window();
        AllBoxes boxes;
        s.Click("Find");  // 19200 bit/s, the list's default
        QCOMPARE(boxes.Texts(), QStringList{kModemNotFound});
        QCOMPARE(boxes.shown[0].icon, QMessageBox::NoIcon);
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::NoPort));
        QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));
        QCOMPARE(SubUnit::ModemPort, nullptr);
        QVERIFY(Released(s.Modem().Path()));
        // The modem was asked: probe, close-down, "AT".
        QCOMPARE(Tokens(s.Line('>')), (QStringList{"00", kCloseDown, kAt}));
    }

    // ---- A modem that stops reading -------------------------------------------------

    void modemStopsReading_data() {
        QTest::addColumn<bool>("readsAgainInTime");
        QTest::newRow("for good") << false;
        QTest::newRow("and reads again within the bound") << true;
    }

    // The simulated modem stops (SIGSTOP) mid-session and the operator pastes
    // more than the line holds for a reader that does not read. For good:
    // the write that finds no room gives up at the bound (by the platform's
    // clock, which finds 300 ms gone at each look while the modem is
    // stopped), the error box tells it, and clicks, keys, "Освободить модем"
    // and the close button work once it has. In time: the write that waited
    // goes on, nothing is reported and every frame reaches the modem.
    void modemStopsReading() {
        QFETCH(bool, readsAgainInTime);
        Session s({"--no-echo"});
        auto& w = s.Window();
        AllBoxes boxes;
        SessionTime st(s);
        testing_window::VirtualTime& vt = st.time;
        s.Click("Find");
        s.Click("OpenM");
        QCOMPARE(w.StatusText(), kMuxOn);
        QCOMPARE(boxes.Texts(), QStringList{});

        // When each write came back by the drill's clock, to find the one
        // that waited.
        struct Writes : platform::ILineObserver {
            explicit Writes(const testing_window::VirtualTime& vt) : vt(vt) {}
            const testing_window::VirtualTime& vt;
            std::atomic<std::int64_t> lastNs{0}, longestNs{0};
            std::atomic<bool> pasting{false};
            std::atomic<std::size_t> octets{0};
            // The clock's looks, and how many the last write that took
            // octets made.
            int looks = 0, looksBefore = 0, lastWriteLooks = 0;
            std::int64_t Ns() const {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(vt.Now().time_since_epoch()).count();
            }
            void OnLine(platform::LineDirection d, const std::uint8_t*, std::size_t count,
                        std::chrono::system_clock::time_point) override {
                if (d != platform::LineDirection::ToModem || !pasting) return;
                const std::int64_t now = Ns(), last = lastNs.exchange(now);
                if (last != 0) longestNs = std::max<std::int64_t>(longestNs, now - last);
                octets += count;
                lastWriteLooks = looks - looksBefore;
                looksBefore = looks;
            }
        } writes(vt);
        st.counts.Also(&writes);
        const pid_t modem = s.Modem().Pid();
        ::kill(modem, SIGSTOP);
        // Stopped indeed: it reads nothing more from here on.
        QTRY_COMPARE(drills::ProcessState(modem), 'T');
        bool resumed = false;
        if (readsAgainInTime) {
            // The platform's clock finds 100 ms gone at each look while the
            // modem is stopped (1 ms once it reads again). A write that has
            // not come back for 200 ms waits for the line: the modem reads
            // again then.
            platform::SetClockHook([&] {
                vt.Jump(resumed ? std::chrono::milliseconds(1) : std::chrono::milliseconds(100));
                const std::int64_t last = writes.lastNs;
                if (!resumed && writes.pasting && last != 0 && writes.Ns() - last > 200'000'000) {
                    ::kill(modem, SIGCONT);
                    resumed = true;
                }
                return vt.Now();
            });
        } else {
            platform::SetClockHook([&] {
                ++writes.looks;
                vt.Jump(std::chrono::milliseconds(300));
                return vt.Now();
            });
        }

        const int frames = 2000;  // 194,000 octets, 103 a frame
        const QString text(frames * 97, QLatin1Char('x'));
        QApplication::clipboard()->setText(text);
        auto* pere1 = static_cast<QPlainTextEdit*>(Box(&w, "Pere1"));
        writes.pasting = true;
        pere1->paste();
        writes.pasting = false;
        // The looks of the write that gave up, whether or not the line took
        // some of its octets.
        const int pasteLooks = writes.looks > writes.looksBefore ? writes.looks - writes.looksBefore
                                                                 : writes.lastWriteLooks;
        st.counts.Also(nullptr);

        if (readsAgainInTime) {
            platform::SetClockHook([&] { return vt.Now(); });
            if (!resumed) {
                resumed = true;
                ::kill(modem, SIGCONT);
            }
            QVERIFY2(writes.longestNs > 200'000'000, "a write waited for the line");
            QVERIFY2(writes.longestNs < 1'100'000'000, "and went on before the bound");
            QCOMPARE(boxes.Texts(), QStringList{});
            QCOMPARE(writes.octets.load(), static_cast<std::size_t>(frames) * 103);
            // Every frame reaches the modem, whole and in order.
            const testkit::Octets pasted(97, 'x');
            auto framesArrived = [&] {
                int n = 0;
                for (const testkit::ReadFrame& f : Frames(s.Line('>')))
                    n += f.address == 0x07 && f.control == 0xFF && f.info == pasted;
                return n;
            };
            QTRY_COMPARE_WITH_TIMEOUT(framesArrived(), frames, 20000);
            QVERIFY(w.Form().Timer1->Enabled());
            QCOMPARE(PhaseShown(w), static_cast<int>(Phase::MultiplexerOn));
            s.Click("CloseM");
            QCOMPARE(w.StatusText(), QStringLiteral("Обычный режим"));
        } else {
            // Given up at the first look past the bound (103 octets at 1 ms
            // each and a second). Only that write's looks count: one before
            // it may have found the line full for a moment, while the
            // pseudo-terminal had not yet passed on what it held.
            const auto waited = pasteLooks * std::chrono::milliseconds(300);
            QVERIFY2(waited >= std::chrono::milliseconds(1103) && waited < std::chrono::seconds(2),
                     qPrintable(QString::number(pasteLooks)));
            QCOMPARE(boxes.Texts(), QStringList{kSendNotPossible});
            QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
            QVERIFY(writes.octets < static_cast<std::size_t>(frames) * 103);
            // The port is treated as lost: no more polling, and it can be released.
            QVERIFY(!w.Form().Timer1->Enabled());
            QVERIFY(Button(&w, "Free")->isEnabled());
            // A click is answered at once.
            s.Click("BitBtn4");
            QCOMPARE(pere1->toPlainText(), QString());
            // A key goes to the line and, the modem still not reading, fails
            // again after the bound, told again.
            QTest::keyClick(pere1, Qt::Key_A);
            QCOMPARE(boxes.Texts(), (QStringList{kSendNotPossible, kSendNotPossible}));
            platform::SetClockHook([&] { return vt.Now(); });
            s.Click("Free");
            QCOMPARE(PhaseShown(w), static_cast<int>(Phase::NoPort));
            QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));
            QVERIFY(Released(s.Modem().DevicePath()));
            ::kill(modem, SIGCONT);
        }
        w.close();
        QVERIFY(!w.isVisible());
    }

    // ---- Frames with a wrong check sequence among good ones ------------------------

    // Every other frame the simulated modem sends has a wrong FCS while it
    // streams numbered lines on the first channel. Every line whose frame was
    // good is shown, in order, and none whose frame was bad.
    void badFcsAmongGoodFrames() {
        Session s({"--bad-fcs-every", "2", "--stream", "1:4800"});
        auto& w = s.Window();
        AllBoxes boxes;
        SessionTime st(s);
        s.Click("Find");
        s.Click("OpenM");
        QCOMPARE(w.StatusText(), kMuxOn);
        // The channels' UAs are among the frames spoilt, and stream frames
        // may come before one: a channel message is what the window says then.
        for (const QString& t : boxes.Texts())
            QVERIFY2(t == QStringLiteral("Не могу установить первый канал!") ||
                         t == QStringLiteral("Не могу установить второй канал!"),
                     qPrintable(t));
        // The modem streams by its own clock: the window ticks until the log
        // holds well over a hundred of its frames on DLCI 1, then reads what
        // came.
        const auto sentOnDlci1 = [&] {
            int n = 0;
            for (const testkit::ReadFrame& f : Frames(s.Line('<'))) n += f.address == 0x05;
            return n;
        };
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sentOnDlci1() < 130 && std::chrono::steady_clock::now() < giveUp) {
            while (SubUnit::RxQueueCount() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
            st.time.RunFor(std::chrono::milliseconds(333));
        }
        st.time.RunFor(std::chrono::milliseconds(1000));
        const QString shownText = Received(&w, "Pri1");

        // The modem's frames on DLCI 1 as the log has them: line and verdict.
        QList<QPair<QString, bool>> frames;
        for (const testkit::ReadFrame& f : Frames(s.Line('<')))
            if (f.address == 0x05) frames.append({QString::fromStdString(f.Text()).trimmed(), f.fcsRight});
        const QStringList shown = shownText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(shown.size() > 50, qPrintable(QString::number(shown.size())));
        // From the first line shown to the last, the good frames' lines exactly.
        int first = -1;
        for (int k = 0; k < frames.size() && first < 0; ++k)
            if (frames[k].first == shown.first()) first = k;
        QVERIFY(first >= 0);
        QStringList expected;
        for (int k = first; k < frames.size() && expected.size() < shown.size(); ++k)
            if (frames[k].second) expected << frames[k].first;
        QCOMPARE(shown, expected);
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::MultiplexerOn));
        QVERIFY(w.Form().Timer1->Enabled());
    }

    // ---- Line noise ---------------------------------------------------------------

    // Half a minute of random octets at the line rate of 115200 bit/s while
    // the multiplexer is on, then normal traffic: every echo of what is typed
    // is shown. The modem's responder runs in this process so that the noise
    // can stop; its octets go between the modem's frames, never inside one.
    void noiseThenTraffic() {
        testkit::ModemThread modem;
        qtface::QtServices services;
        qtface::TForm1Widget w;
        w.show();
        AllBoxes boxes;
        // Settled when the modem has read everything the program wrote and
        // everything it sent (answers and noise) has reached the port.
        testing_window::LineCounts counts;
        std::atomic<std::size_t> said{0};
        modem.Rewrite([&](const sim::Octets& out) {
            said += out.size();
            return out;
        });
        testing_window::VirtualTime vt([&] {
            return modem.Received().size() == counts.Written() && said == counts.Arrived();
        });
        RunTheWindowIn(vt);
        QTest::mouseClick(Button(&w, "Find"), Qt::LeftButton);
        QTest::mouseClick(Button(&w, "OpenM"), Qt::LeftButton);
        QCOMPARE(w.StatusText(), kMuxOn);

        // The program sees the line at its ticks: each third of a second's
        // noise goes out in one piece, and the window runs on to the next.
        std::mt19937 random(20240611);
        for (int step = 0; step < 3000; step += 33) {  // 10 ms a step
            std::string chunk(33 * 115, '\0');         // 115 octets every 10 ms: 11520 octets a second
            for (char& c : chunk) c = static_cast<char>(random() & 0xFF);
            said += chunk.size();
            modem.Send(chunk);
            vt.RunFor(std::chrono::milliseconds(330));
        }
        QCOMPARE(boxes.shown.size(), 0);
        QCOMPARE(w.StatusText(), kMuxOn);
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::MultiplexerOn));
        QVERIFY(w.Form().Timer1->Enabled());
        // The program keeps up: what waits is read within a few ticks.
        QVERIFY(vt.RunUntil([] { return SubUnit::RxQueueCount() == 0; }, std::chrono::seconds(20)));

        // What the noise may have forged is not under test.
        QTest::mouseClick(Button(&w, "BitBtn4"), Qt::LeftButton);
        QTest::mouseClick(Button(&w, "BitBtn5"), Qt::LeftButton);
        const QString typed = QStringLiteral("after the noise, every echo is shown 0123456789");
        QTest::keyClicks(Box(&w, "Pere1"), typed);
        QTest::keyClicks(Box(&w, "Pere2"), typed);
        vt.RunUntil([&] { return Received(&w, "Pri1") == typed && Received(&w, "Pri2") == typed; },
                    std::chrono::seconds(10));
        QCOMPARE(Received(&w, "Pri1"), typed);
        QCOMPARE(Received(&w, "Pri2"), typed);
        QCOMPARE(boxes.shown.size(), 0);
        QCOMPARE(PhaseShown(w), static_cast<int>(Phase::MultiplexerOn));
    }

    // ---- A flood of operator input ---------------------------------------------------

    // Inside every pause and every read of every command, clicks on every
    // button and keys into every box. No command may run inside another: each
    // command makes exactly its own pauses, keeps one port object throughout,
    // and puts exactly its own sequence on the line (typed frames aside).
    void floodDuringCommands() {
        WindowSession s;
        auto& w = s.Window();
        AllBoxes boxes;
        testing_window::VirtualTime& vt = s.Time();
        vt.WhileRunning([] { QCoreApplication::processEvents(); });
        const char* buttons[] = {"Find", "Free", "OpenM", "CloseM", "Call", "NormalATH", "BitBtn4", "BitBtn5"};
        bool withExit = false;
        auto flood = [&] {
            for (const char* b : buttons) PostClick(Button(&w, b));
            if (withExit) PostClick(Button(&w, "Button1"));
            for (const char* box : {"Pere1", "Pere2"}) {
                PostKey(Box(&w, box), Qt::Key_X, QStringLiteral("x"));
                PostKey(Box(&w, box), Qt::Key_Return, QStringLiteral("\r"));
                PostKey(Box(&w, box), Qt::Key_Backspace, QStringLiteral("\b"));
            }
            auto* number = w.findChild<QLineEdit*>(QStringLiteral("Number"));
            PostKey(number, Qt::Key_5, QStringLiteral("5"));
            PostKey(number, Qt::Key_A, QStringLiteral("a"));
        };
        bool flooding = false;
        std::vector<std::uint32_t> pauses;
        std::set<SubUnit::TComPort*> ports;
        int pumps = 0;
        platform::SetSleepHook([&](std::uint32_t ms) {
            pauses.push_back(ms);
            ports.insert(SubUnit::ModemPort);
            if (flooding) flood();
            vt.Pause(ms);
        });
        platform::SetProcessMessagesHook([&] {
            ports.insert(SubUnit::ModemPort);
            if (flooding && ++pumps % 4 == 0) flood();
            QCoreApplication::processEvents();
        });

        struct Step {
            const char* button;
            std::vector<std::uint32_t> pauses;
            Phase phase;
            QStringList line;  // what the command puts on the line, typed frames aside
        };
        const Step steps[] = {
            {"Find", {1000, 400, 400}, Phase::ModemFound, {"00", kCloseDown, kAt}},
            {"OpenM", {400, 400, 400, 400}, Phase::MultiplexerOn, {kAtCmux, kSabm0, kSabm0, kSabm1, kSabm2}},
            {"CloseM", {400}, Phase::ModemFound, {kCloseDown}},
            {"OpenM", {400, 400, 400, 400}, Phase::MultiplexerOn, {kAtCmux, kSabm0, kSabm0, kSabm1, kSabm2}},
            {"CloseM", {400}, Phase::ModemFound, {kCloseDown}},
            {"Free", {}, Phase::NoPort, {}},
            {"Find", {1000, 400, 400}, Phase::ModemFound, {"00", kCloseDown, kAt}},
        };
        QStringList expectedLine;
        for (const Step& step : steps) {
            pauses.clear();
            ports.clear();
            flooding = true;
            if (std::string(step.button) == "Free") {
                // Releasing has no pause to flood: the flood itself clicks it,
                // among clicks on buttons that are disabled until it has run.
                flood();
                QCoreApplication::processEvents();
            } else {
                s.Click(step.button);
            }
            flooding = false;
            QCoreApplication::processEvents();  // what is still queued, after the command
            QCOMPARE(pauses, step.pauses);
            ports.erase(nullptr);
            QVERIFY2(ports.size() <= 1, step.button);
            QCOMPARE(PhaseShown(w), static_cast<int>(step.phase));
            expectedLine << step.line;
            // Ticks and queued clicks after the command may not change it.
            vt.RunFor(std::chrono::milliseconds(400));
            QCOMPARE(PhaseShown(w), static_cast<int>(step.phase));
            if (step.phase == Phase::MultiplexerOn) QVERIFY(w.Form().Timer1->Enabled());
        }
        // Typed frames (UIH with P set on DLCI 1 and 2) go out at any time;
        // everything else is the commands' own sequences, one after another.
        QStringList commands;
        int typed = 0;
        for (const QString& t : Tokens(s.Line('>'))) {
            if (t.startsWith(QStringLiteral("F9 07 FF")) || t.startsWith(QStringLiteral("F9 0B FF")))
                ++typed;
            else
                commands << t;
        }
        QCOMPARE(commands, expectedLine);
        QVERIFY2(typed > 20, qPrintable(QString::number(typed)));  // the flood did reach the window
        for (const QString& t : boxes.Texts())
            QVERIFY2(t == QStringLiteral("Не могу установить первый канал!") ||
                         t == QStringLiteral("Не могу установить второй канал!"),
                     qPrintable(t));

        // The exit button among the flood during a command: the window closes
        // once the command is over, not inside it.
        withExit = true;
        flooding = true;
        pauses.clear();
        s.Click("OpenM");
        flooding = false;
        QCOMPARE(pauses, (std::vector<std::uint32_t>{400, 400, 400, 400}));
        QTRY_VERIFY(!w.isVisible());
    }
};

QTEST_MAIN(WindowDrills)
#include "test_drill_window.moc"
