// The driver on the real kernel32 serial calls, under Wine, against simulated
// modems on pseudo-terminals mapped as COM ports. Wine does not enforce
// exclusive opens and reads the line settings of a pseudo-terminal back
// differently, so neither is asserted here; the settings are proved by a
// modem that answers only at the speed that was set.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "driver/uRS232.h"
#include "platform/Error.h"
#include "platform/LineTap.h"
#include "tests/win32/WinePorts.h"

namespace {

using namespace uRS232;
using Clock = std::chrono::steady_clock;

// Everything waiting within `wait`, read through the driver.
std::string Collect(TCommPortDriver& drv, std::chrono::milliseconds wait) {
    std::string all;
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        std::uint32_t in = 0, out = 0;
        GetComQueueCounts(drv.ComHandle(), in, out);
        if (in > 0) {
            std::string got;
            drv.ReadString(got, static_cast<std::uint16_t>(in));
            all += got;
        } else {
            ::Sleep(20);
        }
    }
    return all;
}

class Kernel32DriverTest : public ::testing::Test {
protected:
    void SetUp() override { CMUX_NEED_WINE_PORTS(); }
};

TEST_F(Kernel32DriverTest, SettingsReachTheLineAndWritesArrive) {
    TCommPortDriver drv;
    drv.SetComPort(pnCOM2);
    drv.SetComPortSpeed(br19200);
    ASSERT_TRUE(drv.Connect()) << platform::GetLastSerialError().Describe();
    EXPECT_TRUE(drv.SendString("AT\r"));
    EXPECT_NE(Collect(drv, std::chrono::milliseconds(800)).find("OK"), std::string::npos)
        << "the modem hears 19200 bit/s";

    // At another speed the modem hears nothing: the setting reached the line.
    drv.SetComPortSpeed(br9600);
    EXPECT_TRUE(drv.SendString("AT\r"));
    EXPECT_EQ(Collect(drv, std::chrono::milliseconds(800)), "");

    drv.SetComPortSpeed(br19200);
    EXPECT_TRUE(drv.SendString("ATI\r"));
    EXPECT_NE(Collect(drv, std::chrono::milliseconds(800)).find("OK"), std::string::npos);
    drv.Disconnect();

    // Every octet written arrived, in order.
    const std::string sent = winetest::SentOctets("CMUX_COM2_LOG");
    EXPECT_NE(sent.find("AT\rAT\rATI\r"), std::string::npos) << sent;
}

TEST_F(Kernel32DriverTest, ReadsReturnWithinTheTimeOut) {
    TCommPortDriver drv;
    drv.SetComPort(pnCOM2);
    drv.SetComPortSpeed(br19200);
    ASSERT_TRUE(drv.Connect());
    Collect(drv, std::chrono::milliseconds(300));  // nothing should wait; take it if it does

    // One read with nothing on the line comes back empty instead of waiting
    // for an octet (the 1 ms read time-outs Connect set).
    char c = 0;
    DWORD n = 7;
    const auto start = Clock::now();
    EXPECT_TRUE(ReadFile(drv.ComHandle(), &c, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    // So a read of a silent line ends in the driver's own time-out.
    drv.SetTimeOut(1);
    std::string text;
    try {
        drv.ReadString(text, 1);
        ADD_FAILURE() << "no time-out";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), uRS232::deTimeOut);
        EXPECT_EQ(e.Message(), "RS232.ReadString:TimeOut !");
    }
    EXPECT_TRUE(drv.Connected()) << "the port stays open after the error";
}

TEST_F(Kernel32DriverTest, QueueCountsSeeWhatWaits) {
    TCommPortDriver drv;
    drv.SetComPort(pnCOM1);
    ASSERT_TRUE(drv.Connect());
    EXPECT_TRUE(drv.SendString("AT\r"));
    std::uint32_t in = 0, out = 0;
    for (int i = 0; i < 100 && in < 6; ++i) {
        ::Sleep(10);
        ASSERT_TRUE(GetComQueueCounts(drv.ComHandle(), in, out));
    }
    EXPECT_GE(in, 6u) << "the echo and OK wait in the input queue";
    std::string got;
    EXPECT_TRUE(drv.ReadString(got, static_cast<std::uint16_t>(in)));
    EXPECT_EQ(got.size(), in);
    EXPECT_TRUE(drv.Disconnect());
    EXPECT_FALSE(GetComQueueCounts(INVALID_HANDLE_VALUE, in, out));
    EXPECT_EQ(in, 0u);
}

