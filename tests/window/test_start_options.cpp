// The program's command line, parsed without any toolkit: what each
// argument list starts, or why it is refused.

#include <gtest/gtest.h>

#include <sstream>

#include "window/StartOptions.h"

using MainUnit::ParseStartOptions;
using MainUnit::StartCommand;
using Action = MainUnit::StartCommand::Action;

namespace {

// One row of the table below. A row that expects no failure leaves errorPart empty and status at
// 0, and neither is then compared.
struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::string errorPart;  // for Fail (in English: the tests have no catalogue)
    int status = 0;         // for Fail: 1 for what cannot be read, 2 for what will not be done
};

TEST(StartOptionsTest, ActionsAndMistakes) {
    // Rows also fix the order of the checks. "--bogus" beats "--help" and fails with 1, but
    // "--sim-option=x" without "--simulate" gives way to "--help", so rules between options apply
    // only when no help is asked for. An option that needs a value takes the next argument
    // whatever it looks like, which makes "--help" after "--com1" a device path. The scrollback
    // rows 0 and 1000001 stand just outside the accepted range.
    const Case cases[] = {
        {"nothing", {}, Action::Run, ""},
        {"a device", {"--com1", "/dev/ttyUSB0"}, Action::Run, ""},
        {"a device after =", {"--com3=/dev/ttyACM0"}, Action::Run, ""},
        {"an empty device", {"--com1", ""}, Action::Fail, "--com1: a device path is needed", 2},
        {"an empty device after =", {"--com2="}, Action::Fail, "--com2: a device path is needed", 2},
        {"a device missing", {"--com4"}, Action::Fail, "option '--com4' needs a value (see --help)", 1},
        {"an unknown option", {"--bogus"}, Action::Fail, "unknown option '--bogus' (see --help)", 1},
        {"an argument", {"ttyS0"}, Action::Fail, "unexpected argument 'ttyS0' (see --help)", 1},
        {"sim options without --simulate",
         {"--sim-option=--silent"},
         Action::Fail,
         "--sim-option works only together with --simulate",
         2},
        {"--simulate with --com1", {"--simulate", "--com1", "/dev/x"}, Action::Fail, "leave out --com1", 2},
        {"--simulate with --com2", {"--simulate", "--com2", "/dev/x"}, Action::Run, ""},
        {"--simulate with a value", {"--simulate=yes"}, Action::Fail, "--simulate takes no value", 2},
        {"control replies off", {"--no-control-replies"}, Action::Run, ""},
        {"control replies off with a value", {"--no-control-replies=1"}, Action::Fail, "--no-control-replies takes no value", 2},
        {"ModemManager left alone", {"--leave-modem-manager"}, Action::Run, ""},
        {"ModemManager left alone with a value",
         {"--leave-modem-manager=1"},
         Action::Fail,
         "--leave-modem-manager takes no value",
         2},
        {"a scrollback", {"--scrollback", "500"}, Action::Run, ""},
        {"no scrollback", {"--scrollback=0"}, Action::Fail, "from 1 to 1000000 is needed, not '0'", 2},
        {"too much scrollback", {"--scrollback=1000001"}, Action::Fail, "not '1000001'", 2},
        {"a scrollback that is no number", {"--scrollback=12x"}, Action::Fail, "not '12x'", 2},
        {"a negative scrollback", {"--scrollback=-5"}, Action::Fail, "not '-5'", 2},
        {"help", {"--help"}, Action::Help, ""},
        {"-h", {"-h"}, Action::Help, ""},
        {"--help-all", {"--help-all"}, Action::Help, ""},
        {"version", {"--version"}, Action::Version, ""},
        {"-v", {"-v"}, Action::Version, ""},
        {"version wins over help", {"--help", "--version"}, Action::Version, ""},
        {"help wins over the checks between options", {"--sim-option=x", "--help"}, Action::Help, ""},
        {"a mistake wins over help", {"--bogus", "--help"}, Action::Fail, "unknown option", 1},
        {"--help as a device is a device", {"--com1", "--help"}, Action::Run, ""},
        {"a capture and a trace", {"--capture", "a.pcap", "--trace=-"}, Action::Run, ""},
        {"a capture without a name", {"--capture="}, Action::Fail, "--capture: a file name is needed", 2},
        {"a trace missing", {"--trace"}, Action::Fail, "option '--trace' needs a value (see --help)", 1},
        {"the simulator capturing to standard output",
         {"--simulate", "--sim-option=--capture=-"},
         Action::Fail,
         "cannot write its capture to standard output",
         2},
        {"the same in two options",
         {"--simulate", "--sim-option=--capture", "--sim-option=-"},
         Action::Fail,
         "cannot write its capture to standard output",
         2},
        {"the simulator capturing to a file", {"--simulate", "--sim-option=--capture=m.pcap"}, Action::Run, ""},
    };
    for (const Case& c : cases) {
        // All rows share the same expectations, so without the trace a failure would not say which
        // row it came from.
        SCOPED_TRACE(c.name);
        const StartCommand command = ParseStartOptions(c.args);
        // EXPECT rather than ASSERT: one wrong row does not keep the rows after it from being
        // tried.
        EXPECT_EQ(command.action, c.action);
        if (c.action == Action::Fail) {
            // A substring search, so a row may give only the telling part of a message. An empty
            // errorPart would be found in any text, hence a row that fails has to name one.
            EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << command.error;
            EXPECT_EQ(command.status, c.status);
        }
    }
    // Both options give Action::Help in the table; this flag is what tells them apart.
    EXPECT_TRUE(ParseStartOptions({"--help-all"}).helpAll);
    EXPECT_FALSE(ParseStartOptions({"--help"}).helpAll);
}

