// The whole program under load: the real window (offscreen, the Qt face and
// its services as the program has them) over the simulated modem on a
// pseudo-terminal. Each benchmark runs once and reports its figures as
// counters; scripts/bench.sh gathers them into one table.
//
//   line_rate     DLCI 1 and DLCI 2 stream numbered lines together at the full
//                 line rate of 115200 bit/s with 8N1, 11520 octets a second
//                 counted in whole frames, 5760 for each channel (a stream
//                 frame is 54 octets: 48 of text, 6 of framing); beside it,
//                 in the same run, `cat` receives the same streams from a
//                 modem of its own as the floor to compare the CPU with
//   line_rate_tapped  the same with --capture and --trace on (to files)
//   instructions, instructions_tapped
//                 the line rate under callgrind, in instructions per octet,
//                 without and with --capture and --trace (see below)
//   unthrottled   the same streams as fast as the pseudo-terminal takes them
//   long_session  10 MB of stream lines into Pri1 as the receive tick hands
//                 them over, one frame at a time
//   key_to_line   a key event in Pere1 to the frame's last octet readable on
//                 the modem's side
//   memory        CMUX_BENCH_MEMORY_MB (50) of frames into Pri1 at the
//                 default scrollback, with line breaks and without: resident
//                 memory over the run, whose peaks must go flat once the
//                 bound is reached
//   long_line     frames without a line break into Pri1: time per octet
//                 appended once the line is 1 KB long and once it is 1 MB
//                 (the median of seven 16 KB windows from each)
//   open_mux_streaming  "Отрыть MUX" with the modem streaming on DLCI 1 at
//                 the whole line rate, ten runs: message boxes, lines not shown
//   unthrottled_breaks / unthrottled_no_breaks
//                 UIH frames on DLCI 1 and 2, with line breaks and without, as
//                 fast as a pseudo-terminal takes them from a thread of this
//                 process, for CMUX_BENCH_NO_BREAK_SECONDS (10): octets a
//                 second reaching the boxes and the event loop's gaps
//
// Durations: CMUX_BENCH_LINE_RATE_SECONDS (default 60),
// CMUX_BENCH_UNTHROTTLED_SECONDS (default 20), CMUX_BENCH_LONG_MB (10).
// CMUX_BENCH_VERBOSE=1 prints what each receive box shows of its stream.
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <random>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include "StreamCheck.h"
#include "WindowHarness.h"
#include "link/CRS.h"
#include "link/SubUnit.h"
#include "platform/Serial.h"
#include "platform/SerialCounters.h"
#include "sim/ChildModem.h"
#include "sim/Responder.h"
#include "window/SessionTap.h"
#include "window/qt/Boxes.h"
#include "window/qt/QtServices.h"

namespace {

using bench::Now;

double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::strtod(v, nullptr);
    return d > 0 ? d : fallback;
}

QString BoxText(QWidget& w, const char* name) {
    auto* box = w.findChild<qtface::ReceiveBox*>(QString::fromLatin1(name));
    return box ? box->toPlainText() : QString();
}

