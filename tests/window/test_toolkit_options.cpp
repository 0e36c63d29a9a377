// The toolkit's options the program takes out of its command line before
// reading it (window/qt/StartUp.cpp keeps a copy of Qt's list): asked of the
// Qt the program is built with, each is one that Qt takes, with a value
// where the copy says so and none where it says none.

#include <gtest/gtest.h>

#include <QApplication>
#include <set>
#include <string>
#include <vector>

#include "window/qt/StartUp.h"

namespace {

// The xcb plugin's options, taken only when Qt runs on X11 (the tests run
// offscreen), and the xcb plugin's other names for -qwindow....
const std::set<std::string> kOnlyOnX11{"-display", "-name",     "-visual", "-nograb",
                                       "-dograb",  "-geometry", "-title",  "-icon"};

TEST(ToolkitOptions, AreTheOnesThisQtTakes) {
    // Every option with a value Qt can live with, a flag always followed by
    // another option: a flag that took a value would swallow it, and a value
    // no option took would be left.
    std::vector<std::string> args{"cmux-demo"};
    for (const qtface::ToolkitOption& o : qtface::ToolkitOptions()) {
        const std::string name(o.name);
        if (kOnlyOnX11.count(name)) continue;
        args.push_back(name);
        if (name == "-platform")
            args.push_back("offscreen");
        else if (name == "-style")
            args.push_back("fusion");
        else if (name == "-qwindowgeometry")
            args.push_back("100x100");
        else if (!o.value.empty())
            args.push_back("cmux-none");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    EXPECT_TRUE(qtface::WithoutToolkitOptions(argc, argv.data()).empty());
    QApplication app(argc, argv.data());
    std::string left;
    for (int i = 1; i < argc; ++i) left += std::string(" ") + argv[static_cast<std::size_t>(i)];
    EXPECT_EQ(argc, 1) << "Qt left" << left;
}

}  // namespace
