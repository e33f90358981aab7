// SPDX-License-Identifier: GPL-3.0-or-later
#include "display_platform.h"

#include <cstring>

namespace DisplayPlatform {

// Returns empty as soon as the user chose a platform, by QT_QPA_PLATFORM or on the command line.
// Otherwise it asks for xcb only when the session is Wayland and an X display is offered as well.
// For example, WAYLAND_DISPLAY and DISPLAY both set give "xcb", while DISPLAY alone gives empty.
QByteArray preferred(const QProcessEnvironment &environment, int argc, const char *const *argv)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    // Qt takes its own options with one dash or two.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return {};
    const bool waylandSession = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                                environment.value(QStringLiteral("XDG_SESSION_TYPE")) == u"wayland";
    const bool xwayland = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    return waylandSession && xwayland ? QByteArrayLiteral("xcb") : QByteArray();
}

ApplicationArguments::ApplicationArguments(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        m_strings.emplace_back(argv[i]);
    const QByteArray platform = preferred(QProcessEnvironment::systemEnvironment(), argc, argv);
    // The pair goes right after argv[0], so the program name stays first. With no arguments at
    // all, there is no place to put it.
    if (!platform.isEmpty() && !m_strings.empty())
        m_strings.insert(m_strings.begin() + 1, {QByteArrayLiteral("-platform"), platform});
    // Pointers are taken only once the vector of strings is final, so each one points at its
    // string in its last place.
    for (QByteArray &string : m_strings)
        m_pointers.push_back(string.data());
    // The count leaves out the terminating null pointer pushed next.
    m_argc = int(m_pointers.size());
    // As in main's own argv, a null pointer follows the last argument.
    m_pointers.push_back(nullptr);
}

} // namespace DisplayPlatform
