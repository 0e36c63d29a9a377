// Windows-1251, the code page of everything on the line: one octet is one
// character. The conversion is the system's own (iconv on Linux, the code
// page functions on Windows), so neither the window's rules nor its faces
// carry a table of their own.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The character an octet stands for; nothing for 0x98, the one octet the code
// page leaves without a character.
std::optional<char16_t> Cp1251Decode(std::uint8_t octet);
// The octet for a character; nothing when the code page has none for it.
std::optional<std::uint8_t> Cp1251Encode(char16_t ch);

}  // namespace platform
