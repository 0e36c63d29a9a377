/*
 * Reads a command line against an option table, calling each option's set function as soon as the
 * option is met, and derives the help rows and a check of the table from the same entries. A
 * failure comes back as a sentence with an exit status and ends the reading; fields set before it
 * stay set. The set functions made at the end of the file hold references, so the fields must
 * outlive every table that uses them.
 */
#include "platform/OptionTable.h"

#include <set>

#include "platform/ExitStatus.h"
#include "platform/Messages.h"

namespace platform {

namespace {

// The option a long name as typed stands for: its own, else (with prefixes
// taken) the one option it is the beginning of; null for none or several.
const Option* LongOption(const std::vector<Option>& table, std::string_view typed, Prefixes prefixes) {
    // Exact names are tried over the whole table first, so with "dev" and "device" both present
    // "--dev" is the former and not ambiguous.
    for (const Option& o : table)
        if (o.name == typed) return &o;
    if (prefixes == Prefixes::Refused) return nullptr;
    const Option* found = nullptr;
    for (const Option& o : table) {
        if (!o.name.starts_with(typed)) continue;
        // A second match makes the beginning ambiguous; the caller reports that like an unknown
        // option.
        if (found) return nullptr;
        found = &o;
    }
    return found;
}

Mistake Usage(std::string sentence) { return {std::move(sentence), kExitUsage}; }

}  // namespace

std::optional<Mistake> ReadOptions(const std::vector<Option>& table, const std::vector<std::string>& args,
                                   Prefixes prefixes) {
    auto take = [](const Option& o, const std::string& value) -> std::optional<Mistake> {
        // The set function is given the full long name even when a letter or a shortened name was
        // typed, so its sentence names the option in full.
        if (std::string why = o.set("--" + o.name, value); !why.empty()) return Mistake{std::move(why), kExitBadValue};
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size()) return Usage(Tr("unexpected argument '%1' (see --help)", {args[i + 1]}));
            return std::nullopt;
        }
        // A lone "-" and an empty string count as arguments here, not as options.
        if (arg.size() < 2 || arg[0] != '-') return Usage(Tr("unexpected argument '%1' (see --help)", {arg}));
        if (arg[1] == '-') {
            // Only the first '=' separates, so "--name=a=b" has the value "a=b".
            const auto eq = arg.find('=');
            const std::string typed = arg.substr(0, eq);
            const Option* o = LongOption(table, std::string_view(typed).substr(2), prefixes);
            if (!o) return Usage(Tr("unknown option '%1' (see --help)", {typed}));
            if (o->value.empty()) {
                // Even "--flag=" with nothing after the sign is refused.
                if (eq != std::string::npos) return Mistake{Tr("%1 takes no value", {typed}), kExitBadValue};
                if (auto m = take(*o, "")) return m;
                continue;
            }
            // Must come before the value is fetched: args[++i] below relies on there being a next
            // argument.
            if (eq == std::string::npos && i + 1 >= args.size())
                return Usage(Tr("option '%1' needs a value (see --help)", {typed}));
            // The next argument is taken whatever it looks like, even with a leading '-'.
            // "--name=" hands over an empty string, which the set function may refuse.
            if (auto m = take(*o, eq != std::string::npos ? arg.substr(eq + 1) : args[++i])) return m;
            continue;
        }
        // Each flag letter is applied in turn, so in "-hv" h takes effect before v is looked up.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const Option* o = nullptr;
            for (const Option& candidate : table)
                if (candidate.letter != 0 && candidate.letter == arg[at]) o = &candidate;
            if (!o) return Usage(Tr("unknown option '%1' (see --help)", {arg}));
            if (o->value.empty()) {
                if (auto m = take(*o, "")) return m;
                continue;
            }
            // The rest of the argument is the value, else the next one.
            if (at + 1 == arg.size() && i + 1 >= args.size())
                return Usage(Tr("option '%1' needs a value (see --help)", {arg}));
            // If p takes a value, "-p5" and "-p 5" both hand over "5"; the second form also moves
            // i past the value.
            if (auto m = take(*o, at + 1 < arg.size() ? arg.substr(at + 1) : args[++i])) return m;
            // What follows the letter was its value and must not be read as more letters.
            break;
        }
    }
    return std::nullopt;
}

std::vector<HelpRow> HelpRows(const std::vector<Option>& table) {
    std::vector<HelpRow> rows;
    for (const Option& o : table) {
        if (!o.listed) continue;
        // The braces make a string of two characters; with parentheses '-' would be taken as a
        // repeat count.
        std::string names = o.letter ? std::string{'-', o.letter} + ", --" + o.name : "--" + o.name;
        if (!o.value.empty()) names += " " + o.value;
        rows.push_back({std::move(names), o.help});
    }
    return rows;
}

std::vector<std::string> TableMistakes(const std::vector<Option>& table) {
    std::vector<std::string> mistakes;
    std::set<std::string> names;
    std::set<char> letters;
    for (const Option& o : table) {
        const std::string shown = "--" + o.name;
        // Such a name could not be matched as typed: ReadOptions cuts the argument at the first
        // '=', for one.
        if (o.name.empty() || o.name.starts_with('-') || o.name.find_first_of("= ") != std::string::npos)
            mistakes.push_back("'" + o.name + "' cannot be typed as an option's name");
        if (!names.insert(o.name).second) mistakes.push_back(shown + " is in the table twice");
        // The letter '-' is reported too, because "--" at the start of an argument introduces a
        // long name.
        if (o.letter && (o.letter == '-' || !letters.insert(o.letter).second))
            mistakes.push_back(std::string{'-', o.letter} + " (" + shown + ") is taken twice");
        if (o.listed && o.help.empty()) mistakes.push_back(shown + " is listed without help");
        // Calling an empty std::function throws, so ReadOptions depends on each option having one.
        if (!o.set) mistakes.push_back(shown + " sets nothing");
    }
    return mistakes;
}

OptionSet SetsFlag(bool& field) {
    return [&field](std::string_view, const std::string&) {
        field = true;
        return std::string();
    };
}

OptionSet ClearsFlag(bool& field) {
    return [&field](std::string_view, const std::string&) {
        field = false;
        return std::string();
    };
}

OptionSet SetsPath(std::string& field) {
    return [&field](std::string_view name, const std::string& value) {
        // The returned sentence becomes the Mistake; the field keeps its earlier value.
        if (value.empty()) return Tr("%1: a path is needed, not an empty string", {name});
        field = value;
        return std::string();
    };
}

OptionSet SetsFileOrStream(std::string& field) {
    return [&field](std::string_view name, const std::string& value) {
        // Only the empty string is refused; "-" is stored like any other name.
        if (value.empty()) return Tr("%1: a file name is needed, or - for a standard stream", {name});
        field = value;
        return std::string();
    };
}

}  // namespace platform
