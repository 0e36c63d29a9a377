// Drives the real window, offscreen, against a modem behind a real serial
// driver of the guest (tests/guest/run.sh): a UART (/dev/ttyS1) or a USB
// serial adapter (/dev/ttyUSB0), with the simulated modem on the host at the
// other end of QEMU's serial line. The modem's log lies in the folder the
// host shares, so what arrived at the modem side is checked here too.
//   guest_session session DEVICE MODEMLOG
//   guest_session speeds DEVICE MODEMLOG SPEED     the modem answers at SPEED only
//   guest_session unplug DEVICE SHARE              the host unplugs the adapter on request
//   guest_session exclusive DEVICE                 a second program asks for the port
//   guest_session second DEVICE                    that second program
//   guest_session beside-mm DEVICE MODEMLOG        a whole session on a port ModemManager holds
//   guest_session mm-hold DEVICE                   finds the modem beside ModemManager, then waits to be killed
//   guest_session mm-leave DEVICE                  the same with --leave-modem-manager
//   guest_session discover - SHARE                 no device named: COM1 is the adapter, found
//                                                  again after the host unplugs and replugs it
// Prints "ok: ..." for each thing seen, "FAIL: ..." and exit status 1 on the
// first that is not. Waits scale with CMUX_WAIT_SCALE (slow emulation).

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "link/tap/ProgramTap.h"
#include "platform/Ports.h"
#include "platform/Serial.h"
#include "window/Layout.h"
#include "window/Phases.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/ReceiveBox.h"
#include "window/qt/StartUp.h"
#include "window/StartOptions.h"

namespace {

using qtface::TForm1Widget;

int Scale() {
    const char* s = std::getenv("CMUX_WAIT_SCALE");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 1;
}

struct Failed {};

void Ok(const QString& what) {
    std::printf("ok: %s\n", qPrintable(what));
    std::fflush(stdout);
}
[[noreturn]] void Fail(const QString& what) {
    std::printf("FAIL: %s\n", qPrintable(what));
    std::fflush(stdout);
    throw Failed{};
}

// Answers every modal box that opens with OK and keeps the last text.
class BoxAnswerer : public QObject {
public:
    QString text;
    QString detail;  // the reason under the message, when there is one
    int answered = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    BoxAnswerer() {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                detail = box->informativeText();
                icon = box->icon();
                ++answered;
                box->accept();
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 1000LL * seconds * Scale()) return false;
        QTest::qWait(50);
    }
    return true;
}

QString ModemLog(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// What the computer sent, as one run of hex octets: a UART hands them over
// a few at a time, so a frame may span several lines of the log.
QString SentToModem(const QString& path) {
    QStringList octets;
    for (const QString& line : ModemLog(path).split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QStringLiteral(" > "));
        if (!line.startsWith(QLatin1Char('#')) && at > 0) octets << line.mid(at + 3).trimmed();
    }
    return octets.join(QLatin1Char(' '));
}

// The modem side's last "# line ..." remark: the speed and framing the
// computer's driver set on the line, as the host's end of it reports them.
QString LineAtModem(const QString& log) {
    const QStringList lines = ModemLog(log).split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->startsWith(QStringLiteral("# line "))) return it->mid(7);
    return QStringLiteral("(nothing)");
}

