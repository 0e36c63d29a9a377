// Standard input, output and error as the program found them. A program
// started with one of them closed (`>&-`) would hand its number to the next
// file it opens (the display connection, a port, a capture) and then write
// what is meant for the stream into that file. Mended first thing in main,
// before anything else opens.
#pragma once

namespace platform {

// Points each of descriptors 0, 1 and 2 that is closed at the null device.
// Does nothing on Windows, where a program without a console has no
// standard streams and its C library says so by itself.
void MendStandardStreams();
// Whether descriptor fd (0, 1 or 2) was closed when MendStandardStreams ran:
// what goes there goes nowhere.
bool StandardStreamWasClosed(int fd);

}  // namespace platform
