// The window shown as the program shows it, with the program's Qt services
// and no modem: for tests that look at the window and its controls.
#pragma once

#include <memory>

#include "window/qt/FormWidget.h"
#include "window/qt/QtServices.h"

namespace testing_window {

struct ShownWindow {
    std::unique_ptr<qtface::QtServices> services = std::make_unique<qtface::QtServices>();
    std::unique_ptr<qtface::TForm1Widget> window = std::make_unique<qtface::TForm1Widget>();

    ShownWindow() { window->show(); }
    ~ShownWindow() { window.reset(); }  // while the services still exist
};

}  // namespace testing_window
