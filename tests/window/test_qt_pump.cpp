// The driver lets Qt dispatch what is waiting inside every read. The Qt
// pump skips the event loop while it ran less than a millisecond ago, and
// tells the driver so; a click or a timer waiting must still run inside the
// read it was waiting during.

#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>
#include <fcntl.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

#include "driver/uRS232.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "window/qt/QtServices.h"

namespace {

// The modem's side of a pseudo-terminal; COM1 names the other.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) platform::SetComDevice(1, ::ptsname(master_));
    }
    ~Pty() { ::close(master_); }
    void Write(const std::string& octets) const {
        for (std::size_t done = 0; done < octets.size();) {
            const ssize_t n = ::write(master_, octets.data() + done, octets.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int master_ = -1;
};

bool Waiting(uRS232::TCommPortDriver& driver, std::uint32_t count) {
    for (int k = 0; k < 200; ++k) {
        std::uint32_t in = 0, out = 0;
        uRS232::GetComQueueCounts(driver.ComHandle(), in, out);
        if (in >= count) return true;
        QThread::msleep(10);
    }
    return false;
}

}  // namespace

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
        Pty pty;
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
        int clickedInside = 0, clickedOutside = 0, ticksInside = 0;
        QObject::connect(&button, &QPushButton::clicked, [&] { ++(reading ? clickedInside : clickedOutside); });
        if (octetsWaiting) {
            pty.Write(std::string(kOctets, 'x'));
            QVERIFY(Waiting(driver, kOctets));
        }
        std::thread late;
        if (!octetsWaiting)
            late = std::thread([&pty] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pty.Write(std::string(kOctets, 'x'));
            });
        PostClick(button);
        QTimer::singleShot(1, &button, [&] { ticksInside += reading ? 1 : 0; });
        QThread::msleep(5);  // the timer is due before the reads start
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
    // octets. The next receive tick takes that back, so the reads of a tick
    // ask the pump from their first octet.
    void passesEndAtTheNextTick() {
        qtface::QtServices services;
        Pty pty;
        uRS232::TCommPortDriver driver;
        QVERIFY(driver.Connect());
        pty.Write(std::string(100, 'x'));
        QVERIFY(Waiting(driver, 100));
        for (int i = 0; i < 10; ++i) {
            std::string got;
            QVERIFY(driver.ReadString(got, 1));
        }
        QVERIFY2(platform::PumpMayPass(), "passes granted and not used up");
        bool passedInTimer = true;
        platform::TTimer tick;  // as the receive tick is
        tick.OnTimer = [&] {
            passedInTimer = platform::PumpMayPass();
            tick.SetEnabled(false);
        };
        tick.SetInterval(1);
        tick.SetEnabled(true);
        QTRY_VERIFY(!tick.Enabled());
        QVERIFY(!passedInTimer);
        QVERIFY(!platform::PumpMayPass());
    }
};

QTEST_MAIN(QtPumpTest)
#include "test_qt_pump.moc"
