// The cmux-demo program from outside: what its command line refuses before
// anything is opened, that bad outputs and closed standard streams neither
// hang nor garble its start, how a simulator that names no device is
// reported, and that the simulated modem it starts ends with it however it
// ends.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/Pty.h"

namespace {

const std::string kProgram = CMUX_DEMO;

// The program's texts are read here in English, whatever the locale of the
// run (tests/dist/check_language.py reads them in both languages).
const bool kInEnglish = (::setenv("LC_ALL", "C.UTF-8", 1), ::unsetenv("LANGUAGE"), true);

struct Finished {
    int status = -1;
    std::string output;  // stdout and stderr together
};

Finished RunToEnd(const std::string& args) {
    Finished run;
    std::FILE* p = ::popen(("QT_QPA_PLATFORM=offscreen '" + kProgram + "' " + args + " 2>&1").c_str(), "r");
    if (!p) return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.output += buf;
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ProgramStart, AnEmptyDeviceIsRefusedBeforeAnythingIsOpened) {
    for (const char* args : {"--com1 ''", "--com3=", "--scrollback=0"}) {
        SCOPED_TRACE(args);
        const Finished run = RunToEnd(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output.rfind("cmux-demo: ", 0), 0u) << run.output;
    }
}

TEST(ProgramStart, HelpAndVersionWithoutADisplay) {
    Finished run;
    std::FILE* p = ::popen(("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + kProgram + "' --help").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.output += buf;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_NE(run.output.find("--scrollback <lines>"), std::string::npos) << run.output;
    run = RunToEnd("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "cmux-demo 1.0.0\n");
}

// --list-ports needs no display either, and a device named holds its entry.
TEST(ProgramStart, ListPortsTellsWhatEachEntryStandsFor) {
    const Finished run = RunToEnd("--list-ports --com2 /dev/pts/77 -platform none");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind("Serial devices found:\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("The window's ports:\n  COM1  /dev/"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  COM2  /dev/pts/77 (named on the command line)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  COM4  /dev/"), std::string::npos) << run.output;
}

TEST(ProgramStart, ASimulatorThatNamesNoDeviceIsReportedWithWhatItPrinted) {
    Finished run = RunToEnd("--simulate --sim-option=--help");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("printed \"Usage: cmux-modem-sim"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("instead of a device path and ended with status 0"), std::string::npos) << run.output;
    run = RunToEnd("--simulate --sim-option=--bogus");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("ended with status 1"), std::string::npos) << run.output;
}

// ---- Bad outputs and closed streams at start -------------------------------------

constexpr int kRanOn = -2;  // the program started its window and was ended by the test

struct Watched {
    int status = -1;     // the exit status, or kRanOn
    std::string errors;  // its standard error
    std::string fds[3];  // what descriptors 0-2 were while it ran
};

// Starts the program with one standard stream closed (or none: -1), with a
// display (offscreen) or none at all, and watches its standard error. A
// program expected to end is waited for; one expected to run on is watched
// until it has said `until` (or, with `until` empty, has written a pcap
// header into `witness`), then ended: it came through its start. Either is
// given up after 20 s, so a program that hangs shows as one that said
// nothing.
Watched StartAndWatch(const std::vector<std::string>& args, int closed, bool display, bool runsOn,
                      const std::string& until, const std::string& witness) {
    Watched w;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return w;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        if (closed >= 0) ::close(closed);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        if (display)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kProgram.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto came = [&] {
        if (!until.empty()) return w.errors.find(until) != std::string::npos;
        std::error_code ec;
        const auto size = std::filesystem::file_size(witness, ec);
        return !ec && size >= 24;
    };
    int status = 0;
    bool ended = false, open = true;
    while (!(runsOn && came()) && std::chrono::steady_clock::now() < limit) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        pollfd p{err[0], POLLIN, 0};
        if (!open || ::poll(&p, 1, 50) <= 0) {
            if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n > 0) w.errors.append(buf, static_cast<std::size_t>(n));
        open = n > 0;
    }
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code ec;
        w.fds[fd] = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    }
    if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    for (char buf[512]; open;) {  // what it said before it ended
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n > 0) w.errors.append(buf, static_cast<std::size_t>(n));
        open = n > 0;
    }
    ::close(err[0]);
    w.status = !ended ? kRanOn : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return w;
}

TEST(ProgramStart, BadCommandLinesOutputsAndClosedStreams) {
    char made[] = "/tmp/cmux-start-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    const std::string fifo = dir + "/fifo", both = dir + "/both.pcap", seen = dir + "/seen.pcap";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir + "/linked.pcap").c_str(), (dir + "/link").c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int closed;    // the standard stream closed at start, -1 none
        bool display;  // false: no display at all
        std::string said;
        int status;
        std::string pcap;  // a file that must hold a capture's header only
    };
    const Case cases[] = {
        {"an unknown option without a display", {"--bogus"}, -1, false, "cmux-demo: unknown option '--bogus' (see --help)", 1, ""},
        {"the toolkit's own options taken out first",
         {"-style", "fusion", "--platform", "xcb", "--bogus"},
         -1,
         false,
         "unknown option '--bogus'",
         1,
         ""},
        {"a value missing without a display", {"--scrollback"}, -1, false, "option '--scrollback' needs a value", 1, ""},
        {"a capture into a FIFO nobody reads",
         {"--capture", fifo},
         -1,
         true,
         "no capture: cannot write " + fifo + ": it is a FIFO no program reads from",
         kRanOn,
         ""},
        {"a trace into a FIFO nobody reads",
         {"--trace=" + fifo},
         -1,
         true,
         "no trace: cannot write " + fifo + ": it is a FIFO no program reads from",
         kRanOn,
         ""},
        {"a capture to a closed standard output",
         {"--capture", "-"},
         1,
         true,
         "no capture: there is no standard output (it was closed when the program started)",
         kRanOn,
         ""},
        {"a trace to a closed standard error", {"--trace", "-", "--capture", seen}, 2, true, "", kRanOn, seen},
        {"one file for both",
         {"--capture", both, "--trace", both},
         -1,
         true,
         "no trace: it would go into the capture's file",
         kRanOn,
         both},
        {"one file by two names",
         {"--capture", dir + "/linked.pcap", "--trace", dir + "/link"},
         -1,
         true,
         "no trace: it would go into the capture's file",
         kRanOn,
         dir + "/linked.pcap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Watched w = StartAndWatch(c.args, c.closed, c.display, c.status == kRanOn, c.said, c.pcap);
        EXPECT_EQ(w.status, c.status) << w.errors;
        EXPECT_NE(w.errors.find(c.said), std::string::npos) << w.errors;
        if (c.closed >= 0) {
            EXPECT_EQ(w.fds[c.closed], "/dev/null") << "the closed stream was given to another file";
        }
        if (!c.pcap.empty()) {
            std::ifstream in(c.pcap, std::ios::binary);
            const std::string octets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(octets.size(), 24u) << "a pcap header and nothing else";
            EXPECT_EQ(octets.substr(0, 4), std::string("\xD4\xC3\xB2\xA1", 4));
        }
    }
    std::filesystem::remove_all(dir);
}

// ---- The simulated modem ends with the program ---------------------------------

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// What a process's descriptor stands for ("pipe:[2268119]"); empty when it
// has no such descriptor.
std::string Link(const std::string& path) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool HoldsOpen(pid_t pid, const std::string& link) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool holds = false;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && Link(fds + "/" + e->d_name) == link) holds = true;
    ::closedir(dir);
    return holds;
}

