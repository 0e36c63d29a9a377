// The program's icon: every size a window manager draws is embedded in the
// program, and its windows wear it under the name of the installed menu entry.

#include <QFileInfo>
#include <QGuiApplication>
#include <QtTest>

#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"
#include "window/qt/StartUp.h"

class WindowIconTest : public QObject {
    Q_OBJECT

private slots:
    void everySizeIsEmbedded() {
        const QIcon icon = qtface::ProgramIcon();
        QVERIFY2(!icon.isNull(), "no icon in the program's resources");
        const QList<QSize> sizes = icon.availableSizes();
        for (const int side : {CMUX_WINDOW_ICON_SIZES})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QStringLiteral("no %1 px icon").arg(side)));
        QCOMPARE(sizes.size(), static_cast<qsizetype>(std::size({CMUX_WINDOW_ICON_SIZES})));
        // Rendered, not blank: the middle of the tile is opaque.
        const QImage image = icon.pixmap(48).toImage();
        QCOMPARE(image.size(), QSize(48, 48));
        QCOMPARE(qAlpha(image.pixel(24, 24)), 255);
    }

    void windowWearsIt() {
        qtface::NameToDesktop();
        qtface::GiveIcon(*qApp);
        QCOMPARE(QGuiApplication::desktopFileName(), QFileInfo(QStringLiteral(CMUX_DESKTOP_FILE)).completeBaseName());
        qtface::QtServices services;
        qtface::TForm1Widget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowIcon().availableSizes(), qtface::ProgramIcon().availableSizes());
    }

    // As the program starts: the window is shown first and takes the icon
    // when it comes.
    void aShownWindowTakesTheIcon() {
        qApp->setWindowIcon(QIcon());
        qtface::QtServices services;
        qtface::TForm1Widget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.windowHandle()->icon().isNull());
        qtface::GiveIcon(*qApp);
        QCOMPARE(window.windowIcon().availableSizes(), qtface::ProgramIcon().availableSizes());
        QCOMPARE(window.windowHandle()->icon().availableSizes(), qtface::ProgramIcon().availableSizes());
    }
};

QTEST_MAIN(WindowIconTest)
#include "test_window_icon.moc"
