#include "tests/support/Oracle.h"

#include <cstdio>
#include <stdexcept>

namespace testkit {

namespace {

// x^8 + x^2 + x + 1 with its bits reversed, x^0 at the top: the register
// shifts right, and a one falling out of it feeds the generator back.
constexpr std::uint8_t kGenerator = 0xE0;

std::uint8_t ShiftIn(std::uint8_t reg, const std::uint8_t* octets, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool in = (octets[k] >> bit) & 1;
            const bool out = reg & 1;
            reg = static_cast<std::uint8_t>(reg >> 1);
            if (in != out) reg ^= kGenerator;
        }
    }
    return reg;
}

}  // namespace

std::uint8_t OracleFcs(const std::uint8_t* octets, std::size_t count) {
    return static_cast<std::uint8_t>(~ShiftIn(0xFF, octets, count));
}

bool OracleFcsAccepts(const std::uint8_t* octetsAndFcs, std::size_t count) {
    return ShiftIn(0xFF, octetsAndFcs, count) == 0xCF;
}

Octets LengthOctets(std::size_t infoSize) {
    if (infoSize <= 127) return {static_cast<std::uint8_t>(infoSize << 1 | 1)};
    if (infoSize > 32767) throw std::length_error("no 27.010 length for this info");
    return {static_cast<std::uint8_t>((infoSize & 0x7F) << 1), static_cast<std::uint8_t>(infoSize >> 7)};
}

Octets BuildFrame(std::uint8_t address, std::uint8_t control, const Octets& info, FcsOver over, bool spoilFcs) {
    Octets f{kFlag, address, control};
    const Octets length = LengthOctets(info.size());
    f.insert(f.end(), length.begin(), length.end());
    const std::size_t header = f.size() - 1;
    f.insert(f.end(), info.begin(), info.end());
    if (over == FcsOver::Standard) over = ControlOctet(control, false) == kUIH ? FcsOver::Header : FcsOver::HeaderAndInfo;
    const std::size_t covered = over == FcsOver::Header ? header : header + info.size();
    std::uint8_t fcs = OracleFcs(&f[1], covered);
    if (spoilFcs) fcs = static_cast<std::uint8_t>(~fcs);
    f.push_back(fcs);
    f.push_back(kFlag);
    return f;
}

Octets BuildFrame(const FrameFields& fields) {
    return BuildFrame(AddressOctet(fields.dlci, fields.cr, fields.ea), ControlOctet(fields.type, fields.pf), fields.info,
                      fields.fcsOver, fields.spoilFcs);
}

std::string Hex(const Octets& octets) {
    std::string s;
    char two[4];
    for (const std::uint8_t o : octets) {
        std::snprintf(two, sizeof two, "%02X", o);
        if (!s.empty()) s += ' ';
        s += two;
    }
    return s;
}

Octets FromHex(std::string_view hex) {
    Octets octets;
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::size_t at = 0;
    for (;;) {
        while (at < hex.size() && hex[at] == ' ') ++at;
        if (at + 1 >= hex.size() || digit(hex[at]) < 0 || digit(hex[at + 1]) < 0) break;
        octets.push_back(static_cast<std::uint8_t>(digit(hex[at]) * 16 + digit(hex[at + 1])));
        at += 2;
    }
    return octets;
}

}  // namespace testkit