class Window {
public:
    // "-": nothing named, the entries stand for what the guest has.
    explicit Window(const std::string& device) {
        if (device != "-") platform::SetComDevice(1, device);
        services_ = std::make_unique<qtface::QtServices>();
        w_ = std::make_unique<TForm1Widget>();
        w_->show();
    }
    ~Window() {
        w_.reset();
        services_.reset();
    }
    TForm1Widget& W() { return *w_; }
    template <class T = QWidget>
    T* Child(const char* name) {
        return w_->findChild<T*>(QLatin1String(name));
    }
    // A click as the mouse gives it; the handler runs with its pauses before
    // this returns.
    void Click(const char* name) { QTest::mouseClick(Child<QPushButton>(name), Qt::LeftButton); }
    QString Status() { return w_->StatusText(); }
    void ExpectStatus(std::string_view status, const QString& after) {
        const QString want = QString::fromUtf8(status.data(), static_cast<int>(status.size()));
        if (!WaitFor([&] { return Status() == want; }, 30))
            Fail(after + QStringLiteral(": the status shows \"") + Status() + QStringLiteral("\", not \"") + want + "\"");
        Ok(after + QStringLiteral(": \"") + want + "\"");
    }
    void Type(const char* box, const QString& text) {
        auto* w = Child(box);
        for (QChar ch : text) {
            if (ch == QLatin1Char('\r'))
                QTest::keyClick(w, Qt::Key_Return);
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::qWait(20);
        }
    }
    void ExpectReceived(const char* box, const QString& text) {
        auto* r = Child<qtface::ReceiveBox>(box);
        if (!WaitFor([&] { return r->toPlainText().contains(text); }, 30))
            Fail(QStringLiteral("%1 shows \"%2\", without \"%3\"").arg(QLatin1String(box), r->toPlainText(), text));
        Ok(QStringLiteral("%1 shows \"%2\"").arg(QLatin1String(box), QString(text).replace('\n', "\\n")));
    }
    void SetSpeed(int index) { Child<QComboBox>("BitRate")->setCurrentIndex(index); }

private:
    std::unique_ptr<qtface::QtServices> services_;
    std::unique_ptr<TForm1Widget> w_;
};

void Find(Window& w) {
    BoxAnswerer box;
    w.Click("Find");
    if (box.answered) Fail(QStringLiteral("Find: the program said \"") + box.text + "\"");
    w.ExpectStatus(MainUnit::kStatusModemConnected, QStringLiteral("Find"));
}

// Find, open, both channels (Cyrillic too), call, hang up, close, release;
// found and beforeRelease run after Find and before the release.
void WholeSession(Window& w, const QString& modemLog, const std::function<void()>& found = {},
                  const std::function<void()>& beforeRelease = {}) {
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("start"));
    Find(w);
    if (found) found();
    w.Click("OpenM");
    w.ExpectStatus(MainUnit::kStatusMuxOn, QStringLiteral("Отрыть MUX"));
    w.Type("Pere1", QStringLiteral("Привет, A1"));
    w.Type("Pere2", QStringLiteral("Мир 2\r"));
    w.ExpectReceived("Pri1", QStringLiteral("Привет, A1"));
    w.ExpectReceived("Pri2", QStringLiteral("Мир 2\n"));
    if (!modemLog.isEmpty()) {
        // "П" (CF in Windows-1251) on DLCI 1, "М" (CC) on DLCI 2, one UIH frame per key.
        const QString log = SentToModem(modemLog);
        if (!log.contains(QStringLiteral("F9 07 FF 03 CF")) || !log.contains(QStringLiteral("F9 0B FF 03 CC")))
            Fail(QStringLiteral("the modem did not get the Cyrillic keys as Windows-1251 UIH frames"));
        Ok(QStringLiteral("the modem got \"П\" as F9 07 FF 03 CF and \"М\" as F9 0B FF 03 CC"));
    }
    QTest::keyClicks(w.Child("Number"), QStringLiteral("+79001234567"));
    w.Click("Call");
    w.ExpectReceived("Pri1", QStringLiteral("atd+79001234567\n\nOK"));
    w.Click("NormalATH");
    w.ExpectReceived("Pri2", QStringLiteral("ath\n\nOK"));
    w.Click("CloseM");
    w.ExpectStatus(MainUnit::kStatusNormalMode, QStringLiteral("Закрыть MUX"));
    if (beforeRelease) beforeRelease();
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
}

