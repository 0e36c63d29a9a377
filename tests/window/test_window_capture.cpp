// Seeing the line: a whole operator session in the real window over the
// simulated modem, with a capture on both sides read back by
// Wireshark's own dissector (tshark), and the trace of a short session
// against its golden text.

#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QRegularExpression>

#include "tests/link/PcapFile.h"
#include "tests/window/WindowSession.h"
#include "window/SessionTap.h"

using testing_window::Box;
using testing_window::Button;
using testing_window::Received;
using testing_window::WindowSession;

namespace {

// Answers every modal box that opens, for as long as it lives.
class AnswerEveryBox : public QObject {
public:
    QStringList texts;
    // A modal box blocks the call that opened it in a nested event loop, but timers still fire
    // there. Polling every 20 ms therefore closes the box and lets the blocked click return.
    AnswerEveryBox() {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer->start();
    }
};

// One line per record as tshark decodes it.
struct Dissected {
    // Numbered as in the capture records: 0 for what the program sent, 1 for what the modem sent.
    int direction = -1;
    bool protocolIs27010 = false;
    bool checksumCorrect = false;
    bool checksumIncorrect = false;
    bool malformed = false;
};

// Runs tshark to its end and returns one entry per output line, in file order. If it fails to
// start or finish in time the list is empty, which the caller notices because the count differs
// from the number of records.
QList<Dissected> Tshark(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("tshark"),
            {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-E"),
             QStringLiteral("separator=|"), QStringLiteral("-e"), QStringLiteral("frame.protocols"), QStringLiteral("-e"),
             QStringLiteral("mux27010.direction"), QStringLiteral("-e"), QStringLiteral("mux27010.checksum_correct"),
             QStringLiteral("-e"), QStringLiteral("mux27010.checksum_incorrect"), QStringLiteral("-e"),
             QStringLiteral("_ws.malformed")});
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        qWarning("tshark did not run: %s (scripts/install-deps.sh installs it)", qPrintable(p.errorString()));
        return {};
    }
    QList<Dissected> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        // Fields arrive in the order of the -e options above, so f[0] is the protocol list and
        // f[4] the malformed mark. A short line is dropped and shows up as a wrong count.
        if (f.size() < 5) continue;
        Dissected d;
        d.protocolIs27010 = f[0] == QStringLiteral("mux27010");
        // Base 16 takes the number with or without a 0x prefix; an empty field reads as 0.
        d.direction = f[1].toInt(nullptr, 16);
        // For this and the next two fields only presence counts; the printed value is ignored.
        d.checksumCorrect = !f[2].isEmpty();
        d.checksumIncorrect = !f[3].isEmpty();
        d.malformed = !f[4].isEmpty();
        out << d;
    }
    return out;
}

// Compared with a whole record, both F9 flags included, so a frame differing in any byte does not
// match.
const std::vector<std::uint8_t> kCloseDown = {0xF9, 0x03, 0xFF, 0x03, 0xC3, 0x03, 0xF9};

// Keeps capture order within one direction. How the two directions interleave is lost, so captures
// from both ends can be compared even where they saw the crossing differently.
std::vector<std::vector<std::uint8_t>> FramesOf(const std::vector<pcapfile::Record>& records, int direction) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& r : records)
        if (r.direction == direction) frames.push_back(r.frame);
    return frames;
}

// Returns the trace without its # lines and timestamps, which leaves text that can be compared
// between runs. A file that cannot be opened gives an empty list, which cannot equal the golden
// text.
QStringList MaskedTrace(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    // Anchored at the start, so numbers later in the line survive: "  12.345 > text" becomes ">
    // text".
    static const QRegularExpression time(QStringLiteral("^ *[0-9]+\\.[0-9]{3} "));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#'))) lines << QString(line).remove(time);
    return lines;
}

}  // namespace

