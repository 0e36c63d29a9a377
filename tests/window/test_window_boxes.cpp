// What the send and receive boxes show against what travels on the line.

#include <QClipboard>
#include <QScrollBar>
#include <QtTest>

#include "link/SubUnit.h"
#include "tests/window/ModemThread.h"
#include "window/qt/Boxes.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"

using MainUnit::Component;
using testing_window::ModemThread;

namespace {


// Octets as "F9 07 FF ..." text.
QString Hex(const std::string& line) {
    QStringList parts;
    for (unsigned char c : line) parts << QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

}  // namespace

class WindowBoxesTest : public QObject {
    Q_OBJECT

private slots:
    void receiveBoxBreaksLinesOnceAndKeepsControlOctets_data() {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CR") << QStringList{"a\rb"} << "a\nb";
        QTest::newRow("LF") << QStringList{"a\nb"} << "a\nb";
        QTest::newRow("CR LF") << QStringList{"a\r\nb"} << "a\nb";
        QTest::newRow("CR LF split across frames") << QStringList{"a\r", "\nb"} << "a\nb";
        QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << "a\n\nb";
        QTest::newRow("CR CR LF") << QStringList{"a\r", "\r", "\nb"} << "a\n\nb";
        QTest::newRow("nothing between frames") << QStringList{"ab", "cd"} << "abcd";
    }
    void receiveBoxBreaksLinesOnceAndKeepsControlOctets() {
        QFETCH(QStringList, frames);
        QFETCH(QString, shown);
        // Brought into the document after every frame, and all at once.
        qtface::ReceiveBox eachFrame(nullptr);
        qtface::ReceiveBox atOnce(nullptr);
        for (const QString& f : frames) {
            eachFrame.AppendOctets(f.toStdString());
            eachFrame.Flush();
            atOnce.AppendOctets(f.toStdString());
        }
        atOnce.Flush();
        QCOMPARE(eachFrame.toPlainText(), shown);
        QCOMPARE(atOnce.toPlainText(), shown);
    }

    void receiveBoxShowsWindows1251AndSurvivesNul() {
        qtface::ReceiveBox box(nullptr);
        box.AppendOctets(std::string("\xCF\xF0\xE8\xE2\xE5\xF2", 6));  // Привет
        box.AppendOctets(std::string("x\0y\x1b", 4));
        box.AppendOctets("z");
        box.Flush();
        QCOMPARE(box.toPlainText(), QStringLiteral("Приветx␀y␛z"));
        box.AppendOctets("\r");
        box.ClearAll();  // with the CR not yet in the document
        box.AppendOctets("\n");
        box.Flush();
        QCOMPARE(box.toPlainText(), QStringLiteral("\n"));  // no CR carried over the clearing
    }

    // Without anyone flushing, the frames reach the document when the
    // repaint hold ends.
    void receiveBoxShowsFramesWhenTheHoldEnds() {
        qtface::ReceiveBox box(nullptr);
        box.AppendOctets("ab\r");
        box.AppendOctets("\ncd");
        QTRY_COMPARE(box.toPlainText(), QStringLiteral("ab\ncd"));
        box.AppendOctets("e");
        QTRY_COMPARE(box.toPlainText(), QStringLiteral("ab\ncde"));
    }

    // The face applies the text's changes where they happen; what it shows
    // is the text, also once lines have gone at the front.
    void receiveBoxKeepsItsNewestLines() {
        qtface::ReceiveBox box(nullptr, 3);
        box.AppendOctets("1\r2\r3");
        box.Flush();
        box.AppendOctets("\r\n4\r");
        box.Flush();
        box.AppendOctets("\n5");
        box.Flush();
        QCOMPARE(box.toPlainText(), QStringLiteral("3\n4\n5"));
        QCOMPARE(box.document()->blockCount(), 3);
        box.AppendOctets("6\r7\r8\r9\r");  // more than the bound in one frame
        box.Flush();
        QCOMPARE(box.toPlainText(), QStringLiteral("8\n9\n"));
        const std::size_t width = MainUnit::BoxText::kDisplayLineLength;
        box.AppendOctets(std::string(2 * width + 1, 'x') + "\x98");
        box.Flush();
        QCOMPARE(box.toPlainText(), QString(width, QLatin1Char('x')) + "\n" + QString(width, QLatin1Char('x')) + "\n" +
                                        QStringLiteral("x\uFFFD"));
    }

