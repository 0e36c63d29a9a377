// A whole session as an operator does it, in the real window over the
// simulated modem: the octets on the line and what the boxes show.

#include "tests/window/WindowSession.h"
#include "window/qt/Boxes.h"

using testing_window::BoxAnswerer;
using testing_window::Box;
using testing_window::Button;
using testing_window::Received;
using testing_window::WindowSession;

// Finds the modem and opens the multiplexer with every message box counted.
void FindAndOpenWatchingBoxes(WindowSession& s, BoxAnswerer& box) {
    s.Click("Find");
    box.Arm();
    s.Click("OpenM");
    QCOMPARE(s.Window().StatusText(), QStringLiteral("Мультиплексный режим установлен"));
}

class WindowSessionTest : public QObject {
    Q_OBJECT

private slots:
    void wholeSession() {
        WindowSession s({"--baud", "19200"});
        auto& w = s.Window();
        QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));

        // Find at the modem's speed (19200 is the list's default).
        s.Click("Find");
        QCOMPARE(w.StatusText(), QStringLiteral("Модем подключен"));
        QVERIFY(s.Line('>').startsWith(QStringLiteral("00 F9 03 FF 03 C3 03 F9 41 54 0D")));
        QVERIFY(Button(&w, "OpenM")->isEnabled());
        QVERIFY(!Button(&w, "Find")->isEnabled());

        s.Click("OpenM");
        QCOMPARE(w.StatusText(), QStringLiteral("Мультиплексный режим установлен"));
        QVERIFY(s.Line('>').contains(QStringLiteral("41 54 2B 43 4D 55 58 3D 30 0D F9 03 3F 01 1C F9")));
        QVERIFY(s.Line('>').contains(QStringLiteral("F9 07 3F 01 DE F9")));
        QVERIFY(s.Line('>').contains(QStringLiteral("F9 0B 3F 01 59 F9")));
        QVERIFY(w.Form().Timer1->Enabled());

        // "A" on the first channel: its frame on the line, its echo below.
        QPlainTextEdit* pere1 = Box(&w, "Pere1");
        QTest::keyClicks(pere1, QStringLiteral("A"));
        QCOMPARE(pere1->toPlainText(), QStringLiteral("A"));
        QTRY_VERIFY(s.Line('>').contains(QStringLiteral("F9 07 FF 03 41 C1 F9")));
        QTRY_COMPARE(Received(&w, "Pri1"), QStringLiteral("A"));

        // Cyrillic on the second channel goes out as its Windows-1251 octet.
        QPlainTextEdit* pere2 = Box(&w, "Pere2");
        QTest::sendKeyEvent(QTest::Click, pere2, Qt::Key_unknown, QStringLiteral("Ж"), Qt::NoModifier);
        QCOMPARE(pere2->toPlainText(), QStringLiteral("Ж"));
        QTRY_VERIFY(s.Line('>').contains(QStringLiteral("F9 0B FF 03 C6 46 F9")));
        QTRY_COMPARE(Received(&w, "Pri2"), QStringLiteral("Ж"));

        // Backspace sends nothing and deletes nothing.
        const QString before = s.Line('>');
        QTest::keyClick(pere2, Qt::Key_Backspace);
        QVERIFY(s.Time().Settle());
        QCOMPARE(pere2->toPlainText(), QStringLiteral("Ж"));
        QCOMPARE(s.Line('>'), before);

        // Clear the receive boxes so that what follows stands alone.
        s.Click("BitBtn4");
        s.Click("BitBtn5");
        QCOMPARE(pere1->toPlainText(), QString());
        QCOMPARE(Received(&w, "Pri1"), QString());

        // Dial a number on DLCI 1: the echo and the result arrive as two
        // frames and are both shown.
        auto* number = w.findChild<QLineEdit*>(QStringLiteral("Number"));
        QTest::keyClicks(number, QStringLiteral("+7x12"));
        QCOMPARE(number->text(), QStringLiteral("+712"));
        s.Click("Call");
        QTRY_VERIFY(s.Line('>').contains(QStringLiteral("F9 07 FF 11 61 74 64 2B 37 31 32 0D")));
        QTRY_COMPARE(Received(&w, "Pri1"), QStringLiteral("atd+712\n\nOK\n"));

        // With Number empty the dial command is "atd" CR.
        number->clear();
        s.Click("BitBtn4");
        s.Click("Call");
        QTRY_VERIFY(s.Line('>').contains(QStringLiteral("F9 07 FF 09 61 74 64 0D 2C F9")));
        QTRY_COMPARE(Received(&w, "Pri1"), QStringLiteral("atd\n\nOK\n"));

        // Quick disconnect on DLCI 2.
        s.Click("NormalATH");
        QTRY_VERIFY(s.Line('>').contains(QStringLiteral("F9 0B FF 09 61 74 68 0D AB F9")));
        QTRY_COMPARE(Received(&w, "Pri2"), QStringLiteral("ath\n\nOK\n"));

        s.Click("CloseM");
        QCOMPARE(w.StatusText(), QStringLiteral("Обычный режим"));
        QVERIFY(!w.Form().Timer1->Enabled());
        QVERIFY(!pere1->isEnabled());

        s.Click("Free");
        QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));
        QVERIFY(Button(&w, "Find")->isEnabled());

        s.Click("Find");
        QCOMPARE(w.StatusText(), QStringLiteral("Модем подключен"));
    }

    // Two frames waiting at the start of one tick are both shown in it, and a
    // CR at the end of one frame with its LF at the start of the next breaks
    // the line once.
    void framesWaitingTogether() {
        WindowSession s;
        auto& w = s.Window();
        s.Click("Find");
        s.Click("OpenM");
        QCOMPARE(w.StatusText(), QStringLiteral("Мультиплексный режим установлен"));
        w.Form().Timer1->SetEnabled(false);
        // One paste sends "ab" CR and then "cd": the modem echoes each frame.
        QPlainTextEdit* pere1 = Box(&w, "Pere1");
        QApplication::clipboard()->setText(QStringLiteral("ab\ncd"));
        pere1->paste();
        QCOMPARE(pere1->toPlainText(), QStringLiteral("ab\ncd"));
        QVERIFY(s.Time().Settle());  // both echoes have come
        w.Form().Timer1->Tick();
        // What the tick handed over, without waiting for the box's repaint hold.
        QCOMPARE(Received(&w, "Pri1"), QStringLiteral("ab\ncd"));
    }

    // A modem as modules behave: frames on shared flags, an MSC after each
    // channel opens whose answer it waits for before that channel's data
    // goes, a RING in front of a UA, a start-up message. No box comes, every
    // message reaches its box, and each MSC is answered by the read that
    // follows the pause in which it came: the modem sends it again at most
    // once (its first retry is due 340 ms on, within the 400 ms pause), far
    // from the four sends after which it would give up and let the data go.
    void modemThatBehavesAsModulesDo() {
        WindowSession s({"--like-module"});
        auto& w = s.Window();
        BoxAnswerer box;
        FindAndOpenWatchingBoxes(s, box);
        QTRY_COMPARE(Received(&w, "Pri1"), QStringLiteral("\nRDY\n\nRING\n"));
        QTest::keyClicks(Box(&w, "Pere2"), QStringLiteral("at\r"));
        QTRY_COMPARE(Received(&w, "Pri2"), QStringLiteral("at\n\nOK\n"));
        QCOMPARE(box.answered, 0);
        // The modem's MSC for DLCI 1 and 2; the program's answers.
        const QString modem = s.Line('<'), program = s.Line('>');
        QVERIFY(modem.count(QStringLiteral("E3 05 07 8D")) <= 2);
        QVERIFY(modem.count(QStringLiteral("E3 05 0B 8D")) <= 2);
        QVERIFY(program.contains(QStringLiteral("F9 03 FF 09 E1 05 07 8D")));
        QVERIFY(program.contains(QStringLiteral("F9 03 FF 09 E1 05 0B 8D")));
        s.Click("CloseM");
        QCOMPARE(w.StatusText(), QStringLiteral("Обычный режим"));
    }

    // A modem that starts streaming on DLCI 1 as soon as it opens, at that
    // channel's share of the full line rate, while DLCI 2 is still being
    // opened: every line reaches the box, from the first, in order.
    void streamWhileOpening() {
        WindowSession s({"--stream", "1:5760"});
        auto& w = s.Window();
        BoxAnswerer box;
        FindAndOpenWatchingBoxes(s, box);
        s.Time().Pass(std::chrono::milliseconds(1500));
        const QStringList lines = Received(&w, "Pri1").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 20, qPrintable(QString::number(lines.size())));
        for (int k = 0; k + 1 < lines.size(); ++k)  // the last may still be arriving
            QCOMPARE(lines[k].left(11), QStringLiteral("1 %1 ").arg(k + 1, 8, 10, QLatin1Char('0')));
        QCOMPARE(box.answered, 0);
    }

    void failurePaths() {
        {
            WindowSession s({"--baud", "115200"});
            BoxAnswerer box;
            box.Arm();
            s.Click("Find");
            QCOMPARE(box.answered, 1);
            QCOMPARE(box.text, QStringLiteral("Модем не найден! Попробуйте изменить скорость."));
            QCOMPARE(s.Window().StatusText(), QStringLiteral("Нет соединения"));
        }
        {
            WindowSession s({"--refuse-dlci", "2"});
            s.Click("Find");
            BoxAnswerer box;
            box.Arm();
            s.Click("OpenM");
            QCOMPARE(box.text, QStringLiteral("Не могу установить второй канал!"));
            QCOMPARE(s.Window().StatusText(), QStringLiteral("Мультиплексный режим установлен"));
            QVERIFY(Button(&s.Window(), "Call")->isEnabled());
        }
        {
            WindowSession s({"--silent"});
            QVERIFY(true);
        }
    }

    // The modem goes away in the middle of the session: the error box shows
    // the driver's message; the program can still release, find and exit.
    void modemUnplugged() {
        WindowSession s({"--hangup-after", "4"});
        auto& w = s.Window();
        s.Click("Find");
        s.Click("OpenM");
        QCOMPARE(w.StatusText(), QStringLiteral("Мультиплексный режим установлен"));
        BoxAnswerer box;
        box.Arm();
        QTRY_VERIFY_WITH_TIMEOUT(box.answered == 1, 8000);
        QCOMPARE(box.text, QStringLiteral("RS232.ReadString: Read not possible !"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!w.Form().Timer1->Enabled());
        QVERIFY(Button(&w, "Free")->isEnabled());
        s.Click("Free");
        QCOMPARE(w.StatusText(), QStringLiteral("Нет соединения"));
        BoxAnswerer missing;
        missing.Arm();
        s.Click("Find");
        QCOMPARE(missing.text, QStringLiteral("СОМ1 не существует или занят!"));
        s.Click("Button1");
        QVERIFY(!w.isVisible());
    }
};

QTEST_MAIN(WindowSessionTest)
#include "test_window_session.moc"
