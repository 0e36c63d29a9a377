// Frames of the multiplexer's basic option as they travel on the line: one
// flag, a one-octet address, the control octet, a one-octet length, the
// info, the FCS and the closing flag; no transparency. The octet values and
// the names of the frame types and control-channel messages live here once,
// for the link, the simulated modem, the capture and the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

using Octets = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFlag = 0xF9;
inline constexpr std::uint8_t kPF = 0x10;
inline constexpr std::size_t kMaxInfo = 127;  // what the one-octet length carries
inline constexpr std::size_t kOverhead = 6;   // flag, address, control, length, FCS, flag

// Control octets with P/F cleared.
inline constexpr std::uint8_t kSABM = 0x2F;
inline constexpr std::uint8_t kUA = 0x63;
inline constexpr std::uint8_t kDM = 0x0F;
inline constexpr std::uint8_t kDISC = 0x43;
inline constexpr std::uint8_t kUIH = 0xEF;
inline constexpr std::uint8_t kUI = 0x03;

bool IsKnownControl(std::uint8_t control);
// "SABM", "UA", "DM", "DISC", "UIH", "UI"; empty for any other octet.
std::string_view ControlName(std::uint8_t control);

// Address octet: EA set, C/R as given, then the DLCI.
constexpr std::uint8_t AddressOf(std::uint8_t dlci, bool cr) {
    return static_cast<std::uint8_t>((dlci << 2) | (cr ? 0x02 : 0x00) | 0x01);
}
constexpr std::uint8_t LengthOctet(std::size_t infoLength) { return static_cast<std::uint8_t>((infoLength << 1) | 1); }

// The fields of those octets; EA is not looked at here (see Acceptance).
constexpr std::uint8_t DlciOf(std::uint8_t address) { return static_cast<std::uint8_t>(address >> 2); }
constexpr bool CommandResponseOf(std::uint8_t address) { return (address & 0x02) != 0; }
constexpr std::uint8_t TypeOf(std::uint8_t control) { return static_cast<std::uint8_t>(control & ~kPF); }
constexpr std::size_t InfoLengthOf(std::uint8_t lengthOctet) { return static_cast<std::size_t>(lengthOctet >> 1); }

struct Frame {
    std::uint8_t address = 0;
    std::uint8_t control = 0;
    Octets info;

    std::uint8_t Dlci() const { return DlciOf(address); }
    bool CommandResponse() const { return CommandResponseOf(address); }
    bool PollFinal() const { return (control & kPF) != 0; }
    std::uint8_t Type() const { return TypeOf(control); }
    bool operator==(const Frame&) const = default;
};

// UIH frames check their header only; every other type checks header and
// info (which for SABM, UA, DM and DISC is empty, so that is the header too).
std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const std::uint8_t* info, std::size_t length);
std::uint8_t FrameFcs(std::uint8_t address, std::uint8_t control, const Octets& info);

// The frame on the line: flag, address, control, length, info, FCS, flag.
// A wrong FCS on request, for the fault that sends one. Throws
// std::length_error for more than 127 info octets.
Octets EncodeFrame(std::uint8_t address, std::uint8_t control, const Octets& info = {}, bool wrongFcs = false);
Octets EncodeFrame(const Frame& frame, bool wrongFcs = false);

// ---- Messages on the control channel (DLCI 0) ---------------------------------

// The type octet of a message: EA set, C/R (1 command, 0 response), six bits of type.
namespace msg {
inline constexpr std::uint8_t kPN = 0x20;
inline constexpr std::uint8_t kPSC = 0x10;
inline constexpr std::uint8_t kCLD = 0x30;
inline constexpr std::uint8_t kTest = 0x08;
inline constexpr std::uint8_t kFCon = 0x28;
inline constexpr std::uint8_t kFCoff = 0x18;
inline constexpr std::uint8_t kMSC = 0x38;
inline constexpr std::uint8_t kNSC = 0x04;
inline constexpr std::uint8_t kRPN = 0x24;
inline constexpr std::uint8_t kRLS = 0x14;
inline constexpr std::uint8_t kSNC = 0x34;
}  // namespace msg

constexpr std::uint8_t MessageType(std::uint8_t typeOctet) { return static_cast<std::uint8_t>(typeOctet >> 2); }
constexpr bool MessageIsCommand(std::uint8_t typeOctet) { return (typeOctet & 0x02) != 0; }
constexpr std::uint8_t MessageTypeOctet(std::uint8_t type, bool command) {
    return static_cast<std::uint8_t>((type << 2) | (command ? 0x02 : 0x00) | 0x01);
}
// "CLD", "MSC", "PN", ...; empty for a type 27.010 does not name.
std::string_view MessageName(std::uint8_t type);

// ---- Octets as text -------------------------------------------------------------

Octets ToOctets(std::string_view text);
// Two upper-case hex digits.
void AppendHex(std::string& out, std::uint8_t octet);
// "F9 03 3F ..." for messages and logs.
std::string ToHex(const std::uint8_t* octets, std::size_t count);
std::string ToHex(const Octets& octets);

}  // namespace frame
