// The write bound: what it allows at each line speed and shape of octet, and
// the Linux layer's writes against a pseudo-terminal whose modem side stops
// reading (the line backs up once the kernel's queues are full), given up by
// the platform's clock, or finished when the modem reads again in time.

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Serial.h"
#include "platform/Ui.h"
#include "tests/support/Pty.h"

namespace {

using namespace platform;
using testkit::Pty;
using namespace std::chrono_literals;

DCB Line(DWORD speed, BYTE dataBits = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT) {
    DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = speed;
    d.fBinary = 1;
    d.ByteSize = dataBits;
    d.Parity = parity;
    d.StopBits = stopBits;
    return d;
}

TEST(WriteBoundTest, TwiceWhatTheOctetsTakeAndASecond) {
    struct Row {
        DCB line;
        DWORD count;
        DWORD perOctetMs;  // 2 × bits × 1000 / speed, rounded up
        std::uint64_t waitMs;
    };
    const Row rows[] = {
        {Line(110), 7, 182, 1000 + 7 * 182},                    // 10 bits: 181.8 ms
        {Line(110, 8, EVENPARITY, TWOSTOPBITS), 1, 219, 1219},  // 12 bits: 218.2 ms
        {Line(110, 5, NOPARITY, ONE5STOPBITS), 1, 137, 1137},   // 7.5 bits: 136.4 ms
        {Line(300), 103, 67, 1000 + 103 * 67},
        {Line(1200, 7, ODDPARITY), 2, 17, 1034},  // 10 bits: 16.7 ms
        {Line(9600), 103, 3, 1309},
        {Line(19200), 1, 2, 1002},
        // Above 20000 bit/s an octet takes less than a millisecond twice over;
        // the time-outs count whole milliseconds, and 0 would mean no bound.
        {Line(57600), 103, 1, 1103},
        {Line(115200), 4096, 1, 5096},
        {Line(115200), 0, 1, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.line.BaudRate << " bit/s, " << int(r.line.ByteSize) << " data bits, "
                                        << r.count << " octets");
        const COMMTIMEOUTS t = WriteTimeoutsFor(r.line);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, r.perOctetMs);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
        EXPECT_EQ(t.ReadIntervalTimeout + t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(WriteWaitMs(t, r.count), r.waitMs);
    }
    EXPECT_EQ(WriteWaitMs(COMMTIMEOUTS{}, 100), 0u) << "no write fields: no bound";
}

// A port on the slave of a pseudo-terminal whose master nobody reads, and a
// clock of the test's.
class StalledLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
        DCB d = Line(57600);
        ASSERT_TRUE(SetCommState(port_, &d));
        // A second, whatever the length: the octets that fill the kernel's
        // queues would otherwise add a minute of their own.
        COMMTIMEOUTS t{1, 0, 1, 0, 1000};
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
    }
    void TearDown() override {
        SetClockHook(nullptr);
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    }
    // More than the kernel holds for a reader that does not read, every
    // octet telling its place.
    static std::string Flood() {
        std::string s(512 * 1024, '\0');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + (i / 97) % 26 + (i % 97 == 96));
        return s;
    }
    std::string Drain(std::size_t want) const { return pty_.Read(want, 5s); }

    Pty pty_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(StalledLineTest, AWriteTheLineStopsTakingGivesUpAtTheBound) {
    // Each look at the clock finds 300 ms gone.
    const Clock::time_point start = Clock::now();
    std::atomic<int> looks{0};
    SetClockHook([&] { return start + ++looks * 300ms; });
    const std::string flood = Flood();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port_, flood.data(), static_cast<DWORD>(flood.size()), &written, nullptr))
        << "as kernel32: the write succeeds with what the line took";
    const Clock::time_point gaveUp = start + looks.load() * 300ms;
    const Clock::time_point backedUp = start + 300ms;  // the first look: the line had backed up
    EXPECT_GE(gaveUp - backedUp, 1000ms);
    EXPECT_LT(gaveUp - backedUp, 1300ms) << "gave up at the first look past the bound";
    ASSERT_GT(written, 0u);
    ASSERT_LT(written, flood.size());
    EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::WriteTimedOut);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

    // What the write says went out is what the modem finds, in order, and
    // nothing of the rest comes later.
    SetClockHook(nullptr);
    const std::string got = Drain(written);
    EXPECT_EQ(got, flood.substr(0, written));
    EXPECT_EQ(testkit::InputWaiting(pty_.Master()), 0);

    // The port still works once the modem reads again.
    EXPECT_TRUE(WriteFile(port_, "AT\r", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(Drain(3), "AT\r");
}

TEST_F(StalledLineTest, AModemThatReadsAgainWithinTheBoundGetsEverything) {
    // The clock is the system's; the write reads it only once the line has
    // backed up, and the modem starts reading then.
    std::atomic<bool> waiting{false};
    SetClockHook([&] {
        waiting = true;
        return Clock::now();
    });
    const std::string flood = Flood();
    std::string got;
    std::thread modem([&] {
        while (!waiting) std::this_thread::yield();
        got = Drain(flood.size());
    });
    DWORD written = 0;
    const bool ok = WriteFile(port_, flood.data(), static_cast<DWORD>(flood.size()), &written, nullptr);
    modem.join();
    EXPECT_TRUE(waiting) << "the line backed up";
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, flood.size());
    EXPECT_EQ(GetLastSerialError().code, SerialErrorCode::None);
    EXPECT_EQ(got, flood) << "nothing lost, doubled or moved";
}

TEST(WriteBoundDescribeTest, TheReasonSaysTheModemStoppedReading) {
    const SerialError e{SerialErrorCode::WriteTimedOut, 0, "/dev/ttyUSB0"};
    const std::string text = e.Describe();
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos) << text;
    EXPECT_NE(text.find("stopped reading"), std::string::npos) << text;
}

}  // namespace
