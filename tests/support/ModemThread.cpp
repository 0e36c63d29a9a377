#include "tests/support/ModemThread.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testkit {

ModemThread::ModemThread(sim::ResponderConfig config, int comNumber)
    : pty_(Pty::Options{.nonBlocking = true, .keepSlave = true}), responder_(config) {
    pty_.MapCom(comNumber);
    thread_ = std::thread([this] { Serve(); });
}

ModemThread::~ModemThread() { HangUp(); }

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
            struct termios2 t {};
            if (::ioctl(master, TCGETS2, &t) == 0) responder_.SetLineSpeed(t.c_ospeed);
            responder_.Poll(now_ ? now_() : Clock::now());
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received_.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                responder_.Feed(buf, static_cast<std::size_t>(n));
            }
            sim::Octets out = responder_.TakeOutput();
            if (rewrite_ && !out.empty()) out = rewrite_(out);
            pending_.append(out.begin(), out.end());
            if (!pending_.empty()) {
                const ssize_t w = ::write(master, pending_.data(), pending_.size());
                if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
            }
        }
        changed_.notify_all();
    }
}

}  // namespace testkit
