// The cmux-demo program from outside: what its command line refuses before
// anything is opened, how a simulator that names no device is reported, and
// that the simulated modem it starts ends with it however it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kProgram = CMUX_DEMO;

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

TEST(ProgramStart, ASimulatorThatNamesNoDeviceIsReportedWithWhatItPrinted) {
    Finished run = RunToEnd("--simulate --sim-option=--help");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("printed \"Usage: cmux-modem-sim"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("instead of a device path and ended with status 0"), std::string::npos) << run.output;
    run = RunToEnd("--simulate --sim-option=--bogus");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("ended with status 2"), std::string::npos) << run.output;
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
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (modems.empty() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            modems = ChildrenOf(demo);
        }
        ASSERT_EQ(modems.size(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window is up
        ::kill(demo, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(demo, &status, 0), demo);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Gone(modems[0]) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Gone(modems[0]));
        if (!Gone(modems[0])) ::kill(modems[0], SIGKILL);
    }
}

}  // namespace