// Find at each of the 13 speeds: found at the modem's one only.
void Speeds(Window& w, const QString& modemLog, const QString& modemSpeed) {
    int found = 0;
    for (int i = 0; i < static_cast<int>(MainUnit::kSpeedItems.size()); ++i) {
        const QString speed = QString::fromLatin1(MainUnit::kSpeedItems[i].data(), MainUnit::kSpeedItems[i].size());
        w.SetSpeed(i);
        BoxAnswerer box;
        w.Click("Find");
        WaitFor([&] { return box.answered > 0 || w.Status() != QString::fromUtf8("Нет соединения"); }, 30);
        const bool connected = w.Status() == QString::fromUtf8(MainUnit::kStatusModemConnected.data());
        std::printf("  %6s bit/s: %s; the modem side's line: %s\n", qPrintable(speed),
                    connected ? "found" : qPrintable(QStringLiteral("\"") + box.text + " " + box.detail + "\""),
                    qPrintable(LineAtModem(modemLog)));
        if (connected != (speed == modemSpeed))
            Fail(QStringLiteral("at %1 bit/s the modem was %2").arg(speed, connected ? "found" : "not found"));
        // A 16550 divides 1.8432 MHz by 16 and a whole number: 56000 bit/s
        // is 2.9 % from the nearest it can do, which the port refuses.
        if (speed == QStringLiteral("56000") && !box.detail.contains(QString::fromUtf8("скорост")))
            Fail(QStringLiteral("at 56000 bit/s the port's refusal of the speed was not shown"));
        if (connected) {
            ++found;
            if (!LineAtModem(modemLog).startsWith(speed + QStringLiteral(" bit/s")))
                Fail(QStringLiteral("the modem side's line is not at %1 bit/s").arg(speed));
            w.Click("Free");
            w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
        }
    }
    if (found != 1) Fail(QStringLiteral("the modem was found %1 times").arg(found));
    Ok(QStringLiteral("found at %1 bit/s only, of the 13 speeds").arg(modemSpeed));
}

bool Exists(const QString& path) { return QFile::exists(path); }

void Touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// The adapter is unplugged in the middle of traffic and plugged in again.
void Unplug(Window& w, const QString& share) {
    Find(w);
    w.Click("OpenM");
    w.ExpectStatus(MainUnit::kStatusMuxOn, QStringLiteral("Отрыть MUX"));
    auto box = std::make_unique<BoxAnswerer>();
    QTimer typist;  // a key every 100 ms on the first channel: traffic while it goes
    int keys = 0;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (auto* p = w.Child("Pere1"); p->isEnabled()) {
            QTest::sendKeyEvent(QTest::Click, p, Qt::Key_unknown, QStringLiteral("Ю"), Qt::NoModifier);
            ++keys;
        }
    });
    typist.start(100);
    if (!WaitFor([&] { return w.Child<qtface::ReceiveBox>("Pri1")->toPlainText().size() >= 5; }, 60))
        Fail(QStringLiteral("no echo of the keys typed"));
    Ok(QStringLiteral("traffic on the first channel"));
    Touch(share + QStringLiteral("/unplug"));
    if (!WaitFor([&] { return box->answered > 0; }, 120)) Fail(QStringLiteral("no message after the unplug"));
    typist.stop();
    Ok(QStringLiteral("unplugged after %1 keys: the program said \"%2\" (%3)")
           .arg(keys)
           .arg(box->text, box->icon == QMessageBox::Critical ? "an error" : "not an error"));
    if (box->icon != QMessageBox::Critical) Fail(QStringLiteral("the message is no error"));
    box.reset();  // the next box is the next step's
    // Responsive: the window takes input and the buttons work.
    QTest::qWait(500);
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем after the unplug"));
    {
        BoxAnswerer gone;
        w.Click("Find");
        if (!WaitFor([&] { return gone.answered > 0; }, 30)) Fail(QStringLiteral("Find on no adapter said nothing"));
        Ok(QStringLiteral("Find with the adapter out: \"") + gone.text + "\"");
    }
    Touch(share + QStringLiteral("/replug"));
    if (!WaitFor([&] { return Exists(share + QStringLiteral("/replugged")); }, 120)) Fail(QStringLiteral("no replug"));
    const QString device = QString::fromStdString(platform::ComDevicePath("COM1"));
    if (!WaitFor([&] { return Exists(device); }, 120)) Fail(device + QStringLiteral(" did not come back"));
    Ok(device + QStringLiteral(" is back, now ") + QFileInfo(device).canonicalFilePath());
    Find(w);
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
}

