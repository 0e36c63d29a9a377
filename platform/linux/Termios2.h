// The translation of a device control block into the kernel's termios2 and
// modem-line requests: pure, so that tests can check exactly what the layer
// hands to the kernel (pseudo-terminals drop parity and data bits and have no
// modem lines, so reading them back proves little).
//
// Includes the kernel's <asm/termbits.h>; do not include <termios.h> beside it.
#pragma once

#include <asm/termbits.h>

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

}  // namespace platform::posix
