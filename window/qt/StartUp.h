// What the program's start asks of the toolkit beyond the window: its icon
// and its place on the desktop. The command line is window/StartOptions.
#pragma once

#include <QIcon>

class QGuiApplication;

namespace qtface {

// The program's icon in the sizes embedded at build time (empty when the
// build had no renderer).
QIcon ProgramIcon();

// Tells the desktop which menu entry the windows belong to (before the first
// window is shown: Wayland takes it when a window is made), and gives them
// the program's icon. The icon may come after the window is shown, which
// then appears sooner (decoding the icon and handing it to the display takes
// a few milliseconds); the window takes it up at once.
void NameToDesktop();
void GiveIcon(QGuiApplication& app);

}  // namespace qtface