// What the list's items stand for, as their tooltips say.
QString Described(Window& w, int index) {
    return w.Child<QComboBox>("NoCom")->itemData(index, Qt::ToolTipRole).toString();
}

// Opens the port list as the keyboard does and closes it again.
void OpenPortList(Window& w) {
    auto* list = w.Child<QComboBox>("NoCom");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    list->hidePopup();
}

bool Com1IsTheAdapter(Window& w) {
    return Described(w, 0).contains(QStringLiteral("ftdi_sio")) &&
           QString::fromStdString(platform::ComDevicePath("COM1")).startsWith(QStringLiteral("/dev/ttyUSB"));
}

// No device named: the window's COM1 is the USB adapter, a UART a later
// entry; Find finds the modem on the adapter. Unplugged, the list no longer
// offers it once opened; plugged in again, opening the list maps it again.
void Discover(Window& w, const QString& share) {
    std::printf("%s", platform::ListPortsText().c_str());
    if (!Com1IsTheAdapter(w)) Fail(QStringLiteral("COM1 is not the USB adapter: ") + Described(w, 0));
    Ok(QStringLiteral("COM1 stands for ") + Described(w, 0));
    auto* list = w.Child<QComboBox>("NoCom");
    if (list->itemData(0, Qt::AccessibleDescriptionRole).toString() != Described(w, 0))
        Fail(QStringLiteral("COM1's accessible description is not its tooltip's text"));
    if (!Described(w, 0).contains(QStringLiteral("CMUX0001")))
        Fail(QStringLiteral("COM1 does not name its serial number"));
    int uart = 0;
    for (int i = 1; i < list->count() && !uart; ++i)
        if (Described(w, i).contains(QStringLiteral("/dev/ttyS")) && Described(w, i).contains(QStringLiteral("UART")))
            uart = i;
    if (!uart) Fail(QStringLiteral("no UART on COM2 ... COM4"));
    Ok(QStringLiteral("COM%1 stands for %2").arg(uart + 1).arg(Described(w, uart)));
    if (Described(w, 1).contains(QStringLiteral("console")) || Described(w, 2).contains(QStringLiteral("console")))
        Fail(QStringLiteral("the kernel's console is offered as a port"));
    list->setCurrentIndex(0);
    Find(w);
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));

    Touch(share + QStringLiteral("/unplug"));
    if (!WaitFor(
            [&] {
                OpenPortList(w);
                return !Com1IsTheAdapter(w);
            },
            120))
        Fail(QStringLiteral("the list still offers the unplugged adapter on COM1"));
    Ok(QStringLiteral("unplugged: COM1 now stands for ") + Described(w, 0));
    QFile::remove(share + QStringLiteral("/replugged"));  // left by an earlier replug
    Touch(share + QStringLiteral("/replug"));
    if (!WaitFor([&] { return Exists(share + QStringLiteral("/replugged")); }, 120)) Fail(QStringLiteral("no replug"));
    if (!WaitFor(
            [&] {
                OpenPortList(w);
                return Com1IsTheAdapter(w);
            },
            120))
        Fail(QStringLiteral("opening the list did not map the adapter again: ") + Described(w, 0));
    Ok(QStringLiteral("plugged in again: COM1 stands for ") + Described(w, 0));
    list->setCurrentIndex(0);
    Find(w);
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
}

