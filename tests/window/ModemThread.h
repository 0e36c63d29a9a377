// The simulated modem's responder on a pseudo-terminal, served by a thread of
// the test: the window's logic talks to it through the real driver. It keeps
// the platform's time (platform::Now, so a test's virtual time too) for what
// it does by itself: the MSC's retries, the load-test streams and the
// hang-up of the simulator's options.
#pragma once

#include <asm/termbits.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/tap/ProgramTap.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "sim/Options.h"
#include "sim/Responder.h"
#include "tests/window/VirtualTime.h"

namespace testing_window {

class ModemThread {
public:
    explicit ModemThread(sim::ResponderConfig config = {}) : responder_(config) { Open(); }
    // The simulator's own command line (its behaviours, --stream,
    // --hangup-after, --capture and --trace of the modem's side).
    explicit ModemThread(const std::vector<std::string>& simArgs) : responder_(Parsed(simArgs)) {
        for (const sim::StreamOption& s : options_.streams) streams_.push_back({s});
        if (options_.hangupAfter >= 0)
            hangupAt_ = platform::Now() + std::chrono::duration_cast<platform::Clock::duration>(
                                              std::chrono::duration<double>(options_.hangupAfter));
        if (const tap::TapOptions seeing{options_.capture, options_.trace}; seeing.Any())
            recorder_ = tap::StartRecorder(seeing, "cmux-modem-sim", [](const std::string&) {});
        Open();
    }
    ~ModemThread() {
        Stop();
        CloseLine();
        recorder_.reset();
        if (Current() == this) Current() = nullptr;
    }

    // The modem plugged in last, while it is there.
    static ModemThread*& Current() {
        static ModemThread* current = nullptr;
        return current;
    }
    // How the line stands, for LineSettles, with whichever modem is plugged in.
    static ModemSide CurrentSide() { return Current() ? Current()->Side() : ModemSide{}; }

    const std::string& Path() const { return path_; }
    // Everything the program wrote, as the modem received it.
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Everything the modem put on the line.
    std::string Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    // Sends octets to the program as the modem would.
    void Send(const std::string& octets) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += octets;
    }
    // Unplugs the modem: the program's end of the line hangs up.
    void HangUp() {
        Stop();
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLine();
    }
    // Ends the modem, its capture and trace complete.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Changes what the responder sends before it goes on the line, to play
    // a modem that orders or adds frames in its own way.
    void Rewrite(std::function<sim::Octets(const sim::Octets&)> rewrite) {
        std::lock_guard<std::mutex> lock(mutex_);
        rewrite_ = std::move(rewrite);
    }
    template <class F>
    void WithResponder(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(responder_);
    }

    // For LineSettles: a modem that has gone has nothing more to do.
    ModemSide Side() {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool gone = master_ < 0 || stop_;
        return {this, received_.size(), sent_.size(), !gone && (!pending_.empty() || seen_ < platform::Now())};
    }

private:
    struct Stream {
        sim::StreamOption option;
        bool active = false;
        platform::Clock::time_point next{};
    };

    sim::ResponderConfig Parsed(const std::vector<std::string>& args) {
        std::string error;
        if (sim::ParseOptions(args, options_, error) != sim::ParseOutcome::Run) throw std::invalid_argument(error);
        return sim::ResponderConfigOf(options_);
    }

    void Open() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        // Keep the slave side open here too, so that the line does not hang
        // up between the program's opens.
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        platform::SetComDevice(1, path_);
        Current() = this;
        thread_ = std::thread([this] { Serve(); });
    }

    void CloseLine() {
        if (keep_ >= 0) ::close(keep_);
        keep_ = -1;
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void Record(platform::LineDirection d, const void* octets, std::size_t n) {
        if (recorder_ && n)
            recorder_->OnLine(d, static_cast<const std::uint8_t*>(octets), n, std::chrono::system_clock::now());
    }

    // A stream goes at its rate by the modem's time; one "as fast as the
    // line takes" goes at the line's speed (ten bits an octet), which is
    // what a real line takes.
    void AddStreams(platform::Clock::time_point now, std::uint32_t bitsPerSecond) {
        for (Stream& s : streams_) {
            if (!responder_.CanStream(s.option.dlci)) {
                s.active = false;
                continue;
            }
            if (!s.active) {
                s.active = true;
                s.next = now;
            }
            const double rate = s.option.octetsPerSecond ? s.option.octetsPerSecond : bitsPerSecond / 10.0;
            while (s.next <= now && rate > 0) {
                responder_.QueueStreamLine(s.option.dlci);
                const sim::Octets frame = responder_.TakeOutput();
                pending_.append(frame.begin(), frame.end());
                s.next += std::chrono::duration_cast<platform::Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(frame.size()) / rate));
            }
        }
    }

    void Serve() {
        unsigned char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
            std::lock_guard<std::mutex> lock(mutex_);
            const platform::Clock::time_point now = platform::Now();
            if (hangupAt_ && now >= *hangupAt_) {
                CloseLine();
                return;
            }
            struct termios2 t {};
            if (::ioctl(master_, TCGETS2, &t) == 0) responder_.SetLineSpeed(t.c_ospeed);
            responder_.Poll(now);
            for (;;) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break;
                received_.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                Record(platform::LineDirection::ToModem, buf, static_cast<std::size_t>(n));
                responder_.Feed(buf, static_cast<std::size_t>(n));
            }
            sim::Octets out = responder_.TakeOutput();
            if (rewrite_ && !out.empty()) out = rewrite_(out);
            pending_.append(out.begin(), out.end());
            if (pending_.empty()) AddStreams(now, t.c_ospeed);
            if (!pending_.empty()) {
                const ssize_t w = ::write(master_, pending_.data(), pending_.size());
                if (w > 0) {
                    sent_.append(pending_, 0, static_cast<std::size_t>(w));
                    Record(platform::LineDirection::FromModem, pending_.data(), static_cast<std::size_t>(w));
                    pending_.erase(0, static_cast<std::size_t>(w));
                }
            }
            seen_ = now;
        }
    }

    sim::Options options_;
    sim::Responder responder_;
    std::vector<Stream> streams_;
    std::optional<platform::Clock::time_point> hangupAt_;
    std::unique_ptr<tap::LineRecorder> recorder_;
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::string sent_;
    std::string pending_;
    platform::Clock::time_point seen_{};
    std::function<sim::Octets(const sim::Octets&)> rewrite_;
};

}  // namespace testing_window
