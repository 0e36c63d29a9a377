#include "window/StartOptions.h"

#include <charconv>

#include "link/SubUnit.h"
#include "platform/ExitStatus.h"
#include "platform/HelpText.h"
#include "platform/Messages.h"
#include "platform/Ports.h"
#include "platform/Serial.h"

namespace MainUnit {

namespace {

const char* const kComNames[] = {"--com1", "--com2", "--com3", "--com4"};

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help" || a == "--help-all"; }
bool IsVersion(std::string_view a) { return a == "-v" || a == "--version"; }

}  // namespace

StartCommand ParseStartOptions(const std::vector<std::string>& args) {
    StartCommand command;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    auto fail = [&](std::string why, int status = platform::kExitBadValue) {
        command.action = StartCommand::Action::Fail;
        command.error = std::move(why);
        command.status = status;
        return command;
    };
    StartOptions& o = command.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            help = true;
            command.helpAll = command.helpAll || arg == "--help-all";
            continue;
        }
        if (IsVersion(arg)) {
            version = true;
            continue;
        }
        if (arg == "--list-ports") {
            listPorts = true;
            continue;
        }
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            return fail(platform::Tr("unexpected argument '%1' (see --help)", {arg}), platform::kExitUsage);
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--simulate") {
            if (hasValue) return fail(platform::Tr("%1 takes no value", {name}));
            o.simulate = true;
            continue;
        }
        if (name == "--no-control-replies") {
            if (hasValue) return fail(platform::Tr("%1 takes no value", {name}));
            o.answerModemCommands = false;
            continue;
        }
#ifndef _WIN32
        if (name == "--leave-modem-manager") {
            if (hasValue) return fail(platform::Tr("%1 takes no value", {name}));
            o.askModemManager = false;
            continue;
        }
#endif
        int com = -1;
        for (int n = 0; n < 4; ++n)
            if (name == kComNames[n]) com = n;
        const bool known = name == "--sim-option" || name == "--scrollback" || name == "--capture" || name == "--trace";
        if (com < 0 && !known) return fail(platform::Tr("unknown option '%1' (see --help)", {name}), platform::kExitUsage);
        if (!hasValue) {
            if (i + 1 >= args.size())
                return fail(platform::Tr("option '%1' needs a value (see --help)", {name}), platform::kExitUsage);
            value = args[++i];
        }
        if (com >= 0) {
            // An empty path would silently mean the default device and
            // write the probe to it: refused before anything is opened.
            if (value.empty()) return fail(platform::Tr("%1: a device path is needed, not an empty string", {name}));
            o.comDevices[static_cast<std::size_t>(com)] = value;
        } else if (name == "--sim-option") {
            o.simulatorOptions.push_back(value);
        } else if (name == "--capture" || name == "--trace") {
            if (value.empty())
                return fail(platform::Tr("%1: a file name is needed, or - for a standard stream", {name}));
            (name == "--capture" ? o.tap.capture : o.tap.trace) = value;
        } else {
            std::size_t lines = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), lines);
            if (ec != std::errc() || end != value.data() + value.size() || lines < 1 || lines > kMaxScrollback)
                return fail(platform::Tr("--scrollback: a number of lines from 1 to %1 is needed, not '%2'",
                                         {std::to_string(kMaxScrollback), value}));
            o.scrollback = lines;
        }
    }
    // As the usual parsers do: a mistake anywhere first, then --version,
    // then --help; the checks between options only for a real start.
    if (listPorts) command.action = StartCommand::Action::ListPorts;
    if (help) command.action = StartCommand::Action::Help;
    if (version) command.action = StartCommand::Action::Version;
    if (command.action != StartCommand::Action::Run) return command;
    if (!o.simulatorOptions.empty() && !o.simulate)
        return fail(platform::Tr("--sim-option works only together with --simulate"));
    // The program reads the simulated modem's standard output for its device.
    for (std::size_t i = 0; i < o.simulatorOptions.size(); ++i) {
        const std::string& s = o.simulatorOptions[i];
        if (s == "--capture=-" ||
            (s == "--capture" && i + 1 < o.simulatorOptions.size() && o.simulatorOptions[i + 1] == "-"))
            return fail(platform::Tr(
                "with --simulate the simulated modem cannot write its capture to standard output: name a file"));
    }
    if (o.simulate && !o.comDevices[0].empty())
        return fail(platform::Tr("--simulate puts the simulated modem on COM1: leave out --com1"));
    return command;
}

