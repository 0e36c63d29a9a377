/*
 * Decides which line octets can be shown as characters and renders octets for the trace. The test
 * and the UTF-8 conversion share one code page lookup, so what IsTextOctet accepts AppendCp1251
 * can encode.
 */
#include "link/tap/Text.h"

#include "link/frame/Layout.h"
#include "platform/Cp1251.h"

namespace tap {

namespace {

// The character of an octet, 0 for the one the code page leaves unassigned.
char16_t Unicode(std::uint8_t o) { return platform::Cp1251Decode(o).value_or(0); }

}  // namespace

bool IsTextOctet(std::uint8_t o) {
    if (o == '\r' || o == '\n' || o == '\t') return true;
    if (o < 0x20 || o == 0x7F) return false;
    return Unicode(o) != 0;
}

// Two octets up to U+07FF, three above: 0xC0 is U+0410 and becomes D0 90, 0x88 is U+20AC and
// becomes E2 82 AC. The unassigned octet would append a NUL, so Quoted asks IsTextOctet first.
void AppendCp1251(std::string& out, std::uint8_t o) {
    const char16_t u = Unicode(o);
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

std::string Quoted(const std::uint8_t* octets, std::size_t count) {
    std::string s = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t o = octets[i];
        switch (o) {
            // Here continue moves the for loop on, so an escaped octet is not appended again
            // below.
            case '\r': s += "\\r"; continue;
            case '\n': s += "\\n"; continue;
            case '\t': s += "\\t"; continue;
            case '"': s += "\\\""; continue;
            case '\\': s += "\\\\"; continue;
            default: break;
        }
        if (IsTextOctet(o)) {
            AppendCp1251(s, o);
        } else {
            s += "\\x";
            frame::AppendHex(s, o);
        }
    }
    s.push_back('"');
    return s;
}

}  // namespace tap
