// What the Windows program says before its window opens (--help, --version,
// a mistake on the command line).
#pragma once

#include <string>

namespace win32face {

// Shows text the way a Windows user expects from a program without a
// console: on the output it was given (a redirection, or Wine's terminal),
// else on the console it was started from, else in a message box, where
// forBox (when given) is shown instead: text laid out for the box's
// proportional font rather than in a console's columns.
void Tell(const std::string& utf8, bool isError, const std::string& forBox = {});

}  // namespace win32face
