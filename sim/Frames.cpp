/*
 * Builds basic-option frames octet by octet, with an FCS that can be spoilt on request, and
 * renders octets as hex text.
 */
#include "sim/Frames.h"

#include <stdexcept>

#include "link/CRS.h"

namespace sim {

bool IsKnownControl(std::uint8_t control) {
    // The P/F bit is masked out, so a control octet is recognised with it set or clear.
    switch (control & ~kPF) {
        case kSABM:
        case kUA:
        case kDM:
        case kDISC:
        case kUIH:
        case kUI: return true;
        default: return false;
    }
}

// The FCS covers address, control and length; info is added except for UIH. The length octet holds
// the size above a set lowest bit: 5 octets give 0x0B. Sizes above 127 would not fit, and only
// EncodeFrame() checks for that.
std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const Octets& info) {
    Octets covered{address, control, static_cast<std::uint8_t>((info.size() << 1) | 1)};
    if ((control & ~kPF) != kUIH) covered.insert(covered.end(), info.begin(), info.end());
    return CRS::CalcFCS(covered.data(), static_cast<std::int32_t>(covered.size()));
}

Octets EncodeFrame(std::uint8_t address, std::uint8_t control, const Octets& info, bool wrongFcs) {
    if (info.size() > kMaxInfo) throw std::length_error("a basic-option frame carries at most 127 info octets");
    Octets out;
    // Six octets surround the info: two flags, address, control, length and FCS.
    out.reserve(info.size() + 6);
    out.push_back(kFlag);
    out.push_back(address);
    out.push_back(control);
    out.push_back(static_cast<std::uint8_t>((info.size() << 1) | 1));
    out.insert(out.end(), info.begin(), info.end());
    std::uint8_t fcs = FrameFcs(address, control, info);
    // XOR with a non-zero value changes the octet whatever it was, so the result is wrong for
    // certain.
    if (wrongFcs) fcs ^= 0x5A;
    out.push_back(fcs);
    out.push_back(kFlag);
    return out;
}

Octets EncodeFrame(const Frame& frame, bool wrongFcs) {
    return EncodeFrame(frame.address, frame.control, frame.info, wrongFcs);
}

Octets ToOctets(const std::string& text) { return Octets(text.begin(), text.end()); }

// Two digits per octet with single blanks between them: 0x0D, 0x0A gives "0D 0A"; no octets give
// an empty string.
std::string ToHex(const std::uint8_t* octets, std::size_t count) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s.push_back(' ');
        s.push_back(digits[octets[i] >> 4]);
        s.push_back(digits[octets[i] & 0x0F]);
    }
    return s;
}

std::string ToHex(const Octets& octets) { return ToHex(octets.data(), octets.size()); }

}  // namespace sim
