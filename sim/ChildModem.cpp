#include "sim/ChildModem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "platform/Messages.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

namespace {

// What a child that did not name its device printed, shortened for a
// message: control characters as spaces, at most a line's worth.
std::string Printed(const std::string& output) {
    std::string shown;
    for (const char c : output) {
        if (shown.size() >= 200) {
            shown += "...";
            break;
        }
        shown.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

std::string HowItEnded(int status) {
    if (WIFEXITED(status)) return platform::Tr("ended with status %1", {std::to_string(WEXITSTATUS(status))});
    if (WIFSIGNALED(status)) return platform::Tr("was ended by signal %1", {std::to_string(WTERMSIG(status))});
    return platform::Tr("ended");
}

}  // namespace

ChildModem::ChildModem(const std::string& executable, const std::vector<std::string>& args,
                       std::chrono::milliseconds startTimeout) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Tells the parent why exec failed; closed by a successful exec.
    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    std::vector<std::string> argvStrings{executable};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {out[0], out[1], execError[0], execError[1]}) ::close(fd);
        throw std::runtime_error(platform::Tr("cannot start %1: %2", {executable, std::strerror(err)}));
    }
    if (pid == 0) {
        // The modem ends with the program however the program ends (a
        // signal, a crash), not only when this object's destructor runs.
        // Only calls that are safe between fork and exec from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the program died before the line above
        ::dup2(out[1], STDOUT_FILENO);
        ::execvp(executable.c_str(), argv.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t w = ::write(execError[1], &err, sizeof err);
        ::_exit(127);
    }
    pid_ = pid;
    ::close(out[1]);
    ::close(execError[1]);
    int err = 0;
    ssize_t got;
    while ((got = ::read(execError[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(execError[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        ::close(out[0]);
        Stop(std::chrono::milliseconds(500));
        throw std::runtime_error(platform::Tr("cannot start %1: %2", {executable, std::strerror(err)}));
    }

    // The first line names the device; read it an octet at a time so that
    // nothing behind it is taken.
    const auto deadline = Clock::now() + startTimeout;
    std::string line;
    bool complete = false;
    bool closed = false;
    auto readOctet = [&](char& c, int waitMs) {
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::read(out[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) closed = true;  // closed: the child has ended
            return n == 1;
        }
    };
    char c;
    while (!complete && readOctet(c, RemainingMs(deadline))) {
        if (c == '\n')
            complete = true;
        else
            line.push_back(c);
    }
    // A device is named by its path. Anything else (a usage text, an error
    // it printed before ending) is reported with what it printed and how it
    // ended, never taken for a device.
    if (complete && !line.empty() && line[0] == '/') {
        ::close(out[0]);
        devicePath_ = line;
        return;
    }
    std::string printed = line;
    if (complete) {
        printed.push_back('\n');
        const auto more = Clock::now() + std::chrono::milliseconds(500);
        while (!closed && printed.size() < 4096 && readOctet(c, RemainingMs(more))) printed.push_back(c);
    }
    ::close(out[0]);
    bool ended = WaitExit(std::chrono::milliseconds(closed ? 1000 : 0));
    const int status = Stop(std::chrono::milliseconds(500));
    const std::string how = ended ? HowItEnded(status) : platform::Tr("was stopped");
    if (printed.empty() && !complete && !ended)
        throw std::runtime_error(platform::Tr("%1 did not name its device within %2 ms",
                                              {executable, std::to_string(startTimeout.count())}));
    if (printed.empty()) throw std::runtime_error(platform::Tr("%1 %2 before naming its device", {executable, how}));
    throw std::runtime_error(platform::Tr("%1 printed \"%2\" instead of a device path and %3",
                                          {executable, Printed(printed), how}));
}

ChildModem::~ChildModem() { Stop(); }

bool ChildModem::WaitExit(std::chrono::milliseconds timeout, int* status) {
    if (!reaped_ && pid_ > 0) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                reaped_ = true;
                status_ = st;
                break;
            }
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (reaped_ && status) *status = status_;
    return reaped_;
}

int ChildModem::Stop(std::chrono::milliseconds stopTimeout) {
    if (pid_ <= 0 || reaped_) return status_;
    ::kill(pid_, SIGTERM);
    if (!WaitExit(stopTimeout)) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = st;
    }
    return status_;
}

std::string FindModemSimulator() {
    if (const char* env = std::getenv("CMUX_MODEM_SIM"); env && *env) return env;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.resize(dir.rfind('/') + 1);
        for (const std::string& candidate : {dir + "cmux-modem-sim", dir + "../sim/cmux-modem-sim"})
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "cmux-modem-sim";
}

}  // namespace sim
