// The programs' texts in the user's language: which language an environment
// chooses, a catalogue's lookup and its placeholders, and the help laid out
// for a console and for a message box.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>

#include "platform/HelpText.h"
#include "platform/Messages.h"

namespace {

// One environment and the language expected of it. A variable missing from the map counts as
// unset, while one mapped to "" is set but empty; the table has cases of both.
struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> environment;
    const char* language;
};

// The rows fix an order of precedence: LC_ALL, then LC_MESSAGES, then LANG gives the locale, and
// LANGUAGE overrides it only where a locale other than C or POSIX is set. If nothing in LANGUAGE
// can be used, as with "de:fr", the locale decides after all.
TEST(MessagesTest, TheLanguageIsChosenAsGettextChoosesIt) {
    const LanguageCase cases[] = {
        {"nothing set", {}, "en"},
        {"LANG", {{"LANG", "ru_RU.UTF-8"}}, "ru"},
        {"LANG without a territory", {{"LANG", "ru"}}, "ru"},
        {"LANG with a modifier", {{"LANG", "ru_UA.KOI8-U@x"}}, "ru"},
        {"English", {{"LANG", "en_GB.UTF-8"}}, "en"},
        {"a language without a catalogue", {{"LANG", "de_DE.UTF-8"}}, "en"},
        {"LC_MESSAGES over LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "ru"},
        {"LC_ALL over LC_MESSAGES", {{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, "en"},
        {"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "ru_RU.UTF-8"}}, "ru"},
        {"LANGUAGE over the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ru"}}, "ru"},
        {"LANGUAGE's first with a catalogue", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de:fr_FR:ru_RU:en"}}, "ru"},
        {"LANGUAGE naming English first", {{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", "en:ru"}}, "en"},
        {"LANGUAGE without any catalogue", {{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", "de:fr"}}, "ru"},
        {"LANGUAGE under the C locale", {{"LC_ALL", "C"}, {"LANGUAGE", "ru"}}, "en"},
        {"LANGUAGE under C.UTF-8", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "ru"}}, "en"},
        {"LANGUAGE without a locale", {{"LANGUAGE", "ru"}}, "en"},
        {"POSIX", {{"LANG", "POSIX"}}, "en"},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of getenv, with null for an unset name, so the process's own environment
        // plays no part. The pointer returned points into the case's map and stays good as long as
        // the table does.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        // Only "ru" is said to have a catalogue, so "de:fr_FR:ru_RU:en" passes over two entries
        // and stops at the third. English needs none: "en:ru" gives "en" although the predicate
        // denies it.
        EXPECT_EQ(platform::LanguageOf(lookup, [](std::string_view l) { return l == "ru"; }), c.language);
    }
}

// Sorted by the English, as the compiled catalogues are.
constexpr platform::Translation kTest[] = {
    {"%1 of %2", "%2: %1"},
    {"Options:", "Параметры:"},
    {"no such file", "нет такого файла"},
};

// In the reordered text the first argument itself contains "%2", which must survive: substituting
// again over text already put in would give "b: a b".
TEST(MessagesTest, TextsComeFromTheCatalogueOfTheLanguage) {
    platform::AddCatalogue({"xx", kTest, std::size(kTest)});
    platform::SetLanguage("xx");
    EXPECT_EQ(platform::Tr("Options:"), "Параметры:");
    EXPECT_EQ(platform::Tr("no such file"), "нет такого файла");
    EXPECT_EQ(platform::Tr("not in the catalogue"), "not in the catalogue");
    // A translation may put the arguments in another order; each is put in once.
    EXPECT_EQ(platform::Tr("%1 of %2", {"a %2", "b"}), "b: a %2");
    platform::SetLanguage("en");
    EXPECT_EQ(platform::Tr("Options:"), "Options:");
    EXPECT_EQ(platform::Tr("%1 of %2", {"a", "b"}), "a of b");
    // The language chosen holds for the whole process, so it must not stay at this test's choice
    // for the tests that run after it.
    platform::SetLanguage("");
}

// The widest line on a terminal, in characters.
std::size_t Widest(const std::string& text) {
    std::istringstream lines(text);
    std::size_t widest = 0;
    for (std::string line; std::getline(lines, line);) {
        std::size_t n = 0;
        // Octets of the form 10xxxxxx continue a UTF-8 character and are not counted: "С" is D0
        // A1, of which only D0 counts.
        for (const char c : line)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
        widest = std::max(widest, n);
    }
    return widest;
}

TEST(MessagesTest, HelpForAConsoleKeepsItsColumnsAndForABoxHasNone) {
    const std::string russian = "Сколько строк хранит поле каждого канала; когда приходят новые, первыми уходят "
                                "самые старые (по умолчанию 10000, не больше 1000000).";
    const std::vector<platform::HelpRow> rows{{"--scrollback <lines>", russian},
                                              {"--a-very-long-option-name <value>", "Short."}};
    // Descriptions start at column 26: two spaces, the 20 characters of "--scrollback <lines>" and
    // four spaces of padding. The second option ends at column 35, past that.
    const std::string console = platform::HelpText({"Usage: x", "", "Options:"}, rows, platform::HelpLayout::Console, 26);
    // Wrapped by characters, not by octets: Cyrillic takes two octets each.
    EXPECT_LE(Widest(console), 79u) << console;
    // The lower bound catches wrapping by octets: the 53 left beside the column would hold only
    // about 27 Cyrillic letters, making lines of some 53 characters.
    EXPECT_GT(Widest(console), 70u) << console;
    EXPECT_NE(console.find("\n  --scrollback <lines>    Сколько"), std::string::npos) << console;
    // An option wider than its column gets a line of its own.
    EXPECT_NE(console.find("  --a-very-long-option-name <value>\n" + std::string(26, ' ') + "Short.\n"), std::string::npos)
        << console;

    // The same width is passed, but the box layout must ignore it; comparing the whole text also
    // shows that the long description gets no line breaks.
    const std::string box = platform::HelpText({"Usage: x", "", "Options:"}, rows, platform::HelpLayout::Box, 26);
    EXPECT_EQ(box, "Usage: x\n\nOptions:\n--scrollback <lines>\n    " + russian +
                       "\n--a-very-long-option-name <value>\n    Short.\n");
}

}  // namespace
