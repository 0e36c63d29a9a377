// The programs' own texts (help, command-line errors, notes on standard
// error and the message boxes that carry them, the simulated modem's
// messages) in the user's language. The window's own texts are the same in
// every language and never pass through here. A text is written in the code
// in English, which is its key in the program's catalogue.
//
// Each program's catalogue (po/<program>/ru.po) is compiled into it at build
// time (cmake/CmuxCatalogue.cmake); scripts/update-po.sh gathers the texts
// marked here into it.
#pragma once

#include <cstddef>
#include <functional>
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
// Marks a text for the catalogue where it is defined, to be handed to Tr
// where it is used.
constexpr const char* TrLater(const char* english) { return english; }

// One text of a catalogue; a catalogue's entries are sorted by english.
struct Translation {
    std::string_view english;
    std::string_view translated;
};
struct Catalogue {
    std::string_view language;  // "ru"
    const Translation* entries;
    std::size_t count;
};
// Called by the program's compiled catalogue as it starts.
void AddCatalogue(const Catalogue& catalogue);

// The language the user reads, as gettext chooses it on Linux (LANGUAGE,
// then LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" mean English), the user's
// interface language on Windows: "ru", "en", … among those the program has
// catalogues for, English otherwise.
std::string UserLanguage();
// The choice on Linux, over an environment given as a lookup (a null result:
// unset) and the languages there are catalogues for; for the tests.
std::string LanguageOf(const std::function<const char*(const char*)>& environment,
                       const std::function<bool(std::string_view)>& hasCatalogue);
// Sets the language for the rest of the run ("" for the user's); the tests
// use it to read a text in both languages.
void SetLanguage(std::string language);

}  // namespace platform
