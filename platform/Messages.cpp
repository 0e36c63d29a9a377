/*
 * Finds a text's translation in the catalogues registered for the current language and falls back
 * to the English key. The language is settled at the first lookup, from the environment or the
 * Windows interface language, unless it was set beforehand. Catalogues, language and the flag live
 * in one state behind one mutex; a catalogue added after the choice can supply texts but does not
 * change the choice.
 */
#include "platform/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

struct State {
    std::vector<Catalogue> catalogues;
    std::string language;  // chosen at the first text
    bool chosen = false;
};

// Built on first use, so a catalogue can be registered even while another source file's statics
// are being initialized.
State& TheState() {
    static State state;
    return state;
}

std::mutex& TheLock() {
    static std::mutex lock;
    return lock;
}

bool HasCatalogue(const State& s, std::string_view language) {
    return std::any_of(s.catalogues.begin(), s.catalogues.end(),
                       [&](const Catalogue& c) { return c.language == language; });
}

// "ru_RU.UTF-8@euro" → "ru"; "" for the locales that mean no translation.
std::string LanguageOfLocale(std::string_view locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return "";
    // Without a separator the position is npos and the whole name is kept.
    return std::string(locale.substr(0, locale.find_first_of("_.@")));
}

}  // namespace

void AddCatalogue(const Catalogue& catalogue) {
    std::lock_guard<std::mutex> hold(TheLock());
    TheState().catalogues.push_back(catalogue);
}

std::string LanguageOf(const std::function<const char*(const char*)>& environment,
                       const std::function<bool(std::string_view)>& hasCatalogue) {
    auto get = [&](const char* name) -> std::string_view {
        // Unset and empty become the same, so an empty LC_ALL falls through to LC_MESSAGES and
        // then LANG.
        const char* v = environment(name);
        return v ? v : "";
    };
    // English needs no catalogue, so LANGUAGE=en:ru stops at "en".
    auto known = [&](const std::string& language) { return language == "en" || hasCatalogue(language); };
    // The locale of messages, as setlocale(LC_MESSAGES, "") finds it.
    std::string_view locale = get("LC_ALL");
    if (locale.empty()) locale = get("LC_MESSAGES");
    if (locale.empty()) locale = get("LANG");
    const std::string own = LanguageOfLocale(locale);
    // gettext takes LANGUAGE's list of preferences only when the locale is
    // not C: a C locale means untranslated whatever LANGUAGE says.
    if (own.empty()) return "en";
    std::string_view preferences = get("LANGUAGE");
    while (!preferences.empty()) {
        const std::size_t colon = preferences.find(':');
        // With only a "ru" catalogue, "de:ru" is read as "de", which is unknown, then three
        // characters are dropped and "ru" is returned.
        const std::string language = LanguageOfLocale(preferences.substr(0, colon));
        if (!language.empty() && known(language)) return language;
        if (colon == std::string_view::npos) break;
        preferences.remove_prefix(colon + 1);
    }
    return known(own) ? own : "en";
}

namespace {

// Under the lock.
std::string ChooseLanguage(const State& s) {
    auto has = [&](std::string_view language) { return HasCatalogue(s, language); };
#ifdef _WIN32
    // Windows's own choice for the user's interface, whatever the locale of
    // formats and the code page are.
    const char* language = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_RUSSIAN ? "ru" : "en";
    return has(language) ? language : "en";
#else
    return LanguageOf([](const char* name) { return std::getenv(name); }, has);
#endif
}

}  // namespace

std::string UserLanguage() {
    std::lock_guard<std::mutex> hold(TheLock());
    // Works the choice out afresh: it neither stores it nor looks at what SetLanguage set.
    return ChooseLanguage(TheState());
}

void SetLanguage(std::string language) {
    std::lock_guard<std::mutex> hold(TheLock());
    TheState().language = std::move(language);
    // An empty string leaves the flag false, so the next Tr chooses again.
    TheState().chosen = !TheState().language.empty();
}

std::string Tr(const char* english) {
    // The mutex is not recursive: nothing called while it is held may call Tr or UserLanguage.
    std::lock_guard<std::mutex> hold(TheLock());
    State& s = TheState();
    if (!s.chosen) {
        s.language = ChooseLanguage(s);
        s.chosen = true;
    }
    const std::string_view key = english;
    for (const Catalogue& c : s.catalogues) {
        if (c.language != s.language) continue;
        const Translation* end = c.entries + c.count;
        // The binary search relies on entries sorted by the bytes of their English text; in an
        // unsorted catalogue existing texts would go unfound.
        const Translation* at =
            std::lower_bound(c.entries, end, key, [](const Translation& t, std::string_view k) { return t.english < k; });
        // The search yields the first entry not below the key, which may be a neighbour, hence the
        // comparison. After a miss the next catalogue of the same language is tried.
        if (at != end && at->english == key) return std::string(at->translated);
    }
    return english;
}

std::string Tr(const char* english, std::initializer_list<std::string_view> args) {
    const std::string text = Tr(english);
    std::string out;
    // Scans the translated text and never the output, so a "%1" inside an argument is not expanded
    // again. "%2: %1" with {a, b} gives "b: a".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            // A number beyond the arguments is copied as it stands. One digit is read, so "%10" is
            // the first argument followed by 0.
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace platform