// The port held by this program; a second one asks for it.
void Exclusive(Window& w, const QString& self, const QString& device) {
    Find(w);
    struct Asker {
        QString label;
        QStringList wrap;
    };
    // Root passes TIOCEXCL, so the lock refuses it; an ordinary member of the
    // serial devices' group meets both.
    const Asker askers[] = {{QStringLiteral("as root"), {}},
                            {QStringLiteral("as an ordinary user in the group dialout"),
                             {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=dialout"), QStringLiteral("--clear-groups"), QStringLiteral("--")}}};
    for (const Asker& a : askers) {
        QProcess second;
        QStringList args = a.wrap;
        args << self << QStringLiteral("second") << device;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(args.takeFirst(), args);
        if (!second.waitForFinished(120000 * Scale()) || second.exitCode() != 0)
            Fail(QStringLiteral("the second program ") + a.label + QStringLiteral(" was not refused"));
        Ok(QStringLiteral("the second program ") + a.label + QStringLiteral(" was refused"));
    }
    w.Click("Free");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
}

void Second(Window& w) {
    BoxAnswerer box;
    w.Click("Find");
    WaitFor([&] { return box.answered > 0; }, 30);
    const QString want = QStringLiteral("СОМ1 не существует или занят!");
    if (box.text != want)
        Fail(QStringLiteral("the second program said \"") + box.text + QStringLiteral("\", not \"") + want + "\"");
    Ok(QStringLiteral("the second program said \"") + box.text + "\"");
    w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("the second program"));
}

// ---- beside ModemManager --------------------------------------------------------

// The program's start with its own options as far as ModemManager goes: the
// line's tap with a trace, and the client of ModemManager unless the options
// say --leave-modem-manager. Notes are the trace's lines about ModemManager.
class BesideModemManager {
public:
    explicit BesideModemManager(const std::vector<std::string>& programOptions)
        : options_(Options(programOptions)),
          tap_(options_.tap, "guest_session"),
          mm_(options_.askModemManager, tap_.Recorder(), "guest_session") {}
    QStringList Notes() const {
        QStringList notes;
        for (const QString& line : ModemLog(kTrace).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("ModemManager"))) notes << line;
        return notes;
    }

private:
    static constexpr const char* kTrace = "/var/tmp/guest-trace.txt";
    static MainUnit::StartOptions Options(const std::vector<std::string>& args) {
        MainUnit::StartOptions o = MainUnit::ParseStartOptions(args).options;
        o.tap.trace = kTrace;
        return o;
    }
    MainUnit::StartOptions options_;
    tap::ProgramTap tap_;
    qtface::ModemManagerAtStart mm_;
};

qint64 LogSize(const QString& path) { return QFileInfo(path).size(); }

// AT commands in what the computer sent to the modem from an offset of its
// log on: the program sends only "AT" and "AT+CMUX=0" as plain lines (its
// channels' text travels inside frames, in small letters).
QStringList CommandsSent(const QString& log, qint64 from) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from);
    QByteArray octets;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int at = line.indexOf(" > ");
        if (line.startsWith('#') || at < 0) continue;
        for (const QByteArray& hex : line.mid(at + 3).trimmed().split(' '))
            if (!hex.isEmpty()) octets.append(static_cast<char>(hex.toInt(nullptr, 16)));
    }
    QStringList commands;
    static const QRegularExpression command(QStringLiteral("AT[A-Z+&%^][ -~]*"));
    for (const QByteArray& piece : octets.split('\r')) {
        const QString text = QString::fromLatin1(piece);
        const auto m = command.match(text);
        if (m.hasMatch() && m.captured() != QStringLiteral("AT+CMUX=0")) commands << m.captured();
    }
    return commands;
}

