// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_activation.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

// Where a launcher leaves the token for the program it starts, and where Qt's Wayland
// support looks for one when a window asks to be activated.
constexpr char TokenVariable[] = "XDG_ACTIVATION_TOKEN";

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

namespace WindowActivation {

bool isPlausibleToken(QByteArrayView token)
{
    return !token.isEmpty() && token.size() <= maxTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c <= 0x7E; });
}

QByteArray takeStartToken()
{
    const char *value = std::getenv(TokenVariable);
    const QByteArray token = value && isPlausibleToken(value) ? QByteArray(value) : QByteArray();
    ::setenv(TokenVariable, "", 1);
    return token;
}

void activate(QWidget *window, const QByteArray &token)
{
    if (!window)
        return;
    // Qt takes the token from the environment for this one request, and the web engine's,
    // the bus's and the name lookups' threads read the environment all the while. So the
    // variable is never added or removed here, which would move the environment's table under
    // their feet: takeStartToken left it in place, and only its value changes. The C library
    // swaps in the new string in one store and keeps the old ones, so a reader elsewhere sees
    // one value or the other, never freed memory. Where the variable is gone (not taken at
    // start), the window asks without a token.
    const bool withToken = onWayland() && isPlausibleToken(token) && std::getenv(TokenVariable);
    if (withToken)
        ::setenv(TokenVariable, token.constData(), 1);
    window->activateWindow();
    if (withToken)
        ::setenv(TokenVariable, "", 1);
}

} // namespace WindowActivation
