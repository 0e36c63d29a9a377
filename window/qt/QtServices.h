// Puts Qt behind the UI services the driver and the window logic use:
// QTimer for their timers, QCoreApplication::processEvents for the message
// pump inside reads (paced, with its skip: platform/Ui.h), and a pause that
// keeps the window painting.
#pragma once

namespace qtface {

// Installs the Qt services; the object puts the defaults back when it goes.
class QtServices {
public:
    QtServices();
    ~QtServices();
    QtServices(const QtServices&) = delete;
    QtServices& operator=(const QtServices&) = delete;
};

}  // namespace qtface
