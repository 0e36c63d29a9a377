// The yardstick for start-up: the least a Qt 6 Widgets program does to show
// a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(566, 471);
    window.show();
    return app.exec();
}