// ModemManager holds the port; the program asks it to let go for the session.
void SessionBesideModemManager(Window& w, const QString& modemLog) {
    BesideModemManager mm({});
    const QStringList before = CommandsSent(modemLog, 0);
    if (before.isEmpty()) Fail(QStringLiteral("the modem's log shows no command of ModemManager's before the session"));
    Ok(QStringLiteral("before the session ModemManager had sent %1 commands, the last %2")
           .arg(before.size())
           .arg(before.last()));
    qint64 from = 0;
    WholeSession(
        w, modemLog,
        [&] {
            // The trace gathers its records for up to a second before they go out.
            QStringList notes;
            WaitFor([&] { return !(notes = mm.Notes()).isEmpty(); }, 10);
            if (notes.isEmpty() || !notes.first().contains(QStringLiteral("it did")))
                Fail(QStringLiteral("ModemManager was not asked, or did not let go: ") + notes.join(" / "));
            Ok(QStringLiteral("the trace says: ") + notes.first());
            from = LogSize(modemLog);
        },
        [&] {
            const QStringList during = CommandsSent(modemLog, from);
            if (!during.isEmpty())
                Fail(QStringLiteral("ModemManager's commands reached the modem during the session: ") +
                     during.join(QStringLiteral(", ")));
            Ok(QStringLiteral("no command of ModemManager's reached the modem during the session"));
        });
    QStringList notes;
    WaitFor([&] { return (notes = mm.Notes()).size() >= 2; }, 10);
    if (notes.size() < 2 || !notes.last().contains(QStringLiteral("back to ModemManager")))
        Fail(QStringLiteral("the device was not given back on release: ") + notes.join(" / "));
    Ok(QStringLiteral("the trace says: ") + notes.last());
}

// Found beside ModemManager; then waits until killed.
void HoldBesideModemManager(Window& w) {
    BesideModemManager mm({});
    Find(w);
    std::printf("holding\n");
    std::fflush(stdout);
    QEventLoop().exec();  // the window goes on being served until the kill
}

// Nobody asks ModemManager: it keeps reading the modem's answers, and the
// box names it. Which of two readers of a terminal gets the answer is a race
// (here about one Find in three loses it), hence several tries.
void LeaveModemManager(Window& w) {
    BesideModemManager mm({"--leave-modem-manager"});
    for (int attempt = 1; attempt <= 20; ++attempt) {
        BoxAnswerer box;
        w.Click("Find");
        WaitFor([&] { return box.answered > 0 || w.Status() != QString::fromUtf8("Нет соединения"); }, 30);
        if (box.answered > 0) {
            Ok(QStringLiteral("Find %1: \"%2\" / \"%3\"").arg(attempt).arg(box.text, box.detail));
            if (!box.detail.contains(QStringLiteral("ModemManager (process")))
                Fail(QStringLiteral("the box does not name ModemManager as the port's other holder"));
            Ok(QStringLiteral("the box names ModemManager as the port's other holder"));
            if (!mm.Notes().isEmpty())
                Fail(QStringLiteral("ModemManager was asked all the same: ") + mm.Notes().join(" / "));
            Ok(QStringLiteral("ModemManager was not asked"));
            return;
        }
        std::printf("  Find %d found the modem all the same (its answer came to this program first); again\n", attempt);
        w.Click("Free");
        w.ExpectStatus(MainUnit::kStatusNoConnection, QStringLiteral("Освободить модем"));
    }
    Fail(QStringLiteral("the modem was found every time beside ModemManager"));
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = QApplication::arguments();
    if (a.size() < 3) {
        std::printf("usage: guest_session session|speeds|unplug|exclusive|second DEVICE [...]\n");
        return 2;
    }
    const QString mode = a[1];
    try {
        Window w(a[2].toStdString());
        if (mode == QLatin1String("session"))
            WholeSession(w, a.value(3));
        else if (mode == QLatin1String("speeds"))
            Speeds(w, a.value(3), a.value(4));
        else if (mode == QLatin1String("unplug"))
            Unplug(w, a.value(3));
        else if (mode == QLatin1String("exclusive"))
            Exclusive(w, QApplication::applicationFilePath(), a[2]);
        else if (mode == QLatin1String("second"))
            Second(w);
        else if (mode == QLatin1String("beside-mm"))
            SessionBesideModemManager(w, a.value(3));
        else if (mode == QLatin1String("mm-hold"))
            HoldBesideModemManager(w);
        else if (mode == QLatin1String("mm-leave"))
            LeaveModemManager(w);
        else if (mode == QLatin1String("discover"))
            Discover(w, a.value(3));
        else
            return 2;
        w.Click("Button1");
    } catch (const Failed&) {
        return 1;
    }
    return 0;
}
