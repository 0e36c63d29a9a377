// The simulated modem's responder on a pseudo-terminal, served by a thread of
// the test: the window's logic talks to it through the real driver.
#pragma once

#include <asm/termbits.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/Serial.h"
#include "sim/Responder.h"

namespace testing_window {

class ModemThread {
public:
    explicit ModemThread(sim::ResponderConfig config = {}) : responder_(config) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        // Keep the slave side open here too, so that the line does not hang
        // up between the program's opens.
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        platform::SetComDevice(1, path_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ModemThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }

    const std::string& Path() const { return path_; }
    // Everything the program wrote, as the modem received it.
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Sends octets to the program as the modem would.
    void Send(const std::string& octets) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += octets;
    }
    // Unplugs the modem: the program's end of the line hangs up.
    void HangUp() {
        stop_ = true;
        thread_.join();
        if (keep_ >= 0) ::close(keep_);
        keep_ = -1;
        ::close(master_);
        master_ = -1;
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

private:
    void Serve() {
        unsigned char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 2);
            std::lock_guard<std::mutex> lock(mutex_);
            struct termios2 t {};
            if (::ioctl(master_, TCGETS2, &t) == 0) responder_.SetLineSpeed(t.c_ospeed);
            responder_.Poll(sim::Responder::Clock::now());
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                received_.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                responder_.Feed(buf, static_cast<std::size_t>(n));
            }
            sim::Octets out = responder_.TakeOutput();
            if (rewrite_ && !out.empty()) out = rewrite_(out);
            pending_.append(out.begin(), out.end());
            if (!pending_.empty()) {
                const ssize_t w = ::write(master_, pending_.data(), pending_.size());
                if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
            }
        }
    }

    sim::Responder responder_;
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::string pending_;
    std::function<sim::Octets(const sim::Octets&)> rewrite_;
};

}  // namespace testing_window
