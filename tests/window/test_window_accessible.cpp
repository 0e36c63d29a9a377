// What a screen reader learns of the window through the toolkit's
// accessibility interface: every control's role and name (a box by its
// label), and of a receive box its text, read a piece at a time, its
// selection and the notices of lines that came.

#include <QAccessible>
#include <QAbstractEventDispatcher>
#include <QAccessibleTextInterface>
#include <QLabel>
#include <QtTest>

#include "tests/window/ShownWindow.h"
#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/ReceiveBox.h"

using MainUnit::Component;

namespace {

struct Notice {
    QObject* object;
    int position;
    QString text;
};
std::vector<Notice> notices;

void Witness(QAccessibleEvent* event) {
    if (event->type() != QAccessible::TextInserted) return;
    const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
    notices.push_back({insert->object(), insert->changePosition(), insert->textInserted()});
}

}  // namespace

class WindowAccessibleTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        shown_ = std::make_unique<testing_window::ShownWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(shown_->window.get()));
    }
    void cleanup() { shown_.reset(); }

    void everyControlHasItsRoleAndName() {
        struct Case {
            Component control;
            QAccessible::Role role;
            QString name;
            bool readOnly;
            bool text;                            // offers the text interface
            Component label = Component::Timer1;  // the label that names it, if any
            QString description = {};
        };
        const Case cases[] = {
            {Component::Pere1, QAccessible::EditableText, "Передача первого канала", false, true, Component::Label1},
            {Component::Pri1, QAccessible::EditableText, "Прием первого канала", true, true, Component::Label3},
            {Component::Pere2, QAccessible::EditableText, "Передача второго канала", false, true, Component::Label2},
            {Component::Pri2, QAccessible::EditableText, "Прием второго канала", true, true, Component::Label4},
            {Component::Number, QAccessible::EditableText, "Номер для вызова", false, true},
            // A list's name is its chosen item; what it chooses is told by
            // its description.
            {Component::NoCom, QAccessible::ComboBox, "COM1", false, false, Component::Timer1, "Порт"},
            {Component::BitRate, QAccessible::ComboBox, "19200", false, false, Component::Timer1, "Скорость"},
            {Component::Find, QAccessible::Button, "Найти модем", false, false},
            {Component::NormalATH, QAccessible::Button, "Быстрое разъединение  ", false, false},
            {Component::Call, QAccessible::Button, "Вызов", false, false},
            // The two clear buttons read alike; their descriptions name the channel.
            {Component::BitBtn4, QAccessible::Button, "Очистить поля ", false, false, Component::Timer1,
             "Очищает поля первого канала"},
            {Component::BitBtn5, QAccessible::Button, "Очистить поля", false, false, Component::Timer1,
             "Очищает поля второго канала"},
            {Component::Status, QAccessible::StatusBar, "Состояние", true, false},
        };
        for (const Case& c : cases) {
            const QString what = QString::fromUtf8(MainUnit::EntryOf(c.control).name.data());
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(shown_->window->Widget(c.control));
            QVERIFY2(face, qPrintable(what));
            QCOMPARE(face->role(), c.role);
            QCOMPARE(face->text(QAccessible::Name), c.name);
            QCOMPARE(bool(face->state().readOnly), c.readOnly);
            QCOMPARE(face->textInterface() != nullptr, c.text);
            if (!c.description.isEmpty()) QCOMPARE(face->text(QAccessible::Description), c.description);
            if (c.label == Component::Timer1) continue;
            const auto labels = face->relations(QAccessible::Label);
            QVERIFY2(labels.size() == 1 && labels[0].first->object() == shown_->window->Widget(c.label), qPrintable(what));
        }
    }

    // The whole kept text, read as a screen reader does: by offsets, by
    // lines and by words; the value is what is in view.
    void aReceiveBoxIsReadThroughTheTextInterface() {
        auto* box = static_cast<qtface::ReceiveBox*>(shown_->window->Widget(Component::Pri1));
        box->AppendOctets(std::string("AT\r\nOK\r\n\xCF\xF0\xE8\xE2\xE5\xF2 x\x01y"));  // Привет x␁y
        box->Flush();
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box)->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 16);
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("AT\nOK\nПривет x␁y"));
        QCOMPARE(text->text(3, 9), QStringLiteral("OK\nПри"));
        int start = 0, end = 0;
        QCOMPARE(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end), QStringLiteral("OK\n"));
        QCOMPARE(std::pair(start, end), std::pair(3, 6));
        QCOMPARE(text->textBeforeOffset(4, QAccessible::LineBoundary, &start, &end), QStringLiteral("AT\n"));
        QCOMPARE(text->textAfterOffset(4, QAccessible::LineBoundary, &start, &end), QStringLiteral("Привет x␁y"));
        QCOMPARE(text->textAtOffset(8, QAccessible::WordBoundary, &start, &end), QStringLiteral("Привет"));
        QCOMPARE(text->textAtOffset(14, QAccessible::CharBoundary, &start, &end), QStringLiteral("␁"));
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Value), box->toPlainText());
        const QRect first = text->characterRect(6);
        QVERIFY(first.isValid());
        QCOMPARE(text->offsetAtPoint(first.center()), 6);

        // Older lines go: offsets count from the oldest kept, the view's
        // value is the lines in it, not the whole.
        std::string many;
        for (int i = 0; i < 100; ++i) many += "line " + std::to_string(i) + "\r";
        qtface::ReceiveBox small(nullptr, 50);
        small.resize(200, 80);
        small.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small));
        small.AppendOctets(many);
        small.Flush();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&small);
        QCOMPARE(face->textInterface()->text(0, 8), QStringLiteral("line 51\n"));
        QVERIFY(face->text(QAccessible::Value).count(QLatin1Char('\n')) < 10);
        QVERIFY(face->text(QAccessible::Value).endsWith(QStringLiteral("line 99\n")));
    }

    // A tool selects through the interface as the mouse does, and sees the
    // mouse's selection.
    void aReceiveBoxSelectionIsSharedWithTheTools() {
        auto* box = static_cast<qtface::ReceiveBox*>(shown_->window->Widget(Component::Pri2));
        box->AppendOctets("first line\rsecond");
        box->Flush();
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box)->textInterface();
        QCOMPARE(text->selectionCount(), 0);
        text->setSelection(0, 6, 17);
        QCOMPARE(box->SelectedText(), QStringLiteral("line\nsecond"));
        box->SelectAll();
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(0, 17));
        QCOMPARE(text->cursorPosition(), 17);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(box->SelectedText(), QString());
    }

    // Lines that come are told as text inserted at the end, not more often
    // than every ReceiveBox::kNoticeMs however often frames come. The
    // toolkit sends notices only while an accessibility tool listens, which
    // needs the desktop's accessibility bus (tests/window/with-a11y-bus.sh).
    // The limit is the box's own timer; the test plays its time, a line
    // every 10 ms, and hands the box the timer's event when it falls due.
    void aReceiveBoxTellsOfLinesThatCame() {
        if (!QAccessible::isActive()) QSKIP("no accessibility bus: run under tests/window/with-a11y-bus.sh");
        QAccessible::installUpdateHandler(Witness);
        auto* box = static_cast<qtface::ReceiveBox*>(shown_->window->Widget(Component::Pri1));
        notices.clear();
        int due = -1;  // when the running notice timer falls due, in ms of the test's time
        const auto timeReaches = [&](int now) {
            const QList<QAbstractEventDispatcher::TimerInfo> timers =
                QAbstractEventDispatcher::instance()->registeredTimers(box);
            QVERIFY2(timers.size() <= 1, "one timer runs, the notice's");
            if (timers.isEmpty()) {
                due = -1;
                return;
            }
            if (due < 0) due = now + timers[0].interval;
            if (now < due) return;
            QTimerEvent fired(timers[0].timerId);
            QCoreApplication::sendEvent(box, &fired);
            due = -1;
        };
        int sent = 0;
        for (int now = 0; now < 2 * qtface::ReceiveBox::kNoticeMs + 200; now += 10) {
            box->AppendOctets("line " + std::to_string(sent++) + "\r");
            box->Flush();
            timeReaches(now);
        }
        // The last lines are told when the hold after the last notice ends.
        if (due >= 0) timeReaches(due);
        QString toldAll;
        for (const Notice& n : notices) toldAll += n.text;
        QCOMPARE(toldAll, box->toPlainText());
        QVERIFY(QAbstractEventDispatcher::instance()->registeredTimers(box).isEmpty());
        QAccessible::installUpdateHandler(nullptr);
        QVERIFY2(!notices.empty() && notices.size() <= 4, qPrintable(QString::number(notices.size())));
        QString told;
        for (const Notice& n : notices) {
            QCOMPARE(n.object, box);
            QCOMPARE(n.position, told.size());
            told += n.text;
        }
        QCOMPARE(told, box->toPlainText());
    }

    // Once from outside, as a screen reader reads it over the desktop's
    // accessibility bus: the box is found by its label's name, is text, is
    // labelled by its label, and gives what the modem sent.
    void aScreenReaderReadsAReceiveBoxFromOutside() {
        if (!QAccessible::isActive()) QSKIP("no accessibility bus: run under tests/window/with-a11y-bus.sh");
        auto* box = static_cast<qtface::ReceiveBox*>(shown_->window->Widget(Component::Pri2));
        box->AppendOctets(std::string("ath\r\r\nOK\r\n\xCF\xF0\xE8\xE2\xE5\xF2"));  // Привет
        box->Flush();
        QProcess reader;
        // Debian's own Python, which has the GObject bindings (python3-gi).
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(CMUX_A11Y_READER), QCoreApplication::applicationName(),
                      QStringLiteral("Прием второго канала")});
        // The program answers the reader from its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 30000);
        const QString err = QString::fromUtf8(reader.readAllStandardError());
        QVERIFY2(reader.exitCode() == 0, qPrintable(err));
        const QStringList said = QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(said.size() >= 4, qPrintable(err));
        QCOMPARE(said[0], QStringLiteral("text"));
        QCOMPARE(said[2], QStringLiteral("Прием второго канала"));
        QCOMPARE(said[3], QStringLiteral("ath\\n\\nOK\\nПривет"));
    }

private:
    std::unique_ptr<testing_window::ShownWindow> shown_;
};

QTEST_MAIN(WindowAccessibleTest)
#include "test_window_accessible.moc"
