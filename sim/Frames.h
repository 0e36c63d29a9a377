// Frames of the multiplexer's basic option as the simulated modem sees and
// sends them: one-octet address and length, no transparency, FCS by CRS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Octets = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFlag = 0xF9;
inline constexpr std::uint8_t kPF = 0x10;
inline constexpr std::size_t kMaxInfo = 127;  // what the one-octet length carries

// Control octets with P/F cleared.
inline constexpr std::uint8_t kSABM = 0x2F;
inline constexpr std::uint8_t kUA = 0x63;
inline constexpr std::uint8_t kDM = 0x0F;
inline constexpr std::uint8_t kDISC = 0x43;
inline constexpr std::uint8_t kUIH = 0xEF;
inline constexpr std::uint8_t kUI = 0x03;

bool IsKnownControl(std::uint8_t control);

// Address octet: EA set, C/R as given, then the DLCI.
constexpr std::uint8_t AddressOf(std::uint8_t dlci, bool cr) {
    return static_cast<std::uint8_t>((dlci << 2) | (cr ? 0x02 : 0x00) | 0x01);
}

struct Frame {
    std::uint8_t address = 0;
    std::uint8_t control = 0;
    Octets info;

    std::uint8_t Dlci() const { return static_cast<std::uint8_t>(address >> 2); }
    bool CommandResponse() const { return (address & 0x02) != 0; }
    bool PollFinal() const { return (control & kPF) != 0; }
    std::uint8_t Type() const { return static_cast<std::uint8_t>(control & ~kPF); }
    bool operator==(const Frame&) const = default;
};

// UIH frames check their header only; every other type checks header and
// info (which for SABM, UA, DM and DISC is empty, so that is the header too).
std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const Octets& info);

// The frame on the line: flag, address, control, length, info, FCS, flag.
// A wrong FCS on request, for the fault that sends one. Throws
// std::length_error for more than 127 info octets.
Octets EncodeFrame(std::uint8_t address, std::uint8_t control, const Octets& info = {}, bool wrongFcs = false);
Octets EncodeFrame(const Frame& frame, bool wrongFcs = false);

Octets ToOctets(const std::string& text);
// "F9 03 3F ..." for messages and logs.
std::string ToHex(const Octets& octets);
std::string ToHex(const std::uint8_t* octets, std::size_t count);

}  // namespace sim
