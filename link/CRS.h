// The frame check sequence under the names the link uses; the table and the
// sum itself are the frame library's.
#pragma once

#include <array>
#include <cstdint>

#include "link/frame/Fcs.h"

namespace CRS {

inline constexpr const std::array<std::uint8_t, 256>& FcsTable = frame::FcsTable;

// Check sequence over count octets; 0x00 when count is 0 or less (nothing is
// read then).
std::uint8_t CalcFCS(const std::uint8_t* octets, std::int32_t count);

}  // namespace CRS
