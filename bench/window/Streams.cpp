// The stream scenarios' run (see Streams.h).
#include "bench/window/Streams.h"

#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Serial.h"
#include "platform/SerialCounters.h"
#include "sim/ChildModem.h"
#include "tests/support/FrameReader.h"
#include "tests/support/GoldenFrames.h"
#include "window/qt/QtServices.h"

namespace bench {

namespace {

// A Reader of the streams with its own simulated modem (see Reader).
class CatFloor {
public:
    // Starts a modem, opens the line and the multiplexer on it, then forks the reader. A failed
    // open, pipe or fork leaves pid_ at -1, and the counters are then not to be asked for: callers
    // test Running() first.
    explicit CatFloor(const std::vector<std::string>& modemArgs, std::vector<std::string> reader = {"cat"},
                      std::string output = "/dev/null")
        : modem_(sim::FindModemSimulator(), modemArgs), output_(std::move(output)) {
        fd_ = ::open(modem_.DevicePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        // CLOCAL ignores the modem control lines and CREAD lets the receiver run.
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd_, TCSANOW, &t);
        // The multiplexer and both channels opened, as the program opens
        // them, each step once the modem has answered the one before.
        [[maybe_unused]] ssize_t n = ::write(fd_, "AT+CMUX=0\r", 10);
        Await([](const std::string& a) { return a.find("OK\r\n") != std::string::npos; });
        // Channel 0 carries the multiplexer's control, so it opens before the data channels. Await
        // starts from an empty text on each call, and when its time runs out the next step goes
        // ahead all the same.
        for (const testkit::Octets& sabm : {golden::sabm_dlci0, golden::sabm_dlci1, golden::sabm_dlci2}) {
            n = ::write(fd_, sabm.data(), sabm.size());
            Await([](const std::string& a) {
                for (const testkit::ReadFrame& f : testkit::ReadFrames(a))
                    if (f.type == testkit::kUA) return true;
                return false;
            });
        }
        bool ownsPort = false;
        // Only an argument that is exactly "{}" becomes the device path. Such a reader opens the
        // port itself; another gets the already opened line as its standard input.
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
            // Truncated here, so that the file's size later counts this run's output alone.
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
            // Kept open for the reader's whole life: with no write end left, its keyboard would
            // report end of file instead of staying silent.
            keys_ = keys[1];
        } else {
            ::close(fd_);
            // The child holds its own copy as standard input; -1 keeps the destructor from closing
            // the number again.
            fd_ = -1;
        }
    }
    // The reader is ended and reaped before the descriptors close, and modem_ goes only after this
    // body, so the reader never outlives its modem. waitpid has no time limit: a reader that
    // ignores SIGTERM would hold the run here.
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
        // The first field is the time spent on the CPU in nanoseconds, so 2500000000 gives 2.5. If
        // the file can't be read the result is 0.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
        double ns = 0;
        in >> ns;
        return ns * 1e-9;
    }
    // Octets the cat has read so far.
    double OctetsRead() const {
        // rchar sums what read calls returned from any file, the program's own loading included,
        // so only the difference between two calls measures the stream.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
        std::string key;
        double v = 0;
        while (in >> key >> v)
            if (key == "rchar:") return v;
        return 0;
    }
    // Octets it has written to its output so far.
    double OctetsWritten() const {
        struct stat st {};
        return ::stat(output_.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
    }
    // Says that the fork succeeded; pid_ keeps its value even if the reader has since ended by
    // itself.
    bool Running() const { return pid_ > 0; }

private:
    // Reads the modem's answer until done(what came) holds, for at most
    // five seconds.
    void Await(const std::function<bool(const std::string&)>& done) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The short poll lets the deadline be looked at about every 100 ms on a silent line. The
        // whole text so far is tested again after each read, so an answer split over two reads is
        // still found.
        while (!done(got) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0) return;
            got.append(buf, static_cast<std::size_t>(r));
        }
    }

    sim::ChildModem modem_;
    std::string output_;
    int fd_ = -1;    // the device, while the reader opens it itself
    int keys_ = -1;  // the write end of its keyboard
    pid_t pid_ = -1;
};

}  // namespace

