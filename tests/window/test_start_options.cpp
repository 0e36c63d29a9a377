// The program's command line, parsed without any toolkit: what each
// argument list starts, or why it is refused.

#include <gtest/gtest.h>

#include "window/StartOptions.h"

using MainUnit::ParseStartOptions;
using MainUnit::StartCommand;
using Action = MainUnit::StartCommand::Action;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::string errorPart;  // for Fail
};

TEST(StartOptionsTest, ActionsAndMistakes) {
    const Case cases[] = {
        {"nothing", {}, Action::Run, ""},
        {"a device", {"--com1", "/dev/ttyUSB0"}, Action::Run, ""},
        {"a device after =", {"--com3=/dev/ttyACM0"}, Action::Run, ""},
        {"an empty device", {"--com1", ""}, Action::Fail, "--com1 wants a device path"},
        {"an empty device after =", {"--com2="}, Action::Fail, "--com2 wants a device path"},
        {"a device missing", {"--com4"}, Action::Fail, "Missing value after '--com4'"},
        {"an unknown option", {"--bogus"}, Action::Fail, "Unknown option 'bogus'."},
        {"an argument", {"ttyS0"}, Action::Fail, "Unexpected argument 'ttyS0'."},
        {"sim options without --simulate", {"--sim-option=--silent"}, Action::Fail, "--sim-option needs --simulate"},
        {"--simulate with --com1", {"--simulate", "--com1", "/dev/x"}, Action::Fail, "leave out --com1"},
        {"--simulate with --com2", {"--simulate", "--com2", "/dev/x"}, Action::Run, ""},
        {"--simulate with a value", {"--simulate=yes"}, Action::Fail, "--simulate takes no value"},
        {"control replies off", {"--no-control-replies"}, Action::Run, ""},
        {"control replies off with a value", {"--no-control-replies=1"}, Action::Fail, "--no-control-replies takes no value"},
        {"a scrollback", {"--scrollback", "500"}, Action::Run, ""},
        {"no scrollback", {"--scrollback=0"}, Action::Fail, "from 1 to 1000000, not '0'"},
        {"too much scrollback", {"--scrollback=1000001"}, Action::Fail, "not '1000001'"},
        {"a scrollback that is no number", {"--scrollback=12x"}, Action::Fail, "not '12x'"},
        {"a negative scrollback", {"--scrollback=-5"}, Action::Fail, "not '-5'"},
        {"help", {"--help"}, Action::Help, ""},
        {"-h", {"-h"}, Action::Help, ""},
        {"--help-all", {"--help-all"}, Action::Help, ""},
        {"version", {"--version"}, Action::Version, ""},
        {"-v", {"-v"}, Action::Version, ""},
        {"version wins over help", {"--help", "--version"}, Action::Version, ""},
        {"help wins over the checks between options", {"--sim-option=x", "--help"}, Action::Help, ""},
        {"a mistake wins over help", {"--bogus", "--help"}, Action::Fail, "Unknown option"},
        {"--help as a device is a device", {"--com1", "--help"}, Action::Run, ""},
        {"a capture and a trace", {"--capture", "a.pcap", "--trace=-"}, Action::Run, ""},
        {"a capture without a name", {"--capture="}, Action::Fail, "need a file name"},
        {"a trace missing", {"--trace"}, Action::Fail, "Missing value after '--trace'"},
        {"the simulator capturing to standard output", {"--simulate", "--sim-option=--capture=-"}, Action::Fail,
         "cannot capture to standard output"},
        {"the same in two options", {"--simulate", "--sim-option=--capture", "--sim-option=-"}, Action::Fail,
         "cannot capture to standard output"},
        {"the simulator capturing to a file", {"--simulate", "--sim-option=--capture=m.pcap"}, Action::Run, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartCommand command = ParseStartOptions(c.args);
        EXPECT_EQ(command.action, c.action);
        if (c.action == Action::Fail) {
            EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << command.error;
        }
    }
}

// 1 for what the parser cannot read, 2 for what it will not do.
TEST(StartOptionsTest, ExitStatusOfMistakes) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--bogus"}, 1},          {{"ttyS0"}, 1},        {{"--com1"}, 1},
        {{"--com1", ""}, 2},       {{"--scrollback=0"}, 2}, {{"--capture="}, 2},
        {{"--sim-option=x"}, 2},   {{"--simulate", "--com1=/dev/x"}, 2},
    };
    for (const auto& [args, status] : cases) {
        const StartCommand command = ParseStartOptions(args);
        EXPECT_EQ(command.action, Action::Fail) << args[0];
        EXPECT_EQ(command.status, status) << args[0];
    }
    EXPECT_TRUE(ParseStartOptions({"--help-all"}).helpAll);
    EXPECT_FALSE(ParseStartOptions({"--help"}).helpAll);
}

TEST(StartOptionsTest, ValuesAsGiven) {
    // A path that is not UTF-8 stays the bytes typed.
    const std::string latin1 = "/dev/serial/by-id/modem-\xE9\xFF";
    const StartCommand command = ParseStartOptions({"--com2", latin1, "--com4=/dev/ttyUSB3", "--com2", "/dev/last",
                                                    "--scrollback", "250", "--com3", latin1});
    ASSERT_EQ(command.action, Action::Run);
    EXPECT_EQ(command.options.comDevices, (std::array<std::string, 4>{"", "/dev/last", latin1, "/dev/ttyUSB3"}));
    EXPECT_EQ(command.options.scrollback, 250u);
    EXPECT_FALSE(command.options.simulate);
    EXPECT_TRUE(command.options.answerModemCommands);
    EXPECT_FALSE(ParseStartOptions({"--no-control-replies"}).options.answerModemCommands);
    const StartCommand tapped = ParseStartOptions({"--capture", "-", "--trace", "/tmp/t\xE9"});
    EXPECT_EQ(tapped.options.tap.capture, "-");
    EXPECT_EQ(tapped.options.tap.trace, "/tmp/t\xE9");
}

TEST(StartOptionsTest, SimulatorOptionsInOrder) {
    const StartCommand command =
        ParseStartOptions({"--simulate", "--sim-option=--help", "--sim-option", "--baud=2400", "--sim-option="});
    ASSERT_EQ(command.action, Action::Run);
    EXPECT_TRUE(command.options.simulate);
    EXPECT_EQ(command.options.simulatorOptions, (std::vector<std::string>{"--help", "--baud=2400", ""}));
    EXPECT_EQ(command.options.scrollback, MainUnit::BoxText::kDefaultMaxLines);
}

TEST(StartOptionsTest, HelpNamesEveryOptionAndTheScrollbackDefault) {
    const std::string help = MainUnit::StartHelp("cmux-demo");
    EXPECT_EQ(help.rfind("Usage: cmux-demo [options]\n", 0), 0u);
    for (const char* part : {"--help", "--version", "--com1 <path>", "--com4 <path>", "--simulate", "--sim-option",
                             "--scrollback <lines>", "default 10000", "at most 1000000",
                             "--capture <file>", "--trace <file>", "--help-all", "--no-control-replies"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