std::string StartHelp(std::string_view program, platform::HelpLayout layout) {
    using platform::Tr;
    std::vector<std::string> paragraphs{
        Tr("Usage: %1 [options]", {program}),
        Tr("Demonstrates the basic option of the 3GPP TS 27.010 multiplexer over a modem on a serial port."),
#ifdef _WIN32
        Tr("COM1..COM4 are the ports of the same names unless named otherwise; an entry whose port the system "
           "lacks stands for its next port above COM4 (a USB modem on COM7, say)."),
#else
        Tr("COM1..COM4 stand for the serial devices found, USB first, unless named otherwise; an entry nothing is "
           "found for keeps /dev/ttyS0../dev/ttyS3."),
#endif
        "",
        Tr("Options:"),
    };
    std::vector<platform::HelpRow> rows{
        {"-h, --help", Tr("Displays help on commandline options.")},
#ifndef _WIN32
        {"--help-all", Tr("Displays help including the toolkit's own options.")},
#endif
        {"-v, --version", Tr("Displays version information.")},
    };
    for (int n = 1; n <= 4; ++n) {
        const std::string com = "COM" + std::to_string(n);
#ifdef _WIN32
        rows.push_back({"--com" + std::to_string(n) + " <port>",
                        n == 1 ? Tr("Port for %1 (default %1), e.g. --com1 COM7.", {com})
                               : Tr("Port for %1 (default %1).", {com})});
#else
        rows.push_back({"--com" + std::to_string(n) + " <path>",
                        Tr("Device for %1 (default %2).", {com, "/dev/ttyS" + std::to_string(n - 1)})});
#endif
    }
#ifdef _WIN32
    rows.push_back({"--list-ports", Tr("Lists the system's serial ports and which COM each stands for.")});
#else
    rows.push_back({"--list-ports", Tr("Lists the serial devices found and which COM each stands for.")});
    // The simulated modem needs a pseudo-terminal: it is a Linux option.
    rows.push_back({"--simulate", Tr("Start the simulated modem and put it on COM1.")});
    rows.push_back({"--sim-option <option>",
                    Tr("Pass an option to the simulated modem, e.g. --sim-option=--baud=19200 (repeatable).")});
#endif
    rows.push_back({"--capture <file>", Tr(tap::kCaptureHelp)});
    rows.push_back({"--trace <file>", Tr(tap::kTraceHelp)});
#ifndef _WIN32
    rows.push_back({"--leave-modem-manager",
                    Tr("Do not ask ModemManager to let go of a modem it holds while the program uses its port.")});
#endif
    rows.push_back({"--no-control-replies",
                    Tr("Leave the modem's commands on the control channel (MSC, Test, PN, ...) unanswered: only the "
                       "frames the window sends go on the line. By default they are answered, as a modem may wait "
                       "for the answer.")});
    rows.push_back(
        {"--scrollback <lines>",
         Tr("Lines each channel box keeps; the oldest go first when more come (default %1, at most %2). A line "
            "longer than %3 characters is shown as several. Full lines take about %4 MB for both boxes at most.",
            {std::to_string(BoxText::kDefaultMaxLines), std::to_string(kMaxScrollback),
             std::to_string(BoxText::kDisplayLineLength),
             std::to_string(BoxText::kLineCost * kMaxScrollback * 2 / 1000000)})});
    return platform::HelpText(paragraphs, rows, layout, 26);
}

std::string ListPorts(const StartOptions& options) {
    MapComDevices(options);
    platform::FindComPorts();
    return platform::ListPortsText();
}

void ApplyLinkOptions(const StartOptions& options) { SubUnit::AnswerModemCommands = options.answerModemCommands; }

void MapComDevices(const StartOptions& options) {
    for (std::size_t i = 0; i < options.comDevices.size(); ++i)
        if (!options.comDevices[i].empty()) platform::SetComDevice(static_cast<int>(i) + 1, options.comDevices[i]);
}

}  // namespace MainUnit
