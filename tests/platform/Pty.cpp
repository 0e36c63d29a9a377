#include "tests/platform/Pty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testutil {

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_ = name;
}

Pty::~Pty() { CloseMaster(); }

void Pty::Write(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to the pseudo-terminal master failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string Pty::Read(std::size_t want, std::chrono::milliseconds wait) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

struct termios2 GetTermios(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2 failed");
    return t;
}

int InputWaiting(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

bool WaitForInput(int fd, int n, std::chrono::milliseconds wait) {
    // What the master writes reaches the slave's queue through the kernel's
    // flip-buffer work, a moment later; poll() pushes it along.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (InputWaiting(fd) < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    return true;
}

bool IsRoot() { return ::geteuid() == 0; }

int RunAsNobody(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        ::_exit(check() & 0x7F);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testutil
