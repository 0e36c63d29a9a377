// The yardstick for start-up: the least a Qt 6 Widgets program does to show
// a window. With the argument "label" the window also shows one line of
// text, which makes it set up fonts (fontconfig) as any window with text
// must; the plain window never does.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(566, 471);
    if (argc > 1 && std::strcmp(argv[1], "label") == 0) new QLabel(QStringLiteral("Text"), &window);
    window.show();
    return app.exec();
}