void SendKey(QWidget* target, char ch) {
    const QString text(QChar::fromLatin1(ch));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (ch - 'a'), Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (ch - 'a'), Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// ---- Streams through the simulated modem ----------------------------------------

// `cat` receiving the streams of a simulated modem of its own, on the same
// kind of pseudo-terminal set up raw at 115200 bit/s: what a program that
// only reads the octets and throws them away spends on them. Another reader
// may stand in for it: `reader` is its command line, where "{}" stands for
// the device (a terminal program opens the port itself); without one the
// device is its standard input. What it writes goes to `output`.
class CatFloor {
public:
    explicit CatFloor(const std::vector<std::string>& modemArgs, std::vector<std::string> reader = {"cat"},
                      std::string output = "/dev/null")
        : modem_(sim::FindModemSimulator(), modemArgs), output_(std::move(output)) {
        fd_ = ::open(modem_.DevicePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd_, TCSANOW, &t);
        // The multiplexer and both channels opened, as the program opens them.
        for (const char* line : {"AT+CMUX=0\r", "\xF9\x03\x3F\x01\x1C\xF9", "\xF9\x07\x3F\x01\xDE\xF9",
                                 "\xF9\x0B\x3F\x01\x59\xF9"}) {
            [[maybe_unused]] const ssize_t n = ::write(fd_, line, std::strlen(line));
            ::usleep(100000);
        }
        bool ownsPort = false;
        for (std::string& arg : reader)
            if (arg == "{}") {
                arg = modem_.DevicePath();
                ownsPort = true;
            }
        // A terminal program reads its keyboard too: a pipe nobody writes to.
        int keys[2] = {-1, -1};
        if (ownsPort && ::pipe(keys) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // A group of its own: a terminal program that is ended may take
            // its group with it.
            ::setsid();
            const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(ownsPort ? keys[0] : fd_, 0);
            ::dup2(out, 1);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (std::string& arg : reader) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (ownsPort) {
            ::close(keys[0]);
            keys_ = keys[1];
        } else {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~CatFloor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (keys_ >= 0) ::close(keys_);
        if (fd_ >= 0) ::close(fd_);
    }
    // CPU time of the cat so far, in seconds.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
        double ns = 0;
        in >> ns;
        return ns * 1e-9;
    }
    // Octets the cat has read so far.
    double OctetsRead() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
        std::string key;
        double v = 0;
        while (in >> key >> v)
            if (key == "rchar:") return v;
        return 0;
    }
    // Octets it has written to its output so far.
    double OctetsWritten() const {
        struct stat st{};
        return ::stat(output_.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    }
    bool Running() const { return pid_ > 0; }

private:
    sim::ChildModem modem_;
    std::string output_;
    int fd_ = -1;    // the device, while the reader opens it itself
    int keys_ = -1;  // the write end of its keyboard
    pid_t pid_ = -1;
};

// Lines the clocks up: a key typed now is read by the modem later, so (our
// time before the key) - (modem's time of the read) is a lower bound of our
// clock minus the modem's; the largest of a few is within the key's own path
// (well under a millisecond) of it. The multiplexer must be on.
bool ModemClockOffset(benchmark::State& state, QWidget& w, const std::string& log, double& offset) {
    auto* pere1 = w.findChild<QWidget*>(QStringLiteral("Pere1"));
    std::vector<double> typedAt;
    for (int k = 0; k < 10; ++k) {
        typedAt.push_back(Now());
        SendKey(pere1, 'z');
        bench::RunFor(0.03);
    }
    std::vector<double> readAt;
    for (const bench::LoggedFrame& f : bench::ReadLoggedFrames(log, '>'))
        if (f.dlci == 1 && f.info == "z") readAt.push_back(f.at);
    if (readAt.size() != typedAt.size()) {
        state.SkipWithError("the modem's log does not show the keys typed to line up the clocks");
        return false;
    }
    offset = -1e300;
    for (std::size_t k = 0; k < typedAt.size(); ++k) offset = std::max(offset, typedAt[k] - readAt[k]);
    return true;
}

struct StreamRun {
    double seconds = 0;
    double cpuShare = 0;
    double systemCalls = 0;  // the serial layer's, while measured
    double catCpuShare = -1;  // the floor's, when it ran
    double catOctets = 0;
    std::vector<double> readerOctets;  // what each reader wrote over its whole run
    std::vector<double> tickGaps;  // between firings of a 5 ms timer
    std::vector<bench::ObservedWindow::Arrival> arrivals;
    QString pri1, pri2;
    double startAt = 0, endAt = 0;  // our clock
    double offset = 0;              // our clock minus the modem's
    std::vector<bench::LoggedFrame> sent;
    QStringList boxes;  // texts of the message boxes that came up
};

// A program reading the same streams beside ours (see CatFloor).
struct Reader {
    std::vector<std::string> command = {"cat"};
    std::string output = "/dev/null";
};

// Runs the window over the modem streaming on DLCI 1 and 2 at `rate` octets a
// second each (0: as fast as the line takes them), beside `readers`, each
// with a modem of its own (the first is the floor the CPU is compared with).
// `measuring` is told when the measured stretch starts (true) and ends.
bool RunStreams(benchmark::State& state, std::uint32_t rate, double seconds, bool watchLoop,
                const std::vector<Reader>& readers, StreamRun& run,
                const std::function<void(bool)>& measuring = {}) {
    QTemporaryDir dir;
    const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
    const std::string r = std::to_string(rate);
    const std::vector<std::string> streams = {"--stream", "1:" + r, "--stream", "2:" + r};
    std::vector<std::unique_ptr<CatFloor>> floors;
    for (const Reader& reader : readers)
        floors.push_back(std::make_unique<CatFloor>(streams, reader.command, reader.output));
    CatFloor* cat = floors.empty() ? nullptr : floors.front().get();
    std::vector<std::string> modemArgs = streams;
    modemArgs.insert(modemArgs.end(), {"--log", log});
    sim::ChildModem modem(sim::FindModemSimulator(), modemArgs);
    platform::SetComDevice(1, modem.DevicePath());
    bench::BoxAnswerer answerer;
    {
        qtface::QtServices services;
        bench::ObservedWindow w;
        w.show();
        if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return false;
        }
        bench::RunFor(1.0);  // what OpenM's reads left behind is shown and gone
        bench::ClickButton(w, "BitBtn4");
        bench::ClickButton(w, "BitBtn5");

        bench::LoopWatch watch(run.tickGaps);
        w.recording = true;
        if (watchLoop) watch.Start();
        const double catCpu0 = cat && cat->Running() ? cat->CpuSeconds() : 0;
        const double catOctets0 = cat && cat->Running() ? cat->OctetsRead() : 0;
        const std::uint64_t calls0 = platform::SerialSystemCalls();
        if (measuring) measuring(true);
        run.startAt = Now();
        const double cpu0 = bench::CpuSeconds();
        bench::RunFor(seconds);
        run.endAt = Now();
        if (measuring) measuring(false);
        run.cpuShare = (bench::CpuSeconds() - cpu0) / (run.endAt - run.startAt);
        run.systemCalls = static_cast<double>(platform::SerialSystemCalls() - calls0);
        run.seconds = run.endAt - run.startAt;
        if (cat && cat->Running()) {
            run.catCpuShare = (cat->CpuSeconds() - catCpu0) / run.seconds;
            run.catOctets = cat->OctetsRead() - catOctets0;
        }
        watch.Stop();
        w.recording = false;
        run.pri1 = BoxText(w, "Pri1");
        run.pri2 = BoxText(w, "Pri2");
        run.arrivals = std::move(w.arrivals);

        if (!ModemClockOffset(state, w, log, run.offset)) return false;
    }  // the window closes the port before the modem goes
    modem.Stop();
    for (auto& f : floors) {
        run.readerOctets.push_back(f->OctetsWritten());
        f.reset();  // ended now: a reader run under valgrind writes its counts as it ends
    }
    run.sent = bench::ReadLoggedFrames(log, '<');
    run.boxes = answerer.texts;
    return true;
}

struct Losses {
    long lostOctets = 0, duplicatedOctets = 0, outOfOrderOctets = 0, garbled = 0;
};

// Everything the modem sent on a channel from the start of the run until
// `settle` before its end must be in the box, once and in order.
Losses CheckLosses(const StreamRun& run, double settle, std::map<std::pair<int, long>, double>& leftAt) {
    Losses l;
    for (const bench::LoggedFrame& f : run.sent)
        if (f.control == 0xEF && (f.dlci == 1 || f.dlci == 2)) {
            const long n = bench::StreamNumber(f.info, f.dlci);
            if (n >= 0) leftAt[{f.dlci, n}] = f.at + run.offset;
        }
    for (int dlci = 1; dlci <= 2; ++dlci) {
        const bench::BoxCheck c = bench::CheckBox(dlci == 1 ? run.pri1 : run.pri2, dlci);
        long missing = c.lost;
        for (const auto& [key, at] : leftAt) {
            if (key.first != dlci) continue;
            const bool shouldShow = at > run.startAt && at < run.endAt - settle;
            if (shouldShow && (c.first < 0 || key.second < c.first || key.second > c.last)) ++missing;
        }
        l.lostOctets += missing * static_cast<long>(bench::kStreamLineOctets);
        l.duplicatedOctets += c.duplicated * static_cast<long>(bench::kStreamLineOctets);
        l.outOfOrderOctets += c.outOfOrder * static_cast<long>(bench::kStreamLineOctets);
        l.garbled += c.garbled;
        if (std::getenv("CMUX_BENCH_VERBOSE"))
            std::fprintf(stderr, "DLCI %d: first %ld last %ld shown %ld lost inside %ld missing %ld dup %ld ooo %ld garbled %ld\n",
                         dlci, c.first, c.last, c.shown, c.lost, missing, c.duplicated, c.outOfOrder, c.garbled);
    }
    return l;
}

void SetCounter(benchmark::State& state, const char* name, double v) { state.counters[name] = v; }

void LineRate(benchmark::State& state, double seconds) {
    StreamRun run;
    for (auto _ : state) {
        if (!RunStreams(state, 5760, seconds, false, {Reader{}}, run)) return;
        state.SetIterationTime(run.seconds);
    }
    std::map<std::pair<int, long>, double> leftAt;
    const Losses l = CheckLosses(run, 1.0, leftAt);
    std::vector<double> delays;
    for (const auto& a : run.arrivals) {
        const auto it = leftAt.find({a.dlci, bench::StreamNumber(a.octets, a.dlci)});
        if (it != leftAt.end()) delays.push_back(a.at - it->second);
    }
    double lineOctets = 0;
    for (const bench::LoggedFrame& f : run.sent)
        if (f.at + run.offset > run.startAt && f.at + run.offset <= run.endAt) lineOctets += f.info.size() + 6;
    SetCounter(state, "lost_octets", l.lostOctets);
    SetCounter(state, "duplicated_octets", l.duplicatedOctets);
    SetCounter(state, "out_of_order_octets", l.outOfOrderOctets);
    SetCounter(state, "garbled_lines", l.garbled);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "frames_shown", static_cast<double>(run.arrivals.size()));
    SetCounter(state, "cpu_percent", run.cpuShare * 100);
    SetCounter(state, "system_calls_per_octet", lineOctets > 0 ? run.systemCalls / lineOctets : -1);
    SetCounter(state, "cat_cpu_percent", run.catCpuShare * 100);
    SetCounter(state, "cat_octets_per_s", run.catOctets / run.seconds);
    SetCounter(state, "delay_median_ms", bench::Percentile(delays, 50) * 1e3);
    SetCounter(state, "delay_p99_ms", bench::Percentile(delays, 99) * 1e3);
    SetCounter(state, "delay_max_ms", bench::Percentile(delays, 100) * 1e3);
    SetCounter(state, "message_boxes", run.boxes.size());
    for (const QString& b : run.boxes) std::fprintf(stderr, "line_rate: message box: %s\n", qPrintable(b));
}