class WindowCaptureTest : public QObject {
    Q_OBJECT

private slots:
    void bothSidesDecodeAsTheSameFrames() {
        constexpr int kBadEvery = 5;
        QTemporaryDir dir;
        const QString programPcap = dir.filePath(QStringLiteral("program.pcap"));
        const QString modemPcap = dir.filePath(QStringLiteral("modem.pcap"));
        {
            MainUnit::SessionTap tapHere({programPcap.toStdString(), ""}, "cmux-demo");
            QVERIFY(tapHere.Recorder() && tapHere.Recorder()->Capturing());
            WindowSession s({"--capture", modemPcap.toStdString(), "--bad-fcs-every", std::to_string(kBadEvery)});
            auto& w = s.Window();
            AnswerEveryBox boxes;  // a corrupted UA or answer may bring one
            s.Click("Find");
            QCOMPARE(w.StatusText(), QStringLiteral("Модем подключен"));
            s.Click("OpenM");
            QCOMPARE(w.StatusText(), QStringLiteral("Мультиплексный режим установлен"));
            QTest::keyClicks(Box(&w, "Pere1"), QStringLiteral("Hello"));
            QTest::sendKeyEvent(QTest::Click, Box(&w, "Pere2"), Qt::Key_unknown, QStringLiteral("Ж"), Qt::NoModifier);
            s.Click("Call");
            s.Click("NormalATH");
            s.Time().Pass(std::chrono::milliseconds(1200));  // the answers come in on the receive ticks
            s.Click("CloseM");
            s.Click("Free");
            s.Modem().HangUp();
        }

        std::uint32_t programLink = 0, modemLink = 0;
        const auto program = pcapfile::Read(programPcap.toStdString(), &programLink);
        const auto modem = pcapfile::Read(modemPcap.toStdString(), &modemLink);
        QCOMPARE(programLink, 236u);
        QCOMPARE(modemLink, 236u);
        QVERIFY(program.size() > 15);
        // The same frames, in the same order: what one side sent, the other received.
        QVERIFY(FramesOf(program, 0) == FramesOf(modem, 0));
        QVERIFY(FramesOf(program, 1) == FramesOf(modem, 1));
        QCOMPARE(program.size(), modem.size());

        for (const auto* file : {&programPcap, &modemPcap}) {
            const auto records = file == &programPcap ? program : modem;
            const QList<Dissected> decoded = Tshark(*file);
            QCOMPARE(static_cast<std::size_t>(decoded.size()), records.size());
            int fromModem = 0, closeDowns = 0;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const Dissected& d = decoded[static_cast<qsizetype>(i)];
                const QByteArray where = QStringLiteral("%1 record %2").arg(*file).arg(i + 1).toUtf8();
                QVERIFY2(d.protocolIs27010, where);
                QVERIFY2(d.direction == records[i].direction, where);
                // The program's close-down has no length octet in its message:
                // the one record the dissector calls malformed.
                const bool closeDown = records[i].frame == kCloseDown;
                closeDowns += closeDown;
                QVERIFY2(d.malformed == closeDown, where);
                if (closeDown) continue;
                const bool corrupted = records[i].direction == 1 && ++fromModem % kBadEvery == 0;
                QVERIFY2(d.checksumCorrect == !corrupted, where);
                QVERIFY2(d.checksumIncorrect == corrupted, where);
            }
            QCOMPARE(closeDowns, 2);  // at "Найти модем" and at "Закрыть MUX"
            QVERIFY(fromModem >= 2 * kBadEvery);
        }
    }

    // A trace into a FIFO whose reader never reads, while the modem streams
    // as fast as the line goes: the pipe fills, and the window still shows
    // what comes in and answers clicks; the session closes as usual.
    void aStalledTraceReaderDoesNotHoldTheWindow() {
        QTemporaryDir dir;
        const std::string fifo = dir.filePath(QStringLiteral("trace.fifo")).toStdString();
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // never reads
        QVERIFY(reader >= 0);
        QStringList reports;
        {
            MainUnit::SessionTap tapHere({"", fifo}, "cmux-demo",
                                         [&reports](const std::string& r) { reports << QString::fromStdString(r); });
            WindowSession s({"--stream", "2:0"});  // the last channel opened: OpenM is done first
            auto& w = s.Window();
            s.Click("Find");
            s.Click("OpenM");
            QCOMPARE(w.StatusText(), QStringLiteral("Мультиплексный режим установлен"));
            // The trace of 2000 stream lines is far more than the pipe holds
            // (64 KiB): a window that wrote it itself would stop long before.
            auto lastShown = [&w] {
                static const QRegularExpression number(QStringLiteral("2 ([0-9]{8}) [a-z]+\\s*$"));
                const QRegularExpressionMatch m = number.match(Received(&w, "Pri2"));
                return m.hasMatch() ? m.captured(1).toInt() : 0;
            };
            QTRY_VERIFY_WITH_TIMEOUT(lastShown() > 2000, 240000);
            QTRY_VERIFY(!Received(&w, "Pri2").isEmpty());
            s.Click("BitBtn5");
            QVERIFY(Received(&w, "Pri2").isEmpty());
            QTRY_VERIFY(!Received(&w, "Pri2").isEmpty());  // the stream still comes in
            s.Click("CloseM");
            QCOMPARE(w.StatusText(), QStringLiteral("Обычный режим"));
            s.Click("Free");
            s.Modem().HangUp();
        }
        ::close(reader);
        const QByteArray all = reports.join(QLatin1Char('\n')).toUtf8();
        // Whether the buffer behind the pipe filled too depends on the pace;
        // if it did, that was told once, and the count at the end.
        const auto notes = reports.filter(QStringLiteral("the trace's reader is not keeping up")).size();
        QVERIFY2(notes <= 1, all);
        QVERIFY2(reports.filter(QStringLiteral("lines left out of the trace, its reader not keeping up: ")).size() == notes,
                 all);
        QVERIFY2(reports.size() == 2 * notes, all);
    }

    void traceOfAShortSession() {
        QTemporaryDir dir;
        const QString trace = dir.filePath(QStringLiteral("program.trace"));
        {
            MainUnit::SessionTap tapHere({"", trace.toStdString()}, "cmux-demo");
            WindowSession s;
            auto& w = s.Window();
            s.Click("Find");
            s.Click("OpenM");
            QTest::keyClicks(Box(&w, "Pere1"), QStringLiteral("A"));
            QTRY_COMPARE(Received(&w, "Pri1"), QStringLiteral("A"));
            s.Click("CloseM");
            QCOMPARE(w.StatusText(), QStringLiteral("Обычный режим"));
            s.Click("Free");
        }
        const QStringList golden = {
            QStringLiteral("* click Find \"Найти модем\""),
            QStringLiteral("> noise 1 octet: 00"),
            QStringLiteral("> UIH DLCI 0 C/R 1 P/F 1 len 1 FCS good CLD command, no length octet"),
            QStringLiteral("> text \"AT\\r\""),
            QStringLiteral("< text \"AT\\r\\r\\n\""),
            QStringLiteral("< text \"OK\\r\\n\""),
            QStringLiteral("* click OpenM \"Отрыть MUX\""),
            QStringLiteral("> text \"AT+CMUX=0\\r\""),
            QStringLiteral("> SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good"),
            // The answers to both are read only after the second pause.
            QStringLiteral("> SABM DLCI 0 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("< text \"AT+CMUX=0\\r\\r\\n\""),
            QStringLiteral("< text \"OK\\r\\n\""),
            QStringLiteral("< UA DLCI 0 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("< UA DLCI 0 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("> SABM DLCI 1 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("< UA DLCI 1 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("> SABM DLCI 2 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("< UA DLCI 2 C/R 1 P/F 1 len 0 FCS good"),
            QStringLiteral("* key Pere1 \"A\""),
            QStringLiteral("> UIH DLCI 1 C/R 1 P/F 1 len 1 FCS good \"A\""),
            QStringLiteral("< UIH DLCI 1 C/R 0 P/F 0 len 1 FCS good \"A\""),
            QStringLiteral("* click CloseM \"Закрыть MUX\""),
            QStringLiteral("> UIH DLCI 0 C/R 1 P/F 1 len 1 FCS good CLD command, no length octet"),
            QStringLiteral("< UIH DLCI 0 C/R 0 P/F 0 len 2 FCS good CLD response, len 0"),
            QStringLiteral("* click Free \"Освободить модем\""),
        };
        const QStringList got = MaskedTrace(trace);
        if (got != golden) qWarning("trace:\n%s", qPrintable(got.join(QLatin1Char('\n'))));
        QCOMPARE(got, golden);
    }
};

QTEST_MAIN(WindowCaptureTest)
#include "test_window_capture.moc"
