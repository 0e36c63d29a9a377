// The driver lets Qt dispatch what is waiting inside every read. The Qt
// pump skips the event loop while it ran less than a millisecond ago, and
// tells the driver so; a click or a timer waiting must still run inside the
// read it was waiting during.

#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

#include "driver/uRS232.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "tests/support/Pty.h"
#include "window/qt/QtServices.h"


class QtPumpTest : public QObject {
    Q_OBJECT

private:
    // A left click on the button, queued as the window system queues one.
    static void PostClick(QPushButton& button) {
        const QPointF at(button.width() / 2.0, button.height() / 2.0);
        const QPointF global = button.mapToGlobal(at);
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                             Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                             Qt::NoButton, Qt::NoModifier));
    }

private slots:
    void clickAndTimerWaitingDuringAReadRunInsideIt_data() {
        QTest::addColumn<bool>("octetsWaiting");
        QTest::newRow("octets waiting in the queue") << true;
        QTest::newRow("the read waits for the line") << false;
    }
    void clickAndTimerWaitingDuringAReadRunInsideIt() {
        QFETCH(bool, octetsWaiting);
        qtface::QtServices services;
        // The second the driver lets a port settle after opening it is no
        // part of what is tried here: no pause.
        platform::SetSleepHook([](std::uint32_t) {});
        testkit::Pty pty;
        pty.MapCom(1);
        uRS232::TCommPortDriver driver;
        driver.SetTimeOut(10);
        QVERIFY(driver.Connect());
        QPushButton button(QStringLiteral("Вызов"));
        button.resize(80, 24);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        // Read from the queue, these take some milliseconds at least.
        constexpr int kOctets = 30000;
        bool reading = false;
        std::atomic<int> clickedInside = 0;
        int clickedOutside = 0, ticksInside = 0;
        QObject::connect(&button, &QPushButton::clicked, [&] {
            if (reading)
                ++clickedInside;
            else
                ++clickedOutside;
        });
        if (octetsWaiting) {
            pty.Write(std::string(kOctets, 'x'));
            QVERIFY(testkit::WaitForPortInput(driver.ComHandle(), kOctets));
        }
        // The octets come once the read has started waiting for them: its
        // first pump has dispatched the click.
        std::thread late;
        if (!octetsWaiting)
            late = std::thread([&pty, &clickedInside] {
                testkit::WaitFor([&] { return clickedInside.load() > 0; });
                pty.Write(std::string(kOctets, 'x'));
            });
        PostClick(button);
        // A real timer of Qt's, due before the reads start.
        QTimer tick;
        tick.setSingleShot(true);
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] { ticksInside += reading ? 1 : 0; });
        tick.start(1);
        while (tick.remainingTime() > 0) QThread::yieldCurrentThread();
        std::string got;
        reading = true;
        std::size_t total = 0;
        // The receive tick reads one octet at a time.
        while (total < kOctets) {
            driver.ReadString(got, 1);
            total += got.size();
        }
        reading = false;
        if (late.joinable()) late.join();
        QCOMPARE(clickedInside, 1);
        QCOMPARE(clickedOutside, 0);
        QCOMPARE(ticksInside, 1);
    }

    // After a call the pump lets the driver skip it for the next few queued
    // octets. Whatever Qt dispatches meanwhile (a timer here; the next receive
    // tick is one) takes that back, so the reads after it ask the pump from
    // their first octet.
    void passesEndWhenQtDispatchesAnything() {
        qtface::QtServices services;
        // The second the driver lets a port settle after opening it is no
        // part of what is tried here: no pause.
        platform::SetSleepHook([](std::uint32_t) {});
        testkit::Pty pty;
        pty.MapCom(1);
        uRS232::TCommPortDriver driver;
        QVERIFY(driver.Connect());
        pty.Write(std::string(100, 'x'));
        QVERIFY(testkit::WaitForPortInput(driver.ComHandle(), 100));
        for (int i = 0; i < 10; ++i) {
            std::string got;
            QVERIFY(driver.ReadString(got, 1));
        }
        QVERIFY2(platform::PumpMayPass(), "passes granted and not used up");
        bool passedInTimer = true, timerRan = false;
        QTimer::singleShot(0, [&] {
            passedInTimer = platform::PumpMayPass();
            timerRan = true;
        });
        QTRY_VERIFY(timerRan);
        QVERIFY(!passedInTimer);
        QVERIFY(!platform::PumpMayPass());
    }
};

QTEST_MAIN(QtPumpTest)
#include "test_qt_pump.moc"