void BM_LineRate(benchmark::State& state) { LineRate(state, EnvNumber("CMUX_BENCH_LINE_RATE_SECONDS", 60)); }

// The same with --capture and --trace on, both to files: what seeing the
// line costs at the full line rate.
void BM_LineRateTapped(benchmark::State& state) {
    QTemporaryDir dir;
    MainUnit::SessionTap tap({dir.filePath(QStringLiteral("line.pcap")).toStdString(),
                              dir.filePath(QStringLiteral("line.trace")).toStdString()},
                             "cmux-demo");
    LineRate(state, EnvNumber("CMUX_BENCH_LINE_RATE_SECONDS", 60));
}

// ---- Instructions per received octet -------------------------------------------
//
// The line rate counted in instructions, which a busy machine does not skew
// as it skews CPU time. It runs under callgrind, as scripts/bench.sh starts it:
//   CMUX_BENCH_CALLGRIND_DIR=DIR valgrind --tool=callgrind --instr-atstart=no
//     --collect-atstart=no --callgrind-out-file=DIR/window.out
//     bench_window --benchmark_filter=window/instructions
// and counts the user-space instructions of the whole process, every thread,
// over the measured stretch only, per octet of the frames that reached the
// boxes in it. Beside it, in the same run, `cat` and (when installed) picocom
// read the same streams under callgrind, counted over their whole run (their
// start-up is a few hundred thousand instructions) per octet they passed on.
// Under callgrind everything runs some 50 times slower; octets_per_s against
// line_octets_per_s tells whether the program still kept up with the line.

