// What the program's start asks of the toolkit beyond the window: its icon
// and its place on the desktop. The command line is window/StartOptions.
#pragma once

#include <QIcon>

class QGuiApplication;

namespace qtface {

// The program's icon in every size rendered at build time (empty when the
// build had no renderer).
QIcon ProgramIcon();

// Gives the windows the program's icon and tells the desktop which menu
// entry they belong to.
void PresentToDesktop(QGuiApplication& app);

}  // namespace qtface
