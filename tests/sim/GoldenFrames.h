// Frames of the sessions the tests play, built from their parts with the
// link's CalcFCS over the three header octets (how the program computes it;
// for frames without info it is also what the standard asks). FrameGolden.*
// cross-checks them against octets known independently.
#pragma once

#include <string>

#include "link/CRS.h"
#include "sim/Frames.h"

namespace golden {

inline sim::Octets Build(std::uint8_t address, std::uint8_t control, const sim::Octets& info = {}) {
    sim::Octets f{0xF9, address, control, static_cast<std::uint8_t>((info.size() << 1) | 1)};
    f.insert(f.end(), info.begin(), info.end());
    f.push_back(CRS::CalcFCS(&f[1], 3));
    f.push_back(0xF9);
    return f;
}
inline sim::Octets Text(const std::string& s) { return sim::Octets(s.begin(), s.end()); }
inline sim::Octets Cat(std::initializer_list<sim::Octets> parts) {
    sim::Octets all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Computer to modem: address C/R = 1, SABM with P, UIH with P (0xFF).
inline const sim::Octets sabm_dlci0 = Build(0x03, 0x3F);
inline const sim::Octets sabm_dlci1 = Build(0x07, 0x3F);
inline const sim::Octets sabm_dlci2 = Build(0x0B, 0x3F);
inline const sim::Octets sabm_dlci5 = Build(0x17, 0x3F);
inline const sim::Octets disc_dlci0 = Build(0x03, 0x53);
inline const sim::Octets disc_dlci1 = Build(0x07, 0x53);
inline const sim::Octets close_down = Build(0x03, 0xFF, {0xC3});            // the program's one-octet form
inline const sim::Octets close_down_std = Build(0x03, 0xFF, {0xC3, 0x01});  // type and zero length
inline const sim::Octets msc_dlci1 = Build(0x03, 0xFF, {0xE3, 0x05, 0x07, 0x8D});
inline const sim::Octets test_abc = Build(0x03, 0xFF, {0x23, 0x07, 'a', 'b', 'c'});
inline const sim::Octets pn_dlci1 = Build(0x03, 0xFF, {0x83, 0x11, 0x02, 0, 0, 0, 0, 0x7F, 0, 0x02});
inline sim::Octets uih(std::uint8_t dlci, const std::string& text) {
    return Build(static_cast<std::uint8_t>(dlci * 4 + 3), 0xFF, Text(text));
}

// Modem to computer: answers (UA, DM) C/R = 1 with F; UIH C/R = 0, no P.
inline const sim::Octets ua_dlci0 = Build(0x03, 0x73);
inline const sim::Octets ua_dlci1 = Build(0x07, 0x73);
inline const sim::Octets ua_dlci2 = Build(0x0B, 0x73);
inline const sim::Octets ua_dlci5 = Build(0x17, 0x73);
inline const sim::Octets dm_dlci0 = Build(0x03, 0x1F);
inline const sim::Octets dm_dlci1 = Build(0x07, 0x1F);
inline const sim::Octets dm_dlci2 = Build(0x0B, 0x1F);
inline const sim::Octets dm_dlci3 = Build(0x0F, 0x1F);
inline const sim::Octets close_down_reply = Build(0x01, 0xEF, {0xC1, 0x01});
inline const sim::Octets msc_reply_dlci1 = Build(0x01, 0xEF, {0xE1, 0x05, 0x07, 0x8D});
inline const sim::Octets msc_command_dlci1 = Build(0x01, 0xEF, {0xE3, 0x05, 0x07, 0x8D});
inline const sim::Octets msc_command_dlci2 = Build(0x01, 0xEF, {0xE3, 0x05, 0x0B, 0x8D});
inline const sim::Octets test_reply_abc = Build(0x01, 0xEF, {0x21, 0x07, 'a', 'b', 'c'});
inline const sim::Octets pn_reply_dlci1 = Build(0x01, 0xEF, {0x81, 0x11, 0x02, 0, 0, 0, 0, 0x7F, 0, 0x02});
inline const sim::Octets psc = Build(0x03, 0xFF, {0x43, 0x01});
inline const sim::Octets nsc_psc = Build(0x01, 0xEF, {0x11, 0x03, 0x43});
inline sim::Octets modem_uih(std::uint8_t dlci, const std::string& text) {
    return Build(static_cast<std::uint8_t>(dlci * 4 + 1), 0xEF, Text(text));
}

}  // namespace golden
