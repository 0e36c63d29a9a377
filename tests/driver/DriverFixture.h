// What every driver test needs: COM names that lead nowhere unless the test
// maps them, a pause that only records, no message pump, and all of it put
// back afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/uRS232.h"
#include "platform/Error.h"
#include "platform/Serial.h"
#include "platform/Ui.h"
#include "tests/support/Pty.h"

namespace drvtest {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 4; ++n) platform::SetComDevice(n, testkit::kAbsentDevice);
        platform::SetSleepHook([this](std::uint32_t ms) { sleeps.push_back(ms); });
    }
    void TearDown() override {
        platform::SetSleepHook(nullptr);
        platform::SetProcessMessagesHook(nullptr);
        platform::SetTimerBackend(nullptr);
        platform::SetClockHook(nullptr);
        for (int n = 1; n <= 4; ++n) platform::SetComDevice(n, "/dev/ttyS" + std::to_string(n - 1));
    }

    static void MapCom(int number, const testkit::Pty& pty) { platform::SetComDevice(number, pty.SlavePath()); }
    static int Fd(const uRS232::TCommPortDriver& d) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(d.ComHandle()));
    }

    std::vector<std::uint32_t> sleeps;  // every pause asked for, in ms
};

// Runs op and checks that it raises the driver's error with this code and
// message.
inline void ExpectRaises(const std::function<void()>& op, int code, const std::string& message) {
    try {
        op();
        ADD_FAILURE() << "no error raised, expected " << code << " \"" << message << "\"";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), code);
        EXPECT_EQ(e.Message(), message);
    }
}

}  // namespace drvtest