TEST(StartOptionsTest, ValuesAsGiven) {
    // A path that is not UTF-8 stays the bytes typed.
    const std::string latin1 = "/dev/serial/by-id/modem-\xE9\xFF";
    // "--com2" comes twice and the later value must win. The odd bytes are therefore given to
    // "--com3" too, where nothing replaces them. Values follow both as separate arguments and
    // after "=".
    const StartCommand command = ParseStartOptions({"--com2", latin1, "--com4=/dev/ttyUSB3", "--com2", "/dev/last",
                                                    "--scrollback", "250", "--com3", latin1});
    // Stops here on a refusal, which would otherwise show up as a string of wrong values below.
    ASSERT_EQ(command.action, Action::Run);
    // The index is the port number less one: "--com1" was not given, so entry 0 stays empty, and
    // "--com4" fills entry 3. The extra parentheses keep the macro from splitting its arguments at
    // the commas inside the braces.
    EXPECT_EQ(command.options.comDevices, (std::array<std::string, 4>{"", "/dev/last", latin1, "/dev/ttyUSB3"}));
    EXPECT_EQ(command.options.scrollback, 250u);
    EXPECT_FALSE(command.options.simulate);
    // True unless its switch is given: "--no-control-replies" turns it off, as
    // "--leave-modem-manager" does askModemManager.
    EXPECT_TRUE(command.options.answerModemCommands);
    EXPECT_FALSE(ParseStartOptions({"--no-control-replies"}).options.answerModemCommands);
    EXPECT_TRUE(command.options.askModemManager);
    EXPECT_FALSE(ParseStartOptions({"--leave-modem-manager"}).options.askModemManager);
    // A lone "-" is taken as a value, not as an option.
    const StartCommand tapped = ParseStartOptions({"--capture", "-", "--trace", "/tmp/t\xE9"});
    EXPECT_EQ(tapped.options.tap.capture, "-");
    EXPECT_EQ(tapped.options.tap.trace, "/tmp/t\xE9");
}

TEST(StartOptionsTest, SimulatorOptionsInOrder) {
    // "--help" here is the value of "--sim-option", so it goes to the simulator and the action
    // stays Run.
    const StartCommand command =
        ParseStartOptions({"--simulate", "--sim-option=--help", "--sim-option", "--baud=2400", "--sim-option="});
    ASSERT_EQ(command.action, Action::Run);
    EXPECT_TRUE(command.options.simulate);
    // Repeated options add up instead of replacing one another, and an empty value is kept as an
    // entry, where an empty device path is refused.
    EXPECT_EQ(command.options.simulatorOptions, (std::vector<std::string>{"--help", "--baud=2400", ""}));
    EXPECT_EQ(command.options.scrollback, MainUnit::BoxText::kDefaultMaxLines);
}

TEST(StartOptionsTest, OneSoundTableWhoseNamesAreWhole) {
    StartCommand into;
    // Each mistake is reported as its own failure; an empty list passes.
    for (const std::string& mistake : platform::TableMistakes(MainUnit::StartTable(into))) ADD_FAILURE() << mistake;
    // Whole names only, as the toolkit reads its own.
    const StartCommand command = ParseStartOptions({"--scroll", "5"});
    // "--scroll" is the beginning of "--scrollback"; a parser that completed names would run with
    // 5 lines.
    EXPECT_EQ(command.action, Action::Fail);
    EXPECT_EQ(command.error, "unknown option '--scroll' (see --help)");
}

TEST(StartOptionsTest, HelpNamesEveryOptionAndTheScrollbackDefault) {
    const std::string help = MainUnit::StartHelp("cmux-demo");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the help begins with the usage line.
    EXPECT_EQ(help.rfind("Usage: cmux-demo [options]\n", 0), 0u);
    for (const char* part :
         {"--help", "--version", "--com1 <path>", "--com4 <path>", "--simulate", "--sim-option", "--scrollback <lines>",
          "default 10000", "at most 1000000", "--capture <file>", "--trace <file>", "--help-all", "--no-control-replies"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(StartOptionsTest, HelpForAMessageBoxHasNoColumnsToFallApart) {
    // A box draws in a proportional font and wraps lines itself: nothing may
    // rely on spaces lining up.
    std::istringstream lines(MainUnit::StartHelp("cmux-demo.exe", platform::HelpLayout::Box));
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        // Drops the indentation, which may be of any width: "  --x" becomes "--x". For a blank
        // line the search gives npos, and substr would throw on that; the minimum turns it into
        // the line's size and so into an empty text.
        const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        EXPECT_EQ(text.find("  "), std::string::npos) << line;
        // Tests the whole line, not the stripped text, so an indented option is not counted.
        if (line.starts_with("--")) ++options;
    }
    // Empty help, or help without options, would pass the loop with nothing checked; the count
    // rules that out.
    EXPECT_GE(options, 8);
}

}  // namespace
