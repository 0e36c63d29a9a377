// The link's port open on the kit's pseudo-terminal: COM1 names its slave,
// the test holds the master and sees exactly what the link writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/support/Pty.h"

namespace linktest {

// The port open, the connect pause skipped, the receive state empty.
class LinkOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](std::uint32_t) {});
        pty_.MapCom(1);
        ASSERT_TRUE(SubUnit::OpenModemPort(0, 8));
        ASSERT_EQ(pty_.ReadOctets(1), std::vector<std::uint8_t>{0x00});  // the probe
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
        testkit::WaitFor([count] { return SubUnit::RxQueueCount() >= count; });
        ASSERT_EQ(SubUnit::RxQueueCount(), count);
    }

    testkit::Pty pty_;
};

}  // namespace linktest