std::string CallgrindDir() {
    const char* d = std::getenv("CMUX_BENCH_CALLGRIND_DIR");
    return d ? d : "";
}

// The instructions a callgrind output file counted; -1 without one.
double CallgrindTotal(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    double total = -1;
    while (std::getline(in, line))
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0) total = std::strtod(line.c_str() + line.find(' '), nullptr);
    return total;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t from = 0; from <= dirs.size();) {
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        if (::access((dirs.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// With tapped, the same with --capture and --trace on (to files), and no
// peers beside it: what seeing the line costs an octet.
void Instructions(benchmark::State& state, bool tapped) {
    const std::string dir = CallgrindDir();
    if (!RUNNING_ON_VALGRIND || dir.empty()) {
        state.SkipWithError("counts instructions only under callgrind with CMUX_BENCH_CALLGRIND_DIR (see scripts/bench.sh)");
        return;
    }
    const double seconds = EnvNumber("CMUX_BENCH_INSTRUCTIONS_SECONDS", 20);
    const auto rate = static_cast<std::uint32_t>(EnvNumber("CMUX_BENCH_INSTRUCTIONS_RATE", 5760));
    auto counted = [&dir](const std::string& name, std::vector<std::string> command) {
        command.insert(command.begin(), {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + dir + "/" + name + ".out"});
        return Reader{command, dir + "/" + name + ".data"};
    };
    std::vector<Reader> readers;
    if (!tapped) readers.push_back(counted("cat", {"cat"}));
    const bool picocom = !tapped && OnPath("picocom");
    if (picocom) readers.push_back(counted("picocom", {"picocom", "-q", "-b", "115200", "--nolock", "{}"}));
    QTemporaryDir files;
    std::unique_ptr<MainUnit::SessionTap> tap;
    if (tapped)
        tap = std::make_unique<MainUnit::SessionTap>(
            tap::TapOptions{files.filePath(QStringLiteral("line.pcap")).toStdString(),
                            files.filePath(QStringLiteral("line.trace")).toStdString()},
            "cmux-demo");
    // Each measured stretch is dumped to the next numbered file.
    static int dumps = 0;
    const int dump = ++dumps;
    StreamRun run;
    for (auto _ : state) {
        const bool ran = RunStreams(state, rate, seconds, false, readers, run, [](bool start) {
            if (start) {
                CALLGRIND_START_INSTRUMENTATION;
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
            } else {
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS_AT("line rate");
                CALLGRIND_STOP_INSTRUMENTATION;
            }
        });
        if (!ran) return;
        state.SetIterationTime(run.seconds);
    }
    double octets = 0;
    for (const auto& a : run.arrivals) octets += static_cast<double>(a.octets.size() + 6);
    double lineOctets = 0;
    for (const bench::LoggedFrame& f : run.sent)
        if (f.at + run.offset > run.startAt && f.at + run.offset <= run.endAt) lineOctets += f.info.size() + 6;
    const double instructions = CallgrindTotal(dir + "/window.out." + std::to_string(dump));
    auto perOctet = [](double count, double octets) { return count > 0 && octets > 0 ? count / octets : -1; };
    SetCounter(state, "octets_received", octets);
    SetCounter(state, "octets_per_s", octets / run.seconds);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "instructions", instructions);
    SetCounter(state, "instructions_per_octet", perOctet(instructions, octets));
    if (tapped) return;
    SetCounter(state, "cat_instructions_per_octet", perOctet(CallgrindTotal(dir + "/cat.out"), run.readerOctets.at(0)));
    SetCounter(state, "picocom_instructions_per_octet",
               picocom ? perOctet(CallgrindTotal(dir + "/picocom.out"), run.readerOctets.at(1)) : -1);
}
void BM_Instructions(benchmark::State& state) { Instructions(state, false); }
void BM_InstructionsTapped(benchmark::State& state) { Instructions(state, true); }

void BM_Unthrottled(benchmark::State& state) {
    const double seconds = EnvNumber("CMUX_BENCH_UNTHROTTLED_SECONDS", 20);
    StreamRun run;
    for (auto _ : state) {
        if (!RunStreams(state, 0, seconds, true, {}, run)) return;
        state.SetIterationTime(run.seconds);
    }
    std::map<std::pair<int, long>, double> leftAt;
    // At full speed the line stays ahead of the window by whatever the
    // pseudo-terminal holds; only what should have been read by the end counts.
    const Losses l = CheckLosses(run, 3.0, leftAt);
    double octets = 0;
    for (const auto& a : run.arrivals) octets += static_cast<double>(a.octets.size());
    double lineOctets = 0;
    for (const bench::LoggedFrame& f : run.sent)
        if (f.at + run.offset > run.startAt && f.at + run.offset <= run.endAt) lineOctets += f.info.size() + 6;
    SetCounter(state, "box_octets_per_s", octets / run.seconds);
    SetCounter(state, "line_octets_per_s", lineOctets / run.seconds);
    SetCounter(state, "system_calls_per_octet", lineOctets > 0 ? run.systemCalls / lineOctets : -1);
    SetCounter(state, "lost_octets", l.lostOctets);
    SetCounter(state, "duplicated_octets", l.duplicatedOctets);
    SetCounter(state, "out_of_order_octets", l.outOfOrderOctets);
    SetCounter(state, "garbled_lines", l.garbled);
    SetCounter(state, "cpu_percent", run.cpuShare * 100);
    SetCounter(state, "loop_gap_p99_ms", bench::Percentile(run.tickGaps, 99) * 1e3);
    SetCounter(state, "loop_gap_max_ms", bench::Percentile(run.tickGaps, 100) * 1e3);
    SetCounter(state, "message_boxes", run.boxes.size());
    for (const QString& b : run.boxes) std::fprintf(stderr, "unthrottled: message box: %s\n", qPrintable(b));
}

// ---- A long session -------------------------------------------------------------

long RssKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        long v = 0;
        if (key == "VmRSS:" && in >> v) return v;
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// The tick hands each frame's data to the box and the event loop runs between
// frames (the driver pumps it per octet), so each append is timed with the
// event processing that follows it: layout and painting included.
void BM_LongSession(benchmark::State& state) {
    const double megabytes = EnvNumber("CMUX_BENCH_LONG_MB", 10);
    const long frames = static_cast<long>(megabytes * 1024 * 1024 / bench::kStreamLineOctets);
    constexpr long kSample = 2000;
    std::vector<double> early, late;
    long rssStart = 0, rssEnd = 0;
    double total = 0;
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);  // as the program runs
        w.show();
        bench::RunFor(0.2);
        rssStart = RssKiB();
        std::string line(bench::kStreamLineOctets, ' ');
        const double t0 = Now();
        for (long k = 1; k <= frames; ++k) {
            std::snprintf(line.data(), 12, "1 %08ld ", k % 100000000);
            line[10] = ' ';
            char c = 'a';
            for (std::size_t i = 11; i + 2 < line.size(); ++i, c = c == 'z' ? 'a' : static_cast<char>(c + 1)) line[i] = c;
            line[line.size() - 2] = '\r';
            line[line.size() - 1] = '\n';
            const double a = Now();
            w.AppendReceived(MainUnit::Component::Pri1, line);
            QCoreApplication::processEvents();
            const double b = Now();
            if (k > 100 && k <= 100 + kSample) early.push_back(b - a);
            if (k > frames - kSample) late.push_back(b - a);
        }
        total = Now() - t0;
        rssEnd = RssKiB();
        // The newest lines, up to the scrollback, all there and in order.
        const bench::BoxCheck c = bench::CheckBox(BoxText(w, "Pri1"), 1);
        const long kept = std::min<long>(frames, static_cast<long>(MainUnit::BoxText::kDefaultMaxLines) - 1);
        if (c.shown != kept || c.last != frames || c.lost || c.garbled)
            state.SkipWithError("the box does not hold the newest lines appended");
        state.SetIterationTime(total);
    }
    const double e = bench::Percentile(early, 50), l = bench::Percentile(late, 50);
    SetCounter(state, "frames", static_cast<double>(frames));
    SetCounter(state, "append_early_us", e * 1e6);
    SetCounter(state, "append_late_us", l * 1e6);
    SetCounter(state, "late_to_early", l / e);
    SetCounter(state, "append_late_p99_us", bench::Percentile(late, 99) * 1e6);
    SetCounter(state, "rss_growth_MiB_per_MB", static_cast<double>(rssEnd - rssStart) / 1024.0 / megabytes);
    SetCounter(state, "seconds", total);
}

// ---- Bounded memory, constant cost per octet ---------------------------------------

// A frame's data of `octets` text octets, numbered, ending in CR LF or not.
std::string StreamData(long k, std::size_t octets, bool breaks) {
    std::string data(octets, 'x');
    char number[16];
    const int n = std::snprintf(number, sizeof number, "%08ld ", k % 100000000);
    data.replace(0, static_cast<std::size_t>(n), number);
    if (breaks) data.replace(octets - 2, 2, "\r\n");
    return data;
}

void Memory(benchmark::State& state, bool breaks) {
    const double megabytes = EnvNumber("CMUX_BENCH_MEMORY_MB", 50);
    const long frames = static_cast<long>(megabytes * 1024 * 1024 / bench::kStreamLineOctets);
    std::vector<long> rss;  // at every tenth of the run
    double total = 0;
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        bench::RunFor(0.2);
        rss.push_back(RssKiB());
        const double t0 = Now();
        for (long k = 1; k <= frames; ++k) {
            w.AppendReceived(MainUnit::Component::Pri1, StreamData(k, bench::kStreamLineOctets, breaks));
            QCoreApplication::processEvents();
            if (k % (frames / 10 > 0 ? frames / 10 : 1) == 0) rss.push_back(RssKiB());
        }
        total = Now() - t0;
        state.SetIterationTime(total);
    }
    // The text document lets go of what left its front in batches, so the
    // figure saws up and down once the bound is reached; flat means the
    // peaks of the second half stand no higher than those of the first
    // (from a fifth of the run on, when the default bound is long reached).
    const std::size_t half = rss.size() / 2;
    const double half_ = static_cast<double>(rss[half]), end = static_cast<double>(rss.back());
    const double firstPeak = static_cast<double>(*std::max_element(rss.begin() + static_cast<long>(rss.size() / 5),
                                                                   rss.begin() + static_cast<long>(half) + 1));
    const double secondPeak = static_cast<double>(*std::max_element(rss.begin() + static_cast<long>(half), rss.end()));
    SetCounter(state, "megabytes", megabytes);
    SetCounter(state, "rss_start_MiB", static_cast<double>(rss.front()) / 1024);
    SetCounter(state, "rss_half_MiB", half_ / 1024);
    SetCounter(state, "rss_end_MiB", end / 1024);
    SetCounter(state, "rss_peak_growth_MiB", (secondPeak - firstPeak) / 1024);
    SetCounter(state, "seconds", total);
}

