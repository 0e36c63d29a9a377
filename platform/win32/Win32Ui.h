// The UI services of platform/Ui.h on plain Win32, for a face made of Win32
// windows: timers through SetTimer, the driver's pump as a PeekMessage loop
// (paced, with its skip: platform/Ui.h), and a pause that keeps the windows
// painting.
#pragma once

#include <functional>

#include "platform/Serial.h"  // <windows.h>

namespace platform::win32 {

class Win32Services {
public:
    Win32Services();
    ~Win32Services();
    Win32Services(const Win32Services&) = delete;
    Win32Services& operator=(const Win32Services&) = delete;
};

// The window whose controls Tab and the arrow keys move between (the main
// window); null for none. The pump and the message loop hand its keyboard
// messages to IsDialogMessageW.
void SetDialogWindow(HWND window);

// What a face puts off until the running handler has finished (the boxes
// brought up to what a tick read): called after each message the message
// loop dispatches, and as a pause begins. Empty for none.
void SetSettledHook(std::function<void()> hook);

// Dispatches what waits in the thread's queue, once. A WM_QUIT met here is
// put back for the message loop.
void PumpMessages();

// Blocks for ms milliseconds, painting the windows and running their timers
// meanwhile; operator input stays queued for the next pump.
void PaintingSleep(std::uint32_t ms);

// The thread's message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();

}  // namespace platform::win32
