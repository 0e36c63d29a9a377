// Text on the line is Windows-1251, one octet a character.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace qtface {

// The octet for one character; nothing when the code page has none for it.
std::optional<char> EncodeChar(QChar ch);
// The octets for a text; nothing when any character has no octet.
std::optional<std::string> EncodeText(const QString& text);
QString Decode(const std::string& octets);

}  // namespace qtface