void BM_MemoryBreaks(benchmark::State& state) { Memory(state, true); }
void BM_MemoryNoBreaks(benchmark::State& state) { Memory(state, false); }

void BM_LongLine(benchmark::State& state) {
    constexpr std::size_t kFrame = 100;
    constexpr std::size_t kWindow = 16 * 1024;  // octets timed at a time
    constexpr int kWindows = 7;                 // at each length
    const std::size_t marks[2] = {1024, 1024 * 1024};
    double perOctet[2] = {0, 0};
    for (auto _ : state) {
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        bench::RunFor(0.2);
        std::size_t line = 0;
        long k = 0;
        for (int m = 0; m < 2; ++m) {
            while (line < marks[m]) {
                w.AppendReceived(MainUnit::Component::Pri1, StreamData(++k, kFrame, false));
                QCoreApplication::processEvents();
                line += kFrame;
            }
            // A window takes a few milliseconds, so whether the box's repaint
            // (every 40 ms) falls into it decides a single one: the median of
            // several is the cost of appending.
            std::vector<double> windows;
            for (int r = 0; r < kWindows; ++r) {
                const double t0 = Now();
                for (std::size_t done = 0; done < kWindow; done += kFrame) {
                    w.AppendReceived(MainUnit::Component::Pri1, StreamData(++k, kFrame, false));
                    QCoreApplication::processEvents();
                }
                windows.push_back((Now() - t0) / kWindow);
                line += kWindow;
            }
            perOctet[m] = bench::Percentile(windows, 50);
        }
        state.SetIterationTime(perOctet[0] + perOctet[1]);
    }
    SetCounter(state, "per_octet_1KB_ns", perOctet[0] * 1e9);
    SetCounter(state, "per_octet_1MB_ns", perOctet[1] * 1e9);
    SetCounter(state, "ratio_1MB_to_1KB", perOctet[1] / perOctet[0]);
}

