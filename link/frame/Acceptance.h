// What a receiver examines of a frame that stands in its buffer before it
// takes it. The decoder (capture, trace, simulated modem) examines all that
// 27.010 names. The link's receive buffer takes the frames of the modems it
// was written for as they came to it, and examines less: those rules are
// named here, so that what the link accepts can be read in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame/Fcs.h"
#include "link/frame/Layout.h"

namespace frame {

struct Acceptance {
    // The address and length octets carry EA set.
    bool eaBits = true;
    // A flag stands in the closing place. Either way a frame is complete
    // only once that place is held.
    bool closingFlag = true;
    // The FCS of frame types other than UIH covers their info as well;
    // without it every FCS covers address, control and length only.
    bool fcsOverInfo = true;
};

// The receive buffer of the link: a frame whose closing place is held is
// taken when its FCS over address, control and length is right, whatever
// its type, EA bits and closing octet.
inline constexpr Acceptance kBufferRules{.eaBits = false, .closingFlag = false, .fcsOverInfo = false};
// A frame in the buffer with no flag of its own, straight behind the flag
// that closed the frame before: without an opening flag to go by, text or
// noise after a frame could pass for one, so its closing flag must be there.
inline constexpr Acceptance kBufferRulesBehindSharedFlag{.eaBits = false, .closingFlag = true, .fcsOverInfo = false};

enum class Verdict { Incomplete, Taken, Refused };

// Octets from a frame's address octet to its closing flag, both counted.
constexpr std::size_t HeaderToClosingFlag(std::size_t infoLength) { return infoLength + 5; }

// The frame whose address octet is header[0], with `held` octets available
// from there on. A flag where the address belongs opens no frame: it is the
// closing flag of the frame before, or fill between frames.
inline Verdict Examine(const std::uint8_t* header, std::size_t held, const Acceptance& rules) {
    if (held == 0) return Verdict::Incomplete;
    if (header[0] == kFlag) return Verdict::Refused;
    if (held < 3) return Verdict::Incomplete;
    const std::size_t n = InfoLengthOf(header[2]);
    if (held < HeaderToClosingFlag(n)) return Verdict::Incomplete;
    if (rules.eaBits && ((header[0] & 0x01) == 0 || (header[2] & 0x01) == 0)) return Verdict::Refused;
    const bool overInfo = rules.fcsOverInfo && TypeOf(header[1]) != kUIH;
    if (Fcs(header, overInfo ? 3 + n : 3) != header[n + 3]) return Verdict::Refused;
    if (rules.closingFlag && header[n + 4] != kFlag) return Verdict::Refused;
    return Verdict::Taken;
}

}  // namespace frame
