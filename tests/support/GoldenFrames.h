// Golden frames: the frames of the sessions the tests play, as they must
// appear on the line. Each is built by the kit's own oracle (Oracle.h); the
// octets written out in `listed` are the values known independently, and
// the kit's test holds the oracle to them. Names say channel and type:
// `sabm_dlci1` is the computer's SABM on DLCI 1, `ua_dlci1` the modem's UA.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/support/Oracle.h"

namespace golden {

using testkit::Octets;

// A frame from its address and control octets, its FCS over the three
// header octets, as the program computes it (for UIH and for frames without
// info, also what the standard asks).
inline Octets Build(std::uint8_t address, std::uint8_t control, const Octets& info = {}) {
    return testkit::BuildFrame(address, control, info, testkit::FcsOver::Header);
}
inline Octets Frame(std::uint8_t address, std::uint8_t control, const std::string& info) {
    return Build(address, control, testkit::ToOctets(info));
}

inline Octets Text(const std::string& s) { return Octets(s.begin(), s.end()); }
inline Octets Cat(std::initializer_list<Octets> parts) {
    Octets all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::uint8_t AddressOf(std::uint8_t dlci) { return testkit::AddressOctet(dlci, true); }
inline Octets Sabm(std::uint8_t dlci) { return Build(AddressOf(dlci), 0x3F); }
// The computer's UIH (C/R set, P set), and the modem's (C/R clear, no P).
inline Octets Uih(std::uint8_t dlci, const std::string& text) { return Frame(AddressOf(dlci), 0xFF, text); }
inline Octets ModemUih(std::uint8_t dlci, const std::string& text) {
    return Frame(testkit::AddressOctet(dlci, false), 0xEF, text);
}

inline std::string Text97() {
    std::string t;
    for (int i = 0; i < 97; ++i) t.push_back(static_cast<char>('a' + i % 26));
    return t;
}

// Computer to modem: address C/R = 1, SABM with P, UIH with P (0xFF).
inline const Octets sabm_dlci0 = Sabm(0);
inline const Octets sabm_dlci1 = Sabm(1);
inline const Octets sabm_dlci2 = Sabm(2);
inline const Octets sabm_dlci5 = Sabm(5);
inline const Octets disc_dlci0 = Build(0x03, 0x53);
inline const Octets disc_dlci1 = Build(0x07, 0x53);
inline const Octets close_down = Build(0x03, 0xFF, {0xC3});            // the program's one-octet form
inline const Octets close_down_std = Build(0x03, 0xFF, {0xC3, 0x01});  // type and zero length
inline const Octets msc_dlci1 = Build(0x03, 0xFF, {0xE3, 0x05, 0x07, 0x8D});
inline const Octets test_abc = Build(0x03, 0xFF, {0x23, 0x07, 'a', 'b', 'c'});
inline const Octets pn_dlci1 = Build(0x03, 0xFF, {0x83, 0x11, 0x02, 0, 0, 0, 0, 0x7F, 0, 0x02});
inline const Octets psc = Build(0x03, 0xFF, {0x43, 0x01});
inline const Octets uih_dlci2_ath = Uih(2, "ath\r");
inline const Octets uih_dlci1_A = Uih(1, "A");
inline const Octets uih_dlci1_97 = Uih(1, Text97());
inline const Octets uih_dlci1_empty = Uih(1, "");

// Modem to computer: answers (UA, DM) C/R = 1 with F; UIH C/R = 0, no P.
inline const Octets ua_dlci0 = Build(0x03, 0x73);
inline const Octets ua_dlci1 = Build(0x07, 0x73);
inline const Octets ua_dlci2 = Build(0x0B, 0x73);
inline const Octets ua_dlci5 = Build(0x17, 0x73);
inline const Octets dm_dlci0 = Build(0x03, 0x1F);
inline const Octets dm_dlci1 = Build(0x07, 0x1F);
inline const Octets dm_dlci2 = Build(0x0B, 0x1F);
inline const Octets dm_dlci3 = Build(0x0F, 0x1F);
inline const Octets uih_dlci1_ABC = Build(0x07, 0xEF, Text("ABC"));  // UIH on DLCI 1 with C/R set, as some modems send it
inline const Octets close_down_reply = Build(0x01, 0xEF, {0xC1, 0x01});
inline const Octets msc_reply_dlci1 = Build(0x01, 0xEF, {0xE1, 0x05, 0x07, 0x8D});
inline const Octets msc_command_dlci1 = Build(0x01, 0xEF, {0xE3, 0x05, 0x07, 0x8D});
inline const Octets msc_command_dlci2 = Build(0x01, 0xEF, {0xE3, 0x05, 0x0B, 0x8D});
inline const Octets test_reply_abc = Build(0x01, 0xEF, {0x21, 0x07, 'a', 'b', 'c'});
inline const Octets pn_reply_dlci1 = Build(0x01, 0xEF, {0x81, 0x11, 0x02, 0, 0, 0, 0, 0x7F, 0, 0x02});
inline const Octets nsc_psc = Build(0x01, 0xEF, {0x11, 0x03, 0x43});

// The octets the protocol notes list for some of them, written out by hand.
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
