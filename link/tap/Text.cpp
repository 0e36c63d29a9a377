#include "link/tap/Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "link/frame/Layout.h"
#include "platform/Cp1251.h"

namespace tap {

namespace {

// The character of an octet, 0 for the one the code page leaves unassigned.
char16_t Unicode(std::uint8_t o) { return platform::Cp1251Decode(o).value_or(0); }

void AppendUtf8(std::string& out, char16_t u) {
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

// An octet as the trace shows it inside quotes.
struct Shown {
    char text[4] = {};
    std::uint8_t size = 0;
    bool isText = false;
    bool plain = false;  // shown as the octet itself
};

std::array<Shown, 256> MakeTable() {
    std::array<Shown, 256> table{};
    for (unsigned o = 0; o < 256; ++o) {
        const auto octet = static_cast<std::uint8_t>(o);
        std::string s;
        bool text = true;
        switch (octet) {
            case '\r': s = "\\r"; break;
            case '\n': s = "\\n"; break;
            case '\t': s = "\\t"; break;
            case '"': s = "\\\""; break;
            case '\\': s = "\\\\"; break;
            default:
                text = octet >= 0x20 && octet != 0x7F && Unicode(octet) != 0;
                if (text) {
                    AppendUtf8(s, Unicode(octet));
                } else {
                    s = "\\x";
                    frame::AppendHex(s, octet);
                }
        }
        Shown& e = table[o];
        e.size = static_cast<std::uint8_t>(s.size());
        for (std::size_t i = 0; i < s.size() && i < sizeof e.text; ++i) e.text[i] = s[i];
        e.isText = text;
        e.plain = s.size() == 1 && static_cast<std::uint8_t>(s[0]) == octet;
    }
    return table;
}

const std::array<Shown, 256>& Table() {
    static const std::array<Shown, 256> table = MakeTable();
    return table;
}

}  // namespace

bool IsTextOctet(std::uint8_t o) { return Table()[o].isText; }

void AppendCp1251(std::string& out, std::uint8_t o) { AppendUtf8(out, Unicode(o)); }

// How many octets from p on are plain ASCII (0x20 to 0x7E, no quote, no
// backslash), many at a time: sixteen with SSE2, else eight in a word with
// the usual carry-free byte comparisons; the octet that ends the run is
// found in the table.
std::size_t PlainRun(const std::uint8_t* p, std::size_t n, const std::array<Shown, 256>& table) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed: octets from 0x80 up are negative and fail the first test.
        const __m128i inRange = _mm_and_si128(_mm_cmpgt_epi8(v, space), _mm_cmplt_epi8(v, del));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, inRange)));
        if (plain != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~plain));
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;            // an octet under 0x20
        const std::uint64_t above = ((w + kOnes * (0x7F - 0x7E)) | w) & kHigh;  // an octet over 0x7E
        if (below | above | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) break;
    }
#endif
    while (i < n && table[p[i]].plain) ++i;
    return i;
}

bool AppendQuoted(std::string& out, const std::uint8_t* octets, std::size_t count) {
    const std::array<Shown, 256>& table = Table();
    bool allText = true;
    out.push_back('"');
    // Gathered in a buffer of four characters an octet (the longest an
    // octet is shown as), then appended at once.
    char buffer[4 * 128];
    for (std::size_t i = 0; i < count;) {
        const std::size_t end = i + std::min<std::size_t>(count - i, sizeof buffer / 4);
        char* w = buffer;
        while (i < end) {
            const std::size_t run = PlainRun(octets + i, end - i, table);
            std::memcpy(w, octets + i, run);
            w += run;
            i += run;
            if (i == end) break;
            const Shown& e = table[octets[i++]];
            std::memcpy(w, e.text, sizeof e.text);
            w += e.size;
            allText = allText && e.isText;
        }
        out.append(buffer, static_cast<std::size_t>(w - buffer));
    }
    out.push_back('"');
    return allText;
}

std::string Quoted(const std::uint8_t* octets, std::size_t count) {
    std::string s;
    s.reserve(count + 8);
    AppendQuoted(s, octets, count);
    return s;
}

}  // namespace tap
