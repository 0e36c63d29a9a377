/*
 * Builds basic-option frames, computes their check sequence and puts names and hex text to octets.
 * EncodeFrame lays the octets out in line order and takes the FCS from FrameFcs, which covers the
 * same length octet that is sent. IsKnownControl rests on the names, so a type given a name in
 * ControlName also counts as known to the decoder.
 */
#include "link/frame/Layout.h"

#include <stdexcept>

#include "link/frame/Fcs.h"

namespace frame {

bool IsKnownControl(std::uint8_t control) { return !ControlName(control).empty(); }

std::string_view ControlName(std::uint8_t control) {
    // P/F is masked off first, so 0x2F and 0x3F both give SABM.
    switch (control & ~kPF) {
        case kSABM: return "SABM";
        case kUA: return "UA";
        case kDM: return "DM";
        case kDISC: return "DISC";
        case kUIH: return "UIH";
        case kUI: return "UI";
        default: return {};
    }
}

std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const std::uint8_t* info, std::size_t length) {
    const std::uint8_t header[3] = {address, control, LengthOctet(length)};
    // With no info both kinds of sum cover the same three octets, so the short way serves every
    // type.
    if ((control & ~kPF) == kUIH || length == 0) return Fcs(header, 3);
    // The same register run on over the info: undo the final complement of
    // the header's sum and go on.
    std::uint8_t fcs = 0xFF;
    for (std::uint8_t o : header) fcs = FcsTable[fcs ^ o];
    // The table step depends only on the register and the next octet, so going on here equals one
    // sum over header and info laid end to end.
    for (std::size_t i = 0; i < length; ++i) fcs = FcsTable[fcs ^ info[i]];
    return static_cast<std::uint8_t>(0xFF - fcs);
}

std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const Octets& info) {
    return FrameFcs(address, control, info.data(), info.size());
}

Octets EncodeFrame(std::uint8_t address, std::uint8_t control, const Octets& info, bool wrongFcs) {
    // Checked before any octet is built: LengthOctet would turn 128 into 0x01, which reads as an
    // empty info.
    if (info.size() > kMaxInfo) throw std::length_error("a basic-option frame carries at most 127 info octets");
    Octets out;
    out.reserve(info.size() + kOverhead);
    out.push_back(kFlag);
    out.push_back(address);
    out.push_back(control);
    out.push_back(LengthOctet(info.size()));
    out.insert(out.end(), info.begin(), info.end());
    std::uint8_t fcs = FrameFcs(address, control, info);
    // XOR with a nonzero value changes the sum whatever it was, so the FCS sent is sure to be
    // wrong.
    if (wrongFcs) fcs ^= 0x5A;
    out.push_back(fcs);
    out.push_back(kFlag);
    return out;
}

Octets EncodeFrame(const Frame& frame, bool wrongFcs) {
    return EncodeFrame(frame.address, frame.control, frame.info, wrongFcs);
}

std::string_view MessageName(std::uint8_t type) {
    switch (type) {
        case msg::kPN: return "PN";
        case msg::kPSC: return "PSC";
        case msg::kCLD: return "CLD";
        case msg::kTest: return "Test";
        case msg::kFCon: return "FCon";
        case msg::kFCoff: return "FCoff";
        case msg::kMSC: return "MSC";
        case msg::kNSC: return "NSC";
        case msg::kRPN: return "RPN";
        case msg::kRLS: return "RLS";
        case msg::kSNC: return "SNC";
        default: return {};
    }
}

Octets ToOctets(std::string_view text) { return Octets(text.begin(), text.end()); }

void AppendHex(std::string& out, std::uint8_t octet) {
    static const char* digits = "0123456789ABCDEF";
    out.push_back(digits[octet >> 4]);
    out.push_back(digits[octet & 0x0F]);
}

std::string ToHex(const std::uint8_t* octets, std::size_t count) {
    std::string s;
    // Two digits and a space for each octet; the first has no space, so one character stays spare.
    s.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s.push_back(' ');
        AppendHex(s, octets[i]);
    }
    return s;
}

std::string ToHex(const Octets& octets) { return ToHex(octets.data(), octets.size()); }

}  // namespace frame