    // Frames brought in together: the document's last line grows, new lines
    // follow it and the oldest go, as if each frame had gone in by itself.
    void receiveBoxBringsManyFramesInAsOne_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("together");
        QTest::addColumn<QString>("shown");
        QTest::newRow("grown only") << QStringList{"ab"} << QStringList{"c", "d"} << "abcd";
        QTest::newRow("grown and new lines") << QStringList{"ab"} << QStringList{"c\rd", "\re"} << "abc\nd\ne";
        QTest::newRow("the grown line dropped") << QStringList{"ab"} << QStringList{"c\rd\re", "f\rg"} << "d\nef\ng";
        QTest::newRow("all shown lines dropped")
            << QStringList{"1\r2\r3"} << QStringList{"\r4\r5", "\r6\r7"} << "5\n6\n7";
        QTest::newRow("CR and LF split across the batch") << QStringList{"a\r"} << QStringList{"\nb\r", "\nc"} << "a\nb\nc";
        QTest::newRow("nothing shown before") << QStringList{} << QStringList{"x\ry", "z"} << "x\nyz";
    }
    void receiveBoxBringsManyFramesInAsOne() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, together);
        QFETCH(QString, shown);
        qtface::ReceiveBox box(nullptr, 3);
        for (const QString& f : before) box.AppendOctets(f.toStdString());
        box.Flush();
        for (const QString& f : together) box.AppendOctets(f.toStdString());
        box.Flush();
        QCOMPARE(box.toPlainText(), shown);
        QCOMPARE(box.document()->blockCount(), static_cast<int>(box.Text().LineCount()));
    }

    void init() {
        modem_ = std::make_unique<ModemThread>();
        services_ = std::make_unique<qtface::QtServices>();
        platform::SetSleepHook([](std::uint32_t) { QTest::qWait(30); });
        window_ = std::make_unique<qtface::TForm1Widget>();
        window_->show();
        QTest::mouseClick(window_->Widget(Component::Find), Qt::LeftButton);
        QTest::mouseClick(window_->Widget(Component::OpenM), Qt::LeftButton);
        QCOMPARE(window_->StatusText(), QStringLiteral("Мультиплексный режим установлен"));
        QTest::qWait(50);
        mark_ = modem_->Received().size();
    }
    void cleanup() {
        window_.reset();
        services_.reset();
        platform::SetSleepHook({});
        modem_.reset();
    }

    // A character the line cannot carry is neither sent nor shown.
    void sendBoxShowsOnlyWhatWentOut() {
        auto* pere1 = static_cast<QPlainTextEdit*>(window_->Widget(Component::Pere1));
        QTest::sendKeyEvent(QTest::Click, pere1, Qt::Key_unknown, QStringLiteral("漢"), Qt::NoModifier);
        QTest::keyClick(pere1, Qt::Key_Escape);
        QTest::keyClick(pere1, Qt::Key_Delete);
        // Some keyboards give Delete the text DEL (0x7F).
        QTest::sendKeyEvent(QTest::Click, pere1, Qt::Key_Delete, QString(QChar(0x7F)), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Click, pere1, Qt::Key_unknown, QStringLiteral("ё"), Qt::NoModifier);
        QTest::keyClick(pere1, Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(pere1->toPlainText(), QStringLiteral("ё\n"));
        QCOMPARE(Hex(modem_->Received().substr(mark_)),
                 Hex(std::string("\xF9\x07\xFF\x03\xB8\xC1\xF9" "\xF9\x07\xFF\x03\r\xC1\xF9")));
    }

    // After every key the end of the text, where the next character goes,
    // is in view, and the scroll bar says where the view is.
    void sendBoxKeepsTheNewestCharacterInView() {
        auto* pere1 = static_cast<QPlainTextEdit*>(window_->Widget(Component::Pere1));
        QScrollBar* bar = pere1->horizontalScrollBar();
        const auto cursorInView = [&] {
            const QRect r = pere1->cursorRect();
            return r.left() >= 0 && r.right() <= pere1->viewport()->width();
        };
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(pere1, Qt::Key_W);
            QVERIFY2(cursorInView(), qPrintable(QStringLiteral("key %1").arg(i)));
            if (bar->maximum() > 0) QCOMPARE(bar->value(), bar->maximum());
        }
        QVERIFY(bar->maximum() > 0);
        QTest::keyClick(pere1, Qt::Key_Return);
        QVERIFY(cursorInView());
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(pere1, Qt::Key_A);
        QTest::keyClick(pere1, Qt::Key_B);
        QVERIFY(cursorInView());
        QCOMPARE(bar->value(), 0);
        QCOMPARE(pere1->toPlainText(), QString(60, QLatin1Char('w')) + QStringLiteral("\nab"));

        QApplication::clipboard()->setText(QString(70, QLatin1Char('p')));
        pere1->paste();
        QVERIFY(cursorInView());
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Pasted text goes out in frames of at most 97 octets, in order, line
    // breaks as CR, and only then shows.
    void pasteIsSentInFramesOfAtMost97() {
        auto* pere2 = static_cast<QPlainTextEdit*>(window_->Widget(Component::Pere2));
        const QString text = QString(150, QLatin1Char('x')) + QStringLiteral("\nЯ");
        QApplication::clipboard()->setText(text);
        pere2->paste();
        QTest::qWait(50);
        QCOMPARE(pere2->toPlainText(), text);
        const std::string line = modem_->Received().substr(mark_);
        const std::string first = std::string("\xF9\x0B\xFF\xC3", 4) + std::string(97, 'x');
        QVERIFY(line.rfind(first, 0) == 0);
        QCOMPARE(static_cast<unsigned char>(line[first.size() + 1]), 0xF9u);
        const std::string second = std::string("\xF9\x0B\xFF", 3) + char(55 * 2 + 1) + std::string(53, 'x') + "\r\xDF";
        QVERIFY(line.find(second) == first.size() + 2);
    }

    void pasteWithACharacterTheLineCannotCarryIsRefused() {
        auto* pere2 = static_cast<QPlainTextEdit*>(window_->Widget(Component::Pere2));
        QApplication::clipboard()->setText(QStringLiteral("ab漢"));
        pere2->paste();
        QTest::qWait(50);
        QCOMPARE(pere2->toPlainText(), QString());
        QCOMPARE(modem_->Received().size(), mark_);
    }

private:
    std::unique_ptr<ModemThread> modem_;
    std::unique_ptr<qtface::QtServices> services_;
    std::unique_ptr<qtface::TForm1Widget> window_;
    std::size_t mark_ = 0;
};

QTEST_MAIN(WindowBoxesTest)
#include "test_window_boxes.moc"
