/*
 * Converts single octets to UTF-16 units and back by table lookup, the tables being filled through
 * iconv on first use. Both directions share one constant set, so later calls need no converter.
 * Without a converter only 0 to 0x7F convert; other values give nullopt.
 */
#include <iconv.h>

#include <array>
#include <memory>

#include "platform/Cp1251.h"

namespace platform {

namespace {

// Both directions, asked of iconv once: 256 octets, each on its own, so that
// an octet iconv refuses (0x98) costs no state.
struct Tables {
    std::array<char16_t, 256> decode{};
    // Tells an octet with no character from one that decodes to U+0000.
    std::array<bool, 256> decodes{};
    // One entry for every char16_t value, so a lookup needs no range check; int16_t leaves room
    // for -1, no octet, beside 0 to 255.
    std::unique_ptr<std::array<std::int16_t, 0x10000>> encode = std::make_unique<std::array<std::int16_t, 0x10000>>();

    Tables() {
        encode->fill(-1);
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
        for (int i = 0; i < 256; ++i) {
            if (cd == reinterpret_cast<iconv_t>(-1)) break;
            char in = static_cast<char>(i);
            unsigned char out[4] = {};
            char* inp = &in;
            char* outp = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            // Puts the converter back in its initial state, so a refused octet cannot affect the
            // next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Exactly one UTF-16 unit must come out: 4 bytes of room less 2 written leaves 2.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || outLeft != 2) continue;
            // Low byte first: octet 0xC0 gives bytes 0x10, 0x04, hence U+0410.
            const auto ch = static_cast<char16_t>(out[0] | (out[1] << 8));
            decode[static_cast<std::size_t>(i)] = ch;
            decodes[static_cast<std::size_t>(i)] = true;
            (*encode)[ch] = static_cast<std::int16_t>(i);
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        // Without the converter (a C library built without it) the program
        // still carries plain ASCII.
        for (int i = 0; i < 0x80; ++i) {
            // Fills gaps only; what iconv answered stands.
            if (decodes[static_cast<std::size_t>(i)]) continue;
            decode[static_cast<std::size_t>(i)] = static_cast<char16_t>(i);
            decodes[static_cast<std::size_t>(i)] = true;
            (*encode)[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i);
        }
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

std::optional<char16_t> Cp1251Decode(std::uint8_t octet) {
    const Tables& t = TheTables();
    if (!t.decodes[octet]) return std::nullopt;
    return t.decode[octet];
}

std::optional<std::uint8_t> Cp1251Encode(char16_t ch) {
    const std::int16_t octet = (*TheTables().encode)[ch];
    if (octet < 0) return std::nullopt;
    return static_cast<std::uint8_t>(octet);
}

}  // namespace platform
