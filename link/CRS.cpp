/*
 * Screens out negative counts, which the cast to size_t would make huge.
 */
#include "link/CRS.h"

namespace CRS {

std::uint8_t CalcFCS(const std::uint8_t* octets, std::int32_t count) {
    return count <= 0 ? 0x00 : frame::Fcs(octets, static_cast<std::size_t>(count));
}

}  // namespace CRS
