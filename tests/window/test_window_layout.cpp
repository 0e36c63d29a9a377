// The window as it comes up: every component where the layout puts it, with
// its text, items, state and tab order; the start-up status; and the exit.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "link/SubUnit.h"
#include "platform/Ports.h"
#include "tests/support/Pty.h"
#include "tests/window/ShownWindow.h"
#include "tests/window/VirtualTime.h"
#include "window/qt/FormWidget.h"
#include "window/qt/ReceiveBox.h"
#include "window/qt/QtServices.h"

using MainUnit::Component;
using MainUnit::LayoutEntry;
using MainUnit::Kind;

Q_DECLARE_METATYPE(Component)

namespace {


// One row per component. The rectangle is in the parent's coordinates, as QWidget::geometry()
// reports it. Both strings are plain char data: component() decodes the name as Latin-1 and the
// text as UTF-8.
struct Expected {
    const char* name;
    int left, top, width, height;
    // Compared exactly, so trailing spaces count: NormalATH ends in two and BitBtn4 in one. Empty
    // for the shapes and for boxes that start blank.
    const char* text;
    bool enabled;
    // Negative for a component that must refuse focus. Otherwise a sort key for tabOrder(), where
    // only the order matters and gaps are harmless: Call has 14 and BitRate 16.
    int tab;
};

// Written out here rather than read from the layout table, so that a slip in
// the table shows.
const Expected kExpected[] = {
    {"Label1", 18, 56, 132, 13, "Передача первого канала", true, -1},
    {"Label2", 302, 56, 131, 13, "Передача второго канала", true, -1},
    {"Label3", 17, 188, 117, 13, "Прием первого канала", true, -1},
    {"Label4", 303, 188, 116, 13, "Прием второго канала", true, -1},
    {"Shape1", 8, 48, 551, 1, "", true, -1},
    {"Shape2", 284, 48, 1, 346, "", true, -1},
    {"Shape3", 558, 48, 1, 346, "", true, -1},
    {"Shape4", 8, 48, 1, 346, "", true, -1},
    {"Shape5", 8, 393, 551, 1, "", true, -1},
    {"Pere1", 16, 72, 248, 105, "", false, 0},
    {"Pri1", 16, 204, 248, 105, "", true, 1},
    {"Pere2", 301, 72, 236, 105, "", false, 2},
    {"Pri2", 302, 204, 235, 105, "", true, 3},
    {"Button1", 224, 407, 121, 27, "Выход", true, 4},
    {"Find", 176, 13, 79, 25, "Найти модем", true, 5},
    {"NormalATH", 303, 360, 235, 25, "Быстрое разъединение  ", false, 6},
    {"OpenM", 383, 13, 78, 25, "Отрыть MUX", false, 7},
    {"NoCom", 10, 13, 59, 21, "COM1", true, 8},
    {"Free", 264, 13, 109, 25, "Освободить модем", false, 9},
    {"CloseM", 472, 13, 88, 25, "Закрыть MUX", false, 10},
    {"BitBtn4", 17, 328, 246, 25, "Очистить поля ", true, 11},
    {"BitBtn5", 303, 328, 235, 25, "Очистить поля", true, 12},
    {"Number", 18, 360, 97, 21, "", true, 13},
    {"Call", 129, 360, 133, 25, "Вызов", false, 14},
    {"Status", 0, 452, 566, 19, "Нет соединения", true, -1},
    {"BitRate", 77, 14, 89, 21, "19200", true, 16},
};

// Tries one widget type after another and reads the text the way that type offers it. A widget of
// no listed type, such as a shape, falls through to a null QString, which compares equal to the
// empty text in its row.
QString TextOf(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    // dynamic_cast goes by the C++ type, so this branch does not depend on the box having a
    // meta-object of its own.
    if (auto* r = dynamic_cast<qtface::ReceiveBox*>(w)) return r->toPlainText();
    if (auto* s = qobject_cast<QStatusBar*>(w)) {
        // The message is looked for in a label inside the bar, not in currentMessage(). A bar
        // without labels reads as empty instead of failing on first().
        const auto labels = s->findChildren<QLabel*>();
        return labels.isEmpty() ? QString() : labels.first()->text();
    }
    return {};
}

}  // namespace

