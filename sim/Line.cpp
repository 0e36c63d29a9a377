// The kernel's termios2 (through <asm/termbits.h>) reads and sets any speed;
// <termios.h> must not be included beside it.
#include "sim/Line.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/Termios2.h"
#include "platform/Messages.h"

namespace sim {

namespace {

std::runtime_error SystemError(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

void MakeRaw(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return;  // not a terminal: nothing to set
    platform::posix::MakeRaw(t);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    ::ioctl(fd, TCSETS2, &t);
}

}  // namespace

LineEnds OpenPseudoTerminal() {
    LineEnds ends;
    ends.modemFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends.modemFd < 0) throw SystemError(platform::Tr("cannot open a pseudo-terminal"));
    char name[128];
    if (::grantpt(ends.modemFd) != 0 || ::unlockpt(ends.modemFd) != 0 || ::ptsname_r(ends.modemFd, name, sizeof name) != 0) {
        const auto e = SystemError(platform::Tr("cannot set up the pseudo-terminal"));
        ::close(ends.modemFd);
        throw e;
    }
    ends.computerPath = name;
    ends.computerFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (ends.computerFd < 0) {
        const auto e = SystemError(platform::Tr("cannot open %1", {ends.computerPath}));
        ::close(ends.modemFd);
        throw e;
    }
    // Raw from the start: the line discipline must neither echo what the
    // modem sends back to it nor turn its LF into CR LF before the program
    // has set the line up.
    MakeRaw(ends.computerFd);
    ::fcntl(ends.modemFd, F_SETFL, ::fcntl(ends.modemFd, F_GETFL) | O_NONBLOCK);
    return ends;
}

LineEnds OpenDevice(const std::string& path) {
    LineEnds ends;
    ends.modemFd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ends.modemFd < 0) throw SystemError(platform::Tr("cannot open %1", {path}));
    if (!::isatty(ends.modemFd)) {
        ::close(ends.modemFd);
        throw std::runtime_error(platform::Tr("%1 is not a terminal device", {path}));
    }
    MakeRaw(ends.modemFd);
    ends.computerPath = path;
    return ends;
}

std::uint32_t LineSpeed(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

std::string LineSettings(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return "unknown";
    const int bits = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    return std::to_string(t.c_ospeed) + " bit/s " + std::to_string(bits) + parity + ((t.c_cflag & CSTOPB) ? "2" : "1");
}

}  // namespace sim
