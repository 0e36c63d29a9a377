/*
 * Turns a device control block into termios2 settings and DTR/RTS changes without any system call;
 * the result only describes what to apply. TranslateDcb starts from the current settings, passes
 * them through MakeRaw, then clears and refills the fields the block decides. Separate arithmetic
 * finds the speed a divided clock gives and judges its closeness.
 */
#include "platform/linux/Termios2.h"

#include <algorithm>

namespace platform::posix {

void MakeRaw(struct termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cflag |= CLOCAL | CREAD;
}

LineRequest TranslateDcb(const DCB& d, const struct termios2& current) {
    LineRequest r{};
    struct termios2& t = r.tio;
    t = current;

    MakeRaw(t);
    // Values are OR-ed in below, so old bits must go first: a leftover CS8 combined with CS7 would
    // still read as CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));

    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = d.BaudRate;
    t.c_ospeed = d.BaudRate;

    switch (d.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }

    switch (d.Parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    // MakeRaw cleared INPCK, IXON and IXOFF, so these must be set after it.
    if (d.fParity) t.c_iflag |= INPCK;

    if (d.StopBits == ONE5STOPBITS || d.StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;

    const DWORD rts = d.fRtsControl;
    if (d.fOutxCtsFlow || rts == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;

    if (d.fOutX) t.c_iflag |= IXON;
    if (d.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);

    const DWORD dtr = d.fDtrControl;
    // Each line lands in exactly one mask, so its old state never lingers.
    if (dtr == DTR_CONTROL_ENABLE || dtr == DTR_CONTROL_HANDSHAKE)
        r.raiseLines |= kLineDtr;
    else
        r.dropLines |= kLineDtr;
    if (rts == RTS_CONTROL_ENABLE || rts == RTS_CONTROL_HANDSHAKE)
        r.raiseLines |= kLineRts;
    else
        r.dropLines |= kLineRts;
    return r;
}

double DividedSpeed(std::uint32_t baudBase, std::uint32_t asked) {
    if (baudBase == 0 || asked == 0) return 0;
    // As the kernel's 8250 driver rounds: DIV_ROUND_CLOSEST, at least 1.
    const std::uint64_t divisor = std::max<std::uint64_t>(1, (std::uint64_t{baudBase} + asked / 2) / asked);
    // Base 115200 asked for 50000 gives divisor 140200 / 50000 = 2, hence 57600.
    return static_cast<double>(baudBase) / static_cast<double>(divisor);
}

bool SpeedKept(double kept, std::uint32_t asked) {
    // Avoids dividing by zero; a kept speed of 0 otherwise fails.
    if (asked == 0) return true;
    const double ratio = kept / asked;
    return ratio >= 0.98 && ratio <= 1.02;
}

}  // namespace platform::posix
