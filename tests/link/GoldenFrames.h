// Frames as they must appear on the line, built here from their fields with
// the bit-by-bit check sequence (not the link's table), and the few frames
// whose octets are fixed in the protocol notes, to cross-check the builder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "RxReference.h"

namespace golden {

using Octets = std::vector<std::uint8_t>;

inline Octets Frame(std::uint8_t address, std::uint8_t control, const std::string& info) {
    const std::uint8_t length = static_cast<std::uint8_t>(info.size() * 2 + 1);
    const std::uint8_t header[3] = {address, control, length};
    Octets f;
    f.reserve(info.size() + 6);
    for (const std::uint8_t b : {std::uint8_t{0xF9}, address, control, length}) f.push_back(b);
    for (const char c : info) f.push_back(static_cast<std::uint8_t>(c));
    f.push_back(rxref::BitwiseFcs(header, 3));
    f.push_back(0xF9);
    return f;
}

inline Octets Cat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }

inline std::uint8_t AddressOf(std::uint8_t dlci) { return static_cast<std::uint8_t>(dlci * 4 + 3); }
inline Octets Sabm(std::uint8_t dlci) { return Frame(AddressOf(dlci), 0x3F, ""); }
inline Octets Uih(std::uint8_t dlci, const std::string& text) { return Frame(AddressOf(dlci), 0xFF, text); }

inline std::string Text97() {
    std::string t;
    for (int i = 0; i < 97; ++i) t.push_back(static_cast<char>('a' + i % 26));
    return t;
}

inline const Octets sabm_dlci0 = Sabm(0);
inline const Octets sabm_dlci1 = Sabm(1);
inline const Octets sabm_dlci2 = Sabm(2);
inline const Octets close_down = Frame(0x03, 0xFF, std::string(1, '\xC3'));
inline const Octets uih_dlci2_ath = Uih(2, "ath\r");
inline const Octets uih_dlci1_A = Uih(1, "A");
inline const Octets uih_dlci1_97 = Uih(1, Text97());
inline const Octets uih_dlci1_empty = Uih(1, "");
inline const Octets ua_dlci0 = Frame(AddressOf(0), 0x73, "");     // UA with F set, from the modem
inline const Octets uih_dlci1_ABC = Frame(0x07, 0xEF, "ABC");      // UIH as the modem sends it

// The octets the protocol notes list for some of them.
namespace listed {
inline const Octets sabm_dlci0 = {0xF9, 0x03, 0x3F, 0x01, 0x1C, 0xF9};
inline const Octets sabm_dlci1 = {0xF9, 0x07, 0x3F, 0x01, 0xDE, 0xF9};
inline const Octets sabm_dlci2 = {0xF9, 0x0B, 0x3F, 0x01, 0x59, 0xF9};
inline const Octets close_down = {0xF9, 0x03, 0xFF, 0x03, 0xC3, 0x03, 0xF9};
inline const Octets uih_dlci2_ath = {0xF9, 0x0B, 0xFF, 0x09, 0x61, 0x74, 0x68, 0x0D, 0xAB, 0xF9};
inline const Octets uih_dlci1_A = {0xF9, 0x07, 0xFF, 0x03, 0x41, 0xC1, 0xF9};
inline const Octets ua_dlci0 = {0xF9, 0x03, 0x73, 0x01, 0xD7, 0xF9};
inline const Octets uih_dlci1_ABC = {0xF9, 0x07, 0xEF, 0x07, 0x41, 0x42, 0x43, 0xD3, 0xF9};
}  // namespace listed

}  // namespace golden
