#include "sim/Server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "link/tap/ProgramTap.h"
#include "sim/Line.h"
#include "sim/Responder.h"
#include "platform/ExitStatus.h"
#include "platform/Messages.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Written by Stop (from a signal handler) to wake the poll.
volatile std::sig_atomic_t g_stop = 0;
int g_wakeWrite = -1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

struct Server::Impl {
    Options options;
    Responder responder;
    LineEnds line;
    bool linkMade = false;
    std::FILE* log = nullptr;
    std::unique_ptr<tap::LineRecorder> recorder;  // --capture, --trace
    Clock::time_point start = Clock::now();
    std::string lineSettings;
    std::deque<Octets> outQueue;  // chunks; a frame never straddles two
    std::size_t outOffset = 0;    // into outQueue.front()
    std::mt19937 noiseRandom;     // default-constructed: the same noise every run
    double noiseDue = 0;          // octets owed
    Clock::time_point noiseLast;
    struct StreamState {
        StreamOption option;
        Clock::time_point next;
        bool active = false;  // the channel was open at the last look
    };
    std::vector<StreamState> streams;
    std::size_t nextStream = 0;
    int wakeRead = -1;

    explicit Impl(Options o) : options(std::move(o)), responder(ResponderConfigOf(options)) {}

    void Log(char direction, const std::uint8_t* octets, std::size_t n) {
        if (recorder && n)
            recorder->OnLine(direction == '>' ? platform::LineDirection::ToModem : platform::LineDirection::FromModem,
                             octets, n, std::chrono::system_clock::now());
        if (!log || n == 0) return;
        std::fprintf(log, "%.6f %c %s\n", Seconds(Clock::now() - start), direction, ToHex(octets, n).c_str());
        std::fflush(log);
    }

    void Queue(Octets chunk) {
        if (!chunk.empty()) outQueue.push_back(std::move(chunk));
    }

    // A remark in the log whenever the computer's end of the line has other
    // settings than before: what a real serial driver set reaches the modem
    // only this way (through QEMU's serial line, for instance).
    void NoteLineSettings() {
        if (!log) return;
        std::string now = LineSettings(line.modemFd);
        if (now == lineSettings) return;
        lineSettings = std::move(now);
        std::fprintf(log, "# line %s\n", lineSettings.c_str());
    }

