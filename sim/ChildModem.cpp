#include "sim/ChildModem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

ChildModem::ChildModem(const std::string& executable, const std::vector<std::string>& args,
                       std::chrono::milliseconds startTimeout) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argvStrings{executable};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + executable + ": " + std::strerror(rc));
    }

    // The first line names the device; read it an octet at a time so that
    // nothing behind it is taken.
    const auto deadline = Clock::now() + startTimeout;
    std::string line;
    bool complete = false;
    while (!complete) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        const ssize_t n = ::read(out[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed: the child has ended
        if (c == '\n')
            complete = true;
        else
            line.push_back(c);
    }
    ::close(out[0]);
    if (!complete || line.empty()) {
        const int status = Stop(std::chrono::milliseconds(500));
        std::string how = "did not name its device within " + std::to_string(startTimeout.count()) + " ms";
        if (WIFEXITED(status)) how = "ended with status " + std::to_string(WEXITSTATUS(status)) + " before naming its device";
        throw std::runtime_error(executable + " " + how);
    }
    devicePath_ = line;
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
