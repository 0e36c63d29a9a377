#include "window/qt/StartUp.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>

namespace qtface {

QIcon ProgramIcon() {
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons/hicolor"), {QStringLiteral("cmux-demo.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext()) icon.addFile(sizes.next());
    return icon;
}

void NameToDesktop() {
    // The installed menu entry is cmux-demo.desktop; Wayland matches windows
    // to it by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("cmux-demo"));
}

void GiveIcon(QGuiApplication& app) { app.setWindowIcon(ProgramIcon()); }

}  // namespace qtface
