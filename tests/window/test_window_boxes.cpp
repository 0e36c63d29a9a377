// What the send and receive boxes show against what travels on the line.

#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <cstring>
#include <QScrollBar>
#include <QtTest>

#include "link/SubUnit.h"
#include "tests/support/GoldenFrames.h"
#include "tests/window/WindowSession.h"
#include "window/qt/Boxes.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"

using MainUnit::Component;
using testing_window::Hex;
using testing_window::WindowSession;

namespace {


// The line at the top of a receive box's view.
QString TopText(const qtface::ReceiveBox& box) {
    const MainUnit::BoxText& text = box.Text();
    const std::uint64_t top = box.TopLine();
    if (top < text.FirstNumber() || top >= text.FirstNumber() + text.LineCount()) return QStringLiteral("<gone>");
    return QString::fromStdU16String(text.Line(static_cast<std::size_t>(top - text.FirstNumber())));
}

// The receive box's view as layouts of its whole lines draw it, each line
// at its row and scrolled sideways as the view is.
QImage LaidOutView(const qtface::ReceiveBox& box) {
    QWidget* view = box.viewport();
    QImage laidOut(view->size() * view->devicePixelRatio(), QImage::Format_RGB32);
    laidOut.setDevicePixelRatio(view->devicePixelRatio());
    QPainter painter(&laidOut);
    painter.fillRect(QRect(QPoint(0, 0), view->size()), box.palette().brush(QPalette::Base));
    painter.setPen(box.palette().color(QPalette::Text));
    const int lineHeight = box.fontMetrics().height();
    const MainUnit::BoxText& text = box.Text();
    const int left = box.horizontalScrollBar()->value();
    for (std::size_t i = 0; i < text.LineCount(); ++i) {
        const auto row =
            static_cast<int>(static_cast<std::int64_t>(text.FirstNumber() + i) - static_cast<std::int64_t>(box.TopLine()));
        if (row < 0) continue;
        QTextLayout layout(QString::fromStdU16String(text.Line(i)), box.font(), view);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine().setPosition(QPointF(0, 0));
        layout.endLayout();
        layout.draw(&painter, QPointF(qtface::ReceiveBox::kMargin - left, qtface::ReceiveBox::kMargin + row * lineHeight));
    }
    return laidOut;
}

// What the screen shows of a widget (not what drawing it afresh gives).
QImage OnScreen(QWidget* w) {
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// What the box (its lines, frame and bars) shows on the screen against the
// same box drawn afresh: the box draws only the lines that came and its bars
// only when they move, and must end up with the same picture. Gives why
// not, or nothing.
QString ScreenDiffersFromAFreshDrawing(qtface::ReceiveBox& box) {
    QWidget* view = &box;
    QString why;
    const auto same = [&] {
        const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = OnScreen(view);
        if (shown == fresh) return true;
        if (shown.size() != fresh.size()) {
            why = QStringLiteral("the screen shows %1x%2, the view is %3x%4")
                      .arg(shown.width())
                      .arg(shown.height())
                      .arg(fresh.width())
                      .arg(fresh.height());
            return false;
        }
        for (int y = 0; y < fresh.height(); ++y)
            if (std::memcmp(shown.constScanLine(y), fresh.constScanLine(y),
                            static_cast<std::size_t>(fresh.bytesPerLine())) != 0) {
                why = QStringLiteral("pixel row %1 differs (line height %2)").arg(y).arg(box.fontMetrics().height());
                break;
            }
        return false;
    };
    QCoreApplication::processEvents();  // what was asked to be drawn is drawn
    return QTest::qWaitFor(same, 500) ? QString() : why;
}

// Stream lines "line N" ending in CR, as one append step.
QString Lines(int from, int count) {
    QString s = QStringLiteral("+");
    for (int i = from; i < from + count; ++i) s += QStringLiteral("line %1\r").arg(i);
    return s;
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
        // Brought onto the screen after every frame, and all at once.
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

    // Lines are drawn from the glyphs single characters and pairs came out
    // as, rather than laid out each time; the pixels must be those of a
    // layout of the whole line, in the window's font and in the one used
    // without it: kerning pairs, Cyrillic, control pictures (from another
    // font), a tab, and the stream's numbered lines.
    void receiveBoxDrawsEachLineAsALayoutOfItDoes() {
        QFont liberation(QStringLiteral("Liberation Sans"));
        liberation.setPointSize(8);
        for (const QFont& font : {qtface::WindowFont(), liberation}) {
            qtface::ReceiveBox box(nullptr);
            box.setFont(font);
            box.resize(600, 260);
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            const std::string lines[] = {
                "AVAV To Ty WA Wo Yo LT P. F, r. fi fl ff",
                "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xC3\xC4\xC5 \xD0\xF3 \xC4\xEE",
                "ctl \x01\x02\x1b\x7f and \x98 here",
                "a\tb\tc",
                "0000123 the quick brown fox jumps over the lazy dog 0123456789",
                "",
                "iiiiiiiiiiiiiiiiiiiiWWWWWWWWWWWWWW",
            };
            for (const std::string& line : lines) box.AppendOctets(line + "\r\n");
            box.Flush();
            QCoreApplication::processEvents();  // what was asked to be drawn is drawn
            const QImage shown = box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage laidOut = LaidOutView(box);
            QVERIFY2(shown == laidOut, qPrintable(font.family()));
        }
    }

    // A line wider than the box is drawn only as far as the view reaches;
    // what shows must still be the layout of the whole line, also scrolled
    // sideways (glyphs cut at either edge).
    void receiveBoxDrawsLinesWiderThanItAsALayoutDoes() {
        qtface::ReceiveBox box(nullptr);
        box.resize(180, 150);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        std::string lines;
        for (int i = 0; i < 5; ++i)
            lines += std::to_string(i) + " AVAV To fjord quick brown fox jumps over the lazy dog Wj Ty 0123456789 " +
                     std::string(static_cast<std::size_t>(i), 'W') + "\xCF\xF0\xE8\xE2\xE5\xF2 end\r\n";
        box.AppendOctets(lines);
        box.Flush();
        for (const int left : {0, 1, 37, 120, box.horizontalScrollBar()->maximum()}) {
            box.horizontalScrollBar()->setValue(left);
            QCoreApplication::processEvents();
            const QImage shown = box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(shown == LaidOutView(box), qPrintable(QStringLiteral("scrolled sideways by %1").arg(left)));
        }
    }

    // Words seen before are copied as the pictures they drew to, where that
    // gives the same pixels; lines that repeat (kerning pairs, Cyrillic
    // with accents and descenders, glyphs from another font, a tab, words
    // whose ink reaches into the next) must still show what layouts of them
    // show, in the window's font, the one used without it and an italic,
    // below and above lines drawn otherwise and with the lines shifted by a
    // pixel's fractions.
    void receiveBoxCopiesRepeatedWordsToTheSamePixels() {
        QFont liberation(QStringLiteral("Liberation Sans"));
        liberation.setPointSize(8);
        const std::string lines[] = {
            "AVAV To Ty WA Wo Yo LT P. F, r. fi fl ff",
            "\xC9\xEE\xE4 \xA8\xEB\xEA\xE0 gjpqy \xD9\xF3\xE9 \xC9\xEE\xE4 (g)[j]{y}",
            "ctl \x01\x02 and \x98 here",
            "AVAV To Ty WA Wo Yo LT P. F, r. fi fl ff",
            "a\tb gjpqy",
            "iWi iWi W.W,W f j f) (j f/ /f",
            "jjj ggg yyy ppp qqq \xC9\xC9\xC9 \xA8\xA8\xA8 fff",
            "TTT HHH MMM NNN EEE TTT HHH MMM NNN",
            "f W f V f T V W ff WW fff VV f f f",
        };
        // Italics reach past their advances, into the blank beside them.
        QFont italic(QStringLiteral("Liberation Serif"));
        italic.setPointSize(14);
        italic.setItalic(true);
        for (const QFont& font : {qtface::WindowFont(), liberation, italic}) {
            qtface::ReceiveBox box(nullptr);
            box.setFont(font);
            box.resize(600, 400);
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            for (const char* prefix : {"", "i", "ii", "iii", "", "l"})
                for (const std::string& line : lines) box.AppendOctets(prefix + line + "\r\n");
            box.Flush();
            for (const int top : {0, 7, 13, box.verticalScrollBar()->maximum()}) {
                box.verticalScrollBar()->setValue(top);
                QCoreApplication::processEvents();
                const QImage shown = box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
                QVERIFY2(shown == LaidOutView(box),
                         qPrintable(QStringLiteral("%1, from line %2").arg(font.family()).arg(top)));
            }
        }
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

    // Without anyone flushing, the view reaches the end when the repaint
    // hold ends.
    void receiveBoxShowsFramesWhenTheHoldEnds() {
        qtface::ReceiveBox box(nullptr);
        box.resize(200, 100);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        std::string lines;
        for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\r";
        box.AppendOctets(lines);
        QCOMPARE(box.TopLine(), 0u);
        QTRY_VERIFY(box.verticalScrollBar()->maximum() > 0);
        QCOMPARE(box.verticalScrollBar()->value(), box.verticalScrollBar()->maximum());
        QCOMPARE(box.TopLine(), static_cast<std::uint64_t>(box.verticalScrollBar()->value()));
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
        QCOMPARE(box.Text().FirstNumber(), 2u);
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
        QTest::newRow("all shown lines dropped") << QStringList{"1\r2\r3"} << QStringList{"\r4\r5", "\r6\r7"} << "5\n6\n7";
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
    }

    // Steps: "+octets" appends, "f" brings the view up to the text, "v=N" and
    // "h=N" move the bars, "a" selects all. After every step but an append
    // the screen shows what a fresh drawing of the view shows; after the
    // last, the view is at the end, or still shows the line it showed at its
    // top before the last append.
    void receiveBoxDrawsOnlyWhatChangedAndRightly_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("view");
        const QString longLine = QStringLiteral("+") + QString(300, QLatin1Char('w')) + QStringLiteral("end\r");
        QTest::newRow("a few lines at the end")
            << 100 << QStringList{Lines(0, 30), "f", Lines(30, 2), "f", Lines(32, 1), "f"} << "end";
        QTest::newRow("more lines than the view holds")
            << 100 << QStringList{Lines(0, 30), "f", Lines(30, 40), "f"} << "end";
        QTest::newRow("the last line grows, in view and when the view moves")
            << 100 << QStringList{Lines(0, 20), "+abc", "f", "+def", "f", "+ghi\rjkl", "f"} << "end";
        QTest::newRow("scrolled back: the same lines stay while older ones go")
            << 40 << QStringList{Lines(0, 60), "f", "v=15", Lines(60, 10), "f"} << "kept";
        QTest::newRow("scrolled back onto lines that go: the oldest kept is shown")
            << 40 << QStringList{Lines(0, 60), "f", "v=0", Lines(60, 10), "f"} << "";
        QTest::newRow("scrolled sideways")
            << 100 << QStringList{Lines(0, 10), longLine, "f", "h=40", Lines(10, 3), "f", "h=0", "f"} << "end";
        QTest::newRow("with a selection") << 100 << QStringList{Lines(0, 20), "f", "a", Lines(20, 2), "f", "v=3"} << "";
        QTest::newRow("every shown line goes at once") << 12 << QStringList{Lines(0, 11), "f", Lines(11, 30), "f"} << "end";
        QTest::newRow("moved by the bar, up and down")
            << 100 << QStringList{Lines(0, 40), "f", "v=10", "v=12", "v=2", "v=30"} << "";
    }
    void receiveBoxDrawsOnlyWhatChangedAndRightly() {
        QFETCH(int, maxLines);
        QFETCH(QStringList, steps);
        QFETCH(QString, view);
        // Inside a window, away from its corner, as in the program.
        QWidget window;
        window.resize(400, 300);
        auto& box = *new qtface::ReceiveBox(&window, static_cast<std::size_t>(maxLines));
        box.setGeometry(150, 100, 220, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString topBefore;
        for (const QString& step : steps) {
            if (step.startsWith(QLatin1Char('+'))) {
                topBefore = TopText(box);
                box.AppendOctets(step.mid(1).toStdString());
                continue;
            }
            if (step == QLatin1String("f"))
                box.Flush();
            else if (step.startsWith(QLatin1String("v=")))
                box.verticalScrollBar()->setValue(step.mid(2).toInt());
            else if (step.startsWith(QLatin1String("h=")))
                box.horizontalScrollBar()->setValue(step.mid(2).toInt());
            else if (step == QLatin1String("a"))
                box.SelectAll();
            const QString why = ScreenDiffersFromAFreshDrawing(box);
            QVERIFY2(why.isEmpty(), qPrintable(step.left(20) + QStringLiteral(": ") + why));
        }
        const QScrollBar* bar = box.verticalScrollBar();
        QCOMPARE(box.TopLine(), box.Text().FirstNumber() + static_cast<std::uint64_t>(bar->value()));
        if (view == QLatin1String("end")) {
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), bar->maximum());
        }
        if (view == QLatin1String("kept")) QCOMPARE(TopText(box), topBefore);
    }

    // A box fed over many flushes, as a stream feeds it, shows on the
    // screen the same pixels as a box that got the same octets at once and
    // drew its view from scratch: lines moved up or drawn again in part must
    // land where a whole drawing puts them. Steps: "+octets" appends, "f"
    // brings the view up to the text, "v=N" and "h=N" move the bars (the
    // fresh box is moved the same), "a" selects all, "w=W" resizes both.
    void receiveBoxFedOverManyFlushesLooksAsOneDrawnAfresh_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QStringList>("steps");
        QStringList oneByOne, fewAtATime, growing, wide;
        for (int i = 0; i < 30; ++i) oneByOne << Lines(i, 1) << "f";
        for (int i = 0; i < 40; i += 3) fewAtATime << Lines(i, 3) << "f";
        for (int i = 0; i < 20; ++i)
            growing << QStringLiteral("+part %1 ").arg(i) << "f" << (i % 4 == 3 ? "+\r" : "+") << "f";
        const QString longLine = QString(120, QLatin1Char('w'));
        for (int i = 0; i < 16; ++i) wide << QStringLiteral("+%1 %2\r").arg(i).arg(longLine) << "f";
        QTest::newRow("a line a flush") << 100 << oneByOne;
        QTest::newRow("three lines a flush") << 100 << fewAtATime;
        QTest::newRow("the last line grows between flushes") << 100 << growing;
        QTest::newRow("lines wider than the box") << 100 << wide;
        QTest::newRow("lines wider than the box, scrolled sideways") << 100 << (QStringList{"h=60"} + wide);
        QTest::newRow("the oldest lines go at the limit") << 12 << oneByOne;
        QTest::newRow("more lines a flush than the view holds")
            << 100 << QStringList{Lines(0, 5), "f", Lines(5, 25), "f", Lines(30, 1), "f"};
        QTest::newRow("scrolled back while lines come")
            << 100 << (QStringList{Lines(0, 20), "f", "v=4"} + oneByOne.mid(0, 20));
        QTest::newRow("scrolled back onto lines that go") << 25 << (QStringList{Lines(0, 25), "f", "v=3"} + oneByOne);
        QTest::newRow("a selection over lines that come") << 100 << (QStringList{Lines(0, 10), "f", "a"} + fewAtATime);
        QTest::newRow("resized while following") << 100 << (oneByOne.mid(0, 20) + QStringList{"w=260"} + fewAtATime);
    }
    void receiveBoxFedOverManyFlushesLooksAsOneDrawnAfresh() {
        QFETCH(int, maxLines);
        QFETCH(QStringList, steps);
        const auto make = [&](QWidget& window) -> qtface::ReceiveBox& {
            window.resize(400, 300);
            auto& box = *new qtface::ReceiveBox(&window, static_cast<std::size_t>(maxLines));
            box.setGeometry(150, 100, 220, 120);
            window.show();
            return box;
        };
        QWidget fedWindow, freshWindow;
        qtface::ReceiveBox& fed = make(fedWindow);
        QVERIFY(QTest::qWaitForWindowExposed(&fedWindow));
        std::string all;
        QStringList moves;  // what the fresh box does too
        for (const QString& step : steps) {
            if (step.startsWith(QLatin1Char('+'))) {
                fed.AppendOctets(step.mid(1).toStdString());
                all += step.mid(1).toStdString();
            } else if (step == QLatin1String("f")) {
                fed.Flush();
                QCoreApplication::processEvents();  // drawn on the screen, flush by flush
            } else if (step.startsWith(QLatin1String("v="))) {
                fed.verticalScrollBar()->setValue(step.mid(2).toInt());
                moves << step;
            } else if (step.startsWith(QLatin1String("h="))) {
                fed.horizontalScrollBar()->setValue(step.mid(2).toInt());
                moves << step;
            } else if (step == QLatin1String("a")) {
                fed.SelectAll();
                moves << step;
            } else if (step.startsWith(QLatin1String("w="))) {
                fed.resize(step.mid(2).toInt(), fed.height());
                moves << step;
            }
        }
        qtface::ReceiveBox& fresh = make(freshWindow);
        QVERIFY(QTest::qWaitForWindowExposed(&freshWindow));
        fresh.AppendOctets(all);
        fresh.Flush();
        for (const QString& m : moves)
            if (m.startsWith(QLatin1String("w="))) fresh.resize(m.mid(2).toInt(), fresh.height());
        // Selected as the fed box is (a selection is kept by line numbers).
        if (moves.contains(QStringLiteral("a"))) fresh.Select(fed.Selection().first, fed.Selection().second);
        QCOMPARE(fresh.toPlainText(), fed.toPlainText());
        QCOMPARE(fresh.Text().FirstNumber(), fed.Text().FirstNumber());
        fresh.verticalScrollBar()->setValue(fed.verticalScrollBar()->value());
        fresh.horizontalScrollBar()->setValue(fed.horizontalScrollBar()->value());
        QCOMPARE(fresh.TopLine(), fed.TopLine());
        QCOMPARE(fresh.Selection(), fed.Selection());
        QCoreApplication::processEvents();
        const QImage shown = OnScreen(fed.viewport());
        const QImage drawn = fresh.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), drawn.size());
        for (int y = 0; y < drawn.height(); ++y)
            QVERIFY2(std::memcmp(shown.constScanLine(y), drawn.constScanLine(y),
                                 static_cast<std::size_t>(drawn.bytesPerLine())) == 0,
                     qPrintable(
                         QStringLiteral("pixel row %1 differs (line height %2)").arg(y).arg(fed.fontMetrics().height())));
    }

    // The mouse selects (a drag, a double click for a word, shift for more),
    // Ctrl+C and the menu copy; the selection stays on its lines while
    // lines come and go, and typing changes nothing.
    void receiveBoxSelectsAndCopies() {
        qtface::ReceiveBox box(nullptr, 4);
        box.resize(300, 150);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.AppendOctets("first line\rsecond line\rthird");
        box.Flush();
        QWidget* view = box.viewport();
        const QFontMetrics metrics = box.fontMetrics();
        const int m = qtface::ReceiveBox::kMargin;
        const auto point = [&](int row, const QString& before) {
            return QPoint(m + metrics.horizontalAdvance(before) + 1, m + row * metrics.height() + metrics.height() / 2);
        };
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, point(0, QString()));
        QTest::mouseMove(view, point(1, QStringLiteral("second")));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, point(1, QStringLiteral("second")));
        QCOMPARE(box.SelectedText(), QStringLiteral("first line\nsecond"));
        QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond"));
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, point(2, QStringLiteral("thi")));
        QCOMPARE(box.SelectedText(), QStringLiteral("first line\nsecond line\nthi"));

        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, point(1, QStringLiteral("sec")));
        QCOMPARE(box.SelectedText(), QStringLiteral("second"));
        box.AppendOctets("\rfourth");  // four lines: all still there
        QCOMPARE(box.SelectedText(), QStringLiteral("second"));
        box.AppendOctets("\rfifth\rsixth");  // "second" has gone
        QCOMPARE(box.SelectedText(), QString());

        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(box.SelectedText(), box.toPlainText());
        QTest::keyClick(&box, Qt::Key_X);
        QTest::keyClick(&box, Qt::Key_Backspace);
        QTest::keyClick(&box, Qt::Key_Delete);
        QCOMPARE(box.toPlainText(), QStringLiteral("third\nfourth\nfifth\nsixth"));

        // The menu offers copying and selecting, nothing that would edit.
        QStringList offered;
        QTimer::singleShot(100, &box, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) offered << a->text() + (a->isEnabled() ? "" : " (off)");
                menu->close();
            }
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view, &menuEvent);
        QCOMPARE(offered, (QStringList{QStringLiteral("Копировать"), QStringLiteral("Выделить все")}));
    }

    // The receive box's own tests above need no session; those below run in
    // a session with the multiplexer on.
    void init() {
        if (!QByteArray(QTest::currentTestFunction()).startsWith("receiveBox")) {
            session_ = std::make_unique<WindowSession>();
            session_->Click("Find");
            session_->Click("OpenM");
            QCOMPARE(session_->Window().StatusText(), QStringLiteral("Мультиплексный режим установлен"));
            QVERIFY(session_->Time().Settle());
            window_ = &session_->Window();
            modem_ = &session_->Modem();
            mark_ = modem_->Received().size();
        }
    }
    void cleanup() {
        window_ = nullptr;
        modem_ = nullptr;
        session_.reset();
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
        QVERIFY(session_->Time().Settle());
        QCOMPARE(pere1->toPlainText(), QStringLiteral("ё\n"));
        QCOMPARE(Hex(modem_->Received().substr(mark_)), Hex(std::string("\xF9\x07\xFF\x03\xB8\xC1\xF9"
                                                                        "\xF9\x07\xFF\x03\r\xC1\xF9")));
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
        QVERIFY(session_->Time().Settle());
        QCOMPARE(pere2->toPlainText(), text);
        // The kit's golden frames: 97 octets, then the rest with the CR and
        // "Я" in Windows-1251, back to back.
        const testkit::Octets frames =
            golden::Cat({golden::Uih(2, std::string(97, 'x')), golden::Uih(2, std::string(53, 'x') + "\r\xDF")});
        QCOMPARE(Hex(modem_->Received().substr(mark_)), Hex(testkit::ToString(frames)));
    }

    void pasteWithACharacterTheLineCannotCarryIsRefused() {
        auto* pere2 = static_cast<QPlainTextEdit*>(window_->Widget(Component::Pere2));
        QApplication::clipboard()->setText(QStringLiteral("ab漢"));
        pere2->paste();
        QVERIFY(session_->Time().Settle());
        QCOMPARE(pere2->toPlainText(), QString());
        QCOMPARE(modem_->Received().size(), mark_);
    }

    // The usual editing keys work in the number field; no key, with or
    // without Ctrl, puts in a character the filter refuses.
    void numberOffersTheEditingKeysAndNothingElse() {
        auto* number = static_cast<QLineEdit*>(window_->Widget(Component::Number));
        number->setFocus();
        QTest::keyClicks(number, QStringLiteral("+7a9b"));
        QCOMPARE(number->text(), QStringLiteral("+79"));
        QTest::keyClick(number, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(number->selectedText(), QStringLiteral("+79"));
        QTest::keyClick(number, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("+79"));
        QTest::keyClick(number, Qt::Key_Home);
        QTest::keyClick(number, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(number, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(number->text(), QStringLiteral("79"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("+"));
        QTest::keyClick(number, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(number->text(), QStringLiteral("+79"));
        QTest::keyClick(number, Qt::Key_End);
        QApplication::clipboard()->setText(QStringLiteral("8 (900) x1"));
        QTest::keyClick(number, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(number->text(), QStringLiteral("+7989001"));
        for (const Qt::Key key : {Qt::Key_B, Qt::Key_E, Qt::Key_W, Qt::Key_Space, Qt::Key_Tab})
            QTest::keyClick(number, key, Qt::ControlModifier);
        QTest::keyClick(number, Qt::Key_Escape);
        QTest::sendKeyEvent(QTest::Click, number, Qt::Key_unknown, QStringLiteral("ж"), Qt::NoModifier);
        QCOMPARE(number->text(), QStringLiteral("+7989001"));
        QCOMPARE(modem_->Received().size(), mark_);
    }

private:
    std::unique_ptr<WindowSession> session_;
    qtface::TForm1Widget* window_ = nullptr;
    testing_window::PluggedModem* modem_ = nullptr;
    std::size_t mark_ = 0;
};

QTEST_MAIN(WindowBoxesTest)
#include "test_window_boxes.moc"