// Counts frames that left within the measured time, once their log times are moved to this
// process's clock. The 6 is two flags, address, control, one length octet and FCS: a 48-octet line
// counts as 54.
double StreamRun::LineOctets() const {
    double octets = 0;
    for (const LoggedFrame& f : sent)
        if (f.at + offset > startAt && f.at + offset <= endAt) octets += static_cast<double>(f.info.size() + 6);
    return octets;
}

// Finds what to add to a time in the modem's log to get this process's time, by typing ten keys
// and pairing the k-th key with the k-th logged "z" on DLCI 1. It needs an open window and a
// running modem.
bool ModemClockOffset(benchmark::State& state, QWidget& w, const std::string& log, double& offset) {
    auto* pere1 = w.findChild<QWidget*>(QStringLiteral("Pere1"));
    std::vector<double> typedAt;
    for (int k = 0; k < 10; ++k) {
        typedAt.push_back(Now());
        SendKey(pere1, 'z');
        // Runs the event loop so the key can go out, and spaces the keys so that each travels as a
        // frame of its own, which the comparison with "z" relies on.
        RunFor(0.03);
    }
    std::vector<double> readAt;
    for (const LoggedFrame& f : ReadLoggedFrames(log, '>'))
        if (f.dlci == 1 && f.info == "z") readAt.push_back(f.at);
    if (readAt.size() != typedAt.size()) {
        state.SkipWithError("the modem's log does not show the keys typed to line up the clocks");
        return false;
    }
    // A key is logged after it is typed, so each difference is the true offset less that key's
    // delay, and the largest has the least delay. With a true offset of 100, keys delayed 4 ms and
    // 1 ms give 99.996 and 99.999; the second is kept.
    offset = -1e300;
    for (std::size_t k = 0; k < typedAt.size(); ++k) offset = std::max(offset, typedAt[k] - readAt[k]);
    return true;
}

bool RunStreams(benchmark::State& state, std::uint32_t rate, double seconds, bool watchLoop,
                const std::vector<Reader>& readers, StreamRun& run, const std::function<void(bool)>& measuring) {
    QTemporaryDir dir;
    const std::string log = dir.filePath(QStringLiteral("line.log")).toStdString();
    const std::string r = std::to_string(rate);
    const std::vector<std::string> streams = {"--stream", "1:" + r, "--stream", "2:" + r};
    std::vector<std::unique_ptr<CatFloor>> floors;
    for (const Reader& reader : readers)
        floors.push_back(std::make_unique<CatFloor>(streams, reader.command, reader.output));
    // Only the first reader's CPU time and octets are measured; the others just report what they
    // wrote.
    CatFloor* cat = floors.empty() ? nullptr : floors.front().get();
    std::vector<std::string> modemArgs = streams;
    modemArgs.insert(modemArgs.end(), {"--log", log});
    sim::ChildModem modem(sim::FindModemSimulator(), modemArgs);
    // Must come before the window looks for the modem, since Find goes through the COM ports.
    platform::SetComDevice(1, modem.DevicePath());
    // Declared outside the block so that it also answers boxes shown while the window closes, and
    // its texts can be read afterwards.
    BoxAnswerer answerer;
    {
        qtface::QtServices services;
        ObservedWindow w;
        w.show();
        if (const std::string why = OpenMultiplexer(w); !why.empty()) {
            state.SkipWithError(why.c_str());
            return false;
        }
        RunFor(1.0);  // what OpenM's reads left behind is shown and gone
        // Empties both boxes so that the texts checked later begin close to startAt.
        ClickButton(w, "BitBtn4");
        ClickButton(w, "BitBtn5");

        LoopWatch watch(run.tickGaps);
        w.recording = true;
        if (watchLoop) watch.Start();
        // The readers have been running since before the window opened, so their counters are
        // taken as differences from here.
        const double catCpu0 = cat && cat->Running() ? cat->CpuSeconds() : 0;
        const double catOctets0 = cat && cat->Running() ? cat->OctetsRead() : 0;
        const std::uint64_t calls0 = platform::SerialSystemCalls();
        if (measuring) measuring(true);
        run.startAt = Now();
        const double cpu0 = CpuSeconds();
        RunFor(seconds);
        run.endAt = Now();
        if (measuring) measuring(false);
        run.cpuShare = (CpuSeconds() - cpu0) / (run.endAt - run.startAt);
        run.systemCalls = static_cast<double>(platform::SerialSystemCalls() - calls0);
        run.seconds = run.endAt - run.startAt;
        if (cat && cat->Running()) {
            run.catCpuShare = (cat->CpuSeconds() - catCpu0) / run.seconds;
            run.catOctets = cat->OctetsRead() - catOctets0;
        }
        watch.Stop();
        w.recording = false;
        // Copied before the clocks are lined up, because that runs the event loop for another 0.3
        // s and more lines would arrive.
        run.pri1 = BoxText(w, "Pri1");
        run.pri2 = BoxText(w, "Pri2");
        run.arrivals = std::move(w.arrivals);

        if (!ModemClockOffset(state, w, log, run.offset)) return false;
    }  // the window closes the port before the modem goes
    modem.Stop();
    for (auto& f : floors) {
        // The size has to be read before reset() ends the reader, or what it writes on ending
        // would be counted as stream.
        run.readerOctets.push_back(f->OctetsWritten());
        f.reset();  // ended now: a reader run under valgrind writes its counts as it ends
    }
    run.sent = ReadLoggedFrames(log, '<');
    run.boxes = answerer.texts;
    return true;
}

