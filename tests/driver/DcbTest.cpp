// The device control block the driver builds from its line settings, octet
// for octet as Windows reads it (what the Linux layer makes of it is in
// DcbTermiosTest.cpp). Built for both systems.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "driver/uRS232.h"

namespace {

using namespace uRS232;

struct DcbCase {
    const char* name;
    std::function<void(TCommPortDriver&)> set;
    DWORD baud;
    DWORD flags;  // the block's third 32-bit word, as Windows reads it
    WORD xonLim;
    BYTE byteSize, parity, stopBits;
};

// The flags word as the octets of the block hold it: the bit fields must sit
// where Windows' own block has them, or SetCommState would read other modes.
DWORD FlagsWord(const DCB& d) {
    DWORD word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&d) + 8, sizeof word);
    return word;
}

const DcbCase kDcbCases[] = {
    {"Defaults", [](TCommPortDriver&) {}, 57600, 0x1001, 512, 8, 0, 0},
    {"RtsCts", [](TCommPortDriver& d) { d.SetComPortHwHandshaking(hhRTSCTS); }, 57600, 0x2005, 512, 8, 0, 0},
    {"XonXoff", [](TCommPortDriver& d) { d.SetComPortSwHandshaking(shXONXOFF); }, 57600, 0x1301, 512, 8, 0, 0},
    {"RtsCtsAndXonXoff",
     [](TCommPortDriver& d) {
         d.SetComPortHwHandshaking(hhRTSCTS);
         d.SetComPortSwHandshaking(shXONXOFF);
     },
     57600, 0x2305, 512, 8, 0, 0},
    {"InBuf1000", [](TCommPortDriver& d) { d.SetComPortInBufSize(1000); }, 57600, 0x1001, 250, 8, 0, 0},
    {"InBuf3", [](TCommPortDriver& d) { d.SetComPortInBufSize(3); }, 57600, 0x1001, 0, 8, 0, 0},
    {"InBuf65535", [](TCommPortDriver& d) { d.SetComPortInBufSize(65535); }, 57600, 0x1001, 16383, 8, 0, 0},
    {"OutBufDoesNotMatter", [](TCommPortDriver& d) { d.SetComPortOutBufSize(100); }, 57600, 0x1001, 512, 8, 0, 0},
    {"FiveBitsMarkOneAndAHalf",
     [](TCommPortDriver& d) {
         d.SetComPortDataBits(db5BITS);
         d.SetComPortParity(ptMARK);
         d.SetComPortStopBits(sb1HALFBITS);
     },
     57600, 0x1001, 512, 5, MARKPARITY, ONE5STOPBITS},
    {"SixBitsOdd",
     [](TCommPortDriver& d) {
         d.SetComPortDataBits(db6BITS);
         d.SetComPortParity(ptODD);
     },
     57600, 0x1001, 512, 6, ODDPARITY, ONESTOPBIT},
    {"SevenBitsEvenTwo",
     [](TCommPortDriver& d) {
         d.SetComPortDataBits(db7BITS);
         d.SetComPortParity(ptEVEN);
         d.SetComPortStopBits(sb2BITS);
     },
     57600, 0x1001, 512, 7, EVENPARITY, TWOSTOPBITS},
    {"Space", [](TCommPortDriver& d) { d.SetComPortParity(ptSPACE); }, 57600, 0x1001, 512, 8, SPACEPARITY, 0},
    {"Speed110", [](TCommPortDriver& d) { d.SetComPortSpeed(br110); }, 110, 0x1001, 512, 8, 0, 0},
    {"Speed115200", [](TCommPortDriver& d) { d.SetComPortSpeed(br115200); }, 115200, 0x1001, 512, 8, 0, 0},
};

TEST(BuildDcbTest, BlockFollowsTheLineSettings) {
    for (const DcbCase& c : kDcbCases) {
        SCOPED_TRACE(c.name);
        TCommPortDriver drv;
        c.set(drv);
        const DCB d = drv.BuildDCB();
        EXPECT_EQ(d.DCBlength, 28u);
        EXPECT_EQ(d.BaudRate, c.baud);
        EXPECT_EQ(FlagsWord(d), c.flags);
        EXPECT_EQ(d.XonLim, c.xonLim);
        EXPECT_EQ(d.XoffLim, 1);
        EXPECT_EQ(d.ByteSize, c.byteSize);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stopBits);
        EXPECT_EQ(d.XonChar, 0x11);
        EXPECT_EQ(d.XoffChar, 0x13);
        EXPECT_EQ(d.ErrorChar, 0);
        EXPECT_EQ(d.EofChar, 0);
        EXPECT_EQ(d.EvtChar, 0);
        EXPECT_EQ(d.wReserved, 0);
        EXPECT_EQ(d.wReserved1, 0);
        // Never parity checking, DSR flow, error replacement, null stripping,
        // abort on error; DTR always held off.
        EXPECT_EQ(d.fParity, 0u);
        EXPECT_EQ(d.fOutxDsrFlow, 0u);
        EXPECT_EQ(d.fDsrSensitivity, 0u);
        EXPECT_EQ(d.fTXContinueOnXoff, 0u);
        EXPECT_EQ(d.fErrorChar, 0u);
        EXPECT_EQ(d.fNull, 0u);
        EXPECT_EQ(d.fAbortOnError, 0u);
        EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(d.fDummy2, 0u);
    }
}

TEST(BuildDcbTest, EverySpeedComesFromTheTable) {
    const DWORD expected[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = br110; i <= br115200; ++i) {
        TCommPortDriver drv;
        drv.SetComPortSpeed(static_cast<TComPortBaudRate>(i));
        EXPECT_EQ(drv.BuildDCB().BaudRate, expected[i]) << "ordinal " << i;
    }
}

// The reads return after about a millisecond; a write may wait twice what
// its octets take at the line's speed, and a second more, whatever the
// octet's shape.
TEST(BuildTimeoutsTest, WritesAreBoundedByTheLineSpeed) {
    struct Row {
        TComPortBaudRate speed;
        TComPortParity parity;
        TComPortStopBits stopBits;
        DWORD perOctetMs;
    };
    const Row rows[] = {
        {br110, ptNONE, sb1BITS, 182}, {br110, ptEVEN, sb2BITS, 219}, {br2400, ptNONE, sb1BITS, 9},
        {br19200, ptNONE, sb1BITS, 2}, {br57600, ptNONE, sb1BITS, 1}, {br115200, ptODD, sb2BITS, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << BaudRateTable[r.speed] << " bit/s");
        TCommPortDriver drv;
        drv.SetComPortSpeed(r.speed);
        drv.SetComPortParity(r.parity);
        drv.SetComPortStopBits(r.stopBits);
        const COMMTIMEOUTS t = drv.BuildTimeouts();
        EXPECT_EQ(t.ReadIntervalTimeout, 1u);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 1u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, r.perOctetMs);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    }
}

}  // namespace
