// A program's command line as one table: each option's names, the value it
// takes, its paragraph in --help and what it sets, written once. Both
// programs read their arguments by their table and print --help from it;
// the manual pages are checked against that --help (tests/dist).
//
// Arguments are read as getopt_long reads them: "--name value" or
// "--name=value", "-h" (letters may be run together, "-hv"), "--" ends the
// options, and the first argument that is no option is a mistake (neither
// program takes any). Reading stops at the first mistake, so a mistake
// anywhere wins over --help; what the options ask between themselves is the
// program's to check afterwards.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HelpText.h"

namespace platform {

// What an option sets: it takes the value ("" for a flag) and returns why
// the value cannot be used, a sentence that starts with `name` ("--baud")
// where it names the option; empty when the value was taken.
using OptionSet = std::function<std::string(std::string_view name, const std::string& value)>;

struct Option {
    std::string name;   // the long name, without "--"
    char letter = 0;    // the short form ('h' for -h); 0: none
    std::string value;  // what --help calls its value ("<path>", "N"); empty: a flag, which takes none
    std::string help;   // its paragraph in --help, in the user's language
    OptionSet set;
    // False: read but left out of --help (an option another build of the
    // program lists, or one kept for the command lines that use it).
    bool listed = true;
};

// The sets both programs' options have in common.
OptionSet SetsFlag(bool& field);                 // a flag that turns the field on
OptionSet ClearsFlag(bool& field);               // a flag that turns it off
OptionSet SetsPath(std::string& field);          // any path but an empty one
OptionSet SetsFileOrStream(std::string& field);  // a path, or "-" for a standard stream

// Whether an unambiguous beginning of a long name ("--dev") stands for the
// option, as getopt_long allows.
enum class Prefixes { Refused, Taken };

struct Mistake {
    std::string sentence;  // without the program's name
    int status;            // kExitUsage for what cannot be read, kExitBadValue for a value refused
};

// Reads args (the program's name left out) by the table, in order, handing
// each option's value to its set.
std::optional<Mistake> ReadOptions(const std::vector<Option>& table, const std::vector<std::string>& args,
                                   Prefixes prefixes);

// The listed options as --help shows them: "-h, --help", "--com1 <path>".
std::vector<HelpRow> HelpRows(const std::vector<Option>& table);

// What is wrong with a table itself: a name or letter given twice, a listed
// option without help, an option that sets nothing. Empty for a sound one;
// each program's tests hold its table to it.
std::vector<std::string> TableMistakes(const std::vector<Option>& table);

}  // namespace platform