TEST_F(Kernel32DriverTest, TheLineReachesTheTapOnceEachWay) {
    // Under kernel32 nothing but the driver can tell the tap: what it wrote,
    // and what it read, each octet once and in order.
    struct Recorder : platform::ILineObserver {
        std::string toModem, fromModem;
        void OnLine(platform::LineDirection d, const std::uint8_t* octets, std::size_t count,
                    std::chrono::system_clock::time_point) override {
            (d == platform::LineDirection::ToModem ? toModem : fromModem).append(reinterpret_cast<const char*>(octets), count);
        }
    } recorder;
    TCommPortDriver drv;
    drv.SetComPort(pnCOM1);
    ASSERT_TRUE(drv.Connect());
    platform::SetLineObserver(&recorder);
    EXPECT_TRUE(drv.SendString("AT\r"));
    const std::string got = Collect(drv, std::chrono::milliseconds(800));
    platform::SetLineObserver(nullptr);
    EXPECT_TRUE(drv.SendString("AT\r"));
    Collect(drv, std::chrono::milliseconds(300));
    drv.Disconnect();
    EXPECT_EQ(recorder.toModem, "AT\r");
    EXPECT_NE(got.find("OK"), std::string::npos);
    EXPECT_EQ(recorder.fromModem, got);
}

// What waits, as ClearCommError counts it through the driver, once it has
// reached `want` or stopped growing for a while (`patience` looks of 20 ms
// in a row).
std::uint32_t WaitingOnce(TCommPortDriver& drv, std::uint32_t want, int patience = 100) {
    std::uint32_t in = 0, out = 0, last = 0;
    for (int still = 0; still < patience && in < want;) {
        ::Sleep(20);
        if (!GetComQueueCounts(drv.ComHandle(), in, out)) break;
        still = in == last ? still + 1 : 0;
        last = in;
    }
    return in;
}

// Between two ticks the modem sends more than the device's own queue holds
// (a pseudo-terminal under Wine says 4095 at most): the layer's queue has
// taken it in, the count says all of it, and the reads hand it out whole
// and in order.
TEST_F(Kernel32DriverTest, WhatCameBetweenTicksIsCountedAndReadInOrder) {
    TCommPortDriver drv;
    drv.SetComPort(pnCOM1);
    drv.SetComPortSpeed(br115200);
    ASSERT_TRUE(drv.Connect()) << platform::GetLastSerialError().Describe();
    Collect(drv, std::chrono::milliseconds(200));
    // The modem echoes each command and answers it: 9 octets for every 3.
    std::string sent, answer;
    for (int i = 0; i < 3000; ++i) {
        sent += "AT\r";
        answer += "AT\r\r\nOK\r\n";
    }
    ASSERT_TRUE(drv.SendString(sent));
    const std::uint32_t waiting = WaitingOnce(drv, static_cast<std::uint32_t>(answer.size()));
    EXPECT_GT(waiting, 4095u) << "counted beyond the device's own queue";
    EXPECT_EQ(waiting, answer.size());
    std::string got;
    ASSERT_TRUE(drv.ReadString(got, static_cast<std::uint16_t>(waiting)));
    got += Collect(drv, std::chrono::milliseconds(300));
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer) << "nothing lost or out of order";
    drv.Disconnect();
}

