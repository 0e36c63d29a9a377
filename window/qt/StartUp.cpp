#include "window/qt/StartUp.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "platform/Messages.h"

namespace qtface {

ModemManagerAtStart::ModemManagerAtStart(bool ask, tap::LineRecorder* trace, std::string program) {
    if (!ask) return;
    keeper_ =
        std::make_unique<platform::ModemManagerKeeper>([] { return QDBusConnection::systemBus(); },
                                                       [trace, program = std::move(program)](const std::string& note) {
                                                           std::fprintf(stderr, "%s: %s\n", program.c_str(), note.c_str());
                                                           if (trace) trace->Note(note);
                                                       });
    platform::SetPortKeeper(keeper_.get());
}

ModemManagerAtStart::~ModemManagerAtStart() {
    if (keeper_) platform::SetPortKeeper(nullptr);
}

namespace {

// What Qt 6.4 (QGuiApplication, QApplication, QCoreApplication and the xcb
// plugin) takes out of the command line as the application starts, with one
// dash or two; -style and -stylesheet also with "=value". A copy, because Qt
// offers no way to learn its options before there is an application, and
// making one needs a display (without one Qt aborts), while --help and a
// mistake are answered before that. tests/window/test_toolkit_options.cpp
// asks the Qt the program is built with whether it takes each of them.
constexpr ToolkitOption kToolkitOptions[] = {
    {"-platform", "<name[:options]>", platform::TrLater("QPA plugin, e.g. xcb, wayland or offscreen.")},
    {"-platformpluginpath", "<path>", platform::TrLater("Path to the platform plugins.")},
    {"-platformtheme", "<theme>", platform::TrLater("Platform theme.")},
    {"-plugin", "<plugin>", platform::TrLater("Additional plugins to load, can be given more than once.")},
    {"-qwindowgeometry", "<geometry>", platform::TrLater("Geometry of the first window.")},
    {"-qwindowicon", "<icon>", platform::TrLater("Default window icon.")},
    {"-qwindowtitle", "<title>", platform::TrLater("Title of the first window.")},
    {"-reverse", "", platform::TrLater("Right-to-left layout.")},
    {"-session", "<session>", platform::TrLater("Session to restore.")},
    {"-display", "<display>", platform::TrLater("X11 display to use (xcb only).")},
    {"-name", "<name>", platform::TrLater("Application name (xcb only).")},
    {"-style", "<style>", platform::TrLater("Widget style, e.g. fusion.")},
    {"-stylesheet", "<file>", platform::TrLater("Style sheet to apply.")},
    // Taken but not listed: the xcb plugin's other names for -qwindow...,
    // and what only developers of Qt use.
    {"-geometry", "<geometry>", ""},
    {"-title", "<title>", ""},
    {"-icon", "<icon>", ""},
    {"-visual", "<id>", ""},
    {"-widgetcount", "", ""},
    {"-nograb", "", ""},
    {"-dograb", "", ""},
    {"-testability", "", ""},
    {"-qdevel", "", ""},
    {"-qdebug", "", ""},
};

}  // namespace

std::span<const ToolkitOption> ToolkitOptions() { return kToolkitOptions; }

std::vector<std::string> WithoutToolkitOptions(int argc, char* argv[]) {
    std::vector<std::string> kept;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() > 2 && arg.substr(0, 2) == "--") arg.remove_prefix(1);
        if (arg.starts_with("-qmljsdebugger=") || arg.starts_with("-style=") || arg.starts_with("-stylesheet=")) continue;
        const auto taken = std::find_if(std::begin(kToolkitOptions), std::end(kToolkitOptions),
                                        [arg](const ToolkitOption& o) { return o.name == arg; });
        if (taken == std::end(kToolkitOptions))
            kept.emplace_back(argv[i]);
        else if (!taken->value.empty() && i + 1 < argc)
            ++i;  // its value
    }
    return kept;
}

std::string ToolkitHelp() {
    std::string help = "\n";
    help += platform::Tr("Options the Qt toolkit takes:") + "\n";
    for (const ToolkitOption& o : kToolkitOptions) {
        if (!*o.help) continue;
        std::string left = "  ";
        left += o.name;
        if (!o.value.empty()) left.append(" ").append(o.value);
        left.resize(std::max<std::size_t>(left.size() + 1, 32), ' ');
        help += left + platform::Tr(o.help) + "\n";
    }
    return help;
}

QIcon ProgramIcon() {
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons/hicolor"), {QStringLiteral("cmux-demo.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext()) icon.addFile(sizes.next());
    return icon;
}

void NameToDesktop() {
    // The installed menu entry is cmux-demo.desktop; Wayland matches windows
    // to it by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("cmux-demo"));
}

void GiveIcon(QGuiApplication& app) { app.setWindowIcon(ProgramIcon()); }

}  // namespace qtface
