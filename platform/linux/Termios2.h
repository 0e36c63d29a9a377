// The translation of a device control block into the kernel's termios2 and
// modem-line requests: pure, so that tests can check exactly what the layer
// hands to the kernel (pseudo-terminals drop parity and data bits and have no
// modem lines, so reading them back proves little).
//
// Includes the kernel's <asm/termbits.h>; do not include <termios.h> beside it.
#pragma once

#include <asm/termbits.h>

#include <cstdint>

#include "platform/Serial.h"

namespace platform::posix {

// Modem-line bits as TIOCMBIS/TIOCMBIC take them.
inline constexpr int kLineDtr = 0x002;  // TIOCM_DTR
inline constexpr int kLineRts = 0x004;  // TIOCM_RTS

struct LineRequest {
    struct termios2 tio;
    int raiseLines;  // for TIOCMBIS
    int dropLines;   // for TIOCMBIC
};

// Raw mode as cfmakeraw leaves it (no input or output processing, no echo,
// no signals, a read returns each octet), the receiver on, modem status
// ignored; the character size and parity as they were.
void MakeRaw(struct termios2& t);

// Raw mode as cfmakeraw leaves it, the receiver on, modem status ignored
// (CLOCAL), then the block's speed (any rate, through BOTHER), data bits,
// parity (mark and space through CMSPAR), stop bits (CSTOPB gives 1.5 with
// five data bits and 2 otherwise), RTS/CTS and XON/XOFF flow control with the
// block's characters. DTR and RTS follow the block's control modes.
LineRequest TranslateDcb(const DCB& dcb, const struct termios2& current);

// The speed a UART of the 8250 family runs at when asked for `asked` bit/s:
// its clock divided by the whole divisor nearest to it (baudBase is the
// clock over 16, as TIOCGSERIAL gives it). Such a UART keeps that divisor
// and still reports the speed asked for. 0 for a base or speed of 0.
double DividedSpeed(std::uint32_t baudBase, std::uint32_t asked);

// Whether a line that runs at `kept` bit/s talks to one at `asked`: within
// 2 %, what a receiver sampling mid-bit bears over a ten-bit character.
bool SpeedKept(double kept, std::uint32_t asked);

}  // namespace platform::posix
