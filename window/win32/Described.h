// A control's accessible description on Win32: the system's own accessible
// object for the control, with the description the window gives it.
#pragma once

#include <windows.h>

#include <string>

namespace win32face {

// From now on, assistive tools that ask the control for its accessible
// object get the standard one with `description` as its description.
void Describe(HWND control, std::wstring description);

}  // namespace win32face
