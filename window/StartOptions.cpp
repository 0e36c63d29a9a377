/*
 * Turns the command line into a StartCommand, and applies the chosen options to the ports and the
 * link. StartTable describes each option together with a handler that writes straight into the
 * command; ParseStartOptions runs that table over the arguments and then checks options against
 * each other. StartHelp builds its text from the same table, so help and parsing cannot drift
 * apart. ListPorts, MapComDevices and ApplyLinkOptions take the finished options and pass them on
 * to the platform and link settings.
 */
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

using Set = platform::OptionSet;

// Makes the handler for an option that asks for something other than a normal start. Version
// replaces whatever was chosen, Help replaces only Run or ListPorts, and ListPorts replaces only
// Run. So "--help --list-ports" stays Help, and "--list-ports --help" ends as Help too. The
// handler keeps a reference to the command, which must outlive it.
Set Asks(StartCommand& command, StartCommand::Action action) {
    using Action = StartCommand::Action;
    // As the usual parsers do: --version wins over --help, which wins over
    // --list-ports, whatever their order.
    return [&command, action](std::string_view, const std::string&) {
        if (command.action == Action::Run || action == Action::Version ||
            (action == Action::Help && command.action == Action::ListPorts))
            command.action = action;
        return std::string();
    };
}

}  // namespace

// The handlers hold references into the given command, so it must stay alive and in place while
// the table is used. A handler returns an empty string when it accepts a value and the sentence to
// show when it refuses one. Rows for options of the other system can stay in the table, so that
// they are still recognised.
std::vector<platform::Option> StartTable(StartCommand& command) {
    using platform::Tr;
    using Action = StartCommand::Action;
    StartOptions& o = command.options;
#ifdef _WIN32
    constexpr bool kLinux = false;
#else
    constexpr bool kLinux = true;
#endif
    std::vector<platform::Option> table{
        {"help", 'h', "", Tr("Displays help on commandline options."), Asks(command, Action::Help)},
        // Read on Windows too, where there are no toolkit options to add.
        {"help-all", 0, "", Tr("Displays help including the toolkit's own options."),
         [&command, help = Asks(command, Action::Help)](std::string_view name, const std::string& value) {
             // Set even when --version wins the action, so helpAll means something only together
             // with Action::Help.
             command.helpAll = true;
             return help(name, value);
         },
         kLinux},
        {"version", 'v', "", Tr("Displays version information."), Asks(command, Action::Version)},
    };
    // n counts from 0 and the names from 1: on Linux n = 0 gives --com1, COM1 and the default
    // /dev/ttyS0. Each handler binds a reference to its own array element, not to n, which is gone
    // once the loop ends.
    for (std::size_t n = 0; n < o.comDevices.size(); ++n) {
        const std::string com = "COM" + std::to_string(n + 1);
#ifdef _WIN32
        std::string help = n == 0 ? Tr("Port for %1 (default %1), e.g. --com1 COM7.", {com})
                                  : Tr("Port for %1 (default %1).", {com});
        const char* value = "<port>";
#else
        std::string help = Tr("Device for %1 (default %2).", {com, "/dev/ttyS" + std::to_string(n)});
        const char* value = "<path>";
#endif
        table.push_back({"com" + std::to_string(n + 1), 0, value, std::move(help),
                         [&device = o.comDevices[n]](std::string_view name, const std::string& path) {
                             // An empty path would silently mean the default device and
                             // write the probe to it: refused before anything is opened.
                             if (path.empty()) return Tr("%1: a device path is needed, not an empty string", {name});
                             device = path;
                             return std::string();
                         }});
    }
    table.push_back({"list-ports", 0, "",
                     kLinux ? Tr("Lists the serial devices found and which COM each stands for.")
                            : Tr("Lists the system's serial ports and which COM each stands for."),
                     Asks(command, Action::ListPorts)});
    // The simulated modem needs a pseudo-terminal: it is a Linux option; the
    // Windows program reads it to say so.
    table.push_back({"simulate", 0, "", Tr("Start the simulated modem and put it on COM1."),
                     [&o](std::string_view, const std::string&) {
                         o.simulate = true;
                         return std::string();
                     },
                     kLinux});
    table.push_back({"sim-option", 0, "<option>",
                     Tr("Pass an option to the simulated modem, e.g. --sim-option=--baud=19200 (repeatable)."),
                     [&o](std::string_view, const std::string& value) {
                         // Repeats are kept in the order given; ParseStartOptions relies on it to
                         // recognise an option followed by its separate value.
                         o.simulatorOptions.push_back(value);
                         return std::string();
                     },
                     kLinux});
    table.push_back({"capture", 0, "<file>", Tr(tap::kCaptureHelp), platform::SetsFileOrStream(o.tap.capture)});
    table.push_back({"trace", 0, "<file>", Tr(tap::kTraceHelp), platform::SetsFileOrStream(o.tap.trace)});
#ifndef _WIN32
    // Unlike --simulate, this row is absent from the table on Windows.
    table.push_back({"leave-modem-manager", 0, "",
                     Tr("Do not ask ModemManager to let go of a modem it holds while the program uses its port."),
                     platform::ClearsFlag(o.askModemManager)});
#endif
    table.push_back({"no-control-replies", 0, "",
                     Tr("Leave the modem's commands on the control channel (MSC, Test, PN, ...) unanswered: only the "
                        "frames the window sends go on the line. By default they are answered, as a modem may wait "
                        "for the answer."),
                     platform::ClearsFlag(o.answerModemCommands)});
    // The memory figure counts two boxes filled to the highest limit, in millions of bytes, and
    // the integer division rounds it down.
    table.push_back(
        {"scrollback", 0, "<lines>",
         Tr("Lines each channel box keeps; the oldest go first when more come (default %1, at most %2). A line "
            "longer than %3 characters is shown as several. Full lines take about %4 MB for both boxes at most.",
            {std::to_string(BoxText::kDefaultMaxLines), std::to_string(kMaxScrollback),
             std::to_string(BoxText::kDisplayLineLength), std::to_string(BoxText::kLineCost * kMaxScrollback * 2 / 1000000)}),
         [&o](std::string_view, const std::string& value) {
             // from_chars takes no leading space or plus sign, and no minus for an unsigned type.
             // The end check refuses trailing characters such as "100x", and a number too large
             // for size_t comes back as an error in ec. The option is written only after all
             // checks, so a refused value leaves the earlier setting as it was.
             std::size_t lines = 0;
             const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), lines);
             if (ec != std::errc() || end != value.data() + value.size() || lines < 1 || lines > kMaxScrollback)
                 return Tr("--scrollback: a number of lines from 1 to %1 is needed, not '%2'",
                           {std::to_string(kMaxScrollback), value});
             o.scrollback = lines;
             return std::string();
         }});
    return table;
}

