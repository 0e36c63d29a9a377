#include "link/tap/Text.h"

namespace tap {

namespace {

// Windows-1251 0x80..0xBF; 0 where the code page assigns nothing (0x98).
constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char16_t Unicode(std::uint8_t o) {
    if (o < 0x80) return o;
    if (o >= 0xC0) return static_cast<char16_t>(0x0410 + (o - 0xC0));
    return kHigh[o - 0x80];
}

}  // namespace

bool IsTextOctet(std::uint8_t o) {
    if (o == '\r' || o == '\n' || o == '\t') return true;
    if (o < 0x20 || o == 0x7F) return false;
    return Unicode(o) != 0;
}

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
    static const char* digits = "0123456789ABCDEF";
    std::string s = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t o = octets[i];
        switch (o) {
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
            s.push_back(digits[o >> 4]);
            s.push_back(digits[o & 0x0F]);
        }
    }
    s.push_back('"');
    return s;
}

}  // namespace tap