// A whole UIH frame as the modem sends it.
std::string UihFrame(int dlci, const std::string& info) {
    std::string f;
    f.push_back('\xF9');
    f.push_back(static_cast<char>(dlci * 4 + 3));
    f.push_back('\xEF');
    f.push_back(static_cast<char>(info.size() * 2 + 1));
    f += info;
    f.push_back(static_cast<char>(CRS::CalcFCS(reinterpret_cast<const std::uint8_t*>(f.data()) + 1, 3)));
    f.push_back('\xF9');
    return f;
}

// ---- Key to line, and streams without throttle --------------------------------------

// The modem's side of a pseudo-terminal, in a thread of this process so that
// its clock is ours: notes when each read returned and how many octets had
// come by then, and answers through the simulated modem's responder. Once
// told to, it streams UIH frames on DLCI 1 and 2 as fast as the line takes
// them.
class PtyModem {
public:
    PtyModem() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyModem() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Path() const { return path_; }
    std::size_t Total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }
    void Stream(bool breaks) {
        breaks_ = breaks;
        streaming_ = true;
    }
    // When the octet count first reached `count`, or 0.
    double ReachedAt(std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [at, total] : reads_)
            if (total >= count) return at;
        return 0;
    }

private:
    void Serve() {
        unsigned char buf[4096];
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
            const ssize_t n = ::read(master_, buf, sizeof buf);
            const double at = Now();
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    total_ += static_cast<std::size_t>(n);
                    reads_.emplace_back(at, total_);
                }
                responder_.Feed(buf, static_cast<std::size_t>(n));
            }
            const sim::Octets out = responder_.TakeOutput();
            pending.append(out.begin(), out.end());
            while (streaming_ && pending.size() < 8192) {
                ++streamed_;
                pending += UihFrame(1 + static_cast<int>(streamed_ % 2),
                                    StreamData(streamed_, bench::kStreamLineOctets, breaks_));
            }
            if (!pending.empty()) {
                const ssize_t w = ::write(master_, pending.data(), pending.size());
                if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
            }
        }
    }

    sim::Responder responder_{sim::ResponderConfig{}};
    int master_ = -1, keep_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::size_t total_ = 0;
    std::vector<std::pair<double, std::size_t>> reads_;
    std::atomic<bool> streaming_{false};
    std::atomic<bool> breaks_{true};
    long streamed_ = 0;
};

