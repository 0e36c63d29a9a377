#include "link/CRS.h"

namespace CRS {

std::uint8_t CalcFCS(const std::uint8_t* octets, std::int32_t count) {
    if (count <= 0) return 0x00;
    std::uint8_t fcs = 0xFF;
    for (std::int32_t i = 0; i < count; ++i) fcs = FcsTable[fcs ^ octets[i]];
    return static_cast<std::uint8_t>(0xFF - fcs);
}

}  // namespace CRS