// The window is up: the program has read the device its modem named (it no
// longer holds the pipe of the modem's output) and its main thread sleeps
// in the event loop's poll.
bool WindowUp(pid_t demo, pid_t modem) {
    const std::string output = Link("/proc/" + std::to_string(modem) + "/fd/1");
    if (output.rfind("pipe:", 0) == 0 && HoldsOpen(demo, output)) return false;
    std::ifstream syscall("/proc/" + std::to_string(demo) + "/task/" + std::to_string(demo) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

TEST(ProgramStart, TheSimulatedModemEndsWithTheProgramHoweverItEnds) {
    for (const int sig : {SIGTERM, SIGINT, SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(sig);
        const pid_t demo = ::fork();
        ASSERT_GE(demo, 0);
        if (demo == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(kProgram.c_str(), kProgram.c_str(), "--simulate", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::vector<pid_t> modems;
        ASSERT_TRUE(testkit::WaitFor([&] { return !(modems = ChildrenOf(demo)).empty(); }, std::chrono::seconds(15)));
        ASSERT_EQ(modems.size(), 1u);
        ASSERT_TRUE(testkit::WaitFor([&] { return WindowUp(demo, modems[0]); }, std::chrono::seconds(15)));
        ::kill(demo, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(demo, &status, 0), demo);
        testkit::WaitFor([&] { return Gone(modems[0]); }, std::chrono::seconds(5));
        EXPECT_TRUE(Gone(modems[0]));
        if (!Gone(modems[0])) ::kill(modems[0], SIGKILL);
    }
}

}  // namespace