void Unthrottled(benchmark::State& state, bool breaks) {
    const double seconds = EnvNumber("CMUX_BENCH_NO_BREAK_SECONDS", 10);
    std::vector<double> gaps;
    double octets = 0, elapsed = 0;
    for (auto _ : state) {
        PtyModem modem;
        platform::SetComDevice(1, modem.Path());
        bench::BoxAnswerer answerer;
        qtface::QtServices services;
        bench::ObservedWindow w(MainUnit::BoxText::kDefaultMaxLines);
        w.show();
        if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        bench::RunFor(0.5);
        bench::LoopWatch watch(gaps);
        modem.Stream(breaks);
        w.recording = true;
        watch.Start();
        const double t0 = Now();
        bench::RunFor(seconds);
        elapsed = Now() - t0;
        watch.Stop();
        w.recording = false;
        for (const auto& a : w.arrivals) octets += static_cast<double>(a.octets.size());
        state.SetIterationTime(elapsed);
    }
    SetCounter(state, "box_octets_per_s", octets / elapsed);
    SetCounter(state, "loop_gap_p99_ms", bench::Percentile(gaps, 99) * 1e3);
    SetCounter(state, "loop_gap_max_ms", bench::Percentile(gaps, 100) * 1e3);
}

void BM_UnthrottledBreaks(benchmark::State& state) { Unthrottled(state, true); }
void BM_UnthrottledNoBreaks(benchmark::State& state) { Unthrottled(state, false); }


void BM_KeyToLine(benchmark::State& state) {
    constexpr int kKeys = 300;
    std::vector<double> delays;
    for (auto _ : state) {
        PtyModem modem;
        platform::SetComDevice(1, modem.Path());
        bench::BoxAnswerer answerer;
        qtface::QtServices services;
        bench::ObservedWindow w;
        w.show();
        if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        bench::RunFor(0.5);
        auto* pere1 = w.findChild<QWidget*>(QStringLiteral("Pere1"));
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> pause(0.01, 0.05);
        const double t0 = Now();
        for (int k = 0; k < kKeys; ++k) {
            const std::size_t before = modem.Total();
            const double typed = Now();
            SendKey(pere1, static_cast<char>('a' + k % 26));
            bench::RunFor(pause(gen));  // the echo goes through the receive tick meanwhile
            double at = modem.ReachedAt(before + 7);  // F9 07 FF 03 <key> FCS F9
            while (at == 0 && Now() - typed < 2) {
                bench::RunFor(0.005);
                at = modem.ReachedAt(before + 7);
            }
            if (at == 0) {
                state.SkipWithError("a typed key's frame did not reach the line");
                return;
            }
            delays.push_back(at - typed);
        }
        state.SetIterationTime(Now() - t0);
    }
    SetCounter(state, "keys", kKeys);
    SetCounter(state, "median_ms", bench::Percentile(delays, 50) * 1e3);
    SetCounter(state, "p99_ms", bench::Percentile(delays, 99) * 1e3);
    SetCounter(state, "max_ms", bench::Percentile(delays, 100) * 1e3);
}

// A modem that sends an MSC once a channel opens and holds the channel's
// data until it is answered, retrying every 340 ms three times before it
// lets the data go anyway. Its first data on DLCI 1 is a start-up message.
// Times, from the modem's UA for DLCI 1: until that message is in the box,
// with the MSC answered and without; and with it answered, from the modem
// sending the message to the box.
void ChannelOpenToFirstReply(benchmark::State& state, bool answer) {
    double openToShown = 0, sentToShown = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
        sim::ChildModem modem(sim::FindModemSimulator(), {"--msc-hold", "--startup-message", "RDY", "--log", log});
        platform::SetComDevice(1, modem.DevicePath());
        SubUnit::AnswerModemCommands = answer;
        double shownAt = 0, offset = 0;
        {
            bench::BoxAnswerer answerer;
            qtface::QtServices services;
            bench::ObservedWindow w;
            w.show();
            w.recording = true;
            const double t0 = Now();
            if (const std::string why = bench::OpenMultiplexer(w); !why.empty()) {
                state.SkipWithError(why.c_str());
                break;
            }
            while (shownAt == 0 && Now() - t0 < 5) {
                bench::RunFor(0.005);
                for (const auto& a : w.arrivals)
                    if (a.dlci == 1 && a.octets.find("RDY") != std::string::npos) shownAt = a.at;
            }
            w.recording = false;
            if (shownAt == 0) {
                state.SkipWithError("the start-up message never reached the box");
                break;
            }
            if (!ModemClockOffset(state, w, log, offset)) break;
            state.SetIterationTime(Now() - t0);
        }
        modem.Stop();
        double uaAt = 0, sentAt = 0;
        for (const bench::LoggedFrame& f : bench::ReadLoggedFrames(log, '<')) {
            if (f.dlci == 1 && f.control == 0x63 && uaAt == 0) uaAt = f.at;
            if (f.dlci == 1 && f.control == 0xEF && f.info.find("RDY") != std::string::npos) sentAt = f.at;
        }
        if (uaAt == 0 || sentAt == 0) {
            state.SkipWithError("the modem's log lacks the UA or the start-up message");
            break;
        }
        openToShown = shownAt - (uaAt + offset);
        sentToShown = shownAt - (sentAt + offset);
    }
    SubUnit::AnswerModemCommands = true;
    SetCounter(state, "open_to_shown_ms", openToShown * 1e3);
    SetCounter(state, "sent_to_shown_ms", sentToShown * 1e3);
}

