// The programs' own texts (help, command-line errors, notes on standard
// error and the message boxes that carry them, the simulated modem's
// messages) in the user's language. The window's own texts are the same in
// every language and never pass through here. A text is written in the code
// in English, which is its key in the program's catalogue.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The user's language's form of an English text of this program's; the
// English itself where the catalogue has none.
std::string Tr(const char* english);
// The same, then %1 … %9 replaced by args in that order (a translation may
// put them in another order).
std::string Tr(const char* english, std::initializer_list<std::string_view> args);

}  // namespace platform
