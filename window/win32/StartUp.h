// What the Windows program says before its window opens (--help, --version,
// a mistake on the command line).
#pragma once

#include <string>

namespace win32face {

// Shows text the way a Windows user expects from a program without a
// console: on the output it was given (a redirection, or Wine's terminal),
// else on the console it was started from, else in a message box.
void Tell(const std::string& utf8, bool isError);

}  // namespace win32face
