#include "window/StartOptions.h"

#include <charconv>

#include "link/SubUnit.h"
#include "platform/Ports.h"
#include "platform/Serial.h"

namespace MainUnit {

namespace {

const char* const kComNames[] = {"--com1", "--com2", "--com3", "--com4"};

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help" || a == "--help-all"; }
bool IsVersion(std::string_view a) { return a == "-v" || a == "--version"; }

// A description broken into lines of the help's second column.
std::string Wrapped(std::string_view text) {
    constexpr std::size_t kIndent = 26, kWidth = 79 - kIndent;
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n" + std::string(kIndent, ' ');
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

StartCommand ParseStartOptions(const std::vector<std::string>& args) {
    StartCommand command;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    auto fail = [&](std::string why, int status = 2) {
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
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return fail("Лишний аргумент «" + arg + "».", 1);
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name == "--simulate") {
            if (hasValue) return fail("--simulate не принимает значения.");
            o.simulate = true;
            continue;
        }
        if (name == "--no-control-replies") {
            if (hasValue) return fail("--no-control-replies не принимает значения.");
            o.answerModemCommands = false;
            continue;
        }
        int com = -1;
        for (int n = 0; n < 4; ++n)
            if (name == kComNames[n]) com = n;
        const bool known = name == "--sim-option" || name == "--scrollback" || name == "--capture" || name == "--trace";
        if (com < 0 && !known) return fail("Неизвестный параметр «" + name + "».", 1);
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail("Нет значения после «" + name + "».", 1);
            value = args[++i];
        }
        if (com >= 0) {
            // An empty path would silently mean the default device and
            // write the probe to it: refused before anything is opened.
            if (value.empty()) return fail(name + ": нужен путь к устройству, а не пустая строка.");
            o.comDevices[static_cast<std::size_t>(com)] = value;
        } else if (name == "--sim-option") {
            o.simulatorOptions.push_back(value);
        } else if (name == "--capture" || name == "--trace") {
            if (value.empty()) return fail(name + ": нужно имя файла или - для стандартного потока.");
            (name == "--capture" ? o.tap.capture : o.tap.trace) = value;
        } else {
            std::size_t lines = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), lines);
            if (ec != std::errc() || end != value.data() + value.size() || lines < 1 || lines > kMaxScrollback)
                return fail("--scrollback: нужно число строк от 1 до " + std::to_string(kMaxScrollback) + ", а не «" +
                            value + "».");
            o.scrollback = lines;
        }
    }
    // As the usual parsers do: a mistake anywhere first, then --version,
    // then --help; the checks between options only for a real start.
    if (listPorts) command.action = StartCommand::Action::ListPorts;
    if (help) command.action = StartCommand::Action::Help;
    if (version) command.action = StartCommand::Action::Version;
    if (command.action != StartCommand::Action::Run) return command;
    if (!o.simulatorOptions.empty() && !o.simulate) return fail("--sim-option действует только вместе с --simulate.");
    // The program reads the simulated modem's standard output for its device.
    for (std::size_t i = 0; i < o.simulatorOptions.size(); ++i) {
        const std::string& s = o.simulatorOptions[i];
        if (s == "--capture=-" ||
            (s == "--capture" && i + 1 < o.simulatorOptions.size() && o.simulatorOptions[i + 1] == "-"))
            return fail("при --simulate модем-имитатор не может писать захват в стандартный вывод: укажите файл.");
    }
    if (o.simulate && !o.comDevices[0].empty())
        return fail("--simulate ставит модем-имитатор на COM1: уберите --com1.");
    return command;
}

std::string StartHelp(std::string_view program) {
#ifdef _WIN32
    // The simulated modem needs a pseudo-terminal: it is a Linux option.
    return "Usage: " + std::string(program) +
           " [options]\n"
           "Demonstrates the basic option of the 3GPP TS 27.010 multiplexer over a modem on a serial port.\n"
           "COM1..COM4 are the ports of the same names unless named otherwise; an entry whose port\n"
           "the system lacks stands for its next port above COM4 (a USB modem on COM7, say).\n"
           "\n"
           "Options:\n"
           "  -h, --help              Displays help on commandline options.\n"
           "  -v, --version           Displays version information.\n"
           "  --com1 <port>           Port for COM1 (default COM1), e.g. --com1 COM7.\n"
           "  --com2 <port>           Port for COM2 (default COM2).\n"
           "  --com3 <port>           Port for COM3 (default COM3).\n"
           "  --com4 <port>           Port for COM4 (default COM4).\n"
           "  --list-ports            Lists the system's serial ports and which COM each stands for.\n"
           "  --capture <file>        " + Wrapped(tap::kCaptureHelp) +
           "  --trace <file>          " + Wrapped(tap::kTraceHelp) +
#else
    return "Usage: " + std::string(program) +
           " [options]\n"
           "Demonstrates the basic option of the 3GPP TS 27.010 multiplexer over a modem on a serial port.\n"
           "COM1..COM4 stand for the serial devices found, USB first, unless named otherwise;\n"
           "an entry nothing is found for keeps /dev/ttyS0../dev/ttyS3.\n"
           "\n"
           "Options:\n"
           "  -h, --help              Displays help on commandline options.\n"
           "  --help-all              Displays help including the toolkit's own options.\n"
           "  -v, --version           Displays version information.\n"
           "  --com1 <path>           Device for COM1 (default /dev/ttyS0).\n"
           "  --com2 <path>           Device for COM2 (default /dev/ttyS1).\n"
           "  --com3 <path>           Device for COM3 (default /dev/ttyS2).\n"
           "  --com4 <path>           Device for COM4 (default /dev/ttyS3).\n"
           "  --list-ports            Lists the serial devices found and which COM each stands for.\n"
           "  --simulate              Start the simulated modem and put it on COM1.\n"
           "  --sim-option <option>   Pass an option to the simulated modem, e.g.\n"
           "                          --sim-option=--baud=19200 (repeatable).\n"
           "  --capture <file>        " + Wrapped(tap::kCaptureHelp) +
           "  --trace <file>          " + Wrapped(tap::kTraceHelp) +
#endif
           "  --no-control-replies    Leave the modem's commands on the control channel\n"
           "                          (MSC, Test, PN, ...) unanswered: only the frames the\n"
           "                          window sends go on the line. By default they are\n"
           "                          answered, as a modem may wait for the answer.\n"
           "  --scrollback <lines>    " +
           Wrapped("Lines each channel box keeps; the oldest go first when more come (default " +
                   std::to_string(BoxText::kDefaultMaxLines) + ", at most " + std::to_string(kMaxScrollback) +
                   "). A line longer than " + std::to_string(BoxText::kDisplayLineLength) +
                   " characters is shown as several. Full lines take about " +
                   std::to_string(BoxText::kLineCost * kMaxScrollback * 2 / 1000000) + " MB for both boxes at most.");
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