// COM99's modem goes away (as one unplugged) when asked, after the layer
// has taken in what it sent: that is read first, then the read fails as 104
// and the count fails with it.
TEST_F(Kernel32DriverTest, AModemThatWentAwayIsReportedAfterWhatItSent) {
    const char* hangup = std::getenv("CMUX_COM99_HANGUP");
    if (!hangup) GTEST_SKIP() << "run.sh gives COM99 a modem that can go away";
    const std::string asked = std::string("Z:") + hangup, done = asked + "-done";
    platform::SetComDevice(3, "COM99");
    TCommPortDriver drv;
    drv.SetComPort(pnCOM3);
    drv.SetTimeOut(5);
    const bool connected = drv.Connect();
    platform::SetComDevice(3, "COM3");
    ASSERT_TRUE(connected) << platform::GetLastSerialError().Describe();
    ASSERT_TRUE(drv.SendString("AT\rAT\r"));
    const std::string answer = "AT\r\r\nOK\r\nAT\r\r\nOK\r\n";
    ASSERT_EQ(WaitingOnce(drv, static_cast<std::uint32_t>(answer.size())), answer.size());
    // Until the device itself holds none of it (kernel32's own count).
    COMSTAT device{};
    DWORD errors = 0;
    for (int i = 0; i < 500 && (::ClearCommError)(drv.ComHandle(), &errors, &device) && device.cbInQue > 0; ++i)
        ::Sleep(10);
    ASSERT_EQ(device.cbInQue, 0u) << "the layer took it in";

    std::ofstream(asked).put('\n');
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!gone) ::Sleep(10);
    }
    ::DeleteFileA(asked.c_str());  // the modem comes back for the next suite
    ASSERT_TRUE(gone) << "run.sh ended COM99's modem";
    std::string got;
    int code = 0;
    while (code == 0 && got.size() <= answer.size()) {
        try {
            std::string one;
            drv.ReadString(one, 1);
            got += one;
        } catch (const platform::Exception& e) {
            code = e.HelpContext();
        }
    }
    EXPECT_EQ(got, answer) << "what it sent before it went away";
    EXPECT_EQ(code, deReadNotPossible) << "then the read fails";
    std::uint32_t in = 0, out = 0;
    EXPECT_FALSE(GetComQueueCounts(drv.ComHandle(), in, out)) << "the count fails as well";
    // (Read here, not where the read's error was caught: on 32-bit Windows
    // the run-time's unwinding clears the thread's last error.)
    EXPECT_EQ(platform::GetLastSerialError().code, platform::SerialErrorCode::Disconnected)
        << "the reason: the modem went away";
    drv.Disconnect();
}

// COM4's modem stops reading: kernel32's write time-outs, set by the driver
// from the line speed, end the write that finds no more room, and it fails
// as 102. What the driver says went out is what the modem finds once it
// reads again, and the port goes on working.
TEST_F(Kernel32DriverTest, AWriteTheModemDoesNotTakeFailsAtTheBound) {
    if (!std::getenv("CMUX_COM4_STOP")) GTEST_SKIP() << "run.sh gives COM4 a modem that can stop";
    struct Tap : platform::ILineObserver {
        std::string toModem;
        void OnLine(platform::LineDirection d, const std::uint8_t* octets, std::size_t count,
                    std::chrono::system_clock::time_point) override {
            if (d == platform::LineDirection::ToModem) toModem.append(reinterpret_cast<const char*>(octets), count);
        }
    } tap;
    TCommPortDriver drv;
    drv.SetComPort(pnCOM4);
    drv.SetComPortSpeed(br115200);
    ASSERT_TRUE(drv.Connect()) << platform::GetLastSerialError().Describe();
    Collect(drv, std::chrono::milliseconds(200));
    platform::SetLineObserver(&tap);
    {
        winetest::StoppedModem4 stopped;
        ASSERT_TRUE(stopped.Stopped());
        const std::string frame(103, 'x');
        auto failedAfter = Clock::duration::zero();
        bool failed = false;
        for (int i = 0; i < 4000 && !failed; ++i) {
            const auto start = Clock::now();
            try {
                drv.SendString(frame);
            } catch (const platform::Exception& e) {
                failedAfter = Clock::now() - start;
                failed = true;
                EXPECT_EQ(e.HelpContext(), deSendNotPossible);
                EXPECT_EQ(e.Message(), "RS232.SendString: Send not possible !");
                EXPECT_EQ(platform::GetLastSerialError().code, platform::SerialErrorCode::WriteTimedOut);
            }
        }
        ASSERT_TRUE(failed) << "400 KB went to a modem that does not read";
        // 103 octets at 1 ms and a second; Wine's timers are not exact.
        EXPECT_GE(failedAfter, std::chrono::milliseconds(900));
        EXPECT_LT(failedAfter, std::chrono::seconds(10));
        EXPECT_TRUE(drv.Connected());
        ASSERT_TRUE(stopped.Resume());
    }
    platform::SetLineObserver(nullptr);
    EXPECT_TRUE(drv.SendString("\rAT\r"));
    EXPECT_NE(Collect(drv, std::chrono::milliseconds(1500)).find("OK"), std::string::npos);
    drv.Disconnect();
    const std::string sent = winetest::SentOctets("CMUX_COM4_LOG");
    EXPECT_NE(sent.find(tap.toModem + "\rAT\r"), std::string::npos)
        << "the modem found " << sent.size() << " octets, the driver wrote " << tap.toModem.size() << " and AT";
}

