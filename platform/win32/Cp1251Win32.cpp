// Windows-1251 through the system's own code page 1251.

#include <array>

#include "platform/Cp1251.h"
#include "platform/Serial.h"  // <windows.h>

namespace platform {

namespace {

constexpr UINT kCodePage = 1251;

// An octet the code page leaves without a character (0x98) comes back from
// some converters as the C1 control of the same number; that is no character
// either.
bool IsC1(wchar_t ch) { return ch >= 0x80 && ch <= 0x9F; }

struct DecodeTable {
    std::array<char16_t, 256> ch{};
    std::array<bool, 256> has{};

    DecodeTable() {
        for (int i = 0; i < 256; ++i) {
            const char octet = static_cast<char>(i);
            wchar_t out = 0;
            if (::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, &octet, 1, &out, 1) != 1) continue;
            if (IsC1(out)) continue;
            ch[static_cast<std::size_t>(i)] = static_cast<char16_t>(out);
            has[static_cast<std::size_t>(i)] = true;
        }
    }
};

const DecodeTable& Table() {
    static const DecodeTable table;
    return table;
}

}  // namespace

std::optional<char16_t> Cp1251Decode(std::uint8_t octet) {
    const DecodeTable& t = Table();
    if (!t.has[octet]) return std::nullopt;
    return t.ch[octet];
}

std::optional<std::uint8_t> Cp1251Encode(char16_t ch) {
    if (IsC1(ch) || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
    const wchar_t in = static_cast<wchar_t>(ch);
    char out = 0;
    BOOL usedDefault = FALSE;
    if (::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &in, 1, &out, 1, nullptr, &usedDefault) != 1 || usedDefault)
        return std::nullopt;
    return static_cast<std::uint8_t>(out);
}

}  // namespace platform