    // False when the line is gone.
    bool ReadLine() {
        std::uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(line.modemFd, buf, sizeof buf);
            if (n > 0) {
                NoteLineSettings();
                Log('>', buf, static_cast<std::size_t>(n));
                responder.Poll(Clock::now());
                responder.SetLineSpeed(LineSpeed(line.modemFd));
                responder.Feed(buf, static_cast<std::size_t>(n));
                Queue(responder.TakeOutput());
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
    }

    // Writes what the line takes now; one log line per write.
    bool WriteLine() {
        while (!outQueue.empty()) {
            const Octets& chunk = outQueue.front();
            const ssize_t n = ::write(line.modemFd, chunk.data() + outOffset, chunk.size() - outOffset);
            if (n > 0) {
                Log('<', chunk.data() + outOffset, static_cast<std::size_t>(n));
                outOffset += static_cast<std::size_t>(n);
                if (outOffset == chunk.size()) {
                    outQueue.pop_front();
                    outOffset = 0;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
        return true;
    }

    // Noise goes only between chunks, so it never lands inside a frame.
    void AddNoise(Clock::time_point now) {
        if (options.noiseRate <= 0) return;
        if (!outQueue.empty()) {  // a line that takes nothing takes no noise either
            noiseLast = now;
            return;
        }
        noiseDue += options.noiseRate * Seconds(now - noiseLast);
        noiseLast = now;
        const std::size_t n = static_cast<std::size_t>(noiseDue);
        if (n == 0) return;
        noiseDue -= static_cast<double>(n);
        Octets noise(std::min<std::size_t>(n, 4096));
        for (auto& o : noise) o = static_cast<std::uint8_t>(noiseRandom() & 0xFF);
        responder.SendNoise(noise);
        Queue(responder.TakeOutput());
    }

    // Streams send one line at a time and only when everything else has gone
    // out, so they never crowd out the answers; a paced stream keeps its
    // rate by the frames' octets, a stream at rate 0 by what the line takes.
    void AddStreams(Clock::time_point now) {
        for (std::size_t k = 0; k < streams.size() && outQueue.empty(); ++k) {
            StreamState& s = streams[(nextStream + k) % streams.size()];
            if (!responder.CanStream(s.option.dlci)) {
                s.active = false;
                continue;
            }
            if (!s.active) {  // just opened: the first line goes now, the pace starts here
                s.active = true;
                s.next = now;
            }
            if (s.option.octetsPerSecond != 0 && now < s.next) continue;
            responder.QueueStreamLine(s.option.dlci);
            Octets frame = responder.TakeOutput();
            if (s.option.octetsPerSecond != 0) {
                const double secs = static_cast<double>(frame.size()) / s.option.octetsPerSecond;
                s.next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
                if (s.next < now - std::chrono::seconds(1)) s.next = now;  // after a stall, no burst
            }
            Queue(std::move(frame));
            nextStream = (nextStream + k + 1) % streams.size();
        }
    }

    bool StreamWantsLine() const {
        for (const StreamState& s : streams)
            if (s.option.octetsPerSecond == 0 && responder.CanStream(s.option.dlci)) return true;
        return false;
    }

    int PollTimeout(Clock::time_point now, Clock::time_point hangupAt) const {
        double wait = 1.0;
        if (options.noiseRate > 0 && outQueue.empty()) wait = std::min(wait, std::max(0.01, 1.0 / options.noiseRate));
        // A stream waits for the queue to empty, which POLLOUT reports.
        if (outQueue.empty())
            for (const StreamState& s : streams)
                if (s.option.octetsPerSecond != 0 && responder.CanStream(s.option.dlci))
                    wait = std::min(wait, std::max(0.0, Seconds(s.next - now)));
        if (options.hangupAfter >= 0) wait = std::min(wait, std::max(0.0, Seconds(hangupAt - now)));
        if (const auto due = responder.NextTimer()) wait = std::min(wait, std::max(0.0, Seconds(*due - now)));
        return static_cast<int>(wait * 1000.0 + 0.999);
    }

    void CloseLine() {
        if (line.modemFd >= 0) ::close(line.modemFd);
        if (line.computerFd >= 0) ::close(line.computerFd);
        line.modemFd = line.computerFd = -1;
    }

    void RemoveLink() {
        if (!linkMade) return;
        char target[4096];
        const ssize_t n = ::readlink(options.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == line.computerPath)
            ::unlink(options.link.c_str());
        linkMade = false;
    }

    void MakeLink() {
        struct stat st {};
        if (::lstat(options.link.c_str(), &st) == 0) {
            // A link left by an earlier run is replaced; anything else stays.
            if (!S_ISLNK(st.st_mode))
                throw std::runtime_error(platform::Tr("cannot make the link %1: it exists and is not a link",
                                                      {options.link}));
            ::unlink(options.link.c_str());
        }
        if (::symlink(line.computerPath.c_str(), options.link.c_str()) != 0)
            throw std::runtime_error(platform::Tr("cannot make the link %1: %2", {options.link, std::strerror(errno)}));
        linkMade = true;
    }

    int Serve(std::ostream& announce, std::ostream& errors);
};

Server::Server(Options options) : impl_(new Impl(std::move(options))) {}

Server::~Server() {
    impl_->RemoveLink();
    impl_->CloseLine();
    if (impl_->log) std::fclose(impl_->log);
    if (impl_->wakeRead >= 0) ::close(impl_->wakeRead);
    if (g_wakeWrite >= 0) {
        const int w = g_wakeWrite;
        g_wakeWrite = -1;
        ::close(w);
    }
    delete impl_;
}

void Server::Stop() {
    g_stop = 1;
    if (g_wakeWrite >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakeWrite, &c, 1);
    }
}

int Server::Run(std::ostream& announce, std::ostream& errors) {
    int status = platform::kExitCannotRun;
    try {
        status = impl_->Serve(announce, errors);
    } catch (const std::exception& e) {
        errors << "cmux-modem-sim: " << e.what() << std::endl;
    }
    // Its reports go to errors, which is the caller's only until we return.
    impl_->recorder.reset();
    return status;
}

int Server::Impl::Serve(std::ostream& announce, std::ostream& errors) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(platform::Tr("cannot make a pipe"));
    wakeRead = wake[0];
    g_wakeWrite = wake[1];
    if (!options.logFile.empty()) {
        log = std::fopen(options.logFile.c_str(), "w");
        if (!log)
            throw std::runtime_error(platform::Tr("cannot write the log %1: %2", {options.logFile, std::strerror(errno)}));
    }
    if (const tap::TapOptions seeing{options.capture, options.trace}; seeing.Any())
        recorder = tap::StartRecorder(seeing, "cmux-modem-sim",
                                      [&errors](const std::string& s) { errors << "cmux-modem-sim: " << s << std::endl; });
    line = options.device.empty() ? OpenPseudoTerminal() : OpenDevice(options.device);
    if (!options.link.empty()) MakeLink();
    if (log) {
        std::fprintf(log, "# cmux-modem-sim on %s\n", line.computerPath.c_str());
        std::fflush(log);
    }
    announce << line.computerPath << std::endl;

    start = Clock::now();
    noiseLast = start;
    for (const StreamOption& s : options.streams) streams.push_back({s, start});
    const Clock::time_point hangupAt =
        start +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, options.hangupAfter)));

    while (!g_stop) {
        Clock::time_point now = Clock::now();
        if (options.hangupAfter >= 0 && now >= hangupAt) {
            // The modem unplugged: the computer's end sees a hang-up.
            if (log) {
                std::fprintf(log, "%.6f # hang-up\n", Seconds(now - start));
                std::fflush(log);
            }
            if (recorder) recorder->Note("hang-up: the line is closed", std::chrono::system_clock::now(), '#');
            CloseLine();
            return 0;
        }
        responder.Poll(now);
        Queue(responder.TakeOutput());
        AddNoise(now);
        AddStreams(now);
        if (!WriteLine()) {
            errors << "cmux-modem-sim: " << platform::Tr("the line failed: %1", {std::strerror(errno)}) << std::endl;
            return platform::kExitCannotRun;
        }
        pollfd fds[2] = {{line.modemFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (!outQueue.empty() || StreamWantsLine()) fds[0].events |= POLLOUT;
        const int ready = ::poll(fds, 2, PollTimeout(now, hangupAt));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(platform::Tr("poll failed: %1", {std::strerror(errno)}));
        }
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (::read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            if (!ReadLine()) {
                errors << "cmux-modem-sim: " << platform::Tr("the line failed: %1", {std::strerror(errno)}) << std::endl;
                return platform::kExitCannotRun;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Only a served device gets here (the pseudo-terminal's other end
            // is held open): it has gone away.
            errors << "cmux-modem-sim: " << platform::Tr("%1 hung up", {line.computerPath}) << std::endl;
            return platform::kExitCannotRun;
        }
    }
    return 0;
}

}  // namespace sim
