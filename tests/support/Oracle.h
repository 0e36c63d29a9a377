// The test kit's own picture of a 27.010 frame (basic option): the check
// sequence computed bit by bit as the standard's annex defines it, and a
// builder that puts a frame together from its fields. Golden frames and the
// frame reader stand on this alone, never on link/frame or CRS, so that a
// fault in the code under test cannot agree with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

using Octets = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFlag = 0xF9;
// Frame types: the control field with the P/F bit cleared.
inline constexpr std::uint8_t kSABM = 0x2F;
inline constexpr std::uint8_t kUA = 0x63;
inline constexpr std::uint8_t kDM = 0x0F;
inline constexpr std::uint8_t kDISC = 0x43;
inline constexpr std::uint8_t kUIH = 0xEF;
inline constexpr std::uint8_t kUI = 0x03;
inline constexpr std::uint8_t kPF = 0x10;

// The FCS: the reflected CRC-8 with generator x^8 + x^2 + x + 1, the
// register preset to ones, the message shifted in least significant bit
// first, the ones' complement of the register sent.
std::uint8_t OracleFcs(const std::uint8_t* octets, std::size_t count);
inline std::uint8_t OracleFcs(const Octets& octets) { return OracleFcs(octets.data(), octets.size()); }
// The receiver's check: the covered octets followed by the FCS as it came
// leave the register at the fixed remainder 0xCF.
bool OracleFcsAccepts(const std::uint8_t* octetsAndFcs, std::size_t count);

// The fields' octets.
constexpr std::uint8_t AddressOctet(std::uint8_t dlci, bool cr, bool ea = true) {
    return static_cast<std::uint8_t>((dlci << 2) | (cr ? 2 : 0) | (ea ? 1 : 0));
}
constexpr std::uint8_t ControlOctet(std::uint8_t type, bool pf) {
    return static_cast<std::uint8_t>(pf ? type | kPF : type & ~kPF);
}
// One octet up to 127, two beyond (the first with EA clear).
Octets LengthOctets(std::size_t infoSize);

// What the FCS covers. The standard: the header for UIH, the header and the
// info for every other type. The program's buffer checks the header only
// whatever the type, and some tests build frames that way on purpose.
enum class FcsOver { Standard, Header, HeaderAndInfo };

struct FrameFields {
    std::uint8_t dlci = 0;
    bool cr = true;  // a command from the computer, an answer from the modem
    bool ea = true;
    std::uint8_t type = kUIH;
    bool pf = false;
    Octets info{};
    FcsOver fcsOver = FcsOver::Standard;
    bool spoilFcs = false;  // the FCS's bits inverted: a frame with a wrong check sequence
};

// Opening flag, address, control, length, info, FCS, closing flag.
Octets BuildFrame(const FrameFields& fields);
// The same from the address and control octets as they stand.
Octets BuildFrame(std::uint8_t address, std::uint8_t control, const Octets& info = {}, FcsOver over = FcsOver::Standard,
                  bool spoilFcs = false);

inline Octets ToOctets(std::string_view text) { return Octets(text.begin(), text.end()); }
inline std::string ToString(const Octets& octets) { return std::string(octets.begin(), octets.end()); }
// "F9 03 3F 01 1C F9", for messages.
std::string Hex(const Octets& octets);
// The octets of such a line (as the simulator's log writes them); blanks
// between pairs of hex digits, anything else ends the reading.
Octets FromHex(std::string_view hex);

}  // namespace testkit
