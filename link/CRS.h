// The frame check sequence of the multiplexer's basic option: the reflected
// CRC-8 with generator x^8 + x^2 + x + 1, sent as its ones' complement.
#pragma once

#include <array>
#include <cstdint>

namespace CRS {

namespace detail {
constexpr std::uint8_t TableEntry(std::uint8_t i) {
    std::uint8_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? static_cast<std::uint8_t>((v >> 1) ^ 0xE0) : static_cast<std::uint8_t>(v >> 1);
    return v;
}
constexpr std::array<std::uint8_t, 256> MakeTable() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = TableEntry(static_cast<std::uint8_t>(i));
    return t;
}
}  // namespace detail

// Built by the compiler, so it is a constant of the program like a printed
// table; its first entries are checked here against the published ones.
inline constexpr std::array<std::uint8_t, 256> FcsTable = detail::MakeTable();
static_assert(FcsTable[0] == 0x00 && FcsTable[1] == 0x91 && FcsTable[2] == 0xE3 && FcsTable[3] == 0x72 &&
              FcsTable[4] == 0x07 && FcsTable[5] == 0x96 && FcsTable[6] == 0xE4 && FcsTable[7] == 0x75);

// Check sequence over count octets; 0x00 when count is 0 or less (nothing is
// read then).
std::uint8_t CalcFCS(const std::uint8_t* octets, std::int32_t count);

}  // namespace CRS
