// What the Linux layer makes of the driver's device control block for the
// kernel. Pseudo-terminals force eight data bits, drop parity and have no
// modem lines, so these settings are checked where the layer hands them over
// rather than read back.

#include <asm/termbits.h>

#include <functional>

#include <gtest/gtest.h>

#include "driver/uRS232.h"
#include "platform/linux/Termios2.h"

namespace {

using namespace uRS232;
using platform::posix::kLineDtr;
using platform::posix::kLineRts;

// What the layer hands to the kernel for each of the driver's settings.
struct TermiosCase {
    const char* name;
    // Applied to a freshly constructed driver, so whatever the function leaves alone keeps its
    // default; an empty function therefore checks the defaults themselves.
    std::function<void(TCommPortDriver&)> set;
    tcflag_t cflagMask, cflag;  // (c_cflag & cflagMask) == cflag
    // With mask and value both 0 the comparison holds for any input flags, so rows that are not
    // about software flow control leave the pair at 0.
    tcflag_t iflagMask, iflag;
    // Compared as whole values, not through a mask: a line raised or dropped beyond the expected
    // one fails the row.
    int raise, drop;
};

// CMSPAR belongs in the mask because it alone tells mark from odd and space from even: mark is
// PARENB | PARODD | CMSPAR, odd is PARENB | PARODD.
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
constexpr tcflag_t kFlowI = IXON | IXOFF;

const TermiosCase kTermiosCases[] = {
    {"Defaults", [](TCommPortDriver&) {}, CSIZE | kParityBits | CSTOPB | CRTSCTS, CS8, kFlowI, 0, kLineRts, kLineDtr},
    {"FiveBits", [](TCommPortDriver& d) { d.SetComPortDataBits(db5BITS); }, CSIZE, CS5, 0, 0, kLineRts, kLineDtr},
    {"SixBits", [](TCommPortDriver& d) { d.SetComPortDataBits(db6BITS); }, CSIZE, CS6, 0, 0, kLineRts, kLineDtr},
    {"SevenBits", [](TCommPortDriver& d) { d.SetComPortDataBits(db7BITS); }, CSIZE, CS7, 0, 0, kLineRts, kLineDtr},
    {"Odd", [](TCommPortDriver& d) { d.SetComPortParity(ptODD); }, kParityBits, PARENB | PARODD, 0, 0, kLineRts, kLineDtr},
    {"Even", [](TCommPortDriver& d) { d.SetComPortParity(ptEVEN); }, kParityBits, PARENB, 0, 0, kLineRts, kLineDtr},
    {"Mark", [](TCommPortDriver& d) { d.SetComPortParity(ptMARK); }, kParityBits, PARENB | CMSPAR | PARODD, 0, 0,
     kLineRts, kLineDtr},
    {"Space", [](TCommPortDriver& d) { d.SetComPortParity(ptSPACE); }, kParityBits, PARENB | CMSPAR, 0, 0, kLineRts,
     kLineDtr},
    {"OneAndAHalfStopBits",
     [](TCommPortDriver& d) {
         d.SetComPortDataBits(db5BITS);
         d.SetComPortStopBits(sb1HALFBITS);
     },
     CSIZE | CSTOPB, CS5 | CSTOPB, 0, 0, kLineRts, kLineDtr},
    {"TwoStopBits", [](TCommPortDriver& d) { d.SetComPortStopBits(sb2BITS); }, CSIZE | CSTOPB, CS8 | CSTOPB, 0, 0,
     kLineRts, kLineDtr},
    {"RtsCts", [](TCommPortDriver& d) { d.SetComPortHwHandshaking(hhRTSCTS); }, CRTSCTS, CRTSCTS, kFlowI, 0, kLineRts,
     kLineDtr},
    {"XonXoff", [](TCommPortDriver& d) { d.SetComPortSwHandshaking(shXONXOFF); }, CRTSCTS, 0, kFlowI | IXANY, kFlowI,
     kLineRts, kLineDtr},
    {"Both",
     [](TCommPortDriver& d) {
         d.SetComPortHwHandshaking(hhRTSCTS);
         d.SetComPortSwHandshaking(shXONXOFF);
     },
     CRTSCTS, CRTSCTS, kFlowI, kFlowI, kLineRts, kLineDtr},
};

TEST(DriverTermiosTest, LayerHandsTheSettingsToTheKernel) {
    for (const TermiosCase& c : kTermiosCases) {
        SCOPED_TRACE(c.name);
        TCommPortDriver drv;
        c.set(drv);
        // No port is opened here; the block goes straight from BuildDCB into the translation, so
        // no device can alter the result.
        const auto r = platform::posix::TranslateDcb(drv.BuildDCB(), {});
        EXPECT_EQ(r.tio.c_cflag & c.cflagMask, c.cflag);
        EXPECT_EQ(r.tio.c_iflag & c.iflagMask, c.iflag);
        EXPECT_EQ(r.tio.c_cc[VSTART], 0x11);
        EXPECT_EQ(r.tio.c_cc[VSTOP], 0x13);
        EXPECT_EQ(r.tio.c_iflag & INPCK, 0u) << "parity is never checked";
        EXPECT_EQ(r.raiseLines, c.raise);
        EXPECT_EQ(r.dropLines, c.drop);
    }
}

TEST(DriverTermiosTest, EverySpeedGoesThroughBother) {
    // The ordinal doubles as the index into BaudRateTable, so the enumerators must stay
    // consecutive and in the table's order.
    for (int i = br110; i <= br115200; ++i) {
        SCOPED_TRACE(BaudRateTable[i]);
        TCommPortDriver drv;
        drv.SetComPortSpeed(static_cast<TComPortBaudRate>(i));
        const auto r = platform::posix::TranslateDcb(drv.BuildDCB(), {});
        // BOTHER tells the kernel to take the speed as a plain number from c_ospeed. Rates such as
        // 14400 and 56000, which have no B constant on Linux, depend on it.
        EXPECT_EQ(r.tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        // The input speed has its own code, IBSHIFT bits higher. If that were 0 the kernel would
        // let input follow the output speed and ignore c_ispeed.
        EXPECT_EQ((r.tio.c_cflag >> IBSHIFT) & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(r.tio.c_ospeed, BaudRateTable[i]);
        EXPECT_EQ(r.tio.c_ispeed, BaudRateTable[i]);
    }
}

}  // namespace