// Qt Test runs init() and cleanup() around every test function and around every data row, so each
// of the 26 component rows meets a newly built window and no test sees what another one typed or
// opened.
class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test skip the test function, so the tests can count on an
    // exposed window.
    void init() {
        shown_ = std::make_unique<testing_window::ShownWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(shown_->window.get()));
    }
    // Runs even when a check has made the test return early, so the window does not live on into
    // the next test.
    void cleanup() { shown_.reset(); }

    void windowItself() {
        QCOMPARE(shown_->window->windowTitle(), QStringLiteral("Демонстрационная программа"));
        // Agrees with the Status row of the table, which fills the bottom edge: 452 + 19 = 471, at
        // the full width of 566.
        QCOMPARE(shown_->window->size(), QSize(566, 471));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(shown_->window->minimumSize(), shown_->window->maximumSize());
        const Qt::WindowFlags flags = shown_->window->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(shown_->window->palette().color(QPalette::Window), shown_->window->palette().color(QPalette::Button));
        QCOMPARE(shown_->window->Form().Timer1->Interval(), 333u);
        QVERIFY(!shown_->window->Form().Timer1->Enabled());
    }

    // Passes the row's index, which QVariant can already carry, and not the struct itself. The
    // component's name becomes the data tag, so a failure report says which component is wrong.
    void component_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < static_cast<int>(std::size(kExpected)); ++i) QTest::newRow(kExpected[i].name) << i;
    }
    void component() {
        QFETCH(int, row);
        const Expected& e = kExpected[row];
        auto* w = shown_->window->findChild<QWidget*>(QString::fromLatin1(e.name));
        // The check returns from the test when no such child exists, so the lines below may
        // dereference the pointer.
        QVERIFY2(w, e.name);
        QCOMPARE(w->geometry(), QRect(e.left, e.top, e.width, e.height));
        QCOMPARE(TextOf(w), QString::fromUtf8(e.text));
        QCOMPARE(w->isEnabled(), e.enabled);
        // Compares two truth values: no focus policy exactly when the tab number is negative.
        // Being disabled does not alter the policy, so Pere1, disabled with tab 0, must still
        // accept focus.
        QCOMPARE(w->focusPolicy() == Qt::NoFocus, e.tab < 0);
    }

    // Each port item's tooltip and accessible description name the device it
    // stands for, found again when the list opens.
    void portItemsSayWhatTheyStandFor() {
        std::vector<platform::SerialDevice> machine(1);
        machine[0].path = "/dev/ttyUSB9";
        machine[0].kind = platform::SerialDevice::Kind::UsbSerial;
        machine[0].driver = "ftdi_sio";
        // The lambda holds the vector by reference, so the changes made to machine further down
        // show up in the next listing without installing a new lister.
        platform::SetDeviceLister([&machine] { return machine; });
        auto* noCom = shown_->window->findChild<QComboBox*>(QStringLiteral("NoCom"));
        noCom->setFocus();
        QTest::keyClick(noCom, Qt::Key_Down, Qt::AltModifier);
        noCom->hidePopup();
        const QString first = noCom->itemData(0, Qt::ToolTipRole).toString();
        QVERIFY2(first.startsWith(QStringLiteral("/dev/ttyUSB9: USB serial adapter, driver ftdi_sio")), qPrintable(first));
        QCOMPARE(noCom->itemData(0, Qt::AccessibleDescriptionRole).toString(), first);
        QCOMPARE(noCom->toolTip(), first);
        // Only one device is listed, yet the second item must still name a path.
        QVERIFY(noCom->itemData(1, Qt::ToolTipRole).toString().contains(QStringLiteral("/dev/ttyS1")));
        QCOMPARE(noCom->itemText(0), QStringLiteral("COM1"));
        // The same slot now holds another device. Reopening the list, this time with F4, must
        // replace the old description.
        machine[0].path = "/dev/ttyACM3";
        machine[0].kind = platform::SerialDevice::Kind::UsbModem;
        QTest::keyClick(noCom, Qt::Key_F4);
        noCom->hidePopup();
        QVERIFY(noCom->itemData(0, Qt::ToolTipRole).toString().startsWith(QStringLiteral("/dev/ttyACM3: USB modem")));
        // Replaces the lambda that refers to the local vector before that vector goes away.
        // FindComPorts() stands between the two calls so that it runs while the empty list is
        // installed.
        platform::SetDeviceLister([] { return std::vector<platform::SerialDevice>{}; });
        platform::FindComPorts();
        platform::SetDeviceLister({});
    }

    void lists() {
        auto* noCom = shown_->window->findChild<QComboBox*>(QStringLiteral("NoCom"));
        auto* bitRate = shown_->window->findChild<QComboBox*>(QStringLiteral("BitRate"));
        QStringList ports, speeds;
        for (int i = 0; i < noCom->count(); ++i) ports << noCom->itemText(i);
        for (int i = 0; i < bitRate->count(); ++i) speeds << bitRate->itemText(i);
        QCOMPARE(ports, (QStringList{"COM1", "COM2", "COM3", "COM4"}));
        QCOMPARE(speeds, (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                                      "56000", "57600", "115200"}));
        QCOMPARE(noCom->currentIndex(), 0);
        // Counting from 0, index 8 is 19200, the text the BitRate row of the table expects.
        QCOMPARE(bitRate->currentIndex(), 8);
        QVERIFY(!noCom->isEditable());
        QVERIFY(!bitRate->isEditable());
        QCOMPARE(shown_->window->findChild<QLineEdit*>(QStringLiteral("Number"))->maxLength(), 15);
        // The receive boxes only show; the send boxes take keys.
        QVERIFY(shown_->window->findChild<qtface::ReceiveBox*>(QStringLiteral("Pri1")));
        QVERIFY(shown_->window->findChild<qtface::ReceiveBox*>(QStringLiteral("Pri2")));
        QVERIFY(!shown_->window->findChild<QPlainTextEdit*>(QStringLiteral("Pere1"))->isReadOnly());
    }

    // The focus chain, read from the first stop and keeping only the
    // window's own components (scroll areas add inner widgets of their own),
    // follows the table's tab order.
    void tabOrder() {
        std::vector<const Expected*> order;
        for (const Expected& e : kExpected)
            if (e.tab >= 0) order.push_back(&e);
        // Makes the expected order independent of how the table's rows are arranged.
        std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
        QStringList expected, names;
        for (const Expected* e : order) expected << QString::fromLatin1(e->name);
        QWidget* first = shown_->window->findChild<QWidget*>(expected.first());
        QWidget* w = first;
        // The focus chain is a ring that also holds disabled widgets, so the walk can start at the
        // disabled Pere1 and ends on coming back to it. The test stands at the bottom because w
        // equals first at the start.
        do {
            if (expected.contains(w->objectName()) && !names.contains(w->objectName())) names << w->objectName();
            w = w->nextInFocusChain();
        } while (w != first);
        QCOMPARE(names, expected);
    }

    // Enter (either key) and Space on the focused button press it, as on
    // the Win32 face.
    void enterAndSpacePressAFocusedButton() {
        // QApplication::focusWidget() reports a widget only while its window is active, and the
        // loop below waits on it.
        QApplication::setActiveWindow(shown_->window.get());
        // Each button is paired with the receive box it empties; that emptying is the visible sign
        // that the button was pressed.
        const std::pair<Component, Component> buttons[] = {{Component::BitBtn4, Component::Pri1},
                                                           {Component::BitBtn5, Component::Pri2}};
        for (const auto& [button, box] : buttons) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
                const QString what = QString::fromUtf8(MainUnit::EntryOf(button).name.data()) + " " +
                                     QKeySequence(key).toString();
                // The cast is unchecked and relies on the pairs above naming Pri1 and Pri2, which
                // lists() finds as receive boxes.
                auto* receive = static_cast<qtface::ReceiveBox*>(shown_->window->Widget(box));
                // Refilled for every key, and checked, so that an empty box afterwards can only
                // come from this press.
                shown_->window->AppendReceived(box, "OK");
                QVERIFY2(receive->toPlainText() == "OK", qPrintable(what));
                shown_->window->Widget(button)->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY2(QApplication::focusWidget() == shown_->window->Widget(button), qPrintable(what));
                // Key_Enter is the keypad's key and arrives with the keypad modifier, while Return
                // and Space come without one.
                QTest::keyClick(QApplication::focusWidget(), key,
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                QTRY_VERIFY2(receive->toPlainText().isEmpty(), qPrintable(what));
            }
        }
    }

    void font() {
        const QFont f = shown_->window->font();
        // Accepts a family whose name contains "Sans Serif", such as "MS Sans Serif", or exactly
        // "Liberation Sans"; "DejaVu Sans" would fail.
        QVERIFY2(f.family().contains(QStringLiteral("Sans Serif")) || f.family() == QStringLiteral("Liberation Sans"),
                 qPrintable(f.family()));
    }

    void exitClosesWindowAndPort() {
        // A port open as after a find: the exit must close it and send nothing.
        testkit::Pty pty;
        pty.MapCom(1);
        testing_window::VirtualTime time;  // the port's pause after opening takes no time
        // The same two indexes that lists() finds selected at start-up, 0 for COM1 and 8 for
        // 19200.
        QVERIFY(SubUnit::OpenModemPort(0, 8));
        // Takes the probe's zero octet off the line; left there, it would be what the last read
        // returns.
        QCOMPARE(pty.Read(1), std::string(1, '\0'));  // the probe
        auto* exit = shown_->window->findChild<QPushButton*>(QStringLiteral("Button1"));
        QTest::mouseClick(exit, Qt::LeftButton);
        QVERIFY(!shown_->window->isVisible());
        // Drops only the window; the ShownWindow around it stays until cleanup().
        shown_->window.reset();  // the application ends it the same way
        QVERIFY(SubUnit::ModemPort == nullptr);
        // Nothing was written at exit: the slave end closing shows as EIO.
        char c;
        // An octet sent at exit would make this read return 1.
        QCOMPARE(::read(pty.Master(), &c, 1), -1);
    }

private:
    std::unique_ptr<testing_window::ShownWindow> shown_;
};

// Supplies main() with an application object and runs the private slots as tests. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WindowLayoutTest)
#include "test_window_layout.moc"
