// The modem's side of a pseudo-terminal in a thread of the benchmark, for
// the scenarios that time both ends on one clock (key to line) or stream
// faster than the simulator's own pacing (no line breaks).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/window/Harness.h"
#include "bench/window/StreamCheck.h"
#include "link/CRS.h"
#include "sim/Responder.h"

namespace bench {

// A whole UIH frame as the modem sends it.
inline std::string UihFrame(int dlci, const std::string& info) {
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
            const double at = bench::Now();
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
                                    bench::StreamData(streamed_, bench::kStreamLineOctets, breaks_));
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

}  // namespace bench
