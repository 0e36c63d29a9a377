/*
 * Plays the modem's end of a pseudo-terminal and polls descriptors, ports and threads for the
 * tests. The constructor opens the master and learns the slave's path, MapCom points a COM number
 * at that path through a symbolic link, and reads and writes go over the master until HangUp
 * closes it. StreamWriter borrows the master's descriptor, so the Pty must outlive the writer and
 * stay connected meanwhile. WaitFor is the polling loop beneath StreamWriter::Finished,
 * WaitUntilAsleep and WaitForPortInput.
 */
#include "tests/support/Pty.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as no time-out at all. Fractions are cut:
// 0.9 ms left gives 0, a poll that only looks.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Pty::Pty(Options options) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (options.nonBlocking ? O_NONBLOCK : 0));
    if (master_ < 0 || ::grantpt(master_) != 0 || (!options.leaveLocked && ::unlockpt(master_) != 0))
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    slave_ = name;
    if (options.keepSlave && KeepSlaveOpen() < 0) throw std::runtime_error("the pseudo-terminal's slave does not open");
}

Pty::~Pty() {
    ReleaseSlave();
    HangUp();
    // rmdir removes only an empty folder, so HangUp, which unlinks the name inside, has to come
    // first.
    if (!linkFolder_.empty()) ::rmdir(linkFolder_.c_str());
}

void Pty::MapCom(int number) {
    if (linkFolder_.empty()) {
        std::string folder = (std::filesystem::temp_directory_path() / "cmux-pty-XXXXXX").string();
        if (!::mkdtemp(folder.data())) throw std::runtime_error("no folder for the pseudo-terminal's name");
        linkFolder_ = folder;
        // After a hang-up there is no slave to point at, so the link is left out and the COM
        // number maps to a name that stands for nothing.
        if (master_ >= 0 && ::symlink(slave_.c_str(), (linkFolder_ + "/tty").c_str()) != 0)
            throw std::runtime_error("no name for the pseudo-terminal");
    }
    platform::SetComDevice(number, linkFolder_ + "/tty");
}

void Pty::RemoveLink() {
    if (!linkFolder_.empty()) ::unlink((linkFolder_ + "/tty").c_str());
}

int Pty::KeepSlaveOpen() {
    // Opened once and then handed out again; the descriptor stays this object's, so callers must
    // not close it.
    if (keep_ < 0) keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return keep_;
}

void Pty::ReleaseSlave() {
    if (keep_ >= 0) ::close(keep_);
    keep_ = -1;
}

void Pty::MakeRaw() {
    const int fd = KeepSlaveOpen();
    struct termios2 t {};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2 on the slave failed");
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    if (::ioctl(fd, TCSETS2, &t) != 0) throw std::runtime_error("TCSETS2 on the slave failed");
}

void Pty::Write(std::string_view octets) const {
    std::size_t done = 0;
    const auto deadline = Clock::now() + kPatience;
    while (done < octets.size()) {
        const ssize_t n = ::write(master_, octets.data() + done, octets.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full line on a non-blocking master shows as EAGAIN; the one deadline covers all the
        // octets, however many pieces they go out in.
        if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, MillisecondsLeft(deadline));
            continue;
        }
        throw std::runtime_error("write to the pseudo-terminal master failed");
    }
}

// Appends to got and tests the whole of it, including what the caller left there. A read takes up
// to 512 octets, so got may run past the point where done first held.
bool Pty::ReadUntil(std::string& got, const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds bound) const {
    const auto deadline = Clock::now() + bound;
    while (!done(got)) {
        if (Clock::now() >= deadline) return false;
        pollfd p{master_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return done(got);
        if (!(p.revents & POLLIN)) return done(got);  // hung up with nothing to read
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return done(got);
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::string Pty::Read(std::size_t want, std::chrono::milliseconds bound) const {
    std::string got;
    const auto deadline = Clock::now() + bound;
    while (got.size() < want) {
        if (Clock::now() >= deadline) break;
        pollfd p{master_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) break;
        char buf[512];
        // Octets beyond want stay in the kernel for the next read: for 600 wanted, the first read
        // asks for 512 and, if all came, the second for 88.
        const std::size_t ask = std::min(sizeof buf, want - got.size());
        const ssize_t n = ::read(master_, buf, ask);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::vector<std::uint8_t> Pty::ReadOctets(std::size_t want, std::chrono::milliseconds bound) const {
    const std::string got = Read(want, bound);
    return std::vector<std::uint8_t>(got.begin(), got.end());
}

std::string Pty::ReadQuiet(std::chrono::milliseconds quiet) const {
    std::string got;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // The full quiet time starts afresh after each piece: with 100 ms, octets at 0, 80 and 160
        // ms are all collected and the return comes at about 260 ms.
        const int r = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) return got;
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

int Pty::Waiting() const { return InputWaiting(master_); }

void Pty::HangUp() {
    RemoveLink();  // first: once the master is closed its number may be given again
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

StreamWriter::StreamWriter(const Pty& pty, std::size_t size) : fd_(pty.Master()) {
    // i * 7 alone would repeat every 256 octets; i / 251 shifts the pattern, so position 0 holds 0
    // and position 256 holds 1 (1792 + 1, low eight bits).
    for (std::size_t i = 0; i < size; ++i) stream_.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    // Non-blocking so that Write regains control on a full line and sees stop_; a blocked write
    // would keep the destructor's join waiting.
    flags_ = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    thread_ = std::thread([this] { Write(); });
}

StreamWriter::~StreamWriter() {
    // The flags go back only after the join, as the thread relies on non-blocking writes to its
    // end.
    stop_ = true;
    thread_.join();
    ::fcntl(fd_, F_SETFL, flags_);
}

bool StreamWriter::Finished(std::chrono::milliseconds bound) const {
    return WaitFor([this] { return done_.load(); }, bound);
}

void StreamWriter::Write() {
    std::size_t at = 0;
    while (at < stream_.size() && !stop_) {
        const ssize_t n = ::write(fd_, stream_.data() + at, stream_.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    done_ = at == stream_.size();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= deadline) return done();
        // What is waited for comes from another thread or the kernel's
        // flip-buffer work; look again a moment later.
        std::this_thread::yield();
        ::usleep(200);
    }
    return true;
}

bool WaitUntilAsleep(pid_t thread, std::chrono::milliseconds bound) {
    const std::string stat = "/proc/self/task/" + std::to_string(thread) + "/stat";
    return WaitFor(
        [&] {
            std::ifstream in(stat);
            std::string all((std::istreambuf_iterator<char>(in)), {});
            // The state follows the command's closing parenthesis.
            const std::size_t close = all.rfind(')');
            // The command name may hold parentheses itself, hence the last one: in "12 (a) b) S 1"
            // the state stands two places after it. An unreadable file gives an empty text and
            // counts as not asleep.
            return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
        },
        bound);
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

bool WaitForPortInput(HANDLE port, int n, std::chrono::milliseconds bound) {
    return WaitFor([&] { return PortInputWaiting(port) >= n; }, bound);
}

bool IsRoot() { return ::geteuid() == 0; }

// Only the exit status gets back to the parent; what check changes in memory stays in the child.
int RunAsNobody(const std::function<int()>& check) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Groups first, user last: once setuid has given up root the other two calls would be
        // refused. Status 126 is kept for this failure, so check must not return it.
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

}  // namespace testkit
