// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

#include <vector>

// Which display system the client's windows go to. The skinned windows place themselves, cut
// their corners and slide the notice in at absolute positions, which only X11 allows: on a
// Wayland session that also offers XWayland the client runs on X11, unless the user chose a
// platform with QT_QPA_PLATFORM or "-platform".
namespace DisplayPlatform {

// The platform plugin to ask for, or empty to leave the choice to Qt.
QByteArray preferred(const QProcessEnvironment &environment, int argc, const char *const *argv);

// The command line for the application object: argv as given, with "-platform xcb" added where
// the client makes the choice itself. The child processes it starts inherit no choice of ours.
class ApplicationArguments
{
public:
    ApplicationArguments(int argc, char **argv);
    ApplicationArguments(const ApplicationArguments &) = delete;
    ApplicationArguments &operator=(const ApplicationArguments &) = delete;

    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_strings;
    std::vector<char *> m_pointers;
    int m_argc = 0;
};

} // namespace DisplayPlatform
