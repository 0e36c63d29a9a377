// The pure device-control-block to termios2 translation, for blocks the
// driver never builds itself: what a cooked terminal leaves behind must go,
// and every DTR/RTS control mode must become the right line request.

#include <string>

#include <gtest/gtest.h>

#include "platform/linux/Termios2.h"

namespace {

using namespace platform;
using platform::posix::kLineDtr;
using platform::posix::kLineRts;
using platform::posix::TranslateDcb;

DCB PlainBlock() {
    DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = 9600;
    d.fBinary = 1;
    d.ByteSize = 8;
    return d;
}

// A terminal as a login shell leaves it: canonical, echoing, CR/NL
// translation, output processing, signals, parity and hardware flow on.
struct termios2 CookedTerminal() {
    struct termios2 t {};
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY | BRKINT | IGNCR | INLCR | ISTRIP | INPCK | PARMRK | IGNBRK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;
    t.c_cflag = B38400 | (B38400 << IBSHIFT) | CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    t.c_cc[VINTR] = 3;
    return t;
}

TEST(TranslateDcbTest, RawModeReplacesWhatACookedTerminalLeft) {
    const auto r = TranslateDcb(PlainBlock(), CookedTerminal());
    const struct termios2& t = r.tio;
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | IXANY | BRKINT | IGNCR | INLCR | ISTRIP | INPCK | PARMRK | IGNBRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ((t.c_cflag >> IBSHIFT) & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(t.c_ospeed, 9600u);
    EXPECT_EQ(t.c_ispeed, 9600u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // What raw mode does not name is left alone.
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(t.c_cc[VINTR], 3);
}

TEST(TranslateDcbTest, ControlModesBecomeLineRequests) {
    struct Case {
        const char* name;
        DWORD dtrControl, rtsControl, outxCtsFlow;
        int raise;
        int drop;
        bool crtscts;
    };
    const Case cases[] = {
        {"AllOff", DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0, kLineDtr | kLineRts, false},
        {"DtrEnable", DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, 0, kLineDtr, kLineRts, false},
        {"DtrHandshake", DTR_CONTROL_HANDSHAKE, RTS_CONTROL_DISABLE, 0, kLineDtr, kLineRts, false},
        {"RtsEnable", DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, 0, kLineRts, kLineDtr, false},
        {"RtsHandshake", DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE, 0, kLineRts, kLineDtr, true},
        // Toggle has no Linux counterpart; the line is left low.
        {"RtsToggle", DTR_CONTROL_DISABLE, RTS_CONTROL_TOGGLE, 0, 0, kLineDtr | kLineRts, false},
        {"CtsFlow", DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 1, 0, kLineDtr | kLineRts, true},
        {"BothEnable", DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0, kLineDtr | kLineRts, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DCB d = PlainBlock();
        d.fDtrControl = c.dtrControl;
        d.fRtsControl = c.rtsControl;
        d.fOutxCtsFlow = c.outxCtsFlow;
        const auto r = TranslateDcb(d, {});
        EXPECT_EQ(r.raiseLines, c.raise);
        EXPECT_EQ(r.dropLines, c.drop);
        EXPECT_EQ((r.tio.c_cflag & CRTSCTS) != 0, c.crtscts);
    }
}

TEST(TranslateDcbTest, ParityCheckingAndOddBlocks) {
    DCB d = PlainBlock();
    d.fParity = 1;
    d.Parity = EVENPARITY;
    auto r = TranslateDcb(d, {});
    EXPECT_NE(r.tio.c_iflag & INPCK, 0u);

    // Values outside the block's ranges fall back to 8 data bits, no parity,
    // one stop bit.
    d = PlainBlock();
    d.ByteSize = 9;
    d.Parity = 7;
    d.StopBits = 5;
    r = TranslateDcb(d, CookedTerminal());
    EXPECT_EQ(r.tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(r.tio.c_cflag & (PARENB | CSTOPB), 0u);

    // Rates no B-constant names go through BOTHER unchanged.
    d = PlainBlock();
    d.BaudRate = 31250;
    r = TranslateDcb(d, {});
    EXPECT_EQ(r.tio.c_ospeed, 31250u);
}

// Which of the window's 13 speeds a UART keeps: a 1.8432 MHz 16550 (base
// 115200) cannot divide to 56000 (57600 is 2.9 % off); a 24 MHz base (USB
// adapters) and a 48 MHz one keep every speed within 2 %.
TEST(SpeedTest, WhatAUartOfTheEightTwoFiftyFamilyKeeps) {
    const struct {
        std::uint32_t base, asked;
        double kept;
        bool talks;
    } cases[] = {
        {115200, 9600, 9600, true},   {115200, 14400, 14400, true},           {115200, 56000, 57600, false},
        {115200, 57600, 57600, true}, {115200, 115200, 115200, true},         {115200, 110, 115200.0 / 1047, true},
        {115200, 38400, 38400, true}, {1500000, 56000, 1500000.0 / 27, true}, {24000000, 56000, 24000000.0 / 429, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + " / " + std::to_string(c.asked));
        EXPECT_DOUBLE_EQ(platform::posix::DividedSpeed(c.base, c.asked), c.kept);
        EXPECT_EQ(platform::posix::SpeedKept(platform::posix::DividedSpeed(c.base, c.asked), c.asked), c.talks);
    }
    // Every speed of the window within 2 % on the larger clocks.
    for (const std::uint32_t base : {1500000u, 3000000u, 24000000u})
        for (const std::uint32_t asked :
             {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 56000u, 57600u, 115200u})
            EXPECT_TRUE(platform::posix::SpeedKept(platform::posix::DividedSpeed(base, asked), asked))
                << base << " " << asked;
    EXPECT_EQ(platform::posix::DividedSpeed(0, 9600), 0);
}

}  // namespace
