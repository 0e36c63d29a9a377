// Start-up of a program with a window, seen from outside it: the time from
// starting it to its top-level window being mapped on the X display, and its
// peak resident set size once it has shown and painted the window.
//
//   startup_probe RUNS SETTLE_MS NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
//
// The programs take turns, RUNS times each, after one unmeasured start each
// (to fill the file cache). Each is ended with SIGTERM (by its process id)
// SETTLE_MS after its window was mapped. Prints one line per program:
//   NAME median_ms=M min_ms=M max_ms=M median_peak_rss_kib=K
// Needs an X display without a window manager (Xvfb): a top-level window is
// then mapped straight onto the root window, which we watch.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::vector<long> rssKiB;
};

// One start; false when the window was not mapped within 20 s.
bool RunOnce(xcb_connection_t* c, Program& p, int settleMs, bool measure) {
    // Drop whatever earlier runs left in the queue.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
    const double start = Now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : p.argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::perror(args[0]);
        ::_exit(127);
    }
    double mapped = 0;
    const int fd = xcb_get_file_descriptor(c);
    while (mapped == 0 && Now() - start < 20) {
        pollfd pf{fd, POLLIN, 0};
        ::poll(&pf, 1, 50);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY && mapped == 0) mapped = Now();
            std::free(e);
        }
        int st = 0;
        if (mapped == 0 && ::waitpid(pid, &st, WNOHANG) == pid) {
            std::fprintf(stderr, "startup_probe: %s ended before showing a window\n", p.name.c_str());
            return false;
        }
    }
    if (mapped != 0) ::usleep(static_cast<useconds_t>(settleMs) * 1000);
    ::kill(pid, SIGTERM);
    int st = 0;
    rusage ru{};
    while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    if (mapped == 0) {
        std::fprintf(stderr, "startup_probe: %s showed no window within 20 s\n", p.name.c_str());
        return false;
    }
    if (measure) {
        p.ms.push_back((mapped - start) * 1e3);
        p.rssKiB.push_back(ru.ru_maxrss);
    }
    return true;
}

template <class T>
T Median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS SETTLE_MS NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const int settleMs = std::max(0, std::atoi(argv[2]));
    std::vector<Program> programs;
    for (int i = 3; i < argc;) {
        Program p;
        p.name = argv[i++];
        while (i < argc && std::string(argv[i]) != "--") p.argv.push_back(argv[i++]);
        ++i;
        if (p.argv.empty()) {
            std::fprintf(stderr, "startup_probe: %s has no program\n", p.name.c_str());
            return 2;
        }
        programs.push_back(std::move(p));
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup_probe: cannot connect to the X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    for (Program& p : programs)
        if (!RunOnce(c, p, settleMs, false)) return 1;
    for (int r = 0; r < runs; ++r)
        for (Program& p : programs)
            if (!RunOnce(c, p, settleMs, true)) return 1;
    for (const Program& p : programs)
        std::printf("%s median_ms=%.1f min_ms=%.1f max_ms=%.1f median_peak_rss_kib=%ld\n", p.name.c_str(), Median(p.ms),
                    *std::min_element(p.ms.begin(), p.ms.end()), *std::max_element(p.ms.begin(), p.ms.end()),
                    Median(p.rssKiB));
    xcb_disconnect(c);
    return 0;
}
