// A pseudo-terminal standing in for the modem: COM1 names its slave side,
// the test holds the master side and sees exactly what the link writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/SubUnit.h"
#include "platform/Serial.h"
#include "platform/Ui.h"

namespace linktest {

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slave_ = name;
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    int Master() const { return master_; }
    const std::string& Slave() const { return slave_; }

    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void Write(const std::vector<std::uint8_t>& octets) const {
        std::size_t done = 0;
        while (done < octets.size()) {
            const ssize_t n = ::write(master_, octets.data() + done, octets.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    void Write(const std::string& text) const { Write(std::vector<std::uint8_t>(text.begin(), text.end())); }

    // Reads until count octets came or waitMs passed without any.
    std::vector<std::uint8_t> Read(std::size_t count, int waitMs = 2000) const {
        std::vector<std::uint8_t> got;
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) break;
            std::uint8_t buf[512];
            const std::size_t want = std::min(sizeof buf, count - got.size());
            const ssize_t n = ::read(master_, buf, want);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Whatever comes within a short while; for "nothing was sent".
    std::vector<std::uint8_t> Drain(int waitMs = 100) const { return Read(1 << 16, waitMs); }

private:
    int master_ = -1;
    std::string slave_;
};

// The link's port open on a pseudo-terminal, the connect pause skipped, the
// receive state empty.
class LinkOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](std::uint32_t) {});
        ASSERT_TRUE(pty_.Ok());
        platform::SetComDevice(1, pty_.Slave());
        ASSERT_TRUE(SubUnit::OpenModemPort(0, 8));
        ASSERT_EQ(pty_.Read(1), std::vector<std::uint8_t>{0x00});  // the probe
        SubUnit::ClearRxBuffer();
    }
    void TearDown() override {
        SubUnit::CloseModemPort();
        SubUnit::ClearRxBuffer();
        platform::SetSleepHook(nullptr);
    }

    // Sends octets from the modem's side and waits until the link's port
    // has them all waiting.
    void Arrive(const std::vector<std::uint8_t>& octets) {
        const std::int32_t before = SubUnit::RxQueueCount();
        pty_.Write(octets);
        WaitQueued(before + static_cast<std::int32_t>(octets.size()));
    }
    void WaitQueued(std::int32_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (SubUnit::RxQueueCount() < count && std::chrono::steady_clock::now() < limit) ::usleep(200);
        ASSERT_EQ(SubUnit::RxQueueCount(), count);
    }

    Pty pty_;
};

}  // namespace linktest