// Fills leftAt with the moment each numbered line left the modem, keyed by DLCI and number, then
// compares it with both boxes. Gaps between the first and last line shown come from CheckBox;
// lines beyond those two are added here.
Losses CheckLosses(const StreamRun& run, double settle, std::map<std::pair<int, long>, double>& leftAt) {
    Losses l;
    for (const LoggedFrame& f : run.sent)
        if (f.control == testkit::kUIH && (f.dlci == 1 || f.dlci == 2)) {
            const long n = StreamNumber(f.info, f.dlci);
            if (n >= 0) leftAt[{f.dlci, n}] = f.at + run.offset;
        }
    for (int dlci = 1; dlci <= 2; ++dlci) {
        const BoxCheck c = CheckBox(dlci == 1 ? run.pri1 : run.pri2, dlci);
        long missing = c.lost;
        for (const auto& [key, at] : leftAt) {
            if (key.first != dlci) continue;
            // Lines sent in the last `settle` seconds may still be on their way and aren't
            // expected. With endAt 110 and settle 0.5, one that left at 109.7 is passed over,
            // while one from 105 numbered above c.last is missing.
            const bool shouldShow = at > run.startAt && at < run.endAt - settle;
            if (shouldShow && (c.first < 0 || key.second < c.first || key.second > c.last)) ++missing;
        }
        // Whole lines turned into octets: one gap inside and one line missing at the end make 2 *
        // 48 = 96.
        l.lostOctets += missing * static_cast<long>(kStreamLineOctets);
        l.duplicatedOctets += c.duplicated * static_cast<long>(kStreamLineOctets);
        l.outOfOrderOctets += c.outOfOrder * static_cast<long>(kStreamLineOctets);
        l.garbled += c.garbled;
        if (std::getenv("CMUX_BENCH_VERBOSE"))
            std::fprintf(
                stderr, "DLCI %d: first %ld last %ld shown %ld lost inside %ld missing %ld dup %ld ooo %ld garbled %ld\n",
                dlci, c.first, c.last, c.shown, c.lost, missing, c.duplicated, c.outOfOrder, c.garbled);
    }
    return l;
}

}  // namespace bench