// The driver leaves the port with the device control block it found: what
// another program's open reads after the driver let go is what it read
// before.
TEST_F(Kernel32DriverTest, ThePortGetsBackTheSettingsItHad) {
    auto openRaw = [] {
        return (::CreateFileA)("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    auto stateOf = [](HANDLE h) {
        DCB d{};
        d.DCBlength = sizeof d;
        EXPECT_TRUE(::GetCommState(h, &d));
        return d;
    };
    HANDLE raw = openRaw();
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    const DCB original = stateOf(raw);
    DCB found = original;
    found.BaudRate = 9600;
    ASSERT_TRUE(::SetCommState(raw, &found));
    found = stateOf(raw);
    (::CloseHandle)(raw);

    {
        TCommPortDriver drv;
        drv.SetComPort(pnCOM1);
        drv.SetComPortSpeed(br115200);
        ASSERT_TRUE(drv.Connect());
        EXPECT_EQ(stateOf(drv.ComHandle()).BaudRate, 115200u);
        drv.Disconnect();
    }

    raw = openRaw();
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    const DCB after = stateOf(raw);
    EXPECT_EQ(after.BaudRate, 9600u);
    EXPECT_EQ(std::memcmp(&after, &found, sizeof after), 0) << "the whole block as it was";
    DCB back = original;
    ::SetCommState(raw, &back);
    (::CloseHandle)(raw);
}

TEST_F(Kernel32DriverTest, AnUnmappedPortIsAbsent) {
    // COM77 is no port of the prefix. The window's COM3 is made to stand
    // for it.
    platform::SetComDevice(3, "COM77");
    TCommPortDriver drv;
    drv.SetComPort(pnCOM3);
    const auto start = Clock::now();
    EXPECT_FALSE(drv.Connect());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << "no pause after a failed open";
    EXPECT_EQ(drv.ComHandle(), INVALID_HANDLE_VALUE);
    const platform::SerialError e = platform::GetLastSerialError();
    EXPECT_EQ(e.code, platform::SerialErrorCode::NotFound) << e.systemError;
    EXPECT_NE(e.Describe().find("COM77"), std::string::npos) << e.Describe();
    EXPECT_FALSE(drv.SendData("x", 1));
    try {
        drv.SendString("AT\r");
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.HelpContext(), uRS232::deConnectNotPossible);
    }
    platform::SetComDevice(3, "COM3");
}

TEST_F(Kernel32DriverTest, ThePortCanBeChangedOnlyWhileClosed) {
    TCommPortDriver drv;
    drv.SetComPort(pnCOM1);
    ASSERT_TRUE(drv.Connect());
    drv.SetComPort(pnCOM2);
    EXPECT_EQ(drv.ComPort(), pnCOM1);
    drv.Disconnect();
    drv.SetComPort(pnCOM2);
    EXPECT_EQ(drv.ComPort(), pnCOM2);
}

}  // namespace
