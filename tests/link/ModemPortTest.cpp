/*
 * Opens and closes the link's modem port against four pseudo-terminals standing in for COM1 to
 * COM4, and checks which port is chosen, at what speed, and what reaches the line. The fixture
 * maps the terminals and silences sleeping; each test then calls OpenModemPort, looks at the
 * shared SubUnit::ModemPort, and reads the terminal's other end. Since that port is static, it has
 * to be closed between opens and after each test.
 */
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "link/SubUnit.h"
#include "platform/Ui.h"
#include "tests/support/Oracle.h"
#include "tests/support/Pty.h"

namespace {

using testkit::Pty;

class ModemPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](std::uint32_t) {});
        // MapCom counts ports from 1 while OpenModemPort counts from 0, so ptys_[2] is COM3 and is
        // reached with index 2.
        for (int i = 0; i < 4; ++i) {
            ptys_[i].MapCom(i + 1);
        }
    }
    void TearDown() override {
        // A test that stops at a failed assertion may leave the port open; closing it here, while
        // the terminals still exist, keeps it out of the next test.
        SubUnit::CloseModemPort();
        platform::SetSleepHook(nullptr);
    }
    std::array<Pty, 4> ptys_;
};

TEST_F(ModemPortTest, ProbesTheChosenPortWithItsIndex) {
    for (std::uint8_t index = 0; index < 4; ++index) {
        ASSERT_TRUE(SubUnit::OpenModemPort(index, 8)) << int(index);
        ASSERT_NE(SubUnit::ModemPort, nullptr);
        EXPECT_TRUE(SubUnit::ModemPort->Connected());
        EXPECT_EQ(SubUnit::ModemPort->ComPort(), static_cast<uRS232::TComPortNumber>(index));
        // Reading the probe also empties this terminal, which later passes expect to find silent.
        EXPECT_EQ(ptys_[index].ReadOctets(1), std::vector<std::uint8_t>{index}) << int(index);
        for (int other = 0; other < 4; ++other)
            if (other != index) {
                EXPECT_TRUE(ptys_[other].ReadQuiet(std::chrono::milliseconds(10)).empty())
                    << int(index) << " leaked to " << other;
            }
        SubUnit::CloseModemPort();
    }
}

TEST_F(ModemPortTest, AnyOtherIndexOpensCom1AndProbesWithThatIndex) {
    // 4 is the first index past the four ports and 0xFF the largest an octet holds. The port falls
    // back to COM1, but the probe still carries the index as given.
    for (const std::uint8_t index : {std::uint8_t{4}, std::uint8_t{0xFF}}) {
        ASSERT_TRUE(SubUnit::OpenModemPort(index, 8));
        EXPECT_EQ(SubUnit::ModemPort->ComPort(), uRS232::pnCOM1);
        EXPECT_EQ(ptys_[0].ReadOctets(1), std::vector<std::uint8_t>{index});
        SubUnit::CloseModemPort();
    }
}

TEST_F(ModemPortTest, SpeedIndexUsesItsLowOctet) {
    struct Case {
        std::int32_t speedIndex;
        uRS232::TComPortBaudRate speed;
        std::uint32_t bitsPerSecond;
    };
    // 256 + 8 is 0x108, low octet 8; -256 + 12 is 0xFFFFFF0C, low octet 12. A low octet above 12
    // gives 57600.
    const Case cases[] = {
        {0, uRS232::br110, 110},
        {8, uRS232::br19200, 19200},
        {12, uRS232::br115200, 115200},
        {-1, uRS232::br57600, 57600},  // low octet 0xFF
        {13, uRS232::br57600, 57600},  // out of range
        {255, uRS232::br57600, 57600},
        {256 + 8, uRS232::br19200, 19200},  // only the low octet counts
        {-256 + 12, uRS232::br115200, 115200},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SubUnit::OpenModemPort(0, c.speedIndex)) << c.speedIndex;
        EXPECT_EQ(SubUnit::ModemPort->ComPortSpeed(), c.speed) << c.speedIndex;
        const DCB dcb = SubUnit::ModemPort->BuildDCB();
        EXPECT_EQ(dcb.BaudRate, c.bitsPerSecond) << c.speedIndex;
        // The other line settings stay the constructor's.
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(SubUnit::ModemPort->ComPortHwHandshaking(), uRS232::hhNONE);
        EXPECT_EQ(SubUnit::ModemPort->ComPortSwHandshaking(), uRS232::shNONE);
        SubUnit::CloseModemPort();
        ptys_[0].ReadQuiet(std::chrono::milliseconds(0));
    }
}

TEST_F(ModemPortTest, AbsentPortFailsAndLeavesNoPort) {
    // Replaces the fixture's mapping of COM3, the port index 2 opens.
    platform::SetComDevice(3, "/nonexistent/cmux-test-tty");
    EXPECT_FALSE(SubUnit::OpenModemPort(2, 8));
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
}

TEST_F(ModemPortTest, PortHeldByAnotherFailsAndLeavesNoPort) {
    SubUnit::TComPort other;
    ASSERT_TRUE(other.Connect());  // COM1, held exclusively
    EXPECT_FALSE(SubUnit::OpenModemPort(0, 8));
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    other.Disconnect();
    // Succeeding after the disconnect shows that only the other holder stood in the way.
    EXPECT_TRUE(SubUnit::OpenModemPort(0, 8));
}

TEST_F(ModemPortTest, CloseReleasesThePortAndTwiceIsHarmless) {
    // The probe is left unread so that the last check sees all that COM2 received.
    ASSERT_TRUE(SubUnit::OpenModemPort(1, 8));
    SubUnit::CloseModemPort();
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    SubUnit::CloseModemPort();
    EXPECT_EQ(SubUnit::ModemPort, nullptr);
    // Released: another object can hold the port now.
    SubUnit::TComPort again;
    EXPECT_TRUE(again.Connect());
    // Nothing but the probe reached the line.
    EXPECT_EQ(testkit::ToOctets(ptys_[1].ReadQuiet()), std::vector<std::uint8_t>{0x01});
}

}  // namespace
