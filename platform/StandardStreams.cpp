#include "platform/StandardStreams.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
bool closedAtStart[3] = {false, false, false};
}  // namespace

void MendStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open() takes the lowest free number: this one, as the lower ones
        // are open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) continue;
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        closedAtStart[fd] = true;
    }
#endif
}

bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd < 3 && closedAtStart[fd]; }

}  // namespace platform
