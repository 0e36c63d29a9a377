// The frame check sequence of the multiplexer's basic option: the reflected
// CRC-8 with generator x^8 + x^2 + x + 1, sent as its ones' complement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace frame {

namespace detail {
constexpr std::uint8_t TableEntry(std::uint8_t i) {
    std::uint8_t v = i;
    for (int bit = 0; bit < 8; ++bit)
        v = (v & 1) ? static_cast<std::uint8_t>((v >> 1) ^ 0xE0) : static_cast<std::uint8_t>(v >> 1);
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

// Check sequence over count octets; 0x00 when there are none.
constexpr std::uint8_t Fcs(const std::uint8_t* octets, std::size_t count) {
    if (count == 0) return 0x00;
    std::uint8_t fcs = 0xFF;
    for (std::size_t i = 0; i < count; ++i) fcs = FcsTable[fcs ^ octets[i]];
    return static_cast<std::uint8_t>(0xFF - fcs);
}

}  // namespace frame
