/*
 * Gives the tests a pseudo-terminal to stand in for a serial line: the test plays the far end on
 * the master, and the code under test opens the slave by name. Pty owns the master and moves
 * octets with deadlines, while StreamWriter feeds a long pattern from its own thread and must end
 * before the Pty it borrows the descriptor from. The free functions look at the port's settings
 * and waiting input, and run a check in a child process without root's rights.
 */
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
    // The slave cannot be opened until it has been granted and unlocked, so both come before its
    // name is handed out.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_ = name;
}

Pty::~Pty() { CloseMaster(); }

void Pty::Write(std::string_view bytes) const {
    std::size_t done = 0;
    // A write may take only part of the octets; the loop goes on from there and repeats a call
    // interrupted by a signal.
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
        // Running out of time is no error: the caller gets what has come so far, perhaps nothing.
        // It may also get more than it wanted, as each read takes up to 256 octets.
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
    // Makes a second call harmless, such as the destructor's after a test has closed the master
    // itself.
    master_ = -1;
}

StreamWriter::StreamWriter(const Pty& pty, std::size_t size) : fd_(pty.Master()) {
    // The i / 251 term keeps the pattern from repeating every 256 octets: index 0 gives 0, but
    // index 256 gives 1793 & FF = 1. A lost or shifted block therefore shows.
    for (std::size_t i = 0; i < size; ++i) stream_.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    // Non-blocking, so that a full line cannot hold the thread in write() where it would miss
    // stop_. The old flags are put back once the thread has ended.
    flags_ = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    thread_ = std::thread([this] { Write(); });
}

StreamWriter::~StreamWriter() {
    // Has to be set before the join; the thread sees it after at most one short poll.
    stop_ = true;
    thread_.join();
    ::fcntl(fd_, F_SETFL, flags_);
}

bool StreamWriter::Finished(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
}

void StreamWriter::Write() {
    std::size_t at = 0;
    while (at < stream_.size() && !stop_) {
        const ssize_t n = ::write(fd_, stream_.data() + at, stream_.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        // Nothing could be written: wait for room, but only 10 ms, then look at stop_ again.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    // True only if the whole stream went out; a writer stopped early stays unfinished.
    done_ = at == stream_.size();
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

int PortInputWaiting(HANDLE port) {
    COMSTAT stat{};
    if (!ClearCommError(port, nullptr, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
}

bool WaitForPortInput(HANDLE port, int n, std::chrono::milliseconds wait) {
    // What the master writes reaches the slave's queue through the kernel's
    // flip-buffer work, a moment later.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A failed query gives -1, which counts as too little, so it is tried again until the
    // deadline.
    while (PortInputWaiting(port) < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool IsRoot() { return ::geteuid() == 0; }

int RunAsNobody(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. 126 tells the parent that this step failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        ::_exit(check() & 0x7F);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal or unable to drop its rights gives -1, so a check must not use 126
    // as a result of its own.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testutil
