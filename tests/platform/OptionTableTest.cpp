// The one reader of both programs' command lines, over a small table of its
// own: how arguments are cut into options and values, which mistake is told
// with which status, and the mistakes a table itself can hold.

#include <gtest/gtest.h>

#include "platform/ExitStatus.h"
#include "platform/Messages.h"
#include "platform/OptionTable.h"

namespace {

using platform::Option;
using platform::Prefixes;

// What the options of the table below were handed, in order: "name=value".
struct Seen {
    std::vector<std::string> calls;
};

// All five options share one recording handler, so a case can tell from the calls alone which
// options were reached, in which order and with which value. The handler keeps a reference to
// `seen`, which must therefore outlive the table.
std::vector<Option> Table(Seen& seen) {
    auto record = [&seen](std::string_view name, const std::string& value) {
        // Recorded before the value is judged, so a refused value shows too: `--level=bad` leaves
        // the call `--level=bad` as well as a mistake. The name comes with its dashes and in full,
        // even for `-l3`, which is recorded as `--level=3`.
        seen.calls.push_back(std::string(name) + "=" + value);
        // An empty string accepts the value; anything else is the sentence told to the user.
        return value == "bad" ? std::string(name) + ": not bad" : std::string();
    };
    // `device` and `debug` share the start `de` on purpose: `--dev` and `--deb` each fit one
    // option, `--de` fits two. `quiet` has no help and ends in false, which keeps it out of the
    // help but not out of reading.
    return {
        {"device", 0, "PATH", "a device", record}, {"debug", 'd', "", "debugging", record},
        {"level", 'l', "N", "a level", record},    {"help", 'h', "", "this help", record},
        {"quiet", 0, "", "", record, false},
    };
}

TEST(OptionTable, ReadsArgumentsAsGetoptLongDoes) {
    // An argument that fits no option, or an option left without its value, ends in kUsage. A
    // value given to a flag, or refused by the option's handler, ends in kValue.
    constexpr int kUsage = platform::kExitUsage, kValue = platform::kExitBadValue;
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        // Decides whether a shortened name counts: `--dev=x` is unknown under Refused and reaches
        // `--device` under Taken. An ambiguous `--de` stays unknown even under Taken.
        Prefixes prefixes;
        // Calls made before reading stopped, so a case with a mistake can have some: `-dx` records
        // `--debug=` and then fails on the x.
        std::vector<std::string> calls;
        std::string mistake;  // empty: read through
        // Compared only when a mistake is expected, so cases that read through leave it out.
        int status = 0;
    } cases[] = {
        {"a value after =", {"--device=/dev/x"}, Prefixes::Refused, {"--device=/dev/x"}, ""},
        {"a value as the next argument, whatever it looks like",
         {"--device", "--help"},
         Prefixes::Refused,
         {"--device=--help"},
         ""},
        {"an empty value", {"--device="}, Prefixes::Refused, {"--device="}, ""},
        {"a value missing", {"--device"}, Prefixes::Refused, {}, "option '--device' needs a value (see --help)", kUsage},
        {"a flag", {"--debug"}, Prefixes::Refused, {"--debug="}, ""},
        {"a flag given a value", {"--debug=1"}, Prefixes::Refused, {}, "--debug takes no value", kValue},
        {"an unlisted option is read", {"--quiet"}, Prefixes::Refused, {"--quiet="}, ""},
        {"unknown", {"--bogus"}, Prefixes::Refused, {}, "unknown option '--bogus' (see --help)", kUsage},
        {"unknown with a value", {"--bogus=1"}, Prefixes::Taken, {}, "unknown option '--bogus' (see --help)", kUsage},
        {"a prefix refused", {"--dev=x"}, Prefixes::Refused, {}, "unknown option '--dev' (see --help)", kUsage},
        {"a prefix taken, the option's own name handed on", {"--dev=x", "--q"}, Prefixes::Taken, {"--device=x", "--quiet="}, ""},
        {"a prefix of two options", {"--de"}, Prefixes::Taken, {}, "unknown option '--de' (see --help)", kUsage},
        {"a prefix flag given a value, as typed", {"--deb=1"}, Prefixes::Taken, {}, "--deb takes no value", kValue},
        {"letters together", {"-dh"}, Prefixes::Refused, {"--debug=", "--help="}, ""},
        {"a letter's value in the same argument", {"-dl3"}, Prefixes::Refused, {"--debug=", "--level=3"}, ""},
        {"a letter's value in the next", {"-l", "4"}, Prefixes::Refused, {"--level=4"}, ""},
        {"a letter's value missing", {"-l"}, Prefixes::Refused, {}, "option '-l' needs a value (see --help)", kUsage},
        {"an unknown letter among known ones",
         {"-dx"},
         Prefixes::Refused,
         {"--debug="},
         "unknown option '-dx' (see --help)",
         kUsage},
        {"-- ends the options", {"--debug", "--"}, Prefixes::Refused, {"--debug="}, ""},
        {"and what follows is no option",
         {"--", "--debug"},
         Prefixes::Refused,
         {},
         "unexpected argument '--debug' (see --help)",
         kUsage},
        {"an argument", {"file"}, Prefixes::Refused, {}, "unexpected argument 'file' (see --help)", kUsage},
        {"a lone dash", {"-"}, Prefixes::Refused, {}, "unexpected argument '-' (see --help)", kUsage},
        {"a value refused, by the option's name", {"--level=bad"}, Prefixes::Refused, {"--level=bad"}, "--level: not bad", kValue},
        {"reading stops at the first mistake",
         {"--debug", "--bogus", "--help"},
         Prefixes::Refused,
         {"--debug="},
         "unknown option '--bogus' (see --help)",
         kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const auto mistake = platform::ReadOptions(Table(seen), c.args, c.prefixes);
        // Checked ahead of the assertion below, which leaves the whole test when it fails; the
        // calls are then still reported.
        EXPECT_EQ(seen.calls, c.calls);
        ASSERT_EQ(mistake.has_value(), !c.mistake.empty()) << (mistake ? mistake->sentence : "");
        if (mistake) {
            EXPECT_EQ(mistake->sentence, c.mistake);
            EXPECT_EQ(mistake->status, c.status);
        }
    }
}

TEST(OptionTable, HelpListsWhatIsListedWithLettersAndValues) {
    Seen seen;
    const std::vector<platform::HelpRow> rows = platform::HelpRows(Table(seen));
    // Five options give four rows, since `quiet` is unlisted. This has to be an assertion: the
    // indexes below would run past a shorter list.
    ASSERT_EQ(rows.size(), 4u);
    // Rows keep the table's order. Without a letter the row starts at the long name, and the
    // value's placeholder follows the name only where there is one.
    EXPECT_EQ(rows[0].option, "--device PATH");
    EXPECT_EQ(rows[1].option, "-d, --debug");
    EXPECT_EQ(rows[2].option, "-l, --level N");
    EXPECT_EQ(rows[2].description, "a level");
    EXPECT_EQ(rows[3].option, "-h, --help");
}

TEST(OptionTable, ATableItselfCanBeWrong) {
    // Accepts any value. Only its being there matters to the table check; the case "setting
    // nothing" puts {} in its place.
    auto nothing = [](std::string_view, const std::string&) { return std::string(); };
    const struct Case {
        const char* name;
        // The sound table also shows what is no mistake: `b` and `c` both have 0 for a letter,
        // which is not a letter taken twice, and `c` may lack help because it is unlisted.
        std::vector<Option> table;
        std::string mistake;  // empty: sound
    } cases[] = {
        {"sound", {{"a", 'a', "", "help", nothing}, {"b", 0, "N", "help", nothing}, {"c", 0, "", "", nothing, false}}, ""},
        {"a name twice", {{"a", 0, "", "help", nothing}, {"a", 0, "N", "help", nothing}}, "--a is in the table twice"},
        {"a letter twice", {{"a", 'x', "", "help", nothing}, {"b", 'x', "", "help", nothing}}, "-x (--b) is taken twice"},
        {"listed without help", {{"a", 0, "", "", nothing}}, "--a is listed without help"},
        {"setting nothing", {{"a", 0, "", "help", {}}}, "--a sets nothing"},
        {"a name no one can type", {{"a=b", 0, "", "help", nothing}}, "'a=b' cannot be typed as an option's name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> mistakes = platform::TableMistakes(c.table);
        if (c.mistake.empty()) {
            // front() is evaluated only when the expectation fails, and then the list has at least
            // one entry.
            EXPECT_TRUE(mistakes.empty()) << mistakes.front();
        } else {
            // The whole list is compared, so one fault in a table must give exactly one sentence
            // and no follow-up complaints.
            EXPECT_EQ(mistakes, std::vector<std::string>{c.mistake});
        }
    }
}

}  // namespace
