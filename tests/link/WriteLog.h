// Counts the write calls the serial layer makes on one descriptor, to see
// how a frame is cut into writes (a pseudo-terminal's master side cannot
// tell: it reads the octets run together). The test program is linked with
// -Wl,--wrap=write, which sends the serial layer's write() through here.
#pragma once

#include <cstddef>
#include <vector>

namespace linktest {

void StartWriteLog(int fd);
// The sizes of the writes made since StartWriteLog, in order; stops logging.
std::vector<std::size_t> StopWriteLog();

}  // namespace linktest
