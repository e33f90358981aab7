// SPDX-License-Identifier: GPL-3.0-or-later
// The display system the client asks for, from its session's environment and command line.
#include "display_platform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Starts from an empty environment and adds only the listed pairs, so no variable from the test's
// own process leaks into a case.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char *, const char *>> variables)
{
    QProcessEnvironment environment;
    for (const auto &[name, value] : variables)
        environment.insert(QLatin1String(name), QString::fromUtf8(value));
    return environment;
}

TEST(DisplayPlatform, WaylandWithXWaylandRunsOnX11UnlessTheUserChose)
{
    struct Case
    {
        const char *what;
        QProcessEnvironment environment;
        QStringList arguments;
        QByteArray expected;
    };
    // xcb is expected only for a Wayland session, named by WAYLAND_DISPLAY or by
    // XDG_SESSION_TYPE=wayland, that also has DISPLAY set and where the user chose nothing. A
    // non-empty QT_QPA_PLATFORM or a -platform or --platform argument counts as a choice. An empty
    // result means no choice is made.
    const Case cases[] = {
        {"Wayland with XWayland",
         environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
         {},
         "xcb"},
        {"a Wayland session named by the session type",
         environmentOf({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}),
         {},
         "xcb"},
        {"Wayland without XWayland", environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}}), {}, ""},
        {"X11 alone", environmentOf({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}), {}, ""},
        {"the user's platform variable",
         environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}),
         {},
         ""},
        {"an empty platform variable counts as none",
         environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}),
         {},
         "xcb"},
        {"the user's -platform option",
         environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
         {"-platform", "wayland"},
         ""},
        {"the user's --platform option",
         environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
         {"/background", "--platform", "wayland"},
         ""},
        {"no display at all", QProcessEnvironment(), {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All strings are collected before any pointer is taken. The vector may move its elements
        // while it grows, so building argv in the same loop could leave dangling pointers.
        std::vector<QByteArray> strings{"quorlinhub"};
        for (const QString &argument : c.arguments)
            strings.push_back(argument.toUtf8());
        std::vector<const char *> argv;
        for (const QByteArray &string : strings)
            argv.push_back(string.constData());
        // argv[0] is the program name. The arguments follow it, in the order a main function would
        // receive them.
        EXPECT_EQ(DisplayPlatform::preferred(c.environment, int(argv.size()), argv.data()), c.expected);
    }
}

TEST(DisplayPlatform, TheChoiceGoesOnTheApplicationsCommandLineAndNotIntoTheEnvironment)
{
    // ApplicationArguments reads the real process environment, so the Wayland-with-XWayland case
    // is set up there and QT_QPA_PLATFORM is removed.
    qputenv("WAYLAND_DISPLAY", "wayland-9");
    qputenv("DISPLAY", ":9");
    qunsetenv("QT_QPA_PLATFORM");
    QByteArray program("quorlinhub"), background("/background");
    char *argv[] = {program.data(), background.data(), nullptr};
    // With two arguments in, the choice is inserted right after the program name: argc goes from 2
    // to 4, the order is program, -platform, xcb, /background, and argv[4] is null.
    DisplayPlatform::ApplicationArguments arguments(2, argv);
    ASSERT_EQ(arguments.argc(), 4);
    const QStringList given = {QString::fromUtf8(arguments.argv()[0]), QString::fromUtf8(arguments.argv()[1]),
                               QString::fromUtf8(arguments.argv()[2]),
                               QString::fromUtf8(arguments.argv()[3])};
    EXPECT_EQ(given, (QStringList{"quorlinhub", "-platform", "xcb", "/background"}));
    EXPECT_EQ(arguments.argv()[4], nullptr);
    // The choice travels only on the command line. Child processes therefore inherit no forced
    // platform variable.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
}

} // namespace