// "Отрыть MUX" while the modem already streams on DLCI 1 at the whole line
// rate from its UA on, ten times: message boxes (the second channel's UA
// must still be found behind the stream), and runs in which Pri1 does not
// show every line the modem sent, in order, from its first.
void BM_OpenMuxStreaming(benchmark::State& state) {
    constexpr int kRuns = 10;
    int boxes = 0, bad = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            QTemporaryDir dir;
            const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
            sim::ChildModem modem(sim::FindModemSimulator(), {"--stream", "1:11520", "--log", log});
            platform::SetComDevice(1, modem.DevicePath());
            QString pri1;
            {
                bench::BoxAnswerer answerer;
                qtface::QtServices services;
                bench::ObservedWindow w;
                w.show();
                const double t0 = Now();
                bench::OpenMultiplexer(w);
                seconds += Now() - t0;
                bench::RunFor(3.0);
                pri1 = BoxText(w, "Pri1");
                boxes += answerer.texts.isEmpty() ? 0 : 1;
                for (const QString& b : answerer.texts) std::fprintf(stderr, "open_mux_streaming: message box: %s\n", qPrintable(b));
            }
            modem.Stop();
            std::vector<long> sent;
            for (const bench::LoggedFrame& f : bench::ReadLoggedFrames(log, '<'))
                if (f.dlci == 1 && f.control == 0xEF)
                    if (const long n = bench::StreamNumber(f.info, 1); n >= 0) sent.push_back(n);
            const bench::BoxCheck c = bench::CheckBox(pri1, 1);
            // Shown up to the box's last line: all of it, once, in order, from
            // the modem's first; at most the last tick's worth still to come.
            const bool whole = !sent.empty() && c.first == sent.front() && c.lost == 0 && c.duplicated == 0 &&
                               c.outOfOrder == 0 && c.garbled == 0 && c.last + 2 * 11520 / 48 >= sent.back();
            bad += whole ? 0 : 1;
        }
        state.SetIterationTime(seconds);
    }
    SetCounter(state, "runs", kRuns);
    SetCounter(state, "message_boxes", boxes);
    SetCounter(state, "runs_with_lines_missing_or_out_of_order", bad);
    SetCounter(state, "open_seconds_mean", seconds / kRuns);
}
void BM_FirstReplyAnswered(benchmark::State& state) { ChannelOpenToFirstReply(state, true); }
void BM_FirstReplyUnanswered(benchmark::State& state) { ChannelOpenToFirstReply(state, false); }

// What the scrollback costs a stored character: a receive box filled with
// full display lines, the heap in use before and after, over the characters
// kept. Its own figure beside row 7, since resident memory also counts what
// the toolkit holds.
void BM_ScrollbackCost(benchmark::State& state) {
    constexpr std::size_t kLines = 20000;
    const std::string full(MainUnit::BoxText::kDisplayLineLength, 'x');
    double perCharacter = 0;
    for (auto _ : state) {
        const double t0 = Now();
        const std::size_t before = ::mallinfo2().uordblks;
        {
            qtface::ReceiveBox box(nullptr, kLines);
            for (std::size_t i = 0; i < kLines; ++i) box.AppendOctets(full + "\r");
            box.Flush();
            const std::size_t after = ::mallinfo2().uordblks;
            perCharacter = static_cast<double>(after - before) / static_cast<double>(kLines * full.size());
        }
        state.SetIterationTime(Now() - t0);
    }
    SetCounter(state, "octets_per_character", perCharacter);
}

}  // namespace

BENCHMARK(BM_FirstReplyAnswered)->Name("window/first_reply_answered")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstReplyUnanswered)->Name("window/first_reply_unanswered")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OpenMuxStreaming)->Name("window/open_mux_streaming")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LineRate)->Name("window/line_rate")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Instructions)->Name("window/instructions")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_InstructionsTapped)->Name("window/instructions_tapped")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LineRateTapped)->Name("window/line_rate_tapped")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Unthrottled)->Name("window/unthrottled")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LongSession)->Name("window/long_session")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_KeyToLine)->Name("window/key_to_line")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryBreaks)->Name("window/memory_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryNoBreaks)->Name("window/memory_no_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ScrollbackCost)->Name("window/scrollback_cost")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LongLine)->Name("window/long_line")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnthrottledBreaks)->Name("window/unthrottled_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UnthrottledNoBreaks)->Name("window/unthrottled_no_breaks")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
