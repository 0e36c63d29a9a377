#include "tests/support/ModemThread.h"

#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testkit {

ModemThread::ModemThread(sim::ResponderConfig config, int comNumber)
    : pty_(Pty::Options{.nonBlocking = true, .keepSlave = true}), responder_(config) {
    pty_.MapCom(comNumber);
    thread_ = std::thread([this] { Serve(); });
}

namespace {
sim::Options ParsedSimArgs(const std::vector<std::string>& args) {
    sim::Options options;
    std::string error;
    if (sim::ParseOptions(args, options, error) != sim::ParseOutcome::Run) throw std::invalid_argument(error);
    return options;
}
}  // namespace

ModemThread::ModemThread(const SimulatorArgs& simulator, int comNumber)
    : pty_(Pty::Options{.nonBlocking = true, .keepSlave = true}) {
    const sim::Options options = ParsedSimArgs(simulator.args);
    responder_ = sim::Responder(sim::ResponderConfigOf(options));
    for (const sim::StreamOption& s : options.streams) streams_.push_back({s});
    if (options.hangupAfter >= 0)
        hangupAfter_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.hangupAfter));
    if (const tap::TapOptions seeing{options.capture, options.trace}; seeing.Any())
        recorder_ = tap::StartRecorder(seeing, "cmux-modem-sim", [](const std::string&) {});
    pty_.MapCom(comNumber);
    thread_ = std::thread([this] { Serve(); });
}

ModemThread::~ModemThread() {
    HangUp();
    recorder_.reset();  // its files complete
}

std::string ModemThread::Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

ModemThread::Standing ModemThread::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool there = !stop_ && !gone_;
    return {received_.size(), sent_.size(), there && (!pending_.empty() || (now_ && seen_ < now_())), !there};
}

std::string ModemThread::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<ReadFrame> ModemThread::ReceivedFrames() { return ReadFrames(Received()); }

bool ModemThread::WaitReceived(std::size_t count, std::chrono::milliseconds bound) {
    return WaitUntil([count](const std::string& r) { return r.size() >= count; }, bound);
}

bool ModemThread::WaitUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(received_); });
}

void ModemThread::Send(const std::string& octets) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += octets;
}

bool ModemThread::WaitSent(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return pending_.empty() || stop_; }) && pending_.empty();
}

void ModemThread::HangUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    pty_.ReleaseSlave();
    pty_.HangUp();
}

void ModemThread::Rewrite(std::function<sim::Octets(const sim::Octets&)> rewrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrite_ = std::move(rewrite);
}

void ModemThread::SetClock(std::function<Clock::time_point()> now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
    hangupAt_.reset();  // counted from the first look at the new clock
}

void ModemThread::AddStreams(Clock::time_point now, std::uint32_t bitsPerSecond) {
    for (Stream& s : streams_) {
        if (!responder_.CanStream(s.option.dlci)) {
            s.active = false;
            continue;
        }
        if (!s.active) {  // just opened: the first line goes now, the pace starts here
            s.active = true;
            s.next = now;
        }
        const double rate = s.option.octetsPerSecond ? s.option.octetsPerSecond : bitsPerSecond / 10.0;
        if (s.next < now - std::chrono::seconds(1)) s.next = now;  // after a stall, no burst
        while (rate > 0 && s.next <= now) {
            responder_.QueueStreamLine(s.option.dlci);
            const sim::Octets frame = responder_.TakeOutput();
            pending_.append(frame.begin(), frame.end());
            s.next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frame.size()) / rate));
        }
    }
}

void ModemThread::Serve() {
    const int master = pty_.Master();
    unsigned char buf[4096];
    for (;;) {
        // A short look at the line, so that the responder's timers and what
        // a test hands to Send go out without waiting for the program.
        pollfd p{master, POLLIN, 0};
        ::poll(&p, 1, 2);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
            const Clock::time_point now = now_ ? now_() : Clock::now();
            if (hangupAfter_ && !hangupAt_) hangupAt_ = now + *hangupAfter_;
            if (hangupAt_ && now >= *hangupAt_) {
                gone_ = true;
                pty_.ReleaseSlave();
                pty_.HangUp();
                break;
            }
            struct termios2 t {};
            if (::ioctl(master, TCGETS2, &t) == 0) responder_.SetLineSpeed(t.c_ospeed);
            responder_.Poll(now);
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received_.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                if (recorder_)
                    recorder_->OnLine(platform::LineDirection::ToModem, buf, static_cast<std::size_t>(n),
                                      std::chrono::system_clock::now());
                responder_.Feed(buf, static_cast<std::size_t>(n));
            }
            sim::Octets out = responder_.TakeOutput();
            if (rewrite_ && !out.empty()) out = rewrite_(out);
            pending_.append(out.begin(), out.end());
            // Streams go only when everything else has gone out.
            if (pending_.empty() && !streams_.empty()) AddStreams(now, t.c_ospeed);
            if (!pending_.empty()) {
                const ssize_t w = ::write(master, pending_.data(), pending_.size());
                if (w > 0) {
                    sent_.append(pending_, 0, static_cast<std::size_t>(w));
                    if (recorder_)
                        recorder_->OnLine(platform::LineDirection::FromModem,
                                          reinterpret_cast<const std::uint8_t*>(pending_.data()),
                                          static_cast<std::size_t>(w), std::chrono::system_clock::now());
                    pending_.erase(0, static_cast<std::size_t>(w));
                }
            }
            // Read more at once when more waits: the time is seen only once
            // the responder has taken in what came by it.
            if (n <= 0 || static_cast<std::size_t>(n) < sizeof buf) seen_ = now;
        }
        changed_.notify_all();
    }
}

}  // namespace testkit