// Reads all arguments first and compares options only afterwards, so the order in which they were
// typed does not matter to the checks. On failure the result has Action::Fail with a sentence and
// an exit status, but may still hold options read before the mistake; callers must look at the
// action first.
StartCommand ParseStartOptions(const std::vector<std::string>& args) {
    StartCommand command;
    // Overwrites any action already chosen, so --help together with a bad value still ends as
    // Fail. Clashes between options use the default status; mistakes found while reading bring
    // their own.
    auto fail = [&](std::string why, int status = platform::kExitBadValue) {
        command.action = StartCommand::Action::Fail;
        command.error = std::move(why);
        command.status = status;
        return command;
    };
    // Whole names only, as ever: the toolkit reads its own options only by
    // their whole names too, so a shortened name would be no one's.
    if (const auto mistake = platform::ReadOptions(StartTable(command), args, platform::Prefixes::Refused))
        return fail(mistake->sentence, mistake->status);
    // A mistake anywhere first, then --version, --help, --list-ports; the
    // checks between options only for a real start.
    if (command.action != StartCommand::Action::Run) return command;
    const StartOptions& o = command.options;
    if (!o.simulatorOptions.empty() && !o.simulate)
        return fail(platform::Tr("--sim-option works only together with --simulate"));
    // The program reads the simulated modem's standard output for its device.
    for (std::size_t i = 0; i < o.simulatorOptions.size(); ++i) {
        // The name and its value may come joined in one string or as two neighbours:
        // "--sim-option=--capture --sim-option=-" stores "--capture" and then "-". The bound on i
        // + 1 keeps a final "--capture" from reading past the end.
        const std::string& s = o.simulatorOptions[i];
        if (s == "--capture=-" ||
            (s == "--capture" && i + 1 < o.simulatorOptions.size() && o.simulatorOptions[i + 1] == "-"))
            return fail(platform::Tr(
                "with --simulate the simulated modem cannot write its capture to standard output: name a file"));
    }
    // Only the first entry clashes; --com2 and the later ones can still be given along with
    // --simulate.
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
    // The table needs a command for its handlers to refer to; nothing reads this one afterwards.
    StartCommand unused;
    return platform::HelpText(paragraphs, platform::HelpRows(StartTable(unused)), layout, 26);
}

// The named devices are set before the search, so that the search and the listing both work with
// the user's choices.
std::string ListPorts(const StartOptions& options) {
    MapComDevices(options);
    platform::FindComPorts();
    return platform::ListPortsText();
}

// The link keeps one shared setting, so the last call decides for the whole program.
void ApplyLinkOptions(const StartOptions& options) { SubUnit::AnswerModemCommands = options.answerModemCommands; }

// An empty entry means the port was not named, and its mapping is left alone. The array counts
// from 0 and COM numbers from 1, so comDevices[2] goes to COM3.
void MapComDevices(const StartOptions& options) {
    for (std::size_t i = 0; i < options.comDevices.size(); ++i)
        if (!options.comDevices[i].empty()) platform::SetComDevice(static_cast<int>(i) + 1, options.comDevices[i]);
}

}  // namespace MainUnit
