#include "platform/Serial.h"

namespace platform {

namespace {
// The bits an octet takes on the line, in halves (1.5 stop bits).
DWORD HalfBitsPerOctet(const DCB& line) {
    const DWORD data = line.ByteSize >= 5 && line.ByteSize <= 8 ? line.ByteSize : 8;
    const DWORD parity = line.Parity == NOPARITY ? 0 : 1;
    const DWORD stopHalves = line.StopBits == ONESTOPBIT ? 2 : line.StopBits == ONE5STOPBITS ? 3 : 4;
    return 2 * (1 + data + parity) + stopHalves;
}
}  // namespace

COMMTIMEOUTS WriteTimeoutsFor(const DCB& line) {
    COMMTIMEOUTS t{};
    const std::uint64_t speed = line.BaudRate > 0 ? line.BaudRate : 1;
    // margin × bits × 1000 / speed, rounded up: never 0, which would mean
    // no bound for the octets at all.
    const std::uint64_t halfBitMs = std::uint64_t{kWriteBound.margin} * HalfBitsPerOctet(line) * 1000;
    const std::uint64_t perOctet = (halfBitMs + 2 * speed - 1) / (2 * speed);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(perOctet);
    t.WriteTotalTimeoutConstant = kWriteBound.floorMs;
    return t;
}

std::uint64_t WriteWaitMs(const COMMTIMEOUTS& timeouts, DWORD count) {
    return std::uint64_t{timeouts.WriteTotalTimeoutMultiplier} * count + timeouts.WriteTotalTimeoutConstant;
}

}  // namespace platform
